// Test support shared by every test program.
//
//   class FooTest : public qv::test::RootTest {};   // fresh QV_ROOT per test
//   TEST_F(FooTest, X) { ... }
//
// The modules a test program names in its CMake call
// (qv_test(foo_test ... MODULES qvxml qvliTickets)) are built before it and
// registered into every RootTest's fresh root before its SetUp goes on.
//
//   QV_CHILD(writer) {                                // runs in a child process
//       return args.empty() ? 1 : 0;                  // args: what RunChild passed
//   }
//   EXPECT_EQ(0, qv::test::RunChild("writer", {"a", "b"}, 5000));
//
// Children are the same test program started with "--qv-child=<name>"; they
// inherit the environment, so they share the parent's QV_ROOT.
#pragma once
#include <gtest/gtest.h>
#include <sys/types.h>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qv::test {

// --- folders ---------------------------------------------------------------

// The build folder (env QV_BUILD_DIR, else the one this program was built in),
// its lib/ (component libraries) and bin/ (programs), and the source folder.
std::string BuildDir();
std::string LibDir();
std::string BinDir();
std::string SourceDir();
// The full path of the running test program.
std::string SelfPath();

// A fresh QV_ROOT: a new temporary folder, set in the environment at once
// (before anything reads the registry or the known folders) and removed, with
// the previous QV_ROOT restored, when the object goes. QV_KEEP_ROOT=1 keeps it.
class ScopedRoot {
public:
    ScopedRoot();
    // fill gets the new folder before QV_ROOT names it, so threads a previous
    // test left running cannot open its registry half copied.
    explicit ScopedRoot(const std::function<bool(const std::string& path)>& fill);
    ~ScopedRoot();
    ScopedRoot(const ScopedRoot&) = delete;
    ScopedRoot& operator=(const ScopedRoot&) = delete;
    const std::string& path() const { return path_; }
private:
    std::string path_;
    std::string previous_;
    bool hadPrevious_ = false;
};

// While it lives, $TMPDIR names a new folder below the given one: processes
// started meanwhile (a death test's child, which makes a test root of its
// own and never removes it) leave their temporary folders where the test's
// root takes them along.
class TempBelow {
public:
    explicit TempBelow(const std::string& folder);
    ~TempBelow();
    TempBelow(const TempBelow&) = delete;
    TempBelow& operator=(const TempBelow&) = delete;
    const std::string& path() const { return path_; }
private:
    std::string path_;
    std::string previous_;
    bool hadPrevious_ = false;
    bool set_ = false;
};

// Fixture: every test gets its own QV_ROOT (root()), made in SetUp, with
// the program's modules (ProgramModules()) registered into it, and an
// installation key: the build's test key (made when configuring), else the
// first one a test of the program makes, since making one (RSA-3072) costs
// up to seconds.
class RootTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    const std::string& root() const;
    // A new empty folder below the root.
    std::string MakeDir(const std::string& name);
    // A fixture that tests the making of the key sets this false in its
    // constructor: its roots start without one and none is kept from them.
    bool shareInstallationKey_ = true;
private:
    std::unique_ptr<ScopedRoot> root_;
};

// Writes a file (creating its folder); returns false on failure.
bool WriteFile(const std::string& path, const std::string& content);
// Reads a whole file; empty when missing.
std::string ReadFile(const std::string& path);
// The width and height in a PNG file's header; {0, 0} for no PNG file.
std::pair<int, int> PngSize(const std::string& path);
// Runs a shell command and returns its standard output; *exitCode gets the
// command's exit code (-1 when it did not run or ended by a signal).
std::string RunCommand(const std::string& command, int* exitCode = nullptr);

// --- modules ---------------------------------------------------------------

// Loads build/lib/<name>.so (name with or without ".so"/".dll", or a full
// path) and calls its DllRegisterServer / DllUnregisterServer. The failure
// message says what went wrong (missing file, dlopen error, missing entry,
// the HRESULT).
::testing::AssertionResult RegisterModule(const std::string& name);
::testing::AssertionResult UnregisterModule(const std::string& name);
// The full path RegisterModule uses for a name.
std::string ModulePath(const std::string& name);

// The modules of this test program (qv_test's MODULES), in their order.
const std::vector<std::string>& ProgramModules();
// Set once by the list qv_test generates into the program.
struct TestModules {
    TestModules(std::initializer_list<const char*> names);
};

// --- child processes -------------------------------------------------------

typedef int (*ChildFn)(const std::vector<std::string>& args);
struct ChildRegistrar {
    ChildRegistrar(const char* name, ChildFn fn);
};

// A child started with StartChild. The destructor kills a child that still
// runs and reaps it, so no test leaves one behind.
class Child {
public:
    Child() = default;
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    ~Child();
    pid_t pid() const { return pid_; }
    bool running();
    // Waits up to ms milliseconds; the exit code (128 + signal when killed),
    // or -1 when it still runs after the time.
    int Wait(unsigned ms);
    // Sends a signal (SIGKILL by default) and reaps it; returns the exit code.
    int Kill(int sig = 9);
    // The child's standard output when it was started with captureOutput.
    std::string Output() const;
private:
    friend Child StartChild(const std::string&, const std::vector<std::string>&, bool);
    pid_t pid_ = -1;
    int status_ = -1;
    bool done_ = false;
    std::string outputFile_;
};

// Starts the child entry `name` of this program with args.
Child StartChild(const std::string& name, const std::vector<std::string>& args = {}, bool captureOutput = false);
// Starts it and waits; returns its exit code. A child that does not end in
// timeoutMs is killed, the test is marked failed and -1 is returned.
int RunChild(const std::string& name, const std::vector<std::string>& args = {}, unsigned timeoutMs = 30000);
// The command line that starts child `name` (quoted as the original's
// command lines are), for tests of process creation.
std::string ChildCommandLine(const std::string& name, const std::vector<std::string>& args = {});

// Waits until pred() holds or ms pass; returns pred().
bool WaitUntil(const std::function<bool()>& pred, unsigned ms);

// The live processes of this user running `program` on the current QV_ROOT
// (component hosts the runtime started for this test, say).
std::vector<pid_t> ProcessesOnThisRoot(const std::string& program);

// Runs the child entry named in argv ("--qv-child=<name>") when there is
// one and sets *exitCode; false when this is not a child start. The support
// library's main calls it; a test program with a main of its own may too.
bool RunChildIfAsked(int argc, char** argv, int* exitCode);

}  // namespace qv::test

#define QV_CHILD(name)                                                                    \
    static int qv_child_fn_##name(const std::vector<std::string>& args);                  \
    static ::qv::test::ChildRegistrar qv_child_reg_##name(#name, &qv_child_fn_##name);    \
    static int qv_child_fn_##name([[maybe_unused]] const std::vector<std::string>& args)
