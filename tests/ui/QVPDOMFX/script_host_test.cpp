// The script host: named items and "script", script errors, the global
// script's environment, loading and namespace contexts, the console.
#include <gtest/gtest.h>
#include "domfx_host.h"
#include "domfx_source.h"
#include "script/script.h"
#include "ui/dialogs.h"
#include "variant_args.h"

namespace domfx::test {
namespace {

using qv::test::U8;

// Exercises one script host through its COM interface, reading most results back by evaluating
// script or searching the log. Host state carries over within a test: named items, namespace
// contexts and globals stay until they are released, deleted or replaced. Shutdown comes last
// because it destroys the windows and makes later loads fail. The console test swaps in its own
// dialog provider, so message boxes and the file chooser are answered by the test and not on a
// screen.
class ScriptHostTest : public HostTest {};

// The tests never clear the variant this returns, so the pointer passed in has to be kept alive by
// its ComPtr for the length of the call.
VARIANT Unknown(IUnknown* p) { return qv::test::BorrowedArg(p); }

TEST_F(ScriptHostTest, ScriptsSeeTheHostAndNamedItems) {
    EXPECT_EQ("true", Eval(u"script == SCRIPTSTATE_STARTED"));
    ASSERT_EQ(S_OK, host_->ConnectEvents(VARIANT_FALSE));
    EXPECT_EQ("true", Eval(u"script == SCRIPTSTATE_CONNECTED"));
    ULONG state = 0;
    EXPECT_EQ(S_OK, host_->get_ScriptState(&state));
    // 2 is SCRIPTSTATE_CONNECTED, the same state that script has just compared with by name.
    EXPECT_EQ(2u, state);

    qv::ComPtr<IUnknown> src;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QvDomfxSource, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, src.put_void()));
    qv::Bstr name;
    ASSERT_EQ(S_OK, host_->AddNamedItem(qv::Bstr(u"src"), Unknown(src.get()), VARIANT_FALSE, VARIANT_TRUE, name.put()));
    EXPECT_EQ("src", name.utf8());
    EXPECT_EQ("true", Eval(u"src.Address > 0"));
    // a second object under the same name keeps the first
    qv::ComPtr<IUnknown> other;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QvDomfxSource, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, other.put_void()));
    // The call succeeds with S_FALSE, so a caller that only tests for failure would not notice
    // that its object was not taken. The lookup below shows the first one still in place.
    EXPECT_EQ(S_FALSE, host_->AddNamedItem(qv::Bstr(u"src"), Unknown(other.get()), VARIANT_FALSE, VARIANT_TRUE, name.put()));
    qv::ComPtr<IUnknown> got;
    ASSERT_EQ(S_OK, host_->GetNamedItem(qv::Bstr(u"src"), got.put()));
    EXPECT_EQ(src.get(), got.get());
    // an empty name: "ObjId" and the pointer, the same both times
    qv::Bstr first, second;
    ASSERT_EQ(S_OK, host_->AddNamedItem(qv::Bstr(u""), Unknown(other.get()), VARIANT_FALSE, VARIANT_TRUE, first.put()));
    EXPECT_EQ(S_FALSE, host_->AddNamedItem(qv::Bstr(u""), Unknown(other.get()), VARIANT_FALSE, VARIANT_TRUE, second.put()));
    EXPECT_EQ(0u, first.utf8().find("ObjId")) << first.utf8();
    EXPECT_EQ(first.utf8(), second.utf8());
    qv::Bstr found;
    // other was turned down under src, so the generated name is the one it is known by.
    EXPECT_EQ(S_OK, host_->GetObjectName(other.get(), VARIANT_FALSE, VARIANT_FALSE, found.put()));
    EXPECT_EQ(first.utf8(), found.utf8());

    qv::Variant scriptName(u"script");
    // The host's own item cannot be released: S_FALSE comes back and script still answers in the
    // next check.
    EXPECT_EQ(S_FALSE, host_->ReleaseNamedItem(scriptName.v));
    EXPECT_EQ("true", Eval(u"script == SCRIPTSTATE_CONNECTED"));
    qv::Variant srcName(u"src");
    EXPECT_EQ(S_OK, host_->ReleaseNamedItem(srcName.v));
    EXPECT_EQ(S_FALSE, host_->GetNamedItem(qv::Bstr(u"src"), got.put()));
    // A zeroed VARIANT is VT_EMPTY and carries no object, so there is nothing to put under the
    // name.
    EXPECT_EQ(E_INVALIDARG, host_->AddNamedItem(qv::Bstr(u"n"), VARIANT{}, VARIANT_FALSE, VARIANT_TRUE, name.put()));
    ASSERT_EQ(S_OK, host_->DumpNamedItems());
    EXPECT_NE(std::string::npos, Log().find("Named Object - script"));
}

