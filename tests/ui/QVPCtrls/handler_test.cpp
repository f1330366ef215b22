// The archive protocol handler over real stores made by the test: folders,
// zip archives made with the zip tool, and a secured archive made by the
// archives component; by ProgID as components and scripts call it, and the
// plain request where a test needs its knobs.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <future>
#include <map>
#include <thread>

#include "ArchiveRequest.h"
#include "ZipEntries.h"
#include "IArchives.h"
#include "QVPCtrls.h"
#include "com/owners.h"
#include "common/CSHA1.h"
#include "common/CommonBuild.h"
#include "common/PackageCache.h"
#include "common/Logging.h"
#include "comtest.h"
#include "qvtest.h"
#include "registry/registry.h"
#include "sync/sync.h"
#include "text.h"
#include "registration.h"

// Each test builds its own stores under the fixture's root folder and compares what the handler
// serves with what the unzip tool, the file system or a written literal gives for the same item.
// Most tests go through Get, which asks a new handler object for one item and hands back its
// HRESULT and bytes; those about Start, Read and reports query the handler for IInternetProtocol
// and pass a Sink. Tests that need a short lock wait, this program's own kept directories or its
// own logger use ArchiveRequest directly. SetUp zips site_ once, so a test that writes to site_
// later must zip again before it looks for the new file in zip_.
QV_COMMON_BUILD(QV_BUILD_UI);

using qv::test::U8;
using qv::test::W;
using namespace browser;
namespace fs = std::filesystem;

