// The device data refresh manager by name, as the devices object and pages
// drive it: device data polled through the real dispatcher facades, the
// device-data handler and the ticket agent from the simulated printer
// qvjcsim, merged into the manager's children and announced to an advised
// sink, an attached handler function and a bound listener. A printer that
// answers slowly or not at all, a manager released while its request runs,
// and twenty devices served by no more than three workers, at a
// lowered priority.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <regex>
#include <thread>

#include "QVPDDM.h"
#include "QVPDOMFX.h"
#include "TicketInterfaces.h"
#include "bus_service.h"
#include "com/connpoint.h"
#include "com/owners.h"
#include "common/ComText.h"
#include "desktop.h"
#include "e2e_printer.h"
#include "event_sink.h"
#include "portmap_fixture.h"
#include "pump.h"
#include "registry/registry.h"
#include "text.h"
#include "thread_names.h"

QV_TEST_DESKTOP(qv::test::kSessionBus);

namespace {

using qv::test::EventSink;
using qv::test::W;

// The workers of the request pool, by their thread name.
int PoolThreads() { return qv::test::ThreadsNamed("qvxdm"); }

// One delivery, as "OnRefreshStart" or "OnRefreshComplete 0x0".
std::string Describe(DISPID id, const qv::test::SinkCall& c) {
    if (id == DISPID__IXDMManagerEvents_OnRefreshStart && c.args.size() == 1) return "OnRefreshStart";
    if (id == DISPID__IXDMManagerEvents_OnRefreshComplete && c.args.size() == 2 && c.types[1] == VT_ERROR)
        return "OnRefreshComplete " + c.texts[1];
    return "?";
}

// The events through the connection point (by DISPID) or as an attached
// function (DISPID 0, the event told by its arguments).
std::vector<std::string> Events(const EventSink& r) {
    std::vector<std::string> events;
    for (const qv::test::SinkCall& c : r.Calls()) {
        DISPID id = c.id;
        if (id == DISPID_VALUE)
            id = c.args.size() == 2 ? DISPID__IXDMManagerEvents_OnRefreshComplete : DISPID__IXDMManagerEvents_OnRefreshStart;
        events.push_back(Describe(id, c));
    }
    return events;
}
size_t Count(const EventSink& r, const std::string& what) {
    const std::vector<std::string> events = Events(r);
    return std::count(events.begin(), events.end(), what);
}
size_t Completions(const EventSink& r) {
    const std::vector<std::string> events = Events(r);
    return std::count_if(events.begin(), events.end(), [](const std::string& e) { return e.rfind("OnRefreshComplete", 0) == 0; });
}

class Listener final : public qv::ComObject<Listener, OLEDBSimpleProviderListener> {
public:
    HRESULT aboutToChangeCell(LONG, LONG) override { return S_OK; }
    HRESULT cellChanged(LONG, LONG) override { return S_OK; }
    HRESULT aboutToDeleteRows(LONG, LONG) override { return S_OK; }
    HRESULT deletedRows(LONG, LONG) override { return S_OK; }
    HRESULT aboutToInsertRows(LONG, LONG) override { return S_OK; }
    HRESULT insertedRows(LONG, LONG) override { return ++inserted, S_OK; }
    HRESULT rowsAvailable(LONG, LONG) override { return S_OK; }
    HRESULT transferComplete(OSPXFER) override { return S_OK; }
    int inserted = 0;

private:
    ~Listener() override = default;
};

const char kDictionaries[] = "http://schemas.qv-imaging.example/schemas/imaging/con/dictionaries/1.0/";

class XdmManager : public portmaptest::PortMapTest {
protected:
    void SetUp() override {
        PortMapTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(install_ = e2e::InstallSoapJobs(root()));
        ASSERT_TRUE(printer_.Start(MakeDir("printer")));
        qv::test::AgentInstall::AddDevice(u"P1", {{u"WSS1", printer_.Url(), u"SOAP"}});
        // A silent printer ends a read after a second.
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvanne\\Tessaly\\SoapJobs", 0, nullptr, 0, KEY_ALL_ACCESS,
                                                 nullptr, &key, nullptr));
        DWORD ms = 1000;
        RegSetValueExW(key, u"ReceiveTimeoutMs", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&ms), sizeof ms);
        RegCloseKey(key);

        const std::string folder = MakeDir("items");
        // The device's values reach the directive as the dispatcher's entity macros.
        sequence_ = folder + "/xdm.xml";
        ASSERT_TRUE(qv::test::WriteFile(
            sequence_, std::string("<!DOCTYPE dispatcher:DirectiveSequence [<!ENTITY ServiceID \"\"><!ENTITY ServiceURI \"\">]>"
                                   "<dispatcher:DirectiveSequence xmlns:dispatcher='urn:corvanne-vandu:xmldispatcher'>"
                                   "<dispatcher:Directive handlerid='ziv' apply='unique'><ServiceID>&ServiceID;</ServiceID>"
                                   "<ServiceURI>&ServiceURI;</ServiceURI><Query>/d:DeviceInformation</Query>"
                                   "<Namespaces><URI prefix='d'>") +
                           kDictionaries + "</URI></Namespaces></dispatcher:Directive></dispatcher:DirectiveSequence>"));
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_DOMFXModuleLoader, nullptr, CLSCTX_ALL, IID_IDOMFXModuleLoader, loader_.put_void()));
        ASSERT_EQ(S_OK, loader_->put_RootPath(qv::Bstr(u"FILE:///" + W(folder))));
        qv::Variant modules(u"<Modules><Module id='Device' progid='QvDOMFX.FixtureDataSource'/>"
                            u"<Module id='XDM' progid='ZEZOD.XDMManager'/><Module id='*' progid='QvDOMFX.FixtureDataSource'/></Modules>");
        qv::Variant none;
        ASSERT_EQ(S_OK, loader_->ParseXML(modules.v, none.v));
    }
    void TearDown() override {
        for (auto& d : devices_) d->RemoveAll();
        devices_.clear();
        managers_.clear();
        loader_ = nullptr;
        // The pool's workers end with the last manager.
        EXPECT_TRUE(PumpMessagesUntil([] { return PoolThreads() == 0; }, 5000));
        printer_.Stop();
        install_.reset();
        PortMapTest::TearDown();
    }

    // A device object with its "XDM" child; the manager, its events recorded.
    qv::ComPtr<IXDMManager> Device(const std::string& id, const std::string& xdm, const std::string& model = "QV 5000") {
        const std::string address = qv::ToUtf8(printer_.Url());
        qv::Variant xml(W("<Device id='" + id + "' model='" + model + "' serviceid='WSS1' serviceuri='" + address +
                          "'><XDM directivesequence='qvpufile:///" +
                          sequence_ + "' " + xdm + "/></Device>"));
        qv::Variant none;
        qv::ComPtr<IUnknown> made;
        EXPECT_EQ(S_OK, loader_->LoadModule(xml.v, nullptr, none.v, none.v, made.put()));
        qv::ComPtr<IDOMFXObject> device = made.As<IDOMFXObject>();
        if (!device) return nullptr;
        devices_.push_back(device);
        qv::Variant first;
        first.v.vt = VT_I4;
        first.v.lVal = 0;
        qv::ComPtr<IDOMFXObject> child;
        device->Item(first.v, nullptr, child.put());
        qv::ComPtr<IXDMManager> m = child ? child.As<IXDMManager>() : nullptr;
        if (m) managers_.push_back(m);
        return m;
    }
    // Advises a recorder and attaches another as the handler function of both events.
    void Watch(IXDMManager* m, qv::ComPtr<EventSink>& sink, qv::ComPtr<EventSink>& handler) {
        sink = EventSink::New(IID__IXDMManagerEvents);
        handler = EventSink::New();
        qv::ComPtr<IConnectionPointContainer> cpc;
        qv::ComPtr<IConnectionPoint> cp;
        ASSERT_EQ(S_OK, m->QueryInterface(IID_IConnectionPointContainer, cpc.put_void()));
        ASSERT_EQ(S_OK, cpc->FindConnectionPoint(IID__IXDMManagerEvents, cp.put()));
        DWORD cookie = 0;
        ASSERT_EQ(S_OK, cp->Advise(static_cast<IDispatch*>(sink.get()), &cookie));
        for (const char16_t* e : {u"OnRefreshStart", u"OnRefreshComplete"})
            ASSERT_EQ(S_OK, m->attachEvent(qv::Bstr(e), static_cast<IDispatch*>(handler.get())));
    }
    static std::string Xml(IXDMManager* m) {
        qv::Bstr b;
        m->ToXML(eRecurse | eResolveReferences, b.put());
        return b.utf8();
    }
    // The XML without the time of the last refresh.
    static std::string Data(IXDMManager* m) { return std::regex_replace(Xml(m), std::regex(" timestamp='[0-9]*'"), ""); }
    static std::string Attribute(IXDMManager* m, const char16_t* name) {
        qv::Variant v;
        m->GetAttribute(qv::Bstr(name), 0, v.put());
        return v.v.vt == VT_BSTR ? qv::ToUtf8(qv::View(v.v.bstrVal)) : "";
    }
    size_t Reads() { return printer_.TakeReads(); }

    std::unique_ptr<qv::test::AgentInstall> install_;
    e2e::Printer printer_;
    std::string sequence_;
    qv::ComPtr<IDOMFXModuleLoader> loader_;
    std::vector<qv::ComPtr<IDOMFXObject>> devices_;
    std::vector<qv::ComPtr<IXDMManager>> managers_;
};