TEST_F(ScriptHostTest, ReportsScriptErrorsWithLineAndText) {
    struct Case {
        const char16_t* script;
        const char* line;
        const char* number;
    };
    // The reported line numbers count from zero: y = ; stands on the second line and is reported
    // as 1. The first script fails to parse, the second only when it runs.
    const Case cases[] = {
        {u"x = 1;\ny = ;\n", "y = ;", "line number: 1"},
        {u"a = 1;\nb = 2;\nnoSuchFunction();\n", "noSuchFunction();", "line number: 2"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(FAILED(Load(c.script))) << U8(c.script);
        std::string log = Log();
        size_t at = log.find(std::string("| line: ") + c.line);
        ASSERT_NE(std::string::npos, at) << log;
        // The search starts at the reported line's text, so a number from an earlier report in the
        // same log cannot satisfy it.
        EXPECT_NE(std::string::npos, log.find(c.number, at)) << log;
    }
    EXPECT_NE(std::string::npos, Log().find("CScriptHost::OnScriptError - error: ")) << Log();
    // the host goes on after the errors, and a huge script loads whole
    std::u16string huge = u"var big = '" + std::u16string(4 << 20, u'x') + u"';";
    EXPECT_EQ(S_OK, Load(huge));
    EXPECT_EQ(std::to_string(4 << 20), Eval(u"big.length"));
}

TEST_F(ScriptHostTest, TheGlobalScriptCarriesTheEnvironment) {
    EXPECT_EQ(std::to_string(kLevel), Eval(u"_Environment_.loglevel"));
    EXPECT_EQ("2", Eval(u"_Environment_.version['platform']"));
    EXPECT_EQ("number", Eval(u"typeof _Environment_.version['major']"));
    EXPECT_EQ("function", Eval(u"typeof SubscribeToEvent"));
    EXPECT_EQ("object", Eval(u"typeof EventHandlerProxyList"));
}

TEST_F(ScriptHostTest, NamespaceContextsAreCreatedUsedAndDeleted) {
    ASSERT_EQ(S_OK, Load(u"var a = 5;", u"N"));
    // A second load into N joins the same context, so g finds the a declared by the first load.
    // Neither name becomes a global.
    ASSERT_EQ(S_OK, Load(u"function g() { return a; }", u"N"));
    EXPECT_EQ("5", Eval(u"N.g()"));
    EXPECT_EQ("N", Eval(u"N.namespace"));
    EXPECT_EQ("undefined", Eval(u"typeof a"));
    // names differ in letter case: two contexts
    ASSERT_EQ(S_OK, Load(u"var a = 6;", u"n"));
    EXPECT_EQ("5", Eval(u"N.a"));
    EXPECT_EQ("6", Eval(u"n.a"));
    // every declarator of a list becomes a member, none a global
    ASSERT_EQ(S_OK, Load(u"var c, d = 2, e = [1, 2];", u"N"));
    // c has no initial value, so its value cannot show that it exists. The in operator tells a
    // member holding undefined from a missing one.
    EXPECT_EQ("true", Eval(u"'c' in N && N.d == 2 && N.e.length == 2"));
    EXPECT_EQ("undefined", Eval(u"typeof d"));
    qv::Variant r;
    ASSERT_EQ(S_OK, host_->EvaluateScript(qv::Bstr(u"1 + 2"), qv::Bstr(u""), qv::Bstr(u""), r.put()));
    // A whole number comes back as VT_I4 and not as a double, so lVal can be read directly.
    EXPECT_EQ(VT_I4, r.v.vt);
    EXPECT_EQ(3, r.v.lVal);

    VARIANT_BOOL valid = VARIANT_FALSE;
    ASSERT_EQ(S_OK, host_->IsNamespaceContext(qv::Bstr(u"N"), &valid));
    EXPECT_EQ(VARIANT_TRUE, valid);
    ASSERT_EQ(S_OK, host_->DeleteNamespaceContext(qv::Bstr(u"N")));
    ASSERT_EQ(S_OK, host_->IsNamespaceContext(qv::Bstr(u"N"), &valid));
    EXPECT_EQ(VARIANT_FALSE, valid);
    // After deletion the global name stays behind as null, so typeof N would not give undefined.
    EXPECT_EQ("null", Eval(u"N"));
    // Deleting a context that is already gone still returns S_OK. The only trace is the line in
    // the log.
    EXPECT_EQ(S_OK, host_->DeleteNamespaceContext(qv::Bstr(u"N")));
    EXPECT_NE(std::string::npos, Log().find("unable to find namespace context!!! | N"));
    // a new load into the name makes a fresh object
    ASSERT_EQ(S_OK, Load(u"var z = 1;", u"N"));
    // The old a must not come back, which would happen if the new load reused the deleted object.
    EXPECT_EQ("false", Eval(u"'a' in N"));
    // a namespace name goes into script as an identifier only
    for (const char16_t* bad : {u"x');alert('y", u"a b", u"1x"}) {
        EXPECT_EQ(E_INVALIDARG, Load(u"var q = 1;", bad)) << U8(bad);
        ASSERT_EQ(S_OK, host_->IsNamespaceContext(qv::Bstr(bad), &valid));
        EXPECT_EQ(VARIANT_FALSE, valid);
    }
}

TEST_F(ScriptHostTest, LoadsFilesAndWindowScripts) {
    std::string file = root() + "/mod.js";
    ASSERT_TRUE(qv::test::WriteFile(file, "var fromFile = 'yes';\r\n"));
    EXPECT_EQ(S_OK, host_->LoadScriptFile(qv::Bstr(W(file)), qv::Bstr(u""), qv::Bstr(u"F")));
    EXPECT_EQ("yes", Eval(u"F.fromFile"));
    EXPECT_EQ(E_INVALIDARG, host_->LoadScriptFile(qv::Bstr(W(root() + "/missing.js")), qv::Bstr(u""), qv::Bstr(u"")));
    ULONG window = 0;
    ASSERT_EQ(S_OK, host_->get_WindowHandle(&window));
    // The handle travels as a 32-bit ULONG and is widened through uintptr_t, because a pointer can
    // be wider than that.
    HWND hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(window));
    ASSERT_TRUE(IsWindow(hwnd));
    // The window takes narrow script text by pointer and runs it. SendMessageW returns only after
    // the message is handled, so the text need not outlive the call.
    EXPECT_EQ(1, SendMessageW(hwnd, WM_USER + 1, 0, reinterpret_cast<LPARAM>("viaWindow = 7;")));
    EXPECT_EQ("7", Eval(u"viaWindow"));
    EXPECT_EQ(1, SendMessageW(hwnd, WM_USER, 1, reinterpret_cast<LPARAM>("a line from the window")));
    EXPECT_NE(std::string::npos, Log().find("a line from the window"));

    ASSERT_EQ(S_OK, host_->Shutdown());
    // Shutdown takes the window with it. After that, loading and asking for the state fail with
    // E_FAIL, while collecting garbage only returns S_FALSE.
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(E_FAIL, Load(u"x = 1;"));
    ULONG state = 0;
    EXPECT_EQ(E_FAIL, host_->get_ScriptState(&state));
    EXPECT_EQ(S_FALSE, host_->RunGarbageCollector(VARIANT_FALSE));
}

