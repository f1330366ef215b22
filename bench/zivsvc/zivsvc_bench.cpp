// The service list as pages use it, over a full port map of 256 devices
// with three services each: the list of every device's service object, and
// one service found by its device's address.
#include <benchmark/benchmark.h>
#include <string>
#include "Content.h"
#include "PortMap.h"
#include "ZivSvc.h"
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

std::u16string Address(int i) { return u"10.0." + qv::ToUtf16(std::to_string(i / 250)) + u"." + qv::ToUtf16(std::to_string(i % 250)); }

qv::ComPtr<IContent> Device(int i) {
    auto d = Make<IContent>(u"RADIZ.DeviceContent.1");
    std::u16string n = qv::ToUtf16(std::to_string(i));
    Put(d.get(), &IContent::put_PortID, u"MAC" + n);
    Put(d.get(), &IContent::put_Model, u"QV Plotara " + n);
    Put(d.get(), &IContent::put_Address, Address(i));
    Put(d.get(), &IContent::put_AddressType, u"IP");
    auto list = Make<IIterator>(u"RADIZ.ServiceList.1");
    for (const char16_t* port : {u"8090", u"8085", u"8086"}) {
        auto svc = Make<IContent>(u"RADIZ.ServiceContent.1");
        Put(svc.get(), &IContent::put_ServiceID, u"urn:WSS:" + n + u"-" + port);
        Put(svc.get(), &IContent::put_ServiceAddress, u"http://" + Address(i) + u":" + port + u"/");
        list->Add(svc.get());
    }
    d->put_ServiceList(list.get());
    return d;
}

class Profile {
public:
    explicit Profile(int devices) {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        ok_ = true;
        for (const char* m : {"qvxml", "qvliTickets", "qvliArchives", "qvliDevContent", "qvliSvcContent", "qvliSvcList",
                              "qvliDevList", "qvliPortMap", "qvliFinder", "qvliZivSvc"})
            ok_ = ok_ && qv::test::RegisterModule(m);
        auto map = Make<IPortMap>(u"RADIZ.PortMap");
        ok_ = ok_ && map;
        for (int i = 0; ok_ && i < devices; ++i) ok_ = map->Add(Device(i).get()) == S_OK;
        list_ = Make<IPUListServices>(u"RADIZ.ASIPUListServices");
        ok_ = ok_ && list_;
    }
    ~Profile() {
        list_.reset();
        CoUninitialize();
    }
    bool ok() const { return ok_; }
    IPUListServices* list() const { return list_.get(); }

private:
    qv::test::ScopedRoot root_;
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
        if (!walk || walk->Last(last.put()) != S_OK) return state.SkipWithError("empty list");
        benchmark::DoNotOptimize(last.get());
    }
    state.counters["services"] = kDevices;
}
BENCHMARK(BM_ServiceListOf256Devices)->Unit(benchmark::kMillisecond);

void BM_FindOneOf256ByAddress(benchmark::State& state) {
    Profile profile(kDevices);
    if (!profile.ok()) return state.SkipWithError("setup failed");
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
