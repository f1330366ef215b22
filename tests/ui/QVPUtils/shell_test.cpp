// The shell object by name: programs of the allow-list only, with their
// arguments exactly; registry values by path (writes and deletes only in
// the product's keys); messages to the product's own windows.
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "common/CPComPtr.h"
#include "ui/ui.h"
#include "utils_fixture.h"
#include "popup_window.h"

using namespace ut;

namespace {

// Calls the shell object by name and checks what it lets a page do: start programs, change
// registry values and send messages to windows. Programs are small scripts that write down their
// arguments, so a test compares the words that really arrived with the command line it sent.
// Registry tests write through the object and read back through it, with values seeded directly
// where the object must refuse to write. For messages, a window of the test's own records what its
// procedure receives. Each refusal is checked by its result and mostly also by the absence of its
// effect.
const char16_t kT[] = u"HKCU\\Software\\Corvanne\\Tessaly\\T";

class ShellTest : public UtilsTest {
protected:
    void SetUp() override {
        UtilsTest::SetUp();
        s_ = std::make_unique<qv::test::Script>(Make(VIPROGID_QVPShell).get());
        ASSERT_TRUE(*s_);
    }
    qv::test::Script& s() { return *s_; }
    // A program that writes its arguments, one "[word]" a line, to the file its first argument names.
    std::string Program(const std::string& name) {
        std::string path = root() + "/bin/" + name;
        // The words go to a temporary file that is then renamed, so Await sees either no file or
        // the whole text, never half of it.
        EXPECT_TRUE(qv::test::WriteFile(path, "#!/bin/sh\nout=$1; shift\nprintf '[%s]\\n' \"$@\" > \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n"));
        chmod(path.c_str(), 0755);
        return path;
    }
    void Allow(const std::vector<std::string>& programs) {
        std::u16string list;
        for (const auto& p : programs) list += W(p) + std::u16string(1, u'\0');
        // Each program ends in a null character; the last one is taken off here and put back in
        // the call below, so two programs a and b give a, null, b, null. The vector must not be
        // empty, since pop_back on an empty string is undefined.
        list.pop_back();
        SetMachineValue(u"Software\\Corvanne\\Tessaly\\Shell", u"AllowedPrograms", REG_MULTI_SZ, list + std::u16string(1, u'\0'));
    }
    std::string Await(const std::string& file) {
        // Polls for up to 500 rounds of 10 ms, about 5 seconds. An empty file counts as not yet
        // written, and an empty result means the time ran out.
        for (int i = 0; i < 500; ++i) {
            std::string text = qv::test::ReadFile(file);
            if (!text.empty()) return text;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::string();
    }
    // The value as text (or its bytes), its type in *vt.
    std::u16string Read(const std::u16string& path, HRESULT* hr, VARTYPE* vt = nullptr, std::string* bytes = nullptr,
                        ULONG* number = nullptr) {
        qv::Variant v;
        *hr = s().Call(u"RegRead", Args().Text(path), v.put());
        if (vt) *vt = v.v.vt;
        if (bytes) *bytes = BytesOf(v.v);
        // Any type other than VT_UI4 gives 0, so a caller who expects 0 must look at the type as
        // well.
        if (number) *number = v.v.vt == VT_UI4 ? v.v.ulVal : 0;
        return qv::test::Str(v.v);
    }
    std::unique_ptr<qv::test::Script> s_;
};

TEST_F(ShellTest, OnlyAllowedProgramsStartAndTheirArgumentsArriveExactly) {
    std::string allowed = Program("args"), other = Program("other");
    Allow({allowed});
    std::string out = root() + "/run.txt";
    // The first word is the output file, which the script shifts away. The escaped quotes must
    // arrive as plain quotes inside one argument.
    std::u16string args = u" \"" + W(out) + u"\" \"a b\" \"say \\\"hi\\\"\" plain";
    EXPECT_EQ(S_OK, s().Call(u"Run", Args().Text(u"\"" + W(allowed) + u"\"" + args)));
    EXPECT_EQ("[a b]\n[say \"hi\"]\n[plain]\n", Await(out));

    std::string out2 = root() + "/exec.txt";
    // Two spaces inside double quotes stay two, and single quotes are ordinary characters, since
    // no command shell reads the line.
    EXPECT_EQ(S_OK, s().Call(u"Execute", Args().Text(u"open").Text(W(allowed)).Text(u"\"" + W(out2) + u"\" \"x  y\" ';ls'")));
    EXPECT_EQ("[x  y]\n[';ls']\n", Await(out2));

    // Refused are a real program that is not on the list, the system's shell, and the bare name of
    // an allowed program, because the list holds full paths.
    for (const std::u16string& line : {u"\"" + W(other) + u"\"" + args, u"/bin/sh -c \"touch " + W(out) + u"x\"", std::u16string(u"args")})
        EXPECT_EQ(E_FAIL, s().Call(u"Run", Args().Text(line))) << U8(line);
    EXPECT_EQ(E_FAIL, s().Call(u"Execute", Args().Text(u"").Text(W(other)).Text(u"\"" + W(out) + u"x\"")));
    // The program is allowed here, so it is the verb that makes the call fail.
    EXPECT_EQ(E_FAIL, s().Call(u"Execute", Args().Text(u"print").Text(W(allowed)).Text(u"\"" + W(out) + u"x\"")));
    // A program started in spite of the refusal would need a moment to write its file, so the
    // check for the missing file waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ("", qv::test::ReadFile(out + "x"));
}

TEST_F(ShellTest, RegistryPathsReadWriteAndDeleteInTheProductKeys) {
    std::u16string t(kT);
    EXPECT_EQ(S_OK, s().Call(u"RegWrite", Args().Text(t + u"\\Name").Text(u"text")));
    HRESULT hr;
    EXPECT_EQ(u"text", Read(t + u"\\Name", &hr));
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(S_OK, s().Call(u"RegWrite", Args().Text(t + u"\\@").Text(u"default")));
    // A path ending in a backslash reads the key's default value, the same one that @ names.
    EXPECT_EQ(u"default", Read(t + u"\\", &hr));
    EXPECT_EQ(S_OK, s().Call(u"RegWrite", Args().Text(t + u"\\@").I4(7)));
    VARTYPE vt = VT_EMPTY;
    ULONG number = 0;
    Read(t + u"\\@", &hr, &vt, nullptr, &number);
    // The number was passed as a signed integer but comes back unsigned.
    EXPECT_EQ(VT_UI4, vt);
    EXPECT_EQ(7u, number);
    std::string bytes;
    EXPECT_EQ(S_OK, s().Call(u"RegWrite", Args().Text(t + u"\\Bin").I4(0x01020304).Text(u"REG_BINARY")));
    // The number is stored with its low byte first, so 0x01020304 gives 04 03 02 01. The comma
    // makes Read fill bytes before they are compared.
    EXPECT_EQ(std::string("\x04\x03\x02\x01", 4), (Read(t + u"\\Bin", &hr, nullptr, &bytes), bytes));
    EXPECT_EQ(S_OK, s().Call(u"RegWrite", Args().Text(t + u"\\Ex").Text(u"%HOME%").Text(u"REG_EXPAND_SZ")));
    // The value is read back as written, with the variable's name not replaced.
    EXPECT_EQ(u"%HOME%", Read(t + u"\\Ex", &hr));
    // The short name of the root key must be in capitals, even though the value itself exists.
    EXPECT_EQ(E_FAIL, (Read(u"hkcu\\Software\\Corvanne\\Tessaly\\T\\Name", &hr), hr));

    // When the path ends in a backslash, the text is not a value but the name of a subkey to
    // create.
    EXPECT_EQ(S_OK, s().Call(u"RegWrite", Args().Text(t + u"\\").Text(u"Sub")));
    EXPECT_EQ(E_FAIL, s().Call(u"RegDelete", Args().Text(t + u"\\")));  // it has a subkey
    EXPECT_EQ(S_OK, s().Call(u"RegDelete", Args().Text(t + u"\\Sub\\")));
    EXPECT_EQ(S_OK, s().Call(u"RegDelete", Args().Text(t + u"\\Name")));
    EXPECT_EQ(E_FAIL, (Read(t + u"\\Name", &hr), hr));

    // Outside the product's keys: read, but neither written nor deleted.
    SetMachineValue(u"Software\\Other", u"V", REG_SZ, u"other");
    EXPECT_EQ(u"other", Read(u"HKLM\\Software\\Other\\V", &hr));
    // The last path begins with the same letters as the product's key, so the test for the
    // product's keys has to compare whole key names, not just leading characters.
    for (const char16_t* path : {u"HKLM\\Software\\Other\\V", u"HKCU\\Name", u"HKLM\\Software\\Other\\", u"HKCR\\CLSID\\X",
                                 u"HKLM\\Software\\Corvanne\\TessalyX\\V"}) {
        EXPECT_EQ(E_FAIL, s().Call(u"RegWrite", Args().Text(path).Text(u"Sub"))) << U8(path);
        EXPECT_EQ(E_FAIL, s().Call(u"RegDelete", Args().Text(path))) << U8(path);
    }
    // The product's own top key cannot be deleted either, only what lies below it.
    EXPECT_EQ(E_FAIL, s().Call(u"RegDelete", Args().Text(u"HKLM\\Software\\Corvanne\\Tessaly\\")));
    EXPECT_EQ(u"other", Read(u"HKLM\\Software\\Other\\V", &hr));
    HKEY k = nullptr;
    // The refused write to HKCU\Name must not have left a key of that name behind.
    EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, u"Name", 0, KEY_READ, &k));
}

