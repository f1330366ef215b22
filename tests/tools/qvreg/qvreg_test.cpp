// qvreg, run as a program: export and import round trip, .reg deletions,
// and its exit codes for bad input.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "base/strconv.h"
#include "qvtest.h"
#include "registry/registry.h"

namespace {

// Drives the qvreg binary through a shell and checks its exit codes and output against the
// registry itself, which the tests also read and write directly through the Reg* calls. Qvreg()
// runs one command and returns its Outcome; SnapOf() flattens a key and everything below it into a
// sorted map, so two trees can be compared with a single equality check. Set() and WBytes() put
// raw bytes into values, so that exact types and lengths are tested. Both routes must see the same
// registry root: one test switches to a second root halfway through, and what it does before and
// after that point must stay in order.
class QvregTest : public qv::test::RootTest {};

struct Outcome {
    int code;
    std::string out;
};

// Makes one shell word of any argument: inside single quotes, backslashes, double quotes and %
// reach qvreg unchanged. A single quote has to close the string, add an escaped quote and reopen
// it, so a'b becomes 'a'\''b'.
std::string ShellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs qvreg with args (stdin from /dev/null unless input is given); stderr goes along with stdout.
Outcome Qvreg(const std::vector<std::string>& args, const std::string& input = "") {
    std::string cmd = ShellQuote(qv::test::BinDir() + "/qvreg");
    for (const auto& a : args) cmd += " " + ShellQuote(a);
    // Without input, a prompt for confirmation meets end of file at once instead of waiting on the
    // terminal. The quoted 'EOF' stops the shell from expanding $ or backslashes in the input,
    // which must not itself contain a line reading EOF.
    cmd += input.empty() ? " </dev/null 2>&1" : " 2>&1 <<'EOF'\n" + input + "\nEOF\n";
    int code = -1;
    std::string out = qv::test::RunCommand(cmd, &code);
    return {code, out};
}

// Everything below a key: "path|value name" -> (type, bytes); keys as "path|" entries.
typedef std::map<std::u16string, std::pair<DWORD, std::string>> Snapshot;

// Walks the tree depth first. Paths are relative to the starting key, so snapshots taken under
// different roots compare equal. It returns void because ASSERT_EQ needs that, and a failed
// assertion leaves only the current level of the recursion.
void Snap(HKEY k, const std::u16string& path, Snapshot& out) {
    // Recorded first so that a key without values still shows up. The default value has an empty
    // name and therefore the same map key: if it exists, the loop below replaces this {0, ""}
    // entry with its type and data.
    out[path + u"|"] = {0, ""};
    for (DWORD i = 0;; ++i) {
        char16_t name[256];
        BYTE data[4096];
        // The sizes are both input and output: each call overwrites them with the actual lengths,
        // so they must be reset for every value.
        DWORD cch = 256, cb = sizeof data, type = 0;
        LONG rc = RegEnumValueW(k, i, name, &cch, nullptr, &type, data, &cb);
        if (rc != ERROR_SUCCESS) break;
        out[path + u"|" + name] = {type, std::string(reinterpret_cast<char*>(data), cb)};
    }
    for (DWORD i = 0;; ++i) {
        char16_t name[256];
        DWORD cch = 256;
        if (RegEnumKeyExW(k, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY sub = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(k, name, 0, KEY_READ, &sub));
        Snap(sub, path + u"\\" + name, out);
        RegCloseKey(sub);
    }
}

// Uses EXPECT because a function returning a value cannot use ASSERT. A key that can't be opened
// fails the test and gives an empty map, which differs from the snapshot of an empty key, since
// that has its "|" entry.
Snapshot SnapOf(HKEY root, const char16_t* path) {
    Snapshot s;
    HKEY k = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(root, path, 0, KEY_READ, &k));
    if (k) {
        Snap(k, u"", s);
        RegCloseKey(k);
    }
    return s;
}

void Set(HKEY k, const char16_t* name, DWORD type, const std::string& data) {
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(k, name, 0, type, reinterpret_cast<const BYTE*>(data.data()), (DWORD)data.size()));
}
// Gives the UTF-16 bytes as the registry stores them: u"abc" becomes 8 bytes with the terminator
// and 6 without.
std::string WBytes(const std::u16string& s, bool terminator = true) {
    return std::string(reinterpret_cast<const char*>(s.c_str()), (s.size() + (terminator ? 1 : 0)) * 2);
}

