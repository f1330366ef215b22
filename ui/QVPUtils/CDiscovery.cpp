// "ZEZOD.Discovery": IDiscovery over the service facades, with
// _IDiscoveryEvents. An apartment object: its members, its hidden window
// and its event run on the creating thread. Its two workers, one discovery
// and one port-map sync at a time, touch only the result (under resultLock_)
// and the transaction table (under txLock_); the discovery reports its end
// to the window by WM_USER+1.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "Classes.h"
#include "DeviceXml.h"
#include "EventHandlerDispContainer.h"
#include "PUService.h"
#include "QVPUtils.h"
#include "UiLog.h"
#include "Utilities.h"
#include "ZivSvc.h"
#include "com/connpoint.h"
#include "common/CallByName.h"
#include "common/Component.h"
#include "common/WorkerThread.h"
#include "common/XMLDomHelpers.h"
#include "proc/proc.h"
#include "ui/ui.h"
#include "xml/msxml.h"

namespace utils {
namespace {

const qv::ErrorSource kErrors{u"ZEZOD.Discovery", &IID_IDiscovery, 1, {}};
constexpr UINT kDiscovered = WM_USER + 1;
const char16_t kWindowClass[] = u"ZEZOD:DiscoveryNotify";

std::u16string Read(IPUService* s, HRESULT (IPUService::*get)(BSTR*)) {
    qv::Bstr b;
    (s->*get)(b.put());
    return b.str();
}

std::u16string TextOf(const VARIANT& v) {
    return v.vt == VT_BSTR && v.bstrVal ? std::u16string(v.bstrVal, SysStringLen(v.bstrVal)) : std::u16string();
}

// The first "Devices" object below root, for its CreateDevice; null when none.
qv::ComPtr<IDispatch> DevicesSource(IUnknown* root) {
    qv::ComPtr<IDispatch> d;
    if (!root || FAILED(root->QueryInterface(IID_IDispatch, d.put_void()))) return nullptr;
    qv::Variant collection, first;
    if (FAILED(qv::CallByName(d.get(), u"GetObjectsByType", qv::Args().Ref(VT_VARIANT, &collection.v).Text(u"Devices").Text(u"").I4(1))))
        return nullptr;
    if ((collection.v.vt != VT_DISPATCH && collection.v.vt != VT_UNKNOWN) || !collection.v.punkVal) return nullptr;
    qv::ComPtr<IDispatch> c;
    if (FAILED(collection.v.punkVal->QueryInterface(IID_IDispatch, c.put_void()))) return nullptr;
    if (FAILED(qv::CallByName(c.get(), u"Item", qv::Args().I4(0).Text(u""), DISPATCH_METHOD, first.put()))) return nullptr;
    if ((first.v.vt != VT_DISPATCH && first.v.vt != VT_UNKNOWN) || !first.v.punkVal) return nullptr;
    qv::ComPtr<IDispatch> devices;
    first.v.punkVal->QueryInterface(IID_IDispatch, devices.put_void());
    return devices;
}

// One discovery's outcome, as ZIVServiceDisovery gives it.
struct Found {
    HRESULT hr = S_OK;
    LONG count = 0;
    std::u16string document;
    bool written = false;  // false: the outputs stay as the caller had them
};

// A network search's end: false (S_FALSE, no devices) when it failed.
bool Searched(HRESULT hr, Found* f) {
    if (FAILED(hr)) {
        QV_LOG(0x901, "CDiscovery::ZIVServiceDisovery() - error: RefreshServiceList failed!!!");
        *f = Found{S_FALSE, 0, std::u16string(), true};
        return false;
    }
    QV_LOG(0xC40, "CDiscovery::ZIVServiceDisovery() - RefreshServiceList succeeded");
    return true;
}

// The calling thread's facade objects; false with the class 1 line.
HRESULT Initialized(const char* listFailure, qv::ComPtr<IPUListServices>* list) {
    qv::ComPtr<IInitializer> init;
    HRESULT hr = qv::CreateByProgId(VIPROGID_Initializer, init);
    if (FAILED(hr)) {
        QV_LOG(1, "CDiscovery::ZIVServiceDisovery - error:CreateInstance on ZIV.Initializer failed!!!");
        return hr;
    }
    QV_LOG(0x440, "CDiscovery::ZIVServiceDisovery - Calling ZIV Initialize...");
    hr = init->Initialize(GetCurrentProcessId());
    if (FAILED(hr)) {
        QV_LOG(1, "CDiscovery::ZIVServiceDisovery - error:Drelm ZIV's Initialize method failed!!!");
        return hr;
    }
    hr = qv::CreateByProgId(VIPROGID_PUListServices, *list);
    if (FAILED(hr)) QV_LOG(1, listFailure);
    return hr;
}

class CDiscovery final
    : public qv::AggregatableComObject<CDiscovery, qv::DispatchImpl<CDiscovery, IDiscovery>, ISupportErrorInfo,
                                       qv::ConnectionPointContainerImpl<CDiscovery>> {
public:
    CDiscovery() : events_(this, IID__IDiscoveryEvents) { AddConnectionPoint(&events_); }
    QV_DECL_IDiscovery
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID_IDiscovery ? S_OK : S_FALSE; }

private:
    ~CDiscovery() override;
    static LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    Found Discover(const std::u16string& address, const std::u16string& hops, bool pfOnly);
    Found FromManifest(const std::u16string& address, bool pfOnly);
    HRESULT DiscoverNow(const std::u16string& address, const std::u16string& hops, bool pfOnly, BSTR* devices);
    void Run(unsigned generation);
    HRESULT StartAsync(const char* failure);
    void Sync(LONG id);

