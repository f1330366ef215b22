// A headless desktop for tests: an Xvfb on a display of its own and, when
// asked, a private session bus. Started once per test program:
//
//   QV_TEST_DESKTOP(qv::test::kDisplay | qv::test::kSessionBus);
//   class TrayTest : public qv::test::DesktopTest {};   // skips without Xvfb
//
// While it runs, DISPLAY, XAUTHORITY and DBUS_SESSION_BUS_ADDRESS name it;
// at the end both servers are stopped and the previous values come back.
#pragma once
#include <gtest/gtest.h>
#include <sys/types.h>
#include <string>
#include "qvtest.h"

namespace qv::test {

enum DesktopParts : unsigned { kDisplay = 1, kSessionBus = 2 };

class Desktop {
public:
    explicit Desktop(unsigned parts);
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;
    // Empty when everything asked for runs; else why not (a test skips with it).
    const std::string& missing() const { return missing_; }
    const std::string& display() const { return display_; }
    const std::string& busAddress() const { return bus_; }
    // The one started by QV_TEST_DESKTOP (null before its SetUp or without one).
    static Desktop* Current();

private:
    void StartDisplay();
    void StartBus();
    std::string folder_;
    std::string missing_;
    std::string display_;
    std::string bus_;
    pid_t xvfb_ = -1;
    pid_t dbus_ = -1;
    struct Saved { const char* name; bool had; std::string value; };
    Saved saved_[4] = {{"DISPLAY", false, {}}, {"XAUTHORITY", false, {}}, {"DBUS_SESSION_BUS_ADDRESS", false, {}},
                       {"NO_AT_BRIDGE", false, {}}};
};

// The program-wide environment QV_TEST_DESKTOP registers.
class DesktopEnvironment : public ::testing::Environment {
public:
    explicit DesktopEnvironment(unsigned parts) : parts_(parts) {}
    void SetUp() override;
    void TearDown() override;
private:
    unsigned parts_;
};

// A RootTest that skips, with the reason, when the desktop is not running.
class DesktopTest : public RootTest {
protected:
    void SetUp() override;
};

// WebKit's sandbox cannot start as root: switched off there and only there.
void AllowWebKitWithoutSandbox();

}  // namespace qv::test

#define QV_TEST_DESKTOP(parts)                                                 \
    static ::testing::Environment* const qv_test_desktop_env =                  \
        ::testing::AddGlobalTestEnvironment(new ::qv::test::DesktopEnvironment(parts))