// The console through a provider that answers for the desktop.
class TestDialogs : public qv::ui::DialogProvider {
public:
    // Records the query and answers OK at once, so no box can hold up the test.
    int MessageBox(const qv::ui::MessageBoxQuery& q) override {
        boxes.push_back(q);
        return IDOK;
    }
    bool FileName(const qv::ui::FileQuery& q, std::u16string* chosen) override {
        titles.push_back(q.title);
        *chosen = file;
        // An empty file stands for a cancelled dialog: false is returned and nothing was chosen.
        return !file.empty();
    }
    void Console(HWND console, bool shown) override { shows.emplace_back(console, shown); }
    std::vector<qv::ui::MessageBoxQuery> boxes;
    std::vector<std::u16string> titles;
    std::vector<std::pair<HWND, bool>> shows;
    std::u16string file;
};

std::vector<std::string> Lines(HWND console) {
    std::vector<std::string> lines;
    LRESULT n = SendDlgItemMessageW(console, IDC_CONSOLE_LIST, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
        // The text is fetched twice: the first call has no buffer and gives the length, the second
        // fills a string of that size. The closing null falls on the string's own terminator.
        std::u16string t(static_cast<size_t>(SendDlgItemMessageW(console, IDC_CONSOLE_LIST, LB_GETTEXT, i, 0)), u'\0');
        SendDlgItemMessageW(console, IDC_CONSOLE_LIST, LB_GETTEXT, i, reinterpret_cast<LPARAM>(t.data()));
        lines.push_back(U8(t));
    }
    return lines;
}