    // Read and written on the object's thread only.
    LONG priority_ = 0;
    HWND window_ = nullptr;
    bool discovering_ = false;
    std::unique_ptr<qv::WorkerThread> discovery_;
    std::vector<std::unique_ptr<qv::WorkerThread>> stopped_;  // terminated runs, joined on release
    CEventHandlerDispContainer handlers_;
    qv::ConnectionPoint<IDispatch> events_;

    // The discovery's arguments and result, shared with its worker.
    std::mutex resultLock_;
    std::u16string addresses_, hops_, devices_;
    bool pfOnly_ = true;
    ULONG count_ = 0;
    unsigned generation_ = 0;  // a terminated run's result is dropped

    std::mutex txLock_;
    LONG nextId_ = 0;
    std::map<LONG, std::vector<std::u16string>> transactions_;
    std::mutex syncLock_;
    bool syncing_ = false;
    bool syncStarted_ = false;
    qv::WorkerThread sync_;

    qv::ObjectLog log_{"ZEZOD.Utilities"};
};

CDiscovery::~CDiscovery() {
    if (discovering_) {
        {
            std::lock_guard<std::mutex> l(resultLock_);
            ++generation_;
        }
        QV_LOG(0x2000, "Discovery::FinalRelease - terminated existing Discovery thread.");
    }
    if (syncStarted_) {
        QV_LOG(0x2000, "Discovery::FinalRelease - warning: Waiting for portmap sync thread to terminate!!!");
        sync_.Join();
        QV_LOG(0x2000, "Discovery::FinalRelease: Sync thread termination succeeded!!!");
    }
    // A dropped run ends within the search's own time-outs; its result goes nowhere.
    if (discovery_) discovery_->Join();
    for (auto& w : stopped_) w->Join();
    if (window_) DestroyWindow(window_);
}

LRESULT CDiscovery::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_DESTROY) return 0;
    if (msg != kDiscovered) return DefWindowProcW(hwnd, msg, wParam, lParam);
    auto* self = reinterpret_cast<CDiscovery*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return 0;
    {
        std::lock_guard<std::mutex> l(self->resultLock_);
        if (static_cast<unsigned>(wParam) != self->generation_) return 0;
    }
    self->AddRef();
    ULONG count;
    std::u16string devices;
    {
        std::lock_guard<std::mutex> l(self->resultLock_);
        count = self->count_;
        devices = self->devices_;
    }
    qv::ComPtr<IDispatch> me;
    self->QueryInterface(IID_IDiscovery, me.put_void());
    qv::Args args;
    args.Dispatch(me.get()).Number(count).Text(devices);
    qv::Variant result;
    self->handlers_.FireEvent(DISPID__IDiscoveryEvents_OnDiscoveryComplete, args.Params(), result.put(), u"OnDiscoveryComplete",
                              self->events_.Sinks());
    if (self->discovery_) self->discovery_->Join();
    self->discovering_ = false;
    self->Release();
    return 0;
}

