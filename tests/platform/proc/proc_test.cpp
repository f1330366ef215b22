// Process start with the original's quoting, waits, exit codes, termination,
// the user's name and the environment, on real child processes.
#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/strconv.h"
#include "fs/fs.h"
#include "proc/proc.h"
#include "qvtest.h"

// Writes its arguments (after the output file) one per line.
QV_CHILD(echo_args) {
    std::string out;
    // An empty argument still adds a line break, so an argument lost on the way shows as a missing
    // line rather than as nothing.
    for (size_t i = 1; i < args.size(); ++i) out += args[i] + "\n";
    return qv::test::WriteFile(args.at(0), out) ? 0 : 1;
}

QV_CHILD(exit_with) { return std::stoi(args.at(0)); }

QV_CHILD(sleep_long) {
    // Long enough to outlast the short waits of the tests, yet bounded, so a child that is left
    // over ends by itself.
    sleep(60);
    return 0;
}

// 0 when it runs in a session of its own with standard output on /dev/null.
QV_CHILD(detached_check) {
    struct stat out, null;
    // The exit codes tell the failures apart: 2 is a failed stat, 3 no session of its own, 4 an
    // output that is not the null device.
    if (fstat(1, &out) != 0 || stat("/dev/null", &null) != 0) return 2;
    // The session id equals the process id just for a session leader, which is what a process
    // becomes after setsid.
    if (getsid(0) != getpid()) return 3;
    // Compares the device numbers, since an open descriptor carries no path to compare.
    return out.st_rdev == null.st_rdev ? 0 : 4;
}

// Writes its working folder and the variable QV_PROBE into a file.
QV_CHILD(where_am_i) {
    char cwd[4096];
    // getenv gives null for an unset variable. It is written as an empty text after the bar,
    // because a std::string must not be built from null.
    const char* probe = getenv("QV_PROBE");
    return qv::test::WriteFile(args.at(0), std::string(getcwd(cwd, sizeof cwd)) + "|" + (probe ? probe : "")) ? 0 : 1;
}

namespace {

// Starts a command line; returns the process handle (thread handle closed).
HANDLE Start(const std::string& cmdLine, DWORD flags = 0, LPCWSTR dir = nullptr, LPVOID env = nullptr, LPCWSTR app = nullptr) {
    // The line needs a buffer of its own that can be written to, since CreateProcessW takes a
    // non-const pointer to it.
    std::u16string line = qv::ToUtf16(cmdLine);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION pi{};
    // On failure there are no handles to close, and the tests read GetLastError straight after the
    // null result.
    if (!CreateProcessW(app, line.data(), nullptr, nullptr, FALSE, flags | NORMAL_PRIORITY_CLASS, env, dir, &si, &pi)) return nullptr;
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

// Takes over the handle and closes it, so a caller must not use it afterwards. A null handle gives
// 0xDEAD and a failed query leaves 0xBAD. No test here expects either code, so both show up in the
// caller's comparison.
DWORD RunToEnd(HANDLE h, DWORD ms = 20000) {
    if (!h) return 0xDEAD;
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(h, ms));
    DWORD code = 0xBAD;
    EXPECT_TRUE(GetExitCodeProcess(h, &code));
    CloseHandle(h);
    return code;
}

std::string Q(const std::string& s) { return qv::ToUtf8(qv::proc::QuoteArgument(qv::ToUtf16(s))); }

}  // namespace