bool Has(const std::vector<std::string>& lines, const std::string& part) {
    for (const auto& l : lines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

TEST_F(ScriptHostTest, TheConsoleTakesTheLinesAndRunsScriptlets) {
    TestDialogs dialogs;
    // The provider is shared by the process and dialogs lives on the stack, so the previous one is
    // kept to be put back at the end.
    qv::ui::DialogProvider* before = qv::ui::SetDialogProvider(&dialogs);
    qv::Variant wnd;
    ASSERT_EQ(S_OK, host_->ShowConsole(VARIANT_TRUE, wnd.put()));
    // The window comes back as a bare VT_BYREF, with the handle itself in byref and not a pointer
    // to it.
    ASSERT_EQ(VT_BYREF, wnd.v.vt);
    HWND console = static_cast<HWND>(wnd.v.byref);
    ASSERT_TRUE(console && IsWindow(console));
    ASSERT_FALSE(dialogs.shows.empty());
    EXPECT_TRUE(dialogs.shows.back().second);

    ASSERT_EQ(S_OK, host_->WriteConsole(1, qv::Bstr(u"hello console")));
    EXPECT_FALSE(Load(u"broken = ;") == S_OK);
    auto lines = Lines(console);
    EXPECT_TRUE(Has(lines, "hello console"));
    EXPECT_TRUE(Has(lines, "OnScriptError - error: "));
    // While the console exists a line goes there instead of to the log, so it must be missing from
    // the log.
    EXPECT_EQ(std::string::npos, Log().find("hello console"));
    // a long line is cut
    ASSERT_EQ(S_OK, host_->WriteConsole(1, qv::Bstr(std::u16string(2000, u'w'))));
    // 2000 characters come back as 1024. Each w is one byte in UTF-8, so the byte size equals the
    // character count.
    EXPECT_EQ(1024u, Lines(console).back().size());

    // the scriptlet, locally and to a window class nobody has
    SetDlgItemTextW(console, IDC_CONSOLE_SCRIPTLET, u"consoled = 3;");
    // Stands for a click on the execute button. The result is waited for by pumping messages,
    // since the scriptlet need not have run when SendMessageW returns.
    SendMessageW(console, WM_COMMAND, MAKEWPARAM(IDC_CONSOLE_EXECUTE, BN_CLICKED), 0);
    EXPECT_TRUE(PumpUntil([&] { return Eval(u"typeof consoled") == "number"; }));
    EXPECT_EQ("3", Eval(u"consoled"));
    SetDlgItemTextW(console, IDC_CONSOLE_TARGET, u"NoSuchWindowClass");
    SendMessageW(console, WM_COMMAND, MAKEWPARAM(IDC_CONSOLE_EXECUTE, BN_CLICKED), 0);
    // With a target class filled in, the scriptlet is meant for another window. None has that
    // class, so the outcome is a message box, and exactly one.
    EXPECT_TRUE(PumpUntil([&] { return !dialogs.boxes.empty(); }));
    ASSERT_EQ(1u, dialogs.boxes.size());
    EXPECT_EQ("The scriptlet window target is invalid!!!", U8(dialogs.boxes[0].text));
    EXPECT_EQ("Script Console", U8(dialogs.boxes[0].caption));

    // a file with its namespace header
    std::string file = root() + "/console.js";
    // The first line names the namespace: after //# comes Mod, so q becomes Mod.q and not a
    // global.
    ASSERT_TRUE(qv::test::WriteFile(file, "//#Mod\r\nvar q = 4;\r\n"));
    dialogs.file = W(file);
    // This command asks the dialog provider for a file, and TestDialogs answers with the path set
    // just above.
    SendMessageW(console, WM_COMMAND, 32774, 0);
    EXPECT_TRUE(PumpUntil([&] { return Eval(u"typeof Mod") == "object"; }));
    EXPECT_EQ("4", Eval(u"Mod.q"));
    ASSERT_FALSE(dialogs.titles.empty());
    EXPECT_EQ("Select Script File", U8(dialogs.titles[0]));

    // hidden, the console still takes the lines; gone, the log does
    ASSERT_EQ(S_OK, host_->ShowConsole(VARIANT_FALSE, nullptr));
    EXPECT_FALSE(IsWindowVisible(console));
    ASSERT_EQ(S_OK, host_->WriteConsole(1, qv::Bstr(u"while hidden")));
    // Hiding leaves the window and its list in place, so lines still go there and not to the log.
    EXPECT_TRUE(Has(Lines(console), "while hidden"));
    EXPECT_EQ(std::string::npos, Log().find("while hidden"));
    ASSERT_EQ(S_OK, host_->Shutdown());
    EXPECT_FALSE(IsWindow(console));
    // Writing still succeeds with the console window gone. The line falls back to the log, where
    // the earlier ones were absent.
    ASSERT_EQ(S_OK, host_->WriteConsole(1, qv::Bstr(u"after the console")));
    EXPECT_NE(std::string::npos, Log().find("after the console"));
    qv::ui::SetDialogProvider(before);
}

}  // namespace
}  // namespace domfx::test
