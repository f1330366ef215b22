// Named kernel objects between real processes, waits and threads.
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qvtest.h"
#include "sync/sync.h"

namespace {

// The names are the only link between the tests and the child processes, so both sides must use
// the same strings. The second one also serves as a prefix: event_waiter appends its index to it,
// giving each child an event of its own.
const char kMutex[] = "QvTest.Mutex";
const char kReady[] = "QvTest.Ready";
const char kGo[] = "QvTest.Go";

// Waits for an event created by the other side (the child may start first).
HANDLE OpenOrCreateEvent(const char* name, bool manual) { return CreateEventA(nullptr, manual, FALSE, name); }

}  // namespace

// Takes the mutex, appends "<tag>+" to a shared counter file, holds it a while,
// writes "<tag>-". Interleaving shows in the file when exclusion fails.
QV_CHILD(mutex_worker) {
    // Either worker may get here first: one call makes the mutex, the other opens it. Neither asks
    // for initial ownership, so every round must win the mutex by a wait.
    HANDLE m = CreateMutexA(nullptr, FALSE, kMutex);
    if (!m) return 2;
    std::string file = args.at(0), tag = args.at(1);
    for (int i = 0; i < 20; ++i) {
        if (WaitForSingleObject(m, 10000) != WAIT_OBJECT_0) return 3;
        FILE* f = fopen(file.c_str(), "a");
        fprintf(f, "%s+", tag.c_str());
        // Pushes the first half out before the pause. Left in the buffer, both halves would reach
        // the file together at fclose, and a second process inside the section would go unnoticed.
        fflush(f);
        usleep(500);
        fprintf(f, "%s-", tag.c_str());
        // The file is closed before the release, so the second half is written while the mutex is
        // still held.
        fclose(f);
        if (!ReleaseMutex(m)) return 4;
    }
    CloseHandle(m);
    return 0;
}

// Creates and drops many fresh names that other children create at the same
// moment: every create must succeed, whoever made the object first.
QV_CHILD(racing_creator) {
    for (int i = 0; i < 300; ++i) {
        std::string n = "QvTest.Race." + std::to_string(i);
        HANDLE m = CreateMutexA(nullptr, TRUE, n.c_str());
        if (!m) return 2;
        // Read directly after the create, before another call can change the last error. Initial
        // ownership is granted only to the call that makes the object; a child that merely opened
        // it owns nothing and must not release.
        bool mine = GetLastError() != ERROR_ALREADY_EXISTS;
        // The creator asked for ownership: nobody else may take it before it lets go.
        if (mine && !ReleaseMutex(m)) return 3;
        // The suffix keeps the event apart from the mutex, since objects of different kinds cannot
        // share a name.
        HANDLE e = CreateEventA(nullptr, TRUE, FALSE, (n + ".e").c_str());
        if (!e) return 4;
        // Closing at once makes the last user of a name disappear just as another child may be
        // opening it, so creation races with removal as well as with creation.
        CloseHandle(e);
        CloseHandle(m);
    }
    return 0;
}

// Takes the mutex, says so, and waits to be killed.
QV_CHILD(mutex_owner_dies) {
    HANDLE m = CreateMutexA(nullptr, FALSE, kMutex);
    HANDLE ready = OpenOrCreateEvent(kReady, true);
    if (!m || !ready) return 2;
    if (WaitForSingleObject(m, 10000) != WAIT_OBJECT_0) return 3;
    WaitForSingleObject(m, 0);  // twice: recursion must not matter to the next owner
    // Set only once the mutex is held. The parent takes this event as proof of ownership and
    // starts its own waits on the mutex after it.
    SetEvent(ready);
    sleep(60);
    return 0;
}