TEST(ProcCommandLine, SplitsByTheOriginalsRules) {
    // Backslashes count as escapes just before a quote. In a\\"b c" the two become one and the
    // quote opens a quoted part, giving a\b c. In a\\\"b the first two become one and the third
    // makes the quote literal, giving a\"b. In a\\b no quote follows, so both stay.
    struct Case {
        std::u16string line;
        std::vector<std::u16string> words;
    } cases[] = {
        {uR"(p "a b" c)", {u"p", u"a b", u"c"}},
        {uR"(p a\\b)", {u"p", uR"(a\\b)"}},
        {uR"(p a\\"b c")", {u"p", uR"(a\b c)"}},
        {uR"(p a\"b)", {u"p", uR"(a"b)"}},
        {uR"(p a\\\"b)", {u"p", uR"(a\"b)"}},
        {uR"(p "a""b" z)", {u"p", uR"(a"b)", u"z"}},
        {uR"(p "" x)", {u"p", u"", u"x"}},
        {uR"("C:\Program Files\x.exe" /regserver)", {uR"(C:\Program Files\x.exe)", u"/regserver"}},
        {uR"(C:\a\b.exe\ x)", {uR"(C:\a\b.exe\)", u"x"}},
        {u"p   a\tb  ", {u"p", u"a", u"b"}},
        {uR"(p "unterminated arg)", {u"p", u"unterminated arg"}},
    };
    for (auto& c : cases) {
        // The same table is held against the internal splitter and against CommandLineToArgvW, so
        // the two cannot drift apart unnoticed.
        EXPECT_EQ(c.words, qv::proc::SplitCommandLine(c.line)) << qv::ToUtf8(c.line);
        int argc = 0;
        LPWSTR* argv = CommandLineToArgvW(c.line.c_str(), &argc);
        ASSERT_NE(nullptr, argv);
        // Has to stop the test on a mismatch, because the loop below indexes both lists up to
        // argc.
        ASSERT_EQ(c.words.size(), static_cast<size_t>(argc));
        for (int i = 0; i < argc; ++i) EXPECT_EQ(c.words[i], std::u16string(argv[i]));
        // The array and its strings are one block, so a single LocalFree releases them.
        LocalFree(argv);
    }
    // Round trip: what QuoteArgument writes must split back into the same single word. The hard
    // ones are the empty word, which vanishes without quotes, and a trailing backslash, which
    // would escape a closing quote. The leading p stands in the program's place, so the word under
    // test is at index 1.
    for (std::u16string w : {u"", u"plain", u"a b", uR"(a"b)", uR"(tail\)", uR"(x\\"y\)", u"\t"}) {
        auto words = qv::proc::SplitCommandLine(u"p " + qv::proc::QuoteArgument(w));
        ASSERT_EQ(2u, words.size()) << qv::ToUtf8(w);
        EXPECT_EQ(w, words[1]);
    }
}

class ProcTest : public qv::test::RootTest {};

TEST_F(ProcTest, ChildSeesTheArgumentsAsQuoted) {
    std::string out = root() + "/args.txt";
    // These hold a blank, a quote, a trailing backslash, nothing at all, and backslashes both away
    // from a quote and right before one.
    std::vector<std::string> args = {"a b", "quote\"inside", "tail\\", "", "back\\\\slash\\\"", "plain"};
    HANDLE h = Start(qv::test::ChildCommandLine("echo_args", [&] {
        // The output file goes first because echo_args takes it as its argument 0 and leaves it
        // out of what it writes.
        std::vector<std::string> all = {out};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }()));
    ASSERT_NE(nullptr, h) << GetLastError();
    EXPECT_EQ(0u, RunToEnd(h));
    std::string expect;
    for (auto& a : args) expect += a + "\n";
    EXPECT_EQ(expect, qv::test::ReadFile(out));
    // The same through CreateProcessA, with a doubled quote inside quotes.
    std::string line = Q(qv::test::SelfPath()) + " --qv-child=echo_args " + Q(out) + " \"say \"\"hi\"\"\"";
    PROCESS_INFORMATION pi{};
    STARTUPINFOA si{};
    ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    CloseHandle(pi.hThread);
    EXPECT_EQ(0u, RunToEnd(pi.hProcess));
    // Within quotes a doubled quote is one literal quote and the quoted part goes on. At the end
    // of the line three quotes stand together: two give the quote after hi and the last one closes
    // the argument.
    EXPECT_EQ("say \"hi\"\n", qv::test::ReadFile(out));
}

TEST_F(ProcTest, ExitCodesWaitsAndTermination) {
    // 255 is the largest code tried, as a POSIX exit status keeps just the low eight bits.
    for (int code : {0, 3, 255}) {
        HANDLE h = Start(qv::test::ChildCommandLine("exit_with", {std::to_string(code)}));
        ASSERT_NE(nullptr, h);
        EXPECT_EQ(static_cast<DWORD>(code), RunToEnd(h));
    }
    PROCESS_INFORMATION pi{};
    STARTUPINFOW si{};
    std::u16string line = qv::ToUtf16(qv::test::ChildCommandLine("sleep_long"));
    // Called directly instead of through Start, since the process id and the thread handle are
    // needed below and Start gives back neither.
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    EXPECT_EQ(pi.dwProcessId, GetProcessId(pi.hProcess));
    EXPECT_NE(GetCurrentProcessId(), pi.dwProcessId);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    // For a running process the query succeeds and reports STILL_ACTIVE, so success alone does not
    // mean that the process has ended.
    EXPECT_EQ(STILL_ACTIVE, code);
    // The original's registration loop: waits of 500 ms that time out.
    uint64_t t0 = GetTickCount64();
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(pi.hProcess, 500));
    // The lower bound leaves 10 ms for the difference between the wait's clock and the tick count.
    EXPECT_GE(GetTickCount64() - t0, 490u);
    // This event is never set. With it at index 0 and the process at index 1, the wait after
    // termination must return WAIT_OBJECT_0 + 1, which checks that the index of the signalled
    // handle is reported.
    HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE both[2] = {ev, pi.hProcess};
    EXPECT_EQ(WAIT_TIMEOUT, WaitForMultipleObjects(2, both, FALSE, 50));
    EXPECT_TRUE(TerminateProcess(pi.hProcess, 7));
    EXPECT_EQ(WAIT_OBJECT_0 + 1, WaitForMultipleObjects(2, both, FALSE, 10000));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(pi.hThread, 0)) << "the main thread ends with it";
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(7u, code);
    // A process that has ended cannot be terminated again; the 7 read above stays its exit code.
    EXPECT_FALSE(TerminateProcess(pi.hProcess, 8));
    CloseHandle(ev);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

TEST_F(ProcTest, DetachedAndHiddenProcessesHaveNoConsole) {
    // Both flags must give the same result, and the child's exit code says which of its checks
    // failed.
    for (DWORD flags : {DETACHED_PROCESS, CREATE_NO_WINDOW}) {
        HANDLE h = Start(qv::test::ChildCommandLine("detached_check"), flags);
        ASSERT_NE(nullptr, h);
        EXPECT_EQ(0u, RunToEnd(h)) << flags;
    }
}

TEST_F(ProcTest, FolderEnvironmentAppNameAndProgramLookup) {
    std::string out = root() + "/where.txt";
    std::string dir = MakeDir("Work Dir");
    // The working folder, given in another case and with backslashes.
    std::string dirArg = dir;
    for (auto& c : dirArg) if (c == '/') c = '\\';
    // The last 8 characters are the folder name "Work Dir". Just these change case, so the lookup
    // has to match a name on a file system that normally tells cases apart.
    dirArg.replace(dirArg.size() - 8, 8, "WORK DIR");
    std::u16string env = u"QV_PROBE=from block";
    // The block is a run of NUL-terminated strings closed by one more NUL. The NULs are appended
    // one by one, because building the string from a single literal would stop at the first.
    env += u'\0';
    env += u"OTHER=1";
    env += u'\0';
    env += u'\0';
    // CREATE_UNICODE_ENVIRONMENT marks the block as UTF-16. The converted folder is a temporary
    // that lives until the whole statement ends, so its pointer holds for the call.
    HANDLE h = Start(qv::test::ChildCommandLine("where_am_i", {out}), CREATE_UNICODE_ENVIRONMENT, qv::ToUtf16(dirArg).c_str(), env.data());
    ASSERT_NE(nullptr, h) << GetLastError();
    EXPECT_EQ(0u, RunToEnd(h));
    // The child reports the folder as it is spelled on disk, not as it was passed in.
    EXPECT_EQ(dir + "|from block", qv::test::ReadFile(out));
    // An application name ending in ".exe" finds the program without ending.
    std::u16string app = qv::ToUtf16(qv::test::SelfPath() + ".exe");
    // The application name picks the program, so the first word of the line merely fills the
    // program's place. Exit code 9 shows that the remaining words still reach the child.
    h = Start("ignored --qv-child=exit_with 9", 0, nullptr, nullptr, app.c_str());
    EXPECT_EQ(9u, RunToEnd(h));
    // An unquoted program path with a blank in it.
    std::string link = dir + "/child prog";
    ASSERT_EQ(0, symlink(qv::test::SelfPath().c_str(), link.c_str()));
    // The folder has a blank in its name as well, so the program's path ends at neither the first
    // nor the second of these blanks, but before the option.
    h = Start(link + " --qv-child=exit_with 4");
    EXPECT_EQ(4u, RunToEnd(h));
    // Missing programs and folders.
    EXPECT_EQ(nullptr, Start(root() + "/none.exe x"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
    // The program exists here, so the folder is the sole cause of the failure and the error has to
    // name it.
    EXPECT_EQ(nullptr, Start(qv::test::ChildCommandLine("exit_with", {"0"}), 0, u"/no/such/folder"));
    EXPECT_EQ(ERROR_DIRECTORY, GetLastError());
}

TEST_F(ProcTest, EndedChildrenAreReapedEvenWithClosedHandles) {
    std::vector<DWORD> pids;
    for (int i = 0; i < 5; ++i) {
        std::u16string line = qv::ToUtf16(qv::test::ChildCommandLine("exit_with", {"0"}));
        PROCESS_INFORMATION pi{};
        STARTUPINFOW si{};
        ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
        pids.push_back(pi.dwProcessId);
        // Both handles go at once, possibly while the child still runs, so no wait by the test can
        // do the reaping.
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    EXPECT_TRUE(qv::test::WaitUntil([&] {
        // A zombie keeps its entry in /proc until its parent collects it, so the entry's absence
        // proves the reaping.
        for (DWORD pid : pids)
            if (access(("/proc/" + std::to_string(pid)).c_str(), F_OK) == 0) return false;
        return true;
    }, 20000)) << "a child is left as a zombie";
}

TEST_F(ProcTest, OpenProcessWaitsForAProcessThatIsNotOurChild) {
    auto other = qv::test::StartChild("sleep_long");
    // This handle is made from the bare process id, so it did not come from a CreateProcessW call
    // in this test.
    HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(other.pid()));
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(h, 50));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(h, &code));
    EXPECT_EQ(STILL_ACTIVE, code);
    other.Kill();
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(h, 10000));
    CloseHandle(h);
    // Far above the highest process id Linux hands out, so it cannot hit a real process.
    EXPECT_EQ(nullptr, OpenProcess(SYNCHRONIZE, FALSE, 0x3ffffff0u));
    HANDLE self = OpenProcess(SYNCHRONIZE, FALSE, GetCurrentProcessId());
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(self, 0));
    CloseHandle(self);
    HANDLE dup = nullptr;
    // GetCurrentProcess gives a pseudo handle; its duplicate has to name this process still.
    EXPECT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &dup, 0, FALSE, DUPLICATE_SAME_ACCESS));
    EXPECT_EQ(GetCurrentProcessId(), GetProcessId(dup));
    CloseHandle(dup);
}

