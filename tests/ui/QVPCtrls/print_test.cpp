// Printing from a page in a real browser window of the application (the
// entry, loaded from the module and run in a child, showing a page from a
// zip archive): the page asks through document.execCommand("Print", false,
// target) without a dialog, once to a queue of a private cupsd whose device
// writes a file, once to a PDF file; a queue that does not exist is the
// caller's failure and the window goes on working.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/hresult.h"
#include "base/strconv.h"
#include "browser_entry.h"
#include "cupsd_peer.h"
#include "qvtest.h"
#include "registry/registry.h"
#include "ui/ui.h"
#include "webview.h"

QV_TEST_DESKTOP(qv::test::kDisplay);

// Loads the module, runs its entry with args[2] and reports the caption of
// the window of class args[0] in the file args[1].
QV_CHILD(print_entry) {
    return browser_entry::RunWatchingTitle(args);
}

namespace {

const char kText[] = "Plotter ledger QV7731";
const char16_t kClass[] = u"QVPU:ledger";

class PrintTest : public qv::test::WebViewTest {
protected:
    void SetUp() override {
        qv::test::WebViewTest::SetUp();
        if (IsSkipped()) return;
        std::string error;
        ASSERT_TRUE(cupsd_.Start(&error)) << error;
        // A device that writes what it is sent to a file of cupsd's folder
        // (cupsd's user may write there), and a driver that passes PDF on.
        device_ = cupsd_.folder() + "/ledger.out";
        std::string backend = cupsd_.folder() + "/bin/backend/qvfile";
        ASSERT_TRUE(qv::test::WriteFile(backend, "#!/bin/sh\n[ $# -eq 0 ] && exit 0\ncat \"${6:--}\" >'" + device_ + ".part' && mv '" +
                                                     device_ + ".part' '" + device_ + "'\n"));
        ASSERT_EQ(0, chmod(backend.c_str(), 0755));
        std::string ppd = cupsd_.folder() + "/ppds/ledger.ppd";
        ASSERT_TRUE(qv::test::WriteFile(
            ppd, "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n*LanguageVersion: English\n"
                 "*LanguageEncoding: ISOLatin1\n*PCFileName: \"LEDGER.PPD\"\n*Manufacturer: \"Test\"\n*Product: \"(Ledger)\"\n"
                 "*ModelName: \"Ledger\"\n*ShortNickName: \"Ledger\"\n*NickName: \"Ledger\"\n*PSVersion: \"(3010.000) 0\"\n"
                 "*LanguageLevel: \"3\"\n*ColorDevice: True\n*DefaultColorSpace: RGB\n*FileSystem: False\n*Throughput: \"1\"\n"
                 "*cupsFilter: \"application/pdf 0 -\"\n"
                 "*OpenUI *PageSize/Media Size: PickOne\n*DefaultPageSize: A4\n*PageSize A4/A4: \"\"\n*CloseUI: *PageSize\n"
                 "*DefaultImageableArea: A4\n*ImageableArea A4/A4: \"0 0 595 842\"\n"
                 "*DefaultPaperDimension: A4\n*PaperDimension A4/A4: \"595 842\"\n"));
        std::string out;
        ASSERT_EQ(0, cupsd_.Run({"lpadmin", "-p", "QvLedger", "-E", "-v", "qvfile:/ledger", "-P", ppd}, &out)) << out;

        pdf_ = root() + "/ledger.pdf";
        std::string folder = MakeDir("pages");
        std::string page = "<html><head><title>ledger</title><script src='qvpuzip:///QVPBrowserControlServices.js'></script>"
                           "</head><body><p>";
        page += kText;
        page += "</p><script>"
                "var printed = 0;"
                "function printTo(target) { setTimeout(function () { var r;"
                " try { r = document.execCommand('Print', false, target); } catch (e) { r = 'threw:' + e; }"
                " document.title = 'printed' + (++printed) + ':' + (r === undefined ? 'started' : r); }, 0); }"
                "</script></body></html>";
        ASSERT_TRUE(qv::test::WriteFile(folder + "/ledger.htm", page));
        int code = -1;
        out = qv::test::RunCommand("cd '" + folder + "' && zip -qr '" + root() + "/pages.zip' .", &code);
        ASSERT_EQ(0, code) << out;
        HKEY k = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Corvanne\\Tessaly", 0, nullptr, 0, KEY_ALL_ACCESS,
                                                 nullptr, &k, nullptr));
        std::u16string run = qv::ToUtf16(MakeDir("bin") + "/qvpu.exe");
        RegSetValueExW(k, u"RunPU", 0, REG_SZ, reinterpret_cast<const BYTE*>(run.c_str()),
                       static_cast<DWORD>((run.size() + 1) * sizeof(char16_t)));
        RegCloseKey(k);
    }
    std::string Title() { return qv::test::ReadFile(root() + "/ledger.title"); }
    bool TitleIs(const std::string& want, unsigned ms = 30000) {
        return qv::test::WaitUntil([&] { return Title() == want; }, ms);
    }
    // Runs script text in the window's page, sent as another process does.
    static bool Send(const std::u16string& script) {
        HWND w = FindWindowW(kClass, nullptr);
        if (!w) return false;
        COPYDATASTRUCT data{0, static_cast<DWORD>(script.size() * sizeof(char16_t)), const_cast<char16_t*>(script.data())};
        return SendMessageW(w, WM_COPYDATA, 1, reinterpret_cast<LPARAM>(&data)) == 1;
    }
    // The PDF at path once it is complete (a job's file grows while it is written).
    static bool PdfArrives(const std::string& path, unsigned ms) {
        return qv::test::WaitUntil(
            [&] {
                std::string text = qv::test::ReadFile(path);
                return text.compare(0, 5, "%PDF-") == 0 && text.find("%%EOF") != std::string::npos;
            },
            ms);
    }
    static std::string PdfText(const std::string& path) {
        int code = -1;
        std::string text = qv::test::RunCommand("pdftotext '" + path + "' - 2>&1", &code);
        return code == 0 ? text : "pdftotext failed: " + text;
    }

    qv::test::CupsdPeer cupsd_;
    std::string device_, pdf_;
};

