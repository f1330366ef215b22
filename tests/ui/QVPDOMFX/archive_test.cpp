// The zip and secured-archive handlers over archives the tests make: the
// module loader's choice by scheme, reads, writes, listings, the zip cache
// in the user's cache (never beside a package, which may be read-only),
// items and entries that try to leave the archive or its cache, tokens kept
// out of logs and paths, and the archive lock.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "ArchiveHandlers.h"
#include "IArchives.h"
#include "QVPDOMFX.h"
#include "com/owners.h"
#include "common/CSHA1.h"
#include "common/CommonBuild.h"
#include "common/Logging.h"
#include "common/PackageCache.h"
#include "comtest.h"
#include "fs/fs.h"
#include "qvtest.h"
#include "registration.h"
#include "registry/registry.h"
#include "secured_archive.h"
#include "sync/sync.h"
#include "text.h"

// The handlers made directly log as the user-interface modules do.
QV_COMMON_BUILD(QV_BUILD_UI);

namespace domfx::test {
namespace {

namespace fs = std::filesystem;
using qv::test::W;

std::u16string Text(const qv::Bstr& b) { return b.str(); }

// Holds a named mutex on a thread of its own until the object ends.
class HeldMutex {
public:
    // The mutex belongs to the thread that took it, so one thread takes it, holds it and releases
    // it. Taken on the test's own thread it would stop nothing, since a thread can enter a mutex
    // it already owns. The constructor returns once held_ is set, so the lock is surely held from
    // the next statement on.
    explicit HeldMutex(const std::u16string& name) {
        thread_ = std::thread([this, name] {
            HANDLE m = CreateMutexW(nullptr, FALSE, name.c_str());
            WaitForSingleObject(m, INFINITE);
            held_ = true;
            while (!done_) usleep(1000);
            ReleaseMutex(m);
            CloseHandle(m);
        });
        while (!held_) usleep(1000);
    }
    // done_ has to be set before the join, or the thread would go on polling and the join would
    // never return. When the destructor ends, the mutex is free again.
    ~HeldMutex() {
        done_ = true;
        thread_.join();
    }

private:
    std::thread thread_;
    // Both flags cross between the two threads, hence atomics. The thread starts in the
    // constructor's body, after these members have been initialized.
    std::atomic<bool> held_{false}, done_{false};
};

// The name of an archive's lock: the SHA-1 report of the UTF-16LE text.
std::u16string LockName(const std::u16string& text) {
    std::string bytes;
    for (char16_t c : text) {
        // Low byte first: u'q' (0x0071) goes into the hash as the bytes 71 00.
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    CSHA1 sha;
    sha.Update(bytes.data(), bytes.size());
    sha.Final();
    return sha.ReportHashWide();
}
// "/tmp/a.zip" becomes u"\tmp\a.zip", the form in which a handler reports its root path.
std::u16string Backslashed(std::string path) {
    for (char& c : path) c = c == '/' ? '\\' : c;
    return W(path);
}
// Turns "/tmp/Store/App.zip" into u"\tmp\store\app.zip", the spelling used inside lock names. The
// cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes of UTF-8 text can have.
std::u16string Lowered(std::string path) {
    for (char& c : path) c = c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return W(path);
}

// Each test gets a store directory for its archives and a log file to search. Loader goes through
// the COM module loader, which picks the handler from the scheme, while Handler calls a factory
// directly and can set the lock wait.
class ArchiveHandlers : public qv::test::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        dir_ = MakeDir("Store");
        log_ = root() + "/ui.log";
        // A fatal failure inside a helper ends just that helper; the wrapper makes it end SetUp as
        // well.
        ASSERT_NO_FATAL_FAILURE(qv::test::SetMachineText(u"SOFTWARE\\Corvanne\\Tessaly\\Logging-Ui", nullptr, W("file," + log_ + ",65535")));
        qv::test::SetMachineDword("SOFTWARE\\Corvanne\\Tessaly\\ArchiveManager", "PasswordIterations", 1000);
        // The handlers made here directly log through this program's logger, opened for this root.
        log = std::make_unique<qv::ObjectLog>("QVDOMFX");
    }
    void TearDown() override {
        // The logger goes before the base class tears down, the reverse of the order in SetUp.
        log.reset();
        ComTest::TearDown();
    }
    // A zip made by the zip tool from files (name, content) below the store,
    // their times the stamp when one is given.
    std::string Zip(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files, time_t stamp = 0) {
        // Sources of an earlier archive with the same name are removed first, so a test can call
        // Zip twice for one name and get just the second set of files.
        std::string src = dir_ + "/src-" + name;
        fs::remove_all(src);
        std::string list;
        for (const auto& [file, content] : files) {
            fs::create_directories(fs::path(src + "/" + file).parent_path());
            EXPECT_TRUE(qv::test::WriteFile(src + "/" + file, content));
            // The stamp is set as access and modification time. Two archives made with the same
            // stamp therefore hold entries of equal time, whatever their content.
            struct timespec times[2] = {{stamp, 0}, {stamp, 0}};
            if (stamp) {
                EXPECT_EQ(0, utimensat(AT_FDCWD, (src + "/" + file).c_str(), times, 0));
            }
            // Files are passed by name in the order given, which fixes the order of the entries;
            // the listing tests compare that order exactly. The single quotes mean that a name
            // must not contain one itself.
            list += " '" + file + "'";
        }
        std::string zip = dir_ + "/" + name;
        int code = -1;
        // Running inside the source folder keeps the entry names relative, and so the archive's
        // own path has to be absolute. The old archive is deleted first because zip would
        // otherwise update it and keep its other entries.
        qv::test::RunCommand("cd '" + src + "' && rm -f '" + zip + "' && zip -q -X '" + zip + "'" + list + " 2>&1", &code);
        EXPECT_EQ(0, code);
        return zip;
    }
    // A secured archive with the entries, protected by the token, made through the archives component.
    std::string Secured(const std::string& name, const std::vector<std::pair<std::u16string, std::u16string>>& entries,
                        const char16_t* token) {
        return qv::test::SecuredArchive(dir_ + "/" + name, token, entries);
    }
    qv::ComPtr<IDOMFXModuleLoader> Loader(const std::u16string& rootPath, HRESULT expected = S_OK) {
        qv::ComPtr<IDOMFXModuleLoader> l;
        EXPECT_EQ(S_OK, CoCreateInstance(CLSID_DOMFXModuleLoader, nullptr, CLSCTX_ALL, IID_IDOMFXModuleLoader, l.put_void()));
        // The loader is returned even when a failure is expected, so a caller may ignore it and
        // rely on this check. EXPECT is used since the ASSERT macros cannot stand in a function
        // that returns a value.
        EXPECT_EQ(expected, l->put_RootPath(qv::Bstr(rootPath)));
        return l;
    }
    qv::ComPtr<IDOMFXProtocolHandler> Handler(bool zip, unsigned waitMs) {
        qv::ComPtr<IDOMFXProtocolHandler> h;
        // Both factories share one signature, so the flag just picks the function. The handler
        // comes back without a root path, and the caller has to set one before asking for items.
        EXPECT_EQ(S_OK, (zip ? CreateZipProtocolHandler : CreateSAMProtocolHandler)(waitMs, nullptr, IID_IDOMFXProtocolHandler,
                                                                                   h.put_void()));
        return h;
    }
    // Without hr a failed call shows up just as text that does not match, so tests of failures
    // pass hr.
    static std::u16string Get(IDOMFXProtocolHandler* h, const std::u16string& item, HRESULT* hr = nullptr) {
        qv::Bstr data;
        HRESULT r = h->GetItem(qv::Bstr(item), eDecodeUTF8ToUnicode, data.put());
        if (hr) *hr = r;
        return Text(data);
    }
    static std::u16string List(IDOMFXProtocolHandler* h, const char16_t* filter, HRESULT* hr = nullptr) {
        qv::Bstr list;
        HRESULT r = h->GetItemList(qv::Bstr(filter), list.put());
        if (hr) *hr = r;
        return Text(list);
    }
    // The handler's path is converted to the native form, so the result can go straight to file
    // calls and be compared with PackageCacheFolder.
    static std::string FilePath(IDOMFXProtocolHandler* h, const std::u16string& item, HRESULT* hr = nullptr) {
        qv::Bstr path;
        HRESULT r = h->GetItemFilePath(qv::Bstr(item), path.put());
        if (hr) *hr = r;
        return qv::fs::NativePath(path.str());
    }
    std::string Log() const { return qv::test::ReadFile(log_); }