Found CDiscovery::FromManifest(const std::u16string& address, bool pfOnly) {
    Found f;
    f.written = true;
    qv::ComPtr<IXMLDOMDocument> doc;
    VARIANT_BOOL loaded = VARIANT_FALSE;
    qv::Variant path;
    path.v.vt = VT_BSTR;
    path.v.bstrVal = qv::MakeBstr(qv::ToUtf16(ModuleFolder() + "/plugins/StaticDeviceManifest.xml")).detach();
    if (FAILED(qv::CreateByProgId(u"Msxml2.DOMDocument.4.0", doc)) || doc->load(path.v, &loaded) != S_OK || loaded != VARIANT_TRUE) {
        QV_LOG(0x200, "Warning: StaticDevicesManifest file not found");
        return f;
    }
    qv::ComPtr<IXMLDOMNodeList> nodes;
    if (address.empty()) {
        doc->selectNodes(qv::Bstr(pfOnly ? u"//Device[@printersfolder='true']" : u"//Device"), nodes.put());
    } else {
        qv::ComPtr<IXMLDOMElement> root;
        if (doc->get_documentElement(root.put()) == S_OK && root) root->selectNodes(qv::Bstr(u"Device"), nodes.put());
    }
    LONG n = 0;
    if (nodes) nodes->get_length(&n);
    std::u16string devices;
    for (LONG i = 0; i < n; ++i) {
        qv::ComPtr<IXMLDOMNode> node;
        qv::Bstr xml;
        if (nodes->get_item(i, node.put()) != S_OK || !node) continue;
        // The address is compared here, never written into the query.
        if (!address.empty() && qv::dom::GetAttribute(node.get(), u"serviceuri").find(address) == std::u16string::npos) continue;
        if (node->get_xml(xml.put()) != S_OK) continue;
        devices += xml.str();
        ++f.count;
    }
    if (f.count == 0) return f;
    f.document = u"<Devices>" + devices + kDevicesEnd;
    return f;
}