TEST(ProcUser, UserNameAndIds) {
    passwd* pw = getpwuid(geteuid());
    ASSERT_NE(nullptr, pw);
    char buf[256];
    // Goes in as the buffer's size and comes back as the length including the terminator.
    DWORD n = sizeof buf;
    ASSERT_TRUE(GetUserNameA(buf, &n));
    EXPECT_STREQ(pw->pw_name, buf);
    EXPECT_EQ(strlen(buf) + 1, n);
    DWORD small = 1;
    // One element holds the terminator alone, so a name of one character or more cannot fit. The
    // count must then come back as the size needed.
    WCHAR w[1];
    EXPECT_FALSE(GetUserNameW(w, &small));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
    EXPECT_EQ(strlen(pw->pw_name) + 1, small);
    EXPECT_EQ(static_cast<DWORD>(getpid()), GetCurrentProcessId());
    std::u16string cmd = GetCommandLineW();
    auto words = qv::proc::SplitCommandLine(cmd);
    ASSERT_FALSE(words.empty());
}

// The host name up to its first dot; the count leaves the terminator out.
TEST(ProcUser, ComputerName) {
    char host[256] = {};
    // One byte less than the array is offered, so the zero fill ends the text even where
    // gethostname cuts it without a terminator.
    ASSERT_EQ(0, gethostname(host, sizeof host - 1));
    // Without a dot find gives npos and substr keeps the whole name; "box.lan" becomes "box".
    std::string expected = std::string(host).substr(0, std::string(host).find('.'));
    WCHAR name[256];
    DWORD n = 256;
    ASSERT_TRUE(GetComputerNameW(name, &n));
    EXPECT_EQ(expected, qv::ToUtf8(std::u16string(name)));
    EXPECT_EQ(expected.size(), n);
    // Room for the name but not its terminator: a 3-character name is offered 3 and must ask for
    // 4. On success the count would be 3.
    DWORD small = static_cast<DWORD>(expected.size());
    EXPECT_FALSE(GetComputerNameW(name, &small));
    EXPECT_EQ(DWORD(ERROR_BUFFER_OVERFLOW), GetLastError());
    EXPECT_EQ(expected.size() + 1, small);
    EXPECT_FALSE(GetComputerNameW(name, nullptr));
}

