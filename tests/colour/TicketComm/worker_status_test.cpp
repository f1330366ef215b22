// The worker record directly: one worker at a time, its end code as the
// record keeps it, and a start that never ran leaving nothing behind.
#include <atomic>
#include <chrono>
#include <thread>

#include "ICCParameters.h"
#include "TicketLink.h"
#include "WorkerStatus.h"
#include "base/strconv.h"
#include "common/CPComPtr.h"
#include "qvtest.h"

namespace ticketcomm {
namespace {

using namespace std::chrono_literals;

class Worker : public qv::test::RootTest {
protected:
    // Each call makes a new container, so two workers share no keys unless a test hands them the
    // same one. EXPECT is used because ASSERT returns without a value and so does not compile in a
    // function that returns one.
    qv::ComPtr<IICCParametersContainer> Container() {
        qv::ComPtr<IICCParametersContainer> c;
        EXPECT_EQ(S_OK, qv::CreateByProgId(VIPROGID_ICCParametersContainerImpl, c));
        return c;
    }
};

// The first body spins until release is set, so the second Start is certain to meet a running
// worker and the test does not depend on timing.
TEST_F(Worker, ASecondStartWhileOneRunsIsRefusedAndTheFirstKeepsItsRecord) {
    WorkerStatus w;
    EXPECT_FALSE(w.Read().started);
    EXPECT_FALSE(w.Request(kCancelSync)) << "no worker to cancel";
    std::atomic<bool> release{false};
    auto first = Container();
    ASSERT_TRUE(w.Start("SynchronizeMediumList", first, [&](IICCParametersContainer* p) {
        while (!release) std::this_thread::sleep_for(1ms);
        SetKey(p, u"internalStatus", u"-2");
        return S_OK;
    }));
    // The body has set nothing yet, so the 0 has to be there from the start. Passing 99 keeps a
    // default of 0 from hiding a missing key.
    EXPECT_EQ(0, InternalStatus(first.get(), 99));
    bool ran = false;
    EXPECT_FALSE(w.Start("TestExport", Container(), [&](IICCParametersContainer*) { return ran = true, S_OK; }));
    auto s = w.Read();
    EXPECT_TRUE(s.running);
    // The same pointer shows that the refused start has not put its own container into the record.
    EXPECT_EQ(first.get(), s.params.get());
    release = true;
    // The time limit turns a stuck worker into a failed test instead of a hanging one.
    ASSERT_TRUE(w.Join(5s));
    EXPECT_FALSE(ran);
    s = w.Read();
    EXPECT_FALSE(s.running);
    // The body returned S_OK, yet the record shows the -2 it left in its container.
    EXPECT_EQ(kSyncCancelled, s.status);
}

// A code the body leaves in the container, such as -4, becomes the status. With 0 left there the
// result decides: E_FAIL gives kFailed, while E_NOTIMPL still counts as kFinished.
TEST_F(Worker, TheEndCodeIsTheWorkersOwnOrFailed) {
    const struct {
        HRESULT hr;
        const char16_t* left;  // "internalStatus" at the end; null: as started
        int status;
    } cases[] = {{S_OK, nullptr, kFinished}, {E_FAIL, u"0", kFailed}, {S_FALSE, u"-4", kExportCancelled},
                 {E_NOTIMPL, u"0", kFinished}};
    for (const auto& c : cases) {
        WorkerStatus w;
        ASSERT_TRUE(w.Start("GetProfile", Container(), [&](IICCParametersContainer* p) {
            if (c.left) SetKey(p, u"internalStatus", c.left);
            return c.hr;
        }));
        ASSERT_TRUE(w.Join(5s));
        EXPECT_EQ(c.status, w.Read().status) << std::hex << c.hr;
    }
}

// The WorkerStatus is destroyed while its worker still waits, and release is set only afterwards,
// so a destructor that waited for the worker would never return. The flags live outside the inner
// scope because the body uses them after it has ended.
TEST_F(Worker, ARecordOutlivesItsOwnerWhileTheWorkerRuns) {
    std::atomic<bool> release{false}, done{false};
    {
        WorkerStatus w;
        ASSERT_TRUE(w.Start("TestExport", Container(), [&](IICCParametersContainer* p) {
            while (!release) std::this_thread::sleep_for(1ms);
            SetKey(p, u"internalStatus", u"0");
            done = true;
            return S_OK;
        }));
    }
    release = true;
    // Nothing is left to Join, so the test polls, for about five seconds at the least before it
    // gives up.
    for (int i = 0; i < 5000 && !done; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(done);
}

// What the status calls write into the caller's container, as a page reads it.
TEST_F(Worker, TheStatusCallsFollowOneWorkerAndRefuseASecond) {
    TicketLink link;
    auto caller = Container();
    Ticket t(caller.get());
    // Reads the key afresh on each use, with a missing key as an empty string.
    auto outcome = [&] { return qv::ToUtf8(t.GetW(u"outcome").value_or(u"")); };
    EXPECT_EQ(E_FAIL, link.GetThreadStatus(caller.get())) << "no worker yet";
    EXPECT_EQ("ERROR", outcome());
    EXPECT_EQ(E_FAIL, link.Cancel(caller.get(), "CTicketComm::CancelSynchronize", kCancelSync));

    std::atomic<bool> release{false};
    t.Put(u"host", u"192.0.2.7");
    t.Put(u"language", u"de-de");
    t.Put(u"unrelated", u"x");
    // Progress goes in under internalTotal and internalActual; GetThreadStatus hands it to the
    // caller as total and actual.
    auto body = [&](IICCParametersContainer* p) {
        SetKey(p, u"internalTotal", u"10");
        SetKey(p, u"internalActual", u"4");
        while (!release) std::this_thread::sleep_for(1ms);
        // A cancelled synchronisation ends so.
        if (InternalStatus(p, 0) == kCancelSync) SetKey(p, u"internalStatus", u"-2");
        SetKey(p, u"ChartoolResult", u"done");
        return S_OK;
    };
    ASSERT_EQ(S_OK, link.StartWorker(caller.get(), "CTicketComm::SynchronizeMediumList", "SynchronizeMediumList",
                                     {u"language"}, body));
    EXPECT_EQ("RUNNING", outcome());
    // Holds its own reference to the worker's container, so the keys can be watched from this
    // thread.
    const qv::ComPtr<IICCParametersContainer> seen = link.worker().Read().params;
    ASSERT_TRUE(seen);
    // internalActual is written after internalTotal, so once it is there both can be checked.
    for (int i = 0; i < 5000 && !Ticket(seen.get()).GetW(u"internalActual"); ++i) std::this_thread::sleep_for(1ms);
    // The refusal writes BUSY into the caller's container but leaves the worker alone, so the next
    // status call reads RUNNING again.
    EXPECT_EQ(E_FAIL, link.StartWorker(caller.get(), "CTicketComm::TestExport", "TestExport", {}, body));
    EXPECT_EQ("BUSY", outcome());
    ASSERT_EQ(S_OK, link.GetThreadStatus(caller.get()));
    EXPECT_EQ("RUNNING", outcome());
    EXPECT_EQ(u"10", t.GetW(u"total").value_or(u""));
    EXPECT_EQ(u"4", t.GetW(u"actual").value_or(u""));
    Ticket worker(seen.get());
    // The host arrives although the start listed only "language"; "unrelated", which was not
    // listed, stays behind.
    EXPECT_EQ(u"192.0.2.7", worker.GetW(u"host").value_or(u""));
    EXPECT_EQ(u"de-de", worker.GetW(u"language").value_or(u""));
    EXPECT_FALSE(worker.GetW(u"unrelated"));

    ASSERT_EQ(S_OK, link.Cancel(caller.get(), "CTicketComm::CancelSynchronize", kCancelSync));
    EXPECT_EQ("CANCELLING", outcome());
    // The body is still waiting and has not seen the request, so the status stays CANCELLING. It
    // turns to CANCELED once the worker has ended with -2.
    ASSERT_EQ(S_OK, link.GetThreadStatus(caller.get()));
    EXPECT_EQ("CANCELLING", outcome());
    release = true;
    ASSERT_TRUE(link.worker().Join(5s));
    ASSERT_EQ(S_OK, link.GetThreadStatus(caller.get()));
    EXPECT_EQ("CANCELED", outcome());
    EXPECT_EQ(u"done", t.GetW(u"ChartoolResult").value_or(u""));

    // A new worker after the end is started; one that fails reads as ERROR.
    ASSERT_EQ(S_OK, link.StartWorker(caller.get(), "CTicketComm::TestExport", "TestExport", {},
                                     [](IICCParametersContainer*) { return E_FAIL; }));
    ASSERT_TRUE(link.worker().Join(5s));
    ASSERT_EQ(S_OK, link.GetThreadStatus(caller.get()));
    EXPECT_EQ("ERROR", outcome());
}

}  // namespace
}  // namespace ticketcomm
