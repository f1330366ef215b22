#include "SecuredArchiveCore.h"
#include <signal.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include "ArchiveState.h"
#include "CacheFolder.h"
#include "IArchives.h"
#include "SecuredLog.h"
#include "base/strconv.h"
#include "common/PackageCache.h"
#include "common/SecuredArchiveName.h"
#include "fs/fs.h"

namespace archives {
namespace {

std::optional<Bytes> ReadWhole(const std::string& p) {
    FILE* f = fopen(p.c_str(), "rb");
    if (!f) return std::nullopt;
    Bytes out;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    bool ok = !ferror(f);
    fclose(f);
    if (!ok) return std::nullopt;
    return out;
}

bool IsPortMap(const std::u16string& path) { return path.find(u"PortInfoArchive", 1) != std::u16string::npos; }

// How many corrupt port maps are kept aside as evidence.
constexpr size_t kKeptSetAsides = 5;

// The number n of a set-aside "<archive>.corrupt.<n>" (or its ".sig"); 0 for other names.
unsigned long SetAsideNumber(const std::string& name, const std::string& prefix) {
    if (name.compare(0, prefix.size(), prefix) != 0) return 0;
    std::string rest = name.substr(prefix.size());
    if (rest.size() > 4 && rest.compare(rest.size() - 4, 4, ".sig") == 0) rest.resize(rest.size() - 4);
    if (rest.empty() || rest.size() > 9 || rest.find_first_not_of("0123456789") != std::string::npos) return 0;
    return std::stoul(rest);
}

// Moves the archive and its signature aside under a number of their own
// and removes the oldest beyond kKeptSetAsides; the name used.
std::string SetAside(const std::string& native) {
    std::filesystem::path at(native);
    const std::string prefix = at.filename().string() + ".corrupt.";
    std::vector<unsigned long> numbers;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(at.parent_path(), ec), end; !ec && it != end; it.increment(ec))
        if (unsigned long n = SetAsideNumber(it->path().filename().string(), prefix)) numbers.push_back(n);
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    const unsigned long next = numbers.empty() ? 1 : numbers.back() + 1;
    const std::string aside = native + ".corrupt." + std::to_string(next);
    rename(native.c_str(), aside.c_str());
    rename((native + ".sig").c_str(), (aside + ".sig").c_str());
    numbers.push_back(next);
    for (size_t i = 0; i + kKeptSetAsides < numbers.size(); ++i) {
        const std::string old = native + ".corrupt." + std::to_string(numbers[i]);
        unlink(old.c_str());
        unlink((old + ".sig").c_str());
    }
    return aside;
}

// The writer's process id of a temporary "<prefix><pid>-<8 hex digits>"; 0 for other names.
pid_t TemporaryOwner(const std::string& name, const std::string& prefix) {
    if (name.compare(0, prefix.size(), prefix) != 0) return 0;
    size_t dash = name.find('-', prefix.size());
    if (dash == std::string::npos || dash == prefix.size() || dash - prefix.size() > 9 || name.size() != dash + 9) return 0;
    if (name.find_first_not_of("0123456789", prefix.size()) != dash) return 0;
    if (name.find_first_not_of("0123456789abcdefABCDEF", dash + 1) != std::string::npos) return 0;
    return static_cast<pid_t>(std::stol(name.substr(prefix.size(), dash - prefix.size())));
}

}  // namespace

bool CopyInto(const std::string& from, const std::string& to) {
    std::optional<Bytes> data = ReadWhole(from);
    return data && qv::fs::WriteFileAtomic(to, data->data(), data->size());
}

