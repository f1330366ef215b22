/*
 * Searches the network for printers through the SDI calls and turns the findings into a result
 * table, registrations with service discovery and MAC addresses in the print queues' driver data.
 * GetServices reads the ticket, runs the search, copies the devices into FoundDevice records and
 * picks an address for each, guided by its port map entry if there is one. MacDiscovery runs the
 * search for all devices and only updates the queues. The SDI device list is shared by the
 * searches of a thread, so each search clears it first, copies it out and clears it again.
 */
#include "ServiceAgent.h"
#include <algorithm>
#include "AgentLinks.h"
#include "Content.h"
#include "DiscoveryLog.h"
#include "PortMap.h"
#include "TicketInterfaces.h"
#include "IWFDMatch.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "common/ComText.h"
#include "common/XmlText.h"
#include "qvNetScan.h"

namespace discovery {

namespace {

constexpr int kBufferSize = 300;
// Selects the choice of the search element whose name is IP. A ticket with name IP and choice
// fe80::1 thus asks for that one device.
constexpr const char16_t* kIpXPath = u"//searchIntent/searchElement[./name = 'IP']/choice";

using Text = std::u16string;

// One text field of device index through an SDI_get* call; the call's result.
template <class F>
int ReadField(F call, Text& out) {
    char buffer[kBufferSize] = {};
    int length = 0;
    int rc = call(buffer, &length);
    buffer[kBufferSize - 1] = '\0';
    // A failed call gives an empty text, whatever it left in the buffer. ReadDevices relies on
    // this and ignores the results, so an unreadable field looks like one the device does not
    // have.
    out = rc == SDI_OK ? qv::ToUtf16(buffer) : Text();
    return rc;
}

// Splits the list at blanks, cuts each zone and skips empty pieces. For example, "fe80::1%eth0
// fe80::2" gives fe80::1 as the first and fe80::2 as the last address. With a single address first
// and last are equal.
void SplitIpv6(const Text& list, FoundDevice& d) {
    size_t pos = 0;
    // The last piece moves pos to size + 1, which ends the loop. An empty list or a trailing blank
    // passes through once as an empty piece and adds nothing.
    while (pos <= list.size()) {
        size_t end = list.find(u' ', pos);
        if (end == Text::npos) end = list.size();
        Text entry = list.substr(pos, end - pos);
        size_t zone = entry.find(u'%');
        // Addresses are kept without their zone, so "fe80::1%eth0" is later compared as "fe80::1".
        if (zone != Text::npos) entry.resize(zone);
        if (!entry.empty()) {
            // This test has to come before the push_back, because an empty vector is what marks
            // the first address.
            if (d.ipv6.empty()) d.firstIpv6 = entry;
            d.lastIpv6 = entry;
            d.ipv6.push_back(entry);
        }
        pos = end + 1;
    }
}

// Every device of the thread's list, read before anything else runs.
std::vector<FoundDevice> ReadDevices(int count) {
    std::vector<FoundDevice> out;
    for (int i = 0; i < count; ++i) {
        FoundDevice d;
        ReadField([&](char* b, int* l) { return SDI_getIPAddress(i, b, kBufferSize, l); }, d.ipv4);
        Text v6;
        ReadField([&](char* b, int* l) {
            int reserved = 0;
            return SDI_getIPv6Addresses(i, b, kBufferSize, &reserved, l);
        }, v6);
        QV_LOG(3, "ServiceAgent::GetServices: IPV6Address=%s", qv::ToUtf8(v6).c_str());
        SplitIpv6(v6, d);
        ReadField([&](char* b, int* l) { return SDI_getMACAddress(i, b, kBufferSize, l); }, d.mac);
        ReadField([&](char* b, int* l) { return SDI_getModelName(i, b, kBufferSize, l); }, d.model);
        ReadField([&](char* b, int* l) { return SDI_getManufacturer(i, b, kBufferSize, l); }, d.manufacturer);
        out.push_back(std::move(d));
    }
    return out;
}

// A getter that fails counts as an unset property, so callers test only for an empty text.
Text Prop(IContent* c, HRESULT (IContent::*get)(BSTR*)) {
    qv::Bstr b;
    if (FAILED((c->*get)(b.put()))) return {};
    return b.str();
}

// The registered entry of the device with this MAC address, when there is
// one. A device without a MAC address is never taken for a registered one:
// an empty query would match every entry of the map.
CPComPtr<IContent> RegisteredEntry(const Text& mac, bool& registered) {
    // The flag and the returned pointer are separate answers. The flag can be true with a null
    // entry, when the map reports a match but hands out no first item; GetServices then finds no
    // address for the device and skips it.
    registered = false;
    if (mac.empty()) return nullptr;
    CPComPtr<IPortMap> map;
    CPComPtr<IContent> query;
    if (FAILED(qv::CreateByProgId(PROGID_PortMap, map)) ||
        FAILED(qv::CreateByProgId(u"RADIZ.DeviceContent", query)))
        return nullptr;
    // The MAC address serves as the port id under which the map is searched, here and in the check
    // for known devices in GetServices.
    qv::Bstr portId(mac);
    query->put_PortID(portId);
    CPComPtr<IIterator> found;
    if (map->GetMatchingDevices(query, found.Put()) != S_OK || !found) return nullptr;
    registered = true;
    CPComPtr<IContent> first;
    if (FAILED(found->First(first.Put())) || !first) return nullptr;
    // The entry, read into a record of its own.
    CPComPtr<IContent> entry;
    CPComPtr<IContentXML> from = CPComPtr<IContentXML>::QueryFrom(first.Get());
    // Copying by way of XML is optional: if the new record or any step of the transfer fails, the
    // map's own entry is returned instead.
    if (FAILED(qv::CreateByProgId(u"RADIZ.DeviceContent.1", entry)) || !from) return first;
    CPComPtr<IContentXML> to = CPComPtr<IContentXML>::QueryFrom(entry.Get());
    qv::Bstr xml;
    if (to && SUCCEEDED(from->ToXML(xml.put())) && SUCCEEDED(to->FromXML(xml))) return entry;
    return first;
}

// Column 0 holds the model and column 1 the address. SafeArrayPutElement stores a copy of the
// variant, so the local one may end with each round.
void AppendRow(SAFEARRAY* sa, LONG row, const Text& model, const Text& address) {
    for (LONG col = 0; col < 2; ++col) {
        qv::Variant v(col == 0 ? model : address);
        // The index order, row before column, follows the order of the bounds in GetServices.
        LONG idx[2] = {row, col};
        SafeArrayPutElement(sa, idx, &v.v);
    }
    QV_LOG(6, "VARIANT created %S -> %S", model.c_str(), address.c_str());
}

}  // namespace

// Each text is escaped because an ampersand or angle bracket in a model name would break the XML.
// An empty host name still gets its element.
std::u16string BuildSnippet(const Text& model, const Text& address, const Text& hostName, const Text& addressType) {
    return u"<additionalInfo><model>" + qv::EscapeXml(model) + u"</model><address>" + qv::EscapeXml(address) +
           u"</address><hostname>" + qv::EscapeXml(hostName) + u"</hostname><addressType>" +
           qv::EscapeXml(addressType) + u"</addressType></additionalInfo>";
}

// Startup and shutdown are paired over the agent's lifetime and must keep passing the same
// argument.
ServiceAgent::ServiceAgent() { SDI_startup(1); }

ServiceAgent::~ServiceAgent() { SDI_shutdown(1); }

// Returns the result of the last device that had both a model and an address, or fallback when
// there was none. Both result slots may be null; they are written only after the device loop, so
// an early failure leaves them untouched.
HRESULT ServiceAgent::GetServices(BSTR searchIntentTicket, BSTR* altIPAddress, VARIANT* pSearchResultTicket) {
    try {
        CPComPtr<IServiceDiscovery> serviceDiscovery;
        HRESULT hr = qv::CreateByProgId(VIPROGID_ServiceDiscoveryWrapper, serviceDiscovery);
        if (FAILED(hr)) {
            QV_LOG(1, "ServiceAgent::GetServices: Error - Could not create ServiceDiscovery object.");
            return hr;
        }
        // Replaced by the result of reading the ticket, if there is one. A ticket without an IP
        // tag, for instance, makes a search without usable devices return S_FALSE.
        HRESULT fallback = hr;

        // The one device the ticket asks for, if any.
        Text request;
        // A ticket that cannot be read does not stop the search: request stays empty, and all
        // devices are searched for.
        if (!qv::View(searchIntentTicket).empty()) {
            CPComPtr<IXMLSimpleAccessor> accessor;
            fallback = qv::CreateByProgId(VIPROGID_XMLSimpleAccessor, accessor);
            if (FAILED(fallback)) {
                QV_LOG(1, "ServiceAgent::GetServices: Error - Failed to create IXMLAccess instance.");
            } else if (FAILED(fallback = accessor->LoadXML(searchIntentTicket))) {
                QV_LOG(1, "ServiceAgent::GetServices: Failed to load the searchIntentTicket into the Accessor.");
            } else {
                qv::Bstr xpath(kIpXPath), choice;
                fallback = accessor->XMLGet(xpath, 0, choice.put());
                if (fallback == S_FALSE) QV_LOG(5, "ServiceAgent::GetServices: No IP tag present in searchIntentTicket.");
                else if (FAILED(fallback))
                    QV_LOG(2, "ServiceAgent::GetServices: Warning - Failed to get IP, Discovery will find all devices.");
                else request = choice.str();
            }
        }
        // "[fe80::1]" names the same device as "fe80::1".
        Text wanted = request;
        // The nine characters of "[fe80::1]" become the seven of "fe80::1". The size test leaves a
        // bare pair of brackets alone.
        if (wanted.size() > 2 && wanted.front() == u'[' && wanted.back() == u']') wanted = wanted.substr(1, wanted.size() - 2);
        const bool single = !request.empty();

        if (SDI_clearDiscoveredDevices() == SDI_FAIL) {
            QV_LOG(1, "Could not clear discovered devices");
            return E_FAIL;
        }
        std::string name = qv::ToUtf8(wanted);
        int count = 0;
        if (single) {
            if (SDI_discoverHostName(name.c_str(), kModelFilter, 0, 0) == SDI_FAIL) {
                QV_LOG(1, "Tolvane failed to discover printers");
                return E_FAIL;
            }
            if (SDI_getNumDiscoveredDevices(&count) == SDI_FAIL) {
                QV_LOG(1, "Could not retrieve number of devices from Tolvane");
                return E_FAIL;
            }
            // With no device or several, this second search is skipped and the list from the
            // search by name is used as it is.
            if (count == 1) {
                // Found under the name asked: find it again by its hardware
                // address, so every address it answers at is known.
                char buffer[kBufferSize] = {};
                int length = 0;
                if (SDI_getMACAddress(0, buffer, kBufferSize, &length) != SDI_OK) {
                    QV_LOG(1, "Error!! Not able to retrieve MacAddress from printer");
                    return E_FAIL;
                }
                buffer[kBufferSize - 1] = '\0';
                // The MAC address is already in the local buffer, so the list can be emptied to
                // keep the first hit out of the next count.
                SDI_clearDiscoveredDevices();
                if (SDI_discoverMAC(buffer, kModelFilter, 0, 0) == SDI_FAIL) {
                    QV_LOG(3, "Tolvane failed to discover printers");
                    return E_FAIL;
                }
                if (SDI_getNumDiscoveredDevices(&count) == SDI_FAIL) {
                    QV_LOG(1, "Could not retrieve number of devices from Tolvane");
                    return E_FAIL;
                }
                // The search by MAC address can come back empty although the name was answered.
                // Since the list was cleared in between, the search by name has to run again or
                // the device would be lost.
                if (count == 0) {
                    SDI_clearDiscoveredDevices();
                    if (SDI_discoverHostName(name.c_str(), kModelFilter, 0, 0) == SDI_FAIL) {
                        QV_LOG(3, "Tolvane failed to REdiscover printers by hostname");
                        return E_FAIL;
                    }
                }
            }
        } else if (SDI_startDiscoveringDevices(kModelFilter, 0, 0, 1, 3, 0, 4, 32) == SDI_FAIL) {
            QV_LOG(1, "Tolvane failed to discover printers");
            return E_FAIL;
        }
        // Counted again for all paths, because the list may have been refilled since the last
        // count and a search of all devices has not counted yet.
        if (SDI_getNumDiscoveredDevices(&count) == SDI_FAIL) {
            QV_LOG(1, "Could not retrieve number of devices from Tolvane");
            return E_FAIL;
        }
        std::vector<FoundDevice> devices = ReadDevices(count);
        // From here on only the copies are used, so a later search on this thread may change the
        // list freely.
        SDI_clearDiscoveredDevices();

        CPComPtr<IWFDMatch> match;
        CPComPtr<IPortMap> portMap;
        CPComPtr<IContent> record;
        CPComPtr<IIterator> holder;
        // These objects are made before the loop, so a failure here returns before any queue is
        // changed or any device registered.
        if (FAILED(hr = qv::CreateByProgId(u"RADIZ.WFDMatch", match))) {
            QV_LOG(1, "Not able to create WFDMatch");
            return hr;
        }
        if (FAILED(hr = qv::CreateByProgId(PROGID_PortMap, portMap))) {
            QV_LOG(1, "Not able to create Portmap");
            return hr;
        }
        if (FAILED(hr = qv::CreateByProgId(u"RADIZ.DeviceContent.1", record))) {
            QV_LOG(1, "Not able to create IContent");
            return hr;
        }
        if (FAILED(hr = qv::CreateByProgId(u"RADIZ.DeviceList.1", holder))) {
            QV_LOG(1, "Not able to create device list");
            return hr;
        }

        // The two vectors grow together: index i in both makes up row i of the result table.
        std::vector<Text> resultModels, resultAddresses;
        qv::Bstr alt;  // the address chosen for the caller, handed out at the end
        HRESULT last = S_OK;
        bool anyResult = false;
        int found = 0;
        for (const FoundDevice& d : devices) {
            Text model = d.model, address, addressType, hostName;
            // The address the request named, when it is one of the device's.
            Text matched;
            if (single) {
                // The comparison is by exact text, IPv4 first and then the IPv6 addresses in list
                // order. When the request was a host name, matched stays empty even though the
                // device answered.
                if (wanted == d.ipv4) matched = d.ipv4;
                for (const auto& a : d.ipv6)
                    if (matched.empty() && wanted == a) matched = a;
            }
            bool registered = false;
            CPComPtr<IContent> entry = RegisteredEntry(d.mac, registered);
            bool keptRegistered = false;
            if (registered && entry) {
                Text friendly = Prop(entry, &IContent::get_FriendlyName);
                Text type = Prop(entry, &IContent::get_AddressType);
                Text a = Prop(entry, &IContent::get_Address);
                // A friendly name makes the entry binding: its address, type and model are taken
                // over, whatever the search found. Without one, the entry mainly decides the kind
                // of address, and the search supplies the current value where it can.
                if (!friendly.empty()) {
                    address = a;
                    addressType = type;
                    model = Prop(entry, &IContent::get_Model);
                    keptRegistered = true;
                } else if (type == u"IP") {
                    // The address just found replaces the one in the entry, which may be out of
                    // date. The entry's own is the fallback for a device that reported no IPv4
                    // address.
                    if (!d.ipv4.empty()) {
                        address = d.ipv4;
                        addressType = u"IP";
                    } else {
                        address = a;
                        addressType = type;
                    }
                } else {
                    addressType = u"IPv6";
                    // The entry's address is kept if it is still the device's first or last one.
                    // Otherwise an entry containing fe80 takes the last address and others take
                    // the first. If the entry holds fe80::2 and the device now reports only
                    // fe80::1, the result is fe80::1. A device without IPv6 addresses keeps the
                    // entry's address and type.
                    if (!d.firstIpv6.empty() && d.firstIpv6 == a) address = d.firstIpv6;
                    else if (!d.lastIpv6.empty() && d.lastIpv6 == a) address = d.lastIpv6;
                    else if (!d.lastIpv6.empty() && a.find(u"fe80") != Text::npos) address = d.lastIpv6;
                    else if (!d.firstIpv6.empty()) address = d.firstIpv6;
                    else {
                        address = a;
                        addressType = type;
                    }
                }
                // Tells the caller that the address in use is not the one asked for. In a search
                // by host name or of all devices matched is empty, so any address counts as
                // different, and a later device replaces an earlier one's.
                if (!address.empty() && address != matched && altIPAddress) alt = qv::Bstr(address);
            } else if (!registered) {
                // A new device that was asked for by address is used under that address, so there
                // is no other one to report through alt.
                if (single && !matched.empty()) {
                    if (matched == d.ipv4) {
                        address = d.ipv4;
                        addressType = u"IP";
                    } else if (matched == d.lastIpv6 || matched == d.firstIpv6) {
                        address = matched;
                        addressType = u"IPv6";
                    }
                } else {
                    // IPv4 is preferred when the request does not settle the address; the last
                    // IPv6 address is used only without it.
                    if (!d.ipv4.empty()) {
                        address = d.ipv4;
                        addressType = u"IP";
                    } else if (!d.lastIpv6.empty()) {
                        address = d.lastIpv6;
                        addressType = u"IPv6";
                    }
                    if (!address.empty() && matched.empty() && altIPAddress) alt = qv::Bstr(address);
                }
            }
            // The queues that lead to this device learn its MAC address.
            if (!d.mac.empty()) {
                // One IPv6 address is both first and last, so done keeps the resolver from going
                // through the queues twice for the same text. This step comes before the test for
                // model and address, so devices skipped there still reach their queues.
                std::vector<Text> done;
                for (const Text* a : {&d.ipv4, &d.firstIpv6, &d.lastIpv6}) {
                    if (a->empty() || std::find(done.begin(), done.end(), *a) != done.end()) continue;
                    EnumWithPortResolver(*a, d.mac);
                    done.push_back(*a);
                }
            }
            // A request that equals none of the device's addresses is treated as its host name and
            // goes into the snippet. An entry with a friendly name leaves the host name empty.
            if (single && matched.empty() && !keptRegistered) hostName = request;

            // A device skipped here does not set anyResult, so a search that finds only such
            // devices returns fallback.
            if (model.empty() || address.empty()) continue;
            DeviceRecord rec{model, address, addressType, u"9100", u"NETWORK", d.mac, d.manufacturer,
                             BuildSnippet(model, address, hostName, addressType)};
            qv::Bstr bModel(model), bAddress(address), bNetwork(u"Network"), serviceId, serviceAddress;
            HRESULT m = match->HasDeviceModelMatch(bModel, bAddress, bNetwork, serviceId.put(), serviceAddress.put());
            if (m == S_OK) {
                // Rows depend on the model match, while found is counted separately below, so the
                // two numbers can differ.
                resultModels.push_back(model);
                resultAddresses.push_back(address);
            }
            // This value stands only for a new device in a search of all devices. In the other
            // cases the result of the registration replaces it.
            HRESULT result = m == S_OK ? S_OK : S_FALSE;
            anyResult = true;
            bool hand = true;
            if (!single) {
                // A search of all devices refreshes the devices already known;
                // new ones are only reported.
                qv::Bstr portId(d.mac);
                record->put_PortID(portId);
                bool known = false;
                // Without a MAC address the map is not asked, for the reason given at
                // RegisteredEntry, and the device counts as new.
                if (!d.mac.empty()) {
                    known = portMap->GetMatchingDevices(record, holder.Put()) == S_OK;
                }
                if (known) {
                    QV_LOG(3, "Updating info for printer %S", address.c_str());
                } else {
                    hand = false;
                    QV_LOG(3, "ServiceAgent::GetServices: Found service description for model=%S: serviceID=%S ",
                           model.c_str(), serviceId.str().c_str());
                    // Devices that are only reported count too, because found decides whether the
                    // caller gets a result table.
                    ++found;
                }
            }
            if (hand) {
                qv::Bstr sid;
                // The record goes to service discovery even when the model match failed; its
                // result then becomes the device's result.
                result = FindServiceDescriptionEx(serviceDiscovery, rec, sid.put());
                if (SUCCEEDED(result)) {
                    QV_LOG(3, "ServiceAgent::GetServices: Found service description for model=%S: serviceID=%S ",
                           model.c_str(), sid.str().c_str());
                    ++found;
                } else {
                    QV_LOG(5, "ServiceAgent::GetServices: Did not find service description for model=%S", model.c_str());
                }
            }
            // The last device decides: a failure followed by a success returns the success, and
            // S_OK followed by S_FALSE returns S_FALSE.
            last = result;
        }

        // Detaching passes the string to the caller, who has to free it. If no address was chosen,
        // the caller's slot is not written.
        if (!alt.null() && altIPAddress) *altIPAddress = alt.detach();
        // Every search that found a device reports it, one device as well as several.
        if (found > 0 && pSearchResultTicket) {
            // VariantInit does not release an earlier value, so the caller must pass a variant
            // that owns nothing. The type is set only once the array is filled, so a failed
            // creation leaves the variant empty.
            VariantInit(pSearchResultTicket);
            // One row for each matching device and two columns, both counted from 0: three matches
            // give a 3 by 2 array of six variants.
            SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(resultModels.size()), 0}, {2, 0}};
            SAFEARRAY* sa = SafeArrayCreate(VT_VARIANT, 2, bounds);
            if (!sa) return E_OUTOFMEMORY;
            for (size_t i = 0; i < resultModels.size(); ++i)
                AppendRow(sa, static_cast<LONG>(i), resultModels[i], resultAddresses[i]);
            pSearchResultTicket->vt = VT_ARRAY | VT_VARIANT;
            pSearchResultTicket->parray = sa;
        }
        HRESULT outcome = anyResult ? last : fallback;
        if (SUCCEEDED(outcome)) QV_LOG(5, "ServiceAgent::GetServices: Added %d PortInfo entries to the PortMap.", found);
        else QV_LOG(5, "ServiceAgent::GetServices: Failed commiting entries to the PortMap.");
        return outcome;
    } catch (...) {
        QV_LOG(1, "ServiceAgent::GetServices: caught an exception.");
        return E_FAIL;
    }
}

