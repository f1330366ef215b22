// The session base's own operations that the transport contract does not
// reach: languages, security types, subscription IDs and the session ticket.
#include <functional>
#include "WSSBase.h"
#include "common/CPException.h"
#include "wss_test.h"

namespace wsstest {
namespace {

class WssBaseTest : public qv::test::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        setenv("WF_USERNAME", "tester", 1);
        record_ = std::make_unique<Record>(root());
    }
    void TearDown() override {
        unsetenv("WF_USERNAME");
        ComTest::TearDown();
    }
    std::unique_ptr<Record> record_;
};

TEST_F(WssBaseTest, TheListOperationsCallTheServiceAndReturnNoList) {
    wssjobs::WSSBase base;
    base.Initialize(kURI, nullptr);
    EXPECT_EQ("s1", base.StartSession(base.GetSessionInfo().get()));
    record_->Take();
    struct Case {
        const char* op;
        std::function<RemoteArray*(wssjobs::WSSBase&, bool)> call;
        Call served;
    } cases[] = {
        {"GetSupportedLanguages", [](wssjobs::WSSBase& b, bool r) { return b.GetSupportedLanguages(r); },
         {"service", "GetSupportedLanguages"}},
        {"GetSupportedSecurityTypes", [](wssjobs::WSSBase& b, bool r) { return b.GetSupportedSecurityTypes(r); },
         {"service", "GetSupportedSecurityTypes"}},
        {"GetSubscriptionIDList", [](wssjobs::WSSBase& b, bool r) { return b.GetSubscriptionIDList(r); },
         {"service", "GetSubscriptionIDList", kTicket}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op);
        record_->Clear();
        record_->Answer(c.op, "<List><Item>x</Item></List>");
        EXPECT_EQ(nullptr, c.call(base, true));
        EXPECT_EQ(std::vector<Call>{c.served}, record_->Take());
        record_->Answer(std::string(c.op) + ".hr", "C4020003");
        try {
            c.call(base, true);
            ADD_FAILURE() << "no exception";
        } catch (const CPException& e) {
            EXPECT_EQ(static_cast<HRESULT>(0xC4020003), e.code());
            EXPECT_EQ(std::string("WSSBase::") + c.op + "(), " + c.op + " failed", e.what());
        }
        EXPECT_EQ(std::vector<Call>{c.served}, record_->Take());
    }
}

TEST_F(WssBaseTest, TheSessionTicketIsNeverHandedOut) {
    wssjobs::WSSBase base;
    base.Initialize(kURI, nullptr);
    struct Case {
        bool session;
        HRESULT code;
    } cases[] = {{false, E_FAIL}, {true, E_NOTIMPL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.session);
        if (c.session) base.StartSession(base.GetSessionInfo().get());
        try {
            base.GetSessionTicket();
            ADD_FAILURE() << "no exception";
        } catch (const CPException& e) {
            EXPECT_EQ(c.code, e.code());
            EXPECT_STREQ("WSSBase::GetSessionTicket(), GetSessionTicket failed", e.what());
        }
    }
}

}  // namespace
}  // namespace wsstest
