// The session user's name and the session account: the credentials
// manager's sources in order, their caching in the session-info wrapper,
// and the per-user settings of the protected folder.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include "CredentialsManager.h"
#include "SessionInfo.h"
#include "WssCredentials.h"
#include "common/CPComPtr.h"
#include "common/CPException.h"
#include "crypto/protected.h"
#include "wss_test.h"

namespace wsstest {
namespace {

// Gives each credentials test its own record and an environment without WF_USERNAME. The variable
// belongs to the whole process, so it is cleared on the way out too; a name left behind would be
// taken before the host controller's in a later test.
class CredentialsTest : public qv::test::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        unsetenv("WF_USERNAME");
        record_ = std::make_unique<Record>(root());
    }
    void TearDown() override {
        unsetenv("WF_USERNAME");
        ComTest::TearDown();
    }
    static qv::ComPtr<ISessionInfoWrapper> Wrapper() {
        qv::ComPtr<ISessionInfoWrapper> w;
        EXPECT_EQ(S_OK, qv::CreateByProgId(VIPROGID_SessionInfoWrapper, w));
        return w;
    }
    // Folds a failed read and a null name into "(none)", so that a cached empty string, which
    // reads as "", can still be told from nothing cached.
    static std::string Cached(ISessionInfoWrapper* w) {
        qv::Bstr name;
        return SUCCEEDED(w->GetCachedUserName(name.put())) && !name.null() ? name.utf8() : "(none)";
    }
    std::unique_ptr<Record> record_;
};