// Waits on the auto-reset event "Go"; exit code 10 when woken, 11 on time-out.
QV_CHILD(event_waiter) {
    HANDLE go = CreateEventA(nullptr, FALSE, FALSE, kGo);
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, (std::string(kReady) + args.at(0)).c_str());
    if (!go || !ready) return 2;
    // This comes just before the wait, not during it, which is why the parent pauses a little
    // after seeing all the ready events.
    SetEvent(ready);
    DWORD r = WaitForSingleObject(go, static_cast<DWORD>(std::stoul(args.at(1))));
    return r == WAIT_OBJECT_0 ? 10 : r == WAIT_TIMEOUT ? 11 : 12;
}

// Writes a text into the named mapping, then signals.
QV_CHILD(mapping_writer) {
    // Opens and never creates, so the parent must already hold the mapping. Length 0 in the view
    // call below maps the whole object.
    HANDLE map = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "QvTest.Map");
    if (!map) return 2;
    char* p = static_cast<char*>(MapViewOfFile(map, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (!p) return 3;
    // Checks the parent's text before overwriting it, so one run proves that writes are seen in
    // both directions. The parent learns that the reply is in place from this process's exit code.
    if (strcmp(p, "from parent") != 0) return 4;
    strcpy(p, args.at(0).c_str());
    UnmapViewOfFile(p);
    CloseHandle(map);
    return 0;
}

// Named objects live in a folder below root(), so the tests that use names are built on this
// fixture. The plain TEST suites further down make unnamed objects only.
class SyncTest : public qv::test::RootTest {};

TEST_F(SyncTest, TwoProcessesExcludeEachOtherOnANamedMutex) {
    std::string file = root() + "/log.txt";
    auto a = qv::test::StartChild("mutex_worker", {file, "a"});
    auto b = qv::test::StartChild("mutex_worker", {file, "b"});
    EXPECT_EQ(0, a.Wait(30000));
    EXPECT_EQ(0, b.Wait(30000));
    std::string log = qv::test::ReadFile(file);
    // Two workers, 20 rounds each, 4 characters a round: 2 * 20 * 4 = 160. It must hold before the
    // loop, which reads up to index i + 3.
    ASSERT_EQ(log.size(), 160u);
    // Each group of four is one round, such as "a+a-". Two workers inside at once could give
    // "a+b+", where the tags still differ in place but the last sign is wrong.
    for (size_t i = 0; i < log.size(); i += 4) {
        EXPECT_EQ(log[i], log[i + 2]) << "interleaved at " << i << ": " << log.substr(i, 4);
        EXPECT_EQ('+', log[i + 1]);
        EXPECT_EQ('-', log[i + 3]);
    }
}

TEST_F(SyncTest, ProcessesCreatingOneNameAtOnceAllGetTheObject) {
    std::vector<qv::test::Child> children;
    for (int i = 0; i < 4; ++i) children.push_back(qv::test::StartChild("racing_creator", {}));
    for (auto& c : children) EXPECT_EQ(0, c.Wait(60000));
}

TEST_F(SyncTest, MutexIsRecursiveForItsOwnerAndExcludesOtherThreads) {
    // Ownership from creation counts as the first acquisition; the wait below adds the second.
    HANDLE m = CreateMutexA(nullptr, TRUE, "QvTest.Recursive");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(ERROR_SUCCESS, GetLastError());
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m, 0));
    // The name exists, so the request for initial ownership is ignored and the count stays at two.
    // The result is a second handle to the same mutex.
    HANDLE again = CreateMutexA(nullptr, TRUE, "QvTest.Recursive");
    EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
    DWORD other = 0;
    // Ownership belongs to a thread, not to a handle, so the exclusion has to be tried from
    // another thread. Here the same wait would succeed by recursion.
    std::thread([&] { other = WaitForSingleObject(again, 30); }).join();
    EXPECT_EQ(WAIT_TIMEOUT, other);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(ReleaseMutex(m));  // owned twice (initial owner + wait)
    std::thread([&] {
        other = WaitForSingleObject(again, 1000);
        ReleaseMutex(again);
    }).join();
    EXPECT_EQ(WAIT_OBJECT_0, other);
    // The two releases above used up both acquisitions, and the helper thread has released its
    // own, so this thread is no longer the owner.
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(ERROR_NOT_OWNER, GetLastError());
    CloseHandle(again);
    CloseHandle(m);
}

