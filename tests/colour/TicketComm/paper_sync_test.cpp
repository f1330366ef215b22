// The queues' paper lists kept in step with the simulated colour printer,
// and profiles moved both ways, through the ticket object by name: two
// queues of one device on a private cupsd, the user's colour folder below
// the test's own root, the Save-As dialog answered by the test.
#include <dirent.h>
#include <lcms2.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cupsd_peer.h"
#include "twin_queues.h"
#include "fs/fs.h"
#include "jcsim_control.h"
#include "peer.h"
#include "profile_bytes.h"
#include "spool/spool.h"
#include "ticket_rig.h"
#include "ui/dialogs.h"

namespace tickettest {
namespace {

using namespace std::chrono_literals;

// Every Save-As dialog answered with one path (or cancelled).
class SaveAs final : public qv::ui::DialogProvider {
public:
    // Installs itself as the dialog provider for as long as it lives and keeps the one it
    // replaced. The destructor puts that one back, so nested instances must end in reverse order,
    // which block scope gives.
    explicit SaveAs(std::string path) : path_(std::move(path)) { previous_ = qv::ui::SetDialogProvider(this); }
    ~SaveAs() override { qv::ui::SetDialogProvider(previous_); }
    int MessageBox(const qv::ui::MessageBoxQuery&) override { return IDOK; }
    // The query is recorded before the answer is chosen, so a cancelled dialog shows up in asked
    // as well. An empty path_ plays the user pressing Cancel: false is returned and chosen stays
    // untouched.
    bool FileName(const qv::ui::FileQuery& q, std::u16string* chosen) override {
        asked.push_back(q);
        if (path_.empty()) return false;
        *chosen = qv::ToUtf16(path_);
        return true;
    }
    void Console(HWND, bool) override {}
    std::vector<qv::ui::FileQuery> asked;

private:
    std::string path_;
    qv::ui::DialogProvider* previous_;
};

// An RGB matrix profile of the given ICC version.
std::string RgbProfile(double version, double gamma = 2.2) {
    cmsCIExyY white{0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    // One curve serves all three channels: the array repeats the same pointer, so it is freed
    // once, after the profile has been built from it.
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE h = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    // The version is set on the finished profile, because the creating call writes a version of
    // its own. ProfileBytes then serialises the handle and closes it.
    cmsSetProfileVersion(h, version);
    return ProfileBytes(h);
}

// Names come back sorted, since readdir gives no fixed order and the tests compare whole vectors.
// Dot files are kept, leaving out just "." and "..", so a hidden leftover makes a comparison fail.
// A folder that cannot be opened counts as empty.
std::vector<std::string> Files(const std::string& folder) {
    std::vector<std::string> out;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.' || (std::string(e->d_name) != "." && std::string(e->d_name) != ".."))
                out.push_back(e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool Write(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    return static_cast<bool>(out << bytes);
}

// Each test gets its own simulator, queues and folders. The helpers drive the ticket by name and
// then read the queues back through the spooler calls, so a result is checked apart from what the
// ticket says about itself.
class PaperSync : public qv::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        // The address comes first because the simulator listens on it and the printer and every
        // ticket are bound to it. The simulator must be up before the printer is added.
        address_ = OwnLoopback();
        ASSERT_TRUE(sim_.Start({qv::test::BinDir() + "/qvcfsim", "--address", address_, "--paper-port", "8085",
                                "--remote-port", "8086"}));
        ASSERT_NO_FATAL_FAILURE(AddPrinter(address_));
        ASSERT_NO_FATAL_FAILURE(tickettest::StartTwinQueues(cupsd_));
        char16_t path[1024] = {};
        ASSERT_EQ(S_OK, SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, path));
        // The colour folder is named here but not created. Files gives an empty list for a folder
        // that does not exist, so tests may look into it before the first profile arrives.
        colour_ = qv::ToUtf8(std::u16string(path)) + "/icc";
        work_ = qv::ToUtf8(std::u16string(path)) + "/work";
        mkdir(work_.c_str(), 0700);
    }
    void TearDown() override {
        // The scheduler started in SetUp is stopped before the base class clears up what its own
        // SetUp made.
        cupsd_.Stop();
        RootTest::TearDown();
    }
    std::string Control(const std::string& command) { return qv::test::SimControlAt(address_, 8085, command); }
    std::string SimVersion() {
        // The version is the two-column row headed "version"; rows of other widths are passed
        // over. An empty string means no such row came back.
        for (const auto& row : qv::test::SimTable(Control("media")))
            if (row.size() == 2 && row[0] == "version") return row[1];
        return "";
    }
    // Polls the worker to its final word; the "actual"/"total" seen while it ran.
    struct Run {
        // Stays empty when Follow runs out of time, so a comparison with an expected outcome fails
        // instead of hanging.
        std::string final;
        // growing starts true and is cleared by the first step backwards, so it is also true for a
        // run without progress. Tests that rely on it check progress as well.
        bool sawRunning = false, growing = true;
        std::vector<std::pair<int, int>> progress;
    };
    static Run Follow(Ticket& t, std::chrono::milliseconds limit = 20s) {
        Run r;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            HRESULT hr;
            // The status call comes before the outcome is read. A word left by an earlier call,
            // such as BUSY, would otherwise be taken for the worker's last one.
            t.Call(u"GetThreadStatus", &hr);
            const std::string word = t.Get(u"outcome");
            if (word == "RUNNING") {
                r.sawRunning = true;
                // The leading "0" lets stoi accept an empty value: "" becomes 0 and "12" becomes
                // "012", which is still 12 in base ten. Without it, polling before the first count
                // is set could throw.
                const std::pair<int, int> p{std::stoi("0" + t.Get(u"actual")), std::stoi("0" + t.Get(u"total"))};
                // Equal counts are fine, since many polls fall between two steps; a smaller one is
                // not.
                if (!r.progress.empty() && p.first < r.progress.back().first) r.growing = false;
                r.progress.push_back(p);
            } else if (word != "CANCELLING") {
                // RUNNING and CANCELLING are the two words that keep the loop going. Whatever else
                // appears, errors included, ends it and is handed to the caller.
                r.final = word;
                return r;
            }
            std::this_thread::sleep_for(10ms);
        }
        return r;
    }
    static std::string Text(HANDLE h, const std::u16string& key, const char16_t* name) {
        char16_t buf[256] = {};
        DWORD type = 0, needed = 0;
        // A nonzero return is an error code, so a missing value reads as "absent" and stays
        // distinct from one that is there but empty.
        if (GetPrinterDataExW(h, key.c_str(), name, &type, reinterpret_cast<LPBYTE>(buf), sizeof buf, &needed))
            return "absent";
        return qv::ToUtf8(buf);
    }
    // The queue's list: its version, then "id version profiles" per entry.
    static std::vector<std::string> List(const std::u16string& queue) {
        PRINTER_DEFAULTSW d{nullptr, nullptr, PRINTER_ACCESS_USE};
        std::u16string n = queue;
        HANDLE h = nullptr;
        EXPECT_TRUE(OpenPrinterW(n.data(), &h, &d));
        const std::u16string list = u"PrinterDriverData\\PaperList";
        std::vector<std::string> out{Text(h, list, u"Version")};
        // The counts start at zero, so a queue without the list yields no entries and "updated 0"
        // instead of stray values.
        DWORD count = 0, updated = 0, type = 0, needed = 0;
        GetPrinterDataExW(h, list.c_str(), u"PaperCount", &type, reinterpret_cast<LPBYTE>(&count), 4, &needed);
        GetPrinterDataExW(h, list.c_str(), u"IsUpdated", &type, reinterpret_cast<LPBYTE>(&updated), 4, &needed);
        // Two rows precede the papers: the version at index 0 and this flag at index 1. Paper i is
        // therefore at index i + 1, and size() - 2 is the number of papers.
        out.push_back("updated " + std::to_string(updated));
        // The subkeys count from 1: with PaperCount 2 the keys read are Paper1 and Paper2.
        for (DWORD i = 1; i <= count; ++i) {
            const std::u16string key = list + u"\\Paper" + qv::ToUtf16(std::to_string(i));
            std::string row = Text(h, key, u"Id") + " " + Text(h, key, u"Version");
            // All three profile slots are written out, empty ones as "absent", so two rows can be
            // compared column by column.
            for (int k = 1; k <= 3; ++k) {
                const std::u16string slot = u"Profile" + qv::ToUtf16(std::to_string(k)) + u"-Name";
                row += " " + Text(h, key, slot.c_str());
            }
            out.push_back(row);
        }
        ClosePrinter(h);
        return out;
    }
    // A synchronisation of queue followed to its end.
    Run Synchronise(Ticket& t, const std::string& queue = "PlotA") {
        t.Set(u"friendlyname", queue);
        t.Set(u"language", "en-us");
        HRESULT hr;
        t.Call(u"SynchronizeMediumList", &hr);
        // Without a running worker there is nothing to poll, so the outcome of the call itself
        // becomes the final word and sawRunning stays false. That is how "UP-TO-DATE" reaches a
        // test.
        if (hr != S_OK || t.Get(u"outcome") != "RUNNING") return {t.Get(u"outcome"), false, true, {}};
        return Follow(t);
    }
    // A user's profile imported onto medium in colour space.
    Run Import(Ticket& t, const std::string& medium, const std::string& space, const std::string& name,
               const std::string& bytes) {
        // The bytes go through a file because the request takes a path as its contents. The name
        // depends on the colour space, so a later import for the same space overwrites it.
        const std::string file = work_ + "/import-" + space + ".icc";
        EXPECT_TRUE(Write(file, bytes));
        t.Set(u"SetProfileRequest.MediumId", medium);
        t.Set(u"ProfilingKey.ColorSpace", space);
        t.Set(u"ProfilingTicket.iccName", name);
        t.Set(u"ProfilingTicket.custom", "true");
        t.Set(u"SetProfileRequest.ProfileContents", file);
        t.Set(u"FriendlyName", "PlotA");
        HRESULT hr;
        t.Call(u"SetProfileRequest", &hr);
        // A request refused at once has no worker to follow; its outcome is returned as it stands,
        // so both kinds of failure look alike to the caller.
        if (hr != S_OK) return {t.Get(u"outcome"), false, true, {}};
        return Follow(t);
    }

