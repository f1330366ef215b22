// "ZEZOD.DOMFXFileProtocolHandler": the items of a plain folder, read through
// the pages' archive protocol handler (directly when it cannot be made).
// Apartment-threaded, no locks; nothing is cached between calls.
#include <filesystem>
#include <fstream>
#include <regex>
#include <sys/stat.h>

#include "Classes.h"
#include "DOMFXObjectList.h"
#include "ItemPath.h"
#include "ItemRead.h"
#include "QVPDOMFX.h"
#include "UiLog.h"
#include "base/strconv.h"
#include "common/Component.h"

namespace domfx {
namespace {

const qv::ErrorSource kErrors{u"ZEZOD.DOMFXFileProtocolHandler", &IID_IDOMFXProtocolHandler, 1, {}};
// A macro rather than a constant, so that it joins with the string literal after it into one log
// format.
#define FPH "CDOMFXFileProtocolHandler::"

// The logs print with %S, which needs a real string, so a null text is shown as empty.
const char16_t* Z(const qv::Bstr& b) { return b.null() ? u"" : b.get(); }

enum class Kind { Missing, File, Folder };
// Missing stands for any failure of stat, not only an absent path. stat follows links, so a link
// to a folder is a Folder, and whatever is not a folder counts as File.
Kind KindOf(const std::u16string& path) {
    struct stat st {};
    if (::stat(NativeOf(path).c_str(), &st) != 0) return Kind::Missing;
    return S_ISDIR(st.st_mode) ? Kind::Folder : Kind::File;
}

// A caller sets the root path, optionally a context path below it, and then asks for items.
// GetItem and GetItemFilePath both resolve names through FilePath, while GetItemList walks the
// folders with List.
class CDOMFXFileProtocolHandler final
    : public qv::ComObject<CDOMFXFileProtocolHandler, qv::DispatchImpl<CDOMFXFileProtocolHandler, IDOMFXProtocolHandler>, ISupportErrorInfo> {
public:
    CDOMFXFileProtocolHandler() { QV_LOG(0x4004, FPH "Constructor"); }
    QV_DECL_IDOMFXProtocolHandler
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID_IDOMFXProtocolHandler ? S_OK : S_FALSE; }

private:
    ~CDOMFXFileProtocolHandler() override { QV_LOG(0x4004, FPH "Destructor"); }
    HRESULT FilePath(BSTR item, std::u16string& path);
    void List(const std::u16string& prefix, const std::wregex* filter, std::u16string& list, int depth);

    // Null until put_RootPath succeeds, and kept without its scheme. A null root means that
    // relative items are used just as given.
    qv::Bstr root_;
    // Put between root_ and a relative item, and the starting folder for GetItemList. Items with
    // their own scheme ignore it.
    qv::Bstr context_;
};

// Turns an item name into the path of an existing file. path is written only on success; an empty
// name, a refused path, a missing file and a folder all give E_INVALIDARG and differ only in the
// log.
HRESULT CDOMFXFileProtocolHandler::FilePath(BSTR item, std::u16string& path) {
    QV_LOG(0x4010, FPH "GetItemFilePathEntry - Enter | item=%S", item ? item : u"");
    HRESULT hr = E_INVALIDARG;
    bool scheme = false;
    std::u16string p = StripScheme(qv::View(item), &scheme);
    // Only the path part is looked up on disk; GetItem takes the query from the original name.
    p = std::u16string(PathPart(p));
    if (p.empty() || p == u"\\") {
        QV_LOG(1, FPH "error: item path is empty | item=%S", item ? item : u"");
    } else {
        std::u16string full;
        std::u16string_view rel = p;
        // With root "C:\web" and context "app", the item "img\a.png" becomes
        // "C:\web\app\img\a.png". A separator is added only where neither side has one, so
        // "\a.png" gives "C:\web\app\a.png".
        if (!scheme) {
            full = root_.str();
            if (!context_.view().empty()) full += u"\\" + context_.str();
            if (!full.empty() && full.back() != u'\\' && p.front() != u'\\') full += u"\\";
            full += p;
        } else {
            full = p;
            rel = {};
        }
        // A relative item is tested before root and context are joined to it, so only the item's
        // own text is judged. An item with a scheme is a full path, and is also compared with the
        // root when there is one.
        bool allowed = scheme ? SafeRelative(p) && (root_.null() || Within(root_.view(), full)) : SafeRelative(rel);
        if (!allowed) {
            QV_LOG(1, FPH "error: item path leaves the root!!! | item=%S", item ? item : u"");
        } else {
            Kind k = KindOf(full);
            if (k == Kind::Missing) QV_LOG(1, FPH "error: invalid item path!!! | item=%S", item ? item : u"");
            else if (k == Kind::Folder) QV_LOG(1, FPH "error: item path specifies a directory!!! | item=%S", item ? item : u"");
            else {
                // A link inside the root may still point out of it.
                std::error_code ec;
                auto real = std::filesystem::canonical(NativeOf(full), ec);
                // Both sides must be resolved: if the root itself were a link, the real path of a
                // file would not lie under its unresolved name. The weak form also accepts a path
                // that does not exist.
                auto realRoot = std::filesystem::weakly_canonical(NativeOf(root_.view()), ec);
                if (!root_.null() && !real.empty() && !realRoot.empty() &&
                    !Within(qv::ToUtf16(realRoot.string()), qv::ToUtf16(real.string()))) {
                    QV_LOG(1, FPH "error: item path leaves the root!!! | item=%S", item ? item : u"");
                } else {
                    path = full;
                    hr = S_OK;
                }
            }
        }
    }
    QV_LOG(0x4010, FPH "GetItemFilePathEntry - Exit | rootdir=%S | contextpath=%S | hr=0x%X", Z(root_), Z(context_),
            static_cast<unsigned>(hr));
    return hr;
}

// Appends the files below prefix depth first. Names are relative to the root and keep the prefix,
// so "a.png" in "app\img" is listed as "app\img\a.png". A folder that cannot be opened is logged
// and adds nothing, and the rest of the walk continues.
void CDOMFXFileProtocolHandler::List(const std::u16string& prefix, const std::wregex* filter, std::u16string& list, int depth) {
    QV_LOG(0x4010, FPH "GetItemListEntry - Enter | filter=%S | prefix=%S", u"", prefix.c_str());
    std::u16string folder = root_.str() + (prefix.empty() ? u"" : u"\\" + prefix);
    std::error_code ec;
    std::filesystem::directory_iterator it(NativeOf(folder), ec), end;
    if (ec) {
        QV_LOG(1, FPH "error: invalid search directory!!! | searchdir=%S", folder.c_str());
        return;
    }
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        std::u16string name = qv::ToUtf16(it->path().filename().string());
        // A leading dot hides files and folders alike, so nothing below such a folder is listed
        // either.
        if (name.empty() || name[0] == u'.') continue;
        std::u16string item = prefix.empty() ? name : prefix + u"\\" + name;
        // The status is that of the link, not of its target. A link to a folder is therefore
        // treated as an item and not entered, which keeps a link to a parent from causing endless
        // recursion.
        auto status = it->symlink_status(ec);
        if (std::filesystem::is_directory(status)) {
            // The walk starts at depth 0, so folders down to depth 64 are listed and deeper ones
            // are left out silently.
            if (depth < 64) List(item, filter, list, depth + 1);
        } else if (!filter || FilterMatches(*filter, item)) {
            // The list is shared by all levels of the recursion, so the comma depends on whether
            // anything was added before, not on the position in this folder.
            if (!list.empty()) list += u",";
            list += item;
        }
    }
}

}  // namespace

