// "ZEZOD.DOMFXSAMProtocolHandler": the entries of a secured archive, read,
// written and listed through the secured archive component, which holds the
// access token. The token stays there and in this object: it is left out of
// every log line, of FullPath and of any URL, so items are read from the
// component directly rather than through a "qvpusam:" URL.
#include <sys/stat.h>

#include "ArchiveHandlers.h"
#include "ArchiveItems.h"
#include "IArchives.h"
#include "ItemPath.h"
#include "ItemRead.h"
#include "QVPDOMFX.h"
#include "UiLog.h"
#include "common/Component.h"
#include "common/SecuredArchiveName.h"

namespace domfx {
namespace {

const qv::ErrorSource kErrors{u"ZEZOD.DOMFXSAMProtocolHandler", &IID_IDOMFXProtocolHandler, 1, {}};
#define SPH "CDOMFXSAMProtocolHandler::"

const char16_t* Z(BSTR b) { return b ? b : u""; }

enum class Kind { Missing, File, Folder };
Kind KindOf(const std::u16string& path) {
    struct stat st {};
    if (path.empty() || ::stat(NativeOf(path).c_str(), &st) != 0) return Kind::Missing;
    return S_ISDIR(st.st_mode) ? Kind::Folder : Kind::File;
}

class CDOMFXSAMProtocolHandler final
    : public qv::ComObject<CDOMFXSAMProtocolHandler, qv::DispatchImpl<CDOMFXSAMProtocolHandler, IDOMFXProtocolHandler>, ISupportErrorInfo> {
public:
    explicit CDOMFXSAMProtocolHandler(unsigned lockWaitMs) : lock_(lockWaitMs) { QV_LOG(0x4004, SPH "Constructor"); }
    QV_DECL_IDOMFXProtocolHandler
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID_IDOMFXProtocolHandler ? S_OK : S_FALSE; }

private:
    ~CDOMFXSAMProtocolHandler() override { QV_LOG(0x4004, SPH "Destructor"); }
    // The archive's path as the component keeps it, "\" separators; empty when none.
    std::u16string Archive() const;
    bool Item(BSTR itemId, ArchiveItem& item);
    bool Lock() {
        if (lock_.Acquire(SecuredArchiveLockName(Archive()))) return true;
        QV_LOG(1, SPH "error: archive lock not obtained!!! | archive=%S", Archive().c_str());
        return false;
    }
    HRESULT Create() {
        HRESULT hr = archive_ ? S_OK : archive_.CoCreateInstance(CLSID_SecuredArchive, CLSCTX_ALL);
        if (FAILED(hr)) archive_ = nullptr;
        return hr;
    }

    ULONG options_ = 0;
    qv::ComPtr<ISecuredArchive> archive_;
    qv::Bstr context_;
    std::u16string token_;
    ArchiveLock lock_;
};

std::u16string CDOMFXSAMProtocolHandler::Archive() const {
    qv::Bstr path;
    if (!archive_ || FAILED(archive_->get_archive(path.put()))) return {};
    std::u16string p = path.str();
    for (char16_t& c : p)
        if (c == u'/') c = u'\\';
    return p;
}

bool CDOMFXSAMProtocolHandler::Item(BSTR itemId, ArchiveItem& item) {
    std::u16string shown = WithoutTokens(qv::View(itemId));
    if (qv::View(itemId).empty()) {
        QV_LOG(1, SPH "error: invalid item: %S", shown.c_str());
        return false;
    }
    if (!archive_) {
        QV_LOG(1, SPH "error: archive is null!!!");
        return false;
    }
    item = ResolveArchiveItem(qv::View(itemId), Archive(), context_.view(), token_, true);
    if (!item.safe || item.path.empty()) {
        QV_LOG(1, SPH "error: item path leaves the root!!! | item=%S", shown.c_str());
        return false;
    }
    return true;
}

}  // namespace

HRESULT CDOMFXSAMProtocolHandler::get_Protocol(BSTR* out) { return qv::ReturnText(u"QVPUSAM:///", out); }

HRESULT CDOMFXSAMProtocolHandler::get_RootPath(BSTR* out) {
    if (!archive_ || !out) return E_INVALIDARG;
    *out = nullptr;
    std::u16string archive = Archive();
    return archive.empty() ? S_OK : qv::ReturnText(u"QVPUSAM:///" + archive, out);
}

