// The colour tools' lists by name, through the real secured archive
// components: the product's archives in a plug-in folder of the test's own,
// the user's made and changed by the requests. Names are whole elements
// (a chart named "chart" or a camera whose name is a tag, markup in names),
// refusals change nothing, archives without their lists fail cleanly, two
// writers at once lose nothing, and no request moves the process's current
// directory. The QFX launch stages its files in a folder of its own that it
// leaves behind empty.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <libxml/parser.h>

#include "IZivArchives.h"
#include "common/PlatformServices.h"
#include "fs/fs.h"
#include "ticket_rig.h"

namespace tickettest {
namespace {

namespace sfs = std::filesystem;

// Archive hands this token to the archives it opens, so the requests must use the same one to read
// what the tests put in. The chart test swaps the ArchiveToken setting for another value, sees the
// list request fail, and then writes this one back.
const char16_t kToken[] = u"{7C2D1B83-E6F0-4A17-B2C8-91D3A5E06B42}";

// Serves both as input put into an archive and as the exact text expected back, so tabs and line
// ends matter. Names and profiles go in as given: a caller that expects markup passes it escaped,
// as "a&lt;b&gt;&amp;c". With no entries the result is just the opening and closing lines of the
// list.
std::string Cameras(std::initializer_list<std::pair<const char*, const char*>> entries, const char* list = "cameras",
                    const char* item = "camera") {
    std::string out = std::string("\t\t<") + list + ">\n";
    for (const auto& [name, profile] : entries)
        out += std::string("\t\t\t<") + item + ">\n\t\t\t\t<name>" + name + "</name>\n\t\t\t\t<profile>" + profile +
               "</profile>\n\t\t\t</" + item + ">\n";
    return out + "\t\t</" + list + ">\n";
}
std::string Lights(std::initializer_list<std::pair<const char*, const char*>> entries) {
    return Cameras(entries, "lights", "light");
}
// Unlike the device lists, the outer element has no indentation. The text begins with the 8
// characters of "<charts>", which the chart test cuts off with substr(8) to put an opening tag
// with the certified attribute in their place.
std::string Charts(std::initializer_list<std::pair<const char*, const char*>> entries) {
    std::string out = "<charts>\n";
    for (const auto& [name, file] : entries)
        out += std::string("\t<chart>\n\t\t<name>") + name + "</name>\n\t\t<file>" + file + "</file>\n\t</chart>\n";
    return out + "</charts>\n";
}

// xmlReadMemory gives null for text that does not parse, and xmlFreeDoc accepts null, so both
// results take the same path. XML_PARSE_NONET keeps the parser from fetching anything over the
// network.
bool WellFormed(const std::string& text) {
    xmlDoc* d = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NONET);
    xmlFreeDoc(d);
    return d != nullptr;
}

// The search moves on by one character after a match, so overlapping matches would count too. The
// closing bracket in "<camera>" keeps the outer "<cameras>" out of the count.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// One secured archive opened with the tools' token, as the product ships them.
class Archive {
public:
    // The archive need not exist yet: the tests name a new file here and the first Put fills it.
    // The checks are EXPECTs, so a failure is reported and the test goes on.
    explicit Archive(const std::string& path) {
        EXPECT_EQ(S_OK, qv::CreateByProgId(VIPROGID_SecureArchiveManager, a_));
        EXPECT_EQ(S_OK, a_->put_archive(qv::Bstr(qv::ToUtf16(path))));
        EXPECT_EQ(S_OK, a_->put_authorizationToken(qv::Bstr(kToken)));
    }
    void Put(const char16_t* entry, const std::string& text) {
        EXPECT_EQ(S_OK, a_->AddStream(qv::Bstr(entry), qv::Bstr(qv::ToUtf16(text)), 9)) << qv::ToUtf8(entry);
    }
    // "<absent>" when the entry cannot be read.
    std::string Get(const std::u16string& entry) {
        // Every failure gives the same answer, so a missing entry and an archive that does not
        // open look alike, while an empty entry gives "". The tests keep one Archive object across
        // several requests and rely on this call seeing what the requests have changed since.
        qv::Bstr text;
        if (FAILED(a_->GetStream(qv::Bstr(entry), 9, text.put()))) return "<absent>";
        return qv::ToUtf8(text.view());
    }

private:
    qv::ComPtr<ISecureArchiveManager> a_;
};

// Gives each test a product folder, a plug-in folder below it, a folder for input files and a
// separate current directory. Requests go through the single ticket t_, so keys set for one
// request are still there for the next unless they are set again or removed.
class ToolLists : public qv::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        // Ends with a slash, so names are appended to it directly; plugins_, files_ and elsewhere_
        // have none and need one in between.
        user_ = qv::fs::AppDataFolder() + "/QV/Tessaly/";
        // The archive facade reads only below the installation and the product folder.
        plugins_ = user_ + "plugins";
        // Creates the product folder along with the plug-in folder, which lies below it.
        sfs::create_directories(plugins_);
        const std::string key = "SOFTWARE\\Corvanne\\Tessaly\\QVPDataManager\\Plugins\\QV/b+Plotara";
        HKEY k = RegistryCreateKey(key, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
        // Makes sure that a key of its own came back, and not the root handle, before the next
        // line closes it.
        ASSERT_NE(HKEY_LOCAL_MACHINE, k);
        RegCloseKey(k);
        // The value names a DLL, but nothing here creates that file: its folder is what counts,
        // because Product() puts the archives beside it. Emptying this value is how a later test
        // takes the plug-in folder away.
        ASSERT_TRUE(RegistrySetString(key, "Vellmar", plugins_ + "/Vellmar.dll", HKEY_LOCAL_MACHINE));
        // The old folder helper moved the process into the product folder.
        elsewhere_ = MakeDir("elsewhere");
        // Must be read before the chdir below, or TearDown would have no way back to where the
        // process started.
        home_ = sfs::current_path();
        ASSERT_EQ(0, chdir(elsewhere_.c_str()));
        files_ = MakeDir("files");
        // Made last, so the registry value and the current directory are in place before the
        // ticket object runs any code.
        t_ = std::make_unique<Ticket>();
    }
    void TearDown() override {
        std::error_code ec;
        // Has to come before the directory is set back. equivalent() compares the folders
        // themselves and not their spelling, so a link in the path does no harm, and with an error
        // code it returns false when a folder cannot be examined.
        EXPECT_TRUE(sfs::equivalent(elsewhere_, sfs::current_path(), ec)) << "a request changed the current directory";
        // Going back before the base class tears down also lets the next test's SetUp record the
        // same starting directory.
        sfs::current_path(home_, ec);
        t_.reset();
        RootTest::TearDown();
    }
    Archive Product(const char* name) { return Archive(plugins_ + "/" + name); }
    Archive User(const char* name) { return Archive(user_ + name); }
    bool UserExists(const char* name) { return sfs::exists(user_ + name); }
    // Fills the product's camera and light archive: both lists, the four tables and just two
    // profiles. "Camera Twelve" in kCertifiedCameras names a profile that is not put in, so a
    // launch has to use cam1.txt and sun.txt.
    void Qfx(const std::string& cameras, const std::string& lights) {
        Archive a = Product("qfx.zip");
        a.Put(u"CameraList.xml", cameras);
        a.Put(u"LightList.xml", lights);
        for (const char16_t* t : {u"ciexyz_spectrum.txt", u"ciexyz_wavelengths.txt", u"d50.txt", u"XYTerms_Surface.txt"})
            a.Put(t, "table\r\nrow\n");
        a.Put(u"certified\\cam1.txt", "camera one");
        a.Put(u"certified\\sun.txt", "sun");
    }
    void ChartTool(const std::string& charts) { Product("chartool.zip").Put(u"ChartList.xml", charts); }
    // The default content mixes "\r\n" and "\n" on purpose: read back from an archive it must be
    // "data\nline 2\n", which shows that line ends are unified when a file is added.
    std::string File(const std::string& name, const std::string& content = "data\r\nline 2\n") {
        const std::string path = files_ + "/" + name;
        EXPECT_TRUE(qv::test::WriteFile(path, content));
        return path;
    }
    // A request with its keys; the outcome and HRESULT.
    struct Answer {
        std::string outcome;
        HRESULT hr;
        std::string text;
    };
    // The old outcome is removed first, so one left by the previous request cannot pass for this
    // one's. An empty outcome in the answer therefore means that the request set none, which the
    // launch tests rely on. Other result keys, such as AddedDeviceName, are not cleared.
    Answer Call(const char16_t* method, std::initializer_list<std::pair<const char16_t*, std::string>> keys) {
        t_->Remove(u"outcome");
        for (const auto& [k, v] : keys) t_->Set(k, v);
        Answer a;
        a.text = t_->Call(method, &a.hr);
        a.outcome = t_->Get(u"outcome");
        return a;
    }
    Answer AddDevice(const std::string& type, const std::string& path) {
        return Call(u"AddDeviceRequest", {{u"DeviceType", type}, {u"ProfilePath", path}});
    }
    // The profile is the path inside the archive, with a backslash and unescaped, for example
    // "customcameras\\Second.txt". Name and profile must belong to the same entry for the removal
    // to succeed.
    Answer RemoveDevice(const std::string& type, const std::string& name, const std::string& profile) {
        return Call(u"RemoveDeviceRequest", {{u"DeviceType", type}, {u"DeviceName", name}, {u"RelativeProfilePath", profile}});
    }

