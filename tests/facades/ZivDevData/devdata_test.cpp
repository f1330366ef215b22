// The device-data facade by name, as page scripts call it: reads and writes
// reach the service's fixture transport through the real ticket agent, and a
// device marked without a usable channel is refused before any agent is made.
#include <algorithm>
#include "ITicketAgent.h"
#include "IPUXDMAccessEx.h"
#include "ZivDevData.h"
#include "ZivSvc.h"
#include "agent_device.h"
#include "registration.h"
#include "script.h"

namespace {

using qv::test::Args;
using qv::test::Call;
using qv::test::Script;

constexpr auto& kAddress = qv::test::kAgentServiceAddress;
const char16_t kPrefixes[] = u"<Prefixes><PrefixMap><Prefix>dd</Prefix><URL>urn:dd</URL></PrefixMap></Prefixes>";

// Each test gets its own facade. The helpers call it by name through Script and hand back the raw
// HRESULT, so a test can state the failure it expects. What the facade did further down is judged
// from two records: install_ for the transport's calls and the call file for the agents made.
class DevDataTest : public qv::test::AgentDeviceTest {
protected:
    void SetUp() override {
        AgentDeviceTest::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so the tests use facade_
        // without a null check.
        ASSERT_EQ(S_OK, facade_.CoCreateInstance(VIPROGID_PUXDMAccessEx, CLSCTX_INPROC_SERVER));
    }

    // A service object of the device, with its additional information.
    qv::ComPtr<IUnknown> Service(const std::u16string& additionalInfo = u"<additionalInfo><model>m</model></additionalInfo>") {
        qv::ComPtr<IUnknown> factory;
        // The checks here are EXPECT and not ASSERT because a fatal assertion returns without a
        // value and cannot stand in a function that returns one. A caller that needs a usable
        // object has to check the pointer itself.
        EXPECT_EQ(S_OK, factory.CoCreateInstance(VIPROGID_PUService, CLSCTX_INPROC_SERVER));
        // Starts as a failure, so a call that never writes hr cannot pass for a success.
        HRESULT hr = E_UNEXPECTED;
        auto svc = Script(factory.get())
                       .Object(u"CreateService",
                               Args().Text(u"<service><serviceId>urn:WSS:1</serviceId><portID>P1</portID><serviceURI>" +
                                           std::u16string(kAddress) + u"</serviceURI>" + additionalInfo + u"</service>"),
                               &hr);
        EXPECT_EQ(S_OK, hr);
        return svc;
    }
    // The transport's calls since the last look, without the library's loading.
    std::vector<Call> Reached() {
        // Field 0 of a record is its source and field 1 the operation. Loading, session and
        // agent-creation records are dropped by these two. Forget then empties the list, so a
        // second look returns just the calls made after the first.
        std::vector<Call> out;
        for (auto& c : install_->Calls())
            if (c.at(1) != "maker" && c.at(1) != "demaker" && c.at(1) != "load" && c.at(1) != "unload" &&
                c.at(0) != "descriptor" && c.at(0) != "parent" && c.at(1) != "Initialize" && c.at(1) != "StartSession" && c.at(1) != "EndSession")
                out.push_back(c);
        install_->Forget();
        return out;
    }
    // Every agent made in this test, whatever was forgotten.
    size_t AgentsMade() {
        // The count comes from the log file and not from install_, whose list Reached and Forget
        // empty. Each whole line equal to the source, a tab and the operation adds one; a line
        // with further fields would not match.
        size_t made = 0;
        for (const std::string& line : Lines(qv::test::ReadFile(root() + "/transport-calls.txt")))
            made += line == "parent\tCreateTicketAgent";
        return made;
    }
    // Splits at newlines without making an empty last entry: "a\nb" and "a\nb\n" both give "a" and
    // "b", and an empty text gives nothing. For "a\nb" the first pass finds the newline at 1 and
    // moves to 2; the second finds none, takes the rest and moves to the end.
    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> out;
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return out;
    }
    // The exception text is a by-reference argument and the document is the call's result. Both
    // outputs are optional and are filled in on failure too, so a test can look at what a refused
    // read leaves behind.
    HRESULT GetData(IUnknown* svc, const std::u16string& path, std::u16string* doc, std::u16string* info) {
        qv::Bstr exception;
        qv::Variant out;
        HRESULT hr = Script(facade_.get())
                         .Call(u"GetData", Args().Object(svc).Text(path).Text(kPrefixes).Ref(VT_BSTR, exception.put()), out.put());
        if (doc) *doc = qv::test::Str(out.v);
        if (info) *info = exception.str();
        return hr;
    }
    // Unlike GetData, the failure text is the call's result here, not a by-reference argument.
    HRESULT SetData(IUnknown* svc, const std::u16string& document, LONG reportFailure, std::u16string* info) {
        qv::Variant out;
        HRESULT hr = Script(facade_.get()).Call(u"SetData", Args().Object(svc).Text(document).I4(reportFailure), out.put());
        if (info) *info = qv::test::Str(out.v);
        return hr;
    }
    HRESULT GetSettable(IUnknown* svc, std::u16string* caps) {
        qv::Variant out;
        HRESULT hr = Script(facade_.get()).Call(u"GetSettable", Args().Object(svc), out.put());
        if (caps) *caps = qv::test::Str(out.v);
        return hr;
    }

