// A value type that maps the text of an inner type onto other texts
// ("3" and "4" to "ready"); it has no XML form.
#pragma once
#include <map>
#include <memory>
#include <string>
#include "DataType.h"

namespace WFDescription {

class MapType : public DataType {
public:
    // Reads the Map and Key elements below the MapType element; owns inner.
    MapType(const CPXMLNodePtr& mapTypeElement, std::unique_ptr<DataType> inner);
    // "Unmapped value in MapType" when the inner text is no key.
    HRESULT GetString(std::u16string& text) override;
    // "Trying to set an unmapped value" when no key maps to the text.
    HRESULT SetString(const std::u16string& text) override;
    HRESULT GetRawValue(const uint8_t*& bytes, size_t& length) override { return inner_->GetRawValue(bytes, length); }
    HRESULT SetRawValue(const uint8_t* bytes, size_t length) override { return inner_->SetRawValue(bytes, length); }
    void SetPrefixed(bool prefixed) override;
    const DataType& Inner() const { return *inner_; }
    const std::map<std::u16string, std::u16string>& Table() const { return table_; }

private:
    std::unique_ptr<DataType> inner_;
    std::map<std::u16string, std::u16string> table_;
};

}  // namespace WFDescription
