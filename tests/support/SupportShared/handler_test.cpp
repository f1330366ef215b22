// The stop protocol of the action handlers over a real named event: no event
// is no stop; a set one is seen once by the clearing test and left set by
// the peeking one; another application's event is not ours.
#include "ActionHandler.h"
#include "qvtest.h"
#include "sync/sync.h"

namespace {
using namespace qv::support::handler;

TEST(ActionHandlerTest, StopEventsAreSeenOnceAndOnlyForTheirApplication) {
    EXPECT_EQ(u"ZephraInfrastructure_StopAction_QvApp", StopEventName(u"QvApp"));
    EXPECT_EQ(S_OK, CheckAndClearStop(u"QvApp"));
    EXPECT_EQ(S_OK, PeekStop(u"QvApp"));

    const std::u16string name = StopEventName(u"QvApp");
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, reinterpret_cast<LPCWSTR>(name.c_str()));
    ASSERT_TRUE(e);
    EXPECT_EQ(S_OK, CheckAndClearStop(u"QvApp"));
    SetEvent(e);
    EXPECT_EQ(S_OK, CheckAndClearStop(u"QvOther"));
    EXPECT_EQ(E_ABORT, PeekStop(u"QvApp"));
    EXPECT_EQ(E_ABORT, PeekStop(u"QvApp"));
    EXPECT_EQ(::handler::kStopSeen, CheckAndClearStop(u"QvApp"));
    EXPECT_EQ(S_OK, CheckAndClearStop(u"QvApp"));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(e, 0));
    CloseHandle(e);
}

TEST(ActionHandlerTest, ArgumentChecksComeFirst) {
    BSTR app = SysAllocString(u"QvApp");
    BSTR empty = SysAllocString(u"");
    auto* action = reinterpret_cast<IAction*>(1);
    auto* solution = reinterpret_cast<ISolution*>(1);
    EXPECT_EQ(E_POINTER, CheckArguments(nullptr, action, solution));
    EXPECT_EQ(E_POINTER, CheckArguments(app, nullptr, solution));
    EXPECT_EQ(E_POINTER, CheckArguments(app, action, nullptr));
    EXPECT_EQ(E_INVALIDARG, CheckArguments(empty, action, solution));
    EXPECT_EQ(S_OK, CheckArguments(app, action, solution));
    SysFreeString(app);
    SysFreeString(empty);
}
}  // namespace
