// qvpsFileActions: the handlers that copy, move and delete files and
// folders for a solution's fix, and write files the solution carries or
// names on a web server. Apartment-threaded objects without state.
#include <new>
#include <optional>

#include "ActionHandler.h"
#include "FileActionsClasses.h"
#include "FileOps.h"
#include "base/strconv.h"
#include "common/Component.h"

namespace {

namespace fa = qv::support::fileactions;
namespace h = qv::support::handler;
using namespace ::handler;

// A required parameter's first value: kMissingParameter when absent or without one.
HRESULT Given(IAction* action, std::u16string_view name, std::u16string& value) {
    std::optional<std::u16string> v;
    const HRESULT hr = h::FirstValue(action, name, v);
    if (FAILED(hr)) return hr;
    if (!v) return kMissingParameter;
    value = std::move(*v);
    return S_OK;
}

// The source parameter's flags: how its value carries a file's content.
HRESULT Flags(IAction* action, bool& payload, bool& ascii) {
    qv::ComPtr<IParameters> params;
    HRESULT hr = action->get_Parameters(params.put());
    if (FAILED(hr) || !params) return FAILED(hr) ? hr : E_POINTER;
    VARIANT index;
    VariantInit(&index);
    index.vt = VT_BSTR;
    index.bstrVal = SysAllocString(u"Source");
    qv::ComPtr<IParameter> p;
    hr = params->get_Item(index, p.put());
    VariantClear(&index);
    if (FAILED(hr) || !p) return kMissingParameter;
    VARIANT_BOOL isPayload = VARIANT_FALSE, isAscii = VARIANT_FALSE;
    if (FAILED(hr = p->get_IsPayLoad(&isPayload)) || FAILED(hr = p->get_IsASCII(&isAscii))) return hr;
    payload = isPayload != VARIANT_FALSE;
    ascii = isAscii != VARIANT_FALSE;
    return S_OK;
}

HRESULT CopyOrMove(std::u16string_view app, IAction* action, bool move) {
    std::u16string source, destination;
    HRESULT hr = Given(action, u"Source", source);
    if (FAILED(hr) || FAILED(hr = Given(action, u"Destination", destination))) return hr;
    bool payload = false, ascii = false;
    if (!move && FAILED(hr = Flags(action, payload, ascii))) return hr;
    std::string to;
    if (FAILED(hr = fa::FilePath(destination, true, to))) return hr;
    const std::string scheme = payload ? std::string() : fa::SchemeOf(source);
    std::string from;
    if (!payload) {
        if (scheme == "https" && !move) {
            // The digest the file must have; none: TLS alone vouches for it.
            std::optional<std::u16string> digest;
            hr = h::FirstValue(action, u"SHA256", digest);
            if (FAILED(hr) && hr != kMissingParameter) return hr;
            if (FAILED(hr = fa::PrepareTarget(to))) return hr;
            if (FAILED(hr = h::CheckAndClearStop(app))) return kCancelled;
            // The scheme in the spelling the client takes, whatever the solution's.
            return fa::Download("https" + qv::ToUtf8(source.substr(5)), to, digest ? qv::ToUtf8(*digest) : std::string(), app);
        }
        // Plain http and ftp carry a fix unprotected: only https is fetched.
        if (FAILED(hr = fa::FilePath(source, false, from)) || FAILED(hr = fa::CheckSource(from, move))) return hr;
    }
    if (FAILED(hr = fa::PrepareTarget(to))) return hr;
    if (payload) return fa::WritePayload(source, ascii, to);
    if (!move && FAILED(h::CheckAndClearStop(app))) return kCancelled;
    if (!fa::Matches(from)) return kNoFile;
    return fa::Transfer(from, to, move, app);
}

HRESULT Delete(IAction* action) {
    std::vector<std::u16string> sources;
    HRESULT hr = h::AllValues(action, u"Source", sources);
    if (FAILED(hr)) return hr;
    std::optional<std::u16string> trash;
    hr = h::FirstValue(action, u"ToTrash", trash);
    if (FAILED(hr) && hr != kMissingParameter) return hr;
    bool toTrash = true;
    if (trash) {
        const std::string t = qv::ToUtf8(*trash);
        if (strcasecmp(t.c_str(), "true") == 0) toTrash = true;
        else if (strcasecmp(t.c_str(), "false") == 0) toTrash = false;
        else return kBadParameter;
    }
    HRESULT result = S_OK;
    for (const auto& url : sources) {
        std::string path;
        hr = fa::FilePath(url, false, path);
        if (SUCCEEDED(hr)) hr = fa::Delete(path, toTrash);
        if (FAILED(hr)) result = hr;  // the others still go
    }
    return result;
}

enum class Kind { Copy, Move, Delete };

template <Kind K>
class CFileHandler final : public qv::ComObject<CFileHandler<K>, qv::DispatchImpl<CFileHandler<K>, IActionTypeHandler>> {
public:
    HRESULT Execute(BSTR applicationName, IDevice*, IAction* action, ISolution* solution) override {
        try {
            HRESULT hr = h::CheckArguments(applicationName, action, solution);
            if (FAILED(hr)) return hr;
            const std::u16string_view app(applicationName, SysStringLen(applicationName));
            return K == Kind::Delete ? Delete(action) : CopyOrMove(app, action, K == Kind::Move);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            return E_FAIL;
        }
    }

private:
    ~CFileHandler() override = default;
};

using CAHCopyFile = CFileHandler<Kind::Copy>;
using CAHMoveFile = CFileHandler<Kind::Move>;
using CAHDeleteFile = CFileHandler<Kind::Delete>;

constexpr unsigned kFlags = qv::kAppId | qv::kProgrammable | qv::kTypeLib;
const qv::ClassEntry kClasses[] = {
    {QV_CLASS_AHCopyFile, .threading = qv::Threading::Apartment, .create = &CAHCopyFile::CreateInstance, .flags = kFlags},
    {QV_CLASS_AHDeleteFile, .threading = qv::Threading::Apartment, .create = &CAHDeleteFile::CreateInstance, .flags = kFlags},
    {QV_CLASS_AHMoveFile, .threading = qv::Threading::Apartment, .create = &CAHMoveFile::CreateInstance, .flags = kFlags}};
}  // namespace

QV_MODULE(.name = u"qvpsFileActions", .classes = kClasses, .appId = &APPID_ActionsFileSystem, .appName = u"ActionsFileSystem",
          .typeLib = &LIBID_FileActionsLib)