// Needs no ticket, port map or service discovery, and registers nothing. Finding no device is
// still S_OK; failures come from the SDI calls or from an exception.
HRESULT ServiceAgent::MacDiscovery() {
    try {
        if (SDI_clearDiscoveredDevices() == SDI_FAIL) {
            QV_LOG(1, "Could not clear discovered devices");
            return E_FAIL;
        }
        if (SDI_startDiscoveringDevices(kModelFilter, 0, 0, 1, 3, 0, 4, 32) == SDI_FAIL) {
            QV_LOG(1, "Tolvane failed to discover printers");
            return E_FAIL;
        }
        int count = 0;
        if (SDI_getNumDiscoveredDevices(&count) == SDI_FAIL) {
            QV_LOG(1, "Could not retrieve number of devices from Tolvane");
            return E_FAIL;
        }
        std::vector<FoundDevice> devices = ReadDevices(count);
        SDI_clearDiscoveredDevices();
        for (const FoundDevice& d : devices) {
            // Without a MAC address there is nothing to record in the queues.
            if (d.mac.empty()) continue;
            // The same address may fill more than one of the three fields, and each distinct one
            // is resolved once, as in GetServices.
            std::vector<Text> done;
            for (const Text* a : {&d.ipv4, &d.firstIpv6, &d.lastIpv6}) {
                if (a->empty() || std::find(done.begin(), done.end(), *a) != done.end()) continue;
                EnumWithPortResolver(*a, d.mac);
                done.push_back(*a);
            }
        }
        return S_OK;
    } catch (...) {
        // An exception ends the pass as a plain failure code, and queues updated before it keep
        // their new MAC address.
        return E_FAIL;
    }
}

}  // namespace discovery
