// The task receiver against the real tray: the content package's tray
// document, loaded as the tray's command line names it, shows its icon
// window in this process; the receiver, a second real process, hands it
// the five words, and the document's TTMAlertClient has one software
// event holding them, whatever characters they carry.
#include <unistd.h>

#include <gio/gio.h>

#include <filesystem>

#include "ScriptHost.h"
#include "base/strconv.h"
#include "common/ComText.h"
#include "desktop.h"
#include "program_run.h"
#include "software_event.h"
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
        const std::string errPath = root() + "/stderr";
        const int code = qv::test::RunProgram(qv::test::BinDir() + "/QVPUTaskRecv", words, errPath,
                                              [] { qv::test::PumpWindowsUntil([] { return true; }, 0); });
        *err = qv::test::ReadFile(errPath);
        return code;
    }
    std::string package_;
    qv::ComPtr<IDOMFXObject> top_;
    qv::ComPtr<ITTMTaskTrayIcon> icon_;
};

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
        const std::u16string want = SoftwareEvent(words[0], words[1], words[2], words[3], words[4]);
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