    std::string plugins_, user_, elsewhere_, files_;
    sfs::path home_;
    std::unique_ptr<Ticket> t_;
};

const std::string kCertifiedCameras = Cameras({{"Cam1", "certified\\cam1.txt"}, {"Camera Twelve", "certified\\cam12.txt"}});
const std::string kCertifiedLights = Lights({{"Sun", "certified\\sun.txt"}});

TEST_F(ToolLists, CustomCamerasAndLightsAreAddedListedAndRemoved) {
    Qfx(kCertifiedCameras, kCertifiedLights);
    Answer list = Call(u"GetQFXListRequest", {});
    EXPECT_EQ(S_OK, list.hr);
    EXPECT_EQ("OK", list.outcome);
    // Without a user's archive the answer holds the certified part alone: no separator and no
    // empty custom part.
    EXPECT_EQ("<devicelist>\n\t<devices certified=\"true\">\n" + kCertifiedCameras + kCertifiedLights + "\t</devices>\n</devicelist>",
              list.text);
    EXPECT_EQ("0", t_->Get(u"defaultCamera"));
    EXPECT_EQ("0", t_->Get(u"defaultLight"));
    // Listing must not create the user's archive; it comes into being with the first device added
    // below.
    EXPECT_FALSE(UserExists("customqfx.zip"));

    Answer added = AddDevice("CAMERA", File("A Long Camera Name 20.TXT"));
    EXPECT_EQ(S_OK, added.hr);
    EXPECT_EQ("OK", added.outcome);
    // The device name is the file name without its extension. The upper-case ".TXT" is accepted
    // and stays as it is in the entry's path.
    EXPECT_EQ("A Long Camera Name 20", t_->Get(u"AddedDeviceName"));
    EXPECT_EQ("OK", AddDevice("CAMERA", File("Second.txt")).outcome);
    EXPECT_EQ("OK", AddDevice("CAMERA", File("Third.txt")).outcome);
    Archive user = User("customqfx.zip");
    EXPECT_EQ(Cameras({{"A Long Camera Name 20", "customcameras\\A Long Camera Name 20.TXT"},
                       {"Second", "customcameras\\Second.txt"},
                       {"Third", "customcameras\\Third.txt"}}),
              user.Get(u"CameraList.xml"));
    // The first camera also writes an empty light list. An archive that lacks a list makes the
    // list request fail, so both must be there from the start.
    EXPECT_EQ(Lights({}), user.Get(u"LightList.xml"));
    EXPECT_EQ("data\nline 2\n", user.Get(u"customcameras\\Second.txt"));

    // Only cameras are custom: a camera separator as long as the longest name, none for lights.
    list = Call(u"GetQFXListRequest", {});
    // "A Long Camera Name 20" has 21 characters, more than the 13 of "Camera Twelve", hence 21
    // dashes. The separator looks like a camera, and its profile DISABLED marks it as one that
    // cannot be removed.
    const std::string separator = "\t\t<camera>\n\t\t\t\t<name>" + std::string(21, '-') +
                                  "</name>\n\t\t\t\t<profile>DISABLED</profile>\n\t\t\t</camera>\n\t";
    std::string certified = kCertifiedCameras;
    // One before "</cameras>" is the second of the two tabs that indent it. The first tab joins
    // the separator's own two, which puts "<camera>" at three, and the separator's final tab joins
    // the second one, so "</cameras>" keeps its two.
    certified.insert(certified.rfind("</cameras>") - 1, separator);
    EXPECT_EQ("<devicelist>\n\t<devices certified=\"true\">\n" + certified + kCertifiedLights +
                  "\t</devices>\n\t<devices certified=\"false\">\n" + user.Get(u"CameraList.xml") + Lights({}) +
                  "\t</devices>\n</devicelist>",
              list.text);
    EXPECT_TRUE(WellFormed(list.text));

    // The middle one goes, the others stay in order; then the last, then the only one.
    EXPECT_EQ("OK", RemoveDevice("CAMERA", "Second", "customcameras\\Second.txt").outcome);
    // Removal takes the stored profile out of the archive as well as the entry out of the list.
    EXPECT_EQ("<absent>", user.Get(u"customcameras\\Second.txt"));
    EXPECT_EQ("OK", RemoveDevice("CAMERA", "Third", "customcameras\\Third.txt").outcome);
    EXPECT_EQ(Cameras({{"A Long Camera Name 20", "customcameras\\A Long Camera Name 20.TXT"}}), user.Get(u"CameraList.xml"));
    EXPECT_EQ("OK", RemoveDevice("CAMERA", "A Long Camera Name 20", "customcameras\\A Long Camera Name 20.TXT").outcome);
    // The emptied list stays as an empty element, so the next device can be added to the same
    // archive.
    EXPECT_EQ(Cameras({}), user.Get(u"CameraList.xml"));

    // A light added to an archive with cameras keeps them, and the reverse.
    EXPECT_EQ("OK", AddDevice("CAMERA", File("Keep.txt")).outcome);
    EXPECT_EQ("OK", AddDevice("LIGHT", File("Lamp.txt")).outcome);
    EXPECT_EQ(Cameras({{"Keep", "customcameras\\Keep.txt"}}), user.Get(u"CameraList.xml"));
    EXPECT_EQ(Lights({{"Lamp", "customlights\\Lamp.txt"}}), user.Get(u"LightList.xml"));
}

