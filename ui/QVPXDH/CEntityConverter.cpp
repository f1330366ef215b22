// "ZEZOD.XMLEntityToJITLConverter": IXMLEntityToJITLConverter and the
// dispatcher's handler interface over EntityConverter; an apartment object.
#include "EntityConverter.h"
#include "Handlers.h"
#include "QVPXDH.h"
#include "common/Component.h"
#include "xml/msxml.h"

namespace xdh {
namespace {

const qv::ErrorSource kErrors{u"ZEZOD.XMLEntityToJITLConverter", &IID_IXMLEntityToJITLConverter, 1, {}};

std::u16string Attribute(IXMLDOMElement* e, const char16_t* name) {
    qv::Variant v;
    if (!e || e->getAttribute(qv::Bstr(name), v.put()) != S_OK || v.v.vt != VT_BSTR || !v.v.bstrVal) return std::u16string();
    return std::u16string(v.v.bstrVal, SysStringLen(v.v.bstrVal));
}

class CEntityConverter final
    : public qv::ComObject<CEntityConverter, qv::DispatchImpl<CEntityConverter, IXMLEntityToJITLConverter>, IXMLDispatchHandler,
                           ISupportErrorInfo> {
public:
    QV_DECL_IXMLEntityToJITLConverter
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID_IXMLEntityToJITLConverter ? S_OK : S_FALSE; }
    HRESULT ProcessXML(BSTR, IUnknown* directive, IXMLData* data, BSTR*) override {
        return qv::Guard(kErrors, [&] {
            struct Release {
                EntityConverter& c;
                ~Release() { c.ReleaseCatalog(); }
            } release{work_};
            if (!data) return E_POINTER;
            qv::Bstr xml, fileId;
            HRESULT hr = data->get_xml(xml.put());
            if (FAILED(hr) || xml.view().empty()) return hr;
            qv::ComPtr<IXMLDOMElement> e;
            if (directive) directive->QueryInterface(IID_IXMLDOMElement, e.put_void());
            std::u16string mode = Attribute(e.get(), u"JITL");
            if (mode.empty()) mode = Attribute(e.get(), u"Jitl");
            if (mode.empty()) mode = Attribute(e.get(), u"jitl");
            data->get_xmlfileid(fileId.put());
            std::u16string out;
            std::string utf8;
            work_.Process(xml.str(), fileId.str(), Attribute(e.get(), u"lang"), !mode.empty() && mode != u"false" ? 1 : 0, &out, &utf8);
            return data->put_xml(qv::Bstr(out));
        });
    }

private:
    ~CEntityConverter() override = default;
    EntityConverter work_;
};

HRESULT CEntityConverter::ProcessXML(BSTR xml, BSTR contextPath, BSTR lang, ULONG options, BSTR* result) {
    return qv::Guard(kErrors, [&] {
        if (!result) return E_POINTER;
        *result = nullptr;
        std::u16string out;
        std::string utf8;
        work_.Process(std::u16string(qv::View(xml)), std::u16string(qv::View(contextPath)), std::u16string(qv::View(lang)), options, &out,
                      &utf8);
        if (options & 0x400) {
            if (!utf8.empty()) *result = SysAllocStringByteLen(utf8.data(), static_cast<UINT>(utf8.size()));
        } else if (!out.empty()) {
            *result = qv::MakeBstr(out).detach();
        }
        return S_OK;
    });
}

}  // namespace

HRESULT CreateEntityConverter(IUnknown* outer, REFIID riid, void** ppv) { return CEntityConverter::CreateInstance(outer, riid, ppv); }

}  // namespace xdh
