/*
 * Loads UTF-8 text into a DOM view by way of a BSTR, reporting a null view and text that will not
 * parse with the same code.
 */
#include "AdaptorObject.h"

#include <algorithm>

#include "base/strconv.h"

namespace qv::support::adaptor {

HRESULT LoadView(IXMLDOMDocument2* view, std::string_view utf8) {
    if (!view) return ::adaptor::kNoView;
    // Views are mostly ASCII: widened in one pass, without a conversion's growth.
    const bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    qv::Bstr text;
    if (ascii) {
        BSTR* slot = text.put();
        *slot = SysAllocStringLen(nullptr, static_cast<UINT>(utf8.size()));
        if (!*slot) return E_OUTOFMEMORY;
        std::copy(utf8.begin(), utf8.end(), *slot);
    } else {
        text = qv::Bstr(qv::ToUtf16(utf8));
    }
    VARIANT_BOOL ok = VARIANT_FALSE;
    // Malformed XML can come back with a success code, so the boolean has to be checked as well.
    if (FAILED(view->loadXML(text.get(), &ok)) || ok != VARIANT_TRUE) return ::adaptor::kNoView;
    return S_OK;
}

}  // namespace qv::support::adaptor