Found CDiscovery::Discover(const std::u16string& address, const std::u16string& hopsIn, bool pfOnly) {
    QV_LOG(0x10, "CDiscovery::ZIVServiceDisovery - Enter | address=%S | hops=%S | printerfolder=%S", address.c_str(), hopsIn.c_str(),
            pfOnly ? u"true" : u"false");
    std::u16string hops = hopsIn.empty() ? u"1" : hopsIn;
    if (qv::ui::LogAdmits(0x200)) return FromManifest(address, pfOnly);
    Found f;
    try {
        qv::ComPtr<IPUListServices> list;
        f.hr = Initialized("CDiscovery::ZIVServiceDisovery - error:CreateInstance on ZIV.PUListServices failed!!!", &list);
        if (FAILED(f.hr)) return f;
        qv::Bstr intent(SearchIntent(address, hops));
        qv::ComPtr<IUnknown> services;
        if (pfOnly) {
            QV_LOG(0xC40, "CDiscovery::ZIVServiceDisovery - Printer Folder Discovery - invoking GetServiceList | ip=%S", address.c_str());
            if (FAILED(list->GetServiceList(intent, services.put()))) {
                QV_LOG(0x901, "CDiscovery::ZIVServiceDisovery - error: Drelm ZIV GetServiceList() failed!!! Returning no devices found!");
                f.hr = S_FALSE;
                return f;
            }
            QV_LOG(0xC40, "CDiscovery::ZIVServiceDisovery - GetServiceList() succeeded");
        } else if (address.size() >= 3) {
            QV_LOG(0xC40, "CDiscovery::ZIVServiceDisovery() - Network Discovery - invoking RefreshServiceList | IP=%S", address.c_str());
            if (!Searched(list->RefreshServiceList(intent, services.put()), &f)) return f;
        } else {
            QV_LOG(0xC40, "CDiscovery::ZIVServiceDisovery() - Network Discovery - invoking FastRefreshServiceList | IP=%S", address.c_str());
            qv::Variant rows;
            if (!Searched(list->FastRefreshServiceList(intent, rows.put()), &f)) return f;
            SAFEARRAY* sa = (rows.v.vt & VT_ARRAY) ? ((rows.v.vt & VT_BYREF) ? *rows.v.pparray : rows.v.parray) : nullptr;
            LONG lo = 0, hi = -1;
            if (!sa || FAILED(SafeArrayGetLBound(sa, 1, &lo)) || FAILED(SafeArrayGetUBound(sa, 1, &hi))) {
                QV_LOG(0x901, "CDiscovery::ZIVServiceDisovery() - Failed to create safe array of printers");
                f.hr = S_FALSE;
                return f;
            }
            QV_LOG(0x901, "CDiscovery::ZIVServiceDisovery() - Bounds are %ld and %ld", static_cast<long>(lo), static_cast<long>(hi));
            f.document = kDevicesProlog;
            LONG lo2 = 0;
            SafeArrayGetLBound(sa, 2, &lo2);
            for (LONG r = lo; r <= hi; ++r) {
                qv::Variant model, addr;
                LONG at[2] = {r, lo2};
                f.hr = SafeArrayGetElement(sa, at, &model.v);
                at[1] = lo2 + 1;
                f.hr = SafeArrayGetElement(sa, at, &addr.v);
                std::u16string m = TextOf(model.v), a = TextOf(addr.v);
                QV_LOG(0x901, "CDiscovery::ZIVServiceDisovery() - found this: %S e %S", m.c_str(), a.c_str());
                f.document += FastElement(m, a);
            }
            f.document += kDevicesEnd;
            f.count = hi - lo + 1;
            f.written = true;
            QV_LOG(0x10, "CDiscovery::ZIVServiceDisovery - Exit");
            return f;
        }
        qv::ComPtr<IPUServiceIterator> it;
        f.hr = services ? services->QueryInterface(IID_IPUServiceIterator, it.put_void()) : E_NOINTERFACE;
        if (FAILED(f.hr)) {
            QV_LOG(1, "CDiscovery::ZIVServiceDisovery() - error: pServiceList->QueryInterface FAILED!!!");
            QV_LOG(0x10, "CDiscovery::ZIVServiceDisovery - Exit");
            return f;
        }
        VARIANT_BOOL more = VARIANT_FALSE;
        f.hr = it->HasNext(&more);
        if (f.hr != S_OK || more != VARIANT_TRUE) {
            QV_LOG(0x42, "CDiscovery::ZIVServiceDisovery() - No Services Discovered");
            QV_LOG(0x10, "CDiscovery::ZIVServiceDisovery - Exit");
            return f;
        }
        f.document = kDevicesProlog;
        while (more == VARIANT_TRUE) {
            QV_LOG(2, "CDiscovery::ZIVServiceDisovery() - Service Discovered!!!");
            qv::ComPtr<IUnknown> next;
            qv::ComPtr<IPUService> svc;
            f.hr = it->Next(next.put());
            if (FAILED(f.hr) || !next || FAILED(f.hr = next->QueryInterface(IID_IPUService, svc.put_void()))) break;
            LONG supported = 0, inPf = 0;
            if (svc->IsSupported(&supported) == S_OK && supported) {
                bool taken = !pfOnly || (svc->InPrintersFolder(&inPf) == S_OK && inPf == 1);
                ServiceFields s{Read(svc.get(), &IPUService::get_serviceID), Read(svc.get(), &IPUService::get_serviceURI),
                                Read(svc.get(), &IPUService::get_portID), Read(svc.get(), &IPUService::get_model),
                                Read(svc.get(), &IPUService::get_friendlyName), Read(svc.get(), &IPUService::get_address),
                                Read(svc.get(), &IPUService::get_hostname), Read(svc.get(), &IPUService::get_addressType),
                                Read(svc.get(), &IPUService::get_homepage)};
                svc->InPrintersFolder(&inPf);
                s.supported = true;
                s.inPrintersFolder = inPf != 0;
                QV_LOG(1, "PUServiceIterator returned: %S . as ServiceID.  ", s.serviceId.c_str());
                QV_LOG(1, "PUServiceIterator returned: %S . as ServiceURI. ", s.serviceUri.c_str());
                QV_LOG(1, "PUServiceIterator returned: %S . as Service friendlyName.", s.friendlyName.c_str());
                QV_LOG(1, "The device is supported");
                std::u16string element = DeviceElement(s);
                if (taken) {
                    QV_LOG(0x440, "CDiscovery::ZIVServiceDisovery() - Discovered Device: %S", element.c_str());
                    f.document += element;
                    ++f.count;
                } else if (qv::ui::LogAdmits(0x40) || qv::ui::LogAdmits(0x400)) {
                    QV_LOG(0x440, "CDiscovery::ZIVServiceDisovery() - skipping device: %S", element.c_str());
                }
            }
            if (it->HasNext(&more) != S_OK) more = VARIANT_FALSE;
        }
        f.document += kDevicesEnd;
        f.written = true;
    } catch (...) {
        QV_LOG(0x101, "CDiscovery::ZIVServiceDisovery - ERROR Drelm ZIV Discovery Threw and Exception!!");
        f = Found{E_FAIL, 0, u"<Devices/>", true};
    }
    QV_LOG(0x10, "CDiscovery::ZIVServiceDisovery - Exit");
    return f;
}

