// The support library itself: roots, child entries and their exit codes.
#include "qvtest.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include <string>
#include <vector>

#include "base/strconv.h"
#include "com/com.h"
#include "common/CPComPtr.h"
#include "line_diff.h"
#include "registry/registry.h"
#include "script.h"

QV_CHILD(echo_root) {
    const char* root = getenv("QV_ROOT");
    printf("%s|", root ? root : "");
    for (auto& a : args) printf("[%s]", a.c_str());
    return static_cast<int>(args.size());
}

QV_CHILD(sleeper) {
    sleep(60);
    return 0;
}

class SupportTest : public qv::test::RootTest {};

TEST_F(SupportTest, EachTestHasItsOwnRoot) {
    const char* root = getenv("QV_ROOT");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root, this->root());
    struct stat st;
    EXPECT_EQ(0, stat(root, &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(ScopedRootTest, RemovesItsFolderAndRestoresThePrevious) {
    setenv("QV_ROOT", "/nonexistent-before", 1);
    std::string path;
    {
        qv::test::ScopedRoot r;
        path = r.path();
        ASSERT_TRUE(qv::test::WriteFile(path + "/a/b.txt", "x"));
        EXPECT_STREQ(getenv("QV_ROOT"), path.c_str());
    }
    struct stat st;
    EXPECT_NE(0, stat(path.c_str(), &st));
    EXPECT_STREQ(getenv("QV_ROOT"), "/nonexistent-before");
    unsetenv("QV_ROOT");
}

TEST_F(SupportTest, ChildSeesArgsAndRootAndReturnsItsCode) {
    auto c = qv::test::StartChild("echo_root", {"a b", "c\"d"}, true);
    EXPECT_EQ(2, c.Wait(10000));
    EXPECT_EQ(root() + "|[a b][c\"d]", c.Output());
    EXPECT_EQ(0, qv::test::RunChild("echo_root", {}, 10000));
    EXPECT_EQ(127, qv::test::RunChild("no_such_child", {}, 10000));
}

TEST_F(SupportTest, ChildCanBeKilled) {
    auto c = qv::test::StartChild("sleeper");
    EXPECT_TRUE(c.running());
    EXPECT_EQ(-1, c.Wait(50));
    EXPECT_EQ(128 + SIGKILL, c.Kill());
    EXPECT_FALSE(c.running());
}

TEST(SupportModules, MissingModuleSaysSo) {
    auto r = qv::test::RegisterModule("NoSuchModule");
    EXPECT_FALSE(r);
    EXPECT_NE(std::string(r.message()).find("does not exist"), std::string::npos) << r.message();
    EXPECT_EQ(qv::test::LibDir() + "/X.so", qv::test::ModulePath("X.dll"));
}

// The program's qv_test call names QvComFixture: every RootTest has it
// registered, a plain root has nothing.
TEST_F(SupportTest, ProgramModulesAreRegisteredInEachRoot) {
    EXPECT_EQ(std::vector<std::string>{"QvComFixture"}, qv::test::ProgramModules());
    CLSID c;
    EXPECT_EQ(S_OK, CLSIDFromProgID(u"QvTest.Calc", &c));
    qv::test::ScopedRoot plain;
    EXPECT_NE(S_OK, CLSIDFromProgID(u"QvTest.Calc", &c));
}

TEST_F(SupportTest, AScriptSeesTheFailureOfACallByNameUntilTheNextCall) {
    qv::ComPtr<IUnknown> calc;
    ASSERT_EQ(S_OK, qv::CreateByProgId(u"QvTest.Calc", calc));
    qv::test::Script s(calc.get());
    qv::Variant out;
    EXPECT_EQ(E_INVALIDARG, s.Call(u"Divide", qv::test::Args().Number(1).Number(0), out.put()));
    EXPECT_EQ(u"QvTest.Calc", s.Failure().source);
    EXPECT_EQ(u"division by zero", s.Failure().description);
    EXPECT_EQ(S_OK, s.Call(u"Divide", qv::test::Args().Number(1).Number(2), out.put()));
    EXPECT_EQ(u"", s.Failure().description);
}

namespace {

// Every key below root and its values, one line each, in order.
void Dump(HKEY key, const std::u16string& path, std::string& out) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(key, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return;
    out += "[" + qv::ToUtf8(path) + "]\n";
    for (DWORD i = 0;; ++i) {
        char16_t name[512];
        BYTE data[4096];
        DWORD cch = 512, cb = sizeof data, type = 0;
        if (RegEnumValueW(k, i, name, &cch, nullptr, &type, data, &cb) != ERROR_SUCCESS) break;
        out += qv::ToUtf8(std::u16string(name, cch)) + " " + std::to_string(type) + " " +
               std::string(reinterpret_cast<const char*>(data), cb) + "\n";
    }
    std::vector<std::u16string> subkeys;
    for (DWORD i = 0;; ++i) {
        char16_t name[512];
        DWORD cch = 512;
        if (RegEnumKeyExW(k, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        subkeys.emplace_back(name, cch);
    }
    RegCloseKey(k);
    for (const auto& s : subkeys) Dump(key, path.empty() ? s : path + u"\\" + s, out);
}

std::string DumpMachine() {
    std::string out;
    Dump(HKEY_LOCAL_MACHINE, u"SOFTWARE", out);
    return out;
}

}  // namespace

// A root filled from the kept registration (this program's or another's)
// holds what registering the modules into an empty root writes.
TEST_F(SupportTest, AKeptRegistrationHoldsWhatRegisteringWrites) {
    const std::string kept = DumpMachine();
    EXPECT_NE(std::string::npos, kept.find("QvTest.Calc"));
    std::string registered;
    {
        qv::test::ScopedRoot fresh;
        for (const std::string& m : qv::test::ProgramModules()) ASSERT_TRUE(qv::test::RegisterModule(m));
        registered = DumpMachine();
    }
    EXPECT_EQ(registered, kept);
}

TEST(SupportCommandLine, QuotesLikeTheOriginal) {
    std::string line = qv::test::ChildCommandLine("n", {"", "a b", "x\\\"y", "tail\\"});
    std::string expect = "--qv-child=n \"\" \"a b\" \"x\\\\\\\"y\" tail\\";
    ASSERT_GE(line.size(), expect.size());
    EXPECT_EQ(expect, line.substr(line.size() - expect.size()));
}

// A page test's mismatch: the common lines unmarked, what only the expected
// text has with "- ", what only the printed one has with "+ ".
TEST(SupportLineDiff, MarksTheLinesOnlyOneTextHas) {
    struct Case {
        const char* expected;
        const char* actual;
        const char* diff;
    } cases[] = {
        {"a\nb\n", "a\nb\n", ""},
        {"a\nb", "a\nb\n", ""},
        {"", "", ""},
        {"", "\n", "+ \n"},
        {"a\nb\nc\n", "a\nc\n", "  a\n- b\n  c\n"},
        {"a\n", "a\nb\n", "  a\n+ b\n"},
        {"a\nx\nc\n", "a\ny\nc\n", "  a\n- x\n+ y\n  c\n"},
        {"b\nc\n", "a\nb\nc\nd\n", "+ a\n  b\n  c\n+ d\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.diff, qv::test::LineDiff(c.expected, c.actual)) << c.expected << "|" << c.actual;
}

#if defined(__SANITIZE_ADDRESS__)
// What a global of the program holds at its exit.
static void* volatile g_heldAtExit = nullptr;

// Leaves blocks behind at its exit: "dropped" forgets eight, "held" keeps
// one in a global.
QV_CHILD(leaves_blocks) {
    const bool held = !args.empty() && args[0] == "held";
    for (int i = 0; i < (held ? 1 : 8); ++i) {
        void* p = malloc(4096);
        if (!p) return 2;
        memset(p, i, 4096);
        if (held) g_heldAtExit = p;
    }
    return 0;
}

// The support's exit handler maps the libraries' writable segments before
// the leak check reads them: the check must still see a leak as one, and a
// block a global holds as none.
TEST(SupportLeakCheck, ALeakAtExitIsFoundAndABlockAGlobalHoldsIsNot) {
    struct Case {
        const char* blocks;
        bool reported;
    };
    for (const Case& c : {Case{"dropped", true}, Case{"held", false}}) {
        SCOPED_TRACE(c.blocks);
        const int code = qv::test::RunChild("leaves_blocks", {c.blocks}, 30000);
        if (c.reported) {
            EXPECT_NE(0, code);
        } else {
            EXPECT_EQ(0, code);
        }
    }
}
#endif
