// What the service facade tests share: the port map fixture, a script's view
// of an object (members by name through IDispatch), and short readers of
// service objects and iterators.
#pragma once
#include <memory>
#include <string>
#include <vector>
#include "TicketAgent.h"
#include "ZivSvc.h"
#include "portmap_fixture.h"

namespace zivtest {

using portmaptest::Device;
using portmaptest::MakePortMap;
using portmaptest::MakeRecord;
using portmaptest::Put;
using portmaptest::WithService;
using qv::Bstr;

// Arguments of a call by name, in call order.
class Args {
public:
    Args& Text(std::u16string_view s) {
        auto v = std::make_unique<qv::Variant>(s);
        keep_.push_back(std::move(v));
        return *this;
    }
    Args& Null() {
        auto v = std::make_unique<qv::Variant>();
        v->v.vt = VT_BSTR;
        v->v.bstrVal = nullptr;
        keep_.push_back(std::move(v));
        return *this;
    }
    Args& Number(ULONG n) {
        auto v = std::make_unique<qv::Variant>();
        v->v.vt = VT_UI4;
        v->v.ulVal = n;
        keep_.push_back(std::move(v));
        return *this;
    }
    Args& Object(IUnknown* p) {
        auto v = std::make_unique<qv::Variant>();
        v->v.vt = VT_UNKNOWN;
        v->v.punkVal = p;
        if (p) p->AddRef();
        keep_.push_back(std::move(v));
        return *this;
    }
    // Takes the value (a VARIANT it then owns).
    Args& Value(VARIANT value) {
        auto v = std::make_unique<qv::Variant>();
        v->v = value;
        keep_.push_back(std::move(v));
        return *this;
    }
    std::vector<VARIANT> Reversed() const {
        std::vector<VARIANT> out;
        for (auto it = keep_.rbegin(); it != keep_.rend(); ++it) out.push_back((*it)->v);
        return out;
    }

private:
    std::vector<std::unique_ptr<qv::Variant>> keep_;
};

// A script's view of one dispatch interface: the object's IDispatch, or the
// dispatch part of a typed interface asked for by its IID.
class Script {
public:
    explicit Script(IUnknown* obj, REFIID iid = IID_IDispatch) {
        if (obj) obj->QueryInterface(iid, disp_.put_void());
    }
    explicit operator bool() const { return static_cast<bool>(disp_); }
    HRESULT Call(const char16_t* name, const Args& args = Args(), VARIANT* result = nullptr, WORD kind = DISPATCH_METHOD) {
        if (!disp_) return E_NOINTERFACE;
        std::u16string n = name;
        LPOLESTR names[] = {n.data()};
        DISPID id = DISPID_UNKNOWN;
        HRESULT hr = disp_->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
        if (FAILED(hr)) return hr;
        std::vector<VARIANT> vars = args.Reversed();
        DISPPARAMS dp{vars.data(), nullptr, static_cast<UINT>(vars.size()), 0};
        EXCEPINFO ex{};
        qv::Variant ignored;
        hr = disp_->Invoke(id, IID_NULL, 0, kind, &dp, result ? result : ignored.put(), &ex, nullptr);
        if (hr == DISP_E_EXCEPTION) hr = ex.scode;
        SysFreeString(ex.bstrSource);
        SysFreeString(ex.bstrDescription);
        SysFreeString(ex.bstrHelpFile);
        return hr;
    }
    // A text property or method result ("" when it is no text).
    std::u16string Text(const char16_t* name, const Args& args = Args(), HRESULT* result = nullptr,
                        WORD kind = DISPATCH_PROPERTYGET) {
        qv::Variant v;
        HRESULT hr = Call(name, args, v.put(), kind);
        if (result) *result = hr;
        return v.v.vt == VT_BSTR && v.v.bstrVal ? std::u16string(v.v.bstrVal, SysStringLen(v.v.bstrVal)) : u"";
    }
    // An object result (null when none).
    qv::ComPtr<IUnknown> Object(const char16_t* name, const Args& args = Args(), HRESULT* result = nullptr) {
        qv::Variant v;
        HRESULT hr = Call(name, args, v.put());
        if (result) *result = hr;
        qv::ComPtr<IUnknown> out;
        if ((v.v.vt == VT_UNKNOWN || v.v.vt == VT_DISPATCH) && v.v.punkVal) out = v.v.punkVal;
        return out;
    }
    LONG Number(const char16_t* name) {
        qv::Variant v;
        Call(name, Args(), v.put());
        return v.v.vt == VT_I4 ? v.v.lVal : -1;
    }

private:
    qv::ComPtr<IDispatch> disp_;
};

// One service object as a reader sees it through IPUService by name.
struct ServiceView {
    std::u16string portID, serviceID, serviceURI, model, friendlyName, address, addressType, homepage, hostname;
    LONG supported = -1, inPrintersFolder = -1;
};
inline ServiceView View(IUnknown* service) {
    ServiceView v;
    Script s(service, IID_IPUService);
    EXPECT_TRUE(s) << "no IPUService";
    if (!s) return v;
    v.portID = s.Text(u"portID");
    v.serviceID = s.Text(u"serviceID");
    v.serviceURI = s.Text(u"serviceURI");
    v.model = s.Text(u"model");
    v.friendlyName = s.Text(u"friendlyName");
    v.address = s.Text(u"address");
    v.addressType = s.Text(u"addressType");
    v.homepage = s.Text(u"homepage");
    v.hostname = s.Text(u"hostname");
    v.supported = s.Number(u"IsSupported");
    v.inPrintersFolder = s.Number(u"InPrintersFolder");
    return v;
}

// The port ids of an iterator's services, walked by name with HasNext/Next.
inline std::vector<std::u16string> PortIds(IUnknown* iterator) {
    std::vector<std::u16string> out;
    Script it(iterator, IID_IPUServiceIterator);
    EXPECT_TRUE(it) << "no IPUServiceIterator";
    for (int guard = 0; it && guard < 1000; ++guard) {
        qv::Variant more;
        if (it.Call(u"HasNext", Args(), more.put()) != S_OK || more.v.vt != VT_BOOL || more.v.boolVal != VARIANT_TRUE) break;
        HRESULT hr = S_OK;
        auto svc = it.Object(u"Next", Args(), &hr);
        EXPECT_EQ(S_OK, hr);
        if (!svc) break;
        out.push_back(View(svc.get()).portID);
    }
    return out;
}

inline qv::ComPtr<IUnknown> Create(const char16_t* progId) {
    qv::ComPtr<IUnknown> p;
    EXPECT_EQ(S_OK, p.CoCreateInstance(progId, CLSCTX_INPROC_SERVER)) << qv::ToUtf8(progId);
    return p;
}

// A device of the port map with an address and services (id, type, address).
struct Svc {
    std::u16string id, type, address;
};
inline qv::ComPtr<IContent> NetDevice(std::u16string_view portId, std::u16string_view address, std::vector<Svc> services,
                                      std::u16string_view friendlyName = {}) {
    auto d = Device(portId, friendlyName, u"QV Plotara 5000");
    if (!address.empty()) Put(d.get(), &IContent::put_Address, address);
    Put(d.get(), &IContent::put_AddressType, u"IP");
    qv::ComPtr<IIterator> list;
    EXPECT_EQ(S_OK, list.CoCreateInstance(u"RADIZ.ServiceList.1", CLSCTX_INPROC_SERVER));
    for (const Svc& s : services) {
        auto c = MakeRecord(u"RADIZ.ServiceContent.1");
        Put(c.get(), &IContent::put_ServiceID, s.id);
        if (!s.type.empty()) Put(c.get(), &IContent::put_ServiceType, s.type);
        if (!s.address.empty()) Put(c.get(), &IContent::put_ServiceAddress, s.address);
        EXPECT_EQ(S_OK, list->Add(c.get()));
    }
    EXPECT_EQ(S_OK, d->put_ServiceList(list.get()));
    return d;
}

class ZivTest : public portmaptest::PortMapTest {};

}  // namespace zivtest