TEST_F(QvregTest, ExportThenImportIntoAFreshRootGivesTheSameTree) {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\RoundTrip", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
    uint32_t dw = 0xDEADBEEF;
    uint64_t qw = 0x0102030405060708ull;
    std::string longBinary;
    // The cast wraps after 255, so every byte value occurs once and 0 to 43 a second time.
    for (int i = 0; i < 300; ++i) longBinary += (char)i;
    Set(k, nullptr, REG_SZ, WBytes(u"the default"));
    Set(k, u"quote\"and\\backslash", REG_SZ, WBytes(u"text \"quoted\" C:\\path\\"));
    Set(k, u"unicode \u00E4\u4E2D", REG_SZ, WBytes(u"\u00C4rger \u4E2D\u6587"));
    Set(k, u"empty", REG_SZ, WBytes(u""));
    // Stored as 6 bytes with no terminator; since the snapshots compare bytes, a terminator added
    // on the way would fail the test.
    Set(k, u"unterminated", REG_SZ, WBytes(u"abc", false));
    Set(k, u"lines", REG_SZ, WBytes(u"one\r\ntwo"));
    Set(k, u"expand", REG_EXPAND_SZ, WBytes(u"%TEMP%\\x"));
    // The explicit length 5 keeps the embedded NULs, and WBytes adds the final one: 6 units, the
    // 12 bytes expected in the hex(7) line below.
    Set(k, u"multi", REG_MULTI_SZ, WBytes(std::u16string(u"a\0bb\0", 5)));
    Set(k, u"dword", REG_DWORD, std::string(reinterpret_cast<char*>(&dw), 4));
    // Only three bytes long, so both the type and the odd length have to survive the round trip.
    Set(k, u"short dword", REG_DWORD, std::string("\x01\x02\x03", 3));
    Set(k, u"qword", REG_QWORD, std::string(reinterpret_cast<char*>(&qw), 8));
    Set(k, u"binary", REG_BINARY, longBinary);
    Set(k, u"empty binary", REG_BINARY, "");
    Set(k, u"none", REG_NONE, "\x05");
    Set(k, u"odd type", 0x4711, "xyz");
    HKEY sub = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(k, u"QV/b+Plotara\\Deeper", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr));
    Set(sub, u"x", REG_SZ, WBytes(u"y"));
    RegCloseKey(sub);
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(k, u"Empty Key", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr));
    RegCloseKey(sub);
    RegCloseKey(k);
    Snapshot before = SnapOf(HKEY_CURRENT_USER, u"Software\\RoundTrip");

    const std::string file = root() + "/export.reg";
    Outcome r = Qvreg({"export", "HKCU\\Software\\RoundTrip", file});
    ASSERT_EQ(0, r.code) << r.out;
    std::string text = qv::test::ReadFile(file);
    EXPECT_EQ(0u, text.find("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\RoundTrip]\n@=\"the default\"\n"));
    EXPECT_NE(std::string::npos, text.find("\"quote\\\"and\\\\backslash\"=\"text \\\"quoted\\\" C:\\\\path\\\\\"\n"));
    EXPECT_NE(std::string::npos, text.find("\"dword\"=dword:deadbeef\n"));
    // The bytes appear in little-endian order, lowest first, so 0x0102030405060708 starts with 08.
    EXPECT_NE(std::string::npos, text.find("\"qword\"=hex(b):08,07,06,05,04,03,02,01\n"));
    EXPECT_NE(std::string::npos, text.find("\"multi\"=hex(7):61,00,00,00,62,00,62,00,00,00,00,00\n"));
    EXPECT_NE(std::string::npos, text.find("[HKEY_CURRENT_USER\\Software\\RoundTrip\\QV/b+Plotara\\Deeper]\n\"x\"=\"y\""));

    // From here on the registry calls work on an empty root, as the failed open below confirms;
    // the snapshot and the export had to be made before this.
    qv::test::ScopedRoot fresh;
    HKEY none = nullptr;
    ASSERT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\RoundTrip", 0, KEY_READ, &none));
    r = Qvreg({"import", file});
    ASSERT_EQ(0, r.code) << r.out;
    EXPECT_EQ(before, SnapOf(HKEY_CURRENT_USER, u"Software\\RoundTrip"));
}