// The settings that confine pages stay as the installation wrote them, by
// any spelling of their path; their neighbours stay writable.
TEST_F(ShellTest, TheSettingsThatConfinePagesAreNeitherWrittenNorDeleted) {
    const std::u16string p = u"Software\\Corvanne\\Tessaly";
    // These values are written directly, because the object would refuse every one of them.
    SetMachineValue(p, u"RunPU", REG_SZ, u"/opt/qv/bin/QVPU");
    SetMachineValue(p + u"\\Shell", u"AllowedPrograms", REG_SZ, u"/bin/true");
    SetMachineValue(p + u"\\DOMFX\\AllowedObjects", u"Some.Object", REG_SZ, u"1");
    SetMachineValue(p + u"\\DOMFX\\Script", u"TimeLimit", REG_SZ, u"1000");
    SetMachineValue(p + u"\\KEJ", u"KEJState", REG_SZ, u"0");
    SetMachineValue(p + u"\\QVPTaskTrayManager\\Plugins", u"One", REG_SZ, u"one.zip");
    const std::u16string m = u"HKLM\\" + p, u = u"HKCU\\" + p;
    // kMakeKey is also a RegWrite, but on a path ending in a backslash, so its text Made becomes a
    // key name.
    enum Op { kWrite, kMakeKey, kDelete };
    struct {
        Op op;
        std::u16string path;
        HRESULT expected;
    } cases[] = {
        {kWrite, m + u"\\RunPU", E_FAIL},
        {kWrite, m + u"\\runpu", E_FAIL},
        {kWrite, u + u"\\RunPU", E_FAIL},
        {kWrite, m + u"\\Shell\\AllowedPrograms", E_FAIL},
        {kWrite, m + u"\\\\Shell\\\\AllowedPrograms", E_FAIL},
        {kWrite, m + u"\\Shell\\AllowedProgram\u017F", E_FAIL},  // upper-cases to "S"
        {kWrite, m + u"\\DOMFX\\AllowedObjects\\Evil.Object", E_FAIL},
        {kWrite, m + u"\\DOMFX\\allowedobjects\\Some.Object", E_FAIL},
        {kMakeKey, m + u"\\DOMFX\\AllowedObjects\\", E_FAIL},
        {kWrite, m + u"\\DOMFX\\Script\\TimeLimit", E_FAIL},
        {kWrite, m + u"\\KEJ\\KEJState", E_FAIL},
        {kWrite, m + u"\\KEJ\\AnonymousStatus", E_FAIL},
        {kWrite, m + u"\\KEJ\\ServerList", E_FAIL},
        {kWrite, m + u"\\KEJ\\ServerAuthorities", E_FAIL},
        {kWrite, m + u"\\QVPTaskTrayManager\\Plugins\\Two", E_FAIL},
        {kDelete, m + u"\\RunPU", E_FAIL},
        {kDelete, m + u"\\Shell\\AllowedPrograms", E_FAIL},
        {kDelete, m + u"\\Shell\\", E_FAIL},  // the key that holds it
        {kDelete, m + u"\\Shell\\\\", E_FAIL},
        {kDelete, m + u"\\DOMFX\\AllowedObjects\\", E_FAIL},
        {kDelete, m + u"\\DOMFX\\AllowedObjects\\Some.Object", E_FAIL},
        {kDelete, m + u"\\DOMFX\\Script\\", E_FAIL},
        {kDelete, m + u"\\KEJ\\", E_FAIL},
        {kDelete, m + u"\\QVPTaskTrayManager\\Plugins\\One", E_FAIL},
        // Their neighbours.
        {kWrite, m + u"\\Shell\\Other", S_OK},
        {kWrite, m + u"\\KEJ\\Other", S_OK},
        {kWrite, m + u"\\DOMFX\\Other", S_OK},
        {kWrite, m + u"\\RunPUX", S_OK},
        {kMakeKey, m + u"\\Shell\\", S_OK},
        {kDelete, m + u"\\Shell\\Made\\", S_OK},
        {kDelete, m + u"\\Shell\\Other", S_OK},
    };
    // The cases share one registry and run in order: the key Made and the value Other must be
    // created by earlier entries before the last two can delete them.
    for (const auto& c : cases) {
        HRESULT hr = c.op == kWrite     ? s().Call(u"RegWrite", Args().Text(c.path).Text(u"page"))
                     : c.op == kMakeKey ? s().Call(u"RegWrite", Args().Text(c.path).Text(u"Made"))
                                        : s().Call(u"RegDelete", Args().Text(c.path));
        EXPECT_EQ(c.expected, hr) << c.op << " " << U8(c.path);
    }
    // A refusal by result alone would not show that nothing changed, so the seeded values are read
    // back after all the attempts.
    HRESULT hr;
    EXPECT_EQ(u"/opt/qv/bin/QVPU", Read(m + u"\\RunPU", &hr));
    EXPECT_EQ(u"/bin/true", Read(m + u"\\Shell\\AllowedPrograms", &hr));
    EXPECT_EQ(u"1", Read(m + u"\\DOMFX\\AllowedObjects\\Some.Object", &hr));
    EXPECT_EQ(E_FAIL, (Read(m + u"\\DOMFX\\AllowedObjects\\Evil.Object", &hr), hr));
    EXPECT_EQ(u"1000", Read(m + u"\\DOMFX\\Script\\TimeLimit", &hr));
    EXPECT_EQ(u"0", Read(m + u"\\KEJ\\KEJState", &hr));
    EXPECT_EQ(u"one.zip", Read(m + u"\\QVPTaskTrayManager\\Plugins\\One", &hr));
    // The attempt to write RunPU under the user's root, where it could shadow the machine's value,
    // left nothing there.
    EXPECT_EQ(E_FAIL, (Read(u + u"\\RunPU", &hr), hr));
}