TEST_F(SyncTest, KilledOwnerGivesTheNextWaiterAbandoned) {
    // Opened before the child starts, so the mutex outlives the killed process and its abandoned
    // state can still be seen.
    HANDLE m = CreateMutexA(nullptr, FALSE, kMutex);
    HANDLE ready = OpenOrCreateEvent(kReady, true);
    auto child = qv::test::StartChild("mutex_owner_dies");
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, 10000));
    // Shows that the child really holds the mutex before it is killed; otherwise the abandoned
    // result below would prove little.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(m, 50));
    // The kill comes from a second thread after 100 ms, so that the main thread is normally
    // already blocked when the owner dies.
    std::thread killer([&] {
        usleep(100000);
        child.Kill(SIGKILL);
    });
    // An abandoned result still grants ownership, and with a count of one however often the dead
    // owner had taken it. The single release below is therefore enough.
    EXPECT_EQ(WAIT_ABANDONED, WaitForSingleObject(m, 10000));
    killer.join();
    // Now ours, and sound again: released, the next wait is plain.
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m, 1000));
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(ready);
    CloseHandle(m);
}

TEST_F(SyncTest, ThreadThatEndsOwningAMutexAbandonsIt) {
    HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
    // The thread returns without releasing. Joining first makes sure it has ended before the next
    // wait.
    std::thread([&] { WaitForSingleObject(m, INFINITE); }).join();
    EXPECT_EQ(WAIT_ABANDONED, WaitForSingleObject(m, 1000));
    EXPECT_TRUE(ReleaseMutex(m));
    // WaitForMultipleObjects reports it with its index.
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread([&] { WaitForSingleObject(m, INFINITE); }).join();
    HANDLE hs[2] = {e, m};
    // The event at index 0 is never set, so only the mutex at index 1 can end the wait, and the
    // result is WAIT_ABANDONED_0 + 1.
    EXPECT_EQ(WAIT_ABANDONED_0 + 1, WaitForMultipleObjects(2, hs, FALSE, 1000));
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(e);
    CloseHandle(m);
}

TEST_F(SyncTest, AutoResetEventWakesExactlyOneWaiterAcrossProcesses) {
    HANDLE go = CreateEventA(nullptr, FALSE, FALSE, kGo);
    std::vector<qv::test::Child> kids;
    std::vector<HANDLE> readies;
    for (int i = 0; i < 3; ++i) {
        readies.push_back(CreateEventA(nullptr, TRUE, FALSE, (std::string(kReady) + std::to_string(i)).c_str()));
        // The 1500 ms time-out must be well above the 100 ms pause below, or a child could give up
        // before the event is set.
        kids.push_back(qv::test::StartChild("event_waiter", {std::to_string(i), "1500"}));
    }
    ASSERT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(3, readies.data(), TRUE, 10000));
    usleep(100000);  // all three are in their wait
    ASSERT_TRUE(SetEvent(go));
    int woken = 0, timedOut = 0;
    for (auto& k : kids) {
        int code = k.Wait(10000);
        // Each comparison adds 0 or 1. Any other exit code raises neither count, so the totals of
        // 1 and 2 also show that no child failed in its setup.
        woken += code == 10;
        timedOut += code == 11;
    }
    EXPECT_EQ(1, woken);
    EXPECT_EQ(2, timedOut);
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(go, 0)) << "the wake was consumed";
    for (HANDLE h : readies) CloseHandle(h);
    CloseHandle(go);
}

