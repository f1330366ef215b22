// The registry shared by threads and processes: concurrent writers, a writer
// killed mid-work, and change notification across processes.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/strconv.h"
#include "qvtest.h"
#include "registry/registry.h"
#include "sync/sync.h"

namespace {

class RegistryProcessTest : public qv::test::RootTest {};

// Any text other than "lm" and "cr" means the current user's root, so a mistyped name raises no
// error.
HKEY RootOf(const std::string& s) { return s == "lm" ? HKEY_LOCAL_MACHINE : s == "cr" ? HKEY_CLASSES_ROOT : HKEY_CURRENT_USER; }

// Creates the key or opens the one that exists. The caller closes the result; null stands for any
// failure, and the error code is dropped.
HKEY CreateA(HKEY root, const std::string& path) {
    HKEY k = nullptr;
    if (RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS) return nullptr;
    return k;
}

bool SetDword(HKEY k, const std::string& name, DWORD v) {
    return RegSetValueExA(k, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4) == ERROR_SUCCESS;
}

DWORD ValueCount(HKEY k) {
    // Stays 0 when the query fails, so a failure looks the same as a key without values.
    DWORD values = 0;
    RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr, nullptr);
    return values;
}

// args: writer id, count. Writes "w<id>-<i>" = i, a subkey every 50 values.
QV_CHILD(writer) {
    // The writers share this one key, and the id in the value names keeps their entries apart.
    HKEY k = CreateA(HKEY_CURRENT_USER, "Software\\Concurrent");
    if (!k) return 2;
    int n = std::stoi(args.at(1));
    for (int i = 0; i < n; ++i) {
        if (!SetDword(k, "w" + args[0] + "-" + std::to_string(i), (DWORD)i)) return 3;
        // Holds for i = 0 too, so 400 values make 8 subkeys: 0, 50 and so on up to 350.
        if (i % 50 == 0) {
            HKEY s = CreateA(k, "sub" + args[0] + "-" + std::to_string(i));
            if (!s) return 4;
            RegCloseKey(s);
        }
    }
    RegCloseKey(k);
    return 0;
}

// Writes "v<i>" = i until killed.
QV_CHILD(endless) {
    HKEY k = CreateA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Endless");
    if (!k) return 2;
    // Names and values rise together without gaps, and the next write starts after the last has
    // returned. The test that kills this child relies on both.
    for (DWORD i = 0;; ++i)
        if (!SetDword(k, "v" + std::to_string(i), i)) return 3;
}

// args: action (set, create, deltree), root, path.
QV_CHILD(act) {
    HKEY root = RootOf(args.at(1));
    const std::string& action = args.at(0);
    // Handled before CreateA, which would make the key if it were missing and so add a change of
    // its own.
    if (action == "deltree") return RegDeleteTreeA(root, args.at(2).c_str()) == ERROR_SUCCESS ? 0 : 5;
    HKEY k = CreateA(root, args.at(2));
    if (!k) return 2;
    // For "create" the key itself is the change. "set" writes a value as well, and where the key
    // did not exist it causes both kinds of change.
    bool ok = action != "set" || SetDword(k, "changed", 1);
    RegCloseKey(k);
    return ok ? 0 : 3;
}

// args: root, path, name, value. Sets a DWORD.
QV_CHILD(setdword) {
    HKEY k = CreateA(RootOf(args.at(0)), args.at(1));
    if (!k) return 2;
    bool ok = SetDword(k, args.at(2), (DWORD)std::stoul(args.at(3)));
    RegCloseKey(k);
    return ok ? 0 : 3;
}

// A pending watch of each form must not keep the process from ending.
QV_CHILD(pending) {
    HKEY k = CreateA(HKEY_CURRENT_USER, "Software\\Pending");
    if (!k) return 2;
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The asynchronous form returns at once and leaves its watch behind; the blocking form needs a
    // thread to sit in.
    if (RegNotifyChangeKeyValue(k, TRUE, REG_NOTIFY_CHANGE_LAST_SET, ev, TRUE) != ERROR_SUCCESS) return 3;
    std::thread([k] { RegNotifyChangeKeyValue(k, TRUE, REG_NOTIFY_CHANGE_LAST_SET, nullptr, FALSE); }).detach();
    // Gives the detached thread time to enter its wait before the process starts to end.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
}

