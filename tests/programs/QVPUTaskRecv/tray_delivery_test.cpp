// The task receiver against the real tray: the content package's tray
// document, loaded as the tray's command line names it, shows its icon
// window in this process; the receiver, a second real process, hands it
// the five words, and the document's TTMAlertClient has one software
// event holding them, whatever characters they carry.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>

#include <filesystem>

#include "ScriptHost.h"
#include "base/strconv.h"
#include "common/ComText.h"
#include "desktop.h"
#include "tray_rig.h"
#include "tray_test.h"
#include "ui/ui.h"

QV_TEST_DESKTOP(qv::test::kDisplay | qv::test::kSessionBus);

extern char** environ;

namespace tray::test {
namespace {

class TrayDelivery : public TrayTest {
protected:
    void SetUp() override {
        TrayTest::SetUp();
        if (!qv::test::Desktop::Current() || !qv::test::Desktop::Current()->missing().empty()) GTEST_SKIP() << "no desktop";
        package_ = qv::test::BuildDir() + "/content/QVPUContent.zip";
        ASSERT_TRUE(std::filesystem::exists(package_)) << package_;
        setenv("QV_TRAY_BACKEND", "recording", 1);
    }
    void TearDown() override {
        if (icon_) icon_->Deactivate(VARIANT_FALSE, VARIANT_TRUE);
        icon_ = nullptr;
        top_ = nullptr;
        Unload();
        unsetenv("QV_TRAY_BACKEND");
        TrayTest::TearDown();
    }
    // The package's tray document, active, as the tray application loads its first token.
    void LoadTray() {
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_DOMFXDocument, nullptr, CLSCTX_ALL, IID_IDOMFXDocument, doc_.put_void()));
        ASSERT_EQ(S_OK, doc_->put_ModuleMappings(qv::Bstr(u"<Modules>" + kTrayModules + u"</Modules>")));
        ASSERT_EQ(S_OK, doc_->Load(qv::Bstr(u"qvpuzip:///" + W(package_) + u"/tray.xml")));
        ASSERT_EQ(S_OK, doc_->get_DocumentObject(top_.put()));
        ASSERT_TRUE(top_ && SUCCEEDED(top_->QueryInterface(IID_ITTMTaskTrayIcon, icon_.put_void())));
        ASSERT_EQ(S_OK, icon_->Activate());
        ASSERT_TRUE(FindWindowW(u"QVPU:ttmicon", nullptr));
    }
    // The value of a script expression in the tray document, as text.
    std::u16string Evaluate(const char16_t* script) { return qv::ToUtf16(ScriptValue(top_.get(), script)); }
    // The receiver with these words, as a scheduler starts it; this thread
    // serves the tray meanwhile. Its exit code, -1 when it did not end.
    int Receive(const std::vector<std::string>& words, std::string* err) {
        std::string prog = qv::test::BinDir() + "/QVPUTaskRecv";
        std::vector<std::string> copy = words;
        std::vector<char*> argv{prog.data()};
        for (std::string& w : copy) argv.push_back(w.data());
        argv.push_back(nullptr);
        const std::string errPath = root() + "/stderr";
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t p = 0;
        int status = 0, code = -1;
        if (posix_spawn(&p, prog.c_str(), &fa, nullptr, argv.data(), environ) == 0) {
            if (Pump([&] { return waitpid(p, &status, WNOHANG) == p; }, 20000)) {
                code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            } else {
                kill(p, SIGKILL);
                waitpid(p, nullptr, 0);
            }
        }
        posix_spawn_file_actions_destroy(&fa);
        *err = qv::test::ReadFile(errPath);
        return code;
    }
    std::string package_;
    qv::ComPtr<IDOMFXObject> top_;
    qv::ComPtr<ITTMTaskTrayIcon> icon_;
};

std::u16string Event(const std::string& name, const std::string& sub, const std::string& cookie, const std::string& plugin,
                     const std::string& action) {
    return qv::ToUtf16("<SoftwareEvent><Properties><EventName>" + name + "</EventName><SubscriptionID>" + sub +
                       "</SubscriptionID><ClientCookie>" + cookie + "</ClientCookie></Properties><Payload><Plugin>" + plugin +
                       "</Plugin><Action>" + action + "</Action></Payload></SoftwareEvent>");
}

// Each run adds one document to the count; the last is the run's words as
// they stand: quotes, backslashes, a line separator and markup stay data.
TEST_F(TrayDelivery, TheFiveWordsReachThePackagesTrayAsOneSoftwareEvent) {
    ASSERT_NO_FATAL_FAILURE(LoadTray());
    ASSERT_EQ(u"0:", Evaluate(u"TTMAlertClient.received + ':' + TTMAlertClient.last"));
    const std::vector<std::string> cases[] = {
        {"Reminder", "S-1", "cookie7", "Supplies", "Check"},
        {"a\"b", "c\\d", "\");TTMAlertClient.received=99;(\"", "x\xE2\x80\xA8y", "<i>&amp;'\\\"</i>"},
    };
    int n = 0;
    for (const auto& words : cases) {
        SCOPED_TRACE(words[0]);
        std::string err;
        EXPECT_EQ(0, Receive(words, &err)) << err;
        ++n;
        const std::u16string want = Event(words[0], words[1], words[2], words[3], words[4]);
        std::u16string seen;
        EXPECT_TRUE(Pump(
            [&] {
                seen = Evaluate(u"TTMAlertClient.received + ':' + TTMAlertClient.last");
                return seen == qv::ToUtf16(std::to_string(n)) + u":" + want;
            },
            10000))
            << U8(seen);
    }
}

}  // namespace
}  // namespace tray::test