void CDiscovery::Run(unsigned generation) {
    HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::u16string list, hops;
    bool pfOnly;
    {
        std::lock_guard<std::mutex> l(resultLock_);
        count_ = 0;
        list = addresses_;
        hops = hops_;
        pfOnly = pfOnly_;
    }
    std::vector<std::u16string> addresses = SplitAddresses(list);
    LONG total = 0;
    std::u16string result;
    if (addresses.empty()) {
        Found f = Discover(list, hops, pfOnly);
        total = f.count;
        result = f.document;
    } else {
        std::vector<std::u16string> taken;
        std::u16string last;
        for (const std::u16string& a : addresses) {
            Found f = Discover(a, hops, pfOnly);
            last = f.document;
            std::u16string elements;
            if (f.hr != S_OK || !DeviceElements(f.document, &elements) || f.count < 1) {
                QV_LOG(0x901, "CDiscovery::ZIVServiceDisovery - error: Could not discover %S properly!", a.c_str());
                continue;
            }
            total += f.count;
            taken.push_back(f.document);
        }
        result = total > 0 ? MergeDocuments(taken) : last;
    }
    HWND window;
    {
        std::lock_guard<std::mutex> l(resultLock_);
        if (generation != generation_) window = nullptr;
        else {
            count_ = static_cast<ULONG>(total);
            devices_ = result;
            window = window_;
        }
    }
    if (window) PostMessageW(window, kDiscovered, generation, 0);
    if (SUCCEEDED(init)) CoUninitialize();
}

