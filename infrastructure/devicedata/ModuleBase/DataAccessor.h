// The base of the data accessors: a loadable module that also answers
// IDataAccess. Every member refuses with E_NOTIMPL until the accessor
// replaces it; accessors keep their own triggers, so the base keeps none.
#pragma once
#include "LoadableModule.h"

// The answer of an accessor to a member it does not support.
inline constexpr HRESULT QV_E_NOTSUPPORTED = static_cast<HRESULT>(0x80004404);

namespace qv {

// Logs the construction of a data accessor.
void DataAccessorConstructed();

template <class Derived, class... Itfs>
class DataAccessorObject : public LoadableModuleObject<Derived, IDataAccess, Itfs...> {
public:
    HRESULT GetData(BSTR, BSTR* data) override { return Refuse(data); }
    HRESULT SetData(BSTR, BSTR) override { return E_NOTIMPL; }
    HRESULT EnableTrigger(BSTR, BSTR, IUnknown*) override { return E_NOTIMPL; }
    HRESULT DisableTrigger(BSTR, BSTR, IUnknown*) override { return E_NOTIMPL; }
    HRESULT GetDataBlock(BSTR, IUnknown** block) override { return Refuse(block); }
    HRESULT SetConfiguration(BSTR) override { return E_NOTIMPL; }

protected:
    DataAccessorObject() { DataAccessorConstructed(); }
    ~DataAccessorObject() override = default;

private:
    template <class T> static HRESULT Refuse(T** out) {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
};

}  // namespace qv
