// The device-data handler over the real service facades, port map and
// ticket agent, answered by the agent tests' fixture transports: through the
// XML dispatcher with its cache, and by GetData synchronously and on its
// worker thread with the completion event.
#include <functional>

#include "QVPXDH.h"
#include "TicketInterfaces.h"
#include "agent_device.h"
#include "directive_run.h"
#include "com/connpoint.h"
#include "com/owners.h"
#include "event_sink.h"
#include "pump.h"
#include "registration.h"
#include "text.h"

namespace {

using qv::test::W;

constexpr auto& kAddress = qv::test::kAgentServiceAddress;

// The documents OnGetDataComplete brought through the connection point.
std::vector<std::u16string> Documents(const qv::test::EventSink& sink) {
    std::vector<std::u16string> documents;
    for (const qv::test::SinkCall& c : sink.Calls()) {
        if (c.id != 1 || c.args.size() != 1) continue;
        const VARIANT& a = c.args[0].v;
        documents.push_back(a.vt == VT_BSTR && a.bstrVal ? std::u16string(a.bstrVal, SysStringLen(a.bstrVal)) : u"(null)");
    }
    return documents;
}

class DeviceDataHandler : public qv::test::AgentDeviceTest {
protected:
    void SetUp() override {
        AgentDeviceTest::SetUp();
        install_->Answer("GetData", "<xdm><dd:v>7</dd:v></xdm>");
        ASSERT_EQ(S_OK, qv::CreateByProgId(u"RADIZ.XMLDispatcher", d_));
        ASSERT_EQ(S_OK, d_->RegisterHandler(qv::Bstr(u"ziv"), qv::Bstr(VIPROGID_ZIVHandler), 0));
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ZIVHandler, nullptr, CLSCTX_INPROC_SERVER, IID_IASIHandler, h_.put_void()));
    }
    void TearDown() override {
        h_ = nullptr;
        d_ = nullptr;
        AgentDeviceTest::TearDown();
    }
    // The device reads the transport saw since the last look.
    size_t Reads() {
        size_t n = 0;
        for (auto& c : install_->Calls()) n += c.size() > 1 && c.at(1) == "GetData";
        install_->Forget();
        return n;
    }
    std::string Prefixes() {
        for (auto& c : install_->Calls())
            if (c.size() > 3 && c.at(1) == "GetData") return c.at(3);
        return "";
    }
    // Runs one directive of the handler over <doc/>; the data afterwards.
    HRESULT Run(const std::string& body, std::string* data) {
        return xt::RunOverDoc(d_.get(), "<dispatcher:Directive handlerid='ziv'>" + body + "</dispatcher:Directive>", data);
    }
    static std::string Directive(const std::string& query, const std::string& optimize, const std::string& namespaces = "") {
        return "<ServiceID>urn:WSS:1</ServiceID><ServiceURI>http://127.0.0.1:1/wss</ServiceURI><Query>" + query + "</Query>" +
               (optimize.empty() ? "" : "<Options><Option name='optimize'>" + optimize + "</Option></Options>") + namespaces;
    }
    // Serves this thread's queue until done() or the time passes.
    static bool PumpUntil(const std::function<bool()>& done, int ms = 5000) { return PumpMessagesUntil(done, ms); }

    qv::ComPtr<IXMLDispatcher> d_;
    qv::ComPtr<IASIHandler> h_;
};

TEST_F(DeviceDataHandler, TheDispatcherReadsTheDeviceAndAnswersFromTheCache) {
    std::string data;
    // Optimize off: read from the device and cached all the same.
    ASSERT_EQ(S_OK, Run(Directive("//dd:v", "TRUE"), &data));
    EXPECT_NE(std::string::npos, data.find("<dd:v>7</dd:v>")) << data;
    EXPECT_EQ(1u, Reads());
    install_->Answer("GetData", "<xdm><dd:v>8</dd:v></xdm>");
    ASSERT_EQ(S_OK, Run(Directive("//dd:v", "true"), &data));
    EXPECT_NE(std::string::npos, data.find("<dd:v>7</dd:v>")) << data;
    EXPECT_EQ(0u, Reads());
    // Another query is another cache entry.
    ASSERT_EQ(S_OK, Run(Directive("//dd:w", "true"), &data));
    EXPECT_NE(std::string::npos, data.find("<dd:v>8</dd:v>")) << data;
    EXPECT_EQ(1u, Reads());
    // Without the service or the query the directive fails and the data stay.
    EXPECT_EQ(E_FAIL, Run("<Query>//x</Query>", &data));
    EXPECT_EQ(E_POINTER, Run("<ServiceID>urn:WSS:1</ServiceID><ServiceURI>http://127.0.0.1:1/wss</ServiceURI>", &data));
    EXPECT_EQ("<doc/>", data);
}

TEST_F(DeviceDataHandler, ThePrefixMapCarriesTheNamespacesEscaped) {
    std::string data;
    ASSERT_EQ(S_OK, Run(Directive("//dd:v", "", "<Namespaces><URI prefix='dd'>urn:dd?a=1&amp;b=&lt;2&gt;</URI>"
                                               "<URI prefix='x&quot;y'>urn:x</URI></Namespaces>"),
                        &data));
    std::string prefixes = Prefixes();
    EXPECT_NE(std::string::npos, prefixes.find("<Prefixes><PrefixMap><Prefix>dd</Prefix><URL>urn:dd?a=1&amp;b=&lt;2&gt;</URL></PrefixMap>"
                                               "<PrefixMap><Prefix>x&quot;y</Prefix><URL>urn:x</URL></PrefixMap></Prefixes>"))
        << prefixes;
}

