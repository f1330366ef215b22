// The worker record directly: one worker at a time, its end code as the
// record keeps it, and a start that never ran leaving nothing behind.
#include <atomic>
#include <chrono>
#include <thread>

#include "ICCParameters.h"
#include "WorkerStatus.h"
#include "common/CPComPtr.h"
#include "qvtest.h"

namespace ticketcomm {
namespace {

using namespace std::chrono_literals;

class Worker : public qv::test::RootTest {
protected:
    qv::ComPtr<IICCParametersContainer> Container() {
        qv::ComPtr<IICCParametersContainer> c;
        EXPECT_EQ(S_OK, qv::CreateByProgId(VIPROGID_ICCParametersContainerImpl, c));
        return c;
    }
};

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
    EXPECT_EQ(0, InternalStatus(first.get(), 99));
    bool ran = false;
    EXPECT_FALSE(w.Start("TestExport", Container(), [&](IICCParametersContainer*) { return ran = true, S_OK; }));
    auto s = w.Read();
    EXPECT_TRUE(s.running);
    EXPECT_EQ(first.get(), s.params.get());
    release = true;
    ASSERT_TRUE(w.Join(5s));
    EXPECT_FALSE(ran);
    s = w.Read();
    EXPECT_FALSE(s.running);
    EXPECT_EQ(kSyncCancelled, s.status);
}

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
    for (int i = 0; i < 5000 && !done; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(done);
}

}  // namespace
}  // namespace ticketcomm
