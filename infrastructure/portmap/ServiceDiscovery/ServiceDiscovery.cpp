#include "ServiceDiscovery.h"

#include <algorithm>
#include "AddressInfo.h"
#include "PrinterPorts.h"
#include "common/CPComPtr.h"
#include "common/ComGuard.h"

namespace svcfinder {
namespace {

const char kClass[] = "ServiceDiscovery";

OptText Copy(BSTR b) { return b ? OptText(std::u16string(b, SysStringLen(b))) : std::nullopt; }
OptText NullWhenEmpty(const OptText& t) { return t && !t->empty() ? t : std::nullopt; }
std::string Narrow(const OptText& t) { return t ? qv::ToUtf8(*t) : std::string("(null)"); }
bool Contains(const OptText& t, std::u16string_view part) { return t && t->find(part) != std::u16string::npos; }

std::u16string Upper(std::u16string_view text) {
    std::u16string up(text);
    for (char16_t& c : up)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return up;
}

// The text of a snippet element, references resolved; a snippet that is no
// XML is searched as plain text.
std::u16string SnippetText(const OptText& snippet, std::u16string_view name) {
    if (!snippet) return {};
    qv::ComPtr<IXMLSimpleAccessor> accessor;
    qv::Bstr doc(*snippet), path(name), value;
    if (SUCCEEDED(qv::CreateByProgId(VIPROGID_XMLSimpleAccessor, accessor)) && SUCCEEDED(accessor->LoadXML(doc))) {
        if (accessor->XMLGet(path, 4, value.put()) == S_OK) return value.str();
        return {};
    }
    const std::u16string open = u"<" + std::u16string(name) + u">", close = u"</" + std::u16string(name) + u">";
    size_t a = snippet->find(open);
    if (a == std::u16string::npos) return {};
    a += open.size();
    size_t b = snippet->find(close, a);
    return b == std::u16string::npos ? std::u16string() : snippet->substr(a, b - a);
}

qv::Bstr In(const OptText& t) {
    if (!t) return qv::Bstr();
    qv::Bstr b(*t);
    if (b.null()) throw std::bad_alloc();
    return b;
}

}  // namespace

ServiceDiscovery::ServiceDiscovery() {
    QV_LOG(3, "Constructor %s", kClass);
    if (FAILED(qv::CreateByProgId(VIPROGID_XMLSimpleAccessor, accessor_)))
        QV_LOG(1, "%s:CreateInstance IXMLSimpleAccessor FAILED", kClass);
    else
        QV_LOG(3, "%s:CreateInstance IXMLSimpleAccessor is OK", kClass);
    HRESULT hr = qv::CreateByProgId(PROGID_PortMap, portMap_);
    if (FAILED(hr)) throw CPException("Failed to create portInfo", hr);
    hr = qv::CreateByProgId(u"RADIZ.WFDMatch", matcher_);
    if (FAILED(hr)) throw CPException("Failed to create WFDMatch", hr);
    QV_LOG(3, "Leaving %s", kClass);
}

ServiceDiscovery::~ServiceDiscovery() {
    QV_LOG(3, "%s: Destructor ", kClass);
    accessor_.reset();
    facade_.reset();
    portMap_.reset();
    matcher_.reset();
    QV_LOG(3, "Exiting %s: Destructor ", kClass);
}

// ---- the two entries -------------------------------------------------------------------

HRESULT ServiceDiscovery::FindServiceDescriptionWithAddlInfo(const OptText& addr, const OptText& connText,
                                                             const OptText& portNum, const OptText& snippet,
                                                             OptText& serviceId, OptText& serviceAddr) {
    QV_LOG(3, "%s Address: %S AddressType: %S portNum: %S", kClass, addr ? addr->c_str() : u"",
           connText ? connText->c_str() : u"", portNum ? portNum->c_str() : u"");
    QV_LOG(3, "XMLAdditionalInfo: %S", snippet ? snippet->c_str() : u"");
    friendlyName_ = ExtractFriendlyName(snippet);
    OptText manufacturer, mac;
    if (RunOfflineDiscovery(addr, connText, manufacturer, mac) != 0) {
        QV_LOG(1, "%s Not able to discover the printer - returning S_FALSE", kClass);
        notDiscoverable_ = "Not able to discover the printer at " + Narrow(addr) + " - returning S_FALSE";
        serviceId.reset();
        return S_FALSE;
    }
    OptText model = SnippetText(snippet, u"model");
    QV_LOG(5, "Model:%s::Manuf:%s::MACAddress:%s", Narrow(model).c_str(), Narrow(manufacturer).c_str(), Narrow(mac).c_str());
    QV_LOG(3, "%s Found the printer device", kClass);
    QV_LOG(3, "%s AddressType is %S", kClass, connText ? connText->c_str() : u"");
    model_ = NullWhenEmpty(model);
    mac_ = NullWhenEmpty(mac);
    manufacturer_ = NullWhenEmpty(manufacturer);
    address_ = addr;
    SetConnectionType(connText);
    if (connectionCode_ == kConnNetwork) SetAddressType(Contains(addr, u":") ? u"IPV6" : u"IP");
    QV_LOG(3, "%s  addressType %s", kClass, Narrow(connText).c_str());
    return FindServiceDescription(addr, connText, snippet, serviceId, serviceAddr);
}

HRESULT ServiceDiscovery::FindServiceDescriptionEx(const tagSDDEVINFO& devInfo, OptText& serviceId) {
    model_ = Copy(devInfo.model);
    address_ = Copy(devInfo.address);
    mac_ = Copy(devInfo.MACAddress);
    manufacturer_ = Copy(devInfo.manufacturer);
    OptText connText = Copy(devInfo.connectType);
    // Each device brings its own connection type.
    connectionCode_ = kConnUnset;
    SetConnectionType(connText);
    SetAddressType(Copy(devInfo.addressType));
    if (Contains(connText, u"DOT4")) {
        QV_LOG(3, "%s Changing addressType to USB", kClass);
        connText = u"USB";
    }
    QV_LOG(3, "%s  addressType %s", kClass, Narrow(connText).c_str());
    OptText serviceAddr;
    return FindServiceDescription(address_, connText, Copy(devInfo.XMLSnippet), serviceId, serviceAddr);
}

// ---- small rules -------------------------------------------------------------------

void ServiceDiscovery::SetConnectionType(const OptText& text) {
    if (!text) return;
    if (*text == u"NETWORK") connectionCode_ = kConnNetwork;
    else if (*text == u"USB") connectionCode_ = kConnUsb;
    else if (*text == u"DOT4") connectionCode_ = kConnDot4;
}

void ServiceDiscovery::SetAddressType(const OptText& text) {
    const std::u16string up = text ? Upper(*text) : std::u16string();
    addressCode_ = up == u"IP" ? kAddrIp : up == u"IPV6" ? kAddrIpv6 : kAddrOther;
}

std::u16string ServiceDiscovery::ExtractFriendlyName(const OptText& snippet) { return SnippetText(snippet, u"friendlyName"); }

std::u16string ServiceDiscovery::GenerateManuf(const OptText& text) {
    if (!text || text->empty()) return u"Unknown";
    if (Upper(*text).find(u"CORVANNE") != std::u16string::npos) return *text;
    // Another maker's device that the matcher knows but cannot reach still
    // carries the marker the device-data facade looks for.
    std::u16string result = u"Non-QV";
    if (text->find(kUnsupportedMarker) != std::u16string::npos) result += kUnsupportedMarker;
    return result;
}

std::u16string ServiceDiscovery::GeneratePortID(bool forceModelAndAddress) const {
    if (mac_ && !mac_->empty() && !forceModelAndAddress) return *mac_;
    return model_.value_or(u"") + address_.value_or(u"");
}

bool ServiceDiscovery::isPrinterFromPrintersFolder(const OptText& snippet) const {
    if (!snippet || !accessor_) return false;
    qv::Bstr doc = In(snippet), path(u"friendlyName"), value;
    if (FAILED(accessor_->LoadXML(doc))) return false;
    HRESULT hr = accessor_->XMLGet(path, 4, value.put());
    if (hr == S_OK) return !value.view().empty();
    return SUCCEEDED(hr) && hr != S_FALSE;
}

void ServiceDiscovery::AppendMarker() {
    std::u16string text = manufacturer_.value_or(u"");
    if (text.find(kUnsupportedMarker) == std::u16string::npos) text += kUnsupportedMarker;
    manufacturer_ = text;
}

// ---- registration -------------------------------------------------------------------

HRESULT ServiceDiscovery::FindServiceDescription(const OptText& address, const OptText& connText, const OptText& snippet,
                                                 OptText& serviceId, OptText& serviceAddr) {
    HRESULT result = S_OK;
    HRESULT r = RegisterDevice(model_, address, connText, serviceId, serviceAddr);
    if (r != S_OK) {
        raw_ = false;
        QV_LOG(1, "%s failed.", kClass);
        return E_FAIL;
    }
    HRESULT g = GetRawDeviceInfo(serviceId, serviceAddr);
    if (g == S_OK) {
        QV_LOG(3, "%s AddRaw - Added an entry", kClass);
        if (connectionCode_ == kConnDot4) {
            QV_LOG(3, "%s AddRaw - Connection type is DOT4 - no Raw. Hack.", kClass);
            raw_ = false;
        } else {
            raw_ = true;
        }
    } else {
        if (g == S_FALSE) QV_LOG(3, "%s AddRaw - No entry needed", kClass);
        else if (FAILED(g)) QV_LOG(3, "%s AddRaw - FAILED", kClass);
        raw_ = false;
        QV_LOG(1, "%s failed.", kClass);
        return E_FAIL;
    }
    HRESULT p;
    try {
        p = RegisterPortInfo(snippet, serviceId, serviceAddr);
    } catch (const CPException& e) {
        throw CPException(e.what(), e.code());
    } catch (const std::exception&) {
        QV_LOG(1, "Caught a loose exception");
        p = E_FAIL;
    }
    if (!FAILED(p)) QV_LOG(1, "RegisterPortInfo succeeded.");
    // Any failure of the registration is the caller's to see, not only E_FAIL.
    if (FAILED(p)) result = E_FAIL;
    return result;
}

HRESULT ServiceDiscovery::RegisterDevice(const OptText& model, const OptText& address, const OptText& connText,
                                         OptText& serviceId, OptText& serviceAddr) {
    std::string message;
    HRESULT result;
    if (!model || !address || !connText || connText->empty()) {
        message = "NULL or Empy parameter! ";
        result = E_FAIL;
    } else {
        qv::Bstr m = In(model), a = In(address), c = In(connText), id, sa;
        HRESULT i = matcher_->IsDeviceRegistered(m, a, c, id.put(), sa.put());
        if (i == S_FALSE || i == E_FAIL) {
            QV_LOG(3, "%s :Device is NOT registered.", kClass);
            HRESULT h = matcher_->HasDeviceModelMatch(m, a, c, id.put(), sa.put());
            if (h == S_FALSE) {
                QV_LOG(1, "%s :No DeviceModelMatch.", kClass);
                result = S_FALSE;
            } else if (h == E_NOINTERFACE) {
                QV_LOG(1, "%s :WFD says the device is supported, but we cannot communicate with the device in its current configuration.", kClass);
                AppendMarker();
                result = S_OK;
            } else if (FAILED(h)) {
                QV_LOG(1, "%s :Error calling HasDeviceModelMatch on WFDMatch.", kClass);
                message = "Error calling HasDeviceModelMatch on WFDMatch:model:";
                result = E_FAIL;
            } else {
                result = S_OK;
            }
        } else if (i == E_NOINTERFACE) {
            QV_LOG(1, "%s :2. WFD says the device is supported, but we cannot communicate with the device in its current configuration.", kClass);
            AppendMarker();
            result = S_OK;
        } else if (FAILED(i)) {
            QV_LOG(1, "IsDeviceRegistered failed");
            result = E_FAIL;
        } else {
            result = S_OK;
        }
        serviceId = Copy(id);
        serviceAddr = Copy(sa);
    }
    QV_LOG(3, "Exiting %s", "ServiceDiscovery::RegisterDevice");
    if (FAILED(result)) throw CPException(message + Narrow(model) + " - returning E_FAIL", result);
    return result;
}

HRESULT ServiceDiscovery::GetRawDeviceInfo(const OptText& serviceId, const OptText& serviceAddr) {
    qv::Bstr rawId, rawAddr;
    HRESULT hr = matcher_->GetRawDeviceInfo(In(serviceId), In(serviceAddr), rawId.put(), rawAddr.put());
    if (hr == S_OK) {
        QV_LOG(3, "%s RAW device ID exists - add to the port map.", kClass);
        raw_ = true;
    }
    return hr;
}

HRESULT ServiceDiscovery::RegisterPortInfo(const OptText& snippet, const OptText& serviceId, const OptText& serviceAddr) {
    QV_LOG(4, "params: XMLAdditionalInfo %S", snippet ? snippet->c_str() : u"");
    QV_LOG(4, "params: serviceID: %S, serviceAddr %S", serviceId ? serviceId->c_str() : u"",
           serviceAddr ? serviceAddr->c_str() : u"");
    const OptText sid = serviceId, saddr = serviceAddr;
    const bool haveBoth = sid && saddr;
    std::u16string transport;
    if (isPrinterFromPrintersFolder(snippet)) {
        transport = haveBoth ? u"WSS" : u"network";
    } else {
        if (!sid && !saddr) return S_OK;
        transport = u"WSS";
    }
    HRESULT r = E_FAIL;
    try {
        const std::u16string id1 = GeneratePortID(false);
        const std::u16string manufacturerClass = GenerateManuf(manufacturer_);
        facade_.reset();
        facade_ = std::make_unique<PortMapFacade>(portMap_.get(), id1, model_.value_or(u""), snippet.value_or(u""),
                                                  connectionCode_, addressCode_);
        facade_->setManufacturer(manufacturerClass);
        const std::u16string id2 = GeneratePortID(true);
        if (id2 != id1 && facade_->FindDevice(id2) == S_OK) {
            // Known under its old port id: it moves to its MAC address.
            r = facade_->RemoveDevice(id2);
            if (!FAILED(r)) r = facade_->AddDevice(transport, sid, saddr, raw_);
            return r;
        }
        r = facade_->FindDevice(id1);
        if (r == S_FALSE) {
            if (!facade_->friendlyName().empty()) facade_->RemoveDevicebyFriendlyName(facade_->friendlyName());
            r = facade_->AddDevice(transport, sid, saddr, raw_);
        } else if (r == S_OK) {
            r = facade_->UpdateDevice(id1, transport, sid, saddr, raw_);
        } else if (FAILED(r)) {
            QV_LOG(1, "%s: Failed", kClass);
        }
    } catch (const CPException& e) {
        throw CPException(e.what(), e.code());
    } catch (const std::exception&) {
        QV_LOG(1, "%s: Caught a loose exception", kClass);
        r = E_FAIL;
    }
    return r;
}

HRESULT ServiceDiscovery::RunOfflineDiscovery(const OptText& address, const OptText& connText, OptText& manufacturer,
                                              OptText& mac) {
    QV_LOG(3, "%s address %s addressType", Narrow(address).c_str(), Narrow(connText).c_str());
    manufacturer = u"Corvanne";
    std::u16string found;
    const std::u16string kind = connText ? Upper(*connText) : std::u16string();
    if (kind == u"NETWORK") {
        connectionCode_ = kConnNetwork;
        try {
            if (!friendlyName_.empty()) found = MacRegMgr::GetMacAddress(friendlyName_.c_str());
            if (found.empty() && address) {
                AddressInfo info;
                if (SUCCEEDED(info.ipToHWAddress(qv::ToUtf8(*address).c_str(), found)) && !found.empty())
                    MacRegMgr::EnumWithPortResolver(address->c_str(), found.c_str());
            }
        } catch (const std::exception&) {
            QV_LOG(1, "%s Unknown address type", kClass);
            return E_FAIL;
        }
    } else if (kind == u"USB") {
        connectionCode_ = kConnUsb;
    } else {
        QV_LOG(1, "%s Unknown address type", kClass);
        return E_FAIL;
    }
    mac = NullWhenEmpty(found);
    QV_LOG(3, "%s Exiting", kClass);
    return 0;
}

}  // namespace svcfinder
