// What the data-manager tests do to a data source as a page and the binding
// do: members called by name through IDispatch, the bound row read through
// the provider, what a listener heard.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "DataSource.h"
#include "SimpleProvider.h"
#include "bound_row.h"
#include "com/object.h"
#include "ddm_test.h"
#include "com/owners.h"
#include "qvtest.h"
#include "text.h"
#include "variant_args.h"

namespace ddm::test {

inline std::shared_ptr<qv::Variant> Call(IUnknown* o, const char16_t* name, WORD flags, std::vector<VARIANT> args = {},
                                         HRESULT* hr = nullptr) {
    qv::ComPtr<IDispatch> d;
    o->QueryInterface(IID_IDispatch, d.put_void());
    DISPID id = 0;
    LPOLESTR n = const_cast<LPOLESTR>(name);
    HRESULT r = d ? d->GetIDsOfNames(IID_NULL, &n, 1, 0, &id) : E_NOINTERFACE;
    auto result = std::make_shared<qv::Variant>();
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS p{args.data(), flags == DISPATCH_PROPERTYPUT ? &put : nullptr, static_cast<UINT>(args.size()),
                 flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
    if (SUCCEEDED(r)) r = d->Invoke(id, IID_NULL, 0, flags, &p, result->put(), nullptr, nullptr);
    if (hr) *hr = r;
    else EXPECT_EQ(S_OK, r) << qv::test::U8(name);
    return result;
}
inline VARIANT Bool(bool b) { return qv::test::BoolArg(b); }
// A string result as UTF-8, "<vt N>" for anything else.
inline std::string Str(const qv::Variant& v) {
    return v.v.vt == VT_BSTR ? qv::test::U8(v.v.bstrVal ? v.v.bstrVal : u"") : "<vt " + std::to_string(v.v.vt) + ">";
}

using qv::test::Row;

// What a listener was told since the last look, as "call;call;".
inline std::string Heard(Listener* l) {
    std::string out;
    for (const std::string& c : l->Take()) out += c + ";";
    return out;
}

}  // namespace ddm::test
