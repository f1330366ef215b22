// Start, Read and GetItem, the URL's resolution to a store and an item, and
// the loaders of the three stores.
#include "ArchiveRequest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <memory>
#include "QVPCtrls.h"
#include "UiLog.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "common/CSHA1.h"
#include "common/DosTime.h"
#include "common/PackageCache.h"
#include "common/ComText.h"
#include "common/UserLanguage.h"
#include "common/Utf8Streams.h"
#include "crypto/crypto.h"
#include "fs/fs.h"
#include "proc/proc.h"
#include "registry/registry.h"
#include "sync/sync.h"
#include "KeptArchives.h"
#include "TokenHandles.h"
#include "ZipEntries.h"
#include <filesystem>

namespace browser {
namespace {

constexpr char kOnClose[] = "<html><head><title></title></head><body></body></html>";
constexpr ULONG kGetNewestVersion = 0x10;
constexpr ULONG kDirectBind = 30, kCacheFileNameAvailable = 14, kVerifiedMimeTypeAvailable = 22;

std::string Native(std::u16string_view path) { return qv::fs::NativePath(std::u16string(path)); }

bool Exists(const std::u16string& path) {
    struct stat st {};
    return ::stat(Native(path).c_str(), &st) == 0;
}

bool IsFolder(const std::u16string& path) {
    struct stat st {};
    return ::stat(Native(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

char16_t LowerUnit(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// A language as a folder name: letters, digits, "-" and "_" only.
bool PlainLanguage(std::u16string_view lang) {
    if (lang.empty() || lang.size() > 64) return false;
    for (char16_t c : lang)
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_'))
            return false;
    return true;
}

const char16_t* SchemePrefix(StoreKind k) {
    switch (k) {
    case StoreKind::Zip: return u"qvpuzip://";
    case StoreKind::Secured: return u"qvpusam://";
    default: return u"qvpufile://";
    }
}

// The archive lock, held for one search; a lock not obtained in time fails the search.
class ArchiveLock {
public:
    ArchiveLock(const std::u16string& name, unsigned waitMs) {
        mutex_ = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name.c_str());
        if (!mutex_) mutex_ = CreateMutexW(nullptr, FALSE, name.c_str());
        if (!mutex_) return;
        DWORD r = WaitForSingleObject(mutex_, waitMs);
        held_ = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
    }
    ~ArchiveLock() {
        if (held_) ReleaseMutex(mutex_);
        if (mutex_) CloseHandle(mutex_);
    }
    ArchiveLock(const ArchiveLock&) = delete;
    ArchiveLock& operator=(const ArchiveLock&) = delete;
    bool held() const { return held_; }

private:
    HANDLE mutex_ = nullptr;
    bool held_ = false;
};

}  // namespace

ArchiveRequest::ArchiveRequest(int depth) : depth_(depth) {}

ArchiveRequest::~ArchiveRequest() {
    CloseFile();
    UnlockRequest();
    ReleaseArchives();
}

void ArchiveRequest::CloseFile() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool ArchiveRequest::OpenFile(const std::u16string& path) {
    std::string native = qv::fs::ResolvePath(Native(path));
    int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    CloseFile();
    fd_ = fd;
    filePath_ = qv::ToUtf16(native);
    return true;
}

uint64_t ArchiveRequest::Size() const {
    if (fd_ >= 0) {
        struct stat st {};
        return ::fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    }
    return content_.size();
}

void ArchiveRequest::Reset() {
    content_.clear();
    content_.shrink_to_fit();
    securityToken_.clear();
    contextPath_.clear();
    UnlockRequest();
    CloseFile();
    filePath_.clear();
    readOffset_ = 0;
    wide_ = false;
}

void ArchiveRequest::ReleaseArchives() {
    if (secured_) KeepArchive(securedArchive_, securedToken_, std::move(secured_));
}

void ArchiveRequest::UnlockRequest() {
    if (!tempFile_.empty()) ::unlink(Native(tempFile_).c_str());
    tempFile_.clear();
}

std::u16string ArchiveRequest::RootDir() {
    char16_t path[MAX_PATH + 1] = {};
    DWORD n = GetModuleFileNameW(qv::fs::ModuleFromAddress(reinterpret_cast<const void*>(&ArchiveRequest::RootDir)), path,
                                 MAX_PATH);
    std::u16string dir(path, n);
    size_t cut = dir.find_last_of(u"/\\");
    return cut == std::u16string::npos ? std::u16string() : dir.substr(0, cut);
}

HRESULT ArchiveRequest::Start(std::u16string_view url, IInternetProtocolSink* sink, ULONG options) {
    options_ = options;
    std::u16string raw(url), decoded;
    bool escapedSeparator = HasEncodedSeparators(raw);
    if (Unescape(raw, decoded)) raw = decoded;
    QV_LOG(0x2010, "CArchiveProtocolHandler::Start Enter - %S", Redacted(raw).c_str());
    Reset();
    requestUrl_ = raw;
    RequestParts parts = SplitRequest(raw);
    urlBase_ = parts.urlBase;
    paramString_ = parts.params;
    contextPath_ = parts.contextPath;
    HRESULT hr;
    bool processable = false;
    if (escapedSeparator) {
        QV_LOG(1, "CArchiveProtocolHandler::Start - error: escaped separator in the path | url=%S", Redacted(raw).c_str());
        hr = kPathRefused;
    } else {
        hr = Resolve(processable);
    }
    if (SUCCEEDED(hr) && !(options_ & eQuery)) {
        QV_LOG(0x2000, "CArchiveProtocolHandler::Start | urlbase=%S | resource=%S | contextpath=%S", urlBase_.c_str(),
                resource_.c_str(), Redacted(contextPath_).c_str());
        std::u16string mime = MimeTypeOf(resource_);
        if (processable) hr = ProcessContent();
        if (SUCCEEDED(hr) && sink) Report(sink, mime);
    }
    if (FAILED(hr)) {
        CloseFile();
        content_.clear();
    }
    QV_LOG(0x2010, "CArchiveProtocolHandler::Start Exit | hr=0x%X", static_cast<unsigned>(hr));
    return hr;
}

HRESULT ArchiveRequest::Resolve(bool& processable) {
    QV_LOG(0x2010, "CArchiveProtocolHandler::ParseUrl Enter");
    HRESULT hr = E_FAIL;
    std::u16string url = urlBase_;
    if (!url.empty() && (url[0] == u'/' || url[0] == u'\\')) url = u"qvpufile://" + url;  // a bare absolute path
    for (auto& c : url)
        if (c == u'/') c = u'\\';
    const struct {
        const char16_t* prefix;
        StoreKind kind;
    } kSchemes[] = {{u"qvpufile:\\\\", StoreKind::Folder}, {u"qvpuzip:\\\\", StoreKind::Zip}, {u"qvpusam:\\\\", StoreKind::Secured}};
    bool known = false;
    for (const auto& s : kSchemes)
        if (StartsWithNoCase(url, s.prefix)) {
            kind_ = s.kind;
            known = true;
            break;
        }
    if (!known) {
        QV_LOG(1, "CArchiveProtocolHandler::ParseUrl - error: unsupported protocol - %S", Redacted(url).c_str());
        QV_LOG(0x2010, "CArchiveProtocolHandler::ParseUrl Exit | hr=0x%X", static_cast<unsigned>(hr));
        return hr;
    }
    size_t at = url.find(u':') + 1;
    size_t separators = 0;
    while (at + separators < url.size() && url[at + separators] == u'\\') ++separators;
    std::u16string rest = url.substr(at + separators);
    if (rest.empty()) {
        QV_LOG(1, "CArchiveProtocolHandler::ParseUrl - error: url is empty string!!!");
    } else if (IsServicesScript(rest)) {
        hr = LoadServicesScript(rest);
    } else if (EqualsNoCase(rest, u"onclose.htm")) {
        content_.assign(kOnClose);
        hr = S_OK;
    } else if (ClimbsOut(rest)) {
        QV_LOG(1, "CArchiveProtocolHandler::ParseUrl - error: the path leaves its store | resource=%S", Redacted(rest).c_str());
        hr = kPathRefused;
    } else {
        if (rest.back() == u'\\') rest.pop_back();
        // Three separators or more: the path from the file system's root; two: below the module's folder.
        std::u16string full = separators >= 3 ? u"\\" + rest : RootDir() + u"\\" + rest;
        NormalizePath(full);
        std::u16string prefix = full, token;
        size_t cut = std::u16string::npos;
        // Only a secured archive's own component carries a token: "name:token" where the
        // archive "name" exists. Anywhere else a ":" is part of the name.
        auto takeArchiveToken = [&] {
            if (kind_ != StoreKind::Secured || Exists(prefix)) return;
            size_t colon = prefix.rfind(u':'), last = prefix.rfind(u'\\');
            if (colon != std::u16string::npos && (last == std::u16string::npos || colon > last) && Exists(prefix.substr(0, colon))) {
                token = prefix.substr(colon + 1);
                prefix.erase(colon);
            }
        };
        takeArchiveToken();
        while (!prefix.empty() && !Exists(prefix)) {
            size_t sep = prefix.rfind(u'\\');
            if (sep == std::u16string::npos) {
                prefix.clear();
                break;
            }
            prefix.erase(sep);
            cut = sep;
            takeArchiveToken();
        }
        if (prefix.empty()) {
            QV_LOG(1, "CArchiveProtocolHandler::ParseUrl - error: invalid resource | resource=%S", Redacted(full).c_str());
        } else {
            securityToken_ = TokenFor(token);
            resource_ = cut != std::u16string::npos ? full.substr(cut + 1) : std::u16string(u"index.html");
            QV_LOG(0x2000, "CArchiveProtocolHandler::ParseUrl | kind=%d | prefix=%S | resource=%S", static_cast<int>(kind_),
                    prefix.c_str(), resource_.c_str());
            urlBase_ = prefix;
            switch (kind_) {
            case StoreKind::Folder: hr = LoadFolderFile(); break;
            case StoreKind::Zip: hr = LoadZipFile(prefix, resource_); break;
            case StoreKind::Secured: hr = LoadSAMFile(prefix, resource_); break;
            }
            if (FAILED(hr)) {
                QV_LOG(1, "CArchiveProtocolHandler::ParseUrl - error: resource not loaded | base=%S | resource=%S | hr=0x%X",
                        urlBase_.c_str(), resource_.c_str(), static_cast<unsigned>(hr));
            } else if (IsDocument(resource_)) {
                processable = true;
                // store paths begin with their separator: the URL's third
                urlBase_ = SchemePrefix(kind_) + urlBase_;
            }
        }
    }
    QV_LOG(0x2010, "CArchiveProtocolHandler::ParseUrl Exit | hr=0x%X", static_cast<unsigned>(hr));
    return hr;
}

std::u16string ArchiveRequest::ResolveUserLanguage() {
    size_t i = 0;
    while (i < paramString_.size()) {
        size_t end = paramString_.find(u',', i);
        if (end == std::u16string::npos) end = paramString_.size();
        std::u16string_view token(paramString_.data() + i, end - i);
        i = end + 1;
        size_t eq = token.find(u'=');
        if (eq == std::u16string_view::npos) continue;
        std::u16string_view key = token.substr(0, eq);
        while (!key.empty() && (key.front() == u' ' || key.front() == u'\t')) key.remove_prefix(1);
        while (!key.empty() && (key.back() == u' ' || key.back() == u'\t')) key.remove_suffix(1);
        if (key != u"Lang") continue;
        std::u16string_view value = token.substr(eq + 1);
        value = value.substr(0, value.find(u'='));
        if (PlainLanguage(value)) return std::u16string(value);
        QV_LOG(0x2002, "CArchiveProtocolHandler::ResolveUserLanguage - warning: language refused");
        break;
    }
    std::u16string user = qv::StoredUserLanguage();
    return PlainLanguage(user) ? user : ResolveDefaultLanguage();
}

std::u16string ArchiveRequest::ResolveDefaultLanguage() {
    if (defaultLang_.empty()) {
        defaultLang_ = qv::MachineLanguage();
        if (!PlainLanguage(defaultLang_)) defaultLang_ = u"en-us";
    }
    return defaultLang_;
}

std::u16string ArchiveRequest::Candidates(const std::u16string& item, bool folder, int index) {
    std::u16string u = ResolveUserLanguage(), d = ResolveDefaultLanguage();
    switch (index) {
    case 0: return u"Lang\\" + u + u"\\" + item;
    case 1: return u"Lang\\" + item;
    case 2: return item;
    default:
        if (folder || d != u) return u"Lang\\" + d + u"\\" + item;
        if (d != u"en-us") return u"Lang\\en-us\\" + item;
        return std::u16string();
    }
}

HRESULT ArchiveRequest::LoadFolderFile() {
    std::u16string base, item;
    if (IsFolder(urlBase_)) {
        base = urlBase_ + u"\\";
        item = resource_;
    } else {
        size_t sep = urlBase_.rfind(u'\\');
        item = sep == std::u16string::npos ? urlBase_ : urlBase_.substr(sep + 1);
        base = sep == std::u16string::npos ? std::u16string() : urlBase_.substr(0, sep + 1);
    }
    urlBase_ = base;
    resource_ = item;
    for (int i = 0; i < 4; ++i) {
        std::u16string candidate = Candidates(item, true, i);
        if (candidate.empty()) continue;
        std::u16string path = base + candidate;
        if (OpenFile(path)) {
            QV_LOG(0x2000, "CArchiveProtocolHandler::ParseUrl - target resource found: resource=%S", filePath_.c_str());
            return S_OK;
        }
        QV_LOG(0x2002, "CArchiveProtocolHandler::ParseUrl - warning: localized resource not found | resource=%S", path.c_str());
    }
    return E_FAIL;
}

std::u16string ArchiveRequest::ArchiveLockName(std::u16string_view archive, StoreKind kind) {
    std::u16string text(archive);
    text += u":mutex";
    for (auto& c : text) {
        c = LowerUnit(c);
        if (c == u'/') c = u'\\';
    }
    if (kind == StoreKind::Secured) text = u"qvpusam:///" + text;
    else if (kind == StoreKind::Zip) text = u"qvpuzip:///" + text;
    std::string bytes;
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    CSHA1 sha;
    sha.Update(bytes.data(), bytes.size());
    sha.Final();
    return sha.ReportHashWide();
}

HRESULT ArchiveRequest::LoadZipFile(const std::u16string& archive, const std::u16string& item) {
    QV_LOG(0x2010, "CArchiveProtocolHandler::LoadZipFile Enter | archive=%S | resource=%S", archive.c_str(), item.c_str());
    auto directory = ZipDirectory::Current(Native(archive));
    if (!directory) {
        QV_LOG(1, "CArchiveProtocolHandler::LoadZipFile - error: mZipArchive->OpenArchive() failed!!! | archive=%S | resource=%S",
                archive.c_str(), item.c_str());
        return E_INVALIDARG;
    }
    std::string folder = qv::PackageCacheFolder(Native(archive));
    if (folder.empty()) {
        QV_LOG(1, "CArchiveProtocolHandler::LoadZipFile - error: no cache folder for the archive | archive=%S", archive.c_str());
        return E_INVALIDARG;
    }
    std::u16string cache = qv::ToUtf16(folder) + u"/";
    // A copy is only ever moved into place whole, so one that matches its
    // entry is served without the lock; extraction runs under it.
    std::unique_ptr<ArchiveLock> lock;
    ZipEntries zip;
    bool opened = false;
    auto openFresh = [&](const std::u16string& cached, uint64_t size, uint32_t stamp) {
        if (!OpenFile(cached)) return;
        struct stat st {};
        bool fresh = ::fstat(fd_, &st) == 0 && size == static_cast<uint64_t>(st.st_size) && stamp == qv::LocalDosTime(st.st_mtime);
        if (!fresh) CloseFile();
    };
    HRESULT hr = S_OK;
    for (int i = 0; i < 4 && fd_ < 0; ++i) {
        std::u16string candidate = Candidates(item, false, i);
        if (candidate.empty()) continue;
        std::u16string cached = cache + candidate;
        uint64_t size = 0;
        uint32_t stamp = 0;
        if (!directory->Find(qv::ToUtf8(candidate), size, stamp)) {
            hr = E_FAIL;
        } else {
            openFresh(cached, size, stamp);
            if (fd_ < 0 && !lock) {
                lock = std::make_unique<ArchiveLock>(ArchiveLockName(archive, StoreKind::Zip), lockWaitMs_);
                if (!lock->held()) {
                    QV_LOG(1, "CArchiveProtocolHandler::LoadZipFile - error: archive lock not obtained | archive=%S", archive.c_str());
                    return kLockTimedOut;
                }
                openFresh(cached, size, stamp);  // another may have extracted it meanwhile
            }
            if (fd_ < 0 && (opened || (opened = zip.Open(Native(archive))))) {
                // Written beside the copy and moved into place, so a reader of the old copy keeps its bytes.
                std::string target = Native(cached);
                std::string part = target + ".part-" + qv::crypto::HexText(qv::crypto::RandomBytes(6));
                std::error_code ec;
                std::filesystem::create_directories(std::filesystem::path(target).parent_path(), ec);
                if (zip.Find(qv::ToUtf8(candidate), size, stamp) && zip.ExtractTo(part) && ::rename(part.c_str(), target.c_str()) == 0)
                    OpenFile(cached);
                else
                    ::unlink(part.c_str());
            }
            hr = fd_ >= 0 ? S_OK : E_FAIL;
        }
        if (fd_ >= 0)
            QV_LOG(0x2000, "CArchiveProtocolHandler::LoadZipFile - target resource found | archive=%S | resource=%S",
                    archive.c_str(), candidate.c_str());
        else
            QV_LOG(0x2002, "CArchiveProtocolHandler::LoadZipFile - warning: localized resource not found | archive=%S | resource=%S",
                    archive.c_str(), candidate.c_str());
    }
    QV_LOG(0x2010, "CArchiveProtocolHandler::LoadZipFile Exit | hr=0x%X", static_cast<unsigned>(hr));
    return fd_ >= 0 ? S_OK : E_INVALIDARG;
}

HRESULT ArchiveRequest::LoadSAMFile(const std::u16string& archive, const std::u16string& item) {
    QV_LOG(0x2010, "CArchiveProtocolHandler::LoadSAMFile Enter | archive=%S | resource=%S", archive.c_str(), item.c_str());
    HRESULT hr = S_OK;
    bool accepted = secured_ && securedArchive_ == archive && securedToken_ == securityToken_;
    if (!secured_) {
        secured_ = TakeKeptArchive(archive, securityToken_);
        accepted = secured_ != nullptr;
    }
    if (!secured_ && FAILED(hr = secured_.CoCreateInstance(CLSID_SecuredArchive, CLSCTX_ALL))) {
        QV_LOG(1, "CArchiveProtocolHandler::LoadSAMFile - error: mSecureArchive is NULL!!! | archive=%S | resource=%S",
                archive.c_str(), item.c_str());
        return hr;
    }
    hr = secured_->put_archive(qv::Bstr(archive));
    if (FAILED(hr)) {
        QV_LOG(1, "CArchiveProtocolHandler::LoadSAMFile - error: mSecureArchive->put_archive() failed!!! | archive=%S | resource=%S",
                archive.c_str(), item.c_str());
        return hr;
    }
    // An archive without an authorization document opens without a token.
    // An object that has the token already keeps its acceptance of it.
    if (!accepted) secured_->put_authorizationToken(qv::Bstr(securityToken_));
    securedArchive_ = archive;
    securedToken_ = securityToken_;
    ArchiveLock lock(ArchiveLockName(archive, StoreKind::Secured), lockWaitMs_);
    if (!lock.held()) {
        QV_LOG(1, "CArchiveProtocolHandler::LoadSAMFile - error: archive lock not obtained | archive=%S", archive.c_str());
        return kLockTimedOut;
    }
    hr = E_INVALIDARG;
    for (int i = 0; i < 4 && hr != S_OK; ++i) {
        std::u16string candidate = Candidates(item, false, i);
        if (candidate.empty()) continue;
        content_.clear();
        qv::Bstr name(candidate);
        qv::Variant comment;
        HRESULT info = secured_->GetFileInfoItem(name, 5, comment.put());
        if (FAILED(info)) {
            hr = info;
        } else if (comment.v.vt == VT_BSTR && EqualsNoCase(qv::View(comment.v.bstrVal), u"enveloped")) {
            // Decrypted bytes stay in memory.
            readOffset_ = 0;
            hr = S_OK;
            if (!(options_ & eQuery)) {
                qv::Bstr data;
                hr = secured_->GetStream(name, 0, data.put());
                if (SUCCEEDED(hr) && data.get()) content_.assign(reinterpret_cast<const char*>(data.get()), SysStringByteLen(data.get()));
            }
        } else {
            qv::Bstr path;
            hr = secured_->ExtractFile(name, 0, path.put());
            if (SUCCEEDED(hr)) hr = OpenFile(path.str()) ? S_OK : E_INVALIDARG;
        }
        if (hr == S_OK)
            QV_LOG(0x2000, "CArchiveProtocolHandler::LoadSAMFile - target resource found | archive=%S | resource=%S",
                    archive.c_str(), candidate.c_str());
        else
            QV_LOG(0x2002, "CArchiveProtocolHandler::LoadSAMFile - warning: localized resource not found | archive=%S | resource=%S",
                    archive.c_str(), candidate.c_str());
    }
    QV_LOG(0x2010, "CArchiveProtocolHandler::LoadSAMFile Exit | hr=0x%X", static_cast<unsigned>(hr));
    return hr;
}

void ArchiveRequest::Report(IInternetProtocolSink* sink, const std::u16string& mime) {
    if (options_ & kGetNewestVersion) {
        sink->ReportProgress(kDirectBind, nullptr);
        if (fd_ >= 0) {
            sink->ReportProgress(kCacheFileNameAvailable, filePath_.c_str());
        } else {
            // A file of this user's alone: the bytes may be a decrypted entry.
            std::string path = qv::fs::TempFolder() + "/qvpuXXXXXX";
            int fd = ::mkstemp(path.data());
            if (fd >= 0) {
                ::fchmod(fd, 0600);
                size_t done = 0;
                bool ok = true;
                while (done < content_.size()) {
                    ssize_t w = ::write(fd, content_.data() + done, content_.size() - done);
                    if (w < 0 && errno == EINTR) continue;
                    if (w <= 0) {
                        ok = false;
                        break;
                    }
                    done += static_cast<size_t>(w);
                }
                ::close(fd);
                tempFile_ = qv::ToUtf16(path);
                if (ok) sink->ReportProgress(kCacheFileNameAvailable, tempFile_.c_str());
            }
        }
    } else if (!mime.empty()) {
        sink->ReportProgress(kVerifiedMimeTypeAvailable, mime.c_str());
    }
    uint64_t size = Size();
    ULONG reported = size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<ULONG>(size);
    sink->ReportData(BSCF_LASTDATANOTIFICATION, reported, reported);
    sink->ReportResult(S_OK, 0, nullptr);
    QV_LOG(0x2000, "CArchiveProtocolHandler::Start - Report | mimetype=%S | size=%d | offset=%d", mime.c_str(),
            static_cast<int>(reported), static_cast<int>(readOffset_));
}

HRESULT ArchiveRequest::Read(void* pv, ULONG cb, ULONG* pcbRead) {
    QV_LOG(0x2010, "CArchiveProtocolHandler::Read() - Enter");
    ULONG n = 0;
    HRESULT hr = S_FALSE;
    if (fd_ >= 0) {
        size_t got = 0;
        int error = 0;
        while (got < cb) {
            ssize_t r = ::read(fd_, static_cast<char*>(pv) + got, cb - got);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) {
                error = errno;
                break;
            }
            if (r == 0) break;
            got += static_cast<size_t>(r);
        }
        n = static_cast<ULONG>(got);
        if (error) {
            QV_LOG(1, "CArchiveProtocolHandler::Read() - error: the item cannot be read | errno=%d", error);
            CloseFile();
            hr = kReadFault;
        } else if (got == cb) {
            readOffset_ += got;
            hr = S_OK;
        } else {
            readOffset_ += got;
            CloseFile();
            hr = S_FALSE;
        }
    } else if (readOffset_ < content_.size()) {
        uint64_t remaining = content_.size() - readOffset_;
        if (remaining > cb) {
            std::memcpy(pv, content_.data() + readOffset_, cb);
            readOffset_ += cb;
            n = cb;
            hr = S_OK;
        } else {
            std::memcpy(pv, content_.data() + readOffset_, static_cast<size_t>(remaining));
            n = static_cast<ULONG>(remaining);
            readOffset_ = content_.size();
            content_.clear();
            content_.shrink_to_fit();
            readOffset_ = 0;
        }
    }
    if (pcbRead) *pcbRead = n;
    QV_LOG(0x2010, "CArchiveProtocolHandler::Read() - Exit | requested=%d | read=%d | offset=%d | hr=0x%X", static_cast<int>(cb),
            static_cast<int>(n), static_cast<int>(readOffset_), static_cast<unsigned>(hr));
    return hr;
}

HRESULT ArchiveRequest::ReadRest(std::string& bytes) {
    char chunk[4096];
    for (;;) {
        ULONG got = 0;
        HRESULT hr = Read(chunk, sizeof chunk, &got);
        bytes.append(chunk, got);
        if (FAILED(hr)) return hr;
        if (hr != S_OK) return S_OK;
    }
}

HRESULT ArchiveRequest::GetItem(std::u16string_view url, ULONG options, BSTR* data) {
    if (!data) return E_POINTER;
    HRESULT hr = Start(url, nullptr, options);
    if (FAILED(hr) || (options & eQuery)) return hr;
    uint64_t expected = Size();
    if (expected > 0x7FFFFFF0ull) {
        QV_LOG(1, "CArchiveProtocolHandler::GetItem - error: the item is too large for one text");
        CloseFile();
        return E_OUTOFMEMORY;
    }
    // The bytes go straight into the text of the item's size; only a source
    // that grows past it goes on in a second buffer.
    if (!(options & eUnicode) && expected > 0) {
        BSTR out = SysAllocStringByteLen(nullptr, static_cast<UINT>(expected));
        if (!out) return E_OUTOFMEMORY;
        char* p = reinterpret_cast<char*>(out);
        size_t filled = 0;
        while (filled < expected) {
            ULONG got = 0;
            hr = Read(p + filled, static_cast<ULONG>(std::min<uint64_t>(expected - filled, 1u << 20)), &got);
            filled += got;
            if (hr != S_OK) break;
        }
        char probe[4096];
        ULONG extra = 0;
        if (hr == S_OK) hr = Read(probe, sizeof probe, &extra);
        if (FAILED(hr)) {
            SysFreeString(out);
            return hr;
        }
        if (extra == 0 && filled == expected) {
            *data = out;
            return S_OK;
        }
        std::string grown(p, filled);
        grown.append(probe, extra);
        SysFreeString(out);
        HRESULT more = hr == S_OK ? ReadRest(grown) : S_OK;
        if (FAILED(more)) return more;
        *data = SysAllocStringByteLen(grown.data(), static_cast<UINT>(grown.size()));
        return *data ? S_OK : E_OUTOFMEMORY;
    }
    std::string bytes;
    hr = ReadRest(bytes);
    if (FAILED(hr)) return hr;
    if (options & eUnicode) {
        UTF8ToWideDecoderStream decoder(true);
        decoder.Write(bytes.data(), bytes.size());
        bytes.clear();
        bytes.shrink_to_fit();
        decoder.DecodeUTF8();
        std::u16string text = decoder.Decoded();
        std::u16string kept;
        kept.reserve(text.size());
        for (char16_t c : text)
            if (c != u'\r') kept.push_back(c);
        *data = SysAllocStringLen(kept.data(), static_cast<UINT>(kept.size()));
        return *data ? S_OK : E_OUTOFMEMORY;
    }
    *data = bytes.empty() ? nullptr : SysAllocStringByteLen(bytes.data(), static_cast<UINT>(bytes.size()));
    return bytes.empty() || *data ? S_OK : E_OUTOFMEMORY;
}

}  // namespace browser
