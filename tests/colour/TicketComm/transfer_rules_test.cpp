// The rules profile transfer and the export test share: cleaned file names,
// the profiles taken, whole-file writes and the firmware revision.
#include <lcms2.h>
#include <dirent.h>
#include <sys/stat.h>

#include <cstring>

#include <fstream>
#include <sstream>
#include <string>

#include "ProfileFiles.h"
#include "TicketLink.h"
#include "profile_bytes.h"
#include "qvtest.h"

namespace ticketcomm {
namespace {

// Spaces are dropped, a colon or slash becomes an underscore and an umlaut is spelled out. In
// "../../etc/passwd" each ".." and each slash gives one underscore, hence the four in front of
// "etc". Leading dots go, an extension already there is kept whatever its case, and a blank name
// gives an empty string instead of a bare ".icc".
TEST(ProfileNames, AreCleanedToOneFileInTheFolder) {
    const struct {
        const char* name;
        const char* file;
    } cases[] = {
        {"Glossy: Photo Paper", "Glossy_PhotoPaper.icc"},
        {"Gl\xC3\xBC" "ck", "Glueck.icc"},
        {"a<b>c?d\"e*f|g", "a_b_c_d_e_f_g.icc"},
        {"../../etc/passwd", "____etc_passwd.icc"},
        {"..\\..\\win", "____win.icc"},
        {"...", "_.icc"},
        {".hidden", "hidden.icc"},
        {"tab\there\x7F", "tab_here_.icc"},
        {"Already.ICC", "Already.ICC"},
        {"   ", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        const std::string file = profiles::FileName(c.name);
        EXPECT_EQ(c.file, file) << c.name;
        // With neither a slash nor "..", the result stays one entry of the folder it is joined to.
        EXPECT_EQ(std::string::npos, file.find('/'));
        EXPECT_EQ(std::string::npos, file.find(".."));
    }
}

std::string Profile(double version, cmsProfileClassSignature kind = cmsSigDisplayClass) {
    return tickettest::SrgbProfile(version, kind);
}

// An empty Problem text means the profile is taken. Cut at 140 bytes, a profile still has its
// 128-byte header and tag count but ends inside its first tag entry, so checking the header alone
// would not be enough to refuse it.
TEST(ProfileChecks, TakeOutputProfilesOfVersionsTwoToFour) {
    // A valid profile padded with zero bytes to 100 MiB: its start still reads as a profile, so
    // the refusal has to come from its length.
    std::string huge = Profile(2.1);
    huge.resize(100u << 20);
    const struct {
        const char* what;
        std::string bytes;
        bool taken;
    } cases[] = {
        {"display v2", Profile(2.1), true},
        {"display v4", Profile(4.3), true},
        {"printer v2", Profile(2.1, cmsSigOutputClass), true},
        {"input", Profile(2.1, cmsSigInputClass), false},
        {"abstract", Profile(4.3, cmsSigAbstractClass), false},
        {"empty", "", false},
        {"text", std::string(300, 'a'), false},
        {"cut short", Profile(4.3).substr(0, 140), false},
        {"100 MB", huge, false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.taken, profiles::Problem(c.bytes).empty()) << c.what;
}

TEST(ProfileFiles, AreReplacedWholeOrNotAtAll) {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char folder[] = "/tmp/qv-profile-files-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    const std::string path = std::string(folder) + "/p.icc";
    ASSERT_EQ("", profiles::WriteWhole(path, "first"));
    ASSERT_EQ("", profiles::WriteWhole(path, "second, longer"));
    EXPECT_EQ("second, longer", profiles::ReadWhole(path, 100).value_or("?"));
    // The file holds 14 bytes. Over the limit of 5 the read gives no value at all, not the first 5
    // bytes.
    EXPECT_FALSE(profiles::ReadWhole(path, 5)) << "larger than the limit";
    // WriteWhole reports through its return value: empty on success, a text on failure, here
    // because the folder does not exist.
    EXPECT_NE("", profiles::WriteWhole(std::string(folder) + "/missing/p.icc", "x"));
    // Nothing is left beside the file.
    DIR* d = opendir(folder);
    ASSERT_NE(nullptr, d);
    // The count leaves out "." and "..", but a longer hidden name counts, so a temporary file that
    // starts with a dot would be noticed too.
    int entries = 0;
    while (dirent* e = readdir(d)) entries += e->d_name[0] != '.' || std::strlen(e->d_name) > 2;
    closedir(d);
    EXPECT_EQ(1, entries);
    // The file goes first, because rmdir removes only an empty folder.
    std::remove(path.c_str());
    rmdir(folder);
}

// The revision has to come from the component of type system, even when another component with a
// revision stands before it. An empty revision element is a found, empty value, whereas a missing
// or unclosed one gives no value.
TEST(FirmwareRevisions, AreTheSystemComponents) {
    const std::string sys = "<xdm:Component id=\"dev1000\" componentType=\"system\">";
    const struct {
        std::string xml;
        const char* revision;
    } cases[] = {
        {"<xdm:Component id=\"eng\"><dd:Revision>E.1</dd:Revision></xdm:Component>" + sys +
             "<dd:Name>x</dd:Name><dd:Revision>SYS.2.3</dd:Revision></xdm:Component>",
         "SYS.2.3"},
        {sys + "<dd:Revision></dd:Revision>", ""},
        {"<dd:Revision>E.1</dd:Revision>", nullptr},
        {sys + "<dd:Name>no revision</dd:Name>", nullptr},
        {sys + "<dd:Revision>open", nullptr},
    };
    for (const auto& c : cases) {
        const auto r = FirmwareRevision(c.xml);
        if (c.revision) {
            // The fallback text keeps a missing value from passing as the empty revision that one
            // case expects.
            EXPECT_EQ(c.revision, r.value_or("(none)")) << c.xml;
        } else {
            EXPECT_FALSE(r) << c.xml;
        }
    }
}

}  // namespace
}  // namespace ticketcomm
