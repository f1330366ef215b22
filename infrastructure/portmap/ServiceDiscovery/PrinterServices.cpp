#include "PrinterServices.h"

#include "common/CPComPtr.h"
#include "common/ComGuard.h"
#include "common/XmlText.h"
#include "common/ComText.h"

namespace svcfinder {
namespace {

using qv::MakeBstr;

const char kClass[] = "PrinterServices";

struct BuiltIn {
    const char16_t* serviceId;
    const char16_t* name;
    const char16_t* type;
    const char16_t* port;
};

const BuiltIn kBuiltIn[] = {
    {u"66436872-4a37-436f-664a-306c75336638", u"xdm.qvs", u"xdm.access", u"8090"},
    {u"30384d30-526b-6a48-7553-6b62705a4655", u"paper.management", u"paper.management", u"8085"},
    {u"656f4478-6e51-6453-6256-354e516c5751", u"paper.calibration", u"paper.calibration", u"8086"},
};

// Between the elements of a multi-node read: a character no parsed XML
// document holds, so a comma inside a value cannot split an element.
constexpr char16_t kSeparator = u'\u0001';

bool Contains(std::u16string_view text, std::u16string_view part) { return text.find(part) != std::u16string_view::npos; }

}  // namespace

std::u16string UrlHost(std::u16string_view address, int addressCode) {
    if (addressCode != kAddrIpv6 || (!address.empty() && address.front() == u'[')) return std::u16string(address);
    return u"[" + std::u16string(address) + u"]";
}

// ---- BuiltInServiceList ------------------------------------------------------------

BuiltInServiceList::BuiltInServiceList(std::u16string_view address, int connectionCode, int addressCode,
                                       std::u16string_view model) {
    std::u16string urnModel(model);
    for (char16_t& c : urnModel)
        if (c == u' ') c = u'_';
    for (const BuiltIn& s : kBuiltIn)
        AppendService(address, urnModel, s.port, s.name, s.type, s.serviceId, connectionCode, addressCode);
}

void BuiltInServiceList::AppendService(std::u16string_view address, std::u16string_view model, std::u16string_view port,
                                       std::u16string_view name, std::u16string_view type, std::u16string_view serviceId,
                                       int connectionCode, int addressCode) {
    const std::u16string id = qv::EscapeXml(serviceId);
    const std::u16string kind = qv::EscapeXml(type);
    std::u16string e = u"<ServiceInfo>\n";
    e += u"<ServiceID>" + id + u"</ServiceID>\n";
    e += u"<ServiceURN>URN:qv:imaging.bsi." + kind + u":" + qv::EscapeXml(model) + u":01.00.00:" + id + u"</ServiceURN>\n";
    e += u"<Name>" + qv::EscapeXml(name) + u"</Name>\n";
    e += u"<Type>" + kind + u"</Type>\n";
    if (connectionCode == kConnNetwork) {
        e += u"<LocationURI>http://" + qv::EscapeXml(UrlHost(address, addressCode)) + u":" + qv::EscapeXml(port) +
             u"/</LocationURI>\n";
    } else if (connectionCode == kConnUsb) {
        e += u"<LocationURI>qvpudcs://BIDI~" + qv::EscapeXml(address) + u"~" + qv::EscapeXml(port) + u"/</LocationURI>\n";
    }
    e += u"</ServiceInfo>\n";
    elements_.push_back(std::move(e));
}

std::u16string BuiltInServiceList::ToXML() const {
    std::u16string xml = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><ServiceInfoList>\n";
    for (const std::u16string& e : elements_) xml += e;
    xml += u"</ServiceInfoList>\n";
    return xml;
}

// ---- PrinterServices -----------------------------------------------------------------

PrinterServices::PrinterServices(std::u16string_view address, int connectionCode, int addressCode, std::u16string_view model)
    : address_(address), model_(model), connectionCode_(connectionCode), addressCode_(addressCode) {
    try {
        if (FAILED(init())) {
            QV_LOG(1, "%s: Not able to create IXMLSimpleAccessor", kClass);
            QV_LOG(1, "%s: Not able to create a PrinterService object", kClass);
        }
    } catch (const std::exception&) {
        QV_LOG(1, "%s: caught an exception", kClass);
    }
}

HRESULT PrinterServices::init() {
    if (FAILED(qv::CreateByProgId(VIPROGID_XMLSimpleAccessor, accessor_))) return E_FAIL;
    const char16_t separator[] = {kSeparator, 0};
    return SUCCEEDED(accessor_->put_delimiter(MakeBstr(separator))) ? S_OK : E_FAIL;
}

HRESULT PrinterServices::RefreshServiceList(ServiceInfoList& out) {
    if (address_.empty()) return E_FAIL;
    HRESULT hr = GetServicesFromPrinter();
    if (FAILED(hr)) {
        QV_LOG(1, "%s: Not able to get services from the printer!", kClass);
        return hr;
    }
    out.splice(out.end(), services_);
    return hr;
}

HRESULT PrinterServices::GetServicesFromPrinter() {
    if (!accessor_) return E_FAIL;
    BuiltInServiceList builtIn(address_, connectionCode_, addressCode_, model_);
    if (FAILED(accessor_->LoadXML(MakeBstr(builtIn.ToXML())))) return E_FAIL;
    qv::Bstr text;
    HRESULT hr = accessor_->XMLGet(MakeBstr(u"/ServiceInfoList/ServiceInfo"), 8, text.put());
    if (FAILED(hr)) {
        QV_LOG(1, "%s: XMLGet failed to get ServiceInfo", kClass);
        return hr;
    }
    return AddServicesToServiceList(text.view());
}

HRESULT PrinterServices::AddServicesToServiceList(std::u16string_view elements) {
    if (elements.empty()) {
        QV_LOG(1, "%s:Fail - not able to get the service from this device.", kClass);
        return E_FAIL;
    }
    QV_LOG(5, "%s: Services: %s", kClass, qv::ToUtf8(elements).c_str());
    HRESULT hr = E_FAIL;
    for (size_t start = 0; start < elements.size();) {
        size_t end = elements.find(kSeparator, start);
        if (end == std::u16string_view::npos) end = elements.size();
        if (end > start) hr = AddServiceFromXML(elements.substr(start, end - start));
        start = end + 1;
    }
    return hr;
}

HRESULT PrinterServices::AddServiceFromXML(std::u16string_view element) {
    std::u16string id, urn, name, type, location;
    const std::pair<const char16_t*, std::u16string*> children[] = {
        {u"ServiceID", &id}, {u"ServiceURN", &urn}, {u"Name", &name}, {u"Type", &type}, {u"LocationURI", &location}};
    for (const auto& [child, value] : children)
        if (FAILED(GetElementText(element, child, *value))) return E_FAIL;
    auto info = std::make_unique<ServiceInfo>();
    if (Contains(name, u"xdm.qvs")) info->interfaceText += u"IXA";
    if (Contains(name, u"print.qvs")) {
        info->interfaceText += u"IJobControl";
    } else if (Contains(name, u"jobevents.qvs")) {
        info->interfaceText += u"IJobControl";
        // The device's own address in place of the host and port.
        size_t slash = location.find(u'/');
        if (slash != std::u16string::npos && slash + 1 < location.size()) {
            size_t rest = location.find(u'/', slash + 2);
            location = location.substr(0, slash + 2) + UrlHost(address_, addressCode_) +
                       (rest == std::u16string::npos ? std::u16string() : location.substr(rest));
        }
    }
    info->type = type;
    info->locationUri = location;
    info->serviceUrn = urn;
    info->raw = type == u"xdm.access";
    services_.push_back(std::move(info));
    return S_OK;
}

HRESULT PrinterServices::GetElementText(std::u16string_view element, std::u16string_view name, std::u16string& value) {
    if (!accessor_ || FAILED(accessor_->LoadXML(MakeBstr(element)))) return E_FAIL;
    qv::Bstr text;
    HRESULT hr = accessor_->XMLGet(MakeBstr(name), 4, text.put());
    if (FAILED(hr)) return E_FAIL;
    if (hr != S_OK) return S_FALSE;
    // The value as text: a reference in the document stands for its character.
    value = text.str();
    return value.empty() ? S_FALSE : S_OK;
}

}  // namespace svcfinder
