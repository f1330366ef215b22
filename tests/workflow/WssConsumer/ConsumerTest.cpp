// The workflow-service event consumer by ProgID: its registration, the
// events it cannot pass on, and an event for a synthesizer in the component
// host that has not been started. The delivered case runs with the
// workflow service in tests/workflow/FlowSvc.
#include <gtest/gtest.h>
#include <string>
#include "WFService.h"
#include "WorkflowContracts.h"
#include "WssConsumer.h"
#include "com/owners.h"
#include "common/CPComPtr.h"
#include "common/ComText.h"
#include "component_host.h"
#include "comtest.h"
#include "registration.h"

namespace {

// Deliver makes a new consumer for each event, so no delivery can depend on an earlier one.
class ConsumerTest : public qv::test::ComTest {
protected:
    // The result and the ExceptionInfo text a delivery leaves, entry text given.
    static std::pair<HRESULT, std::u16string> Deliver(const char16_t* event, const char16_t* entry) {
        qv::ComPtr<IPUComBaseClient> consumer;
        EXPECT_EQ(S_OK, qv::CreateByProgId(VIPROGID_EventConsumer, consumer));
        if (!consumer) return {E_UNEXPECTED, u""};
        // The exception text goes in and out. A text handed in here lets a case show that the
        // consumer replaces it instead of leaving it or adding to it.
        BSTR exception = entry ? SysAllocString(entry) : nullptr;
        qv::Bstr info(event);
        HRESULT hr = consumer->Deliver(event ? info.get() : nullptr, &exception);
        // Copied before the string is freed. After the call the string belongs to this function,
        // whether the consumer replaced it or not.
        std::u16string text(qv::View(exception));
        SysFreeString(exception);
        return {hr, text};
    }
};

TEST_F(ConsumerTest, RegistersByProgId) {
    qv::test::ExpectClassRegistered({.clsid = &CLSID_EventConsumer, .description = u"EventConsumer Class",
                                     .progId = u"RADIZ.EventConsumer.1", .versionIndependent = u"RADIZ.EventConsumer",
                                     .threading = u"Apartment", .appId = &APPID_WSSEventConsumer,
                                     .typeLib = &LIBID_WSSEventConsumerLib, .module = "qvliWssConsumer",
                                     .programmable = true});
    qv::test::ExpectAppIdRegistered(APPID_WSSEventConsumer, u"WSSEventConsumer", "qvliWssConsumer");
}

// A missing event has its own result and text. Broken XML and an event without a ClientCookie
// share one answer, so a client cannot tell those two apart.
TEST_F(ConsumerTest, AnEventItCannotPassOnFails) {
    const struct {
        const char* what;
        const char16_t* event;
        const char16_t* entry;
        HRESULT result;
        const char16_t* text;
    } cases[] = {
        {"no event", nullptr, u"before", static_cast<HRESULT>(0x80004402), u"Null parameter passed in"},
        {"not XML", u"<Event><ClientCookie>", nullptr, E_FAIL, u"Couldn't deliver incoming event to the WFService"},
        {"no cookie", u"<Event><Properties/></Event>", u"before", E_FAIL,
         u"Couldn't deliver incoming event to the WFService"},
    };
    for (const auto& c : cases) {
        auto [hr, text] = Deliver(c.event, c.entry);
        EXPECT_EQ(c.result, hr) << c.what;
        EXPECT_EQ(std::u16string(c.text), text) << c.what;
    }
}

// The cookie is well formed here, so the consumer gets as far as looking for the service. That is
// why the text differs from the one for events it cannot read, although both results are E_FAIL.
TEST_F(ConsumerTest, ASynthesizerNotStartedHasNoService) {
    ASSERT_TRUE(qv::test::RegisterComponentHost());
    auto [hr, text] = Deliver(u"<Event><ClientCookie>print/QV5X/NET/http://127.0.0.1/a</ClientCookie></Event>", nullptr);
    EXPECT_EQ(E_FAIL, hr);
    EXPECT_EQ(u"Could not get WFService", text);
    // Ends the hosts that the delivery may have started, so that none outlives the test.
    qv::test::EndComponentHosts();
}

}  // namespace