HRESULT CDOMFXFileProtocolHandler::get_Protocol(BSTR* out) { return qv::ReturnText(u"FILE:///", out); }
HRESULT CDOMFXFileProtocolHandler::get_RootPath(BSTR* out) { return qv::ReturnText(root_.view(), out); }

// The path may name a file, in which case its folder becomes the root. On failure the previous
// root stays in force.
HRESULT CDOMFXFileProtocolHandler::put_RootPath(BSTR path) {
    QV_LOG(0x4010, FPH "put_RootPath - Enter | rootpath=%S", path ? path : u"");
    HRESULT hr = qv::Guard(kErrors, [&]() -> HRESULT {
        if (qv::View(path).empty()) return E_INVALIDARG;
        std::u16string p = StripScheme(qv::View(path));
        if (p.empty()) {
            QV_LOG(1, FPH "error: invalid rootpath: %S", path);
            return E_INVALIDARG;
        }
        bool first = true;
        // Cuts the last part while the path is a file: "C:\web\page.htm" becomes "C:\web", which
        // is a folder and ends the loop. A path that does not exist is kept as given and first
        // shows up when an item is looked for.
        for (;;) {
            Kind k = KindOf(p);
            if (k != Kind::File) break;
            size_t cut = p.rfind(u'\\');
            if (cut == std::u16string::npos) break;
            p.resize(cut);
            first = false;
        }
        (void)first;
        // Cutting a file that sits directly after a leading backslash leaves nothing, which cannot
        // serve as a root.
        if (p.empty()) {
            QV_LOG(1, FPH "error: invalid rootpath: %S", path);
            return E_INVALIDARG;
        }
        root_ = qv::MakeBstr(p);
        return S_OK;
    });
    QV_LOG(0x4010, FPH "put_RootPath - Exit | rootdir=%S | contextpath=%S | hr=0x%X", Z(root_), Z(context_), static_cast<unsigned>(hr));
    return hr;
}

HRESULT CDOMFXFileProtocolHandler::get_ContextPath(BSTR* out) {
    // A context that was not set gives S_OK with a null string, unlike the other getters here,
    // which return text.
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    return context_.null() ? S_OK : qv::ReturnText(context_.view(), out);
}

HRESULT CDOMFXFileProtocolHandler::put_ContextPath(BSTR v) { return PutContextPath(FPH, kErrors, v, context_); }

// The separator is always present, so root "C:\web" without a context reads as the same path with
// a backslash at its end.
HRESULT CDOMFXFileProtocolHandler::get_FullPath(BSTR* out) { return qv::ReturnText(root_.str() + u"\\" + context_.str(), out); }