TEST_F(XdmManager, PollsThePrinterMergesItsDataAndTellsSinksHandlersAndListeners) {
    auto m = Device("d1", "updateinterval='300' syncxdm='TRUE'");
    ASSERT_TRUE(m);
    qv::ComPtr<EventSink> sink, handler;
    ASSERT_NO_FATAL_FAILURE(Watch(m.get(), sink, handler));
    qv::ComPtr<Listener> listener(new Listener());
    qv::ComPtr<OLEDBSimpleProvider> rowset = m.As<OLEDBSimpleProvider>();
    ASSERT_TRUE(rowset);
    ASSERT_EQ(S_OK, rowset->addOLEDBSimpleProviderListener(listener.get()));
    EXPECT_EQ("", Attribute(m.get(), u"timestamp"));
    qv::Bstr id;
    m->get_Id(id.put());
    EXPECT_EQ(u"d1:xdm", id.str());

    // The first tick starts the pool's first worker, which waits before it serves.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(PumpMessagesUntil([&] { return Completions(*sink) >= 1; }, 20000));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));
    EXPECT_EQ((std::vector<std::string>{"OnRefreshStart", "OnRefreshComplete 0x0"}), Events(*sink));
    EXPECT_EQ(Events(*sink), Events(*handler));
    const std::string xml = Xml(m.get());
    EXPECT_NE(std::string::npos, xml.find("CN12345678")) << xml;
    EXPECT_NE(std::string::npos, xml.find("Lab")) << xml;
    EXPECT_NE("", Attribute(m.get(), u"timestamp"));
    EXPECT_EQ(1, listener->inserted);

    // The manager binds as itself; a member through one proxy per qualifier,
    // re-targeted to the member's new object by every refresh.
    qv::ComPtr<IUnknown> self, me, proxy, again, before, after;
    ASSERT_EQ(S_OK, m->msDataSourceObject(qv::Bstr(u""), self.put()));
    m->QueryInterface(IID_IUnknown, me.put_void());
    EXPECT_EQ(me.get(), self.get());
    ASSERT_EQ(S_OK, m->msDataSourceObject(qv::Bstr(u"x:SerialNumber"), proxy.put()));
    ASSERT_EQ(S_OK, m->msDataSourceObject(qv::Bstr(u"x:SerialNumber"), again.put()));
    EXPECT_EQ(proxy.get(), again.get());
    qv::ComPtr<IDSOXMLElementProxy> p = proxy.As<IDSOXMLElementProxy>();
    ASSERT_TRUE(p);
    ASSERT_EQ(S_OK, p->get_Target(before.put()));
    ASSERT_TRUE(before);

    // SyncXDM re-arms the timer: the running worker serves the next polls, with no new start.
    ASSERT_TRUE(PumpMessagesUntil([&] { return Completions(*sink) >= 3; }, 10000));
    EXPECT_EQ(1u, Count(*sink, "OnRefreshStart"));
    EXPECT_EQ(Completions(*sink), Count(*sink, "OnRefreshComplete 0x0"));
    EXPECT_GE(listener->inserted, 3);
    EXPECT_GE(Reads(), 3u);
    EXPECT_EQ(1, PoolThreads());
    ASSERT_EQ(S_OK, p->get_Target(after.put()));
    EXPECT_TRUE(after && after.get() != before.get());

    // Switched off, polling stops; Refresh still reads.
    ASSERT_EQ(S_OK, m->put_SyncXDM(VARIANT_FALSE));
    PumpMessagesUntil([] { return false; }, 800);
    const size_t settled = Completions(*sink);
    PumpMessagesUntil([] { return false; }, 800);
    EXPECT_EQ(settled, Completions(*sink));
    ASSERT_EQ(S_OK, m->Refresh());
    ASSERT_TRUE(PumpMessagesUntil([&] { return Completions(*sink) == settled + 1; }, 5000));
}

