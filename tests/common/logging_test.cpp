// The logger of the infrastructure build: setting forms, line layout, level
// rule, precision of %s, the default event file, trimming on close and two
// processes writing one file.
#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include "common/ComGuard.h"
#include "fs/fs.h"
#include "log_support.h"
#include "pattern.h"

using namespace logtest;

namespace {

// Drives the logger through its whole life: a setting is read from the registry or given directly,
// it selects a sink and a level, messages pass the level rule and are formatted, and the last
// close ends the use. The sink, level, name and use count are shared by the whole process, so
// tests call ResetLogger before they configure another sink. Output is checked in the file or by
// capturing descriptors 1 and 2. Two child processes test the shared file, and the last tests call
// the formatter directly.
const char kKey[] = "SOFTWARE\\Corvanne\\Tessaly\\Logging-Infra";
const char kProduct[] = "SOFTWARE\\Corvanne\\Tessaly";

TEST_F(LoggerTest, SettingFormsConfigureTheirSink) {
    std::string file = Path("a.log");
    // The sink's name is read without regard to case, and a number may have a space before it and
    // other text behind it. With one number after the path that number is the level; with two the
    // sink is the size-limited file and the second is the level, so 2,6 gives 6. Without a number
    // nothing is configured. In the fourth-last forms the result is level 0 and no sink.
    struct Case { std::string setting; int32_t sink; uint32_t level; } cases[] = {
        {"console,3", LOG_SINK_CONSOLE, 3},
        {"CONSOLE,3", LOG_SINK_CONSOLE, 3},
        {"debug,5", LOG_SINK_DEBUG, 5},
        {"Debug, 7x", LOG_SINK_DEBUG, 7},
        {"console,260", LOG_SINK_CONSOLE, 4},  // the low 8 bits
        {"file," + file + ",4", LOG_SINK_FILE, 4},
        {"file," + file + ",2,6", LOG_SINK_LIMITED_FILE, 6},
        {"file," + file, LOG_SINK_NONE, 0},
        {"file,C:\\x.log", LOG_SINK_NONE, 0},
        {"printer,3", LOG_SINK_NONE, 0},
        {"console", LOG_SINK_NONE, 0},
        {"", LOG_SINK_NONE, 0},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(SetString(kKey, "RADIZ.Test", c.setting));
        uint32_t level = LogInit("RADIZ.Test");
        EXPECT_EQ(c.level, level) << c.setting;
        EXPECT_EQ(c.sink, qv::log_detail::SinkKind()) << c.setting;
        EXPECT_EQ(c.level, LogLevel()) << c.setting;
        // Without this the next case would meet a sink in use and could not replace it.
        ResetLogger();
    }
}

TEST_F(LoggerTest, WhereTheSettingIsRead) {
    // no key at all
    EXPECT_EQ(0u, LogInit("RADIZ.Test"));
    // the fallback value of the product key, used only without the subkey
    ASSERT_TRUE(SetString(kProduct, "Logging-Infra", "debug,2"));
    EXPECT_EQ(2u, LogInit("RADIZ.Test"));
    ResetLogger();
    // the subkey's default value, then the component's own value
    ASSERT_TRUE(SetString(kKey, nullptr, "debug,3"));
    EXPECT_EQ(3u, LogInit("RADIZ.Test"));
    ResetLogger();
    ASSERT_TRUE(SetString(kKey, "RADIZ.Test", "console,5"));
    EXPECT_EQ(5u, LogInit("RADIZ.Test"));
    EXPECT_EQ(LOG_SINK_CONSOLE, qv::log_detail::SinkKind());
    ResetLogger();
    // a value of 260 bytes or more does not count; the default value then does
    ASSERT_TRUE(SetString(kKey, "RADIZ.Long", "console,1" + std::string(300, ' ')));
    // A shortened reading of the long value would give level 1; the 3 comes from the default
    // value.
    EXPECT_EQ(3u, LogInit("RADIZ.Long"));
}

// A start that found no setting is not read again while the registry stands
// still; every change to it, and every other component, is read as before.
TEST_F(LoggerTest, AStartFindsWhatTheRegistryHoldsAfterOneThatFoundNothing) {
    // One round of the table: an optional change to the registry, then a start of a component and
    // the level it must find. The sequence matters, since a step relies on what the earlier ones
    // left in the registry.
    struct Step {
        const char* set;    // the component value to write first, if any
        const char* value;  // what to write ("" removes it)
        const char* component;
        uint32_t level;
    } steps[] = {
        {nullptr, nullptr, "RADIZ.Unset", 0},
        {nullptr, nullptr, "RADIZ.Unset", 0},
        {nullptr, nullptr, nullptr, 0},
        {nullptr, nullptr, "RADIZ.Unset", 0},
        {"RADIZ.Other", "debug,4", "RADIZ.Unset", 0},
        {nullptr, nullptr, "RADIZ.Other", 4},
        {nullptr, nullptr, "RADIZ.Unset", 0},
        {"RADIZ.Unset", "debug,2", "RADIZ.Unset", 2},
        {"RADIZ.Unset", "", "RADIZ.Unset", 0},
        {nullptr, nullptr, "RADIZ.Unset", 0},
        {"RADIZ.Unset", "debug,6", "RADIZ.Unset", 6},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        const Step& s = steps[i];
        if (s.set && *s.value) {
            ASSERT_TRUE(SetString(kKey, s.set, s.value));
        } else if (s.set) {
            // An empty text in the table stands for removal. The value is deleted, not written
            // empty, so the next start finds none.
            HKEY k = nullptr;
            ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_ALL_ACCESS, &k));
            EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueA(k, s.set));
            RegCloseKey(k);
        }
        EXPECT_EQ(s.level, LogInit(s.component));
        EXPECT_EQ(s.level, LogLevel());
        // Each step has to read the setting anew; a use left open would keep the earlier level.
        ResetLogger();
    }
}

