// The description's accessors made by ProgID from the real modules: the XDM
// accessor reading through its device's ticket agent (the scripted
// fixture agent) and the device-ID accessor;
// and the job detection that a description with an XDM accessor starts.
#include <gtest/gtest.h>
#include <chrono>
#include <string>
#include <vector>
#include "DataAccessors.h"
#include "WorkflowContracts.h"
#include "XdmAccess.h"
#include "agent_script.h"
#include "common/CPComPtr.h"
#include "common/ComText.h"
#include "common/XMLDomHelpers.h"
#include "jobs_fixture.h"
#include "portmap_fixture.h"
#include "recording_consumer.h"
#include "workflow_fixture.h"

namespace {

using namespace std::chrono_literals;
using portmaptest::MakeRecord;
using portmaptest::Put;
using qv::Bstr;

constexpr char16_t kState[] = u"/xdm:Device/xdm:State";

const std::u16string kDescription =
    u"<WorkflowSynthesizer><Accessors>"
    u"<Accessor name='XDMAccessor'><ConnectionType name='NET'/><Module><ProgID>RADIZ.XDMAccessor</ProgID></Module>"
    u"<Configuration><Prefixes><PrefixMap><Prefix>xdm</Prefix><URL>urn:qv:xdm</URL></PrefixMap></Prefixes>"
    u"</Configuration></Accessor>"
    u"<Accessor name='DeviceIDAccessor'><ConnectionType name='USB'/>"
    u"<Module><ProgID>RADIZ.DeviceIDAccessor</ProgID></Module></Accessor>"
    u"</Accessors></WorkflowSynthesizer>";

std::u16string StateDocument(std::u16string_view state) {
    return u"<xdm:Device xmlns:xdm='urn:qv:xdm'><xdm:State>" + std::u16string(state) + u"</xdm:State></xdm:Device>";
}

// A device at 127.0.0.1 with one XDM service, whose state the agent reads as idle.
void AddXdmDevice() {
    auto map = portmaptest::MakePortMap();
    auto d = portmaptest::Device(u"NET1", u"Plotara", u"QV Plotara 5000");
    Put(d.get(), &IContent::put_Address, u"127.0.0.1");
    qv::ComPtr<IIterator> list;
    ASSERT_EQ(S_OK, list.CoCreateInstance(u"RADIZ.ServiceList.1", CLSCTX_INPROC_SERVER));
    auto s = MakeRecord(u"RADIZ.ServiceContent.1");
    Put(s.get(), &IContent::put_ServiceID, u"svc.xdm");
    Put(s.get(), &IContent::put_ServiceAddress, u"http://127.0.0.1/xdm");
    Put(s.get(), &IContent::put_InterfaceSupported, u"IXA");
    ASSERT_EQ(S_OK, list->Add(s.get()));
    ASSERT_EQ(S_OK, d->put_ServiceList(list.get()));
    ASSERT_EQ(S_OK, map->Add(d.get()));
    ASSERT_TRUE(qv::test::AgentScript::AnswerFor(u"GetData", kState, {S_OK, StateDocument(u"idle")}));
}

// The fixture agent, registered; a read of a path it was given no document
// for fails.
bool AgentScripted() {
    return qv::test::RegisterModule("QvTicketAgentFixture") &&
           qv::test::AgentScript::Answer(u"GetData", {E_FAIL, u"", u"no value at {1}"});
}

class AccessorModulesTest : public portmaptest::PortMapTest {
protected:
    void SetUp() override {
        PortMapTest::SetUp();
        ASSERT_TRUE(AgentScripted());
        description_ = qv::dom::CreateDocument();
        ASSERT_TRUE(description_ && qv::dom::LoadXml(description_.get(), kDescription));
    }
    void TearDown() override {
        description_ = nullptr;
        PortMapTest::TearDown();
    }
    static void StopAll(flowspec::AccessorMap& made) {
        for (auto& [name, module] : made) {
            qv::ComPtr<ILoadableModule> m;
            ASSERT_EQ(S_OK, module->QueryInterface(IID_ILoadableModule, m.put_void())) << qv::ToUtf8(name);
            EXPECT_EQ(S_OK, m->Stop());
        }
    }
    qv::ComPtr<IXMLDOMDocument2> description_;
};

TEST_F(AccessorModulesTest, TheXdmAccessorReadsAndWatchesThroughTheDevicesAgent) {
    AddXdmDevice();
    flowspec::AccessorMap made;
    ASSERT_EQ(S_OK, flowspec::CreateDataAccessors(description_.get(), {u"Plotara", u"NET", u"127.0.0.1"}, made));
    ASSERT_EQ(1u, made.size());
    ASSERT_TRUE(made.count(u"XDMAccessor"));
    IUnknown* xdm = made[u"XDMAccessor"].get();

    qv::ComPtr<IXDMAccessor> reader;
    ASSERT_EQ(S_OK, xdm->QueryInterface(IID_IXDMAccessor, reader.put_void()));
    Bstr doc;
    EXPECT_EQ(S_OK, reader->GetData(Bstr(kState), Bstr(u"<Prefixes/>"), doc.put()));
    EXPECT_EQ(StateDocument(u"idle"), doc.str());

    qv::ComPtr<IDataAccess> access;
    ASSERT_EQ(S_OK, xdm->QueryInterface(IID_IDataAccess, access.put_void()));
    auto consumer = qv::test::RecordingConsumer::Make();
    ASSERT_TRUE(consumer);
    ASSERT_EQ(S_OK, access->EnableTrigger(Bstr(kState), Bstr(u"State"), consumer.get()));
    ASSERT_TRUE(qv::test::AgentScript::AnswerFor(u"GetData", kState, {S_OK, StateDocument(u"printing")}));
    // A job's start, passed on as the description passes it, polls at the active period.
    qv::ComPtr<IXDMPollingTimers> timers;
    ASSERT_EQ(S_OK, xdm->QueryInterface(IID_IXDMPollingTimers, timers.put_void()));
    EXPECT_EQ(S_OK, timers->SelectActiveTimer(1));
    qv::ComPtr<IJobListener> jobs;
    ASSERT_EQ(S_OK, xdm->QueryInterface(IID_IJobListener, jobs.put_void()));
    EXPECT_EQ(S_OK, jobs->ReceiveNotification(Bstr(
                        u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Event>\n\t<Properties>\n\t\t<Name>JobBoundary:Active"
                        u"</Name>\n\t</Properties>\n\t<Payload/>\n</Event>")));
    ASSERT_TRUE(consumer->WaitFor(1, 5s));
    EXPECT_EQ((std::vector<std::u16string>{
                  u"<EventInfo><Name>State</Name><oid>/xdm:Device/xdm:State</oid><Data>printing</Data></EventInfo>"}),
              consumer->Events());
    StopAll(made);
}

TEST_F(AccessorModulesTest, TheDeviceIdAccessorServesAUsbDevice) {
    flowspec::AccessorMap made;
    ASSERT_EQ(S_OK, flowspec::CreateDataAccessors(description_.get(), {u"Plotara", u"USB", u"DOT4_004"}, made));
    ASSERT_EQ(1u, made.size());
    ASSERT_TRUE(made.count(u"DeviceIDAccessor"));
    qv::ComPtr<IDataAccess> access;
    ASSERT_EQ(S_OK, made[u"DeviceIDAccessor"]->QueryInterface(IID_IDataAccess, access.put_void()));
    // No node carries the port here, so the read fails after the request is taken.
    Bstr data;
    EXPECT_EQ(E_FAIL, access->GetData(
                          Bstr(u"<DeviceID><Field>MFG</Field><Subfield/><Offset/><Length/></DeviceID>"), data.put()));
    EXPECT_EQ(0x80004404, static_cast<unsigned>(access->EnableTrigger(Bstr(u"x"), Bstr(u"y"), nullptr)));
    StopAll(made);
    // A port name the accessor does not serve fails its start-up, and with it the creation.
    made.clear();
    EXPECT_TRUE(FAILED(flowspec::CreateDataAccessors(description_.get(), {u"Plotara", u"USB", u"COM1"}, made)));
    EXPECT_TRUE(made.empty());
}

const std::u16string kWfd =
    u"<WorkflowSynthesizer xmlns:xdm='urn:qv:xdm'><Accessors>"
    u"<Accessor name='XDMAccessor'><ConnectionType name='NET'/><Module><ProgID>RADIZ.XDMAccessor</ProgID></Module>"
    u"<Configuration><Prefixes><PrefixMap><Prefix>xdm</Prefix><URL>urn:qv:xdm</URL></PrefixMap></Prefixes>"
    u"</Configuration><DataTypes><DataType name='string' type='String' length='32'/></DataTypes></Accessor>"
    u"</Accessors><xdm:Device/><Services><Service id='s'/></Services></WorkflowSynthesizer>";

class DescriptionJobsTest : public workflowtest::WorkflowTest {
protected:
    void SetUp() override {
        WorkflowTest::SetUp();
        ASSERT_EQ(0, chdir(root().c_str()));  // the port map's product folder
        ASSERT_TRUE(AgentScripted());
        AddXdmDevice();
        PutDescription(u"qv5x.wfd", kWfd);
        RegisterDevice(u"QV5X", u"127.0.0.1", u"NET", u"qv5x.wfd");
    }
    static qv::ComPtr<ILoadableModule> Started() {
        qv::ComPtr<ILoadableModule> d;
        EXPECT_EQ(S_OK, qv::CreateByProgId(VIPROGID_WFDescription, d));
        if (!d) return d;
        EXPECT_EQ(S_OK, d->Init(Bstr(u"QV5X/NET/127.0.0.1")));
        EXPECT_EQ(S_OK, d->Start());
        return d;
    }
};

TEST_F(DescriptionJobsTest, AnXdmAccessorBringsJobDetectionWhenThereIsOne) {
    {
        // None is installed: the description goes on without.
        auto d = Started();
        ASSERT_TRUE(d);
        qv::ComPtr<IJobDetection> jobs;
        ASSERT_EQ(S_OK, d->QueryInterface(IID_IJobDetection, jobs.put_void()));
        EXPECT_EQ(E_FAIL, jobs->Subscribe(Bstr(u"other"), d.get()));
        EXPECT_EQ(S_OK, d->Stop());
    }
    ASSERT_TRUE(qv::test::RegisterModule("QvJobDetectionFixture"));
    auto d = Started();
    ASSERT_TRUE(d);
    qv::ComPtr<IJobDetectionFixture> detection;
    ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_JobDetection, detection));
    auto calls = [&] {
        Bstr b;
        detection->get_Calls(b.put());
        return b.str();
    };
    EXPECT_EQ(u"Init:QV5X/NET/127.0.0.1;Start;Subscribe:WFDescriptionWrapper;", calls());
    // Its notifications reach the description, which hands them to the accessor.
    EXPECT_EQ(S_OK, detection->Announce(Bstr(u"<Event><Properties><Name>JobBoundary:Active</Name></Properties></Event>")));
    // Other listeners subscribe through the description.
    qv::ComPtr<IJobDetection> jobs;
    ASSERT_EQ(S_OK, d->QueryInterface(IID_IJobDetection, jobs.put_void()));
    EXPECT_EQ(S_OK, jobs->Subscribe(Bstr(u"IXDMJobHandlerWrapper"), d.get()));
    EXPECT_EQ(S_OK, jobs->Unsubscribe(Bstr(u"IXDMJobHandlerWrapper")));
    EXPECT_EQ(S_OK, d->Stop());
    EXPECT_EQ(u"Init:QV5X/NET/127.0.0.1;Start;Subscribe:WFDescriptionWrapper;Subscribe:IXDMJobHandlerWrapper;"
              u"Unsubscribe:IXDMJobHandlerWrapper;Unsubscribe:WFDescriptionWrapper;Stop;",
              calls());
}

