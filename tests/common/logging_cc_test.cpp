// The colour-centre build of the logger: its key, fallback value and
// default event file.
#include <gtest/gtest.h>

#include "log_support.h"

// Runs the logger as the QV_BUILD_COLOUR build and checks where it finds its setting and its event
// file.
QV_COMMON_BUILD(QV_BUILD_COLOUR);

using namespace logtest;

namespace {

TEST_F(LoggerTest, ColourKeyAndFallback) {
    ASSERT_TRUE(SetString("SOFTWARE\\Corvanne\\Tessaly\\Logging-Infra", "RAZAD.TicketComm", "debug,5"));
    // The Logging-Infra key belongs to the other build and is passed over.
    EXPECT_EQ(0u, LogInit("RAZAD.TicketComm"));
    ASSERT_TRUE(SetString("SOFTWARE\\Corvanne\\Vellmar", "Logging", "debug,2"));
    EXPECT_EQ(2u, LogInit("RAZAD.TicketComm"));
    ResetLogger();
    ASSERT_TRUE(SetString("SOFTWARE\\Corvanne\\Vellmar\\Logging", "RAZAD.TicketComm", "console,6"));
    // The component's own value in the subkey wins over the fallback, which is still there.
    EXPECT_EQ(6u, LogInit("RAZAD.TicketComm"));
    EXPECT_FALSE(LogAdmits(8));
    EXPECT_TRUE(LogAdmits(6));
}

TEST_F(LoggerTest, ColourDefaultEventFileAtTheRoot) {
    // The event file lies directly in the root, not in the temporary folder.
    EXPECT_EQ(root() + "/qvv-event.log", std::string(qv::log_detail::DefaultEventFile()));
    LogMessage(0, "colour event");
    EXPECT_NE(std::string::npos, qv::test::ReadFile(root() + "/qvv-event.log").find("::colour event\r\n"));
}

}  // namespace