TEST_F(SyncTest, ManualResetEventReleasesEveryWaiterUntilReset) {
    // Made through the wide-character call with a prefix; the open further down uses the narrow
    // call and another prefix to reach the same object.
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, u"Local\\QvTest.Manual");
    std::atomic<int> passed{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < 4; ++i) ts.emplace_back([&] { passed += WaitForSingleObject(e, 5000) == WAIT_OBJECT_0; });
    usleep(50000);
    SetEvent(e);
    for (auto& t : ts) t.join();
    EXPECT_EQ(4, passed);
    // A successful wait does not clear a manual-reset event, so it is still set after four threads
    // have passed.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(e, 0));
    ResetEvent(e);
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(e, 20));
    // The same object under "Global\" and without prefix.
    HANDLE g = OpenEventA(EVENT_ALL_ACCESS, FALSE, "Global\\QvTest.Manual");
    ASSERT_NE(g, nullptr);
    SetEvent(g);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(e, 0));
    CloseHandle(g);
    CloseHandle(e);
}

TEST_F(SyncTest, NamedMappingShowsOneProcesssWritesToAnother) {
    HANDLE map = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8192, "QvTest.Map");
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(ERROR_SUCCESS, GetLastError());
    char* p = static_cast<char*>(MapViewOfFile(map, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(p, nullptr);
    strcpy(p, "from parent");
    // Asks for only 4 bytes, but an existing mapping keeps its size: the write at offset 8000
    // further down still lies within the original 8192.
    HANDLE again = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, "QvTest.Map");
    EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
    CloseHandle(again);
    EXPECT_EQ(0, qv::test::RunChild("mapping_writer", {"from child"}, 10000));
    EXPECT_STREQ("from child", p);
    // The view keeps the object alive after its handle is closed.
    CloseHandle(map);
    // No handle is left at this point, only the view. The write would fault if closing the handle
    // had also taken the memory away.
    p[8000] = 'x';
    EXPECT_TRUE(UnmapViewOfFile(p));
    EXPECT_FALSE(UnmapViewOfFile(p));
    // Once every handle and view is gone, the name is free again.
    EXPECT_EQ(nullptr, OpenFileMappingA(FILE_MAP_READ, FALSE, "QvTest.Map"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
}

TEST_F(SyncTest, NamesOfOtherKindsAndOddNames) {
    HANDLE m = CreateMutexA(nullptr, FALSE, "QvTest.Shared");
    // All kinds of object share one set of names, so creating an event under a mutex's name fails
    // instead of opening or replacing it.
    EXPECT_EQ(nullptr, CreateEventA(nullptr, FALSE, FALSE, "QvTest.Shared"));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    EXPECT_EQ(nullptr, OpenMutexA(SYNCHRONIZE, FALSE, "QvTest.Missing"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
    // Long names and names with path characters map to a digest, yet stay distinct.
    std::string longName(600, 'x');
    std::string pathy = "qv_jow_logging_mutex-c:\\temp\\my log.txt/..";
    // The first and third names differ only in character 601, so cutting long names short would
    // make them one object.
    HANDLE a = CreateMutexA(nullptr, FALSE, longName.c_str());
    HANDLE b = CreateMutexA(nullptr, FALSE, pathy.c_str());
    HANDLE c = CreateMutexA(nullptr, FALSE, (longName + "y").c_str());
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(a, 0));
    DWORD rb = 0, rc = 0;
    // Runs in another thread because the owner of a could take it again. If b or c were the same
    // object as a, its zero-length wait would time out here.
    std::thread([&] { rb = WaitForSingleObject(b, 0); rc = WaitForSingleObject(c, 0); }).join();
    EXPECT_EQ(WAIT_OBJECT_0, rb);  // distinct from a: free
    EXPECT_EQ(WAIT_OBJECT_0, rc);
    ReleaseMutex(a);
    for (HANDLE h : {a, b, c, m}) CloseHandle(h);
    // The object folder is private to the user.
    struct stat st;
    ASSERT_EQ(0, stat(qv::sync::NamedObjectFolder(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    EXPECT_EQ(root() + "/run/objects", qv::sync::NamedObjectFolder());
}

TEST_F(SyncTest, WaitForMultipleObjectsAnyAndAll) {
    HANDLE e1 = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE e2 = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
    // The order matters to the results below: manual event at 0, auto-reset event at 1, mutex at
    // 2. A count of 2 leaves the mutex out.
    HANDLE hs[3] = {e1, e2, m};
    // Any: the lowest signalled index wins.
    SetEvent(e2);
    EXPECT_EQ(WAIT_OBJECT_0 + 1, WaitForMultipleObjects(2, hs, FALSE, 0));
    // The wait before this one consumed the auto-reset event, so nothing is signalled now.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForMultipleObjects(2, hs, FALSE, 30));
    // All: nothing is taken until everything is signalled.
    SetEvent(e2);
    uint64_t t0 = GetTickCount64();
    // The event at index 0 is still unset while the other two are available, so the wait must run
    // out without taking either of them.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForMultipleObjects(3, hs, TRUE, 60));
    // Allows 5 ms of slack below the requested 60 ms for clock granularity.
    EXPECT_GE(GetTickCount64() - t0, 55u);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(e2, 0)) << "the auto event must still be signalled";
    SetEvent(e2);
    std::thread setter([&] {
        usleep(50000);
        SetEvent(e1);
    });
    // Completes when the setter signals the last missing object. That event is manual-reset and
    // stays set for the rest of the test.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(3, hs, TRUE, 5000));
    setter.join();
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(e2, 0)) << "taken by the wait-all";
    EXPECT_TRUE(ReleaseMutex(m)) << "the mutex is ours after the wait-all";
    // A mutex another thread holds keeps a wait-all from completing.
    std::atomic<bool> release{false};
    HANDLE held = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread holder([&] {
        WaitForSingleObject(m, INFINITE);
        SetEvent(held);
        while (!release) usleep(1000);
        ReleaseMutex(m);
    });
    // Makes sure the holder owns the mutex before the wait-all is tried; otherwise this thread
    // might get it first.
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(held, 10000));
    CloseHandle(held);
    SetEvent(e2);
    // Both events are set, so the mutex alone blocks. The retry below succeeds without another
    // SetEvent, because a timed-out wait-all leaves the auto-reset event signalled.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForMultipleObjects(3, hs, TRUE, 50));
    release = true;
    EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(3, hs, TRUE, 5000));
    holder.join();
    ReleaseMutex(m);
    // Bad arguments fail without waiting.
    HANDLE dup[2] = {e1, e1};
    // The same handle twice is refused in a wait-all. The infinite time-outs mean that a call
    // which waited instead of failing would hang the test.
    EXPECT_EQ(WAIT_FAILED, WaitForMultipleObjects(2, dup, TRUE, INFINITE));
    EXPECT_EQ(WAIT_FAILED, WaitForMultipleObjects(0, hs, FALSE, INFINITE));
    for (HANDLE h : hs) CloseHandle(h);
}

TEST(SyncHandles, ClosedOrInvalidHandlesFailAtOnce) {
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_TRUE(CloseHandle(e));
    EXPECT_FALSE(CloseHandle(e));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    // The handle value is stale after the close. Infinite waits are used so that only an immediate
    // failure lets the test go on.
    EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(e, INFINITE));
    EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(nullptr, INFINITE));
    EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(INVALID_HANDLE_VALUE, INFINITE));
    EXPECT_FALSE(SetEvent(e));
    EXPECT_FALSE(ReleaseMutex(nullptr));
}

