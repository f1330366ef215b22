// The session base's own operations that the transport contract does not
// reach: languages, security types, subscription IDs and the session ticket.
#include <functional>
#include "WSSBase.h"
#include "SessionInfo.h"
#include "common/CPComPtr.h"
#include "common/CPException.h"
#include "registration.h"
#include "wss_test.h"

namespace wsstest {
namespace {

using WssBaseTest = RecordTest;

// Runs the three list operations twice on one started session: with a list as the service's
// answer, where the caller still gets a null pointer, and with a failing result code, where it
// gets a CPException. The session must be started first, because the subscription list is asked
// for with the session's ticket.
TEST_F(WssBaseTest, TheListOperationsCallTheServiceAndReturnNoList) {
    wssjobs::WSSBase base;
    base.Initialize(kURI, nullptr);
    EXPECT_EQ("s1", base.StartSession(base.GetSessionInfo().get()));
    record_->Take();
    struct Case {
        const char* op;
        std::function<RemoteArray*(wssjobs::WSSBase&, bool)> call;
        // The one call the record must hold afterwards. The two "supported" operations go out
        // without arguments; the subscription list carries the ticket.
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
        // The operation's name with ".hr" appended sets its result code, written in hex without a
        // prefix: "C4020003" must come back as 0xC4020003 in the exception.
        record_->Answer(std::string(c.op) + ".hr", "C4020003");
        try {
            c.call(base, true);
            ADD_FAILURE() << "no exception";
        } catch (const CPException& e) {
            EXPECT_EQ(static_cast<HRESULT>(0xC4020003), e.code());
            EXPECT_EQ(std::string("WSSBase::") + c.op + "(), " + c.op + " failed", e.what());
        }
        // The failing call must have reached the service exactly once, so a failure is not tried
        // again.
        EXPECT_EQ(std::vector<Call>{c.served}, record_->Take());
    }
}

// Checks that the wrapper holds one session ID and one user name per object, the last value set
// replacing the one before.
TEST_F(WssBaseTest, TheSessionInfoWrapperKeepsOneSessionAndOneName) {
    qv::test::ExpectClassRegistered({.clsid = &CLSID_SessionInfoWrapper, .description = u"SessionInfoWrapper Class",
                                     .progId = u"RADIZ.SessionInfoWrapper.1", .versionIndependent = u"RADIZ.SessionInfoWrapper",
                                     .threading = u"Both", .module = "qvliWssJobs"});
    qv::ComPtr<ISessionInfoWrapper> w;
    ASSERT_EQ(S_OK, qv::CreateByProgId(PROGID_SessionInfoWrapper, w));
    qv::Bstr out;
    EXPECT_EQ(E_FAIL, w->GetSessionID(out.put()));
    EXPECT_TRUE(out.null());
    // A missing name gives S_FALSE, which SUCCEEDED accepts, while a missing session ID gives
    // E_FAIL. A caller has to test the name for null as well.
    EXPECT_EQ(S_FALSE, w->GetCachedUserName(out.put()));
    EXPECT_TRUE(out.null());
    struct Case {
        const char16_t* set;  // null: a null BSTR
        HRESULT read;
        // The rows share one wrapper, so their order matters: null has to clear the "s2" set
        // before it, and "s3" has to be accepted after that. An empty ID reads back as no session,
        // like null.
        std::u16string id;
    } cases[] = {{u"s1", S_OK, u"s1"}, {u"s2", S_OK, u"s2"}, {nullptr, E_FAIL, u""}, {u"s3", S_OK, u"s3"}, {u"", E_FAIL, u""}};
    for (const auto& c : cases) {
        qv::Bstr in = c.set ? qv::Bstr(c.set) : qv::Bstr();
        EXPECT_EQ(S_OK, w->SetSessionID(in));
        EXPECT_EQ(c.read, w->GetSessionID(out.put()));
        EXPECT_EQ(c.id, out.str());
    }
    EXPECT_EQ(S_OK, w->SetCachedUserName(qv::Bstr(u"ann")));
    EXPECT_EQ(S_OK, w->GetCachedUserName(out.put()));
    EXPECT_EQ(u"ann", out.str());
    qv::ComPtr<ISessionInfoWrapper> other;
    ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_SessionInfoWrapper, other));
    // The name "ann" stored in the first object must not show in the second, so the cache belongs
    // to the object and not to the class.
    EXPECT_EQ(S_FALSE, other->GetCachedUserName(out.put()));
}

// GetSessionTicket throws with and without a session, and with the same text, so the code alone
// tells the two apart: E_FAIL before StartSession, E_NOTIMPL after it.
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