// Opens the key anew on each call, so it tests the path lookup as well as the value. A failure
// gives 0, which is also a valid value; pass rcOut where the two must be told apart.
DWORD ReadDword(HKEY root, const char* path, const char* name, LONG* rcOut = nullptr) {
    HKEY k = nullptr;
    DWORD v = 0, cb = 4;
    LONG rc = RegOpenKeyExA(root, path, 0, KEY_READ, &k);
    if (rc == ERROR_SUCCESS) rc = RegQueryValueExA(k, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &cb);
    if (k) RegCloseKey(k);
    if (rcOut) *rcOut = rc;
    return v;
}

// Reads are served from a per-thread cache while the database is unchanged:
// every change, from another process or thread, must show at once.
TEST_F(RegistryProcessTest, ReadsSeeEveryChangeAtOnce) {
    // Stays open to the end of the test, so changes are checked through an old handle as well as
    // through fresh ones.
    HKEY k = CreateA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Fresh");
    ASSERT_TRUE(SetDword(k, "v", 0));
    for (int i = 1; i <= 8; ++i) {
        // Reading the old value first gives the cache a chance to hold i - 1 just before the child
        // writes i. Without this read a stale cache could go unnoticed.
        EXPECT_EQ(DWORD(i - 1), ReadDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Fresh", "v"));
        ASSERT_EQ(0, qv::test::RunChild("setdword", {"lm", "SOFTWARE\\Fresh", "v", std::to_string(i)}));
        DWORD v = 0, cb = 4;
        ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(k, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &cb));
        EXPECT_EQ(DWORD(i), v);
    }
    // A value, then a key, that appear in another process after this one looked and missed.
    LONG rc = 0;
    // The failed lookup is the point: a remembered miss must not hide the value that the child
    // adds next.
    ReadDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Fresh", "late", &rc);
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, rc);
    ASSERT_EQ(0, qv::test::RunChild("setdword", {"lm", "SOFTWARE\\Fresh", "late", "5"}));
    EXPECT_EQ(5u, ReadDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Fresh", "late", &rc));
    ReadDword(HKEY_CLASSES_ROOT, "Late.Class", "x", &rc);
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, rc);
    // Written on the machine's side but read through HKEY_CLASSES_ROOT, so a change in an
    // underlying hive must refresh the merged view too.
    ASSERT_EQ(0, qv::test::RunChild("setdword", {"lm", "SOFTWARE\\Classes\\Late.Class", "x", "6"}));
    EXPECT_EQ(6u, ReadDword(HKEY_CLASSES_ROOT, "Late.Class", "x", &rc));
    // The user's entry then overrides the machine's in the merged view.
    ASSERT_EQ(0, qv::test::RunChild("setdword", {"cu", "Software\\Classes\\Late.Class", "x", "7"}));
    EXPECT_EQ(7u, ReadDword(HKEY_CLASSES_ROOT, "Late.Class", "x", &rc));
    // Enumeration too.
    DWORD subKeys = 0;
    RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(0u, subKeys);
    char name[32];
    // The count is both input and output: the buffer's size goes in and the name's length comes
    // back. That is why it is set again before the later enumerations.
    DWORD cch = sizeof name;
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumKeyExA(k, 0, name, &cch, nullptr, nullptr, nullptr, nullptr));
    ASSERT_EQ(0, qv::test::RunChild("act", {"create", "lm", "SOFTWARE\\Fresh\\Child"}));
    cch = sizeof name;
    ASSERT_EQ(ERROR_SUCCESS, RegEnumKeyExA(k, 0, name, &cch, nullptr, nullptr, nullptr, nullptr));
    EXPECT_STREQ("Child", name);
    DWORD values = 0;
    RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(1u, subKeys);
    // The two values are "v" and "late".
    EXPECT_EQ(2u, values);
    ASSERT_EQ(0, qv::test::RunChild("setdword", {"lm", "SOFTWARE\\Fresh", "third", "3"}));
    cch = sizeof name;
    // Index 2 is the last of the three values, and it must be the one just added.
    ASSERT_EQ(ERROR_SUCCESS, RegEnumValueA(k, 2, name, &cch, nullptr, nullptr, nullptr, nullptr));
    EXPECT_STREQ("third", name);
    // Another thread's write.
    std::thread([] {
        HKEY w = CreateA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Fresh");
        SetDword(w, "v", 99);
        RegCloseKey(w);
    }).join();
    EXPECT_EQ(99u, ReadDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Fresh", "v"));
    // A deleted key.
    ASSERT_EQ(0, qv::test::RunChild("act", {"deltree", "lm", "SOFTWARE\\Fresh"}));
    DWORD v = 0, cb = 4;
    // A handle still open on a deleted key reports the deletion, while opening the path again
    // simply finds nothing.
    EXPECT_EQ(ERROR_KEY_DELETED, RegQueryValueExA(k, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &cb));
    ReadDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Fresh", "v", &rc);
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, rc);
    RegCloseKey(k);
}