static DWORD ThreadBody(LPVOID p) {
    Sleep(30);
    return *static_cast<DWORD*>(p);
}
static DWORD ExitingBody(LPVOID) {
    // Ends the thread right here, so the return below is not reached. The differing values 77 and
    // 1 tell the test which way the thread ended.
    ExitThread(77);
    return 1;
}

TEST(SyncThreads, ThreadHandlesAreWaitableWithExitCodes) {
    DWORD value = 42, tid = 0;
    HANDLE t = CreateThread(nullptr, 0, ThreadBody, &value, CREATE_SUSPENDED, &tid);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(0u, tid);
    EXPECT_NE(GetCurrentThreadId(), tid);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(STILL_ACTIVE, code);
    // Twice the 30 ms the body sleeps: a thread that was running would have finished by now.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(t, 60)) << "suspended";
    // ResumeThread returns the previous suspend count; 1 means that this call sets the thread
    // going.
    EXPECT_EQ(1u, ResumeThread(t));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(t, 5000));
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(42u, code);
    CloseHandle(t);
    HANDLE x = CreateThread(nullptr, 0, ExitingBody, nullptr, 0, nullptr);
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE hs[2] = {e, x};
    EXPECT_EQ(WAIT_OBJECT_0 + 1, WaitForMultipleObjects(2, hs, FALSE, 5000));
    EXPECT_TRUE(GetExitCodeThread(x, &code));
    EXPECT_EQ(77u, code);
    CloseHandle(x);
    CloseHandle(e);
}

