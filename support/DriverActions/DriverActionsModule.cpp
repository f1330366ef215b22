// qvpsDriverActions: "DIZORAZU.AHInstallDriver", "DIZORAZU.AHSwapDriver"
// and "DIZORAZU.AHRemoveDriver", printer drivers changed through the
// scheduler's own requests: the values go into IPP attributes, never into
// a command line, so a model or queue name cannot become a command.
#include <strings.h>
#include <unistd.h>

#include "ActionHandler.h"
#include "AllowedPlaces.h"
#include "CupsDrivers.h"
#include "DriverActionsClasses.h"
#include "HandlerModule.h"
#include "base/strconv.h"
#include "common/Component.h"

namespace {

namespace dr = qv::support::drivers;
namespace ah = qv::support::handler;

using qv::support::handler::kBoundary;

// A parameter every driver action needs: missing is kMissingParameter, no
// value or an empty one kBadParameter.
HRESULT Value(IAction* action, std::u16string_view name, std::string& out) {
    std::optional<std::u16string> v;
    HRESULT hr = ah::FirstValue(action, name, v);
    if (FAILED(hr)) return hr;
    if (!v || v->empty()) return handler::kBadParameter;
    out = qv::ToUtf8(*v);
    return S_OK;
}

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The local path of a "file" URL ("file:///p", "file://localhost/p"):
// false for another scheme or host, a bad escape or an escaped NUL.
bool FilePath(const std::string& url, std::string& path) {
    if (url.size() < 7 || strncasecmp(url.c_str(), "file://", 7) != 0) return false;
    std::string rest = url.substr(7);
    if (strncasecmp(rest.c_str(), "localhost/", 10) == 0) rest.erase(0, 9);
    if (rest.empty() || rest[0] != '/') return false;
    path.clear();
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path += rest[i];
            continue;
        }
        const int hi = i + 2 < rest.size() ? Hex(rest[i + 1]) : -1, lo = hi >= 0 ? Hex(rest[i + 2]) : -1;
        if (lo < 0 || (hi == 0 && lo == 0)) return false;
        path += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

// The PPD the "INFFile" URL names, when it lies under the allowed folders
// and is one.
HRESULT ResolvePpd(const std::string& url, std::string& path) {
    std::string local;
    if (!FilePath(url, local)) return handler::kBadParameter;
    path = qv::support::places::Allowed(local);
    if (path.empty()) return handler::kAccessDenied;
    if (access(path.c_str(), R_OK) != 0) return handler::kNoFile;
    return dr::IsPpd(path) ? S_OK : handler::kBadParameter;
}

HRESULT QueuesOf(dr::Scheduler& cups, const std::string& model, std::vector<std::string>& names) {
    std::vector<dr::Queue> queues;
    HRESULT hr = cups.Queues(queues);
    if (FAILED(hr)) return hr;
    for (const auto& q : queues)
        if (dr::SameModel(q.model, model)) names.push_back(q.name);
    return names.empty() ? handler::kBadParameter : S_OK;
}

enum class Kind { Install, Remove, Swap };

HRESULT Run(Kind kind, BSTR applicationName, IAction* action, ISolution* solution) {
    HRESULT hr = ah::CheckArguments(applicationName, action, solution);
    if (FAILED(hr)) return hr;
    std::string model, second, ppd;
    if (FAILED(hr = Value(action, u"Model", model))) return hr;
    if (kind == Kind::Install && FAILED(hr = Value(action, u"INFFile", second))) return hr;
    if (kind == Kind::Swap && FAILED(hr = Value(action, u"Printer", second))) return hr;
    if (kind == Kind::Install && FAILED(hr = ResolvePpd(second, ppd))) return hr;
    if (kind == Kind::Swap && !dr::ValidQueueName(second)) return handler::kBadParameter;
    dr::Scheduler cups;
    if (FAILED(hr = cups.Connect())) return hr;

    if (kind != Kind::Swap) {
        std::vector<std::string> queues;
        if (FAILED(hr = QueuesOf(cups, model, queues))) return hr;
        for (const auto& q : queues)
            if (FAILED(hr = kind == Kind::Install ? cups.SetPpdFile(q, ppd) : cups.SetPpdName(q, "raw"))) return hr;
        return S_OK;
    }

    std::vector<dr::Queue> queues;
    if (FAILED(hr = cups.Queues(queues))) return hr;
    bool known = false;
    for (const auto& q : queues) known = known || q.name == second;
    if (!known) return handler::kBadParameter;
    std::string driver;
    if (FAILED(hr = cups.DriverNamed(model, driver))) return hr;
    if (hr == S_OK) return cups.SetPpdName(second, driver);
    // Not in the scheduler's list: the driver another queue of that model has.
    for (const auto& q : queues) {
        if (q.name == second || !dr::SameModel(q.model, model)) continue;
        std::string copy;
        if (FAILED(hr = cups.QueuePpd(q.name, copy))) return hr;
        if (hr != S_OK) continue;
        hr = cups.SetPpdFile(second, copy);
        unlink(copy.c_str());
        return hr;
    }
    return handler::kBadParameter;
}

template <Kind K>
class CDriverAction final : public qv::ComObject<CDriverAction<K>, qv::DispatchImpl<CDriverAction<K>, IActionTypeHandler>> {
public:
    QV_DECL_IActionTypeHandler

private:
    ~CDriverAction() override = default;
};

template <Kind K>
HRESULT CDriverAction<K>::Execute(BSTR applicationName, IDevice*, IAction* action, ISolution* solution) {
    return qv::Guard(kBoundary, "DriverAction::Execute", [&] { return Run(K, applicationName, action, solution); });
}

constexpr unsigned kFlags = qv::kAppId | qv::kProgrammable | qv::kTypeLib;
const qv::ClassEntry kClasses[] = {
    {QV_CLASS_AHRemoveDriver, .threading = qv::Threading::Apartment, .create = &CDriverAction<Kind::Remove>::CreateInstance,
     .flags = kFlags},
    {QV_CLASS_AHInstallDriver, .threading = qv::Threading::Apartment,
     .create = &CDriverAction<Kind::Install>::CreateInstance, .flags = kFlags},
    {QV_CLASS_AHSwapDriver, .threading = qv::Threading::Apartment, .create = &CDriverAction<Kind::Swap>::CreateInstance,
     .flags = kFlags}};
}  // namespace

QV_MODULE(.name = u"qvpsDriverActions", .classes = kClasses, .appId = &APPID_ActionsDrivers, .appName = u"ActionsDrivers",
          .typeLib = &LIBID_DriverActionsLib, .script = QV_HANDLER_APPID_KEY_SCRIPT("AHDrivers.DLL"))