TEST_F(RegistryProcessTest, ThreadsShareHandles) {
    HKEY k = CreateA(HKEY_CURRENT_USER, "Software\\Threads");
    ASSERT_NE(nullptr, k);
    std::vector<std::thread> threads;
    // Failures are counted in an atomic and checked once after the joins, as the threads run side
    // by side.
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Each thread writes through the shared handle k and through a handle to a subkey of
            // its own, so both kinds of use overlap.
            HKEY own = CreateA(k, "t" + std::to_string(t));
            if (!own) ++failures;
            for (int i = 0; i < 100; ++i) {
                if (!SetDword(k, "t" + std::to_string(t) + "-" + std::to_string(i), (DWORD)i)) ++failures;
                if (!SetDword(own, std::to_string(i), (DWORD)i)) ++failures;
                // The value is read back right after its write, while the other threads keep
                // changing the same key.
                DWORD v = 0, cb = 4;
                if (RegQueryValueExA(k, ("t" + std::to_string(t) + "-" + std::to_string(i)).c_str(), nullptr, nullptr,
                                     reinterpret_cast<BYTE*>(&v), &cb) != ERROR_SUCCESS || v != (DWORD)i)
                    ++failures;
            }
            RegCloseKey(own);
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(0, failures.load());
    // 8 threads with 100 values each. The values in the subkeys do not count towards k.
    EXPECT_EQ(800u, ValueCount(k));
    RegCloseKey(k);
}

TEST_F(RegistryProcessTest, TwoProcessesWritingAtOnceLoseNothing) {
    const int n = 400;
    auto a = qv::test::StartChild("writer", {"1", std::to_string(n)});
    // Both children are started before either is waited for; otherwise they would run one after
    // the other.
    auto b = qv::test::StartChild("writer", {"2", std::to_string(n)});
    EXPECT_EQ(0, a.Wait(60000));
    EXPECT_EQ(0, b.Wait(60000));
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Concurrent", 0, KEY_READ, &k));
    // 800 names, which do not collide because each carries its writer's id.
    EXPECT_EQ(2u * n, ValueCount(k));
    // The mismatches are summed up, so a broad failure gives one message instead of hundreds.
    int wrong = 0;
    for (const char* id : {"1", "2"})
        for (int i = 0; i < n; ++i) {
            DWORD v = 0, cb = 4;
            std::string name = std::string("w") + id + "-" + std::to_string(i);
            if (RegQueryValueExA(k, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &cb) != ERROR_SUCCESS || v != (DWORD)i)
                ++wrong;
        }
    EXPECT_EQ(0, wrong);
    DWORD subKeys = 0;
    RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // 2 times 400 / 50 is 16. The division is right for an n that is a multiple of 50; with 410
    // each writer would make 9 subkeys, not 8.
    EXPECT_EQ(2u * (n / 50), subKeys);
    RegCloseKey(k);
}

