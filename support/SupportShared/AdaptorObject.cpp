#include "AdaptorObject.h"

#include "base/strconv.h"

namespace qv::support::adaptor {

HRESULT LoadView(IXMLDOMDocument2* view, std::string_view utf8) {
    if (!view) return ::adaptor::kNoView;
    qv::Bstr text(qv::ToUtf16(utf8));
    VARIANT_BOOL ok = VARIANT_FALSE;
    if (FAILED(view->loadXML(text.get(), &ok)) || ok != VARIANT_TRUE) return ::adaptor::kNoView;
    return S_OK;
}

}  // namespace qv::support::adaptor
