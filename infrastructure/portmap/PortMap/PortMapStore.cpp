// PortMapCore: opening the store, and reading and writing its document.
#include "PortMapCorePrivate.h"

#include <sys/stat.h>
#include <mutex>
#include <optional>
#include "PortMapChanges.h"
#include "common/CPComPtr.h"
#include "common/PlatformServices.h"
#include "fs/fs.h"

namespace portmap {
namespace {

constexpr char16_t kFirstDocument[] = u" <?xml version=\"1.0\" ?><PortMap><DeviceList></DeviceList></PortMap>";

bool FileExists(const std::u16string& path) {
    struct stat st;
    return stat(qv::fs::NativePath(qv::ToUtf8(path)).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

PortMapCore::PortMapCore() {
    hrArchive_ = qv::CreateByProgId(u"RADIZ.SecuredArchiveMgr", archive_);
    hrAccess_ = qv::CreateByProgId(VIPROGID_XMLSimpleAccessor, accessor_);
    QV_LOG(4, "PMC::constructor, hrArchive: 0x%x  hrAccess: 0x%x.", static_cast<unsigned>(hrArchive_),
           static_cast<unsigned>(hrAccess_));
    folder_ = GetAppDataProductFolder().str();
    QV_LOG(4, "PortMapCore::PortMapCore() - working directory: %s", qv::ToUtf8(folder_).c_str());
    archivePath_ = folder_ + u"PortInfoArchive";
    if (!FileExists(archivePath_)) MigrateOldArchive();
    QV_LOG(4, "PortMapCore::PortMapCore() - full path to secured archive: %S", archivePath_.c_str());
    if (!archive_ || !accessor_) {
        QV_LOG(2, "PMC::constructor, create simple accessor or create secured archive failed");
        return;
    }
    delimiterSet_ = SUCCEEDED(accessor_->put_delimiter(MakeBstr(kDelimiter)));
    if (!delimiterSet_) QV_LOG(2, "PMC::constructor, put_delimiter failed.");
    if (FAILED(archive_->put_archive(MakeBstr(archivePath_)))) {
        QV_LOG(2, "PMC::constructor, put_archive failed.");
        return;
    }
    PlaceFirstDocument();
}

PortMapCore::~PortMapCore() {
    archive_.reset();
    accessor_.reset();
}

void PortMapCore::MigrateOldArchive() {
    QV_LOG(1, "There is no archive in the Application Data folder, checking for old ones");
    CPWStringBuffer module;
    if (GetModuleFilePath("Fendrel2", module) == 0) GetModuleFilePath(nullptr, module);
    std::u16string old = module.str();
    size_t cut = old.find_last_of(u"\\/");
    old = cut == std::u16string::npos ? std::u16string() : old.substr(0, cut + 1);
    const std::u16string oldArchive = old + u"PortInfoArchive";
    const std::u16string oldSig = oldArchive + u".sig";
    QV_LOG(1, "Checking for %s and %s", qv::ToUtf8(oldArchive).c_str(), qv::ToUtf8(oldSig).c_str());
    if (old.empty() || !FileExists(oldArchive) || !FileExists(oldSig)) return;
    const std::u16string newSig = archivePath_ + u".sig";
    QV_LOG(1, "Old archives found, lets copy them");
    QV_LOG(1, "Files will be %s and %s", qv::ToUtf8(archivePath_).c_str(), qv::ToUtf8(newSig).c_str());
    BOOL a = CopyFileW(oldArchive.c_str(), archivePath_.c_str(), TRUE);
    QV_LOG(1, "Copy status for Archive: %s", a ? "Success" : "Error");
    BOOL s = CopyFileW(oldSig.c_str(), newSig.c_str(), TRUE);
    QV_LOG(1, "Copy status for Archive Sig: %s", s ? "Success" : "Error");
}

void PortMapCore::PlaceFirstDocument() {
    // Inside this process's pass over the map, a stored entry that is still
    // the one the pass read is readable: the many objects a pass makes need
    // not read it whole again, one after the other under the archive's lock.
    std::optional<Stamp> passRead;
    {
        Pass& pass = ProcessPass();
        std::lock_guard<std::mutex> g(pass.lock);
        if (pass.path == archivePath_ && pass.open > 0) passRead = pass.baseStamp;
    }
    // Under the lock: reads the map, or places an empty one when it cannot.
    auto place = [&]() {
        qv::Bstr doc;
        HRESULT hr = passRead && StoredStamp() == passRead ? S_OK : getSecuredArchiveContents(doc);
        if (FAILED(hr)) {
            QV_LOG(2, "PMC::constructor, getSecuredArchiveContents failed, putting empty one in secured archive.");
            hr = placeSecuredArchiveContents(MakeBstr(kFirstDocument));
            if (SUCCEEDED(hr))
                QV_LOG(4, "PMC::constructor, put empty port map in the secured archive.");
            else
                QV_LOG(2, "PMC::constructor, placeSecuredArchiveContents for empty map failed.");
        } else {
            QV_LOG(4, "PMC::constructor,a port map has already been placed in the secured archive.");
        }
        return hr;
    };
    HRESULT hr = S_OK, refused = S_OK;
    bool held = false, again = false;
    {
        ArchiveLock lock(archive_.get());
        // A corrupt map that the archive component has just set aside is
        // missing on the second try, and gets a fresh map below.
        again = !lock.held() && lock.result() != HRESULT_FROM_WIN32(WAIT_TIMEOUT);
        held = lock.held();
        refused = lock.result();
        if (held) hr = place();
    }
    if (again) {
        ArchiveLock lock(archive_.get());
        held = lock.held();
        refused = lock.result();
        if (held) hr = place();
    }
    if (!held) {
        QV_LOG(2, "PMC::constructor, error code:%d see log messages", static_cast<int>(refused));
        return;
    }
    if (FAILED(hr)) QV_LOG(2, "PMC::constructor, error code:%d see log messages", static_cast<int>(hr));
}

// ---- reading and writing the document -------------------------------------------

HRESULT PortMapCore::getSecuredArchiveContents(qv::Bstr& out) {
    QV_LOG(3, "Entering PMC::getSecuredArchiveContents.");
    HRESULT hr = archive_->GetStream(MakeBstr(kEntry), kArchiveUtf8, out.put());
    if (SUCCEEDED(hr) && out.null()) hr = E_FAIL;
    if (FAILED(hr))
        QV_LOG(2, "PMC::getSecuredArchiveContents, GetStream failed!");
    else
        QV_LOG(5, "PMC::getSecuredArchiveContents, GetStream succeeded!  content: %S", out.get());
    QV_LOG(3, "Exiting PMC::getSecuredArchiveContents.");
    return hr;
}

HRESULT PortMapCore::placeSecuredArchiveContents(BSTR xml) {
    QV_LOG(3, "Entering PMC::placeSecuredArchiveContents.  \ncontent: %S", xml);
    written_.reset();
    HRESULT hr = archive_->AddStream(MakeBstr(kEntry), xml, kArchiveNoEnvelope);
    // Also after a failure: what readers kept is checked again, never wrongly kept.
    NotePortMapChange();
    if (FAILED(hr)) QV_LOG(2, "PMC::placeSecuredArchiveContents, AddStream failed!");
    QV_LOG(3, "Exiting PMC::placeSecuredArchiveContents.");
    return hr;
}

HRESULT PortMapCore::putAccessorContentInSecuredArchive() {
    QV_LOG(3, "Entering PMC::putAccessorContentInSecuredArchive.");
    if (deferTo_) {
        // The pass's copy holds the change already; its end writes the copy
        // as text once, made here only for the log.
        deferTo_->docCurrent = false;
        if (LogAdmits(4)) {
            qv::Bstr xml;
            if (accessor_->XMLGet(MakeBstr(u"/"), 8, xml.put()) == S_OK) {
                QV_LOG(4, "PMC::putAccessorContentInSecuredArchive,XMLGet whole content succeeded, is: %S", xml.get());
                deferTo_->doc = xml.str();
                deferTo_->docCurrent = true;
            }
        }
        deferTo_->dirty = true;
        ++deferTo_->generation;
        QV_LOG(3, "Exiting PMC::putAccessorContentInSecuredArchive.");
        return S_OK;
    }
    qv::Bstr xml;
    HRESULT hr = accessor_->XMLGet(MakeBstr(u"/"), 8, xml.put());
    if (hr != S_OK) {
        QV_LOG(2, "PMC::putAccessorContentInSecuredArchive, XMLGet failed.!");
        QV_LOG(3, "Exiting PMC::putAccessorContentInSecuredArchive.");
        return FAILED(hr) ? hr : E_FAIL;
    }
    QV_LOG(4, "PMC::putAccessorContentInSecuredArchive,XMLGet whole content succeeded, is: %S", xml.get());
    hr = placeSecuredArchiveContents(xml);
    if (SUCCEEDED(hr)) {
        QV_LOG(4, "PMC::putAccessorContentInSecuredArchive, placeSecuredArchiveContents succeeded!");
        // Still under the archive's lock: the stored entry is this text.
        if (std::optional<Stamp> stamp = StoredStamp()) {
            written_ = Written{*stamp, std::move(xml)};
            stored_ = true;
        }
    } else
        QV_LOG(2, "PMC::putAccessorContentInSecuredArchive, placeSecuredArchiveContents failed!");
    QV_LOG(3, "Exiting PMC::putAccessorContentInSecuredArchive.");
    return hr;
}

}  // namespace portmap