HRESULT CDOMFXSAMProtocolHandler::put_RootPath(BSTR path) {
    std::u16string shown = WithoutTokens(qv::View(path));
    QV_LOG(0x4010, SPH "put_RootPath - Enter | rootpath=%S", shown.c_str());
    HRESULT hr = qv::Guard(kErrors, [&]() -> HRESULT {
        if (qv::View(path).empty()) {
            QV_LOG(1, SPH "error: invalid rootpath: %S", shown.c_str());
            return E_INVALIDARG;
        }
        if (FAILED(Create())) {
            QV_LOG(1, SPH "error: unable to create secured archive object!!!");
            return E_INVALIDARG;
        }
        std::u16string requested(qv::View(path));
        size_t scheme = requested.find(u":///");
        if (scheme != std::u16string::npos) requested.erase(0, scheme + 4);
        for (char16_t& c : requested)
            if (c == u'/') c = u'\\';
        // Walk up to the archive file, or to the place of one not made yet.
        std::u16string found = requested, token;
        bool tokenTaken = false;
        while (!found.empty() && KindOf(found) == Kind::Missing) {
            size_t sep = found.rfind(u'\\'), colon = found.rfind(u':');
            if (colon != std::u16string::npos && colon > 1 && (sep == std::u16string::npos || colon > sep)) {
                token = found.substr(colon + 1);
                tokenTaken = true;
                found.resize(colon);
                if (KindOf(found) != Kind::Missing) break;
                continue;
            }
            if (sep == std::u16string::npos) {
                found.clear();
                break;
            }
            std::u16string parent = found.substr(0, sep);
            if (KindOf(parent) == Kind::Folder) break;
            found = parent;
        }
        if (found.empty()) {
            QV_LOG(1, SPH "error: invalid path - unable to find archive!!! | rootpath=%S", shown.c_str());
            return E_INVALIDARG;
        }
        if (tokenTaken) token_ = token;
        if (requested.size() > found.size()) {
            std::u16string rest = requested.substr(found.size());
            size_t last = rest.rfind(u'\\');
            if (last != std::u16string::npos && last > 0) {
                rest.resize(last);
                if (!rest.empty() && rest.front() == u'\\') rest.erase(0, 1);
                if (!rest.empty() && rest.front() == u':') {
                    size_t sep = rest.find(u'\\');
                    rest.erase(0, sep == std::u16string::npos ? rest.size() : sep + 1);
                }
                if (!SafeRelative(rest)) {
                    QV_LOG(1, SPH "error: item path leaves the root!!! | item=%S", shown.c_str());
                    return E_INVALIDARG;
                }
                context_ = rest.empty() ? qv::Bstr() : qv::MakeBstr(rest);
            }
        }
        HRESULT result = archive_->put_archive(qv::Bstr(qv::ToUtf16(NativeOf(found))));
        if (FAILED(result)) {
            QV_LOG(1, SPH "error: invalid path - invalid archive!!! | archive=%S", found.c_str());
            archive_ = nullptr;
            return result;
        }
        lock_.Close();
        if (!token_.empty() && FAILED(result = archive_->put_authorizationToken(qv::Bstr(token_)))) archive_ = nullptr;
        return result;
    });
    QV_LOG(0x4010, SPH "put_RootPath - Exit | contextpath=%S | hr=0x%X", Z(context_), static_cast<unsigned>(hr));
    return hr;
}

HRESULT CDOMFXSAMProtocolHandler::get_ContextPath(BSTR* out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    return context_.null() ? S_OK : qv::ReturnText(context_.view(), out);
}

HRESULT CDOMFXSAMProtocolHandler::put_ContextPath(BSTR v) { return PutContextPath(SPH, kErrors, v, context_); }

// The token is not shown: FullPath is visible to scripts.
HRESULT CDOMFXSAMProtocolHandler::get_FullPath(BSTR* out) {
    if (!archive_) return E_NOINTERFACE;
    return qv::ReturnText(u"QVPUSAM:///" + Archive() + (context_.view().empty() ? u"" : u"\\" + context_.str()), out);
}

HRESULT CDOMFXSAMProtocolHandler::put_AccessToken(BSTR Token, VARIANT_BOOL Flag) {
    QV_LOG(0x4010, SPH "put_AccessToken - Enter");
    bool existed = archive_ != nullptr;
    HRESULT hr = qv::Guard(kErrors, [&]() -> HRESULT {
        HRESULT r = Create();
        if (SUCCEEDED(r)) r = archive_->put_authorizationToken(Token);
        if (FAILED(r)) {
            QV_LOG(1, existed ? SPH "error: invalid access token" : SPH "error: unable to create secured archive");
            return r;
        }
        token_ = qv::View(Token);
        options_ = Flag ? ULONG{kArchiveAuthorizationRequired} : 0;
        return r;
    });
    QV_LOG(0x4010, SPH "put_AccessToken - Exit | hr=0x%X", static_cast<unsigned>(hr));
    return hr;
}

HRESULT CDOMFXSAMProtocolHandler::GetItem(BSTR ItemId, ULONG Options, BSTR* Data) {
    if (!Data) return E_INVALIDARG;
    *Data = nullptr;
    QV_LOG(0x4010, SPH "GetItem - Enter | item=%S | options=0x%X", WithoutTokens(qv::View(ItemId)).c_str(), static_cast<unsigned>(Options));
    HRESULT hr = qv::Guard(kErrors, [&]() -> HRESULT {
        ArchiveItem item;
        if (!Item(ItemId, item)) return E_FAIL;
        if (!Lock()) return kArchiveLockTimedOut;
        HRESULT r = archive_->GetStream(qv::Bstr(item.path), options_ | Options, Data);
        lock_.Release();
        return r;
    });
    QV_LOG(0x4010, SPH "GetItem - Exit | hr=0x%X", static_cast<unsigned>(hr));
    return hr;
}