namespace {

// The process's peak resident size in KB, after resetting it to the present size when asked.
long PeakKb(bool reset = false) {
    // The temporary stream is closed at the end of this statement, so the reset has reached the
    // kernel before the status file is read below.
    if (reset) std::ofstream("/proc/self/clear_refs") << "5";
    std::ifstream status("/proc/self/status");
    std::string line;
    // A line such as "VmHWM:    5120 kB" gives 5120: six characters of label are cut off, and stol
    // skips the blanks and stops at the unit.
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    // Without such a line the result is -1, which the caller rules out by asserting that its first
    // reading is above 0.
    return -1;
}

// Copies an item's raw bytes out of a BSTR. The length is taken in bytes, so zeros inside an item
// and an odd length such as the PNG's 11 survive. A null BSTR and an empty one both give "".
std::string Bytes(BSTR b) { return b ? std::string(reinterpret_cast<const char*>(b), SysStringByteLen(b)) : std::string(); }

// Records what the handler reports.
class Sink final : public qv::ComObject<Sink, IInternetProtocolSink> {
public:
    HRESULT Switch(PROTOCOLDATA*) override { return E_NOTIMPL; }
    // Written as "status:text", with a null text as nothing after the colon, which is how "30:"
    // arises in the tests.
    HRESULT ReportProgress(ULONG status, LPCWSTR text) override {
        events.push_back(std::to_string(status) + ":" + (text ? U8(std::u16string_view(text)) : std::string()));
        return S_OK;
    }
    // Written as "data:flags:progress:max", so "data:4:22:22" is flags 4 with 22 of 22 bytes.
    HRESULT ReportData(DWORD flags, ULONG progress, ULONG max) override {
        events.push_back("data:" + std::to_string(flags) + ":" + std::to_string(progress) + ":" + std::to_string(max));
        return S_OK;
    }
    // Keeps the HRESULT as a signed decimal: S_OK is "result:0" and a failure would be a negative
    // number. The other two arguments are dropped.
    HRESULT ReportResult(HRESULT hr, DWORD, LPCWSTR) override {
        events.push_back("result:" + std::to_string(hr));
        return S_OK;
    }
    // One list for the three kinds of report, so a single comparison also checks their order. A
    // test that starts a second request on the same sink clears it first.
    std::vector<std::string> events;

private:
    // Private, so that code outside the class can neither put a Sink on the stack nor delete one;
    // tests make it with Make and hold it by reference.
    ~Sink() override = default;
};

// Gives each test a folder store, site_, and a zip archive of the same tree, zip_, so that one
// relative path can be asked of both kinds of store.
class HandlerTest : public qv::test::ComTest {
protected:
    void SetUp() override {
        // The base set-up goes first because MakeDir and root() come from it.
        ComTest::SetUp();
        site_ = MakeDir("site");
        Write("index.html", "<html>root</html>");
        // The three copies of main/page.htm differ in their text, so the bytes served tell which
        // language was chosen. This one is 22 bytes long with its CR and LF, the size that the
        // sink test expects.
        Write("main/page.htm", "<html>neutral</html>\r\n");
        Write("Lang/de-de/main/page.htm", "<html>deutsch</html>");
        Write("Lang/fr-fr/main/page.htm", "<html>francais</html>");
        // The length is given because the bytes end in zeros, at which a plain literal would be
        // cut. The 11 bytes show up again in the sink test.
        Write("image.PNG", std::string("\x89PNG\r\n\x1a\n\0\0\0", 11));
        std::string block(4096, 'b');
        Write("four.bin", block);
        Write("eight.bin", block + block);
        Write("empty.txt", "");
        // The archive lies beside site_, not in it, so zipping the folder again doesn't pack the
        // archive into itself.
        zip_ = root() + "/pages.zip";
        // Zipping from inside the folder makes the entry names relative, such as main/page.htm, as
        // the addresses in the tests need them.
        Shell("cd '" + site_ + "' && zip -qr '" + zip_ + "' .");
    }
    // Makes the missing parent folders, so a test can name a new path directly. A failed assertion
    // here leaves this helper but not the test that called it.
    void Write(const std::string& rel, const std::string& bytes) {
        fs::create_directories(fs::path(site_ + "/" + rel).parent_path());
        ASSERT_TRUE(qv::test::WriteFile(site_ + "/" + rel, bytes));
    }
    // Returns the command's output, binary bytes included, which lets the tests compare an item
    // with what unzip -p prints. A non-zero exit code fails the test but doesn't stop it.
    static std::string Shell(const std::string& cmd) {
        int code = -1;
        std::string out = qv::test::RunCommand(cmd, &code);
        EXPECT_EQ(0, code) << cmd << "\n" << out;
        return out;
    }
    // The handler is loaded into this process, so its memory and the libraries it maps count as
    // the test program's own. The peak-memory tests and the WebKit test depend on that.
    qv::ComPtr<IArchiveProtocolHandler> Handler() {
        qv::ComPtr<IArchiveProtocolHandler> h;
        EXPECT_EQ(S_OK, h.CoCreateInstance(VIPROGID_ArchiveProtocolHandler, CLSCTX_INPROC_SERVER));
        return h;
    }
    // The data is assigned on failure too, so a test that passes in "untouched" and gets "" back
    // knows that the failed request gave no bytes. The data pointer may be null when the result
    // code is enough.
    HRESULT Get(const std::string& url, std::string* data, ULONG options = 0) {
        auto h = Handler();
        qv::Bstr out;
        HRESULT hr = h->GetItem(qv::Bstr(W(url)), options, out.put());
        if (data) *data = Bytes(out.get());
        return hr;
    }
    std::string site_, zip_;
};

// A Lang parameter puts Lang/<value>/ before the entry's path: "/main/page.htm?x=1&Lang=fr-fr"
// gives Lang/fr-fr/main/page.htm, so the parameter need not come first. An address that stops at
// the archive gives index.html.
TEST_F(HandlerTest, ZipItemsEqualTheEntriesInTheirLanguage) {
    struct Case {
        const char* path;  // after the archive
        const char* entry; // what unzip -p gives
    } cases[] = {
        {"", "index.html"},
        {"/main/page.htm", "main/page.htm"},
        {"/main/page.htm?Lang=de-de", "Lang/de-de/main/page.htm"},
        {"/main/page.htm?x=1&Lang=fr-fr", "Lang/fr-fr/main/page.htm"},
        {"/main/page.htm?Lang=../../etc", "main/page.htm"},  // not a language: the default's copy
        {"/image.PNG", "image.PNG"},
        {"/four.bin", "four.bin"},
    };
    for (const Case& c : cases) {
        std::string data;
        ASSERT_EQ(S_OK, Get("qvpuzip://" + zip_ + c.path, &data)) << c.path;
        // The expected bytes come from unzip and not from the strings in SetUp, so the check
        // covers the archive as it really is.
        EXPECT_EQ(Shell("unzip -p '" + zip_ + "' '" + c.entry + "'"), data) << c.path;
    }
    // the archive's folder in the user's cache, and a copy that matches is served again
    EXPECT_TRUE(fs::exists(qv::PackageCacheFolder(zip_) + "/main/page.htm"));
    std::string data;
    // The page was extracted in the loop above, so this request finds its copy in the cache. The
    // scheme in capitals must be recognised as well.
    ASSERT_EQ(S_OK, Get("QVPUZIP://" + zip_ + "/main/page.htm", &data));
    EXPECT_EQ("<html>neutral</html>\r\n", data);
}

// Every process reads its documents through the handler; WebKit comes
// only with the module's first view (this program links none of it).
TEST_F(HandlerTest, ReadingItemsLoadsNoWebKit) {
    std::string data;
    ASSERT_EQ(S_OK, Get("qvpuzip://" + zip_ + "/main/page.htm", &data));
    EXPECT_EQ("<html>neutral</html>\r\n", data);
    // Read after the request, when the handler's module is loaded and has done its work; the file
    // lists the path of each library mapped into the process.
    const std::string maps = qv::test::ReadFile("/proc/self/maps");
    EXPECT_EQ(std::string::npos, maps.find("libwebkit2gtk")) << "WebKit is mapped";
    EXPECT_EQ(std::string::npos, maps.find("qvweb.so")) << "the view's module is mapped";
}

TEST_F(HandlerTest, QueryUnicodeAndFolders) {
    std::string data = "untouched";
    auto h = Handler();
    qv::Bstr out;
    // A query answers by its HRESULT alone: S_OK for an item that is there, with the BSTR left
    // null.
    EXPECT_EQ(S_OK, h->GetItem(qv::Bstr(W("qvpuzip://" + zip_ + "/main/page.htm")), eQuery, out.put()));
    EXPECT_TRUE(out.null());
    EXPECT_EQ(E_FAIL, h->GetItem(qv::Bstr(W("qvpufile://" + site_ + "/missing.htm")), eQuery, out.put()));
    // As text, the item's CR LF becomes a single LF, so 22 bytes come back as 21 UTF-16
    // characters.
    ASSERT_EQ(S_OK, h->GetItem(qv::Bstr(W("qvpufile://" + site_ + "/main/page.htm")), eUnicode, out.put()));
    EXPECT_EQ(u"<html>neutral</html>\n", out.str());
    // UTF-16 with its mark comes back as text too
    Write("wide.txt", std::string("\xFF\xFEh\0i\0\r\0\n\0", 10));
    ASSERT_EQ(S_OK, h->GetItem(qv::Bstr(W(site_ + "/wide.txt")), eUnicode, out.put()));
    EXPECT_EQ(u"hi\n", out.str());
    // a folder serves its index.html; onclose.htm and the services script need no store
    EXPECT_EQ(S_OK, Get("qvpufile://" + site_, &data));
    EXPECT_EQ("<html>root</html>", data);
    EXPECT_EQ(S_OK, Get("qvpufile:///onclose.htm", &data));
    EXPECT_EQ("<html><head><title></title></head><body></body></html>", data);
    EXPECT_EQ(S_OK, Get("qvpuzip:///QVPBrowserControlServices.htc", &data));
    // The same script comes in two forms: under the .htc name it stands inside a script element,
    // under the .JS name it is bare. A find result of 0 means that the item begins with the text.
    EXPECT_EQ(0u, data.find("<script>var _Environment_"));
    EXPECT_NE(std::string::npos, data.find("_Environment_.version['platform']=2;\n</script>"));
    // The folders before the name don't matter here, and neither does the case of its letters.
    EXPECT_EQ(S_OK, Get("qvpufile:///any/folder/qvpbrowsercontrolservices.JS", &data));
    EXPECT_EQ(0u, data.find("var _Environment_"));
}

// A null sink is allowed: Start succeeds without reporting, and the caller fetches the item by
// Read.
TEST_F(HandlerTest, StartWithoutSinkThenRead) {
    auto h = Handler();
    auto p = h.As<IInternetProtocol>();
    ASSERT_TRUE(p);
    ASSERT_EQ(S_OK, p->Start(W("qvpuzip://" + zip_ + "/eight.bin").c_str(), nullptr, nullptr, 0, 0));
    std::string got;
    // 3000 doesn't divide the item's 8192 bytes, so the last piece is a partial one: 3000, 3000
    // and 2192 if each read fills what it can.
    char buf[3000];
    ULONG n = 0;
    HRESULT hr;
    while ((hr = p->Read(buf, sizeof buf, &n)) == S_OK) got.append(buf, n);
    EXPECT_EQ(S_FALSE, hr);
    // The Read that returns S_FALSE may still bring bytes, and the loop leaves without appending
    // them. When it brings none, n is 0 and this adds nothing.
    got.append(buf, n);
    EXPECT_EQ(std::string(8192, 'b'), got);
    // Reading past the end is no error: it gives S_FALSE again with a count of 0.
    EXPECT_EQ(S_FALSE, p->Read(buf, sizeof buf, &n));
    EXPECT_EQ(0u, n);
}

TEST_F(HandlerTest, ReportsToTheSink) {
    auto h = Handler();
    auto p = h.As<IInternetProtocol>();
    auto sink = Sink::Make<Sink>();
    ASSERT_EQ(S_OK, p->Start(W("qvpufile://" + site_ + "/main/page.htm").c_str(), sink.get(), nullptr, 0, 0));
    // The two 22s have nothing to do with each other: the first is the status code that carries
    // the MIME type, the others are the page's length in bytes.
    EXPECT_EQ((std::vector<std::string>{"22:text/html", "data:4:22:22", "result:0"}), sink->events);
    // bind flag 0x10: the item held in memory goes to a private file that UnlockRequest removes
    sink->events.clear();
    ASSERT_EQ(S_OK, p->Start(u"qvpufile:///onclose.htm", sink.get(), nullptr, 0, 0x10));
    // Asserted, not just expected, because the lines below index into the list.
    ASSERT_EQ(4u, sink->events.size());
    EXPECT_EQ("30:", sink->events[0]);
    ASSERT_EQ(0u, sink->events[1].find("14:"));
    // Cuts off the three characters "14:" and leaves the path of the private file.
    std::string temp = sink->events[1].substr(3);
    struct stat st {};
    ASSERT_EQ(0, ::stat(temp.c_str(), &st));
    // The mask drops the file-type bits, leaving the permissions: read and write for the owner,
    // nothing for group and others.
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_EQ(S_OK, p->UnlockRequest());
    EXPECT_FALSE(fs::exists(temp));
    // an unknown kind gets no MIME report
    sink->events.clear();
    ASSERT_EQ(S_OK, p->Start(W("qvpufile://" + site_ + "/image.PNG").c_str(), sink.get(), nullptr, 0, 0));
    // Even without a MIME type the data and the result are reported, here with the PNG's 11 bytes.
    EXPECT_EQ((std::vector<std::string>{"data:4:11:11", "result:0"}), sink->events);
}

TEST_F(HandlerTest, BadInputServesNothingOutsideTheStore) {
    // The file lies one level above site_, beside the archive, so "/../secret.txt" would name it
    // exactly if the handler followed the dots.
    ASSERT_TRUE(qv::test::WriteFile(root() + "/secret.txt", "secret"));
    std::string corrupt = root() + "/corrupt.zip";
    // It starts with a zip entry's signature but has no directory of entries, so a look at its
    // first bytes isn't enough to reject it.
    ASSERT_TRUE(qv::test::WriteFile(corrupt, "PK\x03\x04 this is no archive"));
    // Climbing out of a store has its own code, kPathRefused, and it must also come when the dots
    // or separators are written as %2e, %2f or %5c. This shows that the path is judged after
    // decoding. The other rows fail for lack of an archive, an entry or a known form of address.
    struct Case {
        std::string url;
        HRESULT hr;
    } cases[] = {
        {"qvpufile://" + site_ + "/../secret.txt", kPathRefused},
        {"qvpufile://" + site_ + "/main/../../secret.txt", kPathRefused},
        {"qvpuzip://" + zip_ + "/../secret.txt", kPathRefused},
        {"qvpuzip://" + zip_ + "/..%2fsecret.txt", kPathRefused},
        {"qvpuzip://" + zip_ + "%2f..%2fsecret.txt", kPathRefused},
        {"qvpufile://" + site_ + "/%2e%2e/secret.txt", kPathRefused},
        {"qvpufile://" + site_ + "/main%5c..%5c..%5csecret.txt", kPathRefused},
        {"qvpuzip://" + zip_ + "//" + root() + "/secret.txt", E_INVALIDARG},  // an absolute entry name is only a name
        {"qvpuzip://" + root() + "/missing.zip/index.html", E_INVALIDARG},  // the folder is no archive
        {"qvpuzip:///nowhere/missing.zip/index.html", E_FAIL},
        {"qvpuzip://" + corrupt + "/index.html", E_INVALIDARG},
        {"qvpufile:" + site_ + "/index.html", E_FAIL},  // one separator
        {"http://example/", E_FAIL},
    };
    for (const Case& c : cases) {
        std::string data = "untouched";
        EXPECT_EQ(c.hr, Get(c.url, &data)) << c.url;
        // A refused request must also hand back no bytes; "untouched" would remain only if Get
        // hadn't assigned.
        EXPECT_EQ("", data) << c.url;
    }
    EXPECT_FALSE(fs::exists(root() + "/secret.txt.part"));
}

TEST_F(HandlerTest, ReadErrorsAreErrorsAndWholeItemsOfAnySizeSucceed) {
    std::string data;
    // The items have 4096, 8192 and 0 bytes. An item of no bytes is a success with empty data,
    // which sets it apart from a failed read. These addresses are plain paths without a scheme.
    for (const char* name : {"four.bin", "eight.bin", "empty.txt"}) {
        EXPECT_EQ(S_OK, Get(site_ + "/" + name, &data)) << name;
        EXPECT_EQ(qv::test::ReadFile(site_ + "/" + name), data) << name;
    }
    // a file that opens but cannot be read
    EXPECT_EQ(kReadFault, Get("qvpufile:///proc/self/mem", &data));
    ArchiveRequest r;
    // For a name with no document extension Start succeeds and the fault shows up at the first
    // Read. The next test has the same file fail in Start itself.
    ASSERT_EQ(S_OK, r.Start(u"qvpufile:///proc/self/mem", nullptr, 0));
    char buf[64];
    // Set to 7 so that the 0 checked below must have been written by Read.
    ULONG n = 7;
    EXPECT_EQ(kReadFault, r.Read(buf, sizeof buf, &n));
    EXPECT_EQ(0u, n);
}

TEST_F(HandlerTest, ADocumentThatCannotBeReadFailsTheRequest) {
    // a file that opens but whose every read fails, under document names
    for (const char* name : {"mem.htm", "mem.xml"}) {
        fs::create_symlink("/proc/self/mem", site_ + "/" + name);
        auto h = Handler();
        auto p = h.As<IInternetProtocol>();
        auto sink = Sink::Make<Sink>();
        // Under a document's name the failure comes out of Start, before the sink has heard
        // anything, not even a result.
        EXPECT_EQ(kReadFault, p->Start(W("qvpufile://" + site_ + "/" + name).c_str(), sink.get(), nullptr, 0, 0)) << name;
        EXPECT_TRUE(sink->events.empty()) << name;
        char buf[64];
        ULONG n = 7;
        EXPECT_EQ(S_FALSE, p->Read(buf, sizeof buf, &n)) << name;  // nothing is left to serve
        EXPECT_EQ(0u, n) << name;
        std::string data = "untouched";
        EXPECT_EQ(kReadFault, Get("qvpufile://" + site_ + "/" + name, &data)) << name;
        EXPECT_EQ("", data) << name;
    }
}

TEST_F(HandlerTest, AColonIsPartOfTheNameOutsideTheSecuredArchive) {
    // The colon stands in a folder's name here, while in a qvpusam address it separates the
    // archive from its token.
    Write("a:b/c.htm", "<p>colon</p>");
    // This page at the top would be served for "pages.zip:x/c.htm" if the ":x" were split off as a
    // token, so its text would give the mistake away.
    Write("c.htm", "<p>plain</p>");
    // The archive made by SetUp lacks the two new files; zipping again adds them.
    Shell("cd '" + site_ + "' && zip -qr '" + zip_ + "' .");
    // A name that isn't there gives E_INVALIDARG from an archive and E_FAIL from a folder.
    // "main:x" must fail although "main" exists.
    struct Case {
        std::string url;
        HRESULT hr;
        const char* data;
    } cases[] = {
        {"qvpuzip://" + zip_ + "/a:b/c.htm", S_OK, "<p>colon</p>"},
        {"qvpufile://" + site_ + "/a:b/c.htm", S_OK, "<p>colon</p>"},
        {"qvpuzip://" + zip_ + "/x:y/c.htm", E_INVALIDARG, ""},
        {"qvpuzip://" + zip_ + "/main:x/page.htm", E_INVALIDARG, ""},
        {"qvpuzip://" + zip_ + ":x/c.htm", E_INVALIDARG, ""},  // no archive of that name: its folder is none
        {"qvpuzip://" + zip_ + ":x", E_INVALIDARG, ""},
        {"qvpufile://" + site_ + "/main:x/page.htm", E_FAIL, ""},
        {"qvpufile://" + site_ + ":x/c.htm", E_FAIL, ""},
    };
    for (const Case& c : cases) {
        std::string data = "untouched";
        EXPECT_EQ(c.hr, Get(c.url, &data)) << c.url;
        EXPECT_EQ(c.data, data) << c.url;
    }
}

// Fetching, querying and Start must agree on E_INVALIDARG. The paths include a language with no
// copy and no default to fall back on, a folder asked for as an item, and a file used as a folder.
TEST_F(HandlerTest, MissingEntriesOfAnExistingArchiveFail) {
    for (const char* path : {"/missing.htm", "/missing.bin", "/main/missing.htm", "/main/missing.htm?Lang=de-de",
                             "/Lang/de-de/missing.htm", "/Lang/de-de/main/missing.htm?Lang=fr-fr", "/main", "/Lang/de-de/",
                             "/main/page.htm/more.htm"}) {
        std::string url = "qvpuzip://" + zip_ + path, data = "untouched";
        EXPECT_EQ(E_INVALIDARG, Get(url, &data)) << path;
        EXPECT_EQ("", data) << path;
        EXPECT_EQ(E_INVALIDARG, Get(url, nullptr, eQuery)) << path;
        // The handler's temporary pointer is gone after this line; p keeps the object alive
        // through its own reference.
        auto p = Handler().As<IInternetProtocol>();
        auto sink = Sink::Make<Sink>();
        EXPECT_EQ(E_INVALIDARG, p->Start(W(url).c_str(), sink.get(), nullptr, 0, 0)) << path;
        EXPECT_TRUE(sink->events.empty()) << path;
    }
}

TEST_F(HandlerTest, ALockNotObtainedInTimeFailsTheLoad) {
    // The first promise tells the test that the lock is held, the second tells the holder to let
    // go, so no step depends on timing.
    std::promise<void> taken, done;
    // The lock has to be held by another thread, because a Win32 mutex lets its owner in again and
    // the request would not have to wait.
    std::thread holder([&] {
        // The name comes from the same function that the request class offers, with this path and
        // kind, so both sides mean the same mutex.
        HANDLE m = CreateMutexW(nullptr, TRUE, ArchiveRequest::ArchiveLockName(W(zip_), StoreKind::Zip).c_str());
        taken.set_value();
        done.get_future().wait();
        ReleaseMutex(m);
        CloseHandle(m);
    });
    taken.get_future().wait();
    ArchiveRequest r;
    r.SetLockWait(100);
    EXPECT_EQ(kLockTimedOut, r.Start(W("qvpuzip://" + zip_ + "/main/page.htm"), nullptr, 0));
    // A load that timed out must leave no copy behind, which a later request could take for a
    // current one.
    EXPECT_FALSE(fs::exists(qv::PackageCacheFolder(zip_) + "/main/page.htm"));
    done.set_value();
    // Joined before the next request, so the mutex is surely free by then. The same request object
    // then succeeds after its failure.
    holder.join();
    EXPECT_EQ(S_OK, r.Start(W("qvpuzip://" + zip_ + "/main/page.htm"), nullptr, 0));
}

TEST_F(HandlerTest, ACurrentCopyIsServedWhileTheLockIsHeld) {
    std::string data;
    // Puts the page's copy in the cache before the lock is taken; the second half of the test
    // needs it there.
    ASSERT_EQ(S_OK, Get("qvpuzip://" + zip_ + "/main/page.htm", &data));  // extracted
    HANDLE m = CreateMutexW(nullptr, TRUE, ArchiveRequest::ArchiveLockName(W(zip_), StoreKind::Zip).c_str());
    std::string served;
    // The main thread owns the mutex, so the request runs on another one, where the lock really
    // shuts it out. The join completes the statement, so served is filled before it is compared.
    std::thread([&] {
        ArchiveRequest r;
        r.SetLockWait(100);
        qv::Bstr out;
        EXPECT_EQ(S_OK, r.GetItem(W("qvpuzip://" + zip_ + "/main/page.htm"), 0, out.put()));
        served = Bytes(out.get());
        // four.bin has no copy yet and must be extracted, which needs the lock. This also proves
        // that the lock was held while the page above was served.
        EXPECT_EQ(kLockTimedOut, r.Start(W("qvpuzip://" + zip_ + "/four.bin"), nullptr, 0));  // still to extract
    }).join();
    ReleaseMutex(m);
    CloseHandle(m);
    EXPECT_EQ("<html>neutral</html>\r\n", served);
}

TEST_F(HandlerTest, AnArchiveRewrittenInPlaceServesItsNewEntries) {
    // same path, inode and size, new bytes and times: the directory and the copy are read again
    std::string next = MakeDir("next");
    // Both texts are nine bytes long. Stored without compression under the same name and without
    // extra fields, they give two archives of equal size.
    ASSERT_TRUE(qv::test::WriteFile(site_ + "/same.txt", "old bytes"));
    ASSERT_TRUE(qv::test::WriteFile(next + "/same.txt", "new bytes"));
    Shell("touch -d '2020-01-01 10:00:00' '" + site_ + "/same.txt' && touch -d '2021-06-01 10:00:00' '" + next + "/same.txt'");
    Shell("rm -f '" + zip_ + "' && cd '" + site_ + "' && zip -q0X '" + zip_ + "' same.txt && cd '" + next + "' && zip -q0X ../next.zip same.txt");
    std::string data;
    ASSERT_EQ(S_OK, Get("qvpuzip://" + zip_ + "/same.txt", &data));
    EXPECT_EQ("old bytes", data);
    struct stat before {}, after {};
    ASSERT_EQ(0, ::stat(zip_.c_str(), &before));
    // Writing through the redirection keeps the file and its inode, where a move would put another
    // file at the path. The touch gives it a new time.
    Shell("cat '" + root() + "/next.zip' > '" + zip_ + "' && touch -d '2022-01-01 10:00:00' '" + zip_ + "'");
    ASSERT_EQ(0, ::stat(zip_.c_str(), &after));
    // These two checks prove the premise: if the inode or size had changed, the test would say
    // nothing about a rewrite in place.
    ASSERT_EQ(before.st_ino, after.st_ino);
    ASSERT_EQ(before.st_size, after.st_size);
    ASSERT_EQ(S_OK, Get("qvpuzip://" + zip_ + "/same.txt", &data));
    EXPECT_EQ("new bytes", data);
    EXPECT_EQ(Shell("unzip -p '" + zip_ + "' same.txt"), data);
}

TEST_F(HandlerTest, AChangedPackageIsNeverServedTheCopiesOfTheOldOne) {
    // each new package's entry has the old one's name, size and time: only the package tells them apart
    std::string next = MakeDir("next");
    ASSERT_TRUE(qv::test::WriteFile(site_ + "/same.txt", "old bytes"));
    // The entry's time is fixed here and set to the same value for each later package, so that
    // name, size and time all agree.
    Shell("touch -d '2020-01-01 10:00:00' '" + site_ + "/same.txt' && rm -f '" + zip_ + "' && cd '" + site_ + "' && zip -q0X '" +
          zip_ + "' same.txt");
    // The rows build on each other: the second replaces the package that the first one left. Each
    // text has nine bytes, like "old bytes".
    struct Case {
        const char* bytes;
        const char* replace;  // how the new package takes the old one's path
    } cases[] = {
        {"new bytes", "mv '{next}' '{zip}'"},                                          // another file
        {"one more!", "cat '{next}' > '{zip}' && touch -d '2020-01-01' '{zip}'"},       // the same file written again
    };
    std::string data;
    ASSERT_EQ(S_OK, Get("qvpuzip://" + zip_ + "/same.txt", &data));
    ASSERT_EQ("old bytes", data);
    for (const Case& c : cases) {
        // The folder's name depends on the package as it is now, so it is asked for before the
        // package is replaced.
        std::string old = qv::PackageCacheFolder(zip_), nextZip = root() + "/next.zip";
        ASSERT_TRUE(qv::test::WriteFile(next + "/same.txt", c.bytes));
        std::string replace = c.replace;
        for (auto [key, value] : {std::pair<std::string, std::string>{"{next}", nextZip}, {"{zip}", zip_}})
            for (size_t at; (at = replace.find(key)) != std::string::npos;) replace.replace(at, key.size(), value);
        // The next archive is deleted first so that zip makes a new one instead of updating what
        // is there.
        Shell("touch -d '2020-01-01 10:00:00' '" + next + "/same.txt' && rm -f '" + nextZip + "' && cd '" + next + "' && zip -q0X '" +
              nextZip + "' same.txt && " + replace);
        ASSERT_EQ(S_OK, Get("qvpuzip://" + zip_ + "/same.txt", &data)) << c.replace;
        EXPECT_EQ(c.bytes, data) << c.replace;
        // The new package gets a cache folder of its own, and by the time its item has been served
        // the old package's folder is gone.
        EXPECT_NE(old, qv::PackageCacheFolder(zip_)) << c.replace;
        EXPECT_FALSE(fs::exists(old)) << c.replace;
    }
}

TEST_F(HandlerTest, TheProcessKeepsABoundedNumberOfArchives) {
    // the plain request: the directories it keeps are this program's (the module keeps its own)
    ArchiveRequest r;
    auto get = [&](const std::string& zip) {
        qv::Bstr out;
        EXPECT_EQ(S_OK, r.GetItem(W("qvpuzip://" + zip + "/index.html"), 0, out.put())) << zip;
        return Bytes(out.get());
    };
    // Eight more than the limit, so directories have to be let go while the loop runs.
    const size_t count = ZipDirectory::kKept + 8;
    for (size_t i = 0; i < count; ++i) {
        std::string zip = root() + "/many" + std::to_string(i) + ".zip";
        Shell("cd '" + site_ + "' && zip -q '" + zip + "' index.html");
        EXPECT_EQ("<html>root</html>", get(zip)) << i;
        // Checked at each step, so the limit may not be passed even for a while between two
        // requests.
        EXPECT_LE(ZipDirectory::KeptCount(), ZipDirectory::kKept) << i;
    }
    EXPECT_EQ(ZipDirectory::kKept, ZipDirectory::KeptCount());
    // the first, long since let go, is read again
    EXPECT_EQ("<html>root</html>", get(root() + "/many0.zip"));
    // Reading the first archive again takes a place in a full set, so another one must have gone
    // and the count stays the same.
    EXPECT_EQ(ZipDirectory::kKept, ZipDirectory::KeptCount());
}

TEST_F(HandlerTest, ThreadsShareOneArchive) {
    const char* entries[] = {"index.html", "main/page.htm", "image.PNG", "four.bin", "eight.bin", "empty.txt"};
    std::map<std::string, std::string> expected;
    // All the keys are put in before a thread starts. The lookups in the threads therefore find
    // their entry and don't change the map.
    for (const char* e : entries) expected[e] = Shell("unzip -p '" + zip_ + "' '" + e + "'");
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Each thread has its own request object; what they share is the archive, its lock and
            // the cache folder.
            ArchiveRequest r;
            for (int i = 0; i < 30; ++i) {
                // Thread t starts at entry t modulo 6, so threads 0 and 6 both begin with
                // index.html while the others ask for different entries. Same-entry and mixed
                // requests thus run together.
                const char* e = entries[(t + i) % std::size(entries)];
                qv::Bstr out;
                if (r.GetItem(W("qvpuzip://" + zip_ + "/" + e), 0, out.put()) != S_OK || Bytes(out.get()) != expected[e]) ++wrong;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(0, wrong.load());
    // Looked at after the joins, when no extraction is running: a name with ".part-" would be an
    // unfinished copy left behind.
    for (const auto& f : fs::recursive_directory_iterator(qv::PackageCacheFolder(zip_)))
        EXPECT_EQ(std::string::npos, f.path().string().find(".part-")) << f.path();
}

TEST_F(HandlerTest, EntityMacrosAndDirectives) {
    std::string pages = MakeDir("docs");
    // The two spaces before BasePath are on purpose: the declaration is recognised anyway and
    // comes back with one. Other is no macro and must keep its value.
    ASSERT_TRUE(qv::test::WriteFile(pages + "/macros.htm",
                                    "<!DOCTYPE x [<!ENTITY  BasePath 'old'><!ENTITY Resource 'r'><!ENTITY Other 'o'>]><p/>\n"));
    const std::string seq =
        "<dispatcher:DirectiveSequence xmlns:dispatcher='urn:corvanne-vandu:xmldispatcher'><dispatcher:Note/></dispatcher:DirectiveSequence>";
    ASSERT_TRUE(qv::test::WriteFile(pages + "/empty.xml", seq));
    ASSERT_TRUE(qv::test::WriteFile(pages + "/page.xml", "<?DURIZIvediruviz directivesequence=\"empty.xml\"?><page a='1'/>"));
    // The instruction stands in a comment and names a file that isn't made, so the page must come
    // back byte for byte.
    ASSERT_TRUE(qv::test::WriteFile(pages + "/commented.xml",
                                    "<!-- <?DURIZIvediruviz directivesequence=\"none.xml\"?> --><page/>"));
    ASSERT_TRUE(qv::test::WriteFile(pages + "/unknown.xml", "<?DURIZIvediruviz directivesequence=\"bad.xml\"?><page/>"));
    // No handler goes by this id, and the request for the page that leads here must then fail as a
    // whole.
    ASSERT_TRUE(qv::test::WriteFile(pages + "/bad.xml",
                                    "<dispatcher:DirectiveSequence xmlns:dispatcher='urn:corvanne-vandu:xmldispatcher'><dispatcher:Directive "
                                    "handlerid='nobody'/></dispatcher:DirectiveSequence>"));
    // a sequence that names itself as its own sequence
    ASSERT_TRUE(qv::test::WriteFile(pages + "/self.xml", "<?DURIZIvediruviz directivesequence=\"self.xml\"?>" + seq));
    // Following self.xml leads back to self.xml; the request must still end and serve the page.
    ASSERT_TRUE(qv::test::WriteFile(pages + "/loop.xml", "<?DURIZIvediruviz directivesequence=\"self.xml\"?><page/>"));
    std::string data;
    ASSERT_EQ(S_OK, Get("qvpufile://" + pages + "/macros.htm", &data));
    std::string base = "qvpufile:///" + pages.substr(1) + "/";
    EXPECT_EQ("<!DOCTYPE x [<!ENTITY BasePath '" + base + "'><!ENTITY Resource 'macros.htm'><!ENTITY Other 'o'>]><p/>\n", data);
    ASSERT_EQ(S_OK, Get("qvpufile://" + pages + "/page.xml", &data));
    EXPECT_NE(std::string::npos, data.find("<page a='1'/>")) << data;
    ASSERT_EQ(S_OK, Get("qvpufile://" + pages + "/commented.xml", &data));
    EXPECT_EQ(qv::test::ReadFile(pages + "/commented.xml"), data);
    EXPECT_TRUE(FAILED(Get("qvpufile://" + pages + "/unknown.xml", &data)));
    ASSERT_EQ(S_OK, Get("qvpufile://" + pages + "/loop.xml", &data));
    EXPECT_NE(std::string::npos, data.find("<page")) << data;
}

TEST_F(HandlerTest, MacrosAreResolvedWhereverTheyStand) {
    // Makes UTF-16LE of ASCII text by putting a zero byte after each character.
    auto wide = [](const std::string& narrow) {
        std::string out;
        for (char c : narrow) out += std::string{c, '\0'};
        return out;
    };
    std::string pages = MakeDir("edges");
    std::string base = "qvpufile:///" + pages.substr(1) + "/";
    // The declaration has 24 characters. In narrow.htm it starts at byte 65530, so the edge at
    // 65536 falls after "<!ENTI". In wide.xml it starts at 2 + 2 * 32760 = 65522, and the edge
    // falls seven characters in.
    const std::string decl = "<!ENTITY BasePath 'old'>", done = "<!ENTITY BasePath '" + base + "'>";
    struct Case {
        const char* name;
        std::string bytes, served;
    } cases[] = {
        // across the edge of the handler's 64 KB reads, and far after the first 512 bytes
        {"narrow.htm", std::string(65530, ' ') + decl + "<p/>", std::string(65530, ' ') + done + "<p/>"},
        {"wide.xml", "\xFF\xFE" + wide(std::string(32760, ' ') + decl + "<p/>"), "\xFF\xFE" + wide(std::string(32760, ' ') + done + "<p/>")},
        // a UTF-16 marker at an odd offset is no marker of UTF-16 text
        {"odd.xml", "x" + wide(std::string(32760, ' ') + decl + "<p/>"), "x" + wide(std::string(32760, ' ') + decl + "<p/>")},
        {"plain.htm", std::string(200000, 'p'), std::string(200000, 'p')},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(qv::test::WriteFile(pages + "/" + c.name, c.bytes));
        std::string data;
        ASSERT_EQ(S_OK, Get("qvpufile://" + pages + "/" + c.name, &data)) << c.name;
        // Compared by hand so that a failure prints the name and not two bodies of up to 200000
        // characters.
        EXPECT_TRUE(c.served == data) << c.name;
    }
}

TEST_F(HandlerTest, SecuredArchiveTokensStayOutOfLogsAndPages) {
    const std::string token = "s3cret-Token";
    std::string log = root() + "/ui.log";
    // Set before the first component is created, so logging is already configured when the modules
    // load.
    ASSERT_NO_FATAL_FAILURE(qv::test::SetMachineText(u"SOFTWARE\\Corvanne\\Tessaly\\Logging-Ui", nullptr, W("file," + log + ",65535")));
    std::string tree = MakeDir("samtree");
    ASSERT_TRUE(qv::test::WriteFile(tree + "/index.html", "<!ENTITY SecurityToken 'x'><!ENTITY ContextPath 'y'><p/>"));
    ASSERT_TRUE(qv::test::WriteFile(tree + "/images/logo.png", "PNGDATA"));
    std::string sam = root() + "/pages.sam";
    {
        // The block releases the archive object before the handler opens the file. The path and
        // the token are put before CreateArchive, which takes neither as an argument.
        qv::ComPtr<ISecuredArchive> s;
        ASSERT_EQ(S_OK, s.CoCreateInstance(CLSID_SecuredArchive, CLSCTX_INPROC_SERVER));
        ASSERT_EQ(S_OK, s->put_archive(qv::Bstr(W(sam))));
        ASSERT_EQ(S_OK, s->put_authorizationToken(qv::Bstr(W(token))));
        ASSERT_EQ(S_OK, s->CreateArchive(qv::Bstr(W(tree)), qv::Bstr(u",images,"), VARIANT_TRUE));
    }
    std::string data;
    ASSERT_EQ(S_OK, Get("qvpusam://" + sam + ":" + token + "/images/logo.png", &data));
    EXPECT_EQ("PNGDATA", data);
    ASSERT_EQ(S_OK, Get("qvpusam://" + sam + ":" + token + "/index.html", &data));  // an enveloped entry
    EXPECT_EQ(std::string::npos, data.find(token)) << data;
    size_t at = data.find("SecurityToken '");
    ASSERT_NE(std::string::npos, at) << data;
    // "SecurityToken '" is 15 characters long, so the value starts at at + 15 and runs to the next
    // single quote.
    std::string handle = data.substr(at + 15, data.find('\'', at + 15) - at - 15);
    EXPECT_EQ(0u, handle.find("qvh-")) << data;
    // the archive with its token and nothing after it serves index.html
    for (const char* after : {"", "/", "\\"}) {
        std::string page;
        EXPECT_EQ(S_OK, Get("qvpusam://" + sam + ":" + token + after, &page)) << after;
        EXPECT_NE(std::string::npos, page.find("SecurityToken 'qvh-")) << after << page;
        EXPECT_EQ(std::string::npos, page.find(token)) << after;
    }
    // the handle opens the archive as the token did; a wrong token does not
    ASSERT_EQ(S_OK, Get("qvpusam://" + sam + ":" + handle + "/images/logo.png", &data));
    EXPECT_EQ("PNGDATA", data);
    EXPECT_TRUE(FAILED(Get("qvpusam://" + sam + ":wrong/index.html", &data)));
    // the request's own lines, logged by this process's logger
    ASSERT_NE(0u, LogInit("ZEZOD.BrowserUICore"));
    {
        ArchiveRequest r;
        qv::Bstr out;
        EXPECT_EQ(S_OK, r.GetItem(W("qvpusam://" + sam + ":" + token + "/index.html?Lang=de-de"), 0, out.put()));
        EXPECT_EQ(S_OK, r.GetItem(W("qvpusam://" + sam + ":" + token + "/images/logo.png"), 0, out.put()));
    }
    // The log is ended before the file is read, so the lines of both requests are looked at.
    LogEnd();
    std::string text = qv::test::ReadFile(log);
    // Shows that the requests did write to this log; without it the missing token below would
    // prove nothing.
    EXPECT_NE(std::string::npos, text.find("LoadSAMFile Enter")) << text;
    EXPECT_EQ(std::string::npos, text.find(token));
}

TEST_F(HandlerTest, AHundredMegabyteEntryStreamsInBoundedMemory) {
    std::string big = MakeDir("big");
    // The 104857600 bytes are all zeros and pack into a small archive; the unpacked file is
    // removed at once.
    Shell("head -c 104857600 /dev/zero > '" + big + "/big.bin' && cd '" + big + "' && zip -q1 ../big.zip big.bin && rm big.bin");
    std::string zip = root() + "/big.zip";
    // The hash is turned to capitals to match the class's report. The tool adds a dash after it,
    // which is why the comparison below looks for the hash at position 0 instead of asking for
    // equality.
    std::string expected = Shell("unzip -p '" + zip + "' big.bin | sha1sum | tr a-f A-F");
    auto h = Handler();
    auto p = h.As<IInternetProtocol>();
    ASSERT_EQ(S_OK, p->Start(W("qvpuzip://" + zip + "/big.bin").c_str(), nullptr, nullptr, 0, 0));
    struct rusage before {};
    // Taken after Start, so the growth measured is that of the reads alone.
    getrusage(RUSAGE_SELF, &before);
    CSHA1 sha;
    std::vector<char> buf(1 << 16);
    ULONG n = 0;
    uint64_t total = 0;
    HRESULT hr;
    // The hash and the total are updated before the result is looked at, so bytes that come with
    // the closing S_FALSE are counted.
    do {
        hr = p->Read(buf.data(), static_cast<ULONG>(buf.size()), &n);
        sha.Update(buf.data(), n);
        total += n;
    } while (hr == S_OK);
    sha.Final();
    struct rusage after {};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_EQ(S_FALSE, hr);
    EXPECT_EQ(104857600u, total);
    std::string hex = sha.ReportHash();
    hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
    EXPECT_EQ(0u, expected.find(hex)) << expected;
    // The limit is 16 MB of growth, against the 100 MB that a held copy of the item would add.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 16 * 1024);  // KB: the reads held no copy of the item
}

TEST_F(HandlerTest, AHundredMegabyteDocumentIsHeldOnce) {
    std::string big = MakeDir("bigdoc");
    // A row takes 22 bytes with its line feed, so the cut at 104857600 leaves 12 bytes of the last
    // one. The document is thus not well-formed, and the hash shows that it is served unchanged
    // all the same.
    Shell("cd '" + big + "' && { printf '<?xml version=\"1.0\"?><rows>'; yes '<row>0123456789</row>' | head -c 104857600; "
          "printf '</rows>'; } > big.xml && zip -q1 ../bigdoc.zip big.xml && rm big.xml");
    std::string zip = root() + "/bigdoc.zip";
    std::string expected = Shell("unzip -p '" + zip + "' big.xml | sha1sum | tr a-f A-F");
    auto h = Handler();
    // The handler is made first, so loading its module isn't counted; the reset then drops the
    // peaks of earlier work in this process.
    long before = PeakKb(true);
    qv::Bstr out;
    ASSERT_EQ(S_OK, h->GetItem(qv::Bstr(W("qvpuzip://" + zip + "/big.xml")), 0, out.put()));
    long after = PeakKb();
    ASSERT_GT(before, 0);
    UINT size = SysStringByteLen(out.get());
    // The rows make 104857600 bytes; the XML declaration (21), the opening tag (6) and the closing
    // tag (7) add the 34.
    EXPECT_EQ(104857600u + 34u, size);
    CSHA1 sha;
    sha.Update(reinterpret_cast<const char*>(out.get()), size);
    sha.Final();
    std::string hex = sha.ReportHash();
    hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
    EXPECT_EQ(0u, expected.find(hex)) << expected;
    // the text handed back is the one copy: processing held none beside it
    EXPECT_LT(after - before, 150 * 1024) << "KB";
}

// The handler keeps an archive object that accepted a token for the next
// request: a token it was not given, or an archive rebuilt with another
// password, is checked again as on a first request.
TEST_F(HandlerTest, AKeptSecuredArchiveChecksEveryOtherTokenAndARebuiltArchiveAgain) {
    std::string tree = MakeDir("kepttree"), sam = root() + "/kept.sam";
    ASSERT_TRUE(qv::test::WriteFile(tree + "/a.txt", "bytes"));
    // Makes the archive at the same path each time, so a second call replaces the first archive
    // with one for another token.
    auto build = [&](const std::string& token) {
        qv::ComPtr<ISecuredArchive> s;
        ASSERT_EQ(S_OK, s.CoCreateInstance(CLSID_SecuredArchive, CLSCTX_INPROC_SERVER));
        ASSERT_EQ(S_OK, s->put_archive(qv::Bstr(W(sam))));
        ASSERT_EQ(S_OK, s->put_authorizationToken(qv::Bstr(W(token))));
        ASSERT_EQ(S_OK, s->CreateArchive(qv::Bstr(W(tree)), qv::Bstr(u",images,"), VARIANT_TRUE));
    };
    build("first-Token");
    std::string data;
    // The first round opens the archive afresh, the second meets what the handler kept. The wrong
    // token comes right after the accepted one, when a kept object could most easily let it
    // through.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(S_OK, Get("qvpusam://" + sam + ":first-Token/a.txt", &data)) << i;
        EXPECT_EQ("bytes", data);
        EXPECT_TRUE(FAILED(Get("qvpusam://" + sam + ":other-Token/a.txt", &data))) << i;
    }
    build("second-Token");
    // The old token was accepted for this very path a moment ago, so refusing it shows that the
    // rebuilt archive is checked anew.
    EXPECT_TRUE(FAILED(Get("qvpusam://" + sam + ":first-Token/a.txt", &data)));
    ASSERT_EQ(S_OK, Get("qvpusam://" + sam + ":second-Token/a.txt", &data));
    EXPECT_EQ("bytes", data);
}

}  // namespace
