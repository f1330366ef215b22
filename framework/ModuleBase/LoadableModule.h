// The base of the modules the workflow machinery loads by ProgID: one init
// string of comma-separated key=value items parsed into properties, then
// Start and Stop, whose module-specific parts (PerformStart, PerformStop)
// never let an exception through. LoadableModuleObject joins it to the COM
// class that answers ILoadableModule.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include "WorkflowContracts.h"
#include "com/object.h"

// An init string that cannot be parsed.
inline constexpr HRESULT QV_E_INITSTRING = static_cast<HRESULT>(0xC40D0001);
// A standard-library exception out of a module-specific start or stop.
inline constexpr HRESULT QV_E_STDEXCEPTION = static_cast<HRESULT>(0x80004401);

class LoadableModule {
public:
    enum : int32_t { kCreated = 1, kInitialised = 2, kStarted = 3, kStopped = 4 };
    using Properties = std::vector<std::pair<std::u16string, std::u16string>>;

    LoadableModule() = default;
    virtual ~LoadableModule();
    LoadableModule(const LoadableModule&) = delete;
    LoadableModule& operator=(const LoadableModule&) = delete;

    // Replaces the properties with those of initString: S_OK (state 2), or
    // QV_E_INITSTRING with no properties (state 1).
    HRESULT Init(BSTR initString);
    HRESULT Start();
    HRESULT Stop();

    // The value of the first property named key (exact, with case): S_OK;
    // S_FALSE and "Key_Not_Found" when there is none.
    HRESULT GetProperty(std::u16string_view key, BSTR* value) const;
    std::optional<std::u16string> Property(std::u16string_view key) const;
    const Properties& AllProperties() const { return properties_; }
    int32_t ModuleState() const { return state_; }

    // Items split at ","; empty items are skipped; an item's key is its text
    // before the first "=" (the whole item without one) and must not be
    // empty; the value is everything after that "=", so a value may hold
    // "=" and "/". QV_E_INITSTRING on an item without a key.
    static HRESULT ParseProperties(std::u16string_view initString, Properties& out);

protected:
    virtual HRESULT PerformStart() { return S_OK; }
    virtual HRESULT PerformStop() { return S_OK; }

private:
    HRESULT Run(const char* name, HRESULT (LoadableModule::*step)(), int32_t reached, const char* done);

    int32_t state_ = kCreated;
    Properties properties_;
};

namespace qv {
// The COM class of a loadable module: Derived overrides PerformStart and
// PerformStop and lists the further interfaces it answers.
template <class Derived, class... Itfs>
class LoadableModuleObject : public ComObject<Derived, ILoadableModule, Itfs...>, public LoadableModule {
public:
    HRESULT Init(BSTR initString) override { return LoadableModule::Init(initString); }
    HRESULT Start() override { return LoadableModule::Start(); }
    HRESULT Stop() override { return LoadableModule::Stop(); }

protected:
    LoadableModuleObject() = default;
    ~LoadableModuleObject() override = default;
};
}  // namespace qv