TEST_F(LoggerTest, SecondInitWithAnotherSinkReplacesOnlyTheName) {
    ASSERT_TRUE(SetString(kKey, "RADIZ.A", "debug,3"));
    ASSERT_TRUE(SetString(kKey, "RADIZ.B", "console,5"));
    EXPECT_EQ(3u, LogInit("RADIZ.A"));
    EXPECT_EQ(1, qv::log_detail::UseCount());
    // RADIZ.B asks for the console while the debugger output is in use. The call returns the level
    // in force, 3, and not the 5 of the refused setting.
    EXPECT_EQ(3u, LogInit("RADIZ.B"));  // refused: nothing added
    EXPECT_EQ(1, qv::log_detail::UseCount());
    EXPECT_EQ(LOG_SINK_DEBUG, qv::log_detail::SinkKind());
    // The name is replaced even though the sink is not, so later lines bear the new component's
    // name.
    EXPECT_STREQ("RADIZ.B", qv::log_detail::ComponentName());
    ASSERT_TRUE(SetString(kKey, "RADIZ.C", "debug,9"));
    EXPECT_EQ(3u, LogInit("RADIZ.C"));  // same kind: one more use, the first level stays
    EXPECT_EQ(2, qv::log_detail::UseCount());
}

TEST_F(LoggerTest, LineLayoutOfFileAndConsole) {
    std::string file = Path("layout.log");
    // Level 3 lets the first four messages through and holds back the one of level 4.
    ASSERT_TRUE(SetString(kKey, "RADIZ.Layout", "file," + file + ",3"));
    ASSERT_EQ(3u, LogInit("RADIZ.Layout"));
    LogMessage(2, "value %d of %s", 42, "forty");
    LogMessage(3, "ends in a line feed\n");
    // An empty text still makes a line, with the prefix and the line end.
    LogMessage(1, "%s", "");
    LogMessage(3, "wide %S here", u"caf\u00e9");
    LogMessage(4, "not written");
    // The file is read after the close, when the logger has finished with it.
    LogClose();
    std::string text = qv::test::ReadFile(file);
    auto lines = Lines(text);
    ASSERT_EQ(4u, lines.size()) << text;
    // Groups 3, 4 and 5 are the process id, the thread id and the level. What follows the
    // component's name and the two colons is left in rest.
    qv::test::Pattern prefix(R"(^(\d{1,2})/(\d{1,2})/\d\d-\d\d:\d\d:\d\d,\[(\d+):(\d+)/(\d+)\] RADIZ\.Layout::)");
    std::vector<std::string> m;
    std::string rest;
    ASSERT_TRUE(prefix.Search(lines[0], &m, &rest)) << lines[0];
    EXPECT_EQ(std::to_string(getpid()), m[3]);
    EXPECT_EQ(std::to_string(GetCurrentThreadId()), m[4]);
    EXPECT_EQ("2", m[5]);
    // Lines removes the line feed, so the carriage return that the logger added is still visible
    // here.
    EXPECT_EQ("value 42 of forty\r", rest);
    ASSERT_TRUE(prefix.Search(lines[1], &m, &rest));
    EXPECT_EQ("ends in a line feed", rest);  // no carriage return added
    ASSERT_TRUE(prefix.Search(lines[2], &m, &rest));
    EXPECT_EQ("\r", rest);
    ASSERT_TRUE(prefix.Search(lines[3], &m, &rest));
    // The wide text is written as UTF-8, where the accented letter takes the two bytes c3 a9.
    EXPECT_EQ("wide caf\xc3\xa9 here\r", rest);

    ASSERT_TRUE(SetString(kKey, "RADIZ.Console", "console,3"));
    ASSERT_EQ(3u, LogInit("RADIZ.Console"));
    std::string out = Capture(1, [] { LogMessage(3, "on the console %d%%", 100); });
    // The console and debugger lines carry the name but no date, process or level.
    EXPECT_EQ("RADIZ.Console::on the console 100%\r\n", out);
    ResetLogger();
    ASSERT_TRUE(SetString(kKey, "RADIZ.Debug", "debug,1"));
    ASSERT_EQ(1u, LogInit("RADIZ.Debug"));
    // The debugger output arrives on descriptor 2. The second message has level 2, above the
    // configured 1.
    std::string err = Capture(2, [] { LogMessage(1, "to the debugger"); LogMessage(2, "dropped"); });
    EXPECT_EQ("RADIZ.Debug::to the debugger\r\n", err);
}