    std::string dir_, log_;
    std::unique_ptr<qv::ObjectLog> log;
};

TEST_F(ArchiveHandlers, ZipItemsAreReadBelowTheContextPathAndListedWithFullNames) {
    std::string zip = Zip("app.two.zip", {{"ui/en/start.xml", "<a/>"}, {"ui/en/page.xml", "l1\r\nl2"}, {"ui/de/page.xml", "de"},
                                          {"top.txt", "top"}});
    // The address names an item, and the item's folder becomes the context path: ui/en/start.xml
    // gives ui\en.
    auto loader = Loader(u"QVPUZIP:///" + W(zip) + u"/ui/en/start.xml");
    qv::ComPtr<IDOMFXProtocolHandler> h;
    ASSERT_EQ(S_OK, loader->get_ProtocolHandler(h.put()));
    qv::Bstr protocol, context, full, rootPath;
    ASSERT_EQ(S_OK, h->get_Protocol(protocol.put()));
    EXPECT_EQ(u"QVPUZIP:///", Text(protocol));
    ASSERT_EQ(S_OK, h->get_ContextPath(context.put()));
    EXPECT_EQ(u"ui\\en", Text(context));
    ASSERT_EQ(S_OK, h->get_RootPath(rootPath.put()));
    EXPECT_EQ(u"QVPUZIP:///" + Backslashed(zip), Text(rootPath));
    ASSERT_EQ(S_OK, h->get_FullPath(full.put()));
    EXPECT_NE(std::u16string::npos, Text(full).find(u"app.two.zip\\ui\\en"));

    // The entry holds l1, CR, LF, l2; the line break arrives as a single LF.
    EXPECT_EQ(u"l1\nl2", Get(h.get(), u"page.xml"));
    // A leading slash starts from the top of the archive and passes over the context path ui\en. A
    // whole address, as in the next check, does the same.
    EXPECT_EQ(u"top", Get(h.get(), u"/top.txt"));
    EXPECT_EQ(u"de", Get(h.get(), u"QVPUZIP:///" + W(zip) + u"/ui/de/page.xml"));
    HRESULT hr = S_OK;
    Get(h.get(), u"missing.xml", &hr);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(E_NOTIMPL, h->SetItem(qv::Bstr(u"page.xml"), qv::Bstr(u"x"), 0));

    // The context path limits which entries are listed, yet the names stay complete from the top
    // of the archive, in the archive's own order.
    EXPECT_EQ(u"ui/en/start.xml,ui/en/page.xml", List(h.get(), nullptr));
    // The filter ignores case: PAGE finds page.xml and leaves out start.xml.
    EXPECT_EQ(u"ui/en/page.xml", List(h.get(), u"PAGE"));
    // A filter that matches nothing is no error: the list is empty and the status is S_FALSE,
    // which SUCCEEDED accepts.
    EXPECT_EQ(u"", List(h.get(), u"nothing", &hr));
    EXPECT_EQ(S_FALSE, hr);
    // A null context path moves back to the top, so all four entries are listed.
    ASSERT_EQ(S_OK, h->put_ContextPath(nullptr));
    EXPECT_EQ(u"ui/en/start.xml,ui/en/page.xml,ui/de/page.xml,top.txt", List(h.get(), nullptr));
}

TEST_F(ArchiveHandlers, ZipRootPathsWithThreeSeparatorsOrMoreNameThePathFromTheRoot) {
    std::string zip = Zip("rooted.zip", {{"ui/en/start.xml", "<start/>"}, {"ui/en/page.xml", "page"}, {"top.txt", "top"}});
    // The split allows a form with a doubled separator between folder and archive name, in the
    // middle of the path.
    std::string dir = zip.substr(0, zip.rfind('/')), name = zip.substr(zip.rfind('/') + 1);
    ASSERT_EQ('/', zip.front());
    // zip is a full path: "qvpuzip://" + zip has three separators.
    const std::u16string forms[] = {
        u"qvpuzip://" + W(zip),
        u"QVPUZIP:///" + W(zip),
        u"qvpuzip://" + W(dir) + u"//" + W(name),
        u"qvpuzip:////" + W(zip),
    };
    // The forms start with three, four, three and five separators, and each must reach the same
    // archive with the same context path.
    for (const std::u16string& form : forms) {
        auto loader = Loader(form + u"/ui/en/start.xml");
        qv::Bstr page, top, whole;
        EXPECT_EQ(S_OK, loader->GetItem(qv::Bstr(u"page.xml"), eDecodeUTF8ToUnicode, page.put())) << qv::ToUtf8(form);
        EXPECT_EQ(u"page", Text(page)) << qv::ToUtf8(form);
        EXPECT_EQ(S_OK, loader->GetItem(qv::Bstr(u"/top.txt"), eDecodeUTF8ToUnicode, top.put())) << qv::ToUtf8(form);
        EXPECT_EQ(u"top", Text(top)) << qv::ToUtf8(form);
        // The document reads the item it was given by its whole address.
        EXPECT_EQ(S_OK, loader->GetItem(qv::Bstr(form + u"/ui/en/start.xml"), eDecodeUTF8ToUnicode, whole.put())) << qv::ToUtf8(form);
        EXPECT_EQ(u"<start/>", Text(whole)) << qv::ToUtf8(form);
        qv::ComPtr<IDOMFXProtocolHandler> h;
        ASSERT_EQ(S_OK, loader->get_ProtocolHandler(h.put()));
        qv::Bstr rootPath;
        ASSERT_EQ(S_OK, h->get_RootPath(rootPath.put()));
        // However the address was spelled, the root is reported in one normal form.
        EXPECT_EQ(u"QVPUZIP:///" + Backslashed(zip), Text(rootPath)) << qv::ToUtf8(form);
    }
    // Nothing after the separators names no archive.
    Loader(u"qvpuzip:///", E_INVALIDARG);
    // The returned loader is dropped; the check is the status that Loader compares.
    Loader(u"qvpuzip:////", E_INVALIDARG);
}

TEST_F(ArchiveHandlers, TheZipCacheIsReusedWhileThePackageIsUnchangedAndNeverServesAChangedOne) {
    // With one stamp for both packages, and "first" and "later" both five characters long, size
    // and time cannot tell the two entries apart.
    const time_t stamp = 1600000000;
    std::string zip = Zip("pages.zip", {{"ui/a.xml", "first"}}, stamp);
    auto loader = Handler(true, 5000);
    ASSERT_EQ(S_OK, loader->put_RootPath(qv::Bstr(u"QVPUZIP:///" + W(zip))));
    std::string file = FilePath(loader.get(), u"ui/a.xml");
    EXPECT_EQ(qv::PackageCacheFolder(zip) + "/ui/a.xml", file);
    // A find result of 0 means that the path begins with this prefix.
    EXPECT_EQ(0u, file.find(root() + "/cache/qv/packages/pages-"));
    EXPECT_EQ("first", qv::test::ReadFile(file));
    // The same package: the copy is taken as it is.
    struct stat st {};
    // The times are read before the copy is overwritten, so they can be put back afterwards.
    ASSERT_EQ(0, ::stat(file.c_str(), &st));
    // The cached copy is marked with text of the same length and given its old times, so it still
    // looks untouched. Reading FIRST back later proves that the entry was not extracted again.
    ASSERT_TRUE(qv::test::WriteFile(file, "FIRST"));
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(0, utimensat(AT_FDCWD, file.c_str(), times, 0));
    // The backslash spelling has to lead to the same cached file as ui/a.xml.
    EXPECT_EQ(file, FilePath(loader.get(), u"ui\\a.xml"));
    EXPECT_EQ("FIRST", qv::test::ReadFile(file));
    EXPECT_NE(std::string::npos, Log().find("pulling file from cache directory"));
    // A new package at the same path, its entry of the same size and time:
    // its own bytes, from a folder of its own; the old copies are gone.
    loader = nullptr;
    Zip("pages.zip", {{"ui/a.xml", "later"}}, stamp);
    loader = Loader(u"QVPUZIP:///" + W(zip));
    std::string next = FilePath(loader.get(), u"ui/a.xml");
    EXPECT_NE(file, next);
    EXPECT_EQ("later", qv::test::ReadFile(next));
    // Two steps up from .../ui/a.xml is the old package's cache folder itself, so the whole folder
    // has to be gone, not just the file.
    EXPECT_FALSE(fs::exists(fs::path(file).parent_path().parent_path()));
    // Another package of the same name elsewhere has a folder of its own.
    std::string other = MakeDir("elsewhere") + "/pages.zip";
    // The copy has the same bytes and file name, so its different folder cannot come from either
    // of those.
    fs::copy_file(zip, other);
    EXPECT_NE(qv::PackageCacheFolder(zip), qv::PackageCacheFolder(other));
    EXPECT_EQ(next, FilePath(loader.get(), u"ui/a.xml"));
}

TEST_F(ArchiveHandlers, APackageInAReadOnlyFolderIsServedAndNothingIsWrittenBesideIt) {
    std::string content = MakeDir("install/content"), zip = content + "/pages.zip";
    // Zip also leaves its source folder in the store, so the finished archive is moved and the
    // content folder holds nothing else.
    fs::rename(Zip("pages.zip", {{"ui/a.xml", "alpha"}, {"tray.ico", "icon"}}), zip);
    // Write access is taken away after the move, because renaming into a folder needs it. It is
    // given back at the end of the test.
    ASSERT_EQ(0, ::chmod(content.c_str(), 0555));
    // The archive has no ui/start.xml. The address still serves to set the context path ui, from
    // which a.xml is then read.
    auto loader = Loader(u"QVPUZIP:///" + W(zip) + u"/ui/start.xml");
    EXPECT_EQ(u"alpha", Get(loader.get(), u"a.xml"));
    std::string icon = FilePath(loader.get(), u"/tray.ico");
    EXPECT_EQ("icon", qv::test::ReadFile(icon));
    EXPECT_EQ(0u, icon.find(root() + "/cache/"));
    std::vector<std::string> beside;
    // The folder is listed as well because its mode alone does not stop a process running as root
    // from writing there.
    for (const auto& e : fs::directory_iterator(content)) beside.push_back(e.path().filename().string());
    EXPECT_EQ(std::vector<std::string>{"pages.zip"}, beside);
    ::chmod(content.c_str(), 0755);
}

TEST_F(ArchiveHandlers, ItemsAndEntriesNeverLeaveTheArchiveOrItsCache) {
    std::string zip = dir_ + "/hostile.zip";
    {
        qv::ComPtr<IZipArchive> z;
        ASSERT_EQ(S_OK, z.CoCreateInstance(CLSID_ZipArchive, CLSCTX_INPROC_SERVER));
        ASSERT_EQ(S_OK, z->NewArchive(qv::Bstr(W(zip))));
        // The entries are added through the component, which takes a name as given, whereas Zip
        // names its entries after files on disk.
        for (const char16_t* name : {u"../evil.txt", u"/abs/evil.txt", u"ok/a.txt"}) {
            // The BSTR carries four raw bytes, not UTF-16 text, so the entry's content is exactly
            // "evil".
            qv::Bstr data;
            *data.put() = SysAllocStringByteLen("evil", 4);
            ASSERT_EQ(S_OK, z->AddStream(qv::Bstr(name), data, 0, qv::Bstr(u"")));
        }
        ASSERT_EQ(S_OK, z->CloseArchive());
    }
    std::string outside = MakeDir("outside"), cache = qv::PackageCacheFolder(zip);
    // The link sits inside the package's cache folder and points out of it. Extracting to
    // /link/evil.txt through it would put a file in outside, which the test later requires to be
    // empty.
    fs::create_directory_symlink(outside, cache + "/link");
    auto h = Handler(true, 5000);
    ASSERT_EQ(S_OK, h->put_RootPath(qv::Bstr(u"QVPUZIP:///" + W(zip) + u"/ok/a.txt")));
    EXPECT_EQ(u"evil", Get(h.get(), u"a.txt"));
    // The context path is ok, so ../evil.txt would still land at the top of the archive, yet it is
    // refused too. The encoded cases hide separators and dots: %2e is a dot, %2f a slash and %5c a
    // backslash. The others use a drive letter, another archive's address and the planted link.
    struct Case {
        const char16_t* item;
    } cases[] = {{u"../evil.txt"}, {u"..\\..\\evil.txt"}, {u"/../evil.txt"}, {u"%2e%2e/evil.txt"}, {u"a%2fb"}, {u"x%5c..%5cy"},
                 {u"C:\\evil.txt"}, {u"QVPUZIP:///other.zip/evil.txt"}, {u"/link/evil.txt"}};
    for (const Case& c : cases) {
        HRESULT hr = S_OK;
        FilePath(h.get(), c.item, &hr);
        EXPECT_EQ(E_FAIL, hr) << qv::test::U8(c.item);
        qv::Bstr data;
        EXPECT_TRUE(FAILED(h->GetItem(qv::Bstr(c.item), 0, data.put()))) << qv::test::U8(c.item);
    }
    // An absolute entry name is taken from the top of the archive, inside the cache.
    HRESULT hr = S_OK;
    std::string file = FilePath(h.get(), u"/abs/evil.txt", &hr);
    // Refusing the entry is acceptable as well; if a path is returned, it has to be below the
    // cache folder.
    if (SUCCEEDED(hr)) {
        EXPECT_EQ(cache + "/abs/evil.txt", file);
    }
    EXPECT_FALSE(fs::exists(dir_ + "/evil.txt"));
    EXPECT_FALSE(fs::exists("/abs/evil.txt"));
    EXPECT_TRUE(fs::is_empty(outside));
    // From ok the first .. reaches the top and the second goes above it. The context path reports
    // this as E_INVALIDARG, where items give E_FAIL.
    EXPECT_EQ(E_INVALIDARG, h->put_ContextPath(qv::Bstr(u"ok/../..")));
    EXPECT_NE(std::string::npos, Log().find("error: item path leaves the root!!!"));
}

TEST_F(ArchiveHandlers, ZipCallsFailWhileAnotherHoldsTheArchiveLock) {
    std::string zip = Zip("locked.zip", {{"a.xml", "a"}});
    auto h = Handler(true, 50);
    // The root path is set before the lock is taken, because setting it needs the lock too, as the
    // second handler below shows.
    ASSERT_EQ(S_OK, h->put_RootPath(qv::Bstr(u"QVPUZIP:///" + W(zip))));
    {
        HeldMutex other(LockName(u"qvpufile:///" + Lowered(zip) + u":mutex"));
        HRESULT hr = S_OK;
        FilePath(h.get(), u"a.xml", &hr);
        EXPECT_EQ(HRESULT(0x80070102), hr);
        // A call that gave up on the lock must not have extracted anything.
        EXPECT_FALSE(fs::exists(qv::PackageCacheFolder(zip) + "/a.xml"));
        List(h.get(), nullptr, &hr);
        EXPECT_EQ(HRESULT(0x80070102), hr);
        auto again = Handler(true, 50);
        EXPECT_EQ(HRESULT(0x80070102), again->put_RootPath(qv::Bstr(u"QVPUZIP:///" + W(zip))));
    }
    // The same handler works once the block has ended and the mutex is free, so a timed-out wait
    // leaves it usable.
    EXPECT_EQ(qv::PackageCacheFolder(zip) + "/a.xml", FilePath(h.get(), u"a.xml"));
    EXPECT_EQ(u"a.xml", List(h.get(), nullptr));
}

TEST_F(ArchiveHandlers, SecuredItemsAreReadWrittenAndListedWithTheTokenKeptOut) {
    const char16_t* token = u"Tok3n-s3cret";
    std::string path = Secured("user.sam", {{u"ui\\en\\start.xml", u"<s/>"}, {u"ui\\en\\a.xml", u"alpha"}, {u"top.txt", u"top"}}, token);
    // The token stands between the archive's path and the item, after a colon:
    // user.sam:token/ui/en/start.xml.
    auto loader = Loader(u"QVPUSAM:///" + W(path) + u":" + token + u"/ui/en/start.xml");
    qv::ComPtr<IDOMFXProtocolHandler> h;
    ASSERT_EQ(S_OK, loader->get_ProtocolHandler(h.put()));
    qv::Bstr protocol, context, full;
    ASSERT_EQ(S_OK, h->get_Protocol(protocol.put()));
    EXPECT_EQ(u"QVPUSAM:///", Text(protocol));
    ASSERT_EQ(S_OK, h->get_ContextPath(context.put()));
    EXPECT_EQ(u"ui\\en", Text(context));
    ASSERT_EQ(S_OK, h->get_FullPath(full.put()));
    EXPECT_EQ(std::u16string::npos, Text(full).find(token));
    EXPECT_NE(std::u16string::npos, Text(full).find(u"user.sam\\ui\\en"));

    EXPECT_EQ(u"alpha", Get(h.get(), u"a.xml"));
    EXPECT_EQ(u"top", Get(h.get(), u"/top.txt"));
    EXPECT_EQ(u"alpha", Get(h.get(), u"QVPUSAM:///" + W(path) + u":" + token + u"/ui/en/a.xml"));
    // Written below the context path, read back, removed by empty data.
    ASSERT_EQ(S_OK, h->SetItem(qv::Bstr(u"b.xml"), qv::Bstr(u"beta"), 1));
    EXPECT_EQ(u"beta", Get(h.get(), u"b.xml"));
    // The filter is a pattern matched against the full name from the top of the archive: ^ ties it
    // to the start, and the dots stand for the backslashes in ui\en\b.xml.
    EXPECT_EQ(u"ui\\en\\b.xml", List(h.get(), u"^ui.en.b"));
    ASSERT_EQ(S_OK, h->SetItem(qv::Bstr(u"b.xml"), nullptr, 0));
    HRESULT hr = S_OK;
    Get(h.get(), u"b.xml", &hr);
    EXPECT_TRUE(FAILED(hr));
    // Just the part below ui\en is listed, so top.txt is missing although the archive holds it.
    std::u16string all = List(h.get(), nullptr);
    EXPECT_NE(std::u16string::npos, all.find(u"ui\\en\\start.xml"));
    EXPECT_EQ(std::u16string::npos, all.find(u"top.txt"));
    qv::Bstr file;
    ASSERT_EQ(S_OK, h->GetItemFilePath(qv::Bstr(u"a.xml"), file.put()));
    EXPECT_FALSE(file.view().empty());
    // Items that would leave the archive are refused before it is asked.
    for (const char16_t* item : {u"../x.xml", u"%2e%2e/x.xml", u"C:\\x.xml"}) {
        EXPECT_EQ(E_FAIL, h->SetItem(qv::Bstr(item), qv::Bstr(u"x"), 1)) << qv::test::U8(item);
        Get(h.get(), item, &hr);
        EXPECT_EQ(E_FAIL, hr) << qv::test::U8(item);
    }
    // Made directly, the handler logs here: no line carries the token.
    auto direct = Handler(false, 5000);
    ASSERT_EQ(S_OK, direct->put_RootPath(qv::Bstr(u"QVPUSAM:///" + W(path) + u":" + token + u"/ui/en/start.xml")));
    EXPECT_EQ(u"alpha", Get(direct.get(), u"QVPUSAM:///" + W(path) + u":" + token + u"/ui/en/a.xml"));
    ASSERT_EQ(S_OK, direct->put_AccessToken(qv::Bstr(token), VARIANT_TRUE));
    EXPECT_EQ(u"alpha", Get(direct.get(), u"a.xml"));
    // A whole address has to name the handler's own archive. This one names another and fails,
    // which also sends an address with a token through the error path.
    Get(direct.get(), u"QVPUSAM:///elsewhere.sam:" + std::u16string(token) + u"/a.xml", &hr);
    EXPECT_EQ(E_FAIL, hr);
    std::string log = Log();
    // These two finds prove that the calls and the refused address did reach the log; without them
    // an empty log would pass the token check.
    EXPECT_NE(std::string::npos, log.find("CDOMFXSAMProtocolHandler::GetItem - Enter")) << log;
    EXPECT_NE(std::string::npos, log.find("elsewhere.sam")) << log;
    EXPECT_EQ(std::string::npos, log.find(qv::test::U8(token))) << log;
}

TEST_F(ArchiveHandlers, AWrongTokenReadsNothing) {
    std::string path = Secured("other.sam", {{u"a.xml", u"alpha"}}, u"right-token");
    HRESULT hr = S_OK;
    auto wrong = Handler(false, 5000);
    // Setting the root path succeeds even with the wrong token; the failure comes when an item is
    // read.
    ASSERT_EQ(S_OK, wrong->put_RootPath(qv::Bstr(u"QVPUSAM:///" + W(path) + u":wrong-token/a.xml")));
    Get(wrong.get(), u"a.xml", &hr);
    EXPECT_TRUE(FAILED(hr));
    auto none = Loader(u"QVPUSAM:///" + W(path));
    Get(none.get(), u"a.xml", &hr);
    EXPECT_TRUE(FAILED(hr));
    auto right = Loader(u"QVPUSAM:///" + W(path));
    // Here the address has no token, and it is handed over separately after the root path.
    ASSERT_EQ(S_OK, right->put_AccessToken(qv::Bstr(u"right-token"), VARIANT_FALSE));
    EXPECT_EQ(u"alpha", Get(right.get(), u"a.xml"));
    EXPECT_EQ(std::string::npos, Log().find("wrong-token"));
    EXPECT_EQ(std::string::npos, Log().find("right-token"));
}

TEST_F(ArchiveHandlers, SecuredCallsFailWhileAnotherHoldsTheArchiveLock) {
    std::string path = Secured("locked.sam", {{u"a.xml", u"alpha"}}, u"tk");
    auto h = Handler(false, 50);
    ASSERT_EQ(S_OK, h->put_RootPath(qv::Bstr(u"QVPUSAM:///" + W(path) + u":tk")));
    qv::Bstr archive;
    {
        qv::Bstr rootPath;
        ASSERT_EQ(S_OK, h->get_RootPath(rootPath.put()));
        std::u16string p = rootPath.str().substr(11);
        // The slashes put in here are turned back into backslashes by Lowered, so the net change
        // is to lower case. ToUtf8 is needed because Lowered takes a narrow string.
        for (char16_t& c : p) c = c == u'\\' ? u'/' : c;
        // Secured archives use their own scheme, qvpusam, in the lock text, unlike zips with
        // qvpufile.
        HeldMutex other(LockName(u"qvpusam:///" + Lowered(qv::ToUtf8(p)) + u":mutex"));
        HRESULT hr = S_OK;
        Get(h.get(), u"a.xml", &hr);
        EXPECT_EQ(HRESULT(0x80070102), hr);
        EXPECT_EQ(HRESULT(0x80070102), h->SetItem(qv::Bstr(u"b.xml"), qv::Bstr(u"beta"), 1));
        List(h.get(), nullptr, &hr);
        EXPECT_EQ(HRESULT(0x80070102), hr);
        FilePath(h.get(), u"a.xml", &hr);
        EXPECT_EQ(HRESULT(0x80070102), hr);
    }
    EXPECT_EQ(u"alpha", Get(h.get(), u"a.xml"));
    // The backslash makes the dot literal, so the pattern asks for names that begin with "a.".
    EXPECT_EQ(u"a.xml", List(h.get(), u"^a\\."));
}

}  // namespace
}  // namespace domfx::test