TEST(ProcEnvironment, GetSetAndExpand) {
    ASSERT_TRUE(SetEnvironmentVariableW(u"QV_TEST_VAR", u"value one"));
    WCHAR w[64];
    // On success the result leaves the terminator out: "value one" is 9. With a buffer of 9 the
    // next call must return 10, the size that includes it.
    EXPECT_EQ(9u, GetEnvironmentVariableW(u"QV_TEST_VAR", w, 64));
    EXPECT_EQ(u"value one", std::u16string(w));
    EXPECT_EQ(10u, GetEnvironmentVariableW(u"QV_TEST_VAR", w, 9)) << "too small: the size needed";
    char a[64];
    EXPECT_EQ(9u, GetEnvironmentVariableA("qv_test_var", a, 64)) << "names match without case";
    // A name that is not set and a lone percent sign stay as written. The expanded text has 35
    // characters, so 36 is returned.
    DWORD need = ExpandEnvironmentStringsA("[%QV_TEST_VAR%] %NOT_SET_ANYWHERE% 100%", a, 64);
    EXPECT_STREQ("[value one] %NOT_SET_ANYWHERE% 100%", a);
    EXPECT_EQ(strlen(a) + 1, need);
    // With too little room the result is still the full size needed, so a caller can size its
    // buffer from a first call.
    EXPECT_EQ(need, ExpandEnvironmentStringsA("[%QV_TEST_VAR%] %NOT_SET_ANYWHERE% 100%", a, 3));
    EXPECT_EQ(11u, ExpandEnvironmentStringsW(u"%qv_test_var%x", w, 64));
    EXPECT_EQ(u"value onex", std::u16string(w));
    // A null value removes the variable, which the failing read below confirms.
    ASSERT_TRUE(SetEnvironmentVariableA("QV_TEST_VAR", nullptr));
    EXPECT_EQ(0u, GetEnvironmentVariableA("QV_TEST_VAR", a, 64));
    EXPECT_EQ(ERROR_ENVVAR_NOT_FOUND, GetLastError());
    // An equals sign separates name and value in an environment entry, so it cannot be part of a
    // name.
    EXPECT_FALSE(SetEnvironmentVariableA("A=B", "x"));
}