TEST_F(DeviceDataHandler, GetDataSynchronouslyAndOnItsThread) {
    qv::Bstr doc;
    ASSERT_EQ(S_OK, h_->GetData(qv::Bstr(u"urn:WSS:1"), qv::Bstr(kAddress), qv::Bstr(u""), qv::Bstr(u""), VARIANT_FALSE, doc.put()));
    EXPECT_EQ(u"<xdm><dd:v>7</dd:v></xdm>", doc.str());
    // No such service: the list's answer, and no document.
    qv::Bstr none;
    EXPECT_EQ(S_FALSE, h_->GetData(qv::Bstr(u"urn:WSS:9"), qv::Bstr(u"http://nowhere"), nullptr, nullptr, VARIANT_FALSE, none.put()));
    EXPECT_TRUE(none.null());

    auto sink = qv::test::EventSink::New(IID__IASIHandlerEvents);
    qv::ComPtr<IConnectionPointContainer> cpc;
    qv::ComPtr<IConnectionPoint> cp;
    ASSERT_EQ(S_OK, h_->QueryInterface(IID_IConnectionPointContainer, cpc.put_void()));
    ASSERT_EQ(S_OK, cpc->FindConnectionPoint(IID__IASIHandlerEvents, cp.put()));
    DWORD cookie = 0;
    ASSERT_EQ(S_OK, cp->Advise(sink.get(), &cookie));
    ASSERT_EQ(S_OK, h_->GetData(qv::Bstr(u"urn:WSS:1"), qv::Bstr(kAddress), nullptr, nullptr, VARIANT_TRUE, nullptr));
    // A second request while the first runs is refused, not dropped in silence.
    EXPECT_EQ(E_PENDING, h_->GetData(qv::Bstr(u"urn:WSS:9"), qv::Bstr(u"http://nowhere"), nullptr, nullptr, VARIANT_TRUE, nullptr));
    ASSERT_TRUE(sink->WaitFor(1, 5000, PumpMessagesUntil));
    EXPECT_EQ(std::vector<std::u16string>{u"<xdm><dd:v>7</dd:v></xdm>"}, Documents(*sink));
    // Once answered, the next request runs and a failure arrives as a null document.
    ASSERT_EQ(S_OK, h_->GetData(qv::Bstr(u"urn:WSS:9"), qv::Bstr(u"http://nowhere"), nullptr, nullptr, VARIANT_TRUE, nullptr));
    ASSERT_TRUE(sink->WaitFor(2, 5000, PumpMessagesUntil));
    EXPECT_EQ(u"(null)", Documents(*sink).back());
    cp->Unadvise(cookie);
    // Released while a request runs: the read ends on its own, reporting to no one.
    ASSERT_EQ(S_OK, h_->GetData(qv::Bstr(u"urn:WSS:1"), qv::Bstr(kAddress), nullptr, nullptr, VARIANT_TRUE, nullptr));
    h_ = nullptr;
    PumpUntil([] { return false; }, 300);
}

// args: nothing. The handler made after the log level has bit 0x200 (read
// as the module loads): each refused model is E_INVALIDARG, and a plain name
// without its file the harness's own failure.
QV_CHILD(harness) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 10;
    int rc = 0;
    {
        qv::ComPtr<IASIHandler> h;
        if (FAILED(CoCreateInstance(CLSID_ZIVHandler, nullptr, CLSCTX_INPROC_SERVER, IID_IASIHandler, h.put_void()))) return 11;
        for (const char16_t* uri : {u"ASI/../svc", u"ASI/..\\..\\secret/svc", u"ASI/C:x/svc", u"ASI//svc", u"ASI"}) {
            qv::Bstr doc;
            if (h->GetData(qv::Bstr(u"urn:WSS:1"), qv::Bstr(uri), nullptr, nullptr, VARIANT_FALSE, doc.put()) != E_INVALIDARG) rc = 20;
        }
        qv::Bstr doc;
        if (h->GetData(qv::Bstr(u"urn:WSS:1"), qv::Bstr(u"ASI/No_Such_Model/svc"), nullptr, nullptr, VARIANT_FALSE, doc.put()) !=
            E_NOINTERFACE)
            rc = 21;
    }
    CoUninitialize();
    return rc;
}

// The test-harness mode answers from "plugins\<model>.xdm": a model from the
// service URI that is not a plain name reads no file.
TEST_F(DeviceDataHandler, TheHarnessModeRefusesAModelThatIsNotAPlainName) {
    ASSERT_NO_FATAL_FAILURE(qv::test::SetMachineText("SOFTWARE\\Corvanne\\Tessaly\\Logging-Ui", "ZEZOD.XMLDispatchHandlers",
                                                     "file," + root() + "/xdh.log,512"));
    EXPECT_EQ(0, qv::test::RunChild("harness"));
    EXPECT_EQ(0u, Reads());
}

}  // namespace
