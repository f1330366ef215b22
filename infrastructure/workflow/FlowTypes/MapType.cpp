/*
 * Translates the text of an inner type through a key-to-value table filled once, from the XML, at
 * construction. Reading converts the inner value first and then looks it up; writing searches the
 * table backwards and hands the key to the inner type, which holds the raw bytes.
 */
#include "MapType.h"
#include "common/CPException.h"

namespace WFDescription {

MapType::MapType(const CPXMLNodePtr& mapTypeElement, std::unique_ptr<DataType> inner) : inner_(std::move(inner)) {
    if (!inner_) throw CPException("DataType not defined for MapType", E_FAIL);
    CPXMLNodeListPtr maps = mapTypeElement.selectNodes(u".//Map");
    for (LONG i = 0, n = maps.length(); i < n; ++i) {
        CPXMLNodePtr map = maps.item(i);
        std::u16string value = qv::dom::GetAttribute(map.Get(), u"value");
        CPXMLNodeListPtr keys = map.selectNodes(u".//Key");
        // A key listed twice keeps its first value, since emplace never overwrites.
        for (LONG k = 0, m = keys.length(); k < m; ++k) table_.emplace(keys.item(k).text().str(), value);
    }
}

HRESULT MapType::GetString(std::u16string& text) {
    std::u16string key;
    HRESULT hr = inner_->GetString(key);
    if (FAILED(hr)) return hr;
    auto it = table_.find(key);
    if (it == table_.end()) throw CPException("Unmapped value in MapType", E_FAIL);
    text = it->second;
    return S_OK;
}

HRESULT MapType::SetString(const std::u16string& text) {
    // Several keys may share a value; the lowest in code-unit order wins, so with "3" and "4" both
    // "ready", setting "ready" stores "3".
    for (const auto& [key, value] : table_)
        if (value == text) return inner_->SetString(key);
    throw CPException("Trying to set an unmapped value", E_FAIL);
}

void MapType::SetPrefixed(bool prefixed) {
    DataType::SetPrefixed(prefixed);
    inner_->SetPrefixed(prefixed);
}

}  // namespace WFDescription
