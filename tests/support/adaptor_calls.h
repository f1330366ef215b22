// Calls on a data adapter as the engine makes them, with the texts of the
// nodes that come back, and the registry values the adapters' limits read.
#pragma once
#include <string>
#include <vector>

#include "AdaptorLimits.h"
#include "IDataAdaptor.h"
#include "com/owners.h"
#include "registry/registry.h"
#include "text.h"
#include <gtest/gtest.h>

namespace qv::test {

struct Answer {
    HRESULT hr = E_FAIL;
    std::vector<std::u16string> texts;
};

// GetData with the type "string" and the device given (none by default).
inline Answer Read(IDataAdaptor* a, const std::u16string& xPath, IDevice* device = nullptr) {
    Answer out;
    ComPtr<IXMLDOMNodeList> list;
    out.hr = a->GetData(Bstr(xPath).get(), Bstr(u"string").get(), device, list.put());
    LONG n = 0;
    if (list && SUCCEEDED(list->get_length(&n))) {
        for (LONG i = 0; i < n; ++i) {
            ComPtr<IXMLDOMNode> node;
            BSTR t = nullptr;
            if (SUCCEEDED(list->get_item(i, node.put())) && node) node->get_text(&t);
            out.texts.push_back(Str(t));
            SysFreeString(t);
        }
    }
    return out;
}

inline std::u16string Document(IDataAdaptor* a, const std::u16string& xPath, HRESULT* hr = nullptr) {
    BSTR doc = nullptr;
    const HRESULT got = a->GetDocument(Bstr(xPath).get(), Bstr(u"string").get(), nullptr, &doc);
    if (hr) *hr = got;
    std::u16string s = Str(doc);
    SysFreeString(doc);
    return s;
}

// A path and the result GetData must give for it.
struct Expected {
    std::u16string path;
    HRESULT hr;
};
// Each path of the table read once, its result checked.
inline void ExpectResults(IDataAdaptor* a, const std::vector<Expected>& cases) {
    for (const auto& c : cases) EXPECT_EQ(c.hr, Read(a, c.path).hr) << ToUtf8(c.path);
}

// A path and the texts its nodes must have, in order (S_OK expected).
struct ExpectedTexts {
    std::u16string path;
    std::vector<std::u16string> texts;
};
// Each path of the table (after prefix) read once, its texts checked.
inline void ExpectTexts(IDataAdaptor* a, const std::vector<ExpectedTexts>& cases, const std::u16string& prefix = {}) {
    for (const auto& c : cases) {
        auto got = Read(a, prefix + c.path);
        EXPECT_EQ(S_OK, got.hr) << ToUtf8(c.path);
        EXPECT_EQ(c.texts, got.texts) << ToUtf8(c.path);
    }
}

// Sets a DWORD limit ("MaxDepth", "MaxEntries", "XmlFileMaxBytes") for adapters made after it.
inline void SetLimit(const char16_t* name, DWORD value) {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, qv::support::adaptor::kLimitsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                    nullptr);
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
}

}  // namespace qv::test
