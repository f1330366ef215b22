// Device records the record benchmarks build on: records made by ProgID
// with their text properties and services (their root: bench_root.h).
#pragma once
#include <string>
#include <utility>
#include <vector>
#include "Content.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "bench_root.h"

namespace qv::bench {

template <class I> qv::ComPtr<I> Make(const char16_t* progId) {
    qv::ComPtr<I> p;
    p.CoCreateInstance(progId, CLSCTX_INPROC_SERVER);
    return p;
}

using Putter = HRESULT (IContent::*)(BSTR);
using Fields = std::vector<std::pair<Putter, std::u16string>>;

inline qv::ComPtr<IContent> Record(const char16_t* progId, const Fields& fields) {
    auto r = Make<IContent>(progId);
    for (const auto& [put, value] : fields) (r.get()->*put)(qv::Bstr(value));
    return r;
}

// A device with its fields and one service per entry of services.
inline qv::ComPtr<IContent> Device(const Fields& fields, const std::vector<Fields>& services) {
    auto d = Record(u"RADIZ.DeviceContent.1", fields);
    auto list = Make<IIterator>(u"RADIZ.ServiceList.1");
    for (const Fields& s : services) list->Add(Record(u"RADIZ.ServiceContent.1", s).get());
    d->put_ServiceList(list.get());
    return d;
}

// The i-th device of a filled port map: port id "PORT<i>", an address and
// host name, three network services.
inline std::u16string MapPortId(int i) { return u"PORT" + qv::ToUtf16(std::to_string(i)); }
inline qv::ComPtr<IContent> MapDevice(int i) {
    std::u16string n = qv::ToUtf16(std::to_string(i));
    std::vector<Fields> services;
    for (const char16_t* port : {u"8090", u"8085", u"8086"})
        services.push_back({{&IContent::put_ServiceID, u"SVC" + n + u"-" + port},
                            {&IContent::put_ServiceAddress, u"http://10.0.0." + n + u":" + port + u"/"},
                            {&IContent::put_Transport, u"network"}});
    return Device({{&IContent::put_PortID, MapPortId(i)},
                   {&IContent::put_FriendlyName, u"Plotter " + n + u" & Co's"},
                   {&IContent::put_Model, u"Model " + n},
                   {&IContent::put_Address, u"10.0.0." + n},
                   {&IContent::put_HostName, u"printer" + n},
                   {&IContent::put_OtherInfo, u"Corvanne"}},
                  services);
}

}  // namespace qv::bench