TEST_F(RegistryProcessTest, KilledWriterLosesNothingCommitted) {
    auto child = qv::test::StartChild("endless");
    HKEY k = nullptr;
    ASSERT_TRUE(qv::test::WaitUntil(
        [&] {
            // The child may not have made the key yet, so the open is tried again on each poll.
            // Once it succeeds the handle is kept for the rest of the test.
            if (!k && RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Endless", 0, KEY_READ, &k) != ERROR_SUCCESS) k = nullptr;
            return k && ValueCount(k) >= 300;
        },
        30000));
    // Signal 9 cannot be caught, so the child gets no chance to finish or clean up.
    child.Kill(9);
    DWORD n = ValueCount(k);
    ASSERT_GE(n, 300u);
    // Writes commit in order: what is there is exactly v0..v(n-1), each intact.
    int wrong = 0;
    // With n values present, checking the names 0 to n - 1 proves that there is no gap: a lost
    // v100 would leave the count matched by some higher name and fail here.
    for (DWORD i = 0; i < n; ++i) {
        DWORD v = 0, cb = 4;
        if (RegQueryValueExA(k, ("v" + std::to_string(i)).c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &cb) != ERROR_SUCCESS || v != i)
            ++wrong;
    }
    EXPECT_EQ(0, wrong);
    RegCloseKey(k);
    // The database stays usable and sound.
    HKEY w = CreateA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Endless");
    ASSERT_NE(nullptr, w);
    EXPECT_TRUE(SetDword(w, "after", 1));
    // "after" is not among the child's names, so the count must grow by exactly one.
    EXPECT_EQ(n + 1, ValueCount(w));
    RegCloseKey(w);
    sqlite3* db = nullptr;
    // Opened with SQLite directly and for reading only, so the check does not go through the
    // registry code.
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2((root() + "/registry/machine.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr));
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr));
    ASSERT_EQ(SQLITE_ROW, sqlite3_step(st));
    EXPECT_STREQ("ok", reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    // The statement has to go first, since sqlite3_close refuses a connection with open
    // statements.
    sqlite3_finalize(st);
    sqlite3_close(db);
}

// One row of the table: a watch on watchRoot and watchPath, then a change made by another process
// at actRoot and actPath. The two differ where the change lies below, beside or under another view
// of the watched key.
struct NotifyCase {
    const char* what;
    const char* watchRoot;
    const char* watchPath;
    BOOL subtree;
    DWORD filter;
    const char* action;
    const char* actRoot;
    const char* actPath;
    // Whether the watch must wake. The rows with false matter as much, since a watch that woke for
    // everything would pass the others.
    bool fires;
};

const DWORD kSet = REG_NOTIFY_CHANGE_LAST_SET, kName = REG_NOTIFY_CHANGE_NAME;
// The rows mostly use keys of their own. W9x shares the text of W9 but is not below it, so a match
// by bare string prefix would wake the watch wrongly. The row with the deleted key expects a wake
// although just value changes are watched.
const NotifyCase kNotifyCases[] = {
    {"value on the key", "lm", "SOFTWARE\\W1", FALSE, kSet, "set", "lm", "SOFTWARE\\W1", true},
    {"value below, no subtree", "lm", "SOFTWARE\\W2", FALSE, kSet, "set", "lm", "SOFTWARE\\W2\\sub", false},
    {"value deep below, subtree", "lm", "SOFTWARE\\W3", TRUE, kSet, "set", "lm", "SOFTWARE\\W3\\sub\\deep", true},
    {"value, watching names only", "lm", "SOFTWARE\\W4", TRUE, kName, "set", "lm", "SOFTWARE\\W4", false},
    {"new subkey", "lm", "SOFTWARE\\W5", FALSE, kName, "create", "lm", "SOFTWARE\\W5\\new", true},
    {"new key two down, no subtree", "lm", "SOFTWARE\\W6", FALSE, kName, "create", "lm", "SOFTWARE\\W6\\sub\\new", false},
    {"new key two down, subtree", "lm", "SOFTWARE\\W7", TRUE, kName, "create", "lm", "SOFTWARE\\W7\\sub\\new", true},
    {"the key deleted", "lm", "SOFTWARE\\W8", FALSE, kSet, "deltree", "lm", "SOFTWARE\\W8", true},
    {"a sibling with the same prefix", "lm", "SOFTWARE\\W9", TRUE, kSet | kName, "set", "lm", "SOFTWARE\\W9x", false},
    {"other case in the writer", "cu", "Software\\Case", FALSE, kSet, "set", "cu", "SOFTWARE\\CASE", true},
    {"user's class seen through the view", "cr", "Merged", FALSE, kSet, "set", "cu", "Software\\Classes\\Merged", true},
    {"machine's class seen through the view", "cr", "Merged2", FALSE, kSet, "set", "lm", "SOFTWARE\\Classes\\Merged2", true},
};

// A case's text as a test name: its words run together, each capitalised.
std::string CaseName(const char* what) {
    std::string name;
    // Set at the start and after each character that is not a letter or digit. "value below, no
    // subtree" becomes "ValueBelowNoSubtree".
    bool up = true;
    for (const char* q = what; *q; ++q) {
        // The cast is needed because isalnum and toupper are undefined for negative values, which
        // a plain char can hold. Dropping the other characters also keeps the name valid for the
        // test framework, which wants these names unique as well.
        if (!isalnum(static_cast<unsigned char>(*q))) { up = true; continue; }
        name += up ? static_cast<char>(toupper(static_cast<unsigned char>(*q))) : *q;
        up = false;
    }
    return name;
}

// One test a case, so that shards run them side by side.
class NotifyAcrossProcessesTest : public RegistryProcessTest, public ::testing::WithParamInterface<NotifyCase> {};

TEST_P(NotifyAcrossProcessesTest, ChangeInAnotherProcessWakesTheWatch) {
    const NotifyCase& c = GetParam();
    SCOPED_TRACE(c.what);
    // Makes the key and its "sub" before the watch begins. In the W6 row the change is then just
    // the new key two levels down; if "sub" were created along with it, that would be a direct
    // subkey and the watch would rightly fire.
    HKEY k = CreateA(RootOf(c.watchRoot), std::string(c.watchPath) + "\\sub");
    ASSERT_NE(nullptr, k);
    RegCloseKey(k);
    k = CreateA(RootOf(c.watchRoot), c.watchPath);
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(nullptr, ev);
    // The watch must be in place before the child acts, and the asynchronous form makes sure of
    // that by returning once it is registered.
    ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(k, c.subtree, c.filter, ev, TRUE));
    ASSERT_EQ(0, qv::test::RunChild("act", {c.action, c.actRoot, c.actPath}, 30000));
    // A wake ends the long wait early, so 5 seconds cost nothing when all is well. An expected
    // silence has to be sat out in full, hence the short 300 ms.
    EXPECT_EQ(c.fires ? WAIT_OBJECT_0 : WAIT_TIMEOUT, WaitForSingleObject(ev, c.fires ? 5000 : 300));
    RegCloseKey(k);
    CloseHandle(ev);
}

INSTANTIATE_TEST_SUITE_P(Notify, NotifyAcrossProcessesTest, ::testing::ValuesIn(kNotifyCases),
                         [](const ::testing::TestParamInfo<NotifyCase>& p) { return CaseName(p.param.what); });

TEST_F(RegistryProcessTest, BlockingFormReturnsOnAChange) {
    HKEY k = CreateA(HKEY_CURRENT_USER, "Software\\Blocking");
    ASSERT_NE(nullptr, k);
    // The blocking form holds up its caller, so it runs on a thread of its own.
    auto waiter = std::async(std::launch::async, [k] { return RegNotifyChangeKeyValue(k, TRUE, 0xF, nullptr, FALSE); });
    // Still waiting after 200 ms shows that the call blocks and does not return without a change.
    EXPECT_EQ(std::future_status::timeout, waiter.wait_for(std::chrono::milliseconds(200)));
    // The child makes the key "x" below the watched one and sets a value there, which counts
    // because the watch includes the subtree.
    ASSERT_EQ(0, qv::test::RunChild("act", {"set", "cu", "Software\\Blocking\\x"}, 30000));
    ASSERT_EQ(std::future_status::ready, waiter.wait_for(std::chrono::seconds(5)));
    EXPECT_EQ(ERROR_SUCCESS, waiter.get());
    // Closing the key ends a blocked wait too.
    auto second = std::async(std::launch::async, [k] { return RegNotifyChangeKeyValue(k, TRUE, 0xF, nullptr, FALSE); });
    // Lets the second wait begin before the key is closed under it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    RegCloseKey(k);
    // Just the return is checked here, not the code that the call returns with.
    EXPECT_EQ(std::future_status::ready, second.wait_for(std::chrono::seconds(5)));
}

TEST_F(RegistryProcessTest, AWatchFiresOnceAndEndsWithItsKey) {
    HKEY k = CreateA(HKEY_CURRENT_USER, "Software\\Once");
    ASSERT_NE(nullptr, k);
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(k, FALSE, REG_NOTIFY_CHANGE_LAST_SET, ev, TRUE));
    ASSERT_TRUE(SetDword(k, "a", 1));  // a change from this process
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ev, 5000));
    // The event is of the manual-reset kind and stays signalled until reset; without this the next
    // wait would succeed at once.
    ResetEvent(ev);
    // No new watch has been registered since the last one fired, so this change must leave the
    // event alone.
    ASSERT_TRUE(SetDword(k, "a", 2));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(ev, 300));
    ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(k, FALSE, REG_NOTIFY_CHANGE_LAST_SET, ev, TRUE));
    // The renewed watch has seen no change, so the signal that follows can come from closing the
    // key alone.
    RegCloseKey(k);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ev, 5000));
    CloseHandle(ev);
}

