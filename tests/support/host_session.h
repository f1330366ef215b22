// A test's session with the event manager in the component host: the host's
// event manager, and its relay handing one cookie's deliveries to a sink of
// the test; the host is ended the way it ends in use.
#pragma once
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include "ICHController.h"
#include "com/owners.h"
#include "Events.h"
#include "component_host.h"
#include "event_fixture.h"
#include "events_test.h"
#include "process_wait.h"
#include "qvtest.h"

namespace events_test {

// The controller watches a client process, and when that has gone it stops
// the shared services and the host.
inline void StopHostByController() {
    char prog[] = "sleep", arg[] = "600";
    char* argv[] = {prog, arg, nullptr};
    pid_t client = 0;
    ASSERT_EQ(0, posix_spawnp(&client, "sleep", nullptr, nullptr, argv, environ));
    {
        qv::ComPtr<ICHController> ctl;
        HRESULT hr = CoCreateInstance(CLSID_CHController, nullptr, CLSCTX_LOCAL_SERVER, IID_ICHController, ctl.put_void());
        if (SUCCEEDED(hr)) hr = ctl->Init(static_cast<ULONG>(client));
        kill(client, SIGKILL);
        waitpid(client, nullptr, 0);
        ASSERT_EQ(S_OK, hr);
    }
    EXPECT_TRUE(qv::test::WaitUntilNoneRun("QVPUHost", 30000));
    qv::test::EndComponentHosts();
}

class HostSession {
protected:
    // The event manager and the relay of a host, started when none runs;
    // the sink takes the deliveries for cookie.
    void Connect(const char16_t* cookie, Sink* sink) {
        ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_EventMgr, em_));
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TestEventRelay, nullptr, CLSCTX_LOCAL_SERVER, IID_IEventRelay, relay_.put_void()));
        ULONG pid = 0;
        ASSERT_EQ(S_OK, relay_->Pid(&pid));
        EXPECT_NE(static_cast<ULONG>(getpid()), pid);
        qv::Bstr c(cookie);
        ASSERT_EQ(S_OK, relay_->Attach(c.get(), sink));
    }
    void StopHost() {
        Release();
        ASSERT_NO_FATAL_FAILURE(StopHostByController());
    }
    // For the end of a test: whatever host is left is ended.
    void EndHost() {
        Release();
        qv::test::EndComponentHosts();
    }
    void Release() {
        relay_ = nullptr;
        em_ = nullptr;
    }
    qv::ComPtr<IEventManagerEx> em_;
    qv::ComPtr<IEventRelay> relay_;
};

}  // namespace events_test