TEST(SyncMisc, TickCountSleepInterlockedAndCriticalSections) {
    ULONGLONG t0 = GetTickCount64();
    Sleep(20);
    EXPECT_GE(GetTickCount64() - t0, 19u);
    volatile LONG v = 5;
    // Increment and decrement return the new value, the exchange calls the old one. So the add
    // returns 9 and leaves 12, the first compare matches 12 and stores 1, and the second finds 1
    // instead of 12 and stores nothing.
    EXPECT_EQ(6, InterlockedIncrement(&v));
    EXPECT_EQ(5, InterlockedDecrement(&v));
    EXPECT_EQ(5, InterlockedExchange(&v, 9));
    EXPECT_EQ(9, InterlockedExchangeAdd(&v, 3));
    EXPECT_EQ(12, InterlockedCompareExchange(&v, 1, 12));
    EXPECT_EQ(1, InterlockedCompareExchange(&v, 7, 12));
    EXPECT_EQ(1, v);
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    // The owner may enter again, which makes two entries and needs the two leaves below. The other
    // thread's attempt in between must fail.
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    BOOL other = TRUE;
    std::thread([&] { other = TryEnterCriticalSection(&cs); }).join();
    EXPECT_FALSE(other);
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    DeleteCriticalSection(&cs);
    // The last error is kept per thread: a new thread starts at 0 and does not see this value.
    SetLastError(1234);
    DWORD inThread = 0;
    std::thread([&] { inThread = GetLastError(); }).join();
    EXPECT_EQ(1234u, GetLastError());
    EXPECT_EQ(0u, inThread);
}

TEST_F(SyncTest, HandleClosedWhileOwnedStillAbandonsAtThreadEnd) {
    // As a mutex wrapper that closes its handle without releasing does.
    std::thread([] {
        HANDLE h = CreateMutexA(nullptr, FALSE, "QvTest.ClosedOwned");
        WaitForSingleObject(h, INFINITE);
        // A second acquisition, so the mutex is owned twice when its handle is closed. The next
        // owner must still be able to free it with one release.
        WaitForSingleObject(h, INFINITE);
        CloseHandle(h);
        // Other robust mutexes of this thread keep working meanwhile.
        HANDLE other = CreateMutexA(nullptr, FALSE, "QvTest.Other");
        WaitForSingleObject(other, INFINITE);
        ReleaseMutex(other);
        CloseHandle(other);
    }).join();
    HANDLE h = OpenMutexA(SYNCHRONIZE, FALSE, "QvTest.ClosedOwned");
    ASSERT_NE(nullptr, h) << "owned, so still alive";
    EXPECT_EQ(WAIT_ABANDONED, WaitForSingleObject(h, 1000));
    EXPECT_TRUE(ReleaseMutex(h));
    CloseHandle(h);
    EXPECT_EQ(nullptr, OpenMutexA(SYNCHRONIZE, FALSE, "QvTest.ClosedOwned")) << "gone with its last user";
}