TEST_F(RegistryProcessTest, NotifyRefusesBadArguments) {
    HKEY k = CreateA(HKEY_CURRENT_USER, "Software\\Bad");
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Refused in turn: an empty filter, a filter bit that is not known, the asynchronous form
    // without an event, and a handle that is not a key.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegNotifyChangeKeyValue(k, FALSE, 0, ev, TRUE));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegNotifyChangeKeyValue(k, FALSE, 0x40, ev, TRUE));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegNotifyChangeKeyValue(k, FALSE, REG_NOTIFY_CHANGE_NAME, nullptr, TRUE));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegNotifyChangeKeyValue(reinterpret_cast<HKEY>(0x4444), FALSE, REG_NOTIFY_CHANGE_NAME, ev, TRUE));
    HKEY ro = nullptr;
    // KEY_QUERY_VALUE does not include the right to be notified, so the same key refuses a watch
    // through this handle.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Bad", 0, KEY_QUERY_VALUE, &ro));
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegNotifyChangeKeyValue(ro, FALSE, REG_NOTIFY_CHANGE_NAME, ev, TRUE));
    RegCloseKey(ro);
    RegCloseKey(k);
    CloseHandle(ev);
}

TEST_F(RegistryProcessTest, PendingWatchesDoNotHoldUpExit) {
    // The time limit is part of the test: a watch that held the process back would keep the child
    // from returning 0 in time.
    EXPECT_EQ(0, qv::test::RunChild("pending", {}, 10000));
}