HRESULT CDiscovery::StartAsync(const char* failure) {
    if (!window_) {
        static std::once_flag registered;
        std::call_once(registered, [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = &CDiscovery::WindowProc;
            wc.lpszClassName = kWindowClass;
            RegisterClassW(&wc);
        });
        HWND w = CreateWindowExW(0, kWindowClass, u"", WS_POPUP, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        if (!w) return E_FAIL;
        SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        std::lock_guard<std::mutex> l(resultLock_);
        window_ = w;
    }
    if (discovering_) return S_OK;
    if (discovery_) discovery_->Join();
    discovery_ = std::make_unique<qv::WorkerThread>();
    unsigned generation;
    {
        std::lock_guard<std::mutex> l(resultLock_);
        generation = generation_;
    }
    bool started = false;
    try {
        started = discovery_->Start([this, generation](qv::WorkerThread::Control&) { Run(generation); });
    } catch (const std::system_error&) {
    }
    if (!started) {
        QV_LOG(1, failure);
        return E_FAIL;
    }
    discovering_ = true;
    return S_OK;
}

HRESULT CDiscovery::get_ThreadPriority(LONG* p) { return qv::ReturnValue(priority_, p); }
// Kept for the pages; the workers run at the process's own priority.
HRESULT CDiscovery::put_ThreadPriority(LONG p) {
    priority_ = p;
    return S_OK;
}
HRESULT CDiscovery::attachEvent(BSTR event, IDispatch* handler) {
    return qv::Guard(kErrors, [&] { return handlers_.AttachEvent(std::u16string(qv::View(event)), handler); });
}
HRESULT CDiscovery::detachEvent(BSTR event, IDispatch* handler) {
    return qv::Guard(kErrors, [&] { return handlers_.DetachEvent(std::u16string(qv::View(event)), handler); });
}
HRESULT CDiscovery::ZIVServiceDisovery(BSTR address, BSTR hops, VARIANT_BOOL pfOnly, LONG* num, BSTR* devices) {
    return qv::Guard(kErrors, [&] {
        Found f = Discover(std::u16string(qv::View(address)), std::u16string(qv::View(hops)), pfOnly != 0);
        if (f.written) {
            if (num) *num = f.count;
            if (devices) *devices = qv::MakeBstr(f.document).detach();
        }
        return f.hr;
    });
}
HRESULT CDiscovery::PrinterFolderDiscovery(VARIANT_BOOL async, BSTR* devices) {
    return qv::Guard(kErrors, [&] {
        QV_LOG(5, "(PrinterFolderAutoDiscovery) ");
        {
            std::lock_guard<std::mutex> l(resultLock_);
            addresses_.clear();
            hops_.clear();
            pfOnly_ = true;
            devices_.clear();
        }
        if (async) {
            HRESULT hr = StartAsync("CDiscovery::PrinterFolderDiscovery() - error: unable to create DeviceDiscoveryThread thread!!!");
            if (FAILED(hr)) return hr;
        } else {
            HRESULT hr = DiscoverNow(u"", u"", true, devices);
            if (SUCCEEDED(hr)) QV_LOG(5, "(PrinterFolderAutoDiscovery) SUCCEEDED!!");
            return hr;
        }
        QV_LOG(5, "(PrinterFolderAutoDiscovery) SUCCEEDED!!");
        return S_OK;
    });
}
HRESULT CDiscovery::NetworkDiscovery(BSTR ip, BSTR hops, VARIANT_BOOL async, BSTR* devices) {
    return qv::Guard(kErrors, [&] {
        {
            std::lock_guard<std::mutex> l(resultLock_);
            addresses_ = qv::View(ip);
            hops_ = qv::View(hops);
            pfOnly_ = false;
            devices_.clear();
        }
        if (async) return StartAsync("CDiscovery::NetworkDiscovery() - error: unable to create DeviceDiscoveryThread thread!!!");
        return DiscoverNow(std::u16string(qv::View(ip)), std::u16string(qv::View(hops)), false, devices);
    });
}

// A discovery on the calling thread: its count stays, its document goes to the caller.
HRESULT CDiscovery::DiscoverNow(const std::u16string& address, const std::u16string& hops, bool pfOnly, BSTR* devices) {
    Found f = Discover(address, hops, pfOnly);
    std::lock_guard<std::mutex> l(resultLock_);
    if (f.written) count_ = static_cast<ULONG>(f.count);
    if (FAILED(f.hr)) {
        QV_LOG(1, "ERROR(PrinterFolderDiscovery)ZIVAutoDiscovery FAILED ");
        return f.hr;
    }
    if (devices && f.written) *devices = qv::MakeBstr(f.document).detach();
    return f.hr;
}
HRESULT CDiscovery::get_DevicesDiscovered(BSTR* out) {
    if (!out) return E_POINTER;
    std::lock_guard<std::mutex> l(resultLock_);
    if (!devices_.empty()) *out = qv::MakeBstr(devices_).detach();
    return S_OK;
}
HRESULT CDiscovery::get_NumDevicesDiscovered(ULONG* out) {
    if (!out) return E_POINTER;
    std::lock_guard<std::mutex> l(resultLock_);
    *out = count_;
    return S_OK;
}
// The run in progress is dropped, not waited for: its result goes nowhere
// and no event follows; its thread is joined on release.
HRESULT CDiscovery::TerminateNetworkDiscovery() {
    if (!discovering_) return S_OK;
    {
        std::lock_guard<std::mutex> l(resultLock_);
        ++generation_;
    }
    stopped_.push_back(std::move(discovery_));
    discovering_ = false;
    QV_LOG(2, "Discovery::TerminateNetworkDiscovery - terminated existing Discovery thread.");
    return S_OK;
}

// ---- the registry operations -------------------------------------------------

HRESULT CDiscovery::CreateDataManagerDevices(BSTR deviceXml, BSTR* result) {
    return qv::Guard(kErrors, [&] {
        qv::ComPtr<IUnknown> manager;
        qv::ComPtr<IDispatch> devices;
        if (SUCCEEDED(qv::CreateByProgId(u"ZEZOD.DataManagerSingleton", manager))) devices = DevicesSource(manager.get());
        if (!devices) {
            qv::ComPtr<IDispatch> doc;
            qv::Variant root;
            HRESULT hr = qv::CreateByProgId(u"ZEZOD.DOMFXDocument", doc);
            if (SUCCEEDED(hr)) hr = qv::CallByName(doc.get(), u"Properties", qv::Args().I4(8), DISPATCH_PROPERTYPUT);
            if (SUCCEEDED(hr))
                hr = qv::CallByName(doc.get(), u"ModuleMappings",
                                    qv::Args().Text(u"<Modules><Module id='DataManager' progid='ZEZOD.DataManager'/></Modules>"),
                                    DISPATCH_PROPERTYPUT);
            if (SUCCEEDED(hr)) hr = qv::CallByName(doc.get(), u"Load", qv::Args().Text(u"<DataManager/>"));
            if (FAILED(hr)) {
                QV_LOG(1, "ZIVServiceDisovery() - error: Data Manager load failed!!!");
            } else if (SUCCEEDED(qv::CallByName(doc.get(), u"DocumentObject", qv::Args(), DISPATCH_PROPERTYGET, root.put())) &&
                       (root.v.vt == VT_DISPATCH || root.v.vt == VT_UNKNOWN)) {
                devices = DevicesSource(root.v.punkVal);
            }
        }
        if (!devices) {
            QV_LOG(1, "DataMgr is NULL");
            return S_OK;
        }
        qv::Variant out;
        qv::CallByName(devices.get(), u"CreateDevice", qv::Args().Text(qv::View(deviceXml)), DISPATCH_METHOD, out.put());
        if (result && out.v.vt == VT_BSTR) *result = qv::MakeBstr(TextOf(out.v)).detach();
        return S_OK;
    });
}
HRESULT CDiscovery::ZIVDeleteDevice(BSTR portId) {
    return qv::Guard(kErrors, [&] {
        qv::ComPtr<IPUListServices> list;
        HRESULT hr = Initialized("CDiscovery::ZIVServiceDisovery - error:CreateInstance on RADIZ.ASIPUListServices failed!!!", &list);
        return FAILED(hr) ? hr : list->DeleteDevice(portId);
    });
}

HRESULT CDiscovery::generateUniqueId(LONG* id) {
    if (!id) return E_POINTER;
    std::lock_guard<std::mutex> l(txLock_);
    *id = nextId_++;
    return S_OK;
}

// Items stay wide text: port ids are not bent through a code page.
HRESULT CDiscovery::push(LONG id, BSTR item) {
    return qv::Guard(kErrors, [&] {
        std::lock_guard<std::mutex> l(txLock_);
        transactions_[id].emplace_back(qv::View(item));
        return S_OK;
    });
}

// A commit while a sync runs is dropped (its items stay); one of an id
// never pushed syncs nothing, since an empty list would empty the registry.
HRESULT CDiscovery::commit(LONG id) {
    return qv::Guard(kErrors, [&] {
        {
            std::lock_guard<std::mutex> t(txLock_);
            if (!transactions_.count(id)) return S_OK;
        }
        std::lock_guard<std::mutex> l(syncLock_);
        if (syncing_) return S_OK;
        syncing_ = true;
        sync_.Join();
        bool started = false;
        try {
            started = sync_.Start([this, id](qv::WorkerThread::Control&) { Sync(id); });
        } catch (const std::system_error&) {
        }
        if (!started) syncing_ = false;
        else syncStarted_ = true;
        return S_OK;
    });
}

void CDiscovery::Sync(LONG id) {
    HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::vector<std::u16string> items;
    {
        std::lock_guard<std::mutex> l(txLock_);
        auto it = transactions_.find(id);
        if (it != transactions_.end()) {
            items = std::move(it->second);
            transactions_.erase(it);
        }
    }
    qv::ComPtr<IPUListServices> list;
    if (SUCCEEDED(Initialized("CDiscovery::ZIVServiceDisovery - error:CreateInstance on ZIV.ListServices failed!!!", &list))) {
        SAFEARRAYBOUND b{static_cast<ULONG>(items.size()), 0};
        SAFEARRAY* sa = SafeArrayCreate(VT_BSTR, 1, &b);
        if (sa) {
            for (LONG i = 0; i < static_cast<LONG>(items.size()); ++i) {
                qv::Bstr s(items[static_cast<size_t>(i)]);
                SafeArrayPutElement(sa, &i, s.get());
            }
            qv::Variant v;
            v.v.vt = VT_ARRAY | VT_BSTR;
            v.v.parray = sa;
            list->SyncWithPortIdList(v.v);
        }
    }
    list = nullptr;
    {
        std::lock_guard<std::mutex> l(syncLock_);
        syncing_ = false;
    }
    if (SUCCEEDED(init)) CoUninitialize();
}

}  // namespace

HRESULT CreateDiscovery(IUnknown* outer, REFIID riid, void** ppv) { return CDiscovery::CreateInstance(outer, riid, ppv); }

}  // namespace utils