TEST_F(DescriptionJobsTest, AJobDetectionThatCannotServeTheDeviceIsNotStarted) {
    ASSERT_TRUE(qv::test::RegisterModule("QvJobDetectionFixture"));
    qv::ComPtr<IJobDetectionFixture> detection;
    ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_JobDetection, detection));
    struct Restore {
        IJobDetectionFixture* d;
        ~Restore() {
            d->put_InitResult(S_OK);
            d->put_AnswersSetUp(VARIANT_TRUE);
        }
    } restore{detection.get()};
    auto calls = [&] {
        Bstr b;
        detection->get_Calls(b.put());
        return b.str();
    };
    // Only an Init answering S_OK means job detection serves the device.
    const struct {
        const char* what;
        HRESULT init;
        bool answersSetUp;
        std::u16string calls;  // what the description called
    } cases[] = {
        {"Init answers S_FALSE", S_FALSE, true, u"Init:QV5X/NET/127.0.0.1;"},
        {"Init fails", E_FAIL, true, u"Init:QV5X/NET/127.0.0.1;"},
        {"Init refuses the device", static_cast<HRESULT>(0x80004404), true, u"Init:QV5X/NET/127.0.0.1;"},
        {"no IJobLoadable", S_OK, false, u""},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(S_OK, detection->put_InitResult(c.init));
        ASSERT_EQ(S_OK, detection->put_AnswersSetUp(c.answersSetUp ? VARIANT_TRUE : VARIANT_FALSE));
        const std::u16string before = calls();
        auto d = Started();
        ASSERT_TRUE(d) << c.what;
        EXPECT_EQ(before + c.calls, calls()) << c.what;
        qv::ComPtr<IJobDetection> jobs;
        ASSERT_EQ(S_OK, d->QueryInterface(IID_IJobDetection, jobs.put_void()));
        EXPECT_EQ(E_FAIL, jobs->Subscribe(Bstr(u"IXDMJobHandlerWrapper"), d.get())) << c.what;
        EXPECT_EQ(S_OK, d->Stop());
        EXPECT_EQ(before + c.calls, calls()) << c.what;
    }
}

}  // namespace