    qv::ComPtr<IUnknown> facade_;
};

TEST_F(DevDataTest, TheFacadeIsRegisteredWithBothInterfaces) {
    qv::test::ExpectClassRegistered({.clsid = &CLSID_PUXDMAccessEx, .description = u"PUXDMAccessEx Class",
                                     .progId = u"RADIZ.ASIPUXDMAccessEx.1", .versionIndependent = u"RADIZ.ASIPUXDMAccessEx",
                                     .threading = u"Apartment", .appId = &APPID_ZIVDeviceData,
                                     .typeLib = &LIBID_ZIVDeviceDataLib});
    qv::test::ExpectAppIdRegistered(APPID_ZIVDeviceData, u"ZIVDeviceData");
    qv::ComPtr<IPUXDMAccessEx> one;
    qv::ComPtr<IPUXDMAccessEx2> two;
    EXPECT_EQ(S_OK, facade_->QueryInterface(IID_IPUXDMAccessEx, one.put_void()));
    EXPECT_EQ(S_OK, facade_->QueryInterface(IID_IPUXDMAccessEx2, two.put_void()));
}

// One read, one write and one capability query on the same service object, each with a prepared
// answer. The texts must arrive at the transport unchanged and the answers must come back
// unchanged.
TEST_F(DevDataTest, ReadsAndWritesGoThroughTheServicesAgent) {
    install_->Answer("GetData", "<xdm><dd:v>7</dd:v></xdm>");
    install_->Answer("SetData", "1");
    install_->Answer("GetSettable", "<settable/>");
    auto svc = Service();
    std::u16string doc, info;
    EXPECT_EQ(S_OK, GetData(svc.get(), u"/dd:a/dd:v[@n='1']", &doc, &info));
    EXPECT_EQ(u"<xdm><dd:v>7</dd:v></xdm>", doc);
    EXPECT_EQ(S_OK, SetData(svc.get(), u"<set><dd:v>8</dd:v></set>", 1, &info));
    std::u16string caps;
    EXPECT_EQ(S_OK, GetSettable(svc.get(), &caps));
    EXPECT_EQ(u"<settable/>", caps);
    const auto reached = Reached();
    // Fatal, because the next check reads the first record.
    ASSERT_GE(reached.size(), 3u);
    EXPECT_EQ((Call{"B", "GetData", "/dd:a/dd:v[@n='1']", qv::ToUtf8(kPrefixes), "true"}), reached.at(0));
    // An empty arg matches any call of that operation. The test for emptiness comes first, so
    // field 2 is not read then, and a record without an argument does not make at() throw.
    auto has = [&](const std::string& op, const std::string& arg) {
        return std::any_of(reached.begin(), reached.end(), [&](const Call& c) { return c.at(1) == op && (arg.empty() || c.at(2) == arg); });
    };
    EXPECT_TRUE(has("SetData", "<set><dd:v>8</dd:v></set>"));
    EXPECT_TRUE(has("GetSettable", ""));
    // One agent for the service object, whatever it is asked.
    EXPECT_EQ(1u, AgentsMade());
}

TEST_F(DevDataTest, ARefusedWriteIsReportedOnlyWhenAsked) {
    install_->Answer("SetData", "!throw");
    auto svc = Service();
    // The service's own agent is asked directly first. Its error code and text are the reference
    // that the facade's answer is compared with, so the test needs no fixed values for them.
    qv::ComPtr<ITAXDMAccess> agent;
    {
        Script core(svc.get(), IID_IServiceCore);
        HRESULT hr = E_UNEXPECTED;
        auto made = core.Object(u"GetTicketAgent", Args(), &hr);
        // Fatal, since the next line calls through this pointer.
        ASSERT_TRUE(made);
        ASSERT_EQ(S_OK, made->QueryInterface(IID_ITAXDMAccess, agent.put_void()));
    }
    qv::Bstr agentInfo;
    const HRESULT refused = agent->SetData(qv::Bstr(u"<set/>"), 1, agentInfo.put());
    ASSERT_TRUE(FAILED(refused));
    std::u16string info;
    EXPECT_EQ(refused, SetData(svc.get(), u"<set/>", 1, &info));
    EXPECT_EQ(agentInfo.str(), info);
    // The same refused write with the flag at 0 counts as a success for the caller.
    EXPECT_EQ(S_OK, SetData(svc.get(), u"<set/>", 0, &info));
    std::vector<std::string> details;
    for (auto& c : Reached())
        if (c.at(1) == "SetData") details.push_back(c.at(3));
    // One entry for each write in order: the direct one, the facade's with 1 and the facade's with
    // 0. The third entry shows that the unreported write was still attempted and that the flag
    // itself travels down to the transport.
    EXPECT_EQ((std::vector<std::string>{"true", "true", "false"}), details);
}