// A device that stops answering no longer shows its last state: the
// failed refresh empties the data (the manager's own fields stay) and
// tells the consumers, and the next answer fills it again.
TEST_F(XdmManager, AFailedRefreshEmptiesTheDataAndTellsTheConsumers) {
    auto m = Device("d1", "");
    ASSERT_TRUE(m);
    qv::ComPtr<EventSink> sink, handler;
    ASSERT_NO_FATAL_FAILURE(Watch(m.get(), sink, handler));
    qv::ComPtr<Listener> listener(new Listener());
    ASSERT_EQ(S_OK, m.As<OLEDBSimpleProvider>()->addOLEDBSimpleProviderListener(listener.get()));
    ASSERT_EQ(S_OK, m->Refresh());
    ASSERT_TRUE(PumpMessagesUntil([&] { return Completions(*sink) == 1; }, 20000));
    ASSERT_EQ("OnRefreshComplete 0x0", Events(*sink).back());
    const std::string before = Data(m.get());
    ASSERT_NE(std::string::npos, before.find("CN12345678")) << before;
    const std::string interval = Attribute(m.get(), u"updateinterval");

    // Slower than the read's time-out, then not answering at all.
    int told = listener->inserted;
    for (const char* mode : {"mode slow 3000", "mode drop"}) {
        SCOPED_TRACE(mode);
        printer_.Control(mode);
        const size_t done = Completions(*sink);
        ASSERT_EQ(S_OK, m->Refresh());
        // Refused while the request runs.
        ASSERT_EQ(S_OK, m->Refresh());
        ASSERT_TRUE(PumpMessagesUntil([&] { return Completions(*sink) == done + 1; }, 15000));
        EXPECT_NE("OnRefreshComplete 0x0", Events(*sink).back());
        EXPECT_EQ(Events(*sink), Events(*handler));
        const std::string after = Data(m.get());
        EXPECT_EQ(std::string::npos, after.find("CN12345678")) << after;
        EXPECT_EQ(interval, Attribute(m.get(), u"updateinterval"));
        EXPECT_FALSE(Attribute(m.get(), u"timestamp").empty());
        EXPECT_EQ(++told, listener->inserted);
    }
    // The printer back: the next refresh reads again.
    printer_.Control("mode normal");
    ASSERT_EQ(S_OK, m->Refresh());
    ASSERT_TRUE(PumpMessagesUntil([&] { return Completions(*sink) == 4; }, 10000));
    EXPECT_EQ("OnRefreshComplete 0x0", Events(*sink).back());
    EXPECT_EQ(before, Data(m.get()));
    EXPECT_EQ(told + 1, listener->inserted);
}

