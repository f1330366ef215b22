#include "LoadableModule.h"
#include "common/CPException.h"
#include "common/ComGuard.h"
#include "common/ComText.h"
#include "common/Logging.h"

namespace {
// The base's own lines: entry and exit at 5, outcomes at 3, failures at 1.
void Entering(const char* name) { QV_LOG(5, "%s - Entering", name); }
HRESULT Exiting(const char* name, HRESULT res) {
    QV_LOG(5, "%s - Exiting (res: %#x)", name, static_cast<unsigned>(res));
    return res;
}

constexpr qv::FailureCase kUnexpected{.code = E_UNEXPECTED, .line = qv::kUnexpectedLine};
constexpr qv::FailureCase kThrown{.from = qv::CodeFrom::Thrown, .line = qv::kCPExceptionLine};
// Set-up takes any other exception for an unexpected one; a step maps a
// standard one to its own code.
constexpr qv::Boundary kInitBoundary{
    .to = qv::FailureTo::Nowhere,
    .entry = qv::kEnteringLine,
    .exit = qv::kExitingLine,
    .thrown = kThrown,
    .standard = kUnexpected,
    .unknown = kUnexpected,
};
constexpr qv::Boundary kStepBoundary{
    .to = qv::FailureTo::Nowhere,
    .entry = qv::kEnteringLine,
    .exit = qv::kExitingLine,
    .thrown = kThrown,
    .standard = {.code = QV_E_STDEXCEPTION, .line = qv::kMappingLine, .args = qv::LineArgs::NameWhatCode},
    .unknown = kUnexpected,
};
}  // namespace

LoadableModule::~LoadableModule() {
    // The derived part is gone by now: only the base's own stop runs here.
    HRESULT res = Stop();
    QV_LOG(5, "%s - Exiting (res: %#x)", "LoadableModule::~LoadableModule", static_cast<unsigned>(res));
}

HRESULT LoadableModule::ParseProperties(std::u16string_view text, Properties& out) {
    constexpr const char* kName = "LoadableModule::ParseProperties";
    Entering(kName);
    QV_LOG(3, "%s - Parse of initialization string: %.*S", kName, static_cast<int>(text.size()), text.data());
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find(u',', at);
        if (end == std::u16string_view::npos) end = text.size();
        const std::u16string_view item = text.substr(at, end - at);
        at = end + 1;
        if (item.empty()) continue;
        const size_t eq = item.find(u'=');
        const std::u16string_view key = item.substr(0, eq);
        if (key.empty()) {
            QV_LOG(1, "%s - Item without a key: %.*S", kName, static_cast<int>(item.size()), item.data());
            return Exiting(kName, QV_E_INITSTRING);
        }
        const std::u16string_view value = eq == std::u16string_view::npos ? std::u16string_view() : item.substr(eq + 1);
        QV_LOG(3, "%s - Adding key=%.*S,value=%.*S", kName, static_cast<int>(key.size()), key.data(),
               static_cast<int>(value.size()), value.data());
        out.emplace_back(key, value);
    }
    return Exiting(kName, S_OK);
}

HRESULT LoadableModule::Init(BSTR initString) {
    const HRESULT res = qv::Guard(kInitBoundary, "LoadableModule::Init", [&] {
        Properties parsed;
        const HRESULT parse = ParseProperties(qv::View(initString), parsed);
        if (FAILED(parse)) throw CPException("Error parsing initialization string", parse);
        properties_ = std::move(parsed);
        state_ = kInitialised;
    });
    if (FAILED(res)) {
        // A module that failed its set-up holds none of it.
        properties_.clear();
        state_ = kCreated;
    }
    return res;
}

HRESULT LoadableModule::Run(const char* name, HRESULT (LoadableModule::*step)(), int32_t reached, const char* done) {
    return qv::Guard(kStepBoundary, name, [&] {
        QV_LOG(3, "%s - Calling loadable module specific %s function.", name, reached == kStarted ? "start" : "stop");
        HRESULT res = (this->*step)();
        if (SUCCEEDED(res)) {
            state_ = reached;
            if (done) QV_LOG(3, "%s - %s", name, done);
        }
        return res;
    });
}

HRESULT LoadableModule::Start() {
    return Run("LoadableModule::Start", &LoadableModule::PerformStart, kStarted, "Module started.");
}

HRESULT LoadableModule::Stop() { return Run("LoadableModule::Stop", &LoadableModule::PerformStop, kStopped, nullptr); }

std::optional<std::u16string> LoadableModule::Property(std::u16string_view key) const {
    for (const auto& [k, v] : properties_)
        if (k == key) return v;
    return std::nullopt;
}

HRESULT LoadableModule::GetProperty(std::u16string_view key, BSTR* value) const {
    constexpr const char* kName = "LoadableModule::GetProperty";
    Entering(kName);
    if (!value) return Exiting(kName, E_POINTER);
    const std::optional<std::u16string> found = Property(key);
    HRESULT res = qv::ReturnText(found ? *found : std::u16string(u"Key_Not_Found"), value);
    if (res == S_OK && !found) res = S_FALSE;
    return Exiting(kName, res);
}