// The marker that discovery leaves on a device without a usable channel, as
// a description's additional information and as a device record's.
TEST_F(DevDataTest, AnUnsupportedDeviceIsRefusedBeforeAnAgentIsMade) {
    // Builds the service from a device record instead of a description. Here the marker stands
    // after the closing tag of the additional information, while the description case has it
    // inside a note with other text before it, so both positions are covered.
    auto fromRecord = [] {
        auto d = portmaptest::Device(u"P2", u"", u"QV Plotara 5000");
        portmaptest::Put(d.get(), &IContent::put_OtherInfo, u"<additionalInfo><model>m</model></additionalInfo>|UNSUPPORTED_COM|");
        portmaptest::WithService(d.get(), u"urn:WSS:1", kAddress);
        qv::ComPtr<IUnknown> factory;
        EXPECT_EQ(S_OK, factory.CoCreateInstance(VIPROGID_PUService, CLSCTX_INPROC_SERVER));
        HRESULT hr = E_UNEXPECTED;
        auto svc = Script(factory.get()).Object(u"CreateServiceFromDeviceContent", Args().Object(d.get()), &hr);
        EXPECT_EQ(S_OK, hr);
        return svc;
    };
    // The services are made while this table is initialised. That has to happen before the Forget
    // below, or calls from making them could count against the empty list expected at the end.
    struct Case {
        const char* what;
        qv::ComPtr<IUnknown> service;
    } cases[] = {
        {"description", Service(u"<additionalInfo><model>m</model><note>Non-QV|UNSUPPORTED_COM|</note></additionalInfo>")},
        {"device record", fromRecord()},
    };
    install_->Forget();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.service);
        EXPECT_EQ(E_NOINTERFACE, GetData(c.service.get(), u"/dd:a", nullptr, nullptr));
        // Both flag values are tried because 0 turns a refused write into S_OK elsewhere. This
        // refusal comes through either way.
        for (LONG report : {0, 1}) EXPECT_EQ(E_NOINTERFACE, SetData(c.service.get(), u"<set/>", report, nullptr));
        EXPECT_EQ(E_NOINTERFACE, GetSettable(c.service.get(), nullptr));
    }
    EXPECT_EQ(0u, AgentsMade());
    // Compares the unfiltered list, not Reached(), so even a library load or a session start would
    // fail the test.
    EXPECT_EQ(std::vector<Call>{}, install_->Calls());
    // The same device's agent is made as soon as the marker is gone.
    install_->Answer("GetSettable", "<settable/>");
    // The default additional information carries no marker. The temporary service lives until the
    // end of the full expression, so the raw pointer stays valid during the call.
    EXPECT_EQ(S_OK, GetSettable(Service().get(), nullptr));
    EXPECT_EQ(1u, AgentsMade());
}

// What is no service object of the service facades.
TEST_F(DevDataTest, WhatIsNoServiceObjectIsRefused) {
    auto record = portmaptest::MakeRecord(u"RADIZ.DeviceContent.1");
    // The typed interface is used so that the null pointer and the record reach the methods
    // directly as arguments, without the call by name in between.
    qv::ComPtr<IPUXDMAccessEx2> typed;
    ASSERT_EQ(S_OK, facade_->QueryInterface(IID_IPUXDMAccessEx2, typed.put_void()));
    struct Case {
        const char* what;
        IUnknown* service;
        // A null service is a bad argument, while an object of another kind is one that lacks the
        // needed interface. All three methods must keep the two apart in the same way.
        HRESULT expected;
    } cases[] = {{"no object", nullptr, E_INVALIDARG}, {"a device record", record.get(), E_NOINTERFACE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qv::Bstr info, doc, caps;
        EXPECT_EQ(c.expected, typed->GetData(c.service, qv::Bstr(u"/a"), qv::Bstr(kPrefixes), info.put(), doc.put()));
        for (LONG report : {0, 1}) EXPECT_EQ(c.expected, typed->SetData(c.service, qv::Bstr(u"<set/>"), report, info.put()));
        EXPECT_EQ(c.expected, typed->GetSettable(c.service, caps.put()));
    }
    EXPECT_EQ(0u, AgentsMade());
}

}  // namespace