TEST_F(XdmManager, ADevicesValuesCannotAddDispatcherParameters) {
    const char* models[] = {"QV 5000,ServiceURI=http://127.0.0.1:9/", "QV,ServiceID=urn:none,", "QV%2C=1"};
    std::vector<qv::ComPtr<EventSink>> sinks;
    for (const char* model : models) {
        auto m = Device("d" + std::to_string(sinks.size()), "", model);
        ASSERT_TRUE(m);
        qv::ComPtr<EventSink> sink, handler;
        ASSERT_NO_FATAL_FAILURE(Watch(m.get(), sink, handler));
        sinks.push_back(sink);
        ASSERT_EQ(S_OK, m->Refresh());
    }
    ASSERT_TRUE(PumpMessagesUntil(
        [&] { return std::all_of(sinks.begin(), sinks.end(), [](auto& s) { return Completions(*s) == 1; }); }, 20000));
    for (size_t i = 0; i < sinks.size(); ++i) {
        SCOPED_TRACE(models[i]);
        EXPECT_EQ("OnRefreshComplete 0x0", Events(*sinks[i]).back());
        EXPECT_NE(std::string::npos, Xml(managers_[i].get()).find("CN12345678"));
    }
    EXPECT_EQ(sinks.size(), Reads());
}

TEST_F(XdmManager, AManagerReleasedWhileItsRequestRunsLeavesTheWorkerNothingFreed) {
    auto keep = Device("d0", "");
    auto m = Device("d1", "");
    ASSERT_TRUE(keep && m);
    printer_.Control("mode slow 1500");
    ASSERT_EQ(S_OK, m->Refresh());
    // Queued, then served: released in both states.
    auto queued = Device("d2", "");
    ASSERT_EQ(S_OK, queued->Refresh());
    devices_[2]->RemoveAll();
    devices_.pop_back();
    managers_.pop_back();
    queued = nullptr;
    ASSERT_TRUE(PumpMessagesUntil([&] { return printer_.Take().size() > 0; }, 15000));
    devices_[1]->RemoveAll();
    devices_.pop_back();
    managers_.pop_back();
    m = nullptr;
    PumpMessagesUntil([] { return false; }, 3000);
    // The pool still serves the others.
    printer_.Control("mode normal");
    qv::ComPtr<EventSink> sink, handler;
    ASSERT_NO_FATAL_FAILURE(Watch(keep.get(), sink, handler));
    ASSERT_EQ(S_OK, keep->Refresh());
    ASSERT_TRUE(PumpMessagesUntil([&] { return Completions(*sink) == 1; }, 10000));
    EXPECT_EQ("OnRefreshComplete 0x0", Events(*sink).back());
}