// args: root, path. Opens the key and nothing more: the start of a process
// that only reads.
QV_CHILD(openonly) {
    HKEY k = nullptr;
    // Opens rather than creates, so any write to the database comes from the start itself and not
    // from this child's request.
    if (RegOpenKeyExA(RootOf(args.at(0)), args.at(1).c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return 2;
    RegCloseKey(k);
    return 0;
}

// What a process start must leave in a hive database: its journal mode,
// every table and index, the counters and the keys every installation has.
std::string Shape(const std::string& file) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite can hand out a connection even when opening fails, and it has to be closed all
        // the same.
        sqlite3_close(db);
        return "cannot open";
    }
    // The lists are sorted, so the order in which rows are stored does not matter. From meta just
    // the names are taken, so a counter made again may hold another value and still give the same
    // shape.
    for (const char* sql : {"PRAGMA journal_mode", "SELECT type || ' ' || name FROM sqlite_master ORDER BY 1",
                            "SELECT 'meta ' || k FROM meta ORDER BY 1", "SELECT 'key [' || path || ']' FROM keys ORDER BY 1"}) {
        sqlite3_stmt* st = nullptr;
        // A query that fails, for instance on a dropped table, becomes part of the text. The
        // damage then shows as a difference, and the other queries still run. There is no
        // statement to finalize in this case.
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
            out += std::string("fails: ") + sql + "\n";
            continue;
        }
        while (sqlite3_step(st) == SQLITE_ROW) out += std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) + "\n";
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

struct DamageCase {
    const char* what;
    const char* root;  // hive opened by the later start: "lm" machine.db, "cu" user.db
    const char* sql;   // done to the database between two starts; null: nothing
};

// A null statement marks the two cases in which the second start must find everything in order.
// The others take away one thing at a time: the journal mode, a table, an index, a counter or a
// key.
const DamageCase kDamageCases[] = {
    {"whole machine hive", "lm", nullptr},
    {"whole user hive", "cu", nullptr},
    {"rollback journal", "lm", "PRAGMA journal_mode=DELETE"},
    {"no log table", "lm", "DROP TABLE log"},
    {"no key index", "cu", "DROP INDEX keys_parent"},
    {"no change index", "lm", "DROP INDEX log_seq"},
    {"no change counter", "lm", "DELETE FROM meta WHERE k='seq'"},
    {"no version", "cu", "DELETE FROM meta WHERE k='version'"},
    {"no pruned mark", "lm", "DELETE FROM meta WHERE k='pruned'"},
    {"no root key", "lm", "DELETE FROM keys WHERE id=1"},
    {"no classes key", "cu", "DELETE FROM keys WHERE path='SOFTWARE\\CLASSES'"},
    {"no software key", "lm", "DELETE FROM keys WHERE path LIKE 'SOFTWARE%'"},
};

