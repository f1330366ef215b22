// A data source's bound row as the binding reads it through the provider.
#pragma once
#include <string>

#include "SimpleProvider.h"
#include "com/owners.h"
#include "text.h"

namespace qv::test {

// The fields of the bound row, as "name=value;" in column order.
inline std::string Row(IUnknown* o) {
    qv::ComPtr<OLEDBSimpleProvider> p;
    o->QueryInterface(IID_OLEDBSimpleProvider, p.put_void());
    if (!p) return "<no provider>";
    LONG cols = 0;
    p->getColumnCount(&cols);
    std::string out;
    for (LONG c = 1; c < cols; ++c) {
        qv::Variant name, value;
        p->getVariant(0, c, OSPFORMAT_FORMATTED, name.put());
        p->getVariant(1, c, OSPFORMAT_FORMATTED, value.put());
        if (name.v.vt == VT_BSTR && value.v.vt == VT_BSTR)
            out += qv::test::U8(name.v.bstrVal) + "=" + qv::test::U8(value.v.bstrVal) + ";";
    }
    return out;
}

}  // namespace qv::test
