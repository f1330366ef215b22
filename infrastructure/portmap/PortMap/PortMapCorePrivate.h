// What the parts of PortMapCore share: the store's names, the archive's
// lock and the process's pass state.
#pragma once
#include <mutex>
#include <optional>
#include <string>
#include "PortMapCore.h"
#include "common/ComText.h"
#include "common/XmlText.h"

namespace portmap {

using qv::MakeBstr;

constexpr ULONG kLockTimeoutMs = 64000;
constexpr char16_t kEntry[] = u"PortMap";
// Between the elements of a multi-node read: a character no parsed XML
// document can hold, so no device text can split a result.
constexpr char16_t kDelimiter[] = u"\u0001";

// "./DeviceList/Device[./PortID = <literal>]"
inline std::u16string DevicePath(std::u16string_view portId) {
    return u"./DeviceList/Device[./PortID = " + qv::XPathLiteral(portId) + u"]";
}

struct PortMapCore::OpTexts {
    const char* readFailure;
    const char* contents;  // null: none logged
    const char* loadFailure;
    const char* loaded;
    const char* error;
};

// The archive's lock for one scope. A missing archive still leaves the lock
// held: creating it is the holder's business.
class PortMapCore::ArchiveLock {
public:
    explicit ArchiveLock(ISecuredArchive* archive) : archive_(archive) {
        result_ = archive_->LockArchive(kLockTimeoutMs);
        held_ = SUCCEEDED(result_) || result_ == QV_E_INVALID_ARCHIVE_FILE;
        if (!held_) QV_LOG(2, "PMC: the port map's archive could not be locked: 0x%x", static_cast<unsigned>(result_));
    }
    ~ArchiveLock() { Release(); }
    ArchiveLock(const ArchiveLock&) = delete;
    ArchiveLock& operator=(const ArchiveLock&) = delete;
    void Release() {
        if (held_) archive_->UnlockArchive();
        held_ = false;
    }
    bool held() const { return held_; }
    HRESULT result() const { return result_; }

private:
    ISecuredArchive* archive_;
    HRESULT result_;
    bool held_;
};

struct PortMapCore::Pass {
    std::mutex lock;
    int open = 0;
    std::u16string path;             // the archive the pass is over
    bool dirty = false;              // the working copy holds changes not yet written
    // The copy is made when the pass opens and kept while it is open or dirty.
    std::u16string base;             // the stored document the copy started from
    std::optional<Stamp> baseStamp;  // and its entry
    std::u16string doc;              // the working copy's text, while docCurrent
    bool docCurrent = false;
    qv::ComPtr<IXMLSimpleAccessor> shared;  // the working copy, parsed
    unsigned long generation = 0;    // counts the copy's changes
    // The port-id index over the copy, kept from one operation to the next
    // and brought up to date with each change of one device.
    std::optional<PortIndex> index;
    int pathLookups = 0;
};

}  // namespace portmap