TEST_F(LoggerTest, LevelRuleIsAThreshold) {
    // LogConfigure takes the setting itself, so no registry value and no component name are
    // involved.
    ASSERT_EQ(3u, LogConfigure("debug,3"));
    EXPECT_TRUE(LogAdmits(0));
    EXPECT_TRUE(LogAdmits(3));
    EXPECT_FALSE(LogAdmits(4));
    EXPECT_FALSE(LogAdmits(16));
    ResetLogger();
    ASSERT_EQ(9u, LogConfigure("debug,9"));
    EXPECT_TRUE(LogAdmits(8));  // no bit mask in this build
    // 9 is 1001 in binary and does not contain the bit of 2. The message is admitted all the same
    // because 2 is not greater than 9.
    EXPECT_TRUE(LogAdmits(2));
    EXPECT_FALSE(LogAdmits(10));
    // Levels 0 to 9 pass and 10 to 12 do not, which makes ten lines.
    std::string err = Capture(2, [] { for (uint32_t m = 0; m <= 12; ++m) LogMessage(m, "m%u", m); });
    EXPECT_EQ(10u, Count(err, "::m"));
}

TEST_F(LoggerTest, StringConversionsGetPrecisions) {
    std::string file = Path("prec.log");
    ASSERT_NE(0u, LogConfigure(("file," + file + ",3").c_str()));
    // The texts are longer than their share of the 1024-character buffer, so the precision put
    // into the format decides how much of them is written.
    std::string x(2000, 'x'), y(1000, 'y'), z(1000, 'z');
    LogMessage(1, "Error: %s", x.c_str());                       // p = (1024 - 2 - 9) / 1 = 1013
    LogMessage(1, "A:%s B:%s 1234567890", y.c_str(), z.c_str());  // p = (1024 - 4 - 20) / 2 = 500
    LogMessage(1, "%s", std::string(3000, 'w').c_str());           // p = 1020, the line is then cut
    // The format has 602 characters and its conversion starts at offset 600. It is cut to 511
    // characters, so the argument is never used.
    std::string longFormat(600, 'f');
    longFormat += "%s";
    LogMessage(1, "%s", "marker");
    LogMessage(1, longFormat.c_str(), "never");                     // the conversion lies beyond 512: cut
    // These lengths lie on both sides of the limit: 511 characters pass as a format and 512 do
    // not. As an argument, 512 characters are no problem.
    std::string f512(512, 'a'), f511(511, 'b');
    LogMessage(1, "%s", f512.c_str());
    LogMessage(1, f512.c_str());
    LogMessage(1, f511.c_str());
    LogClose();
    auto lines = Lines(qv::test::ReadFile(file));
    // Eight messages give eight lines; a text that was cut must still end its line, or two would
    // run together.
    ASSERT_EQ(8u, lines.size());
    EXPECT_EQ(1013u, Count(lines[0], "x"));
    EXPECT_EQ(500u, Count(lines[1], "y"));
    EXPECT_EQ(500u, Count(lines[1], "z"));
    // The digits after the second conversion survive because the two long texts were limited to
    // 500 characters each.
    EXPECT_NE(std::string::npos, lines[1].find(" 1234567890\r"));
    EXPECT_LT(lines[2].size(), 1152u);
    EXPECT_NE(std::string::npos, lines[4].find("WARNING!!! LogMessage() format string > 512 chars:" + std::string(511, 'f')));
    EXPECT_EQ(std::string::npos, lines[4].find("never"));
    // The warning is followed by the first 511 characters of the format and then by the line end.
    EXPECT_NE(std::string::npos, lines[6].find("WARNING!!! LogMessage() format string > 512 chars:" + std::string(511, 'a') + "\r"));
    EXPECT_EQ(std::string::npos, lines[7].find("WARNING"));
    // Counting starts at the two colons, so a letter in the prefix could not change the result.
    EXPECT_EQ(511u, Count(lines[7].substr(lines[7].find("::")), "b"));
}

