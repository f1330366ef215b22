// The port map's reads as its callers make them: the whole device list (an
// empty query record) and one device by its port id, over maps of 10, 100
// and 256 devices with three services each.
#include <benchmark/benchmark.h>
#include <string>
#include "Content.h"
#include "PortMap.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "qvtest.h"

namespace {

using qv::Bstr;

template <class I> qv::ComPtr<I> Make(const char16_t* progId) {
    qv::ComPtr<I> p;
    p.CoCreateInstance(progId, CLSCTX_INPROC_SERVER);
    return p;
}

void Put(IContent* c, HRESULT (IContent::*put)(BSTR), const std::u16string& v) { (c->*put)(Bstr(v)); }

std::u16string PortId(int i) { return u"PORT" + qv::ToUtf16(std::to_string(i)); }

qv::ComPtr<IContent> Device(int i) {
    auto d = Make<IContent>(u"RADIZ.DeviceContent.1");
    std::u16string n = qv::ToUtf16(std::to_string(i));
    Put(d.get(), &IContent::put_PortID, PortId(i));
    Put(d.get(), &IContent::put_FriendlyName, u"Plotter " + n + u" & Co's");
    Put(d.get(), &IContent::put_Model, u"Model " + n);
    Put(d.get(), &IContent::put_Address, u"10.0.0." + n);
    Put(d.get(), &IContent::put_HostName, u"printer" + n);
    Put(d.get(), &IContent::put_OtherInfo, u"Corvanne");
    auto list = Make<IIterator>(u"RADIZ.ServiceList.1");
    for (const char16_t* port : {u"8090", u"8085", u"8086"}) {
        auto svc = Make<IContent>(u"RADIZ.ServiceContent.1");
        Put(svc.get(), &IContent::put_ServiceID, u"SVC" + n + u"-" + port);
        Put(svc.get(), &IContent::put_ServiceAddress, u"http://10.0.0." + n + u":" + port + u"/");
        Put(svc.get(), &IContent::put_Transport, u"network");
        list->Add(svc.get());
    }
    d->put_ServiceList(list.get());
    return d;
}

// One profile per map size, filled once.
class Profile {
public:
    explicit Profile(int devices) {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        ok_ = true;
        for (const char* m : {"qvxml", "qvliTickets", "qvliArchives", "qvliDevContent", "qvliSvcContent", "qvliSvcList",
                              "qvliDevList", "qvliPortMap"})
            ok_ = ok_ && qv::test::RegisterModule(m);
        map_ = Make<IPortMap>(u"RADIZ.PortMap");
        ok_ = ok_ && map_;
        for (int i = 0; ok_ && i < devices; ++i) ok_ = map_->Add(Device(i).get()) == S_OK;
    }
    ~Profile() {
        map_.reset();
        CoUninitialize();
    }
    bool ok() const { return ok_; }
    IPortMap* map() const { return map_.get(); }

private:
    qv::test::ScopedRoot root_;
    qv::ComPtr<IPortMap> map_;
    bool ok_ = false;
};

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
    Put(query.get(), &IContent::put_PortID, PortId(n / 2));
    for (auto _ : state) {
        qv::ComPtr<IIterator> list;
        if (profile.map()->GetMatchingDevices(query.get(), list.put()) != S_OK) return state.SkipWithError("lookup failed");
        benchmark::DoNotOptimize(list.get());
    }
}

BENCHMARK(BM_DeviceList)->Arg(10)->Arg(100)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LookupByPortId)->Arg(10)->Arg(100)->Arg(256)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
