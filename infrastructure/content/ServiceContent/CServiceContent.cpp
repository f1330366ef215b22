#include "CServiceContent.h"

#include "ContentXml.h"
#include "common/XmlText.h"
#include "common/ComGuard.h"

namespace svccontent {
namespace {

const qv::ErrorSource kErrors{u"RADIZ.ServiceContent", &IID_IServiceContent, 1, {}};
content::LiveCount gLive("CServiceContent");

const char16_t kPrefix[] = u"[ServiceList/Service/";

void AppendPredicate(std::u16string& text, const char16_t* name, std::u16string_view value) {
    text += kPrefix;
    text += name;
    text += u" = ";
    text += qv::XPathLiteral(value);
    text += u"]";
}

}  // namespace

CServiceContent::CServiceContent() : serviceId_(u""), serviceAddress_(u""), transport_(u""), interfaceSupported_(u"") {
    gLive.Constructed();
}

CServiceContent::~CServiceContent() {
    QV_LOG(2, "CServiceContent FinalRelease");
    gLive.Destroyed();
}

// ---- IContent: the service half ---------------------------------------------------

HRESULT CServiceContent::get_ServiceID(BSTR* v) { return content::CopyOut(serviceId_, v); }
HRESULT CServiceContent::put_ServiceID(BSTR v) { return content::CopyIn(serviceId_, v); }
HRESULT CServiceContent::get_ServiceAddress(BSTR* v) { return content::CopyOut(serviceAddress_, v); }
HRESULT CServiceContent::put_ServiceAddress(BSTR v) { return content::CopyIn(serviceAddress_, v); }
HRESULT CServiceContent::get_Transport(BSTR* v) { return content::CopyOut(transport_, v); }
HRESULT CServiceContent::put_Transport(BSTR v) { return content::CopyIn(transport_, v); }
HRESULT CServiceContent::get_InterfaceSupported(BSTR* v) { return content::CopyOut(interfaceSupported_, v); }
HRESULT CServiceContent::put_InterfaceSupported(BSTR v) { return content::CopyIn(interfaceSupported_, v); }
HRESULT CServiceContent::get_ServiceType(BSTR* v) { return content::CopyOut(serviceType_, v); }
HRESULT CServiceContent::put_ServiceType(BSTR v) { return content::CopyIn(serviceType_, v); }

HRESULT CServiceContent::get_Raw(VARIANT_BOOL* v) {
    if (!v) return E_POINTER;
    *v = raw_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// Only VARIANT_TRUE itself sets the flag; 1 and every other value clear it.
HRESULT CServiceContent::put_Raw(VARIANT_BOOL v) {
    raw_ = v == VARIANT_TRUE;
    return S_OK;
}

HRESULT CServiceContent::get_PortID(BSTR*) { return E_NOTIMPL; }
HRESULT CServiceContent::put_PortID(BSTR) { return E_NOTIMPL; }
HRESULT CServiceContent::get_FriendlyName(BSTR*) { return E_NOTIMPL; }
HRESULT CServiceContent::put_FriendlyName(BSTR) { return E_NOTIMPL; }
HRESULT CServiceContent::get_Model(BSTR*) { return E_NOTIMPL; }
HRESULT CServiceContent::put_Model(BSTR) { return E_NOTIMPL; }
HRESULT CServiceContent::get_ConnectionType(BSTR*) { return E_NOTIMPL; }
HRESULT CServiceContent::put_ConnectionType(BSTR) { return E_NOTIMPL; }
HRESULT CServiceContent::get_Address(BSTR*) { return E_NOTIMPL; }
HRESULT CServiceContent::put_Address(BSTR) { return E_NOTIMPL; }
HRESULT CServiceContent::get_AddressType(BSTR*) { return E_NOTIMPL; }
HRESULT CServiceContent::put_AddressType(BSTR) { return E_NOTIMPL; }
HRESULT CServiceContent::get_PortNumber(BSTR*) { return E_NOTIMPL; }
HRESULT CServiceContent::put_PortNumber(BSTR) { return E_NOTIMPL; }
HRESULT CServiceContent::get_EWSHomepageURI(BSTR*) { return E_NOTIMPL; }
HRESULT CServiceContent::put_EWSHomepageURI(BSTR) { return E_NOTIMPL; }
HRESULT CServiceContent::get_PlugAndPlayID(BSTR*) { return E_NOTIMPL; }
HRESULT CServiceContent::put_PlugAndPlayID(BSTR) { return E_NOTIMPL; }
HRESULT CServiceContent::get_ServiceList(IUnknown**) { return E_NOTIMPL; }
HRESULT CServiceContent::put_ServiceList(IUnknown*) { return E_NOTIMPL; }
HRESULT CServiceContent::get_OtherInfo(BSTR*) { return E_NOTIMPL; }
HRESULT CServiceContent::put_OtherInfo(BSTR) { return E_NOTIMPL; }
HRESULT CServiceContent::get_HostName(BSTR*) { return E_NOTIMPL; }
HRESULT CServiceContent::put_HostName(BSTR) { return E_NOTIMPL; }

// ---- IServiceContent --------------------------------------------------------------

// Update copies the other record's set values; remove clears the fields the
// other record has set. The service id and type are never touched.
HRESULT CServiceContent::Apply(IServiceContent* other, bool update) {
    return qv::Guard(kErrors, [&]() -> HRESULT {
        if (!other) return E_POINTER;
        qv::ComPtr<IContent> src;
        HRESULT hr = other->QueryInterface(IID_IContent, src.put_void());
        if (FAILED(hr)) return hr;
        qv::Bstr id;
        HRESULT result = src->get_ServiceID(id.put());
        auto apply = [&](HRESULT (IContent::*get)(BSTR*), qv::Bstr& field) -> HRESULT {
            qv::Bstr v;
            HRESULT g = (src.get()->*get)(v.put());
            if (FAILED(g) || content::Empty(v)) return g;
            if (update) {
                field = std::move(v);
            } else {
                qv::Bstr empty(u"");
                if (empty.null()) qv::Fail(E_OUTOFMEMORY, "out of memory");
                field = std::move(empty);
            }
            return g;
        };
        apply(&IContent::get_ServiceAddress, serviceAddress_);
        apply(&IContent::get_Transport, transport_);
        VARIANT_BOOL raw = VARIANT_FALSE;
        if (SUCCEEDED(src->get_Raw(&raw))) {
            if (update) raw_ = raw == VARIANT_TRUE;
            else if (raw == VARIANT_TRUE) raw_ = false;
        }
        if (FAILED(apply(&IContent::get_InterfaceSupported, interfaceSupported_))) return E_FAIL;
        return result;
    });
}

HRESULT CServiceContent::UpdateWhatIsSet(IServiceContent* other) { return Apply(other, true); }
HRESULT CServiceContent::RemoveWhatIsSet(IServiceContent* other) { return Apply(other, false); }

HRESULT CServiceContent::BuildComplexXPath(IServiceContent* other, BSTR* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::u16string text;
    HRESULT hr = qv::Guard(kErrors, [&]() -> HRESULT {
        if (!other) return E_POINTER;
        qv::ComPtr<IContent> src;
        HRESULT r = other->QueryInterface(IID_IContent, src.put_void());
        if (FAILED(r)) return r;
        qv::Bstr id, address, transport, iface;
        HRESULT result = src->get_ServiceID(id.put());
        if (SUCCEEDED(result) && !content::Empty(id)) AppendPredicate(text, u"ServiceID", id.view());
        if (SUCCEEDED(src->get_ServiceAddress(address.put())) && !content::Empty(address))
            AppendPredicate(text, u"ServiceAddress", address.view());
        if (SUCCEEDED(src->get_Transport(transport.put())) && !content::Empty(transport))
            AppendPredicate(text, u"Transport", transport.view());
        VARIANT_BOOL raw = VARIANT_FALSE;
        if (SUCCEEDED(src->get_Raw(&raw)) && raw == VARIANT_TRUE) AppendPredicate(text, u"ServiceAddress/@raw", u"true");
        if (FAILED(src->get_InterfaceSupported(iface.put()))) return E_FAIL;
        if (!content::Empty(iface)) AppendPredicate(text, u"InterfaceSupported", iface.view());
        return result;
    });
    if (FAILED(hr) && hr != E_FAIL) text.clear();
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!*out) return E_OUTOFMEMORY;
    return hr;
}

// ---- IContentXML -------------------------------------------------------------------

HRESULT CServiceContent::ToXML(BSTR* xml) {
    if (!xml) return E_POINTER;
    *xml = nullptr;
    std::u16string text;
    HRESULT hr = qv::Guard(kErrors, [&]() -> HRESULT {
        text = u"<Service><ServiceID>";
        text += content::EscapeText(serviceId_.view());
        text += u"</ServiceID><ServiceAddress";
        if (raw_) text += u" raw=\"true\" ";
        text += u">";
        text += content::EscapeText(serviceAddress_.view());
        text += u"</ServiceAddress><Transport>";
        text += content::EscapeText(transport_.view());
        text += u"</Transport><InterfaceSupported>";
        text += content::EscapeText(interfaceSupported_.view());
        text += u"</InterfaceSupported><ServiceType>";
        text += content::EscapeText(serviceType_.view());
        text += u"</ServiceType></Service>";
        return S_OK;
    });
    if (FAILED(hr)) return E_FAIL;
    *xml = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *xml ? S_OK : E_FAIL;
}

HRESULT CServiceContent::FromXML(BSTR xml) {
    return qv::Guard(kErrors, [&]() -> HRESULT {
        content::SnippetReader reader(content::View(xml));
        return reader.loaded() ? Read(reader.root()) : E_FAIL;
    });
}

HRESULT CServiceContent::FromNode(xmlNodePtr element) {
    return qv::Guard(kErrors, [&] { return Read(element); });
}

HRESULT CServiceContent::Read(xmlNodePtr element) {
    struct Row {
        const char* name;
        HRESULT (CServiceContent::*put)(BSTR);
        const char* failed;
    };
    static const Row kRows[] = {
        {"ServiceID", &CServiceContent::put_ServiceID, "CServiceContent::FromXML(), put_ServiceID failed!"},
        {"ServiceAddress", &CServiceContent::put_ServiceAddress, "CServiceContent::FromXML(), put_ServiceAddress failed!"},
        {"ServiceAddress", nullptr, "CServiceContent::FromXML(), put_Raw failed!"},
        {"Transport", &CServiceContent::put_Transport, "CServiceContent::FromXML(), put_Transport failed!"},
        {"InterfaceSupported", &CServiceContent::put_InterfaceSupported,
         "CServiceContent::FromXML(), put_InterfaceSupported failed!"},
        {"ServiceType", &CServiceContent::put_ServiceType, "CServiceContent::FromXML(), put_ServiceType failed!"},
    };
    HRESULT hr = S_OK;
    for (const Row& row : kRows) {
        if (!row.put) {
            std::u16string value;
            content::ChildAttribute(element, row.name, "raw", value);
            hr = put_Raw(value == u"true" ? VARIANT_TRUE : VARIANT_FALSE);
        } else {
            hr = content::PutChildText(element, row.name, this, row.put);
        }
        if (FAILED(hr)) {
            QV_LOG(4, "%s", row.failed);
            return hr;
        }
    }
    return hr;
}

}  // namespace svccontent