TEST_F(SyncTest, ANameWithoutUsersStartsAfresh) {
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, "QvTest.Fresh");
    EXPECT_EQ(ERROR_SUCCESS, GetLastError());
    SetEvent(e);
    CloseHandle(e);
    // Closing the only handle ended the first object, so its signalled state is gone and the name
    // counts as new.
    e = CreateEventA(nullptr, TRUE, FALSE, "QvTest.Fresh");
    EXPECT_EQ(ERROR_SUCCESS, GetLastError());
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(e, 0)) << "a new object with its own initial state";
    HANDLE again = CreateEventA(nullptr, TRUE, TRUE, "QvTest.Fresh");
    EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(again, 0)) << "an existing object keeps its state";
    CloseHandle(again);
    CloseHandle(e);
}

TEST_F(SyncTest, ForkedChildCanUseObjectsWhileParentThreadsAreBusy) {
    std::atomic<bool> stop{false};
    // Keeps creating and closing a named event so that a fork is likely to land in the middle of
    // such a call. Only the forking thread exists in the child, so a lock held by this one at that
    // moment would never be released there.
    std::thread busy([&] {
        while (!stop) {
            HANDLE h = CreateEventA(nullptr, FALSE, FALSE, "QvTest.Busy");
            CloseHandle(h);
        }
    });
    for (int i = 0; i < 20; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            HANDLE h = CreateEventA(nullptr, FALSE, TRUE, "QvTest.InChild");
            // Leaves by _exit, so the child runs neither exit handlers nor the rest of the test
            // program. The event starts signalled, so the wait should succeed at once.
            _exit(h && WaitForSingleObject(h, 1000) == WAIT_OBJECT_0 && CloseHandle(h) ? 0 : 1);
        }
        int st = 0;
        ASSERT_EQ(pid, waitpid(pid, &st, 0));
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    stop = true;
    busy.join();
}

TEST_F(SyncTest, PulseReleasesTheWaitersOfTheMomentOnly) {
    HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, "QvTest.Pulse");
    std::atomic<int> passed{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < 3; ++i) ts.emplace_back([&] { passed += WaitForSingleObject(manual, 5000) == WAIT_OBJECT_0; });
    // Gives the three threads time to block. A pulse reaches only those already waiting; a late
    // thread would time out and leave the count below 3.
    usleep(50000);
    EXPECT_TRUE(PulseEvent(manual));
    for (auto& t : ts) t.join();
    EXPECT_EQ(3, passed);
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(manual, 0)) << "left reset";
    HANDLE autoEv = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    EXPECT_TRUE(PulseEvent(autoEv));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(autoEv, 0)) << "nobody waited: nothing kept";
    uint64_t t0 = GetTickCount64();
    // The pulse without waiters stored no signal, so this wait has to run its full 120 ms. The
    // upper bound catches a time-out that is far too long.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(autoEv, 120));
    uint64_t took = GetTickCount64() - t0;
    EXPECT_GE(took, 119u);
    EXPECT_LT(took, 1000u);
    CloseHandle(autoEv);
    CloseHandle(manual);
}

// Exit handlers run after the thread's own thread_local objects are gone;
// one that still makes a named object (as a handler ending the component
// hosts does) must find the objects' folder intact.
static void MakeANamedEventAtExit() {
    HANDLE h = CreateEventA(nullptr, FALSE, TRUE, "QvTest.AtExit");
    const bool ok = h && WaitForSingleObject(h, 0) == WAIT_OBJECT_0 && CloseHandle(h);
    // The forked child otherwise ends with status 0, so leaving here with 3 is how a failure
    // reaches the parent's check.
    if (!ok) _exit(3);
}

TEST_F(SyncTest, NamedObjectsCanBeMadeFromAnExitHandler) {
    pid_t pid = fork();
    if (pid == 0) {
        HANDLE h = CreateEventA(nullptr, FALSE, FALSE, "QvTest.BeforeExit");
        CloseHandle(h);
        std::atexit(&MakeANamedEventAtExit);
        // Uses exit and not _exit, because only exit runs the handler registered above.
        exit(0);
    }
    int st = 0;
    ASSERT_EQ(pid, waitpid(pid, &st, 0));
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st;
}
