// The whole device list as the port map hands it out (an empty query
// record), over maps of 10 and 256 devices with three services each,
// beside its floor: reading and verifying the stored map once, parsing it
// once and building the same records from that tree; and the build-only
// floor, the records built from a tree parsed once beforehand, which is
// what the list's answer from its parsed map has left to do. And the service list
// of the 256 devices, which is the device list and records of its own.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <cstring>
#include <string>
#include "IArchives.h"
#include "PortMap.h"
#include "ZivSvc.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "common/PlatformServices.h"
#include "bench_portmap.h"

namespace {

using qv::Bstr;

using qv::bench::Make;

// One filled map per size, in a root of its own, with the service facades.
class Profile : public qv::bench::MapProfile {
public:
    explicit Profile(int devices) : MapProfile(devices, {"qvliFinder", "qvliZivSvc"}) {}
    ~Profile() { services_.reset(); }
    IPUListServices* services() {
        if (!services_) services_ = Make<IPUListServices>(VIPROGID_PUListServices);
        return services_.get();
    }

private:
    qv::ComPtr<IPUListServices> services_;
};

[[gnu::noinline]] bool AllDevices(IPortMap* map, ULONG expected) {
    auto all = Make<IContent>(u"RADIZ.DeviceContent.1");
    qv::ComPtr<IIterator> list;
    if (map->GetMatchingDevices(all.get(), list.put()) != S_OK) return false;
    ULONG size = 0;
    list->get_Size(&size);
    return size == expected;
}

void BM_DeviceList(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Profile profile(n);
    if (!profile.ok()) return state.SkipWithError("setup failed");
    for (auto _ : state)
        if (!AllDevices(profile.map(), static_cast<ULONG>(n))) return state.SkipWithError("list failed");
    state.SetItemsProcessed(state.iterations() * n);
}

// ---- the floor ------------------------------------------------------------------

bool Named(xmlNodePtr node, const char* name) {
    return node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// Puts the text of each child element that one of the putters names.
template <size_t N>
void PutFields(xmlNodePtr element, IContent* record, const std::pair<const char*, qv::bench::Putter> (&putters)[N]) {
    for (xmlNodePtr c = element->children; c; c = c->next) {
        for (const auto& [name, put] : putters) {
            if (!Named(c, name)) continue;
            xmlChar* text = xmlNodeGetContent(c);
            (record->*put)(Bstr(qv::ToUtf16(reinterpret_cast<const char*>(text))));
            xmlFree(text);
        }
    }
}

const std::pair<const char*, qv::bench::Putter> kDeviceFields[] = {
    {"PortID", &IContent::put_PortID},
    {"FriendlyName", &IContent::put_FriendlyName},
    {"Model", &IContent::put_Model},
    {"ConnectionType", &IContent::put_ConnectionType},
    {"Address", &IContent::put_Address},
    {"hostname", &IContent::put_HostName},
    {"AddressType", &IContent::put_AddressType},
    {"PortNumber", &IContent::put_PortNumber},
    {"EWSHomepageURI", &IContent::put_EWSHomepageURI},
    {"PlugAndPlayID", &IContent::put_PlugAndPlayID},
    {"OtherInfo", &IContent::put_OtherInfo},
};
const std::pair<const char*, qv::bench::Putter> kServiceFields[] = {
    {"ServiceID", &IContent::put_ServiceID},
    {"ServiceAddress", &IContent::put_ServiceAddress},
    {"Transport", &IContent::put_Transport},
    {"InterfaceSupported", &IContent::put_InterfaceSupported},
    {"ServiceType", &IContent::put_ServiceType},
};

qv::ComPtr<IIterator> BuildList(xmlNodePtr root) {
    auto devices = Make<IIterator>(u"RADIZ.DeviceList.1");
    for (xmlNodePtr d = root->children; d; d = d->next) {
        if (!Named(d, "Device")) continue;
        auto device = Make<IContent>(u"RADIZ.DeviceContent.1");
        PutFields(d, device.get(), kDeviceFields);
        for (xmlNodePtr l = d->children; l; l = l->next) {
            if (!Named(l, "ServiceList")) continue;
            auto services = Make<IIterator>(u"RADIZ.ServiceList.1");
            for (xmlNodePtr s = l->children; s; s = s->next) {
                if (!Named(s, "Service")) continue;
                auto service = Make<IContent>(u"RADIZ.ServiceContent.1");
                PutFields(s, service.get(), kServiceFields);
                services->Add(service.get());
            }
            device->put_ServiceList(services.get());
        }
        devices->Add(device.get());
    }
    return devices;
}

// The stored map read and verified by a new archive object, parsed once,
// and the list built from that tree.
[[gnu::noinline]] bool FloorOnce(const Bstr& path, ULONG expected) {
    auto archive = Make<ISecuredArchive>(u"RADIZ.SecuredArchiveMgr");
    Bstr text;
    if (!archive || FAILED(archive->put_archive(path)) ||
        FAILED(archive->GetStream(Bstr(u"PortMap"), kArchiveUtf8, text.put())))
        return false;
    std::string utf8 = text.utf8();
    xmlDocPtr doc = xmlReadMemory(utf8.data(), static_cast<int>(utf8.size()), nullptr, "UTF-8", XML_PARSE_NONET);
    xmlNodePtr list = nullptr;
    for (xmlNodePtr c = doc ? xmlDocGetRootElement(doc)->children : nullptr; c && !list; c = c->next)
        if (Named(c, "DeviceList")) list = c;
    ULONG size = 0;
    if (list) BuildList(list)->get_Size(&size);
    xmlFreeDoc(doc);
    return size == expected;
}

void BM_DeviceListFloor(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Profile profile(n);
    if (!profile.ok()) return state.SkipWithError("setup failed");
    const Bstr path(GetAppDataProductFolder().str() + u"PortInfoArchive");
    for (auto _ : state)
        if (!FloorOnce(path, static_cast<ULONG>(n))) return state.SkipWithError("floor failed");
    state.SetItemsProcessed(state.iterations() * n);
}

// The stored map read, verified and parsed once, outside the timing; each
// iteration builds the list from that tree.
void BM_DeviceListBuildFloor(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Profile profile(n);
    if (!profile.ok()) return state.SkipWithError("setup failed");
    auto archive = Make<ISecuredArchive>(u"RADIZ.SecuredArchiveMgr");
    Bstr text;
    if (!archive || FAILED(archive->put_archive(Bstr(GetAppDataProductFolder().str() + u"PortInfoArchive"))) ||
        FAILED(archive->GetStream(Bstr(u"PortMap"), kArchiveUtf8, text.put())))
        return state.SkipWithError("read failed");
    std::string utf8 = text.utf8();
    xmlDocPtr doc = xmlReadMemory(utf8.data(), static_cast<int>(utf8.size()), nullptr, "UTF-8", XML_PARSE_NONET);
    xmlNodePtr list = nullptr;
    for (xmlNodePtr c = doc ? xmlDocGetRootElement(doc)->children : nullptr; c && !list; c = c->next)
        if (Named(c, "DeviceList")) list = c;
    for (auto _ : state) {
        ULONG size = 0;
        if (list) BuildList(list)->get_Size(&size);
        if (size != static_cast<ULONG>(n)) {
            state.SkipWithError("floor failed");
            break;
        }
    }
    xmlFreeDoc(doc);
    state.SetItemsProcessed(state.iterations() * n);
}

[[gnu::noinline]] bool AllServices(IPUListServices* services) {
    qv::ComPtr<IUnknown> it;
    if (services->GetServiceList(Bstr(u""), it.put()) != S_OK) return false;
    qv::ComPtr<IPUServiceIterator> walk;
    it->QueryInterface(IID_IPUServiceIterator, walk.put_void());
    qv::ComPtr<IUnknown> last;
    return walk && walk->Last(last.put()) == S_OK;
}

// The service list of every device (BM_DeviceList/256 is the device list
// it is made from).
void BM_ServiceListOf256(benchmark::State& state) {
    Profile profile(256);
    if (!profile.ok() || !profile.services()) return state.SkipWithError("setup failed");
    for (auto _ : state)
        if (!AllServices(profile.services())) return state.SkipWithError("list failed");
}

BENCHMARK(BM_DeviceList)->Arg(10)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeviceListFloor)->Arg(10)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeviceListBuildFloor)->Arg(10)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServiceListOf256)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