void SecuredArchiveCore::RemoveStaleTemporaries(const std::string& native) {
    std::filesystem::path at(native);
    const std::string prefix = at.filename().string() + ".tmp-";
    std::error_code ec;
    for (std::filesystem::directory_iterator it(at.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        pid_t owner = TemporaryOwner(it->path().filename().string(), prefix);
        // A process that still runs (or that we may not signal) may still be writing.
        if (owner <= 0 || owner == getpid() || kill(owner, 0) == 0 || errno != ESRCH) continue;
        QV_LOG(2, "CSecuredArchive - removing the temporary archive of a writer that is gone: %s", it->path().c_str());
        unlink(it->path().c_str());
    }
}

SecuredArchiveCore::SecuredArchiveCore() { QV_LOG(5, "CSecuredArchive Constructor"); }

SecuredArchiveCore::~SecuredArchiveCore() {
    QV_LOG(5, "CSecuredArchive Destructor");
    // An object that goes away while it holds its archive's lock releases it.
    if (lockDepth_ > 0) UnlockArchive();
    Close();
    if (lock_) CloseHandle(lock_);
}

void SecuredArchiveCore::SetArchive(std::u16string_view path) {
    QV_LOG(5, "CSecuredArchive::put_archive Enter - archive:%S", std::u16string(path).c_str());
    archive_ = std::u16string(path);
    Close();
    QV_LOG(5, "CSecuredArchive::put_archive Exit - archive:%s", qv::ToUtf8(archive_).c_str());
}

void SecuredArchiveCore::SetToken(std::u16string_view token) {
    qv::Trace t(kStepTrace, kTraceOwner, "put_authorizationToken");
    Close();
    timestampMethod_ = false;
    session_.reset();
    acceptedRecord_.clear();
    std::fill(token_.begin(), token_.end(), '\0');
    token_ = TrimBlanks(qv::ToUtf8(token));
    tokenSet_ = !token_.empty();
    tokenIsDocument_ = IsTokenDocument(token_);
    creation_ = Authorization();
    if (tokenIsDocument_) {
        QV_LOG(3, "CSecuredArchive::LoadAuthorization - configuring authorization method.");
        creation_ = ParseAuthorization(token_);
        if (!creation_.hasPassword) QV_LOG(1, "CSecuredArchive::LoadAuthorization - error: no password is specified!!!");
        if (creation_.timestamp) {
            QV_LOG(3, "CSecuredArchive::LoadAuthorization - timestamp authorization method specified.");
            // The cipher is always AES-256; the attributes are kept as written.
            if (creation_.algorithm.empty()) creation_.algorithm = "AES";
            if (creation_.keyLength.empty()) creation_.keyLength = "256";
            QV_LOG(3, "CSecuredArchive::LoadAuthorization - authorization algorithm: %s", creation_.algorithm.c_str());
            QV_LOG(3, "CSecuredArchive::LoadAuthorization - authorization keylength: %s", creation_.keyLength.c_str());
        }
    } else if (tokenSet_) {
        creation_.hasPassword = true;
        creation_.password = token_;
    }
}

void SecuredArchiveCore::ResolvePath() {
    if (archive_.find_first_of(u"\\/") != std::u16string::npos) return;
    std::u16string cache = qv::ToUtf16(CacheFolder::Path()) + u"/";
    archive_ = cache + (archive_.empty() ? std::u16string(u"archive.zip") : archive_);
}

std::string SecuredArchiveCore::ExtractionFolder() const { return qv::PackageCacheFolder(qv::fs::NativePath(archive_)); }

void SecuredArchiveCore::Close() {
    zip_.CloseArchive();
    open_ = false;
    entries_.reset();
}

const EntryInfo* SecuredArchiveCore::Find(std::string_view name) const {
    if (!entries_) return nullptr;
    for (const EntryInfo& e : *entries_)
        if (SameEntryName(e.name, name)) return &e;
    return nullptr;
}

bool SecuredArchiveCore::ReadEntry(const EntryInfo& info, Bytes& out) {
    if (zip_.mode() == CZLibWrapper::kClosed && !zip_.OpenArchive(archive_)) return false;
    // The file may have changed since its signature was checked: the entry
    // read must be the one checked (its data match their signed digest).
    EntryInfo now;
    if (!zip_.GetEntryInfo(info.name, now) || now.crc != info.crc || now.uncompressedSize != info.uncompressedSize ||
        now.compressedSize != info.compressedSize)
        return false;
    if (!zip_.ExtractToBuffer(info.name, out)) return false;
    if (qv::crypto::Sha256Of(out) == info.sha256) return true;
    QV_LOG(1, "CSecuredArchive - error: the data of %s do not match the signed archive", info.name.c_str());
    out.clear();
    return false;
}

bool SecuredArchiveCore::ReadSigned(const std::string& native, const Bytes& dir, std::vector<EntryInfo>& entries, Bytes& message) {
    entries.clear();
    CZLibWrapper zip;
    if (zip.OpenArchive(qv::ToUtf16(native))) {
        for (bool more = zip.GoToFirstFile(nullptr); more; more = zip.GoToNextFile(nullptr)) {
            EntryInfo info;
            if (!zip.CurrentInfo(info) || !zip.CurrentDigest(info.sha256)) return false;
            entries.push_back(std::move(info));
        }
    } else if (!IsEmptyDirectory(dir)) {
        // Only an archive whose last entry an empty stream removed has no entries to open.
        return false;
    }
    // The list must be the one of the directory that was read.
    Bytes now;
    if (!ReadDirectoryData(native, now) || now != dir) return false;
    message = SignedMessage(dir, entries);
    return true;
}

HRESULT SecuredArchiveCore::VerifySignature(const std::string& native, Bytes* signature, std::string* digestOut) {
    qv::Trace t(kStepTrace, kTraceOwner, "VerifySignature");
    ArchiveState& state = ArchiveState::Get();
    const std::u16string key = ArchiveKey(archive_);
    // A writer replaces the archive and then its signature: a reader that
    // falls between the two looks once more.
    for (int attempt = 0; attempt < 3; ++attempt) {
        Bytes dir;
        bool missing = false;
        if (!ReadDirectoryData(native, dir, &missing) || dir.empty()) {
            if (missing && attempt == 0) return QV_E_INVALID_ARCHIVE_FILE;
            QV_LOG(1, "CSecuredArchive::GetZipDirData - error: unable to open content file: %S!!!", archive_.c_str());
            QV_LOG(1, "CSecuredArchive::VerifySignature - error: signature verification failed!!!");
            return E_FAIL;
        }
        std::string digest = DirectoryDigest(dir);
        *digestOut = digest;
        bool changed = state.NoteDigest(key, digest);
        if (!changed)
            if (std::optional<Bytes> known = state.KnownSignature(key))
                if ((entries_ = state.KnownEntries(key, digest))) {
                    *signature = *known;
                    return S_OK;
                }
        if (attempt == 0) RemoveStaleTemporaries(native);
        auto list = std::make_shared<std::vector<EntryInfo>>();
        Bytes message;
        const bool read = ReadSigned(native, dir, *list, message);
        std::optional<Bytes> sig = ReadWhole(native + ".sig");
        ++state.signatureFilesRead;
        auto accept = [&](Bytes&& found) {
            state.KeepSignature(key, digest, found);
            state.KeepEntries(key, digest, list);
            entries_ = std::move(list);
            *signature = std::move(found);
            return S_OK;
        };
        if (read && sig && state.Verify(message, *sig)) return accept(std::move(*sig));
        // An update that stopped after replacing the archive left its signature beside it.
        if (std::optional<Bytes> pending = read ? ReadWhole(native + ".sig.new") : std::nullopt)
            if (state.Verify(message, *pending) && rename((native + ".sig.new").c_str(), (native + ".sig").c_str()) == 0) {
                QV_LOG(2, "CSecuredArchive::VerifySignature - warning: completed an interrupted update of %s", native.c_str());
                return accept(std::move(*pending));
            }
        if (!sig) QV_LOG(1, "CSecuredArchive::VerifySignature - error: unable to open signature file!!!");
        else QV_LOG(1, "CSecuredArchive::VerifySignature - error: invalid signature for archive: %s!!!", native.c_str());
        if (attempt < 2) usleep(20000);
    }
    QV_LOG(1, "CSecuredArchive::VerifySignature - error: signature verification failed!!!");
    return E_FAIL;
}

bool SecuredArchiveCore::RecoverPortMap(const std::string& native) {
    // Only the lock holder may decide that the port map really is corrupt:
    // nobody else is writing it then.
    if (lockDepth_ <= 0 || !IsPortMap(archive_)) return false;
    QV_LOG(1, "Corrupted portmap file - moving it aside!!");
    const std::string aside = SetAside(native);
    ArchiveState::Get().NoteDigest(ArchiveKey(archive_), std::string());
    Bytes dir, message;
    std::vector<EntryInfo> entries;
    std::optional<Bytes> sig = ReadWhole(native + ".bak.sig");
    if (!ReadDirectoryData(native + ".bak", dir) || !ReadSigned(native + ".bak", dir, entries, message) || !sig ||
        !ArchiveState::Get().Verify(message, *sig)) {
        QV_LOG(1, "Portmap has no valid backup; the corrupt file is kept as %s", aside.c_str());
        return false;
    }
    // The signature goes in first: until the archive follows, the old name is empty.
    bool ok = qv::fs::WriteFileAtomic(native + ".sig", sig->data(), sig->size()) && CopyInto(native + ".bak", native);
    QV_LOG(1, ok ? "Portmap restored from its last good backup" : "Error restoring portmap from its backup!");
    return ok;
}

HRESULT SecuredArchiveCore::LoadValidateArchive(bool required) {
    if (open_) return S_OK;
    qv::Trace t(kStepTrace, kTraceOwner, "LoadValidateArchive");
    try {
        ResolvePath();
    } catch (const CPException& e) {
        QV_LOG(1, "CSecuredArchive::LoadValidateArchive - error: %s", e.what());
        return E_FAIL;
    }
    std::string native = qv::fs::NativePath(archive_);
    Bytes signature;
    std::string digest;
    HRESULT hr = VerifySignature(native, &signature, &digest);
    if (hr == QV_E_INVALID_ARCHIVE_FILE) {
        QV_LOG(1, "CSecuredArchive::LoadValidateArchive - error: invalid archive file:%S", archive_.c_str());
        return hr;
    }
    if (FAILED(hr) && RecoverPortMap(native)) hr = VerifySignature(native, &signature, &digest);
    if (SUCCEEDED(hr)) {
        open_ = true;
        hr = ValidAuthorization(signature, required);
    }
    if (FAILED(hr)) {
        Close();
        QV_LOG(1, "CSecuredArchive::LoadValidateArchive - error: invalid archive:%S", archive_.c_str());
        QV_LOG(1, "CSecuredArchive::LoadValidateArchive - error: unable to load or validate archive!!! - 0x%X",
               static_cast<unsigned>(GetCurrentThreadId()));
        return hr == QV_E_INVALID_ARCHIVE_FILE ? hr : E_FAIL;
    }
    return S_OK;
}

HRESULT SecuredArchiveCore::ValidAuthorization(const Bytes& signature, bool required) {
    qv::Trace t(kStepTrace, kTraceOwner, "ValidAuthorization");
    if (!Find("authorization.xml")) {
        if (!required) return S_OK;
        QV_LOG(1, "CSecuredArchive::ValidAuthorization - error: authorization failed!!!");
        return E_FAIL;
    }
    // Present but unreadable is a failure, never an archive without authorization.
    std::u16string text;
    if (FAILED(GetStreamAux("authorization.xml", kArchiveUtf8, nullptr, &text)) || !tokenSet_ || tokenIsDocument_) {
        QV_LOG(1, "CSecuredArchive::ValidAuthorization - error: authorization failed!!!");
        return E_FAIL;
    }
    Authorization doc = ParseAuthorization(qv::ToUtf8(text));
    std::optional<PasswordRecord> record = doc.hasPassword ? ParsePasswordRecord(doc.password) : std::nullopt;
    if (!record) {
        QV_LOG(1, "CSecuredArchive::LoadAuthorization - error: no password is specified!!!");
        QV_LOG(1, "CSecuredArchive::ValidAuthorization - error: authorization failed!!!");
        return E_FAIL;
    }
    timestampMethod_ = doc.timestamp;
    if (!doc.timestamp) {
        if (acceptedRecord_ == doc.password || PasswordMatches(*record, token_)) {
            acceptedRecord_ = doc.password;
            return S_OK;
        }
        QV_LOG(1, "CSecuredArchive::ValidAuthorization - error: authorization failed!!!");
        return E_FAIL;
    }
    std::optional<int64_t> stamp = TimestampOfToken(*record, token_);
    bool fresh = false;
    if (!stamp) {
        QV_LOG(2, "CSecuredArchive::ValidAuthorization - warning: timestamp decryption failed!!!");
    } else {
        int64_t diff = static_cast<int64_t>(time(nullptr)) - *stamp;
        fresh = diff >= -kTimestampWindow && diff <= kTimestampWindow;
        if (!fresh) QV_LOG(1, "CSecuredArchive::ValidAuthorization - error: invalid timestamp!!!");
    }
    if (fresh) {
        if (!signature.empty()) {
            QV_LOG(3, "CSecuredArchive::ValidAuthorization - creating session hash.");
            session_ = signature;
        }
        return S_OK;
    }
    if (!signature.empty() && session_ && *session_ == signature) {
        QV_LOG(3, "CSecuredArchive::ValidAuthorization - session hash accepted.");
        return S_OK;
    }
    if (!signature.empty()) QV_LOG(1, "CSecuredArchive::ValidAuthorization - error: invalid session hash.");
    QV_LOG(1, "CSecuredArchive::ValidAuthorization - error: authorization failed!!!");
    return E_FAIL;
}

HRESULT SecuredArchiveCore::GetEntryCount(ULONG options, LONG* count) {
    qv::Trace t(kStepTrace, kTraceOwner, "GetEntryCount");
    *count = 0;
    if (FAILED(LoadValidateArchive(false))) return S_FALSE;
    *count = static_cast<LONG>(entries_->size());
    if (!(options & kArchiveKeepOpen)) Close();
    return S_OK;
}

HRESULT SecuredArchiveCore::FirstFileId(std::u16string* fileId) {
    qv::Trace t(kStepTrace, kTraceOwner, "FirstFileId");
    bool opened = !open_;
    HRESULT hr = LoadValidateArchive(false);
    if (FAILED(hr)) return hr;
    hr = entries_->empty() ? E_FAIL : S_OK;
    if (SUCCEEDED(hr)) *fileId = qv::ToUtf16(entries_->front().name);
    if (opened) Close();
    return hr;
}

HRESULT SecuredArchiveCore::NextFileId(const std::u16string& fileId, std::u16string* nextId) {
    qv::Trace t(kStepTrace, kTraceOwner, "NextFileId");
    nextId->clear();
    bool opened = !open_;
    HRESULT hr = LoadValidateArchive(false);
    if (FAILED(hr)) return hr;
    const EntryInfo* at = Find(qv::ToUtf8(fileId));
    if (!at) hr = E_FAIL;
    else if (at + 1 != entries_->data() + entries_->size()) *nextId = qv::ToUtf16(at[1].name);
    else hr = S_FALSE;
    if (opened) Close();
    return hr;
}

HRESULT SecuredArchiveCore::GetFileInfoItem(const std::u16string& fileId, ULONG item, VARIANT* value) {
    qv::Trace t(kStepTrace, kTraceOwner, "GetFileInfoItem");
    bool opened = !open_;
    HRESULT hr = LoadValidateArchive(false);
    if (FAILED(hr)) return hr;
    const EntryInfo* info = Find(qv::ToUtf8(fileId));
    hr = info && InfoItem(*info, item, value) ? S_OK : E_FAIL;
    if (opened) Close();
    return hr;
}

ULONG SecuredArchiveCore::CacheSize() { return ArchiveState::Get().contents().capacity(); }

HRESULT SecuredArchiveCore::SetCacheSize(ULONG size) {
    return ArchiveState::Get().contents().SetCapacity(size) ? S_OK : E_INVALIDARG;
}

void SecuredArchiveCore::ClearCache() {
    qv::Trace t(kStepTrace, kTraceOwner, "ClearCache");
    ArchiveState::Get().Clear();
}

HRESULT SecuredArchiveCore::LockArchive(ULONG timeoutMs) {
    qv::Trace t(kStepTrace, kTraceOwner, "LockArchive");
    if (archive_.empty()) {
        QV_LOG(1, "CSecuredArchive::LockArchive - error: archive name not initialized!!!");
        return E_UNEXPECTED;
    }
    try {
        ResolvePath();
    } catch (const CPException&) {
        return E_FAIL;
    }
    std::u16string name = SecuredArchiveLockName(archive_);
    // The handle is kept from one lock to the next: making the named mutex
    // again each time costs its object file's creation and removal.
    if (lock_ && lockDepth_ == 0 && lockName_ != name) {
        CloseHandle(lock_);
        lock_ = nullptr;
    }
    if (!lock_) {
        lockName_ = name;
        lock_ = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name.c_str());
        if (!lock_) lock_ = CreateMutexW(nullptr, FALSE, name.c_str());
        if (!lock_) {
            QV_LOG(1, "CSecuredArchive::LockArchive - error: unable to create locking mutex!!! | %S", name.c_str());
            return E_FAIL;
        }
    }
    DWORD wait = WaitForSingleObject(lock_, timeoutMs);
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
        QV_LOG(1, "CSecuredArchive::LockArchive - error: archive loading/locking failed !!! | id=0x%X | handle=0x%X | waitresult= %d | name= %S",
               static_cast<unsigned>(GetCurrentThreadId()), 0u, static_cast<int>(wait), name.c_str());
        return wait == WAIT_TIMEOUT ? HRESULT_FROM_WIN32(WAIT_TIMEOUT) : E_FAIL;
    }
    if (wait == WAIT_ABANDONED)
        QV_LOG(2, "CSecuredArchive::LockArchive - warning: the previous holder ended without releasing the lock | name= %S", name.c_str());
    ++lockDepth_;
    HRESULT hr = LoadValidateArchive(false);
    // A missing archive is still the caller's to create under the lock.
    if (FAILED(hr) && hr != QV_E_INVALID_ARCHIVE_FILE) {
        QV_LOG(1, "CSecuredArchive::LockArchive - error: archive loading/locking failed !!! | id=0x%X | handle=0x%X | waitresult= %d | name= %S",
               static_cast<unsigned>(GetCurrentThreadId()), 0u, static_cast<int>(wait), name.c_str());
        UnlockArchive();
    }
    return hr;
}

HRESULT SecuredArchiveCore::UnlockArchive() {
    qv::Trace t(kStepTrace, kTraceOwner, "UnlockArchive");
    QV_LOG(1, "CSecuredArchive::UnlockArchive - succeeded !!! - 0x%X", static_cast<unsigned>(GetCurrentThreadId()));
    Close();
    if (lock_) {
        // Only what this object holds is released.
        for (; lockDepth_ > 0; --lockDepth_) ReleaseMutex(lock_);
    }
    lockDepth_ = 0;
    return S_OK;
}

}  // namespace archives
