// "ZEZOD.TransformHandler": the XML dispatcher's XSL transforms. No state;
// an apartment object whose every call makes its own objects.
#include "DispatchShared.h"
#include "Handlers.h"
#include "QVPXDH.h"
#include "Transform.h"
#include "common/Component.h"

namespace xdh {
namespace {

const qv::ErrorSource kErrors{u"ZEZOD.TransformHandler", &IID_ITransformHandler, 1, {}};

class CTransformHandler final : public qv::ComObject<CTransformHandler, qv::DispatchImpl<CTransformHandler, ITransformHandler>,
                                                     ISupportErrorInfo, IXMLDispatchHandler> {
public:
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID_ITransformHandler ? S_OK : S_FALSE; }
    HRESULT ProcessXML(BSTR, IUnknown* directive, IXMLData* data, BSTR*) override {
        return qv::Guard(kErrors, [&] { return TransformDocument(directive, data, ModuleFolder()); });
    }

private:
    ~CTransformHandler() override = default;
};

}  // namespace

HRESULT CreateTransformHandler(IUnknown* outer, REFIID riid, void** ppv) { return CTransformHandler::CreateInstance(outer, riid, ppv); }

}  // namespace xdh