// The workers run below normal priority (-5, as LOWEST: the process's nice value +5),
// read from the kernel while they serve; this thread keeps its own.
TEST_F(XdmManager, TwentyDevicesAreServedByThreeWorkersBelowNormalPriority) {
    const int base = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    std::vector<int> nice;
    std::vector<qv::ComPtr<EventSink>> sinks;
    for (int i = 0; i < 20; ++i) {
        auto m = Device("d" + std::to_string(i), "");
        ASSERT_TRUE(m);
        qv::ComPtr<EventSink> sink, handler;
        ASSERT_NO_FATAL_FAILURE(Watch(m.get(), sink, handler));
        sinks.push_back(sink);
        ASSERT_EQ(S_OK, m->Refresh());
        EXPECT_LE(PoolThreads(), 3);
    }
    int peak = 0;
    ASSERT_TRUE(PumpMessagesUntil(
        [&] {
            peak = std::max(peak, PoolThreads());
            for (int n : qv::test::NiceOfThreadsNamed("qvxdm")) nice.push_back(n);
            for (auto& s : sinks)
                if (Completions(*s) != 1) return false;
            return true;
        },
        30000));
    EXPECT_EQ(3, peak);
    ASSERT_FALSE(nice.empty());
    for (int n : nice) EXPECT_EQ(std::min(19, base + 5), n);
    EXPECT_EQ(base, getpriority(PRIO_PROCESS, static_cast<id_t>(GetCurrentThreadId())));
    size_t started = 0;
    for (auto& s : sinks) {
        started += Count(*s, "OnRefreshStart");
        EXPECT_EQ("OnRefreshComplete 0x0", Events(*s).back());
    }
    EXPECT_EQ(3u, started);
    EXPECT_EQ(20u, Reads());
}

