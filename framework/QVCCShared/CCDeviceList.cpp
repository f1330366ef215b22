// qvccshared: the device list over the port map's device records.
#include "CCDeviceList.h"

#include "PortMap.h"
#include "common/PlatformServices.h"
#include "common/XmlText.h"

namespace qvcc {

namespace {

using Getter = HRESULT (IContent::*)(BSTR*);
// A table row pairs the element name a field is written under with the getter that supplies its
// text. The names go into the XML unescaped, so each one must be a valid element name.
struct Property {
    const char16_t* name;
    Getter get;
};

const Property kDeviceProperties[] = {
    {u"Address", &IContent::get_Address},
    {u"AddressType", &IContent::get_AddressType},
    {u"ConnectionType", &IContent::get_ConnectionType},
    {u"EWSHomepageURI", &IContent::get_EWSHomepageURI},
    {u"FriendlyName", &IContent::get_FriendlyName},
    {u"Model", &IContent::get_Model},
    {u"PlugAndPlayID", &IContent::get_PlugAndPlayID},
    {u"PortID", &IContent::get_PortID},
    {u"PortNumber", &IContent::get_PortNumber},
};
const Property kServiceProperties[] = {
    {u"InterfaceSupported", &IContent::get_InterfaceSupported},
    {u"ServiceAddress", &IContent::get_ServiceAddress},
    {u"ServiceID", &IContent::get_ServiceID},
    {u"ServiceType", &IContent::get_ServiceType},
    {u"Transport", &IContent::get_Transport},
};

// A getter that fails leaves its field out of the record, so one unreadable property costs neither
// the other fields nor the device. The order of the table does not reach the output, since the
// record sorts by name.
template <size_t N>
void ReadFields(IContent* content, const Property (&properties)[N], FieldRecord& record) {
    for (const Property& p : properties) {
        qv::Bstr text;
        if (SUCCEEDED((content->*p.get)(text.put()))) record.AddField(p.name, text.view());
    }
}

// Walks an iterator while it answers S_OK with a record.
template <class Each>
void Walk(IIterator* list, Each each) {
    qv::ComPtr<IContent> item;
    // Any answer but S_OK, S_FALSE included, ends the walk, and so does S_OK with a null record.
    // The callback borrows the record for its own call only, because item moves on at the next
    // step.
    for (HRESULT hr = list->First(item.put()); hr == S_OK && item; hr = list->Next(item.put())) each(item.get());
}

}  // namespace

void FieldRecord::AddField(std::u16string_view name, std::u16string_view text) {
    fields_.emplace(std::u16string(name), std::u16string(text));
}

std::u16string CharacterData(std::u16string_view text) {
    std::u16string out;
    // A single pass never escapes its own output. The test for "]]" looks at what has already been
    // written, so the ">" in "a]]>b" is escaped while the one in "a>b" stays.
    for (char16_t c : qv::XmlSafe(text)) {
        if (c == u'&')
            out += u"&amp;";
        else if (c == u'<')
            out += u"&lt;";
        else if (c == u'>' && out.ends_with(u"]]"))
            out += u"&gt;";  // "]]>" may not stand in character data
        else
            out += c;
    }
    return out;
}

std::u16string FieldRecord::FieldsXml() const {
    std::u16string out;
    for (const auto& [name, text] : fields_) out += u"<" + name + u">" + CharacterData(text) + u"</" + name + u">";
    return out;
}

std::u16string ServiceRecord::ToXml() const { return u"<Service>" + FieldsXml() + u"</Service>"; }

std::u16string DeviceRecord::ToXml() const {
    std::u16string out = u"<Device>" + FieldsXml() + u"<ServiceList>";
    for (const ServiceRecord& s : services) out += s.ToXml();
    return out + u"</ServiceList></Device>";
}

ServiceRecord MakeServiceRecord(IContent* service) {
    ServiceRecord r;
    ReadFields(service, kServiceProperties, r);
    return r;
}

DeviceRecord MakeDeviceRecord(IContent* device) {
    DeviceRecord r;
    ReadFields(device, kDeviceProperties, r);
    qv::ComPtr<IUnknown> services;
    // A device whose service list cannot be read is still returned with its own fields, and is
    // written with an empty ServiceList element.
    if (FAILED(device->get_ServiceList(services.put())) || !services) return r;
    qv::ComPtr<IIterator> list;
    if (FAILED(services->QueryInterface(IID_IIterator, list.put_void())) || !list) return r;
    Walk(list.get(), [&](IContent* s) { r.services.push_back(MakeServiceRecord(s)); });
    return r;
}

qv::ComPtr<IIterator> GetAllPortMapDevices() {
    qv::ComPtr<IPortMap> map;
    qv::ComPtr<IContent> all;
    HRESULT hr = PlatformServices::CreateInstance(PROGID_PortMap, nullptr, IID_IPortMap, map.put_void());
    if (FAILED(hr)) throw CPException("Could not create the port map", hr);
    hr = PlatformServices::CreateInstance(u"RADIZ.DeviceContent", nullptr, IID_IContent, all.put_void());
    if (FAILED(hr)) throw CPException("Could not create the device content", hr);
    qv::ComPtr<IIterator> devices;
    hr = map->GetMatchingDevices(all.get(), devices.put());
    if (FAILED(hr)) throw CPException("Error on PortInfo->GetMatchingDevices()!", hr);
    return devices;
}

std::u16string BuildDeviceListXml() {
    std::u16string out = u"<DeviceList>";
    try {
        qv::ComPtr<IIterator> devices = GetAllPortMapDevices();
        // ToXml finishes a device's whole element before it is appended, so an exception midway
        // leaves only complete devices in out. A null iterator gives an empty list.
        if (devices) Walk(devices.get(), [&](IContent* d) { out += MakeDeviceRecord(d).ToXml(); });
    } catch (const std::exception& e) {
        QV_LOG(1, "%s", e.what());
    } catch (...) {
        QV_LOG(1, "%s", "Unknown exception thrown!");
    }
    // This is reached after a caught exception too, so the document is closed whichever way the
    // walk ended.
    return out + u"</DeviceList>";
}

}  // namespace qvcc