TEST_F(LoggerTest, UnconfiguredLevelZeroGoesToTheDefaultEventFile) {
    std::string event = qv::log_detail::DefaultEventFile();
    EXPECT_EQ(std::string(qv::fs::TempFolder()) + "/qvv-event.log", event);
    LogMessage(1, "level one: nowhere");
    // The file has not been written yet: without a configured sink, a level other than 0 goes
    // nowhere.
    EXPECT_EQ("", qv::test::ReadFile(event));
    LogMessage(0, "first event");
    LogMessage(0, "second event");
    // Writing to the event file neither configures a sink nor counts as a use, so a later start is
    // free to choose its own.
    EXPECT_EQ(LOG_SINK_NONE, qv::log_detail::SinkKind());
    EXPECT_EQ(0, qv::log_detail::UseCount());
    auto lines = Lines(qv::test::ReadFile(event));
    ASSERT_EQ(2u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("/0] "));
    EXPECT_NE(std::string::npos, lines[0].find("::first event\r"));
    EXPECT_NE(std::string::npos, lines[1].find("second event"));
}

TEST_F(LoggerTest, StartAndEndMarkers) {
    std::string file = Path("marks.log");
    ASSERT_TRUE(SetString(kKey, "RADIZ.Marks", "file," + file + ",4"));
    ASSERT_EQ(4u, LogInit("RADIZ.Marks"));
    // Both starts add a use. The markers belong to the first and the last of them, which is why
    // two starts and two ends leave just two lines.
    ASSERT_EQ(4u, LogInit("RADIZ.Marks"));  // a second user: no second start line
    LogEnd();                                // not the last user: no end line
    LogEnd();
    auto lines = Lines(qv::test::ReadFile(file));
    ASSERT_EQ(2u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("RADIZ.Marks:: ---Start Logging---\r"));
    // The end marker is itself a message of level 4, as its prefix shows.
    EXPECT_NE(std::string::npos, lines[1].find("/4] RADIZ.Marks:: ---End Logging---\r"));
    // below level 4: no markers
    std::string quiet = Path("quiet.log");
    ASSERT_TRUE(SetString(kKey, "RADIZ.Quiet", "file," + quiet + ",3"));
    // Level 3 is below the level of the markers, so neither the start nor the end writes anything.
    ASSERT_EQ(3u, LogInit("RADIZ.Quiet"));
    LogEnd();
    EXPECT_EQ("", qv::test::ReadFile(quiet));
}

