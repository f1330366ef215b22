// The desktop's handlers as a user's session has them: a URI opened by the
// handler the user's own mimeapps.list names for its scheme, a file moved
// into the user's trash, and network reach asked without connecting.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "desk/shell.h"
#include "qvtest.h"

namespace {

// GLib reads the session's folders once per process: one home for all cases.
class Session : public ::testing::Environment {
public:
    void SetUp() override {
        // mkdtemp writes the final name into its argument, so this must be a writable array.
        char tmpl[] = "/tmp/qvshell-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        home = tmpl;
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        ASSERT_EQ(0, system(("mkdir -p '" + home + "/.local/share/applications' '" + home + "/.config'").c_str()));
        opened = home + "/opened";
        const std::string opener = home + "/opener";
        // The handler appends its first argument as a line to the opened file, which is how a test
        // in this process learns what the other one was given.
        ASSERT_TRUE(qv::test::WriteFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened + "'\n"));
        // The desktop entry runs the script directly, so it needs the execute bit.
        chmod(opener.c_str(), 0755);
        ASSERT_TRUE(qv::test::WriteFile(home + "/.local/share/applications/qvtest-opener.desktop",
                                        "[Desktop Entry]\nType=Application\nName=Opener\nExec=" + opener +
                                            " %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n"));
        ASSERT_TRUE(qv::test::WriteFile(home + "/.config/mimeapps.list",
                                        "[Default Applications]\nx-scheme-handler/https=qvtest-opener.desktop\n"));
    }
    void TearDown() override { system(("rm -rf '" + home + "'").c_str()); }
    std::string home, opened;
};
// Runs during static initialisation, before the tests start. GoogleTest takes ownership of the
// environment and deletes it; this pointer is only for reading its paths.
Session* const session = static_cast<Session*>(::testing::AddGlobalTestEnvironment(new Session));

class ShellTest : public ::testing::Test {
protected:
    // References to strings that the environment fills in its SetUp, which runs before the first
    // fixture is built.
    const std::string& home_ = session->home;
    const std::string& opened_ = session->opened;
};

TEST_F(ShellTest, AUriGoesToTheUsersHandlerForItsScheme) {
    const std::string uri = "https://printer.example/help?topic=ink&lang=en";
    std::string error;
    ASSERT_TRUE(qv::desk::OpenUri(uri, &error)) << error;
    std::string got;
    // The handler is a process of its own and may write after OpenUri has returned, so the file is
    // polled for about 10 s.
    for (int i = 0; i < 1000 && got.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        got = qv::test::ReadFile(opened_);
    }
    // The whole content is compared: one call, with the query and its ampersand intact.
    EXPECT_EQ(uri + "\n", got);

    // No handler is registered for this scheme, so the call must fail and say why.
    EXPECT_FALSE(qv::desk::OpenUri("qvnoscheme:anything", &error));
    EXPECT_FALSE(error.empty());
}

TEST_F(ShellTest, AFileGoesToTheUsersTrash) {
    const std::string file = home_ + "/old-tool.bin";
    ASSERT_TRUE(qv::test::WriteFile(file, "bytes"));
    std::string error;
    ASSERT_TRUE(qv::desk::MoveToTrash(file, &error)) << error;
    struct stat st;
    EXPECT_NE(0, stat(file.c_str(), &st));
    // The trash lies under XDG_DATA_HOME, and the content must arrive there under the old name.
    EXPECT_EQ("bytes", qv::test::ReadFile(home_ + "/.local/share/Trash/files/old-tool.bin"));
    EXPECT_FALSE(qv::desk::MoveToTrash(home_ + "/no-such-file", &error));
}

TEST_F(ShellTest, LoopbackIsReachableAndAnUnknownNameIsNot) {
    // Nothing here listens on port 9, so a true result cannot come from an accepted connection.
    EXPECT_TRUE(qv::desk::CanReach("127.0.0.1", 9));
    // The .invalid domain is reserved and never resolves.
    EXPECT_FALSE(qv::desk::CanReach("no-such-host.invalid", 80));
}

}  // namespace
