// The task receiver as a scheduler starts it, against a tray window in a
// second real process: the window gets the delivery call the tray accepts,
// with the software event as its one string argument, and the exit code
// says whether the event was delivered.
#include <unistd.h>

#include "base/strconv.h"
#include "common/ScriptletText.h"
#include "program_run.h"
#include "qvtest.h"
#include "software_event.h"
#include "tray_window.h"
#include "ui/ui.h"

extern char** environ;

namespace {


struct Outcome {
    int code = -1;
    std::string err;
};

class TaskRecv : public qv::test::RootTest {
protected:
    qv::test::Child StartTray(const char* reply) {
        out_ = root() + "/tray";
        return qv::test::tray_window::Start(out_, reply);
    }
    bool Has(int n) { return !out_.empty() && access((out_ + "." + std::to_string(n)).c_str(), F_OK) == 0; }
    // The script text of the n-th message; wParam, dwData and cbData checked.
    std::u16string Script(int n) {
        const std::string bytes = qv::test::ReadFile(out_ + "." + std::to_string(n));
        const size_t eol = bytes.find('\n');
        if (eol == std::string::npos) return {};
        const std::string body = bytes.substr(eol + 1);
        EXPECT_EQ("0 0 " + std::to_string(body.size()), bytes.substr(0, eol));
        return std::u16string(reinterpret_cast<const char16_t*>(body.data()), body.size() / 2);
    }
    // The program with these words, as a scheduler starts it.
    Outcome Start(const std::vector<std::string>& words) {
        const std::string errPath = root() + "/stderr";
        Outcome r;
        r.code = qv::test::RunProgram(qv::test::BinDir() + "/QVPUTaskRecv", words, errPath);
        r.err = qv::test::ReadFile(errPath);
        return r;
    }
    std::string out_;
};

// The tray answers 1 for a handled call: the receiver still exits 0, which
// is what a scheduler reads as success.
TEST_F(TaskRecv, FiveWordsReachTheTrayAsASoftwareEventAndSuccessExitsZero) {
    qv::test::Child tray = StartTray("1");
    const struct {
        std::vector<std::string> words;
        std::u16string doc;
    } cases[] = {
        {{"Reminder", "S-1", "cookie7", "Supplies", "Check"}, SoftwareEvent("Reminder", "S-1", "cookie7", "Supplies", "Check")},
        {{"A  B", "C", "D", "E", "F", "sixth", "seventh"}, SoftwareEvent("A", "B", "C", "D", "E")},
        {{"a\"b", "c\\d", "\");alert(1);(\"", "x'y", "\\\""}, SoftwareEvent("a\"b", "c\\d", "\");alert(1);(\"", "x'y", "\\\"")},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words[0]);
        const Outcome r = Start(c.words);
        EXPECT_EQ(0, r.code) << r.err;
        ASSERT_TRUE(qv::test::WaitUntil([&] { return Has(n); }, 5000));
        const std::u16string script = Script(n++);
        EXPECT_EQ(qv::AlertDeliverScript(c.doc), script);
        qv::ScriptletCall call;
        ASSERT_TRUE(qv::ParseScriptletCall(script, call));
        EXPECT_EQ(u"TTMAlertClient", call.object);
        EXPECT_EQ(u"Deliver", call.method);
        ASSERT_EQ(1u, call.args.size());
        EXPECT_TRUE(call.args[0].isString);
        EXPECT_EQ(c.doc, call.args[0].text);
    }
}

TEST_F(TaskRecv, NoTrayOrARefusalFails) {
    Outcome r = Start({"E", "S", "C", "P", "A"});
    EXPECT_NE(0, r.code);
    EXPECT_NE(std::string::npos, r.err.find("not running")) << r.err;

    qv::test::Child tray = StartTray("-1");
    r = Start({"E", "S", "C", "P", "A"});
    EXPECT_NE(0, r.code);
    EXPECT_TRUE(Has(0));
    EXPECT_NE(std::string::npos, r.err.find("refused")) << r.err;
}

// Too few words fail with a message and send nothing; "/regserver" alone
// is the registration step's run and succeeds, sending nothing.
TEST_F(TaskRecv, BadWordCountsFailWithAMessageAndSendNothing) {
    qv::test::Child tray = StartTray("1");
    const std::vector<std::string> bad[] = {{}, {"E", "S", "C", "P"}, {"E   S C P  "}, {"/regserver", "x"}};
    for (const auto& words : bad) {
        SCOPED_TRACE(words.size());
        const Outcome r = Start(words);
        EXPECT_NE(0, r.code);
        EXPECT_NE(std::string::npos, r.err.find("EventName SubscriptionID ClientCookie Plugin Action")) << r.err;
    }
    EXPECT_EQ(0, Start({"/regserver"}).code);
    EXPECT_FALSE(Has(0));
}

}  // namespace