TEST_F(LoggerTest, DataTraceLines) {
    ASSERT_EQ(6u, LogConfigure("console,6"));
    unsigned char counting[30];
    // The bytes run from 00 to 1D, so a position in the trace can be read off its value.
    for (unsigned i = 0; i < sizeof counting; ++i) counting[i] = static_cast<unsigned char>(i);
    // The trace shows at most 23 bytes, 00 to 16 in hexadecimal, each as a space and two digits.
    const std::string first23 = " 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16";
    // The length is set right-aligned in five columns and is always the full one given, even when
    // fewer bytes are shown. A length of 123456 goes with an array of 30 bytes, because no more
    // than the first 23 are read; it also widens the column. The case with percent signs checks
    // that data is never taken for a format.
    struct Case { uint32_t level; bool received; const unsigned char* bytes; uint32_t length; std::string line; };
    const Case cases[] = {
        {3, false, reinterpret_cast<const unsigned char*>("<?xml"), 5, "    5 SND> 3C 3F 78 6D 6C"},
        {6, true, counting, 0, "    0 <RCV"},
        {1, true, counting, 23, "   23 <RCV" + first23},
        {1, false, counting, 24, "   24 SND>" + first23},  // the cut is not marked
        {1, false, reinterpret_cast<const unsigned char*>("\n\xff"), 2, "    2 SND> 0A FF"},
        {1, true, counting, 123456, "123456 <RCV" + first23},
        {0, false, reinterpret_cast<const unsigned char*>("%s%n"), 4, "    4 SND> 25 73 25 6E"},
        {7, false, counting, 3, ""},  // above the level: nothing
    };
    for (const Case& c : cases) {
        std::string out = Capture(1, [&] { LogData(c.level, c.received, c.bytes, c.length); });
        // An empty expectation means that the level is too high, and then not even a prefix may
        // appear.
        if (c.line.empty()) {
            EXPECT_EQ("", out) << c.length;
            continue;
        }
        // Only the part after the two colons is compared; what stands before it is the component's
        // name.
        size_t at = out.find("::");
        ASSERT_NE(std::string::npos, at) << out;
        EXPECT_EQ(c.line + "\r\n", out.substr(at + 2)) << c.length;
    }
}

TEST_F(LoggerTest, ObjectLogIsOneUseThatMovesWithItsOwner) {
    ASSERT_TRUE(SetString(kKey, "RADIZ.Object", "debug,4"));
    std::string err = Capture(2, [] {
        // The first object opens the logger and thus causes the start marker; its end at the close
        // of the lambda causes the end marker.
        qv::ObjectLog first("RADIZ.Object");
        {
            qv::ObjectLog opened("RADIZ.Object");
            qv::ObjectLog taken(std::move(opened));  // the moved-from one ends nothing
            // Three objects have existed by now, but the move passed a use on instead of adding
            // one, so the count is 2.
            EXPECT_EQ(2, qv::log_detail::UseCount());
        }
        EXPECT_EQ(1, qv::log_detail::UseCount());
    });
    EXPECT_EQ(0, qv::log_detail::UseCount());
    // The inner object adds no markers, since it was neither the first nor the last use.
    EXPECT_EQ("RADIZ.Object:: ---Start Logging---\r\nRADIZ.Object:: ---End Logging---\r\n", err);
}

