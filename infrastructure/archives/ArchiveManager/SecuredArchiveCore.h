// The work of the secured archive component, without COM: one archive path,
// the caller's token, the zip opened and checked (signature, then
// authorization) on every call that needs it, the reads through the caches,
// the updates, and the cross-process lock. Failures inside are CPExceptions
// or returned HRESULTs as the interface gives them.
//
// One object is used by one thread; the state it shares with the other
// objects of the process (ArchiveState) has a lock of its own.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include "ArchiveFormat.h"
#include "ContentCache.h"
#include "ZLibWrapper.h"
#include "com/com.h"
#include "sync/sync.h"

namespace archives {

class SecuredArchiveCore {
public:
    SecuredArchiveCore();
    ~SecuredArchiveCore();
    SecuredArchiveCore(const SecuredArchiveCore&) = delete;
    SecuredArchiveCore& operator=(const SecuredArchiveCore&) = delete;

    const std::u16string& archive() const { return archive_; }
    void SetArchive(std::u16string_view path);
    void SetToken(std::u16string_view token);

    HRESULT CreateArchive(const std::u16string& target, const std::u16string& overrides, bool secureFiles);
    // Signs with the installation key, or with the PEM or DER key in the file keyFile names.
    HRESULT SignArchive(const std::u16string& keyFile);
    HRESULT GetEntryCount(ULONG options, LONG* count);
    HRESULT AddFile(const std::u16string& fileName, const std::u16string& fileId, ULONG options);
    // data: the BSTR's bytes; with option 1 they are UTF-16 text.
    HRESULT AddStream(const std::u16string& fileId, ByteView data, ULONG options);
    HRESULT ExtractFile(const std::u16string& fileId, ULONG options, std::u16string* path);
    // The entry's bytes, or with option 1 its text (text set, bytes empty).
    HRESULT GetStream(const std::u16string& fileId, ULONG options, Content* bytes, std::u16string* text, bool* isText);
    HRESULT RemoveFile(const std::u16string& fileId);
    HRESULT FirstFileId(std::u16string* fileId);
    HRESULT NextFileId(const std::u16string& fileId, std::u16string* nextId);
    HRESULT GetFileInfoItem(const std::u16string& fileId, ULONG item, VARIANT* value);
    static ULONG CacheSize();
    static HRESULT SetCacheSize(ULONG size);
    static void ClearCache();
    HRESULT LockArchive(ULONG timeoutMs);
    HRESULT UnlockArchive();

    // The folder the archive's entries are extracted to, in the user's cache; empty when there is none.
    std::string ExtractionFolder() const;

private:
    HRESULT LoadValidateArchive(bool required);
    void ResolvePath();
    // Checks the signature and sets the entry list it covers, from the process's cache or read once.
    HRESULT VerifySignature(const std::string& native, Bytes* signature, std::string* digest);
    // The entries of the archive whose directory data are dir, with their
    // data's digests, and the message a signature of it covers; false when
    // it cannot be read whole or its directory is no longer dir.
    static bool ReadSigned(const std::string& native, const Bytes& dir, std::vector<EntryInfo>& entries, Bytes& message);
    // Ends the opening: the zip closed, the entry list dropped.
    void Close();
    // The first entry of the name as the zip layer looks it up; null when there is none.
    const EntryInfo* Find(std::string_view name) const;
    // The entry's uncompressed bytes, opening the zip when needed.
    bool ReadEntry(const EntryInfo& info, Bytes& out);
    bool RecoverPortMap(const std::string& native);
    HRESULT ValidAuthorization(const Bytes& signature, bool required);
    HRESULT GetStreamAux(const std::string& fileId, ULONG options, Content* bytes, std::u16string* text);
    // No content removes the entry; the archive itself goes only when dropWhenEmpty is set.
    HRESULT AddRemoveStreamEntry(const std::string& fileId, const Bytes* content, ULONG options, uint32_t dosDate,
                                 bool dropWhenEmpty = false);
    // What a fill wrote, entry by entry, when it knows every entry's data
    // digest: the first `fresh` entries from new data (read back before
    // signing), the rest copied unchanged from a checked archive.
    struct Written {
        bool known = false;
        size_t fresh = 0;
        std::vector<EntryInfo> entries;  // name, sizes, CRC-32 and digest
    };
    // Writes a new archive beside the current one with fill, signs it and
    // puts both in place; an archive left with no entries is removed when
    // dropWhenEmpty is set, else kept empty. With written known (filled in
    // by fill), the signature takes the copied entries' digests as they
    // are instead of reading all of their data again.
    HRESULT Rebuild(const std::function<HRESULT(CZLibWrapper&, long&)>& fill, bool dropWhenEmpty, const Written* written = nullptr);
    // The entries of the archive just written at native, listed by the zip
    // layer, with the digests written gives them, and the message a
    // signature of it covers, as ReadSigned makes them; false when the
    // listing is not the one written or a fresh entry's data differ.
    static bool ListWritten(const std::string& native, const Bytes& dir, const Written& written, std::vector<EntryInfo>& entries,
                            Bytes& message);
    HRESULT Commit(const std::string& tempNative, const Bytes& signature, const std::string& digest,
                   std::shared_ptr<const std::vector<EntryInfo>> entries);
    // Removes the temporary archives ("<archive>.tmp-<pid>-<hex>") that
    // writers which are gone left beside the archive.
    static void RemoveStaleTemporaries(const std::string& native);
    HRESULT CreateArchiveAux(const std::string& root, const std::string& sub, const std::vector<std::string>& overrides,
                             int mode, bool skipAuthorization, CZLibWrapper& out, long& count);
    bool AddAuthorization(CZLibWrapper& out, long& count);
    bool TokenSet() const { return tokenSet_; }

    std::u16string archive_;
    // Opened: signature and authorization checked, the entry list at hand;
    // the zip itself is opened only when an entry's data are read.
    bool open_ = false;
    std::shared_ptr<const std::vector<EntryInfo>> entries_;
    CZLibWrapper zip_;
    // The caller's token (trimmed) and what it records when it creates an archive.
    std::string token_;
    bool tokenSet_ = false;
    bool tokenIsDocument_ = false;
    Authorization creation_;
    // The password record the token was last checked against, so it is not
    // checked again on every opening.
    std::string acceptedRecord_;
    // After a timestamp token was accepted: the signature of the archive it
    // opened; the object's session lasts while the archive keeps it.
    std::optional<Bytes> session_;
    bool timestampMethod_ = false;
    HANDLE lock_ = nullptr;
    std::u16string lockName_;  // the name lock_ was opened by
    int lockDepth_ = 0;
};

// Copies a file through a temporary one renamed into place.
bool CopyInto(const std::string& from, const std::string& to);

}  // namespace archives
