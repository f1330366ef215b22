// Profiles the printer sends that are no profile to install: against
// printer answers of the test's own, the target file keeps what it held.
#include <glib.h>
#include <lcms2.h>

#include <fstream>
#include <sstream>
#include <string>

#include "canned_printer.h"
#include "fs/fs.h"
#include "profile_bytes.h"
#include "ticket_rig.h"

namespace tickettest {
namespace {

// Joined by the preprocessor's literal concatenation, so path must be a string literal and not a
// variable.
#define NS(path) "http://" QV_COLOUR_SCHEMA_HOST path
const std::string kPm = NS("/PaperManagement");

std::string ProfileAnswer(const std::string& bytes) {
    // GLib allocates the text, so it is released with g_free once it has been copied into out.
    gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string out = "<GET-PROFILE-RESPONSE xmlns=\"" + kPm + "\" outcome=\"OK\"><ProfileContents>" + b64 +
                      "</ProfileContents></GET-PROFILE-RESPONSE>";
    g_free(b64);
    return out;
}

std::string Profile(double version) {
    return SrgbProfile(version);
}

// Read in binary so the comparison is byte for byte. A file that cannot be opened reads as empty,
// which matches neither the old text nor a profile.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class ProfileAnswers : public qv::test::RootTest {};

TEST_F(ProfileAnswers, OnlyAWholeProfileReplacesTheTarget) {
    const std::string address = OwnLoopback();
    CannedPrinter printer(address);
    // The canned printer has to be listening before the queue is added and the ticket is bound to
    // its address.
    ASSERT_TRUE(printer.listening());
    ASSERT_NO_FATAL_FAILURE(AddPrinter(address));
    Ticket t;
    ASSERT_EQ(S_OK, t.Bind(address));
    char16_t root[1024] = {};
    ASSERT_EQ(S_OK, SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, root));
    const std::string target = qv::ToUtf8(std::u16string(root)) + "/target.icc";
    std::string devicelink = Profile(4.3);
    // Bytes 12 to 15 of the ICC header hold the device class. Four bytes replace four, so the size
    // and the tag offsets stay right and the class is the one thing that differs.
    devicelink.replace(12, 4, "link");  // a class that is no output profile
    // The 500 letters are longer than the 128-byte header, so length alone does not give them
    // away. The cut at 200 keeps the header whole, but the size it states no longer matches the
    // data.
    const struct {
        const char* what;
        std::string bytes;
        bool taken;
    } cases[] = {
        {"no profile", std::string(500, 'x'), false},
        {"a truncated profile", Profile(2.1).substr(0, 200), false},
        {"no output profile", devicelink, false},
        {"version 2", Profile(2.1), true},
        {"version 4", Profile(4.3), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // Written afresh for each case, so a profile taken earlier cannot pass for the old
            // file. The inner block closes the stream, which puts the text on disk before the
            // call.
            std::ofstream old(target, std::ios::binary);
            old << "the old file";
        }
        printer.Answer("getProfile", ProfileAnswer(c.bytes));
        t.Set(u"GetProfileRequest.MediumId", "m1");
        t.Set(u"GetProfileRequest.CompletePath", target);
        t.Set(u"internalStatus", "0");
        // Cleared so that an ERROR left by the previous case cannot satisfy this one.
        t.Remove(u"outcome");
        HRESULT hr;
        t.Call(u"InternalGetProfile", &hr);
        if (c.taken) {
            EXPECT_EQ(S_OK, hr);
            EXPECT_EQ(c.bytes, Read(target));
        } else {
            EXPECT_EQ(E_FAIL, hr);
            EXPECT_EQ("ERROR", t.Get(u"outcome"));
            EXPECT_EQ("the old file", Read(target));
        }
    }
    // The base64 as printers write it: in lines, with a prefix, or broken.
    const std::string bytes = Profile(2.1);
    gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    const std::string plain = b64;
    g_free(b64);
    std::string lines;
    // Lines of 76 characters with CR LF, the MIME form. substr stops at the end, so 100 characters
    // would give lines of 76 and 24.
    for (size_t i = 0; i < plain.size(); i += 76) lines += plain.substr(i, 76) + "\r\n";
    // Line breaks and a namespace prefix must be accepted; foreign characters and digits after the
    // padding must not. The "!!" goes in at 40, a multiple of four, so the groups before it are
    // still valid base64.
    const struct {
        const char* what;
        std::string answer;
        bool taken;
    } forms[] = {
        {"in lines", "<GET-PROFILE-RESPONSE xmlns=\"" + kPm + "\" outcome=\"OK\"><ProfileContents>" + lines +
                         "</ProfileContents></GET-PROFILE-RESPONSE>", true},
        {"prefixed", "<pm:GET-PROFILE-RESPONSE xmlns:pm=\"" + kPm + "\" outcome=\"OK\"><pm:ProfileContents>" + plain +
                         "</pm:ProfileContents></pm:GET-PROFILE-RESPONSE>", true},
        {"not base64", "<GET-PROFILE-RESPONSE xmlns=\"" + kPm + "\" outcome=\"OK\"><ProfileContents>" + plain.substr(0, 40) +
                           "!!" + plain.substr(40) + "</ProfileContents></GET-PROFILE-RESPONSE>", false},
        {"digits after padding", "<GET-PROFILE-RESPONSE xmlns=\"" + kPm + "\" outcome=\"OK\"><ProfileContents>" + plain +
                                     "==AAAA</ProfileContents></GET-PROFILE-RESPONSE>", false},
    };
    // The target enters this loop holding the version 4 profile of the last case, so the first
    // form has to replace it with the version 2 bytes.
    for (const auto& f : forms) {
        SCOPED_TRACE(f.what);
        printer.Answer("getProfile", f.answer);
        t.Set(u"GetProfileRequest.CompletePath", target);
        t.Remove(u"outcome");
        HRESULT hr;
        t.Call(u"InternalGetProfile", &hr);
        EXPECT_EQ(f.taken ? S_OK : E_FAIL, hr);
        if (f.taken) {
            EXPECT_EQ(bytes, Read(target));
        }
    }

    // A file that cannot be written is a failure, not a success.
    printer.Answer("getProfile", ProfileAnswer(Profile(2.1)));
    // The answer holds a profile that was accepted above, so the missing folders are what makes
    // this call fail.
    t.Set(u"GetProfileRequest.CompletePath", qv::ToUtf8(std::u16string(root)) + "/no/such/folder/p.icc");
    t.Remove(u"outcome");
    HRESULT hr;
    t.Call(u"InternalGetProfile", &hr);
    EXPECT_EQ(E_FAIL, hr);
    EXPECT_EQ("ERROR", t.Get(u"outcome"));
}

}  // namespace
}  // namespace tickettest
