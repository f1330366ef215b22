// The real ticket agent loads the transport by the name the build's
// "Transports.xml" gives the type "WSS" and carries its calls to the fixture
// workflow service.
#include <filesystem>
#include "Discovery.h"
#include "ITicketAgent.h"
#include "common/CPComPtr.h"
#include "common/ComText.h"
#include "script.h"
#include "wss_test.h"

namespace wsstest {
namespace {

// The part before the first slash is the service's id; the rest, "printer.local/ipp/x", is the
// address the service receives.
const char16_t kAddress[] = u"svc1/printer.local/ipp/x";

class WssAgentTest : public RecordTest {
protected:
    // The base class goes first because the installation is built under root().
    void SetUp() override {
        RecordTest::SetUp();
        ASSERT_TRUE(qv::test::RegisterModule("QvTransportDescFixture"));
        install_ = std::make_unique<qv::test::AgentInstall>(root());
        // The library must be in place under this file name before an agent is made, as the
        // build's table refers to it by name. A failed copy throws and so fails the test here, not
        // later as a missing transport.
        std::filesystem::copy_file(qv::test::ModulePath("qvliWssJobs"), install_->folder() + "/lib/qvliWssJobs.so");
        // The build's own table, which names the transport for the type "WSS".
        const auto build = std::filesystem::path(qv::test::LibDir()).parent_path();
        std::filesystem::copy_file(build / "Transports.xml", install_->folder() + "/Transports.xml");
        qv::test::AgentInstall::AddDevice(u"P1", {{u"svc1", kAddress, u"WSS"}});
    }
    void TearDown() override {
        // Taken down in the reverse order of SetUp, while the base class's folder still exists.
        install_.reset();
        RecordTest::TearDown();
    }
    template <class I> static qv::ComPtr<I> As(IUnknown* p) {
        qv::ComPtr<I> q;
        EXPECT_EQ(S_OK, p->QueryInterface(QV_IID_OF(I), q.put_void()));
        return q;
    }
    // The fixture service's calls of the named operations, in order.
    std::vector<Call> ServiceCalls(std::initializer_list<const char*> ops) {
        // Operations that were not asked for are dropped, so an expected list says nothing about
        // them. The size test guards the two index reads against short calls.
        std::vector<Call> out;
        for (auto& call : record_->Take())
            for (const char* op : ops)
                if (call.size() > 1 && call[0] == "service" && call[1] == op) out.push_back(call);
        return out;
    }
    std::unique_ptr<qv::test::AgentInstall> install_;
};

TEST_F(WssAgentTest, TheAgentCarriesItsCallsThroughTheTransportToTheService) {
    qv::ComPtr<IUnknown> factory;
    ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_TicketAgentFactory, factory));
    // Starting from a failure code means that a call which never sets hr cannot pass the check
    // below.
    HRESULT hr = E_UNEXPECTED;
    auto agent = qv::test::Script(factory.get())
                     .Object(u"CreateTicketAgent", qv::test::Args().Text(u"svc1").Text(kAddress), &hr);
    ASSERT_EQ(S_OK, hr);
    ASSERT_TRUE(agent);
    // Making the agent already asks the service twice, with the address split at its first slash,
    // before any job or read.
    EXPECT_EQ((std::vector<Call>{{"service", "GetService", "svc1", "printer.local/ipp/x"},
                                 {"service", "GetService", "svc1", "printer.local/ipp/x"}}),
              ServiceCalls({"GetService"}));

    auto jobs = As<IJobControl>(agent.get());
    record_->Answer("SubmitJob", "<r><JobUri>j1</JobUri></r>");
    qv::Bstr response;
    EXPECT_EQ(S_OK, jobs->SubmitJob(qv::Bstr(u"<intent/>"), response.put()));
    EXPECT_EQ(u"<r><JobUri>j1</JobUri></r>", response.str());
    // The session has to start first, since SubmitJob carries the ticket that it yields.
    EXPECT_EQ((std::vector<Call>{{"service", "StartSession", kGuestRequest}, {"service", "SubmitJob", kTicket, "<intent/>"}}),
              ServiceCalls({"StartSession", "SubmitJob"}));

    auto data = As<ITAXDMAccess>(agent.get());
    // The two bytes c3 a9 are UTF-8 for U+00E9. The document must come back as that one character,
    // which shows that the text is decoded as UTF-8 on its way to the Bstr.
    record_->Answer("GetData", "<xdm>\xc3\xa9</xdm>");
    qv::Bstr info, doc;
    EXPECT_EQ(S_OK, data->GetData(qv::Bstr(u"/a/b"), qv::Bstr(u"x=urn:x"), info.put(), doc.put()));
    EXPECT_EQ(u"<xdm>\u00e9</xdm>", doc.str());
    // The object of the job goes first, ending its session; the read's own
    // session stays open for the reads that follow.
    EXPECT_EQ((std::vector<Call>{{"service", "EndSession", kTicket},
                                 {"service", "GetData", kTicket, "/a/b", "x=urn:x", "(null)"}}),
              ServiceCalls({"GetData", "EndSession"}));

    auto events = As<IPUComBaseEvent>(agent.get());
    record_->Answer("Subscribe", "sub-1");
    qv::Bstr exception, id;
    EXPECT_EQ(S_OK, events->Subscribe(qv::Bstr(u"<si/>"), qv::Bstr(u"<fp/>"), qv::Bstr(u"progID:X"), nullptr, exception.put(),
                                      id.put()));
    EXPECT_EQ(u"sub-1", id.str());
    record_->Answer("GetSupportedEvents", "<L><Event>e1</Event><Event>e2</Event></L>");
    qv::Bstr list;
    EXPECT_EQ(S_OK, events->GetSupportedEvents(nullptr, exception.put(), list.put()));
    // Looks for one entry instead of comparing the whole text, so the layout of the list is left
    // open.
    EXPECT_NE(std::u16string::npos, list.str().find(u"<Event>e2</Event>"));
    // Subscribe passes the ticket last, unlike SubmitJob, where it comes first. GetSupportedEvents
    // was called too but is filtered out here.
    EXPECT_EQ((std::vector<Call>{{"service", "Subscribe", "<si/>", "<fp/>", "progID:X", kTicket}}), ServiceCalls({"Subscribe"}));
}

}  // namespace
}  // namespace wsstest
