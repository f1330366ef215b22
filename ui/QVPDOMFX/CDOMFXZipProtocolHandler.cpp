// "ZEZOD.DOMFXZIPProtocolHandler": the entries of a plain zip archive, read
// through the pages' archive protocol handler (from the archive directly
// when it cannot be made), extracted into the archive's folder in the
// user's cache for callers that need a file. Nothing is written to the
// archive or beside it.
#include <sys/stat.h>

#include <filesystem>

#include "ArchiveHandlers.h"
#include "ArchiveItems.h"
#include "IArchives.h"
#include "common/DosTime.h"
#include "common/PackageCache.h"
#include "ItemPath.h"
#include "ItemRead.h"
#include "QVPDOMFX.h"
#include "UiLog.h"
#include "common/Component.h"

namespace domfx {
namespace {

const qv::ErrorSource kErrors{u"ZEZOD.DOMFXZIPProtocolHandler", &IID_IDOMFXProtocolHandler, 1, {}};
#define ZPH "CDOMFXZipProtocolHandler::"

const char16_t* Z(const std::u16string& s) { return s.c_str(); }
const char16_t* Z(BSTR b) { return b ? b : u""; }

bool Exists(const std::u16string& path) {
    struct stat st {};
    return !path.empty() && ::stat(NativeOf(path).c_str(), &st) == 0;
}

// A text after its first ":///" is a path from the root, as the archive
// protocol handler reads three separators or more: empty components drop.
// "\" separators; a text without ":///" stays as it is.
std::u16string FromRoot(std::u16string_view text) {
    size_t scheme = text.find(u":///");
    std::u16string path(text);
    if (scheme != std::u16string_view::npos) {
        path = Normalise(text.substr(scheme + 3));
        if (path == u"\\") path.clear();
    }
    for (char16_t& c : path)
        if (c == u'/') c = u'\\';
    return path;
}

class CDOMFXZipProtocolHandler final
    : public qv::ComObject<CDOMFXZipProtocolHandler, qv::DispatchImpl<CDOMFXZipProtocolHandler, IDOMFXProtocolHandler>, ISupportErrorInfo> {
public:
    explicit CDOMFXZipProtocolHandler(unsigned lockWaitMs) : lock_(lockWaitMs) { QV_LOG(0x4004, ZPH "Constructor"); }
    QV_DECL_IDOMFXProtocolHandler
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID_IDOMFXProtocolHandler ? S_OK : S_FALSE; }

private:
    ~CDOMFXZipProtocolHandler() override { QV_LOG(0x4004, ZPH "Destructor"); }
    std::u16string Archive() const { return root_ + u"\\" + name_; }
    // The archive's folder in the user's cache, "\" between parts; empty when there is none.
    std::u16string CacheFolder() const {
        std::u16string folder = qv::ToUtf16(qv::PackageCacheFolder(NativeOf(Archive())));
        for (char16_t& c : folder)
            if (c == u'/') c = u'\\';
        return folder;
    }
    // The item resolved and confined; false (with its line) when it is empty, leaves the archive, or no archive is open.
    bool Item(BSTR itemId, ArchiveItem& item);
    bool Lock() {
        if (lock_.Acquire(ZipLockName(Archive()))) return true;
        QV_LOG(1, ZPH "error: archive lock not obtained!!! | archive=%S", Archive().c_str());
        return false;
    }
    HRESULT Cached(const std::u16string& entry, const std::u16string& file, bool& fresh);

