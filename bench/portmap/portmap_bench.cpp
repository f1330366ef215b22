// The port map's reads as its callers make them: the whole device list (an
// empty query record) and one device by its port id, over maps of 10, 100
// and 256 devices with three services each. The floor is what a lookup by
// port id does besides finding the device: one device record and its list
// made from the stored text; the lookup's own part is the difference.
// The first lookups after a change of the map (one device's field updated
// by this object, or by another as another process would) stand beside the
// steady-state lookup, per lookup.
#include <benchmark/benchmark.h>
#include <string>
#include "PortMap.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "bench_portmap.h"

namespace {

using qv::Bstr;

using qv::bench::Make;

using Profile = qv::bench::MapProfile;

void BM_DeviceList(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Profile profile(n);
    if (!profile.ok()) return state.SkipWithError("setup failed");
    auto all = Make<IContent>(u"RADIZ.DeviceContent.1");
    for (auto _ : state) {
        qv::ComPtr<IIterator> list;
        if (profile.map()->GetMatchingDevices(all.get(), list.put()) != S_OK) return state.SkipWithError("list failed");
        ULONG size = 0;
        list->get_Size(&size);
        if (size != static_cast<ULONG>(n)) return state.SkipWithError("wrong size");
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_LookupByPortId(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Profile profile(n);
    if (!profile.ok()) return state.SkipWithError("setup failed");
    auto query = Make<IContent>(u"RADIZ.DeviceContent.1");
    query->put_PortID(Bstr(qv::bench::MapPortId(n / 2)));
    for (auto _ : state) {
        qv::ComPtr<IIterator> list;
        if (profile.map()->GetMatchingDevices(query.get(), list.put()) != S_OK) return state.SkipWithError("lookup failed");
        benchmark::DoNotOptimize(list.get());
    }
    state.counters["per_lookup"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The lookups a map serves before it answers from its index again.
constexpr int kFirstLookups = 8;

void BM_LookupsAfterAChange(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const bool byAnother = state.range(1) != 0;
    Profile profile(n);
    if (!profile.ok()) return state.SkipWithError("setup failed");
    auto changer = byAnother ? Make<IPortMap>(VIPROGID_PortMap) : qv::ComPtr<IPortMap>(profile.map());
    auto query = Make<IContent>(u"RADIZ.DeviceContent.1");
    query->put_PortID(Bstr(qv::bench::MapPortId(n / 2)));
    // An update carries a service list, empty here.
    auto change = qv::bench::Device({{&IContent::put_PortID, qv::bench::MapPortId(0)}}, {});
    // Steady state first, so that each change is a change of a map in use.
    for (int i = 0; i < 2 * kFirstLookups; ++i) {
        qv::ComPtr<IIterator> list;
        profile.map()->GetMatchingDevices(query.get(), list.put());
    }
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        change->put_OtherInfo(Bstr(++round % 2 ? u"changed" : u"changed again"));
        const bool changed = changer->Update(change.get()) == S_OK;
        state.ResumeTiming();
        if (!changed) return state.SkipWithError("update failed");
        for (int i = 0; i < kFirstLookups; ++i) {
            qv::ComPtr<IIterator> list;
            if (profile.map()->GetMatchingDevices(query.get(), list.put()) != S_OK) return state.SkipWithError("lookup failed");
            benchmark::DoNotOptimize(list.get());
        }
    }
    state.counters["per_lookup"] = benchmark::Counter(static_cast<double>(state.iterations() * kFirstLookups),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_LookupFloor(benchmark::State& state) {
    Profile profile(1);
    if (!profile.ok()) return state.SkipWithError("setup failed");
    Bstr xml;
    if (FAILED(qv::bench::MapDevice(0).As<IContentXML>()->ToXML(xml.put()))) return state.SkipWithError("no text");
    for (auto _ : state) {
        auto device = Make<IContent>(u"RADIZ.DeviceContent.1");
        if (FAILED(device.As<IContentXML>()->FromXML(xml))) return state.SkipWithError("FromXML failed");
        auto list = Make<IIterator>(u"RADIZ.DeviceList.1");
        if (FAILED(list->Add(device.get()))) return state.SkipWithError("Add failed");
        benchmark::DoNotOptimize(list.get());
    }
}

BENCHMARK(BM_DeviceList)->Arg(10)->Arg(100)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LookupByPortId)->Arg(10)->Arg(100)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LookupsAfterAChange)->ArgsProduct({{10, 100, 256}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LookupFloor)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