    std::string address_, colour_, work_;
    qv::test::PeerProcess sim_;
    qv::test::CupsdPeer cupsd_;
};

TEST_F(PaperSync, BothQueuesFollowThePrinterAndTheCustomProfilesAreInstalled) {
    Ticket t;
    ASSERT_EQ(S_OK, t.Bind(address_));
    // Taken before anything is imported, to show later that the imports moved the printer's own
    // version.
    const std::string first = SimVersion();
    Run r = Synchronise(t);
    ASSERT_EQ("OK", r.final);
    EXPECT_EQ(List(u"PlotA"), List(u"PlotB"));
    EXPECT_EQ(first, List(u"PlotA")[0]);
    EXPECT_EQ("updated 1", List(u"PlotA")[1]);
    EXPECT_TRUE(Files(colour_).empty()) << "no custom profile yet";

    // Three user profiles onto one medium: each is installed and the list follows.
    const char* spaces[] = {"PRINTER_RGB", "PRINTER_CMYK", "UNDEFINED"};
    for (const char* space : spaces) {
        SCOPED_TRACE(space);
        // Index 8 is the letter after "PRINTER_": 'C' for CMYK gives version 2.1, 'R' for RGB
        // gives 4.3. "UNDEFINED" has nine letters, so index 8 is its last, 'D', and gives 4.3 too.
        // Both ICC generations are covered this way.
        r = Import(t, "photo-gloss", space, std::string("Gloss ") + space, RgbProfile(space[8] == 'C' ? 2.1 : 4.3));
        ASSERT_EQ("OK", r.final) << t.Get(u"outcome");
    }
    EXPECT_NE(first, SimVersion()) << "the printer's list version moved";
    EXPECT_EQ(SimVersion(), List(u"PlotA")[0]);
    EXPECT_EQ(List(u"PlotA"), List(u"PlotB"));
    // In the order Files sorts them. The blank of "Gloss PRINTER_RGB" is gone from the file name.
    const std::vector<std::string> installed = {"GlossPRINTER_CMYK.icc", "GlossPRINTER_RGB.icc", "GlossUNDEFINED.icc"};
    EXPECT_EQ(installed, Files(colour_));

    // A queue that never had the list (a fresh workstation): the whole list
    // comes, the custom profiles downloaded, with progress.
    for (const std::string& f : installed) std::remove((colour_ + "/" + f).c_str());
    {
        // Deleting a key needs administer access; List gets by with use access alone.
        PRINTER_DEFAULTSW d{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER | PRINTER_ACCESS_USE};
        std::u16string n = u"PlotA";
        HANDLE h = nullptr;
        ASSERT_TRUE(OpenPrinterW(n.data(), &h, &d));
        ASSERT_EQ(0u, DeletePrinterKeyW(h, u"PrinterDriverData\\PaperList"));
        ClosePrinter(h);
    }
    // Slowed down so that polls 10 ms apart catch the worker at its task. At full speed it could
    // be done before the first one, leaving progress empty.
    Control("slow 150");
    r = Synchronise(t);
    Control("normal");
    ASSERT_EQ("OK", r.final);
    EXPECT_TRUE(r.sawRunning);
    EXPECT_TRUE(r.growing);
    // Fatal on purpose: back() and front() below are undefined on an empty vector.
    ASSERT_FALSE(r.progress.empty());
    // The total the worker reports is the number of papers, that is the list's rows less the
    // version and flag rows.
    EXPECT_EQ(std::to_string(List(u"PlotA").size() - 2), std::to_string(r.progress.back().second)) << "total";
    // For whole numbers a > b - 1 means a >= b: the last count may equal the first but not fall
    // below it.
    EXPECT_GT(r.progress.back().first, r.progress.front().first - 1);
    EXPECT_EQ(List(u"PlotA"), List(u"PlotB"));
    ASSERT_EQ(installed, Files(colour_));
    for (const std::string& f : installed) {
        const std::string path = colour_ + "/" + f;
        cmsHPROFILE h = cmsOpenProfileFromFile(path.c_str(), "r");
        EXPECT_NE(nullptr, h) << path;
        if (h) cmsCloseProfile(h);
        std::string out;
        // A second reader besides lcms2. The triple -s prints the bare value, and stderr is joined
        // to it, so a warning breaks the exact comparison with the signature line.
        FILE* p = popen(("exiftool -s -s -s -ProfileFileSignature '" + path + "' 2>&1").c_str(), "r");
        ASSERT_NE(nullptr, p);
        char buf[256];
        while (fgets(buf, sizeof buf, p)) out += buf;
        EXPECT_EQ(0, pclose(p)) << out;
        EXPECT_EQ("acsp\n", out) << path;
    }

    // Nothing changed: no worker, nothing touched.
    const auto before = List(u"PlotA");
    // The printer's version has not moved since the last run, so the call ends without a worker
    // and Synchronise returns its outcome directly.
    EXPECT_EQ("UP-TO-DATE", Synchronise(t).final);
    EXPECT_EQ(before, List(u"PlotA"));
    // A queue not marked current is synchronised again, and marked by the worker.
    {
        // The flag is cleared on PlotB while the synchronisation below is asked for through PlotA,
        // so the state of the sibling queue has to be looked at too.
        PRINTER_DEFAULTSW d{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER | PRINTER_ACCESS_USE};
        std::u16string n = u"PlotB";
        HANDLE h = nullptr;
        ASSERT_TRUE(OpenPrinterW(n.data(), &h, &d));
        const DWORD zero = 0;
        ASSERT_EQ(0u, SetPrinterDataExW(h, u"PrinterDriverData\\PaperList", u"IsUpdated", REG_DWORD,
                                        reinterpret_cast<const BYTE*>(&zero), sizeof zero));
        ClosePrinter(h);
    }
    EXPECT_EQ("OK", Synchronise(t).final);
    // before includes the "updated" row, so equality covers the flag as well as the papers.
    EXPECT_EQ(before, List(u"PlotB"));
}

TEST_F(PaperSync, ListsOfManyPapersAndTwoSynchronisationsAtOnce) {
    // Enough papers to keep a worker busy while the calls below overlap, and to take the numbered
    // subkeys into three digits.
    for (int i = 0; i < 300; ++i) Control("medium bulk-" + std::to_string(i) + " CUSTOM en_US=Bulk" + std::to_string(i));
    Ticket one, two;
    ASSERT_EQ(S_OK, one.Bind(address_));
    ASSERT_EQ(S_OK, two.Bind(address_));
    // Both workers are started before either is followed, so two objects write the lists of the
    // same queues at once.
    for (Ticket* t : {&one, &two}) {
        t->Set(u"friendlyname", "PlotA");
        HRESULT hr;
        t->Call(u"SynchronizeMediumList", &hr);
        ASSERT_EQ(S_OK, hr) << t->Get(u"outcome");
    }
    // The same object cannot run a second worker meanwhile.
    HRESULT hr;
    // one still has its worker, so the second start is turned away. The refusal must not disturb
    // the first run, which still has to end in OK below.
    one.Call(u"SynchronizeMediumList", &hr);
    EXPECT_EQ(E_FAIL, hr);
    EXPECT_EQ("BUSY", one.Get(u"outcome"));
    EXPECT_EQ("OK", Follow(one, 60s).final);
    EXPECT_EQ("OK", Follow(two, 60s).final);
    const auto a = List(u"PlotA");
    EXPECT_EQ(a, List(u"PlotB"));
    // 300 added papers and the two leading rows make 302; more than that means the printer's own
    // papers are listed too.
    ASSERT_GT(a.size(), 302u);
    // The paper added last is the last row: version 1, one profile, two empty slots.
    EXPECT_EQ("bulk-299 1 bulk-299.icc absent absent", a.back());
}

TEST_F(PaperSync, ACancelledSynchronisationLeavesTheOldListWhole) {
    std::string out;
    // A queue for a different device, at an address reserved for documentation. Imports named
    // after it change the printer's list without bringing PlotA up to date, which gives the later
    // synchronisation something to fetch.
    ASSERT_TRUE(cupsd_.AddQueue("Elsewhere", "socket://192.0.2.9:9100", "Corvanne Plotara T1200", &out)) << out;
    Ticket t;
    ASSERT_EQ(S_OK, t.Bind(address_));
    ASSERT_EQ("OK", Synchronise(t).final);
    const auto before = List(u"PlotA");
    // Profiles imported through a queue of another device: new to PlotA.
    for (const char* space : {"PRINTER_RGB", "PRINTER_CMYK", "UNDEFINED"}) {
        t.Set(u"FriendlyName", "Elsewhere");
        const std::string file = work_ + "/other.icc";
        ASSERT_TRUE(Write(file, RgbProfile(2.1)));
        t.Set(u"SetProfileRequest.MediumId", "plain-80");
        t.Set(u"ProfilingKey.ColorSpace", space);
        t.Set(u"ProfilingTicket.iccName", std::string("P ") + space);
        t.Set(u"ProfilingTicket.custom", "true");
        t.Set(u"SetProfileRequest.ProfileContents", file);
        HRESULT hr;
        t.Call(u"SetProfileRequest", &hr);
        // Each import is followed to its end before the next pass, which writes the same file
        // again.
        ASSERT_EQ("OK", Follow(t).final);
    }
    // With the installed copies gone, the worker has to download the profiles, and the cancel can
    // land in the middle of that.
    for (const std::string& f : Files(colour_)) std::remove((colour_ + "/" + f).c_str());
    // The wait below is tuned to this figure: 600 lies between one delayed answer at 400 and two
    // at 800. Change one and the other must follow.
    Control("slow 400");
    t.Set(u"friendlyname", "PlotA");
    HRESULT hr;
    t.Call(u"SynchronizeMediumList", &hr);
    ASSERT_EQ("RUNNING", t.Get(u"outcome"));
    // Past the list, inside the first download: seen at the next medium.
    std::this_thread::sleep_for(600ms);
    t.Call(u"CancelSynchronize", &hr);
    // The cancel is a request: the call returns while the worker still runs, and Follow polls on
    // through CANCELLING until the worker has stopped.
    EXPECT_EQ("CANCELLING", t.Get(u"outcome"));
    EXPECT_EQ("CANCELED", Follow(t).final);
    Control("normal");
    // Version, flag and rows are all compared, so neither a new version over old papers nor a
    // partly written list would pass.
    EXPECT_EQ(before, List(u"PlotA")) << "the old list, whole";
    EXPECT_EQ(before, List(u"PlotB"));
    for (const std::string& f : Files(colour_)) EXPECT_EQ(std::string::npos, f.find("qv-profile")) << f;
}

TEST_F(PaperSync, AProfileIsExportedToTheChosenFileOrNotAtAll) {
    Ticket t;
    ASSERT_EQ(S_OK, t.Bind(address_));
    HRESULT hr;
    t.Call(u"GetMediumListRequest", &hr);
    ASSERT_TRUE(t.Has(u"OriginalList"));
    t.Set(u"GetProfileRequest.MediumId", "plain-80");
    t.Set(u"ProfilingKey.GlossEnhancer", "OFF");
    const std::string chosen = work_ + "/chosen.icc";
    {
        // The dialog is replaced for this block only. The export itself goes on after it, as the
        // path is chosen within the call and the worker is followed further down.
        SaveAs dialog(chosen);
        t.Call(u"GetProfileRequest", &hr);
        ASSERT_EQ(S_OK, hr) << t.Get(u"outcome");
        ASSERT_EQ(1u, dialog.asked.size());
        EXPECT_EQ(u"plain-80.icc", dialog.asked[0].file) << "the medium's profile proposed";
        EXPECT_EQ(u"icc", dialog.asked[0].defExt);
        EXPECT_TRUE(dialog.asked[0].flags & OFN_OVERWRITEPROMPT);
        // The output-file choice of other tools: its kind's filters, the path as "OutputFile".
        const struct {
            const char* type;
            const char16_t* ext;
        } kinds[] = {{"tiff", u"tiff"}, {"text/csv", u"txt"}, {"", u"txt"}};
        // A named kind sets MIMEType and the empty one removes it, so the last pass tests the
        // default. Both "text/csv" and no type at all propose txt.
        for (const auto& k : kinds) {
            if (*k.type) t.Set(u"MIMEType", k.type);
            else t.Remove(u"MIMEType");
            t.Call(u"ShowSaveAsDialog", &hr);
            EXPECT_EQ(S_OK, hr);
            EXPECT_EQ("OK", t.Get(u"outcome"));
            EXPECT_EQ(chosen, t.Get(u"OutputFile"));
            EXPECT_EQ(k.ext, dialog.asked.back().defExt) << k.type;
        }
        // Removed so that the check after the cancelled dialog cannot find the path of this
        // earlier success.
        t.Remove(u"OutputFile");
    }
    EXPECT_FALSE(t.Has(u"GetProfileRequest.CompletePath")) << "the caller's container keeps no path";
    ASSERT_EQ("OK", Follow(t).final);
    cmsHPROFILE h = cmsOpenProfileFromFile(chosen.c_str(), "r");
    ASSERT_NE(nullptr, h);
    EXPECT_GE(cmsGetProfileVersion(h), 4.0) << "a version 4 profile is taken";
    cmsCloseProfile(h);

    // Every profile of a medium into a folder, named after them.
    const std::string all = work_ + "/all";
    mkdir(all.c_str(), 0700);
    t.Remove(u"ProfilingKey.GlossEnhancer");
    t.Set(u"GetProfileRequest.MediumId", "photo-gloss");
    // With a folder given, no dialog is needed, and InternalGetProfile does the work before it
    // returns: the files are checked straight away, without Follow.
    t.Set(u"GetProfileRequest.PartialPath", all);
    t.Set(u"internalStatus", "0");
    t.Call(u"InternalGetProfile", &hr);
    EXPECT_EQ(S_OK, hr) << t.Get(u"outcome");
    EXPECT_EQ(std::vector<std::string>{"photo-gloss.icc"}, Files(all));
    t.Remove(u"GetProfileRequest.PartialPath");
    t.Set(u"GetProfileRequest.MediumId", "plain-80");
    {
        // An empty path cancels each dialog. Both calls still return S_OK and differ in the
        // outcome: CANCELED for the export, ERROR for the plain file choice.
        SaveAs cancelled("");
        t.Call(u"GetProfileRequest", &hr);
        EXPECT_EQ(S_OK, hr);
        EXPECT_EQ("CANCELED", t.Get(u"outcome"));
        t.Call(u"ShowSaveAsDialog", &hr);
        EXPECT_EQ(S_OK, hr);
        EXPECT_EQ("ERROR", t.Get(u"outcome"));
        EXPECT_FALSE(t.Has(u"OutputFile"));
    }

    // A cancel while the printer answers: no file, nothing left beside it.
    const std::string slow = work_ + "/slow.icc";
    // A complete path set beforehand stands in for the dialog, so the worker starts without a
    // SaveAs in place.
    t.Set(u"GetProfileRequest.CompletePath", slow);
    Control("slow 800");
    t.Call(u"GetProfileRequest", &hr);
    ASSERT_EQ("RUNNING", t.Get(u"outcome"));
    std::this_thread::sleep_for(200ms);
    t.Call(u"CancelExport", &hr);
    EXPECT_EQ("CANCELED", Follow(t).final);
    Control("normal");
    struct stat st {};
    EXPECT_NE(0, stat(slow.c_str(), &st));
    // Files lists hidden names too, so a temporary file left beside the target would show up here.
    EXPECT_EQ((std::vector<std::string>{"all", "chosen.icc"}), Files(work_)) << "nothing beside them";
}

TEST_F(PaperSync, ProfilesThatAreNoneOrTooLargeAreRefusedAndNamesStayInTheFolder) {
    Ticket t;
    ASSERT_EQ(S_OK, t.Bind(address_));
    std::string v5 = RgbProfile(4.3);
    // Byte 8 of an ICC header is the major version. Patching it leaves the rest of the profile as
    // lcms2 wrote it.
    v5[8] = 5;  // a version this system does not know
    std::string huge = RgbProfile(2.1);
    // 100u << 20 is 104857600 bytes: a real profile at the front and zeros behind it, so the
    // header alone gives no reason to refuse it.
    huge.resize(100u << 20, '\0');
    const struct {
        const char* why;
        // An empty file means the import must be refused; otherwise it is the name expected in the
        // colour folder. In "../../escape" each ".." and each slash turns into one underscore,
        // four in all, giving "____escape.icc". Control characters are refused, not replaced.
        std::string bytes, name, file;
    } cases[] = {
        {"not ICC", "GIF89a this is no profile at all, but long enough to have a header of 128 bytes. ........"
                    "......................................................................",
         "Junk", ""},
        {"version 5", v5, "Future", ""},
        {"100 MB", huge, "Huge", ""},
        {"dots", RgbProfile(2.1), "../../escape", "____escape.icc"},
        {"slashes", RgbProfile(2.1), "a/b\\c", "a_b_c.icc"},
        {"controls", RgbProfile(2.1), std::string("bell\x07new\nline"), ""},
        {"leading dots", RgbProfile(2.1), "..hidden", "_hidden.icc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const Run r = Import(t, "plain-80", "PRINTER_RGB", c.name, c.bytes);
        if (c.file.empty()) {
            EXPECT_EQ("ERROR", r.final);
        } else {
            EXPECT_EQ("OK", r.final) << t.Get(u"outcome");
            const auto files = Files(colour_);
            // Looked up rather than compared as a whole, because the files of earlier cases remain
            // in the folder.
            EXPECT_NE(files.end(), std::find(files.begin(), files.end(), c.file));
        }
    }
    // Nothing outside the colour folder, nothing half-written in it.
    char16_t path[1024] = {};
    SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, path);
    const auto around = Files(qv::ToUtf8(std::u16string(path)));
    for (const std::string& f : around) EXPECT_EQ(std::string::npos, f.find("escape")) << f;
    for (const std::string& f : Files(colour_)) EXPECT_NE('.', f[0]) << f;
}

}  // namespace
}  // namespace tickettest

namespace tickettest {
namespace {

TEST_F(PaperSync, TheExportTestNeedsAPrinterTheServiceListKnows) {
    Ticket t;
    HRESULT hr;
    // This ticket is not bound and names no host, so the call fails at once, before a worker
    // exists.
    t.Call(u"TestExport", &hr);
    EXPECT_EQ(E_FAIL, hr);
    EXPECT_EQ("ERROR", t.Get(u"outcome"));
    t.Set(u"host", "192.0.2.99");
    t.Call(u"TestExport", &hr);
    // With a host the call itself succeeds, and the failure arrives later as the worker's final
    // word. No firmware version may be left in the ticket by then.
    ASSERT_EQ(S_OK, hr);
    EXPECT_EQ("RUNNING", t.Get(u"outcome"));
    EXPECT_EQ("ERROR", Follow(t).final);
    EXPECT_FALSE(t.Has(u"FWVersion"));
}

}  // namespace
}  // namespace tickettest
