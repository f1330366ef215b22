#include "DeviceXml.h"

#include "common/XmlText.h"

namespace utils {

std::u16string EscapeAttribute(std::u16string_view text) { return qv::EscapeMarkup(std::u16string(text)); }

std::u16string DeviceName(const ServiceFields& s) {
    if (!s.friendlyName.empty()) return s.friendlyName;
    return s.address.empty() ? s.model : s.model + u" (" + s.address + u")";
}

std::u16string DeviceElement(const ServiceFields& s) {
    auto e = [](std::u16string_view v) { return EscapeAttribute(v); };
    return u"<Device serviceid='" + e(s.serviceId) + u"' serviceuri='" + e(s.serviceUri) + u"' portid='" + e(s.portId) + u"' model='" +
           e(s.model) + u"' name='" + e(DeviceName(s)) + u"' address='" + e(s.address) + u"' hostname='" + e(s.hostname) +
           u"' addresstype='" + e(s.addressType) + u"' homepage='" + e(s.homepage) + u"' printersfolder='" +
           (s.inPrintersFolder ? u"true" : u"false") + u"' supported='" + (s.supported ? u"true" : u"false") + u"'/>";
}

std::u16string FastElement(std::u16string_view model, std::u16string_view address) {
    return u"<Device serviceid='' serviceuri='' portid='' model='" + std::u16string(model) + u"' name='' address='" +
           std::u16string(address) + u"' addresstype='' homepage='' printersfolder='false' supported='true'/>";
}

std::u16string SearchIntent(std::u16string_view address, std::u16string_view hops) {
    std::u16string head = u"<?xml version='1.0' encoding='UTF-8'?><searchIntent><searchElement><name>";
    std::u16string tail = u"</choice></searchElement></searchIntent>";
    if (!address.empty()) return head + u"IP</name><choice>" + std::u16string(address) + tail;
    return head + u"TTL</name><choice>" + std::u16string(hops) + tail;
}

std::vector<std::u16string> SplitAddresses(std::u16string_view list) {
    std::vector<std::u16string> out;
    size_t semi = list.find(u';', 1);
    if (list.empty() || semi == std::u16string_view::npos) return out;
    size_t at = 0;
    while (at < list.size()) {
        size_t end = list.find(u';', at + 1);
        if (end == std::u16string_view::npos) end = list.size();
        std::u16string_view one = list.substr(at, end - at);
        if (!one.empty() && one != u";") out.emplace_back(one);
        at = end + 1;
    }
    return out;
}

bool DeviceElements(std::u16string_view document, std::u16string* elements) {
    size_t open = document.find(u"<Devices>");
    size_t close = document.rfind(kDevicesEnd);
    if (open == std::u16string_view::npos || close == std::u16string_view::npos || close < open) return false;
    size_t from = open + std::u16string_view(u"<Devices>").size();
    *elements = std::u16string(document.substr(from, close - from));
    return true;
}

std::u16string MergeDocuments(const std::vector<std::u16string>& documents) {
    if (documents.empty()) return std::u16string();
    std::u16string merged = documents[0];
    size_t close = merged.rfind(kDevicesEnd);
    std::u16string added;
    for (size_t i = 1; i < documents.size(); ++i) {
        std::u16string elements;
        if (DeviceElements(documents[i], &elements)) added += elements;
    }
    if (close != std::u16string::npos) merged.insert(close, added);
    return merged;
}

}  // namespace utils