// A page's element names its handlers; the refresh reaches them through the
// loader's script host, the handler text kept whole (quotes and all).
// While a screen saver runs (one on the private session bus here) timer
// ticks start no read; Refresh still reads.
TEST_F(XdmManager, TimerTicksWaitWhileAScreenSaverRunsAndRefreshStillReads) {
    static const char kSaverXml[] = R"(<node><interface name="org.freedesktop.ScreenSaver">
  <method name="GetActive"><arg type="b" direction="out"/></method>
</interface></node>)";
    qv::test::BusService saver;
    ASSERT_TRUE(saver.Export("/org/freedesktop/ScreenSaver", kSaverXml,
                             [](const std::string&, GVariant*) -> GVariant* { return g_variant_new("(b)", TRUE); }));
    ASSERT_TRUE(saver.Own("org.freedesktop.ScreenSaver"));
    auto m = Device("d1", "updateinterval='100'");
    ASSERT_TRUE(m);
    qv::ComPtr<EventSink> sink, handler;
    ASSERT_NO_FATAL_FAILURE(Watch(m.get(), sink, handler));
    PumpMessagesUntil([] { return false; }, 1200);
    EXPECT_EQ(0u, Count(*sink, "OnRefreshStart"));
    ASSERT_EQ(S_OK, m->Refresh());
    EXPECT_TRUE(PumpMessagesUntil([&] { return Count(*sink, "OnRefreshStart") == 1; }, 5000));
}

TEST_F(XdmManager, HandlersNamedByTheElementHearTheRefresh) {
    qv::ComPtr<IScriptHost> host;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ScriptHost, nullptr, CLSCTX_INPROC_SERVER, IID_IScriptHost, host.put_void()));
    ASSERT_EQ(S_OK, host->ConnectEvents(VARIANT_FALSE));
    ASSERT_EQ(S_OK, host->LoadScript(qv::Bstr(u"var seen = [];\n"
                                              u"function onDone(id, args) { seen.push('done ' + id + ' ' + args.length); }"),
                                     qv::Bstr(u""), qv::Bstr(u"")));
    ASSERT_EQ(S_OK, loader_->put_ScriptHost(host.get()));
    auto m = Device("d2", "onrefreshstart=\"seen.push('start \\'')\" onrefreshcomplete='onDone'");
    ASSERT_TRUE(m);
    auto seen = [&] {
        qv::Variant r;
        host->EvaluateScript(qv::Bstr(u"seen.join('|')"), qv::Bstr(u""), qv::Bstr(u""), r.put());
        return r.v.vt == VT_BSTR ? qv::ToUtf8(qv::View(r.v.bstrVal)) : std::string("(?)");
    };
    EXPECT_EQ("", seen());
    ASSERT_EQ(S_OK, m->Refresh());
    ASSERT_TRUE(PumpMessagesUntil([&] { return seen().find("done") != std::string::npos; }, 20000)) << seen();
    EXPECT_EQ("start '|done d2:xdm 2", seen());
    host->Shutdown();
}

}  // namespace
