// The user-interface build of the logger: its key, the joined levels, the
// bit-mask rule, the effective level and the mutex prefix.
#include <gtest/gtest.h>

#include "log_support.h"

QV_COMMON_BUILD(QV_BUILD_UI);

using namespace logtest;

namespace {

const char kKey[] = "SOFTWARE\\Corvanne\\Tessaly\\Logging-Ui";

std::string Emit(uint32_t m) {
    return Capture(2, [m] { LogMessage(m, "class %#x", m); });
}

TEST_F(LoggerTest, ThresholdLevelBelowEight) {
    ASSERT_TRUE(SetString(kKey, "ZEZOD.DeviceDataManager", "debug,5"));
    std::string start = Capture(2, [] { EXPECT_EQ(5u, LogInit("ZEZOD.DeviceDataManager")); });
    EXPECT_EQ("", start);  // no start marker: 8 exceeds 5
    EXPECT_EQ(5u, LogEffectiveLevel());
    for (uint32_t m : {0x4000u, 0x4010u, 0x8000u, 8u}) {
        EXPECT_FALSE(LogAdmitsEffective(m)) << m;
        EXPECT_EQ("", Emit(m)) << m;
    }
    EXPECT_NE("", Emit(1));
    EXPECT_NE("", Emit(0));
    EXPECT_EQ("", Capture(2, [] { LogEnd(); }));
}

TEST_F(LoggerTest, MaskSelectsFamiliesAndKinds) {
    ASSERT_TRUE(SetString(kKey, "ZEZOD.DeviceDataManager", "debug,16400"));
    std::string start = Capture(2, [] { EXPECT_EQ(16400u, LogInit("ZEZOD.DeviceDataManager")); });
    EXPECT_EQ("", start);  // 8 & 16400 = 0
    EXPECT_EQ(16400u | 0x1000u, LogEffectiveLevel());  // an own value sets bit 0x1000
    for (uint32_t m : {0x4010u, 0x4014u, 0x4000u}) {
        EXPECT_TRUE(LogAdmitsEffective(m));
        EXPECT_EQ("ZEZOD.DeviceDataManager::class " + std::string(m == 0x4010 ? "0x4010" : m == 0x4014 ? "0x4014" : "0x4000") + "\r\n", Emit(m));
    }
    EXPECT_EQ("", Emit(0x8000));
    EXPECT_EQ("", Emit(1));
    EXPECT_EQ("", Capture(2, [] { LogEnd(); }));
}

TEST_F(LoggerTest, JoinedLevelsAndMarkers) {
    ASSERT_TRUE(SetString(kKey, "ZEZOD.AlertClient", "debug,16392|1"));
    std::string start = Capture(2, [] { EXPECT_EQ(0x4009u, LogInit("ZEZOD.AlertClient")); });
    EXPECT_EQ("ZEZOD.AlertClient:: ---Start Logging---\r\n", start);
    EXPECT_NE("", Emit(1));
    EXPECT_NE("", Emit(0x4000));
    EXPECT_NE("", Emit(0x4010));
    EXPECT_EQ("", Emit(0x2000));
    EXPECT_EQ("ZEZOD.AlertClient:: ---End Logging---\r\n", Capture(2, [] { LogEnd(); }));
    EXPECT_EQ(0u, LogLevel());
    EXPECT_EQ(0u, LogEffectiveLevel());
    ResetLogger();
    ASSERT_EQ(0xC000u, LogConfigure("debug,16384|32768"));
    ResetLogger();
    ASSERT_EQ(0xC001u, LogConfigure("debug, 16384 | 32768|+1"));
}

TEST_F(LoggerTest, DefaultValueNeverGetsTheOwnBit) {
    ASSERT_TRUE(SetString(kKey, nullptr, "debug,16400"));
    EXPECT_EQ(16400u, LogInit("ZEZOD.Other"));
    EXPECT_EQ(16400u, LogEffectiveLevel());
}

TEST_F(LoggerTest, NoKeyOnlyClassZeroToTheEventFile) {
    // the infrastructure key does not count for this build
    ASSERT_TRUE(SetString("SOFTWARE\\Corvanne\\Tessaly\\Logging-Infra", "ZEZOD.Tray", "debug,5"));
    ASSERT_TRUE(SetString("SOFTWARE\\Corvanne\\Tessaly", "Logging-Infra", "debug,5"));
    EXPECT_EQ(0u, LogInit("ZEZOD.Tray"));
    std::string err = Capture(2, [] { LogMessage(1, "error"); LogMessage(0x4000, "trace"); LogMessage(0, "event"); });
    EXPECT_EQ("", err);
    auto lines = Lines(qv::test::ReadFile(qv::log_detail::DefaultEventFile()));
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("::event\r"));
}

TEST_F(LoggerTest, MessageBoxBitAndMutexPrefix) {
    static std::vector<std::string> shown;
    shown.clear();
    qv::log_detail::SetMessageBoxHook([](const char* caption, const char* text) { shown.push_back(std::string(caption) + "|" + text); });
    ASSERT_TRUE(SetString(kKey, "ZEZOD.Box", "debug,16384|256"));
    ASSERT_EQ(0x4100u, LogInit("ZEZOD.Box"));
    Capture(2, [] {
        LogMessage(0x4000, "plain");
        LogMessage(0x100, "box bit alone selects nothing");
        LogMessage(0x4100, "with a box");
    });
    ASSERT_EQ(1u, shown.size());
    EXPECT_EQ("ZEZOD.Box|ZEZOD.Box::with a box\r\n", shown[0]);
    qv::log_detail::SetMessageBoxHook(nullptr);

    char name[520];
    qv::log_detail::MutexNameFor("C:\\Temp\\My Log.txt", name, sizeof name);
    EXPECT_STREQ("qv_rux_logging_mutex-c__temp_my_log.txt", name);
}

}  // namespace