TEST_F(LoggerTest, TraceTablesFrameAGuardedBody) {
    ASSERT_TRUE(SetString(kKey, "RADIZ.Trace", "debug,5"));
    ASSERT_EQ(5u, LogInit("RADIZ.Trace"));
    // The formats are for entry, exit and failure. They are given the class name first, so the
    // failure text, which has one conversion, shows just CX.
    static const qv::TraceTable lines{5, "Entering %s::%s, at %d", "Exiting %s::%s, at %d", "%s: caught", 1};
    // Null formats suppress the entry and exit lines while a failure is still reported.
    static const qv::TraceTable failureOnly{5, nullptr, nullptr, "%s::%s failed", 1};
    // Both numbers are 6, above the configured level 5, so even a failure leaves no line.
    static const qv::TraceTable belowLevel{6, "in %s::%s", "out %s::%s", "%s::%s failed", 6};
    const qv::ErrorSource source{u"RADIZ.Trace", nullptr, 2, {}};
    struct Case {
        const qv::TraceTable* table;
        bool throws;
        // With an error source the exception's text gets a line of its own, after the table's
        // failure line and before the exit line.
        bool reported;  // through an error source
        HRESULT result;
        std::string expected;
    } cases[] = {
        {&lines, false, false, S_FALSE, "RADIZ.Trace::Entering CX::Walk, at 0\r\nRADIZ.Trace::Exiting CX::Walk, at 3\r\n"},
        {&lines, false, true, S_FALSE, "RADIZ.Trace::Entering CX::Walk, at 0\r\nRADIZ.Trace::Exiting CX::Walk, at 3\r\n"},
        {&lines, true, false, E_FAIL,
         "RADIZ.Trace::Entering CX::Walk, at 0\r\n"
         "RADIZ.Trace::CX: caught\r\n"
         "RADIZ.Trace::Exiting CX::Walk, at 3\r\n"},
        {&lines, true, true, E_FAIL,
         "RADIZ.Trace::Entering CX::Walk, at 0\r\n"
         "RADIZ.Trace::CX: caught\r\n"
         "RADIZ.Trace::RADIZ.Trace failed (0x80004005): boom\r\n"
         "RADIZ.Trace::Exiting CX::Walk, at 3\r\n"},
        {&failureOnly, true, false, E_FAIL, "RADIZ.Trace::CX::Walk failed\r\n"},
        {&belowLevel, true, false, E_FAIL, ""},
    };
    for (const auto& c : cases) {
        // The trace is given the address, not the value. It reads 0 on entry and 3 on exit, after
        // the body has moved on.
        int32_t position = 0;
        HRESULT hr = S_OK;
        std::string err = Capture(2, [&] {
            // The trace ends with this lambda, inside the capture; otherwise its exit line would
            // be missed.
            qv::Trace trace(*c.table, "CX", "Walk", &position);
            auto body = [&]() -> HRESULT {
                position = 3;
                if (c.throws) throw std::runtime_error("boom");
                return S_FALSE;
            };
            // Guard passes on what the body returns, here S_FALSE and not S_OK, and turns the
            // exception into E_FAIL.
            hr = c.reported ? qv::Guard(source, trace, body) : qv::Guard(trace, body);
        });
        EXPECT_EQ(c.result, hr) << c.expected;
        EXPECT_EQ(c.expected, err);
    }
}

TEST_F(LoggerTest, SizeLimitedFileIsTrimmedOnClose) {
    std::string file = Path("trim.log");
    std::string content;
    for (int i = 0; content.size() < 5000; ++i) content += "line " + std::to_string(i) + " of the old log\n";
    // The last line is cut so that the content is exactly 5000 bytes and the positions below can
    // be computed.
    content.resize(5000);
    ASSERT_TRUE(qv::test::WriteFile(file, content));
    // The last argument is the limit in units of 1024 bytes. Opening alone does not shorten the
    // file; the last close does.
    ASSERT_EQ(3u, LogOpen(3, LOG_SINK_LIMITED_FILE, file.c_str(), 1));
    LogClose();
    // The last 1024 bytes start at 5000 - 1024 = 3976. What is kept begins after the next line
    // feed, so the file starts with a whole line and holds at most 1023 bytes.
    size_t lf = content.find('\n', 5000 - 1024);
    EXPECT_EQ(content.substr(lf + 1), qv::test::ReadFile(file));
    // unlimited, not larger than the limit, or a limit out of range: untouched
    ASSERT_TRUE(qv::test::WriteFile(file, content));
    // A limit of 5 means 5120 bytes, more than the 5000 present. The values 1024 and 0 do not work
    // as limits.
    for (uint32_t k : {5u, 1024u, 0u}) {
        ASSERT_EQ(3u, LogOpen(3, LOG_SINK_LIMITED_FILE, file.c_str(), k));
        LogClose();
        EXPECT_EQ(content, qv::test::ReadFile(file)) << k;
    }
    // The plain file sink ignores the limit, although 1 would trim the limited one.
    ASSERT_EQ(3u, LogOpen(3, LOG_SINK_FILE, file.c_str(), 1));
    LogClose();
    EXPECT_EQ(content, qv::test::ReadFile(file));
}