TEST_F(QvregTest, ImportDeletesKeysAndValuesAndReadsUtf16Files) {
    // Creates Gone with a subkey, so the import has to delete a whole branch and not just one key.
    ASSERT_EQ(0, Qvreg({"add", "HKLM\\SOFTWARE\\Imp\\Gone\\Deep", "/v", "a", "/d", "1", "/f"}).code);
    ASSERT_EQ(0, Qvreg({"add", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Imp", "/v", "drop", "/d", "x", "/f"}).code);
    ASSERT_EQ(0, Qvreg({"add", "HKLM\\SOFTWARE\\Imp", "/v", "keep", "/t", "REG_DWORD", "/d", "7", "/f"}).code);
    const std::string body =
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "; a comment\r\n"
        "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Imp\\Gone]\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Imp]\r\n"
        "\"drop\"=-\r\n"
        "\"added\"=hex:01,02,\\\r\n"
        "  03\r\n";
    // The original writes these files in UTF-16 with a byte-order mark.
    std::u16string w = qv::ToUtf16(body);
    std::string file = "\xFF\xFE" + std::string(reinterpret_cast<const char*>(w.data()), w.size() * 2);
    ASSERT_TRUE(qv::test::WriteFile(root() + "/in.reg", file));
    Outcome r = Qvreg({"import", root() + "/in.reg"});
    ASSERT_EQ(0, r.code) << r.out;
    Snapshot s = SnapOf(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Imp");
    // The comparison is exact, so a leftover "drop" or anything under Gone would fail it. {0, ""}
    // at "|" means that the key has no default value. The dword needs an explicit length because
    // its literal contains NULs.
    Snapshot want = {{u"|", {0, ""}}, {u"|keep", {REG_DWORD, std::string("\x07\0\0\0", 4)}}, {u"|added", {REG_BINARY, "\x01\x02\x03"}}};
    EXPECT_EQ(want, s);
    r = Qvreg({"query", "HKLM\\SOFTWARE\\Imp", "/v", "keep"});
    EXPECT_EQ(0, r.code);
    EXPECT_NE(std::string::npos, r.out.find("keep    REG_DWORD    0x7")) << r.out;
}

TEST_F(QvregTest, BadInputGivesClearErrorsAndExitCodes) {
    ASSERT_TRUE(qv::test::WriteFile(root() + "/noheader.reg", "[HKEY_CURRENT_USER\\Software\\X]\n"));
    // The valid "ok" line comes before the bad one, which is the fifth line of the file, as the
    // expected message says. This lets the check on Half below show that nothing was applied
    // before the error.
    ASSERT_TRUE(qv::test::WriteFile(root() + "/badline.reg",
                                    "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Half]\n\"ok\"=\"1\"\n\"bad\"=dword:xyz\n"));
    ASSERT_TRUE(qv::test::WriteFile(root() + "/badroot.reg", "Windows Registry Editor Version 5.00\n\n[HKEY_NOWHERE\\X]\n"));
    ASSERT_EQ(0, Qvreg({"add", "HKCU\\Software\\Stay", "/v", "v", "/d", "1", "/f"}).code);
    // Each case holds a label, the arguments, the exit code and a piece of the output. Code 2
    // stands for a command line that makes no sense, 1 for a well-formed request that fails; an
    // unknown root thus gives 2 as an argument but 1 inside an imported file. 0x100000000 is one
    // more than a dword can hold.
    const std::vector<std::tuple<const char*, std::vector<std::string>, int, const char*>> cases = {
        {"no command", {}, 2, "usage"},
        {"unknown command", {"frobnicate"}, 2, "unknown command"},
        {"unknown root", {"query", "HKXX\\Software"}, 2, "unknown root"},
        {"missing key", {"query", "HKCU\\Software\\Missing"}, 1, "does not exist"},
        {"missing value", {"query", "HKCU\\Software\\Stay", "/v", "nope"}, 1, "does not exist"},
        {"bad dword", {"add", "HKCU\\Software\\Stay", "/v", "d", "/t", "REG_DWORD", "/d", "12abc"}, 2, "not a number"},
        {"dword too big", {"add", "HKCU\\Software\\Stay", "/v", "d", "/t", "REG_DWORD", "/d", "0x100000000"}, 2, "not a number"},
        {"unknown type", {"add", "HKCU\\Software\\Stay", "/v", "d", "/t", "REG_FANCY"}, 2, "unknown type"},
        {"delete missing", {"delete", "HKCU\\Software\\Missing", "/f"}, 1, "does not exist"},
        {"delete unconfirmed", {"delete", "HKCU\\Software\\Stay"}, 1, "cancelled"},
        {"import missing file", {"import", root() + "/none.reg"}, 1, "cannot read"},
        {"import without header", {"import", root() + "/noheader.reg"}, 1, "not a registry file"},
        {"import bad line", {"import", root() + "/badline.reg"}, 1, "badline.reg:5: bad dword"},
        {"import bad root", {"import", root() + "/badroot.reg"}, 1, "unknown root"},
        {"export missing key", {"export", "HKCU\\Software\\Missing", root() + "/x.reg"}, 1, "does not exist"},
    };
    for (const auto& [what, args, code, text] : cases) {
        SCOPED_TRACE(what);
        Outcome r = Qvreg(args);
        EXPECT_EQ(code, r.code) << r.out;
        EXPECT_NE(std::string::npos, r.out.find(text)) << r.out;
    }
    // A refused delete and a file with a bad line leave everything as it was.
    HKEY k = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Stay", 0, KEY_READ, &k));
    RegCloseKey(k);
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Half", 0, KEY_READ, &k));
    // The failed export must not leave an output file behind.
    EXPECT_NE(0, access((root() + "/x.reg").c_str(), F_OK));
    // Confirmed on the input, the delete goes ahead.
    EXPECT_EQ(0, Qvreg({"delete", "HKCU\\Software\\Stay"}, "yes").code);
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Stay", 0, KEY_READ, &k));
}

}  // namespace