// GetName tries the wrapper's cache, then WF_USERNAME, then the host controller, and stores what
// it found in the wrapper. The rows fill several sources at once with different letters, so the
// result shows which one was used.
TEST_F(CredentialsTest, TheNameComesFromTheFirstSourceThatHasOne) {
    struct Case {
        const char* what;
        bool wrapper;
        const char* cached;      // null: nothing cached
        // Set but empty differs from unset: the empty value is taken as the name and the
        // controller is not asked. An empty cached name, in contrast, is passed over.
        const char* environment; // null: unset
        const char* controller;  // null: the controller has no name
        const char* name;        // null: GetName throws
        // Compared only in rows with a wrapper; the "" in the others is a filler.
        const char* cachedAfter;
        // Tells whether the search got as far as the controller, seen from whether the record
        // holds a call.
        bool controllerAsked;
    } cases[] = {
        {"the cache first", true, "c", "e", "k", "c", "c", false},
        {"then the environment", true, nullptr, "e", "k", "e", "e", false},
        {"an empty environment value counts", true, nullptr, "", "k", "", "", false},
        {"then the host controller", true, nullptr, nullptr, "k", "k", "k", true},
        {"an empty cache is no name", true, "", nullptr, "k", "k", "k", true},
        {"no source at all", true, nullptr, nullptr, nullptr, nullptr, "(none)", true},
        {"no wrapper, the environment", false, nullptr, "e", "k", "e", "", false},
        {"no wrapper, the controller", false, nullptr, nullptr, "k", "k", "", true},
        {"no wrapper, nothing", false, nullptr, nullptr, nullptr, nullptr, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Also drops the controller's name from the row before; otherwise "no source at all" would
        // still find "k".
        record_->Clear();
        if (c.controller) record_->Answer("controller.name", c.controller);
        if (c.environment) {
            setenv("WF_USERNAME", c.environment, 1);
        } else {
            unsetenv("WF_USERNAME");
        }
        qv::ComPtr<ISessionInfoWrapper> w;
        if (c.wrapper) {
            w = Wrapper();
            if (c.cached) {
                ASSERT_EQ(S_OK, w->SetCachedUserName(qv::Bstr(qv::ToUtf16(c.cached))));
            }
        }
        wssjobs::CredentialsManager manager(w.get());
        // Stays empty when GetName throws, so the rows without a name compare nullopt with
        // nullopt, and a missing exception shows up as a difference.
        std::optional<std::string> name;
        try {
            name = manager.GetName();
        } catch (const CPException& e) {
            EXPECT_EQ(E_FAIL, e.code());
            EXPECT_STREQ("CredentialsManager::GetName() failed.\n", e.what());
        }
        EXPECT_EQ(c.name ? std::optional<std::string>(c.name) : std::nullopt, name);
        if (w) {
            EXPECT_EQ(c.cachedAfter, Cached(w.get()));
        }
        EXPECT_EQ(c.controllerAsked, !record_->Take().empty());
    }
}

// The cache lives in the wrapper and not in the manager: a new manager on the same wrapper still
// says "first" after the variable changed, while one on a new wrapper reads "second".
TEST_F(CredentialsTest, ASecondManagerOnTheWrapperUsesTheCachedName) {
    auto w = Wrapper();
    setenv("WF_USERNAME", "first", 1);
    EXPECT_EQ("first", wssjobs::CredentialsManager(w.get()).GetName());
    setenv("WF_USERNAME", "second", 1);
    EXPECT_EQ("first", wssjobs::CredentialsManager(w.get()).GetName());
    // The temporary wrapper lives to the end of the full expression, so the raw pointer stays
    // valid through GetName.
    EXPECT_EQ("second", wssjobs::CredentialsManager(Wrapper().get()).GetName());
}

// The file's account is used only if it has a UserName that is not empty and a Password line,
// which may be empty. Otherwise both values fall back together, to Guest with an empty password,
// so a lone "Password=pw" does not end up with Guest. The lines may come in either order, and a
// value runs on past later equals signs: "Password=s3cret=x" gives "s3cret=x".
TEST_F(CredentialsTest, TheSessionAccountIsTheUsersSettingOrTheGuest) {
    struct Case {
        const char* what;
        const char* file;  // null: no settings file
        std::u16string user, password;
    } cases[] = {
        {"no settings", nullptr, u"Guest", u""},
        {"both settings", "UserName=ann\nPassword=s3cret=x\n", u"ann", u"s3cret=x"},
        {"line ends of either kind, an explicit empty password", "Password=\r\nUserName=ann\r\n", u"ann", u""},
        {"a user without a password", "UserName=Administrator\n", u"Guest", u""},
        {"a password without a user", "Password=pw\n", u"Guest", u""},
        {"an empty user", "UserName=\nPassword=pw\n", u"Guest", u""},
        {"other lines only", "# nothing\n", u"Guest", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = qv::crypto::ProtectedFolder() + "/" + wssjobs::kCredentialsFile;
        std::remove(path.c_str());
        if (c.file) {
            std::string text = c.file;
            ASSERT_TRUE(qv::crypto::WriteProtectedFile(wssjobs::kCredentialsFile,
                                                       qv::crypto::ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
        }
        // The rows replace the file and read it again with no pause, so SessionCredentials has to
        // notice a new file at once.
        wssjobs::Credentials got = wssjobs::SessionCredentials();
        EXPECT_EQ(c.user, got.userName);
        EXPECT_EQ(c.password, got.password);
    }
}

// The kept settings file answers what the protected folder's own read
// answers, whatever happened to the file or the folder since it was kept.
TEST_F(CredentialsTest, TheKeptSettingsFileReadsAsTheProtectedFolderReadsIt) {
    using namespace std::chrono_literals;
    // Well above the file system's timestamp tick, which is all a settle needs.
    constexpr auto kSettle = 40ms;
    const std::string name = wssjobs::kCredentialsFile;
    const std::string dir = qv::crypto::ProtectedFolder();
    const std::string path = dir + "/" + name;
    const std::string other = dir + "/other-settings";
    // ASSERT_TRUE in a lambda leaves just the lambda: a failed write is reported, but the row goes
    // on.
    auto put = [&](const std::string& text) {
        ASSERT_TRUE(qv::crypto::WriteProtectedFile(
            name, qv::crypto::ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
    };
    // The same file written again: its inode stays.
    auto overwrite = [&](const std::string& text) {
        // There is no O_CREAT here, so the file must already exist; its mode is kept along with
        // its inode.
        int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(static_cast<ssize_t>(text.size()), write(fd, text.data(), text.size()));
        close(fd);
    };
    // Both texts are 27 bytes long, so a cache that compared sizes would take b for a.
    const std::string a = "UserName=ann\nPassword=aaaa\n", b = "UserName=bob\nPassword=bbbb\n";
    struct Case {
        const char* what;
        std::function<void()> first;  // the file the cache keeps
        // Where this is false, the change follows the first read directly. Both versions may then
        // carry the same timestamp, and the cache must not trust an equal one that is so recent.
        bool settled;                 // the change comes after the first read settled
        std::function<void()> change;
    } cases[] = {
        {"no file", [&] { std::remove(path.c_str()); }, true, [] {}},
        {"an unchanged file", [&] { put(a); }, true, [] {}},
        {"a file written anew", [&] { put(a); }, true, [&] { put(b); }},
        {"a file written over in place", [&] { put(a); }, true, [&] { overwrite(b); }},
        {"a file written over in place at once", [&] { put(a); }, false, [&] { overwrite(b); }},
        {"a file written anew at once", [&] { put(a); }, false, [&] { put(b); }},
        {"a file that appears", [&] { std::remove(path.c_str()); }, true, [&] { put(b); }},
        {"a file removed", [&] { put(a); }, true, [&] { std::remove(path.c_str()); }},
        {"a file opened to others", [&] { put(a); }, true, [&] { chmod(path.c_str(), 0644); }},
        {"a file made unreadable", [&] { put(a); }, true, [&] { chmod(path.c_str(), 0); }},
        {"a file turned into a link",
         [&] {
             // The link's target is written by the protected writer as well and then moved aside,
             // so its contents are valid settings and the link itself is what the row tests.
             put(b);
             std::rename(path.c_str(), other.c_str());
             put(a);
         },
         true,
         [&] {
             std::remove(path.c_str());
             ASSERT_EQ(0, symlink(other.c_str(), path.c_str()));
         }},
        {"a folder opened to others", [&] { put(a); }, true, [&] { chmod(dir.c_str(), 0755); }},
        {"a folder moved away", [&] { put(a); }, true, [&] { ASSERT_EQ(0, std::rename(dir.c_str(), (dir + "-moved").c_str())); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new cache per row, so nothing kept from an earlier row can answer.
        wssjobs::ProtectedFileCache cache(name, kSettle);
        c.first();
        if (c.settled) std::this_thread::sleep_for(kSettle + 20ms);
        // This read fills the cache; without it the change would have nothing outdated to meet.
        EXPECT_EQ(qv::crypto::ReadProtectedFile(name), cache.Read());
        c.change();
        // The first read after the change has to notice it; the second shows that what the first
        // one kept is right too.
        for (int again = 0; again < 2; ++again) {
            auto got = cache.Read();
            // The folder is made or made private again as the protected folder's own read does.
            struct stat st;
            // The folder is looked at before ReadProtectedFile runs again below, since that call
            // repairs the folder itself and would hide a cache read that had not.
            ASSERT_EQ(0, lstat(dir.c_str(), &st));
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            // No bits for group or others may be left: after the chmod to 0755 this mask would
            // give 055 until the folder is made private again.
            EXPECT_EQ(0u, st.st_mode & 077);
            EXPECT_EQ(qv::crypto::ReadProtectedFile(name), got);
        }
        std::remove(path.c_str());
        std::remove(other.c_str());
    }
}

// A watched settings file answers without a look only until anything
// that could change its answer happens to the file, its folder or a folder
// above; the same changes read the same way without the watch.
TEST_F(CredentialsTest, EveryChangeToAWatchedSettingsFileIsHeard) {
    using namespace std::chrono_literals;
    constexpr auto kSettle = 40ms;  // well above the file system's timestamp tick
    const std::string name = wssjobs::kCredentialsFile;
    const std::string dir = qv::crypto::ProtectedFolder();
    const std::string path = dir + "/" + name;
    // The protected folder's parent, which one of the rows below replaces.
    const std::string above = dir.substr(0, dir.rfind('/'));
    const std::string other = dir + "/other-settings";
    const std::string outside = root() + "/outside-settings";
    const std::string rootAgain = root() + "/another-root";
    // Giving files away needs the superuser, so the rows that change owners are skipped for other
    // users.
    const bool owner = geteuid() == 0;
    // Finds out whether this system grants an inotify instance. Where it does not, Watched() must
    // stay false and the reads must still be right.
    const int probe = inotify_init1(IN_CLOEXEC);
    const bool notifying = probe >= 0;
    if (probe >= 0) close(probe);
    // The lambda hides the system's write, hence the qualified call inside. Its 0600 applies only
    // to a file it creates; an existing one keeps its inode and mode.
    auto write = [](const std::string& to, const std::string& text) {
        int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << to;
        ASSERT_EQ(static_cast<ssize_t>(text.size()), ::write(fd, text.data(), text.size()));
        close(fd);
    };
    auto put = [&](const std::string& text) {
        ASSERT_TRUE(qv::crypto::WriteProtectedFile(
            name, qv::crypto::ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
    };
    const std::string a = "UserName=ann\nPassword=aaaa\n", b = "UserName=bob\nPassword=bbbb\n";
    auto bytes = [](const std::string& text) { return qv::crypto::Bytes(text.begin(), text.end()); };
    const char* const qvRoot = getenv("QV_ROOT");
    ASSERT_NE(nullptr, qvRoot);
    // Copied, because the setenv calls below may invalidate the pointer that getenv returned.
    const std::string savedRoot = qvRoot;
    struct Case {
        const char* what;
        std::function<void()> first, change;
        // The expected contents are spelled out and not just compared with the protected read.
        // Opening the file or its folder to others leaves the text readable, while a link in the
        // file's place or a folder of another owner gives no value.
        std::optional<std::string> after;  // what a read finds after the change
        // Whether the change must end the watch, that is, turn Watched() false before the next
        // read.
        bool heard;
        bool needsOwner;  // changes owners: only for the superuser
    } cases[] = {
        {"nothing changes", [&] { put(a); }, [] {}, a, false, false},
        {"the file written over in place", [&] { put(a); }, [&] { write(path, b); }, b, true, false},
        {"the file replaced by a rename", [&] { put(a); },
         [&] {
             // Prepared under another name in the same folder, so the settings path gets a new
             // inode without being written to.
             write(other, b);
             ASSERT_EQ(0, std::rename(other.c_str(), path.c_str()));
         },
         b, true, false},
        {"the file written anew", [&] { put(a); }, [&] { put(b); }, b, true, false},
        {"the file opened to others", [&] { put(a); }, [&] { ASSERT_EQ(0, chmod(path.c_str(), 0644)); }, a, true, false},
        {"the file given to another owner", [&] { put(a); }, [&] { ASSERT_EQ(0, chown(path.c_str(), 4321, 4321)); }, a, true,
         true},
        {"the file removed", [&] { put(a); }, [&] { ASSERT_EQ(0, std::remove(path.c_str())); }, std::nullopt, true, false},
        {"a missing file appears", [&] { std::remove(path.c_str()); }, [&] { put(b); }, b, true, false},
        {"a missing file appears by a rename", [&] { std::remove(path.c_str()); },
         [&] {
             // inotify reports a file renamed into a folder as moved and not as created, so this
             // row needs more than the one before it.
             write(other, b);
             ASSERT_EQ(0, std::rename(other.c_str(), path.c_str()));
         },
         b, true, false},
        {"the file written through a link from elsewhere",
         [&] {
             // A second hard link outside the folder leads to the same inode. A write through it
             // raises no event on a watch of the folder, so hearing it takes a watch on the file
             // itself.
             put(a);
             ASSERT_EQ(0, link(path.c_str(), outside.c_str()));
         },
         [&] { write(outside, b); }, b, true, false},
        {"the file turned into a link", [&] { put(a); },
         [&] {
             write(other, b);
             ASSERT_EQ(0, std::remove(path.c_str()));
             ASSERT_EQ(0, symlink(other.c_str(), path.c_str()));
         },
         std::nullopt, true, false},
        {"the folder opened to others", [&] { put(a); }, [&] { ASSERT_EQ(0, chmod(dir.c_str(), 0755)); }, a, true, false},
        {"the folder given to another owner", [&] { put(a); }, [&] { ASSERT_EQ(0, chown(dir.c_str(), 4321, 4321)); },
         std::nullopt, true, true},
        {"the folder replaced", [&] { put(a); },
         [&] {
             // The old file stays untouched inside the moved folder. The path now leads to a
             // different folder and file, which a watch that follows inodes would not show by the
             // file's own events.
             ASSERT_EQ(0, std::rename(dir.c_str(), (dir + "-moved").c_str()));
             ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
             write(path, b);
         },
         b, true, false},
        {"a folder above replaced", [&] { put(a); },
         [&] {
             // Neither the settings file nor its folder changes here; just the name of the folder
             // above them does, so a watch on those two alone would stay silent.
             ASSERT_EQ(0, std::rename(above.c_str(), (above + "-moved").c_str()));
             ASSERT_EQ(0, mkdir(above.c_str(), 0700));
             ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
             write(path, b);
         },
         b, true, false},
        {"the settings moved to another root", [&] { put(a); },
         [&] {
             // The old file and folder stay as they were; the settings path moves because the
             // protected folder follows QV_ROOT. The write below makes no folders, so the row
             // relies on ProtectedFolder to have made the new one.
             setenv("QV_ROOT", rootAgain.c_str(), 1);
             const std::string there = qv::crypto::ProtectedFolder();
             write(there + "/" + name, b);
         },
         b, true, false},
    };
    // Undoes what any row may have done and runs before and after each one, so it must cope with
    // paths that do not exist. QV_ROOT comes back first, and the folder's owner and mode are
    // restored for the next row's writes.
    auto tidy = [&] {
        setenv("QV_ROOT", savedRoot.c_str(), 1);
        std::filesystem::remove_all(dir + "-moved");
        std::filesystem::remove_all(above + "-moved");
        std::filesystem::remove_all(rootAgain);
        if (owner) chown(dir.c_str(), 0, 0);
        chmod(dir.c_str(), 0700);
        std::remove(path.c_str());
        std::remove(other.c_str());
        std::remove(outside.c_str());
    };
    // The second round runs the same changes without a watch, where the cache has to find them by
    // looking at the file.
    for (const bool watch : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (watch ? ", watched" : ", looked at"));
            if (c.needsOwner && !owner) continue;
            tidy();
            // Made after the tidying, so that the clean-up's own changes are not heard as the
            // row's.
            wssjobs::ProtectedFileCache cache(name, kSettle, watch);
            c.first();
            // Sleeps 60 ms, past the 40 ms settle time, so that the very first read can already
            // start the watch.
            std::this_thread::sleep_for(kSettle + 20ms);
            EXPECT_EQ(qv::crypto::ReadProtectedFile(name), cache.Read());
            EXPECT_EQ(watch && notifying, cache.Watched());
            c.change();
            if (watch && notifying) {
                // Asked before any read, so Watched() itself has to take in the pending events. In
                // the row without a change it must still be true.
                EXPECT_EQ(!c.heard, cache.Watched());
            }
            for (int again = 0; again < 2; ++again) {
                // Read before the protected folder's own read below, which would otherwise have
                // put the folder right first.
                auto got = cache.Read();
                EXPECT_EQ(c.after ? std::optional(bytes(*c.after)) : std::nullopt, got);
                EXPECT_EQ(qv::crypto::ReadProtectedFile(name), got);
            }
            tidy();
        }
    }
}

}  // namespace
}  // namespace wsstest