TEST_F(LoggerTest, MutexNameAndFailures) {
    char name[520];
    // Letters become small, and the colon, the backslashes and the space become underscores. Two
    // spellings of a path that differ in case thus share one mutex.
    qv::log_detail::MutexNameFor("C:\\Temp\\My Log.txt", name, sizeof name);
    EXPECT_STREQ("qv_jow_logging_mutex-c__temp_my_log.txt", name);
    // Slashes are replaced as well, while brackets, braces, the tilde and the number sign stay.
    qv::log_detail::MutexNameFor("/a/b(1)[2]{3}~#.log", name, sizeof name);
    EXPECT_STREQ("qv_jow_logging_mutex-_a_b(1)[2]{3}~#.log", name);
    std::string longPath(2000, 'p');
    qv::log_detail::MutexNameFor(longPath.c_str(), name, sizeof name);
    // The buffer has 520 bytes, so a long path is cut to 519 characters and the terminator.
    EXPECT_EQ(519u, strlen(name));

    // a file that cannot be opened leaves the sink unconfigured
    EXPECT_EQ(0u, LogOpen(3, LOG_SINK_FILE, (Path("no/such/dir") + "/x.log").c_str(), 0));
    EXPECT_EQ(LOG_SINK_NONE, qv::log_detail::SinkKind());
    ResetLogger();
    // a write that fails moves the sink to the debugger output
    if (access("/dev/full", W_OK) == 0) {
        // This device can be opened, but a write to it fails as if the disk were full.
        ASSERT_EQ(3u, LogOpen(3, LOG_SINK_FILE, "/dev/full", 0));
        std::string err = Capture(2, [] { LogMessage(1, "lost"); LogMessage(1, "rescued"); });
        EXPECT_EQ(LOG_SINK_DEBUG, qv::log_detail::SinkKind());
        // The message whose write failed is not repeated; the change of sink helps from the next
        // message on.
        EXPECT_EQ(std::string::npos, err.find("lost"));
        EXPECT_NE(std::string::npos, err.find("rescued"));
    }
}

TEST_F(LoggerTest, KeepsTheCallersErrorCodes) {
    ASSERT_NE(0u, LogConfigure(("file," + Path("err.log") + ",3").c_str()));
    // A caller may log between a failed call and the query of its error. The logger's own file
    // work must therefore leave both codes as it found them.
    SetLastError(1234);
    errno = EDOM;
    LogMessage(1, "something %s", "happened");
    EXPECT_EQ(1234u, GetLastError());
    EXPECT_EQ(EDOM, errno);
}

// Runs in a process of its own and writes numbered lines that carry its tag. The result 2 tells
// the parent that the log could not be configured, and 0 that the loop and the close were reached.
QV_CHILD(log_writer) {
    // args: path, tag, count
    if (LogConfigure(("file," + args[0] + ",3").c_str()) == 0) return 2;
    // 300 copies of the tag's first letter make a line long enough to show a foreign piece within
    // it.
    std::string body(300, args[1][0]);
    int n = std::stoi(args[2]);
    for (int i = 0; i < n; ++i) LogMessage(1, "%s %d %s", args[1].c_str(), i, body.c_str());
    LogClose();
    return 0;
}

TEST_F(LoggerTest, TwoProcessesShareOneFileWithoutInterleaving) {
    std::string file = Path("shared.log");
    // Both children are started before either is waited for, so that their writing can overlap.
    auto a = qv::test::StartChild("log_writer", {file, "A", "1500"});
    auto b = qv::test::StartChild("log_writer", {file, "B", "1500"});
    EXPECT_EQ(0, a.Wait(60000));
    EXPECT_EQ(0, b.Wait(60000));
    auto lines = Lines(qv::test::ReadFile(file));
    ASSERT_EQ(3000u, lines.size());
    // The pattern allows a mixture of both letters in the body. The comparison in the loop then
    // demands that it consist of the tag's letter alone. No component was named, so nothing stands
    // before the two colons.
    qv::test::Pattern whole(R"(^\d+/\d+/\d\d-\d\d:\d\d:\d\d,\[\d+:\d+/1\] ::([AB]) (\d+) ([AB]{300})\r$)");
    int seen[2] = {0, 0};
    std::vector<std::string> m;
    for (const auto& l : lines) {
        ASSERT_TRUE(whole.Match(l, &m)) << l.substr(0, 120);
        EXPECT_EQ(std::string(300, m[1][0]), m[3]);
        // The tag serves as an index: A counts in the first place and B in the second.
        ++seen[m[1][0] - 'A'];
    }
    // The total of 3000 could hide a line lost by one writer and doubled by the other, so each is
    // counted by itself.
    EXPECT_EQ(1500, seen[0]);
    EXPECT_EQ(1500, seen[1]);
}

}  // namespace

#include "common/LogFormat.h"