    qv::ComPtr<IZipArchive> archive_;
    std::u16string root_, name_;
    qv::Bstr context_;
    ArchiveLock lock_;
};

bool CDOMFXZipProtocolHandler::Item(BSTR itemId, ArchiveItem& item) {
    if (qv::View(itemId).empty()) {
        QV_LOG(1, ZPH "error: invalid item: %S", Z(itemId));
        return false;
    }
    if (!archive_) {
        QV_LOG(1, ZPH "error: archive is null!!!");
        return false;
    }
    std::u16string_view given = qv::View(itemId);
    std::u16string text(given);
    if (given.find(u":///") != std::u16string_view::npos)
        text = u"qvpuzip:" + FromRoot(PathPart(given)) + std::u16string(given.substr(PathPart(given).size()));
    item = ResolveArchiveItem(text, Archive(), context_.view(), {}, false);
    if (!item.safe || item.path.empty()) {
        QV_LOG(1, ZPH "error: item path leaves the root!!! | item=%S", Z(itemId));
        return false;
    }
    return true;
}

HRESULT CDOMFXZipProtocolHandler::Cached(const std::u16string& entry, const std::u16string& file, bool& fresh) {
    fresh = false;
    struct stat st {};
    if (::stat(NativeOf(file).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return S_OK;
    qv::Bstr name(entry);
    qv::Variant size, stamp;
    if (FAILED(archive_->GetFileInfoItem(name, 4, size.put())) || FAILED(archive_->GetFileInfoItem(name, 1, stamp.put())) ||
        FAILED(VariantChangeType(&size.v, &size.v, 0, VT_UI4)) || FAILED(VariantChangeType(&stamp.v, &stamp.v, 0, VT_UI4)))
        return S_OK;
    fresh = size.v.ulVal == static_cast<ULONG>(st.st_size) && stamp.v.ulVal == qv::LocalDosTime(st.st_mtime);
    return S_OK;
}

}  // namespace

HRESULT CDOMFXZipProtocolHandler::get_Protocol(BSTR* out) { return qv::ReturnText(u"QVPUZIP:///", out); }

HRESULT CDOMFXZipProtocolHandler::get_RootPath(BSTR* out) { return qv::ReturnText(u"QVPUZIP:///" + Archive(), out); }

HRESULT CDOMFXZipProtocolHandler::put_RootPath(BSTR path) {
    QV_LOG(0x4010, ZPH "put_RootPath - Enter | rootpath=%S", Z(path));
    HRESULT hr = qv::Guard(kErrors, [&]() -> HRESULT {
        if (qv::View(path).empty()) {
            QV_LOG(1, ZPH "error: invalid rootpath: %S", Z(path));
            return E_INVALIDARG;
        }
        if (!archive_ && FAILED(archive_.CoCreateInstance(CLSID_ZipArchive, CLSCTX_ALL))) {
            QV_LOG(1, ZPH "error: unable to create zip archive object!!!");
            return E_INVALIDARG;
        }
        std::u16string requested = FromRoot(qv::View(path));
        std::u16string found = requested;
        while (!found.empty() && !Exists(found)) {
            size_t cut = found.rfind(u'\\');
            found.resize(cut == std::u16string::npos ? 0 : cut);
        }
        if (found.empty()) {
            QV_LOG(1, ZPH "error: invalid path - unable to find archive!!! | rootpath=%S", Z(path));
            archive_ = nullptr;
            return E_INVALIDARG;
        }
        // The rest names a folder inside the archive and a file in it.
        std::u16string context = requested.substr(found.size());
        size_t last = context.rfind(u'\\');
        bool setContext = last != std::u16string::npos && last > 0;
        if (setContext) {
            context.resize(last);
            context.erase(0, context.find_first_not_of(u'\\'));
            if (!SafeRelative(context)) {
                QV_LOG(1, ZPH "error: item path leaves the root!!! | item=%S", Z(path));
                archive_ = nullptr;
                return E_INVALIDARG;
            }
        }
        size_t sep = found.rfind(u'\\');
        std::u16string root = found.substr(0, sep), name = found.substr(sep + 1);
        lock_.Close();
        ArchiveLockScope held(lock_, ZipLockName(found));
        if (!held.held()) {
            QV_LOG(1, ZPH "error: archive lock not obtained!!! | archive=%S", found.c_str());
            archive_ = nullptr;
            return kArchiveLockTimedOut;
        }
        HRESULT open = archive_->OpenArchive(qv::Bstr(qv::ToUtf16(NativeOf(found))));
        if (FAILED(open)) {
            QV_LOG(1, ZPH "error: invalid path - invalid archive!!! | archive=%S", found.c_str());
            archive_ = nullptr;
            return open;
        }
        if (setContext) context_ = qv::MakeBstr(context);
        root_ = root;
        name_ = name;
        return open;
    });
    QV_LOG(0x4010, ZPH "put_RootPath - Exit | rootdir=%S | archive=%S | contextpath=%S | hr=0x%X", Z(root_), Z(name_), Z(context_),
            static_cast<unsigned>(hr));
    return hr;
}

HRESULT CDOMFXZipProtocolHandler::get_ContextPath(BSTR* out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    return context_.null() ? S_OK : qv::ReturnText(context_.view(), out);
}

HRESULT CDOMFXZipProtocolHandler::put_ContextPath(BSTR v) { return PutContextPath(ZPH, kErrors, v, context_); }

HRESULT CDOMFXZipProtocolHandler::get_FullPath(BSTR* out) {
    return qv::ReturnText(u"QVPUZIP:///" + Archive() + u"\\" + context_.str(), out);
}

HRESULT CDOMFXZipProtocolHandler::put_AccessToken(BSTR, VARIANT_BOOL flag) { return flag == VARIANT_TRUE ? E_INVALIDARG : S_OK; }

HRESULT CDOMFXZipProtocolHandler::GetItem(BSTR ItemId, ULONG Options, BSTR* Data) {
    if (!Data) return E_INVALIDARG;
    *Data = nullptr;
    QV_LOG(0x4010, ZPH "GetItem - Enter | item=%S | options=0x%X", Z(ItemId), static_cast<unsigned>(Options));
    HRESULT hr = qv::Guard(kErrors, [&]() -> HRESULT {
        ArchiveItem item;
        if (!Item(ItemId, item)) return E_FAIL;
        std::u16string url = u"QVPUZIP:///" + Archive() + u"\\" + item.path + (item.query.empty() ? u"" : u"?" + item.query);
        std::string bytes;
        bool made = false;
        HRESULT result = ReadThroughArchiveHandler(ZPH, url, bytes, made);
        if (!made) {
            if (!Lock()) return kArchiveLockTimedOut;
            qv::Bstr data;
            result = archive_->ExtractStream(qv::Bstr(item.path), data.put());
            lock_.Release();
            if (FAILED(result)) return result;
            QV_LOG(0x4002, ZPH "warning unable to create protcol handler - extracting item | %S", item.path.c_str());
            bytes.assign(reinterpret_cast<const char*>(data.get()), SysStringByteLen(data.get()));
        }
        if (FAILED(result)) return result;
        return ReturnItemData(ZPH, bytes, Options, result, Data);
    });
    QV_LOG(0x4010, ZPH "GetItem - Exit | rootdir=%S | archive=%S | contextpath=%S | hr=0x%X", Z(root_), Z(name_), Z(context_),
            static_cast<unsigned>(hr));
    return hr;
}

HRESULT CDOMFXZipProtocolHandler::SetItem(BSTR ItemId, BSTR, ULONG) {
    QV_LOG(0x4012, ZPH "SetItem - not implemented!!! | item=%S", Z(ItemId));
    return E_NOTIMPL;
}

HRESULT CDOMFXZipProtocolHandler::GetItemFilePath(BSTR ItemId, BSTR* FilePath) {
    if (!FilePath) return E_INVALIDARG;
    *FilePath = nullptr;
    QV_LOG(0x4010, ZPH "GetItemFilePathEntry - Enter | item=%S", Z(ItemId));
    HRESULT hr = qv::Guard(kErrors, [&]() -> HRESULT {
        ArchiveItem item;
        if (!Item(ItemId, item)) return E_FAIL;
        std::u16string cache = CacheFolder(), file = cache + u"\\" + item.path;
        if (cache.empty()) {
            QV_LOG(1, ZPH "error: no cache folder for the archive!!! | archive=%S", Archive().c_str());
            return E_FAIL;
        }
        // A link below the cache folder must not carry the extraction out of it.
        std::error_code ec;
        auto real = std::filesystem::weakly_canonical(NativeOf(file), ec);
        auto realCache = std::filesystem::weakly_canonical(NativeOf(cache), ec);
        if (!Within(cache, file) || real.empty() || realCache.empty() ||
            !Within(qv::ToUtf16(realCache.string()), qv::ToUtf16(real.string()))) {
            QV_LOG(1, ZPH "error: item path leaves the root!!! | item=%S", Z(ItemId));
            return E_FAIL;
        }
        if (!Lock()) return kArchiveLockTimedOut;
        bool fresh = false;
        HRESULT result = Cached(item.path, file, fresh);
        if (fresh) {
            QV_LOG(0x4000, ZPH "pulling file from cache directory: %S", file.c_str());
        } else {
            result = archive_->ExtractFile(qv::Bstr(item.path), qv::Bstr(qv::ToUtf16(NativeOf(file))));
            if (FAILED(result)) QV_LOG(1, ZPH "error: file extraction failed!!! | item=%S", Z(ItemId));
        }
        lock_.Release();
        if (FAILED(result)) return result;
        return qv::ReturnText(file, FilePath);
    });
    QV_LOG(0x4010, ZPH "GetItemFilePathEntry - Exit | rootdir=%S | archive=%S | contextpath=%S | hr=0x%X", Z(root_), Z(name_),
            Z(context_), static_cast<unsigned>(hr));
    return hr;
}

HRESULT CDOMFXZipProtocolHandler::GetItemList(BSTR Filter, BSTR* ItemList) {
    QV_LOG(0x4010, ZPH "GetItemList - Enter | filter=%S", Z(Filter));
    HRESULT hr = qv::Guard(kErrors, [&]() -> HRESULT {
        if (!ItemList) {
            QV_LOG(1, ZPH "error: invalid argument");
            return E_FAIL;
        }
        *ItemList = nullptr;
        if (!archive_) {
            QV_LOG(1, ZPH "error: archive is null!!!");
            return E_FAIL;
        }
        ArchiveListing listing(qv::View(Filter), context_.view());
        if (!Lock()) return kArchiveLockTimedOut;
        qv::Bstr name;
        HRESULT result = archive_->FindFirstArchiveFile(name.put());
        if (FAILED(result)) QV_LOG(1, ZPH "error: FindFirstArchiveFile failed!!!");
        for (; SUCCEEDED(result) && !name.view().empty(); result = archive_->FindNextArchiveFile(name.put())) listing.Offer(name.view());
        lock_.Release();
        if (FAILED(result)) return result;
        const std::u16string& list = listing.list();
        if (list.empty()) return S_FALSE;
        QV_LOG(0x4000, ZPH "filelist: %S", list.c_str());
        return qv::ReturnText(list, ItemList);
    });
    QV_LOG(0x4010, ZPH "GetItemList - Exit | rootdir=%S | archive=%S | contextpath=%S | hr=0x%X", Z(root_), Z(name_), Z(context_),
            static_cast<unsigned>(hr));
    return hr;
}

HRESULT CreateZipProtocolHandler(unsigned lockWaitMs, IUnknown* outer, REFIID riid, void** ppv) {
    return CDOMFXZipProtocolHandler::CreateInstance(outer, riid, ppv, lockWaitMs);
}

HRESULT CreateZipProtocolHandlerClass(IUnknown* outer, REFIID riid, void** ppv) {
    return CreateZipProtocolHandler(kArchiveLockWaitMs, outer, riid, ppv);
}

}  // namespace domfx