// Here the user's archive exists but holds no camera yet. An empty light list is right for a new
// archive; written in this case it would wipe out "Lamp", so an empty camera list must not be
// taken for a new archive.
TEST_F(ToolLists, LightsSurviveTheFirstCustomCamera) {
    Qfx(kCertifiedCameras, kCertifiedLights);
    User("customqfx.zip").Put(u"CameraList.xml", Cameras({}));
    User("customqfx.zip").Put(u"LightList.xml", Lights({{"Lamp", "customlights\\Lamp.txt"}}));
    EXPECT_EQ("OK", AddDevice("CAMERA", File("Cam.txt")).outcome);
    EXPECT_EQ(Lights({{"Lamp", "customlights\\Lamp.txt"}}), User("customqfx.zip").Get(u"LightList.xml"));
}

TEST_F(ToolLists, DeviceNamesAreWholeElements) {
    // Certified names and paths that hold the names added below as parts.
    Qfx(Cameras({{"camera", "certified\\name.txt"}, {"Cam Pro", "certified\\customs.txt"}}), Lights({}));
    // The cases run in order on one archive and build on each other: "Cam.TXT" is refused because
    // "Cam.txt" was added by the first. Names are compared without the extension and as a whole,
    // so "Cam" passes beside the certified "Cam Pro".
    struct Case {
        const char* file;
        const char* outcome;
    } cases[] = {
        {"Cam.txt", "OK"},                // part of "Cam Pro"
        {"name.txt", "OK"},               // a tag and part of a profile path
        {"customs.txt", "OK"},            // part of a profile path
        {"profile.txt", "OK"},            // a tag
        {"a<b>&c.txt", "OK"},             // markup, written escaped
        {"camera.txt", "DEVICE-ALREADY-EXISTS"},
        {"Cam Pro.TXT", "DEVICE-ALREADY-EXISTS"},
        {"Cam.TXT", "DEVICE-ALREADY-EXISTS"},  // the custom one added above
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Answer a = AddDevice("CAMERA", File(c.file));
        // A refusal is a normal answer: the HRESULT stays S_OK and the outcome carries the reason.
        EXPECT_EQ(S_OK, a.hr);
        EXPECT_EQ(c.outcome, a.outcome);
    }
    Archive user = User("customqfx.zip");
    const std::string cameras = user.Get(u"CameraList.xml");
    EXPECT_TRUE(WellFormed(cameras)) << cameras;
    EXPECT_NE(std::string::npos, cameras.find("<name>a&lt;b&gt;&amp;c</name>"));
    // One for each of the five cases expected to be OK. The certified cameras do not count, as
    // their list is in the product's archive.
    EXPECT_EQ(5u, Count(cameras, "<camera>"));

    // Removing "Cam" leaves "customs", whose entry follows it and holds it in its path.
    EXPECT_EQ("OK", RemoveDevice("CAMERA", "Cam", "customcameras\\Cam.txt").outcome);
    EXPECT_EQ(Cameras({{"name", "customcameras\\name.txt"},
                       {"customs", "customcameras\\customs.txt"},
                       {"profile", "customcameras\\profile.txt"},
                       {"a&lt;b&gt;&amp;c", "customcameras\\a&lt;b&gt;&amp;c.txt"}}),
              user.Get(u"CameraList.xml"));
    EXPECT_EQ("data\nline 2\n", user.Get(u"customcameras\\customs.txt"));
    // The request gives name and path as plain text while the list holds them escaped, so the
    // match has to be made on the decoded text.
    EXPECT_EQ("OK", RemoveDevice("CAMERA", "a<b>&c", "customcameras\\a<b>&c.txt").outcome);

    // Refusals change nothing.
    const std::string before = user.Get(u"CameraList.xml");
    // At this point "name", "customs" and "profile" are left. A name with another path, or a path
    // with another name, finds nothing. A certified path, or the separator's DISABLED, gives
    // CANNOT-DELETE-DEVICE, so sending a separator back from the list is harmless.
    struct Refusal {
        const char *name, *profile, *outcome;
    } refusals[] = {
        {"name", "customcameras\\other.txt", "DEVICE-NOT-FOUND"},  // a name with another's path
        {"nam", "customcameras\\name.txt", "DEVICE-NOT-FOUND"},
        {"Cam", "customcameras\\Cam.txt", "DEVICE-NOT-FOUND"},  // gone already
        {"camera", "certified\\name.txt", "CANNOT-DELETE-DEVICE"},
        {"---", "DISABLED", "CANNOT-DELETE-DEVICE"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        Answer a = RemoveDevice("CAMERA", r.name, r.profile);
        EXPECT_EQ(S_OK, a.hr);
        EXPECT_EQ(r.outcome, a.outcome);
    }
    EXPECT_EQ(before, user.Get(u"CameraList.xml"));
}

TEST_F(ToolLists, CustomChartsAreAddedListedAndRemoved) {
    const std::string certified = Charts({{"chart", "certified\\chart.csv"}, {"IT8 Reference", "certified\\it8.txt"}});
    ChartTool(certified);
    Answer list = Call(u"GetChartoolListRequest", {});
    EXPECT_EQ(S_OK, list.hr);
    // certified.substr(8) is the chart list without its plain "<charts>" tag; the answer has the
    // same list under a tag that carries the certified attribute.
    EXPECT_EQ("<chartlist>\n<charts certified=\"true\">" + certified.substr(8) + "</chartlist>", list.text);

    // "chart" is a certified name: refused; a custom "charts", "name" and "file" are not.
    const std::string dir = MakeDir("My Charts");
    ASSERT_TRUE(qv::test::WriteFile(dir + "/My Chart.v2.CSV", "a;b\r\n1;2\r\n"));
    Answer added = Call(u"AddChartRequest", {{u"ChartPath", dir + "/My Chart.v2.CSV"}});
    EXPECT_EQ("OK", added.outcome);
    // Just the last extension is taken off: "My Chart.v2.CSV" becomes "My Chart.v2".
    EXPECT_EQ("My Chart.v2", t_->Get(u"ChartName"));
    // The certified file is chart.csv and this one is chart.txt, so it is the name alone that
    // makes them the same chart.
    EXPECT_EQ("CHART-ALREADY-EXISTS", Call(u"AddChartRequest", {{u"ChartPath", File("chart.txt")}}).outcome);
    for (const char* name : {"charts.csv", "name.txt", "file.csv", "Chart & <b>.csv"})
        EXPECT_EQ("OK", Call(u"AddChartRequest", {{u"ChartPath", File(name)}}).outcome) << name;
    Archive user = User("customchartool.zip");
    const std::string own = user.Get(u"ChartList.xml");
    EXPECT_EQ(Charts({{"My Chart.v2", "custom\\My Chart.v2.CSV"},
                      {"charts", "custom\\charts.csv"},
                      {"name", "custom\\name.txt"},
                      {"file", "custom\\file.csv"},
                      {"Chart &amp; &lt;b&gt;", "custom\\Chart &amp; &lt;b&gt;.csv"}}),
              own);
    EXPECT_EQ("a;b\n1;2\n", user.Get(u"custom\\My Chart.v2.CSV"));

    list = Call(u"GetChartoolListRequest", {});
    std::string marked = "<charts certified=\"true\">" + certified.substr(8);
    // The 13 dashes come from the certified "IT8 Reference"; "Chart & <b>" counts as 11, not as
    // the 21 characters of its escaped form. The insertion point is the line end before
    // "</charts>", so the separator follows the last "</chart>" on the same line and its final tab
    // stands alone before the closing tag.
    marked.insert(marked.rfind("</charts>") - 1, "\t\t<chart>\n\t\t\t\t<name>" + std::string(13, '-') +
                                                     "</name>\n\t\t\t\t<file>DISABLED</file>\n\t\t\t</chart>\n\t");
    EXPECT_EQ("<chartlist>\n" + marked + "<charts certified=\"false\">" + own.substr(8) + "</chartlist>", list.text);
    EXPECT_TRUE(WellFormed(list.text));

    // "name" goes alone: neither "charts" before it nor "file" after it is touched.
    EXPECT_EQ("OK", Call(u"RemoveChartRequest", {{u"ChartFile", "custom\\name.txt"}}).outcome);
    EXPECT_EQ(Charts({{"My Chart.v2", "custom\\My Chart.v2.CSV"},
                      {"charts", "custom\\charts.csv"},
                      {"file", "custom\\file.csv"},
                      {"Chart &amp; &lt;b&gt;", "custom\\Chart &amp; &lt;b&gt;.csv"}}),
              user.Get(u"ChartList.xml"));
    EXPECT_EQ("<absent>", user.Get(u"custom\\name.txt"));
    EXPECT_EQ("OK", Call(u"RemoveChartRequest", {{u"ChartFile", "custom\\Chart & <b>.csv"}}).outcome);
    EXPECT_EQ("CHART-NOT-FOUND", Call(u"RemoveChartRequest", {{u"ChartFile", "custom\\name.txt"}}).outcome);
    // "custom\\chart" is how "custom\\charts.csv" begins, yet it must not match: charts are found
    // by their whole file path, with no name in the request.
    EXPECT_EQ("CHART-NOT-FOUND", Call(u"RemoveChartRequest", {{u"ChartFile", "custom\\chart"}}).outcome);
    Answer certifiedOne = Call(u"RemoveChartRequest", {{u"ChartFile", "certified\\chart.csv"}});
    // Certified charts are refused with the same outcome as certified devices, DEVICE included.
    EXPECT_EQ("CANNOT-DELETE-DEVICE", certifiedOne.outcome);
    EXPECT_EQ(S_OK, certifiedOne.hr);
    for (const char* file : {"custom\\My Chart.v2.CSV", "custom\\charts.csv", "custom\\file.csv"})
        EXPECT_EQ("OK", Call(u"RemoveChartRequest", {{u"ChartFile", file}}).outcome);
    EXPECT_EQ("<charts>\n</charts>\n", user.Get(u"ChartList.xml"));
    // An empty custom list: its part without a separator.
    EXPECT_EQ("<chartlist>\n<charts certified=\"true\">" + certified.substr(8) + "<charts certified=\"false\">\n</charts>\n</chartlist>",
              Call(u"GetChartoolListRequest", {}).text);

    // The token is a setting: another one does not open these archives.
    const char kSettings[] = "SOFTWARE\\Corvanne\\Tessaly\\TicketComm";
    RegCloseKey(RegistryCreateKey(kSettings, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE));
    // The ticket has already opened these archives with the right token. That it fails now, and
    // works again once the value is put back, shows that the setting is not read once and then
    // kept.
    ASSERT_TRUE(RegistrySetString(kSettings, "ArchiveToken", "{00000000-0000-4000-8000-000000000000}", HKEY_LOCAL_MACHINE));
    EXPECT_EQ("ERROR", Call(u"GetChartoolListRequest", {}).outcome);
    ASSERT_TRUE(RegistrySetString(kSettings, "ArchiveToken", qv::ToUtf8(kToken), HKEY_LOCAL_MACHINE));
    EXPECT_EQ("OK", Call(u"GetChartoolListRequest", {}).outcome);
}

// Adding an entry means reading the list, changing it and writing it back. If two writers could
// overlap in these steps, the later write would drop the other's entry, so the whole sequence must
// be closed to others, for both archives.
TEST_F(ToolLists, ChangesAtTheSameTimeLoseNothing) {
    ChartTool(Charts({}));
    Qfx(Cameras({}), Lights({}));
    std::vector<std::string> charts, cameras;
    for (int i = 0; i < 8; ++i) {
        charts.push_back(File("chart" + std::to_string(i) + ".csv"));
        cameras.push_back(File("cam" + std::to_string(i) + ".txt"));
    }
    // Each thread its own ticket object, as two pages (or processes) have.
    std::vector<std::thread> threads;
    // Atomic because both threads add to it, 1 for each outcome that is "OK".
    std::atomic<int> ok{0};
    for (int n = 0; n < 2; ++n)
        threads.emplace_back([&, n] {
            // COM is set up for each thread on its own. The inner block ends the ticket's life
            // before CoUninitialize, since a COM object must not outlive the apartment it was made
            // in.
            const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
            {
                Ticket own;
                // Thread 0 takes files 0, 2, 4 and 6, thread 1 the odd ones. No name is added
                // twice, so no refusal is due and all requests can be expected to succeed.
                for (int i = n; i < 8; i += 2) {
                    own.Set(u"ChartPath", charts[i]);
                    own.Call(u"AddChartRequest");
                    ok += own.Get(u"outcome") == "OK";
                    own.Set(u"DeviceType", "CAMERA");
                    own.Set(u"ProfilePath", cameras[i]);
                    own.Call(u"AddDeviceRequest");
                    ok += own.Get(u"outcome") == "OK";
                }
            }
            // Each successful CoInitializeEx, S_FALSE included, needs one matching call; a failed
            // one needs none.
            if (SUCCEEDED(init)) CoUninitialize();
        });
    for (auto& th : threads) th.join();
    // Two requests for each of the 8 indexes. A count of 16 is not enough by itself: a lost entry
    // would still have been reported as OK, so the lists are read as well.
    EXPECT_EQ(16, ok.load());
    const std::string chartList = User("customchartool.zip").Get(u"ChartList.xml");
    const std::string cameraList = User("customqfx.zip").Get(u"CameraList.xml");
    for (int i = 0; i < 8; ++i) {
        EXPECT_NE(std::string::npos, chartList.find("<name>chart" + std::to_string(i) + "</name>")) << i;
        EXPECT_NE(std::string::npos, cameraList.find("<name>cam" + std::to_string(i) + "</name>")) << i;
    }
}

// Paths that would make unsafe or unreadable entry names, and other refusals.
TEST_F(ToolLists, BadFilesAndKeysAreRefusedAndChangeNothing) {
    Qfx(kCertifiedCameras, kCertifiedLights);
    ChartTool(Charts({}));
    // All files but missing.txt exist, so the INVALID-FORMAT cases are refused for their names:
    // wrong or no extension, a leading dot, two dots in a row, a control character. These are
    // answers with S_OK, while an empty path makes the request itself fail. Both requests must
    // agree on every case.
    struct Case {
        std::string path;
        const char* outcome;
        HRESULT hr;
    } cases[] = {
        {File("profile.icc"), "INVALID-FORMAT", S_OK},
        {File("txt"), "INVALID-FORMAT", S_OK},
        {File(".hidden.txt"), "INVALID-FORMAT", S_OK},
        {File("a..b.txt"), "INVALID-FORMAT", S_OK},
        {File("tab\there.txt"), "INVALID-FORMAT", S_OK},
        {File("bell\x07.txt"), "INVALID-FORMAT", S_OK},
        {files_ + "/missing.txt", "FILE-NOT-FOUND", S_OK},
        {"", "ERROR", E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Answer device = AddDevice("CAMERA", c.path);
        EXPECT_EQ(c.outcome, device.outcome);
        EXPECT_EQ(c.hr, device.hr);
        t_->Remove(u"ChartPath");
        Answer chart = Call(u"AddChartRequest", {{u"ChartPath", c.path}});
        EXPECT_EQ(c.outcome, chart.outcome);
        EXPECT_EQ(c.hr, chart.hr);
    }
    // The checks come before the user's archive is created, so refused requests leave no empty
    // archive behind.
    EXPECT_FALSE(UserExists("customqfx.zip"));
    EXPECT_FALSE(UserExists("customchartool.zip"));

    // Folders in a name, either separator, are not part of the entry's name.
    File("Lamp.txt");
    // The path mixes both separators, as files_ comes with "/", and goes up and down again. It
    // must still be opened, while the entry gets just "Lamp.txt".
    EXPECT_EQ("OK", AddDevice("LIGHT", files_ + "\\..\\files\\Lamp.txt").outcome);
    EXPECT_EQ(Lights({{"Lamp", "customlights\\Lamp.txt"}}), User("customqfx.zip").Get(u"LightList.xml"));
    const std::string nested = MakeDir("a") + "/Deep.txt";
    ASSERT_TRUE(qv::test::WriteFile(nested, "x"));
    EXPECT_EQ("OK", Call(u"AddChartRequest", {{u"ChartPath", files_ + "/../a/Deep.txt"}}).outcome);
    EXPECT_EQ(Charts({{"Deep", "custom\\Deep.txt"}}), User("customchartool.zip").Get(u"ChartList.xml"));

    // Without the user's archives removal has nothing to work on.
    std::filesystem::remove(user_ + "customqfx.zip");
    Answer noArchive = RemoveDevice("LIGHT", "Lamp", "customlights\\Lamp.txt");
    EXPECT_EQ("FILE-NOT-FOUND", noArchive.outcome);
    // The outcome is the same as for a missing input file above, but that one comes with S_OK; a
    // missing archive is a failed request.
    EXPECT_EQ(E_FAIL, noArchive.hr);
    std::filesystem::remove(user_ + "customchartool.zip");
    noArchive = Call(u"RemoveChartRequest", {{u"ChartFile", "custom\\Deep.txt"}});
    EXPECT_EQ("FILE-NOT-FOUND", noArchive.outcome);
    EXPECT_EQ(E_FAIL, noArchive.hr);
    // A missing key.
    t_->Remove(u"DeviceName");
    Answer noKey = Call(u"RemoveDeviceRequest", {{u"DeviceType", "CAMERA"}, {u"RelativeProfilePath", "customcameras\\x.txt"}});
    EXPECT_EQ("ERROR", noKey.outcome);
    EXPECT_EQ(E_FAIL, noKey.hr);
}

// A list that is missing or does not parse must end in an error and not be replaced by an empty
// list, which would cut off the entries and streams still in the archive.
TEST_F(ToolLists, ArchivesWithoutTheirListsFailAndKeepWhatTheyHold) {
    // The product archives hold something else only.
    Product("qfx.zip").Put(u"LightList.xml", kCertifiedLights);
    Product("chartool.zip").Put(u"other.xml", "<x/>");
    for (const char16_t* method : {u"GetQFXListRequest", u"GetChartoolListRequest"}) {
        Answer a = Call(method, {});
        EXPECT_EQ("ERROR", a.outcome) << qv::ToUtf8(method);
        EXPECT_EQ(E_FAIL, a.hr);
        EXPECT_EQ("", a.text);
    }
    // The add would write to the user's archive alone, yet it fails too: without the certified
    // list the new name cannot be checked against the certified ones.
    EXPECT_EQ("ERROR", AddDevice("CAMERA", File("Cam.txt")).outcome);
    EXPECT_EQ("ERROR", Call(u"AddChartRequest", {{u"ChartPath", File("c.csv")}}).outcome);

    // The user's archives: a list that is missing or is no list.
    Qfx(kCertifiedCameras, kCertifiedLights);
    // With the product's archives complete again, the errors below can come just from the user's.
    ChartTool(Charts({}));
    User("customqfx.zip").Put(u"customcameras\\Old.txt", "old");
    User("customchartool.zip").Put(u"ChartList.xml", "<charts><chart><name>broken</chart>");
    User("customchartool.zip").Put(u"custom\\broken.csv", "kept");
    for (const char16_t* method : {u"GetQFXListRequest", u"GetChartoolListRequest"})
        EXPECT_EQ("ERROR", Call(method, {}).outcome) << qv::ToUtf8(method);
    EXPECT_EQ("ERROR", AddDevice("CAMERA", File("Cam.txt")).outcome);
    EXPECT_EQ("ERROR", RemoveDevice("CAMERA", "Old", "customcameras\\Old.txt").outcome);
    EXPECT_EQ("ERROR", Call(u"AddChartRequest", {{u"ChartPath", File("c.csv")}}).outcome);
    EXPECT_EQ("ERROR", Call(u"RemoveChartRequest", {{u"ChartFile", "custom\\broken.csv"}}).outcome);
    EXPECT_EQ("old", User("customqfx.zip").Get(u"customcameras\\Old.txt"));
    // A failed add must not leave a profile in the archive that no list entry names.
    EXPECT_EQ("<absent>", User("customqfx.zip").Get(u"customcameras\\Cam.txt"));
    EXPECT_EQ("kept", User("customchartool.zip").Get(u"custom\\broken.csv"));
    EXPECT_EQ("<charts><chart><name>broken</chart>", User("customchartool.zip").Get(u"ChartList.xml"));

    // No plug-in folder at all.
    ASSERT_TRUE(RegistrySetString("SOFTWARE\\Corvanne\\Tessaly\\QVPDataManager\\Plugins\\QV/b+Plotara", "Vellmar", "",
                                  HKEY_LOCAL_MACHINE));
    EXPECT_EQ("ERROR", Call(u"GetChartoolListRequest", {}).outcome);
}

// --- the QFX launch --------------------------------------------------------

class QfxLaunch : public ToolLists {
protected:
    void SetUp() override {
        ToolLists::SetUp();
        Qfx(kCertifiedCameras, kCertifiedLights);
        // The output folder is two levels below files_ and is not made here, so its existence
        // afterwards tells whether a launch got as far as creating it.
        inputs_ = {{u"artworkImage", File("art.tif")},         {u"artworkMeasurement", File("art.txt")},
                   {u"whiteboardImage", File("white.tif")},    {u"whiteboardMeasurement", File("white.txt")},
                   {u"cameraProfile", "certified\\cam1.txt"},  {u"lightProfile", "certified\\sun.txt"},
                   {u"cameraName", "Cam1"},                    {u"lightName", "Sun"},
                   {u"outputDir", files_ + "/out/deeper"},      {u"outputSuffix", "_qfx"}};
    }
    // Puts all inputs on the ticket each time, so a test changes inputs_ and launches again
    // without values left over from the launch before.
    Answer Launch(const char16_t* method = u"LaunchQFX") {
        for (const auto& [k, v] : inputs_) t_->Set(k, v);
        return Call(method, {});
    }
    // What the launches left in the temporary folder.
    size_t WorkFolders() {
        // rfind with position 0 tests whether the name starts with the prefix. With the error
        // code, a temporary folder that cannot be listed gives zero instead of an exception.
        size_t n = 0;
        std::error_code ec;
        for (const auto& e : sfs::directory_iterator(qv::fs::TempFolder(), ec))
            n += e.path().filename().string().rfind("qv-qfx-", 0) == 0;
        return n;
    }
    // The order matters, as tests reach entries by position: 0 to 3 are the four input files, 4
    // the camera's profile, 6 its name, and the last one is the suffix that the worker test leaves
    // out.
    std::vector<std::pair<const char16_t*, std::string>> inputs_;
};

TEST_F(QfxLaunch, StagesRemembersTheDevicesAndReportsWithoutAComputation) {
    // Staging succeeds and the computation does not. That shows as E_FAIL with genericFail and
    // code 0, while outcome stays unset; a launch that breaks off earlier, as with the missing
    // profile at the end, sets it to "ERROR".
    Answer a = Launch();
    EXPECT_EQ(E_FAIL, a.hr);
    EXPECT_EQ("", a.outcome);
    EXPECT_EQ("genericFail", t_->Get(u"QFXResult"));
    EXPECT_EQ("0", t_->Get(u"QFXErrorCode"));
    EXPECT_TRUE(sfs::is_directory(files_ + "/out/deeper"));
    EXPECT_EQ(0u, WorkFolders());
    // Nothing lands in the product folder or the current directory.
    for (const std::string& folder : {user_, elsewhere_})
        for (const char* f : {"tempCameraProfile.tempfile", "d50.txt"}) EXPECT_FALSE(sfs::exists(folder + "/" + f));
    Archive user = User("customqfx.zip");
    // The launch creates the user's archive to store the preferences, and gives it both empty
    // lists so that later list and add requests find them.
    EXPECT_EQ(Cameras({}), user.Get(u"CameraList.xml"));
    EXPECT_EQ(Lights({}), user.Get(u"LightList.xml"));
    // The chosen camera and light are remembered although the launch failed.
    EXPECT_EQ("<preferences>\n<camera>\n\t<name>Cam1</name>\n\t<profile>certified\\cam1.txt</profile>\n</camera>\n"
              "<light>\n\t<name>Sun</name>\n\t<profile>certified\\sun.txt</profile>\n</light>\n</preferences>\n",
              user.Get(u"Preferences.xml"));

    // A custom camera, named with markup, is staged from the user's archive and found again as the default.
    const std::string cam = File("My <Cam>.txt");
    ASSERT_EQ("OK", AddDevice("CAMERA", cam).outcome);
    // Positions 4 and 6 are the camera's profile and name. Both are given unescaped, as a page
    // would send them, and the name is escaped when the preferences are written.
    inputs_[4].second = "customcameras\\My <Cam>.txt";
    inputs_[6].second = "My <Cam>";
    Launch();
    EXPECT_EQ("genericFail", t_->Get(u"QFXResult"));
    EXPECT_NE(std::string::npos, user.Get(u"Preferences.xml").find("<name>My &lt;Cam&gt;</name>"));
    Call(u"GetQFXListRequest", {});
    EXPECT_EQ("3", t_->Get(u"defaultCamera"));  // two certified, the separator, then it
    EXPECT_EQ("0", t_->Get(u"defaultLight"));

    // A custom profile that is not in the user's archive ends the launch as unexpected.
    inputs_[4].second = "customcameras\\Gone.txt";
    Answer gone = Launch();
    EXPECT_EQ("ERROR", gone.outcome);
    EXPECT_EQ("genericFail", t_->Get(u"QFXResult"));
    // What was staged before the failure is gone too, from wherever it was put.
    EXPECT_EQ(0u, WorkFolders());
    for (const std::string& folder : {user_, elsewhere_})
        for (const char* f : {"tempLightsProfile.tempfile", "d50.txt", "XYTerms_Surface.txt"})
            EXPECT_FALSE(sfs::exists(folder + "/" + f)) << f;
}

TEST_F(QfxLaunch, TheFirstMissingInputNamesTheCode) {
    // The numbers are positions in inputs_. With all four files missing the first one decides,
    // 1008, and with 2 and 3 missing it is 1093, the code of 2. The codes do not follow the order
    // of the inputs: 3 has 1092 and 2 has 1093.
    struct Case {
        std::vector<size_t> missing;
        const char* code;
    } cases[] = {{{0, 1, 2, 3}, "1008"}, {{1}, "1091"}, {{2}, "1093"}, {{3}, "1092"}, {{2, 3}, "1093"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        auto saved = inputs_;
        for (size_t i : c.missing) inputs_[i].second = files_ + "/none" + std::to_string(i);
        Answer a = Launch();
        EXPECT_EQ(E_FAIL, a.hr);
        EXPECT_EQ("", a.outcome);
        EXPECT_EQ("fileFail", t_->Get(u"QFXResult"));
        EXPECT_EQ(c.code, t_->Get(u"QFXErrorCode"));
        inputs_ = saved;
    }
    // The input files are checked before the output folder is made, so a launch refused for them
    // leaves no trace.
    EXPECT_FALSE(sfs::exists(files_ + "/out"));
    EXPECT_EQ(0u, WorkFolders());
}

TEST_F(QfxLaunch, OnAWorkerAndSeveralAtOnce) {
    // Without an input no worker starts.
    t_->Remove(u"outputSuffix");
    // Stops one short of the end, so that outputSuffix is the one key missing.
    for (size_t i = 0; i + 1 < inputs_.size(); ++i) t_->Set(inputs_[i].first, inputs_[i].second);
    Answer refused = Call(u"LaunchQFXRequest", {});
    EXPECT_EQ("ERROR", refused.outcome);
    EXPECT_EQ(E_FAIL, refused.hr);
    // The refused request started no worker, so there is no status to ask for and the call itself
    // fails.
    EXPECT_EQ(E_FAIL, Call(u"GetThreadStatus", {}).hr);

    // Three objects launch at once; each reports its own result.
    std::vector<std::unique_ptr<Ticket>> others;
    // The three launches share input files, output folder and the user's archive with its
    // preferences, so their work has to be kept apart by something other than these values.
    for (int i = 0; i < 3; ++i) {
        others.push_back(std::make_unique<Ticket>());
        for (const auto& [k, v] : inputs_) others.back()->Set(k, v);
        HRESULT hr;
        others.back()->Call(u"LaunchQFXRequest", &hr);
        EXPECT_EQ(S_OK, hr);
        EXPECT_EQ("RUNNING", others.back()->Get(u"outcome"));
    }
    for (auto& o : others) {
        // Each ticket gets its own 60 seconds. If they run out, status is still "RUNNING" and the
        // check after the loop fails, so a stuck worker cannot hang the test.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::string status;
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            o->Call(u"GetThreadStatus");
            status = o->Get(u"outcome");
        } while (status == "RUNNING" && std::chrono::steady_clock::now() < until);
        // On a worker the failed launch is reported as "ERROR" through GetThreadStatus, whereas
        // the direct LaunchQFX call leaves outcome empty and returns E_FAIL.
        EXPECT_EQ("ERROR", status);
        EXPECT_EQ("genericFail", o->Get(u"QFXResult"));
        EXPECT_EQ("0", o->Get(u"QFXErrorCode"));
    }
    // Checked after every worker has reported its end, since a launch still running may have its
    // folder in use.
    EXPECT_EQ(0u, WorkFolders());
}

}  // namespace
}  // namespace tickettest