namespace {

// Passes its arguments to the logger's formatter and returns the result, which must fit 256 bytes
// with the terminator.
std::string Fmt(const char* f, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, f);
    qv::log_detail::FormatV(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}
// Does the same through the C library, so both can be given identical arguments and their results
// compared.
std::string Std(const char* f, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, f);
    vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

// The expected texts come from vsnprintf at run time, so flags, widths, length prefixes and even
// the form of a pointer have to agree with the platform's library.
TEST(LogFormatTest, OrdinaryConversionsMatchTheCLibrary) {
    EXPECT_EQ(Std("%d|%5d|%-5d|%05d|%+d", 42, 42, 42, 42, 42), Fmt("%d|%5d|%-5d|%05d|%+d", 42, 42, 42, 42, 42));
    EXPECT_EQ(Std("%u %x %X %#x %o %#08x", 7u, 255u, 255u, 255u, 8u, 0x1fu), Fmt("%u %x %X %#x %o %#08x", 7u, 255u, 255u, 255u, 8u, 0x1fu));
    EXPECT_EQ(Std("%ld %lld %lu %llx %zu", -5L, -6LL, 7UL, 0xabcULL, size_t(9)), Fmt("%ld %lld %lu %llx %zu", -5L, -6LL, 7UL, 0xabcULL, size_t(9)));
    EXPECT_EQ(Std("%08lx %hd %hhu", 0x80004005UL, 3, 4), Fmt("%08lx %hd %hhu", 0x80004005UL, 3, 4));
    EXPECT_EQ(Std("%.3f %e %g %10.2f", 3.14159, 1e10, 0.5, 2.0), Fmt("%.3f %e %g %10.2f", 3.14159, 1e10, 0.5, 2.0));
    EXPECT_EQ(Std("%s|%10s|%-4s|%.2s|%c%%", "ab", "right", "l", "cut", 'z'), Fmt("%s|%10s|%-4s|%.2s|%c%%", "ab", "right", "l", "cut", 'z'));
    // A star takes its width or precision from the arguments, so the formatter must consume an
    // extra int before the value itself.
    EXPECT_EQ(Std("%*d|%.*s|%p", 6, 12, 3, "abcdef", reinterpret_cast<void*>(0x1234)), Fmt("%*d|%.*s|%p", 6, 12, 3, "abcdef", reinterpret_cast<void*>(0x1234)));
}

TEST(LogFormatTest, WideTextAndOddFormats) {
    // The wide conversions take UTF-16 text and write UTF-8. Width 5 puts three spaces before ab,
    // precision 2 cuts abcd to ab, and a null pointer is written as (null).
    EXPECT_EQ("x\xc3\xa9y|   ab|ab|(null)", Fmt("%S|%5S|%.2ls|%S", u"x\u00e9y", u"ab", u"abcd", static_cast<const char16_t*>(nullptr)));
    // One UTF-16 unit can become several bytes: 20AC is written as e2 82 ac.
    EXPECT_EQ("\xe2\x82\xac!", Fmt("%C%c", 0x20AC, '!'));
    EXPECT_EQ("(null)", Fmt("%s", static_cast<const char*>(nullptr)));
    int n = 77;
    // The conversion leaves no trace in the text, and the variable keeps its 77.
    EXPECT_EQ("ab", Fmt("a%nb", &n));
    EXPECT_EQ(77, n);  // %n never writes
    // A percent sign at the end, an unfinished conversion and an unknown letter are written as
    // they stand, so a faulty format still gives a readable line.
    EXPECT_EQ("tail %", Fmt("tail %"));
    EXPECT_EQ("cut %.5", Fmt("cut %.5"));
    EXPECT_EQ("%y", Fmt("%y"));
    // The prefixes I64 and I32 are those of the Windows C runtime and give the size of the
    // integer.
    EXPECT_EQ("-7 8", Fmt("%I64d %I32u", -7LL, 8u));
    char small[8];
    std::string big(100, 'q');
    // Eight bytes hold seven characters and the terminator; the rest of the hundred is dropped.
    EXPECT_EQ(std::string(7, 'q'), [&] {
        // FormatV takes a va_list, so a small variadic lambda is needed to build one for the short
        // buffer.
        auto f = [&](const char* fmt, ...) { va_list ap; va_start(ap, fmt); qv::log_detail::FormatV(small, sizeof small, fmt, ap); va_end(ap); };
        f("%s", big.c_str());
        return std::string(small);
    }());
}

}  // namespace