HRESULT CDOMFXSAMProtocolHandler::SetItem(BSTR ItemId, BSTR Data, ULONG Options) {
    std::u16string shown = WithoutTokens(qv::View(ItemId));
    QV_LOG(0x4010, SPH "SetItem - Enter | item=%S | options=0x%X", shown.c_str(), static_cast<unsigned>(Options));
    HRESULT hr = qv::Guard(kErrors, [&]() -> HRESULT {
        ArchiveItem item;
        if (!Item(ItemId, item)) return E_FAIL;
        if (!Lock()) return kArchiveLockTimedOut;
        HRESULT r;
        qv::Bstr id(item.path);
        if (Data && SysStringByteLen(Data)) {
            r = archive_->AddStream(id, Data, Options);
            if (SUCCEEDED(r)) QV_LOG(0x4002, SPH "SetItem - item add/replace succeeded | item=%S", item.path.c_str());
            else QV_LOG(1, SPH "SetItem - error: AddStream failed!!! | item=%S | hr=0x%X", item.path.c_str(), static_cast<unsigned>(r));
        } else {
            r = archive_->RemoveFile(id);
            if (SUCCEEDED(r)) QV_LOG(0x4002, SPH "SetItem - item remove succeeded | item=%S", item.path.c_str());
            else QV_LOG(1, SPH "SetItem - error: RemoveStream failed!!! | item=%S | hr=0x%X", item.path.c_str(), static_cast<unsigned>(r));
        }
        lock_.Release();
        return r;
    });
    QV_LOG(0x4010, SPH "SetItem - Exit | hr=0x%X", static_cast<unsigned>(hr));
    return hr;
}

HRESULT CDOMFXSAMProtocolHandler::GetItemFilePath(BSTR ItemId, BSTR* FilePath) {
    if (!FilePath) return E_INVALIDARG;
    *FilePath = nullptr;
    std::u16string shown = WithoutTokens(qv::View(ItemId));
    QV_LOG(0x4010, SPH "GetItemFilePathEntry - Enter | item=%S", shown.c_str());
    HRESULT hr = qv::Guard(kErrors, [&]() -> HRESULT {
        ArchiveItem item;
        if (!Item(ItemId, item)) return E_FAIL;
        if (Archive().empty()) {
            QV_LOG(1, SPH "error: item extraction failed!!! | item=%S", shown.c_str());
            return E_FAIL;
        }
        if (!Lock()) return kArchiveLockTimedOut;
        HRESULT r = archive_->ExtractFile(qv::Bstr(item.path), options_, FilePath);
        lock_.Release();
        if (FAILED(r)) QV_LOG(1, SPH "GetItemFilePathEntry - error:");
        return r;
    });
    QV_LOG(0x4010, SPH "GetItemFilePathEntry - Exit | filepath=%S | hr=0x%X", *FilePath ? *FilePath : u"(null)", static_cast<unsigned>(hr));
    return hr;
}

HRESULT CDOMFXSAMProtocolHandler::GetItemList(BSTR Filter, BSTR* ItemList) {
    QV_LOG(0x4010, SPH "GetItemList - Enter | filter=%S", Z(Filter));
    HRESULT hr = qv::Guard(kErrors, [&]() -> HRESULT {
        if (!ItemList) {
            QV_LOG(1, SPH "error: invalid argument");
            return E_FAIL;
        }
        *ItemList = nullptr;
        if (!archive_) {
            QV_LOG(1, SPH "error: archive is null!!!");
            return E_FAIL;
        }
        ArchiveListing listing(qv::View(Filter), context_.view());
        if (!Lock()) return kArchiveLockTimedOut;
        qv::Bstr id;
        HRESULT r = archive_->FirstFileId(id.put());
        if (FAILED(r)) QV_LOG(2, SPH "GetItemList - warning: FirstFileId failed");
        while (r == S_OK && !id.view().empty()) {
            listing.Offer(id.view());
            qv::Bstr next;
            if (archive_->NextFileId(id, next.put()) != S_OK) break;
            id = std::move(next);
        }
        lock_.Release();
        if (FAILED(r)) return r;
        const std::u16string& list = listing.list();
        if (list.empty()) return S_FALSE;
        QV_LOG(0x4000, SPH "GetItemList - filelist: %S", list.c_str());
        return qv::ReturnText(list, ItemList);
    });
    QV_LOG(0x4010, SPH "GetItemList - Exit | hr=0x%X", static_cast<unsigned>(hr));
    return hr;
}

HRESULT CreateSAMProtocolHandler(unsigned lockWaitMs, IUnknown* outer, REFIID riid, void** ppv) {
    return CDOMFXSAMProtocolHandler::CreateInstance(outer, riid, ppv, lockWaitMs);
}

HRESULT CreateSAMProtocolHandlerClass(IUnknown* outer, REFIID riid, void** ppv) {
    return CreateSAMProtocolHandler(kArchiveLockWaitMs, outer, riid, ppv);
}

}  // namespace domfx