// The token is not looked at; only a flag of VARIANT_TRUE is refused.
HRESULT CDOMFXFileProtocolHandler::put_AccessToken(BSTR, VARIANT_BOOL flag) { return flag == VARIANT_TRUE ? E_INVALIDARG : S_OK; }

HRESULT CDOMFXFileProtocolHandler::GetItem(BSTR ItemId, ULONG Options, BSTR* Data) {
    if (!Data) return E_INVALIDARG;
    *Data = nullptr;
    QV_LOG(0x4010, FPH "GetItem - Enter | item=%S | options=0x%X", ItemId ? ItemId : u"", static_cast<unsigned>(Options));
    HRESULT hr = qv::Guard(kErrors, [&]() -> HRESULT {
        const bool decode = (Options & eDecodeUTF8ToUnicode) != 0;
        std::u16string query(QueryPart(qv::View(ItemId)));
        std::u16string path;
        // The detailed reason stays in the log, and the caller sees E_FAIL for any name that does
        // not resolve.
        if (FAILED(FilePath(ItemId, path))) {
            QV_LOG(1, FPH "error: unable determine file path: %S", ItemId ? ItemId : u"");
            return E_FAIL;
        }
        std::u16string url = u"QVPUFILE:///" + path + (query.empty() ? u"" : u"?" + query);
        std::string bytes;
        bool made = false;
        HRESULT result = ReadThroughArchiveHandler(FPH, url, bytes, made);
        // The direct read is for a handler that could not be created. When one was made and its
        // read failed, that error is returned and the file is not tried again.
        if (!made) {
            QV_LOG(0x4002, decode ? FPH "warning unable to create protcol handler - loading item and utf-8 decoding | %S"
                                   : FPH "warning unable to create protcol handler - loading item | %S",
                    path.c_str());
            // Binary mode keeps the bytes as stored, without newline translation, which matters
            // for images and for the later decoding.
            std::ifstream in(NativeOf(path), std::ios::binary);
            if (!in) {
                QV_LOG(1, FPH "error: unable to open file: %S", path.c_str());
                return E_FAIL;
            }
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            if (in.bad()) {
                QV_LOG(1, FPH "error: ReadFile failed: %S", path.c_str());
                return E_FAIL;
            }
            // An empty file is an error when raw data is wanted, but a valid empty text when
            // decoding was asked for.
            if (bytes.empty() && !decode) return E_FAIL;
            result = S_OK;
        }
        if (FAILED(result)) return result;
        return ReturnItemData(FPH, bytes, Options, result, Data);
    });
    QV_LOG(0x4010, FPH "GetItem - Exit | rootdir=%S | contextpath=%S | hr=0x%X", Z(root_), Z(context_), static_cast<unsigned>(hr));
    return hr;
}

HRESULT CDOMFXFileProtocolHandler::SetItem(BSTR ItemId, BSTR, ULONG) {
    QV_LOG(0x4012, FPH "not implemented!!! | item=%S", ItemId ? ItemId : u"");
    return E_NOTIMPL;
}

HRESULT CDOMFXFileProtocolHandler::GetItemFilePath(BSTR ItemId, BSTR* FilePath) {
    if (!FilePath) return E_INVALIDARG;
    *FilePath = nullptr;
    return qv::Guard(kErrors, [&]() -> HRESULT {
        std::u16string path;
        // The output parameter has the same name as the method and hides it, so the call needs
        // this->.
        HRESULT hr = this->FilePath(ItemId, path);
        return FAILED(hr) ? hr : qv::ReturnText(path, FilePath);
    });
}

HRESULT CDOMFXFileProtocolHandler::GetItemList(BSTR Filter, BSTR* ItemList) {
    if (!ItemList) return E_INVALIDARG;
    *ItemList = nullptr;
    HRESULT hr = qv::Guard(kErrors, [&]() -> HRESULT {
        std::wregex re;
        std::u16string_view f = qv::View(Filter);
        // Without a filter List gets a null pointer and takes every file; the expression is
        // compiled only when there is text for it.
        if (!f.empty()) re = CompileItemFilter(f);
        std::u16string list;
        List(context_.str(), f.empty() ? nullptr : &re, list, 0);
        // An empty result leaves the output null instead of allocating an empty string.
        if (!list.empty() && !(*ItemList = SysAllocStringLen(list.data(), static_cast<UINT>(list.size())))) return E_OUTOFMEMORY;
        // Success is reported as S_FALSE, whether or not items were found, so callers must test
        // with SUCCEEDED and not compare with S_OK.
        return S_FALSE;
    });
    QV_LOG(0x4010, FPH "GetItemListEntry - Exit | itemlist=%S | hr=0x%X", *ItemList ? *ItemList : u"", static_cast<unsigned>(hr));
    return hr;
}

HRESULT CreateFileProtocolHandlerClass(IUnknown* outer, REFIID riid, void** ppv) {
    return CDOMFXFileProtocolHandler::CreateInstance(outer, riid, ppv);
}

}  // namespace domfx