class StartRemakesTest : public RegistryProcessTest, public ::testing::WithParamInterface<DamageCase> {};

// A start finds a database whole and only reads it, or finds a part of it
// missing and makes it again, as the first start made it. One test a case,
// so that shards run them side by side.
TEST_P(StartRemakesTest, AStartRemakesWhatIsMissingAndWritesNothingElse) {
    const DamageCase& c = GetParam();
    SCOPED_TRACE(c.what);
    // A fresh root for the case, so the first start below has to make the database from nothing
    // and no damage carries over.
    qv::test::ScopedRoot r;
    const bool machine = std::string(c.root) == "lm";
    const char* path = machine ? "SOFTWARE\\Classes" : "Software\\Classes";
    const std::string file = r.path() + "/registry/" + (machine ? "machine.db" : "user.db");
    // Runs in a child, because the test is about what a process does when it starts. The path lies
    // in the hive under test, so that hive gets opened.
    ASSERT_EQ(0, qv::test::RunChild("openonly", {c.root, path}));
    const std::string made = Shape(file);
    if (c.sql) {
        sqlite3* db = nullptr;
        // Opened without the create flag, so a missing file is an error here and not a new empty
        // database.
        ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr));
        EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, c.sql, nullptr, nullptr, nullptr)) << sqlite3_errmsg(db);
        sqlite3_close(db);
        // Makes sure that the damage shows in the shape. If it did not, the comparison after the
        // second start would prove nothing.
        ASSERT_NE(made, Shape(file));
    }
    // Taken after the damage and right before the second start, so a difference can be put down to
    // that start.
    const std::string before = qv::test::ReadFile(file);
    ASSERT_EQ(0, qv::test::RunChild("openonly", {c.root, path}));
    EXPECT_EQ(made, Shape(file));
    // A damaged database has to be written to, so the byte for byte comparison is made for the
    // undamaged cases alone.
    if (!c.sql) {
        EXPECT_TRUE(before == qv::test::ReadFile(file)) << "a start that only reads changed the database";
    }
}

INSTANTIATE_TEST_SUITE_P(Damage, StartRemakesTest, ::testing::ValuesIn(kDamageCases),
                         [](const ::testing::TestParamInfo<DamageCase>& p) { return CaseName(p.param.what); });

void WriteLate(const char* name, DWORD v) {
    // Failures are passed over, since this also runs in a destructor and an exit handler that have
    // nobody to report to. The test finds out by reading the values afterwards.
    HKEY k = CreateA(HKEY_CURRENT_USER, "Software\\Late");
    if (k) SetDword(k, name, v);
    if (k) RegCloseKey(k);
}

// Made before the thread's first registry call, so destroyed after the
// registry's own thread objects.
struct WritesOnThreadEnd {
    ~WritesOnThreadEnd() { WriteLate("thread", 1); }
};

// The registry used after this thread's registry state has gone: from an
// exit handler and from a thread-local destructor that runs later.
QV_CHILD(lateuse) {
    std::thread t([] {
        // Constructed when the thread reaches this line. Thread-local objects are destroyed in
        // reverse order, so its destructor runs after those of objects first made by the registry
        // call below.
        static thread_local WritesOnThreadEnd last;
        (void)&last;
        WriteLate("early", 0);
    });
    // The join returns after the thread's destructors have run, so the write of "thread" is
    // finished before the main thread goes on.
    t.join();
    // The main thread's thread-local objects are destroyed before exit handlers run, so this write
    // comes after whatever the "main" write below created for the thread.
    std::atexit([] { WriteLate("exit", 2); });
    WriteLate("main", 3);
    return 0;
}

TEST_F(RegistryProcessTest, UsableFromExitHandlersAndLateThreadDestructors) {
    ASSERT_EQ(0, qv::test::RunChild("lateuse"));
    // Read by the parent, as both writes happen too late for the child to check. A missing value
    // reads as 0, so 1 and 2 prove that the late writes arrived.
    EXPECT_EQ(1u, ReadDword(HKEY_CURRENT_USER, "Software\\Late", "thread"));
    EXPECT_EQ(2u, ReadDword(HKEY_CURRENT_USER, "Software\\Late", "exit"));
}

}  // namespace
