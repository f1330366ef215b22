// The service list as pages use it, over a full port map of 256 devices
// with three services each: the list of every device's service object, and
// one service found by its device's address.
#include <benchmark/benchmark.h>
#include <string>
#include "PortMap.h"
#include "ZivSvc.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "bench_records.h"

namespace {

using qv::Bstr;

using qv::bench::Make;

// Times two lookups of the service list against a port map filled with generated devices. Address
// and Device turn an index into one device record, Profile adds those records to the map and then
// creates the list object, and both benchmarks build a Profile before their timed loop, so the
// setup is not measured. Each pass asks the list afresh and drops what it got when the pass ends.
// A failed setup or lookup ends the benchmark with an error instead of a time.
std::u16string Address(int i) { return u"10.0." + qv::ToUtf16(std::to_string(i / 250)) + u"." + qv::ToUtf16(std::to_string(i % 250)); }

qv::ComPtr<IContent> Device(int i) {
    std::u16string n = qv::ToUtf16(std::to_string(i));
    std::vector<qv::bench::Fields> services;
    for (const char16_t* port : {u"8090", u"8085", u"8086"})
        services.push_back({{&IContent::put_ServiceID, u"urn:WSS:" + n + u"-" + port},
                            {&IContent::put_ServiceAddress, u"http://" + Address(i) + u":" + port + u"/"}});
    return qv::bench::Device({{&IContent::put_PortID, u"MAC" + n},
                              {&IContent::put_Model, u"QV Plotara " + n},
                              {&IContent::put_Address, Address(i)},
                              {&IContent::put_AddressType, u"IP"}},
                             services);
}

class Profile {
public:
    explicit Profile(int devices) {
        auto map = Make<IPortMap>(VIPROGID_PortMap);
        ok_ = root_.ok() && map;
        // Stops at the first Add that answers anything but S_OK, so ok_ stays true only for a
        // complete map.
        for (int i = 0; ok_ && i < devices; ++i) ok_ = map->Add(Device(i).get()) == S_OK;
        list_ = Make<IPUListServices>(VIPROGID_PUListServices);
        ok_ = ok_ && list_;
    }
    // root_ is declared before list_ and so is destroyed after it: the list object is let go while
    // the root still stands.
    ~Profile() { list_.reset(); }
    bool ok() const { return ok_; }
    IPUListServices* list() const { return list_.get(); }

private:
    qv::bench::Root root_{"qvxml", "qvliTickets", "qvliArchives", "qvliDevContent", "qvliSvcContent", "qvliSvcList",
                          "qvliDevList", "qvliPortMap", "qvliFinder", "qvliZivSvc"};
    qv::ComPtr<IPUListServices> list_;
    bool ok_ = false;
};

constexpr int kDevices = 256;

void BM_ServiceListOf256Devices(benchmark::State& state) {
    Profile profile(kDevices);
    if (!profile.ok()) return state.SkipWithError("setup failed");
    Bstr none(u"");
    for (auto _ : state) {
        qv::ComPtr<IUnknown> it;
        if (profile.list()->GetServiceList(none, it.put()) != S_OK) return state.SkipWithError("list failed");
        qv::ComPtr<IPUServiceIterator> walk;
        it->QueryInterface(IID_IPUServiceIterator, walk.put_void());
        qv::ComPtr<IUnknown> last;
        // A failed QueryInterface leaves walk null, so this one check covers a missing iterator as
        // well as a list without a last element.
        if (!walk || walk->Last(last.put()) != S_OK) return state.SkipWithError("empty list");
        benchmark::DoNotOptimize(last.get());
    }
    state.counters["services"] = kDevices;
}
BENCHMARK(BM_ServiceListOf256Devices)->Unit(benchmark::kMillisecond);

void BM_FindOneOf256ByAddress(benchmark::State& state) {
    Profile profile(kDevices);
    if (!profile.ok()) return state.SkipWithError("setup failed");
    // Built once outside the loop, so the conversion is not timed; the address is 10.0.0.200.
    Bstr address(Address(200));
    for (auto _ : state) {
        qv::ComPtr<IUnknown> svc;
        if (profile.list()->GetServiceByAddress(address, svc.put()) != S_OK) return state.SkipWithError("not found");
        benchmark::DoNotOptimize(svc.get());
    }
}
BENCHMARK(BM_FindOneOf256ByAddress)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
