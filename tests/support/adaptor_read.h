// A data adapter's GetData as the engine reads it: the text of each node of
// the list it answers.
#pragma once
#include <string>
#include <vector>

#include "IDataAdaptor.h"
#include "com/owners.h"

namespace qv::test {

// GetData's result; *texts (when given) gets the nodes' texts, none on failure.
inline HRESULT ReadTexts(IDataAdaptor* a, const std::u16string& xPath, const char16_t* type, IDevice* device,
                         std::vector<std::u16string>* texts) {
    qv::ComPtr<IXMLDOMNodeList> list;
    const HRESULT hr = a->GetData(qv::Bstr(xPath), qv::Bstr(type), device, list.put());
    if (texts) texts->clear();
    LONG n = 0;
    if (SUCCEEDED(hr) && list) list->get_length(&n);
    for (LONG i = 0; i < n; ++i) {
        qv::ComPtr<IXMLDOMNode> node;
        qv::Bstr text;
        list->get_item(i, node.put());
        if (node) node->get_text(text.put());
        if (texts) texts->push_back(text.str());
    }
    return hr;
}

}  // namespace qv::test