// Each level on a thread of its own, against the process's nice value; the
// thread's nice read back from the kernel. Raising needs a privilege the
// tests do not have, so only the levels at and below normal are set.
TEST(ProcThreadPriority, LevelsBelowNormalLowerTheCallingThreadOnly) {
    const int base = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    // The -5 lies between the named levels LOWEST and IDLE and must act like LOWEST.
    const struct {
        int priority, offset;
    } cases[] = {{THREAD_PRIORITY_NORMAL, 0}, {THREAD_PRIORITY_BELOW_NORMAL, 2}, {THREAD_PRIORITY_LOWEST, 5},
                 {-5, 5},                     {THREAD_PRIORITY_IDLE, 19}};
    for (const auto& c : cases) {
        // Outside the nice range of -20 to 19, so a thread that never stored its value cannot
        // pass.
        int nice = 99;
        BOOL set = FALSE;
        // A raised nice value cannot be lowered again without privilege, so a shared thread would
        // carry one case into the next. On Linux the value belongs to a thread, which is why a
        // thread id works with PRIO_PROCESS.
        std::thread([&] {
            set = SetThreadPriority(GetCurrentThread(), c.priority);
            nice = getpriority(PRIO_PROCESS, static_cast<id_t>(GetCurrentThreadId()));
        }).join();
        EXPECT_TRUE(set) << c.priority;
        // Capped at 19, the highest nice value. From a base of 10 the cases give 10, 12, 15, 15
        // and 19.
        EXPECT_EQ(std::min(19, base + c.offset), nice) << c.priority;
    }
    EXPECT_EQ(base, getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()))) << "the first thread keeps its value";
    // Cleared first, so that the error checked below must come from this call.
    SetLastError(0);
    EXPECT_FALSE(SetThreadPriority(GetCurrentProcess(), THREAD_PRIORITY_LOWEST));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
}