TEST_F(PrintTest, APagePrintsToAQueueAndToAPdfFileAndAMissingQueueFails) {
    qv::test::Child app = qv::test::StartChild(
        "print_entry", {qv::ToUtf8(kClass), root() + "/ledger.title", "qvpuzip://" + root() + "/pages.zip/ledger.htm id=ledger"});
    ASSERT_TRUE(TitleIs("ledger")) << Title();

    // Targets refused at once: the page gets the failure, nothing is printed.
    struct Refused {
        const char16_t* target;
        HRESULT hr;
    } refused[] = {
        {u"qv-no-such-queue", HRESULT_FROM_WIN32(1801)},  // ERROR_INVALID_PRINTER_NAME
        {u"/tmp/../ledger.pdf", E_INVALIDARG},
    };
    int n = 0;
    for (const Refused& r : refused) {
        std::string want = "printed" + std::to_string(++n) + ":";
        ASSERT_TRUE(Send(u"printTo('" + std::u16string(r.target) + u"');"));
        ASSERT_TRUE(qv::test::WaitUntil([&] { return Title().rfind(want, 0) == 0; }, 20000)) << Title();
        EXPECT_EQ(want + std::to_string(static_cast<int>(r.hr)), Title());
    }

    // The window still works: the private cupsd's queue takes the page.
    ASSERT_TRUE(Send(u"printTo('QvLedger');"));
    ASSERT_TRUE(TitleIs("printed3:started")) << Title();
    ASSERT_TRUE(PdfArrives(device_, 60000)) << qv::test::ReadFile(cupsd_.folder() + "/log/error_log");
    EXPECT_NE(std::string::npos, PdfText(device_).find(kText)) << PdfText(device_);

    // A PDF file by its path.
    ASSERT_TRUE(Send(u"printTo('" + qv::ToUtf16(pdf_) + u"');"));
    ASSERT_TRUE(TitleIs("printed4:started")) << Title();
    ASSERT_TRUE(PdfArrives(pdf_, 60000));
    EXPECT_NE(std::string::npos, PdfText(pdf_).find(kText)) << PdfText(pdf_);

    if (HWND w = FindWindowW(kClass, nullptr)) PostMessageW(w, WM_CLOSE, 0, 0);
    EXPECT_EQ(0, app.Wait(20000));
}

}  // namespace