// Records what its window procedure receives.
struct Received {
    std::vector<std::pair<UINT, LPARAM>> posts;
    std::u16string copied;
};
// A window procedure is a plain function without a test object, so what it receives goes into a
// global that the test clears before use.
Received gReceived;
LRESULT Proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_COPYDATA) {
        // The text is copied at once, because the data of WM_COPYDATA is valid only while the
        // message is being handled.
        gReceived.copied = qv::test::CopiedText(lp);
        return 1;
    }
    // Messages below WM_USER come from the window system itself, as on creation, and would blur
    // the list of those the test posted.
    if (msg >= WM_USER) gReceived.posts.push_back({msg, lp});
    return DefWindowProcW(h, msg, wp, lp);
}

TEST_F(ShellTest, MessagesReachTheProductsOwnWindowsByHandleOrClass) {
    qv::test::RegisterWindowClass(u"QVPU:shelltest", &Proc);
    HWND w = CreateWindowExW(0, u"QVPU:shelltest", u"t", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, w);
    qv::Variant found;
    ASSERT_EQ(S_OK, s().Call(u"FindWindow", Args().Text(u"QVPU:shelltest").Text(u""), found.put()));
    // The handle comes back as a 32-bit number, so the window's pointer is cut to the same width
    // for the comparison.
    EXPECT_EQ(static_cast<ULONG>(reinterpret_cast<uintptr_t>(w)), found.v.ulVal);
    // A class without a window is no error: S_FALSE counts as success, so a caller has to tell it
    // from S_OK.
    EXPECT_EQ(S_FALSE, s().Call(u"FindWindow", Args().Text(u"QVPU:none").Text(u"")));

    gReceived = {};
    EXPECT_EQ(S_OK, s().Call(u"PostMessage", Args().Number(found.v.ulVal).Number(WM_USER + 5).I4(1).I4(2)));
    // The target may be a class name instead of a handle, and with WM_COPYDATA the last argument
    // is the text to deliver.
    EXPECT_EQ(S_OK, s().Call(u"PostMessage", Args().Text(u"QVPU:shelltest").Number(WM_COPYDATA).I4(0).Text(u"ShutdownToolbox()")));
    // Posting to a class without a window still answers S_OK; that nothing was delivered shows in
    // posts, which must hold WM_USER + 5 alone.
    EXPECT_EQ(S_OK, s().Call(u"PostMessage", Args().Text(u"QVPU:none").Number(WM_USER + 6).I4(0).I4(0)));
    // Posted messages wait in the thread's queue, so nothing would be recorded without this pump.
    qv::test::PumpPending();
    EXPECT_EQ(u"ShutdownToolbox()", gReceived.copied);
    EXPECT_EQ((std::vector<std::pair<UINT, LPARAM>>{{WM_USER + 5, 2}}), gReceived.posts);
    DestroyWindow(w);
}

}  // namespace
