// What the workstation's adapter classes share beside DataAdaptor.h: their
// method boundary (the code of a failure, no error object, no log line)
// and the loading of a document built as text into the view.
#pragma once
#include <string>
#include <string_view>

#include "DataAdaptor.h"
#include "common/ComGuard.h"

namespace qv::support::adaptor {

inline constexpr qv::Boundary kBoundary{
    .to = qv::FailureTo::Nowhere,
    .thrown = {.from = qv::CodeFrom::ThrownFailed, .report = false},
    .standard = {.code = E_FAIL, .report = false},
    .unknown = {.code = E_FAIL, .report = false},
    .outOfMemory = qv::FailureCase{.code = E_OUTOFMEMORY, .report = false}};

// Replaces the view's content with the UTF-8 document; kNoView when it does not load.
HRESULT LoadView(IXMLDOMDocument2* view, std::string_view utf8);

// A view filled from built text, loaded again only when the text differs
// from the last one loaded (rules often ask several things of one key or file).
class TextView {
public:
    HRESULT Load(IXMLDOMDocument2* view, std::string text) {
        if (loaded_ && text == text_) return S_OK;
        loaded_ = false;
        const HRESULT hr = LoadView(view, text);
        if (SUCCEEDED(hr)) text_ = std::move(text), loaded_ = true;
        return hr;
    }

private:
    std::string text_;
    bool loaded_ = false;
};

// GetDocument's own pointer check and clearing, then GetData's answer with
// a list of its own, then the whole view.
// view() is asked after the answer, which may have loaded it.
template <class F, class V> HRESULT DocumentAfter(BSTR* xmlDoc, F&& getData, V&& view) {
    if (!xmlDoc) return E_POINTER;
    *xmlDoc = nullptr;
    ComPtr<IXMLDOMNodeList> list;
    const HRESULT hr = getData(list.put());
    if (FAILED(hr)) return hr;
    return WholeView(view(), xmlDoc);
}

}  // namespace qv::support::adaptor
