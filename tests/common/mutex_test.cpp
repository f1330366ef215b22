// CPMutex across processes and on one thread, its trace lines, TraceScope
// and the shared critical section.
#include <gtest/gtest.h>

#include <thread>
#include "log_support.h"
#include "pattern.h"

using namespace logtest;

namespace {

std::string MutexName(const std::string& root) {
    return "RADIZ.TestMutex" + std::to_string(std::hash<std::string>()(root));
}

QV_CHILD(counter) {
    // args: mutex name, counter file, rounds
    CPMutex m(args[0].c_str());
    int rounds = std::stoi(args[2]);
    for (int i = 0; i < rounds; ++i) {
        m.Lock();
        int v = std::stoi("0" + qv::test::ReadFile(args[1]));
        usleep(200);
        if (!qv::test::WriteFile(args[1], std::to_string(v + 1))) return 3;
        m.Unlock();
    }
    return 0;
}

QV_CHILD(try_lock) {
    // 0 when the named mutex could be taken within args[1] ms, 1 otherwise
    HANDLE h = CreateMutexA(nullptr, FALSE, args[0].c_str());
    if (!h) return 2;
    DWORD r = WaitForSingleObject(h, static_cast<DWORD>(std::stoul(args[1])));
    if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) { ReleaseMutex(h); return 0; }
    return 1;
}

TEST_F(LoggerTest, TwoProcessesExcludeEachOther) {
    std::string counter = Path("counter.txt");
    ASSERT_TRUE(qv::test::WriteFile(counter, "0"));
    std::string name = MutexName(root());
    auto a = qv::test::StartChild("counter", {name, counter, "150"});
    auto b = qv::test::StartChild("counter", {name, counter, "150"});
    EXPECT_EQ(0, a.Wait(60000));
    EXPECT_EQ(0, b.Wait(60000));
    EXPECT_EQ("300", qv::test::ReadFile(counter));
}

TEST_F(LoggerTest, RecursiveOnOneThreadAndHeldAgainstOthers) {
    std::string name = MutexName(root());
    CPMutex m(name.c_str());
    m.Lock();
    m.Lock();
    EXPECT_EQ(1, qv::test::RunChild("try_lock", {name, "200"}));
    m.Unlock();
    EXPECT_EQ(1, qv::test::RunChild("try_lock", {name, "200"}));
    std::thread other([&] {
        HANDLE h = CreateMutexA(nullptr, FALSE, name.c_str());
        EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(h, 100));  // another thread waits like another process
        CloseHandle(h);
    });
    other.join();
    m.Unlock();
    EXPECT_EQ(0, qv::test::RunChild("try_lock", {name, "2000"}));
}

TEST_F(LoggerTest, TraceLinesAtLevelsFourAndFive) {
    std::string file4 = Path("four.log");
    ASSERT_EQ(4u, LogConfigure(("file," + file4 + ",4").c_str()));
    {
        CPMutex m(MutexName(root()).c_str());
        m.Lock();
        m.Unlock();
        CPMutex never("RADIZ.NeverLocked");
        never.Unlock();
    }
    LogClose();
    std::string t4 = qv::test::ReadFile(file4);
    EXPECT_EQ(1u, Count(t4, "::CPMutex::Lock() creating mMutex\r\n"));
    EXPECT_EQ(1u, Count(t4, "::CPMutex::Lock() exit after WaitFSO returned 00000000\r\n"));
    EXPECT_EQ(1u, Count(t4, "::CPMutex::Unlock() exit after ReleaseMutex returned TRUE.\r\n"));
    EXPECT_EQ(1u, Count(t4, "::CPMutex::Unlock() exit after ReleaseMutex returned FALSE.\r\n"));
    EXPECT_EQ(0u, Count(t4, "ENTER "));
    EXPECT_EQ(0u, Count(t4, "EXIT: "));
    EXPECT_EQ(0u, Count(t4, "Lock() enter"));

    std::string file5 = Path("five.log");
    ASSERT_EQ(5u, LogConfigure(("file," + file5 + ",5").c_str()));
    {
        CPMutex m(MutexName(root()).c_str());
        m.Lock();
        m.Unlock();
    }
    LogClose();
    auto lines = Lines(qv::test::ReadFile(file5));
    qv::test::Pattern enter(R"(::ENTER (CPMutex::(Lock|Unlock)) on line \d+ in file .*cpMutex\.cpp @(\{[0-9A-F-]{36}\})@\r$)");
    qv::test::Pattern exit(R"(::EXIT: (CPMutex::(Lock|Unlock)) @(\{[0-9A-F-]{36}\})@\r$)");
    std::vector<std::string> enters, exits;
    for (const auto& l : lines) {
        std::vector<std::string> mm;
        if (enter.Search(l, &mm)) enters.push_back(mm[1] + mm[3]);
        if (exit.Search(l, &mm)) exits.push_back(mm[1] + mm[3]);
    }
    ASSERT_EQ(2u, enters.size());
    EXPECT_EQ(enters, exits);                  // paired by their call ids
    EXPECT_NE(enters[0].substr(13), enters[1].substr(15));
    EXPECT_EQ(1u, Count(qv::test::ReadFile(file5), "::CPMutex::Lock() enter\r\n"));
}

TEST(TraceScopeTest, NewIdPerCall) {
    TraceScope a("A", 1, "f.cpp");
    TraceScope b("B", 2, "f.cpp");
    EXPECT_EQ(38u, std::char_traits<char16_t>::length(a.CallId()));
    EXPECT_NE(std::u16string(a.CallId()), std::u16string(b.CallId()));
}

TEST(SharedCriticalSectionTest, CopiesShareOneLock) {
    SharedCriticalSection one;
    int counter = 0;
    {
        SharedCriticalSection two(one);
        SharedCriticalSection three;
        three = two;
        std::vector<std::thread> ts;
        for (int t = 0; t < 4; ++t)
            ts.emplace_back([&, t] {
                SharedCriticalSection& s = t % 2 ? two : three;
                for (int i = 0; i < 10000; ++i) { s.Lock(); ++counter; s.Unlock(); }
            });
        for (auto& t : ts) t.join();
    }
    EXPECT_EQ(40000, counter);
    one.Lock();
    one.Unlock();
    ModuleCriticalSection().Lock();
    ModuleCriticalSection().Unlock();
}

}  // namespace
