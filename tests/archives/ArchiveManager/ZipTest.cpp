// The zip component as callers and scripts reach it, and its archives as
// unzip and Python's zipfile read them.
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include "ArchiveFixture.h"
#include "DosTime.h"
#include "base/strconv.h"
#include "registry/registry.h"
#include "script.h"

namespace archtest {
namespace {

// Drives one zip component through its writing, listing and extracting calls and checks what it
// reports against the bytes that went in. Writing and reading share the single object in zip_, so
// the order of calls matters: NewArchive or OpenArchive comes first, AddStream switches to
// writing, and a listing or extraction switches back to reading. Some tests hand the finished
// archive to unzip or Python, or open one made by the zip tool, so that the format is judged from
// both sides.
class ZipTest : public ArchiveTest {
protected:
    // The fatal check in set-up keeps a test body from running with a null zip_.
    void SetUp() override {
        ArchiveTest::SetUp();
        zip_ = NewZip();
        ASSERT_TRUE(zip_);
    }
    // The component is released before the base cleans up, the reverse of the order in SetUp.
    void TearDown() override {
        zip_ = nullptr;
        ArchiveTest::TearDown();
    }
    // The content travels as a byte-counted BSTR, so NUL bytes and odd lengths survive. The result
    // is returned unchecked because one caller expects a failure.
    HRESULT Add(const char16_t* name, const std::string& bytes, ULONG modified = 0, const char16_t* comment = u"") {
        Bstr n(name), c(comment);
        Bstr d = BytesBstr(bytes);
        return zip_->AddStream(n, d, modified, c);
    }
    // A failed first lookup gives an empty list, and the walk ends at the first answer other than
    // S_OK, so an error halfway looks like a short list.
    std::vector<std::string> Names() {
        std::vector<std::string> out;
        Bstr n;
        if (zip_->FindFirstArchiveFile(n.put()) != S_OK) return out;
        out.push_back(n.utf8());
        while (zip_->FindNextArchiveFile(n.put()) == S_OK) out.push_back(n.utf8());
        return out;
    }
    // Fits numeric items only, since it reads ulVal; the comment, item 5, is a string and has to
    // be fetched directly. The checks are not fatal, so a failed lookup is recorded and the caller
    // still gets a number.
    ULONG Item(const char16_t* name, ULONG item) {
        Bstr n(name);
        qv::Variant v;
        EXPECT_EQ(S_OK, zip_->GetFileInfoItem(n, item, v.put()));
        EXPECT_EQ(VT_UI4, v.v.vt);
        return v.v.ulVal;
    }
    qv::ComPtr<IZipArchive> zip_;
};

TEST_F(ZipTest, RegistrationKeys) {
    qv::test::ExpectClassRegistered({.clsid = &CLSID_ZipArchive, .description = u"ArchiveManager Class",
                                     .progId = u"RADIZ.ArchiveManager.1", .versionIndependent = u"RADIZ.ArchiveManager",
                                     .threading = u"Apartment", .appId = &APPID_ArchiveManager, .typeLib = &LIBID_ArchiveManagerLib});
    qv::test::ExpectAppIdRegistered(APPID_ArchiveManager, u"ArchiveManager", "qvliArchives");

    // The secured class answers to two ProgIDs of each kind.
    qv::test::ExpectClassRegistered({.clsid = &CLSID_SecuredArchive, .description = u"SecuredArchive Class",
                                     .progId = u"RADIZ.SecuredArchiveMgr.1", .versionIndependent = u"RADIZ.SecuredArchive",
                                     .curVer = u"RADIZ.SecuredArchive.1"});
    // All four ProgIDs have to lead to this one class id, with or without the version number.
    const std::u16string clsid = qv::test::GuidText(CLSID_SecuredArchive);
    for (const char16_t* p : {u"RADIZ.SecuredArchive", u"RADIZ.SecuredArchiveMgr", u"RADIZ.SecuredArchive.1", u"RADIZ.SecuredArchiveMgr.1"})
        EXPECT_EQ(clsid, qv::test::ClassesRootValue(std::u16string(p) + u"\\CLSID", nullptr)) << qv::ToUtf8(p);
    // The second version-independent name points to the numbered form of the first, not to its own
    // numbered form.
    EXPECT_EQ(u"RADIZ.SecuredArchive.1", qv::test::ClassesRootValue(u"RADIZ.SecuredArchiveMgr\\CurVer", nullptr));

    // Unregistering comes last because every check above needs the keys in place.
    ASSERT_TRUE(qv::test::UnregisterModule("qvliArchives"));
    EXPECT_FALSE(qv::test::ClassesRootValue(qv::test::ClassKey(CLSID_ZipArchive), nullptr));
    EXPECT_FALSE(qv::test::ClassesRootValue(u"RADIZ.SecuredArchiveMgr\\CLSID", nullptr));
    EXPECT_FALSE(qv::test::ClassesRootValue(u"AppID\\qvliArchives.DLL", u"AppID"));
}

// One object goes through the whole cycle here: write, list, query, extract, close, reopen,
// append. Each step relies on the state the one before it left.
TEST_F(ZipTest, WriteSwitchReadAndItems) {
    Bstr path(W(Path("a.zip")));
    ASSERT_EQ(S_OK, zip_->NewArchive(path));
    // No empty entries.
    EXPECT_EQ(E_FAIL, Add(u"empty.txt", ""));
    ASSERT_EQ(S_OK, Add(u"sub\\page.html", "<p>page</p>", 0x5A2E6B3D, u"a comment"));
    // The explicit length of 3 matters: built from the bare literal, the string would end at the
    // first NUL and be the empty entry that is refused above.
    ASSERT_EQ(S_OK, Add(u"zero.bin", std::string("\0\0\1", 3), 0));
    // Reading completes the archive and reopens it.
    EXPECT_EQ((std::vector<std::string>{"sub\\page.html", "zero.bin"}), Names());
    // Names() has already walked to the end, so this further call shows that the end is answered
    // again, with an empty name.
    Bstr last;
    EXPECT_EQ(S_FALSE, zip_->FindNextArchiveFile(last.put()));
    EXPECT_EQ("", last.utf8());
    // Starting at -1 shows that the call wrote the count. Two entries also means the refused empty
    // one left nothing behind.
    LONG count = -1;
    EXPECT_EQ(S_OK, zip_->GetFileCount(&count));
    EXPECT_EQ(2, count);

    // The entry was added as sub\page.html, so this lookup covers both the other separator and the
    // other case.
    EXPECT_EQ(0x5A2E6B3Du, Item(u"SUB/PAGE.HTML", 1));
    EXPECT_EQ(0u, Item(u"zero.bin", 1));  // a date of 0 stays 0
    // Item 4 matches the content's length: 3 for the opening tag, 4 for the word and 4 for the
    // closing tag make 11.
    EXPECT_EQ(11u, Item(u"sub\\page.html", 4));
    Bstr name(u"sub/page.html");
    qv::Variant v;
    ASSERT_EQ(S_OK, zip_->GetFileInfoItem(name, 5, v.put()));
    ASSERT_EQ(VT_BSTR, v.v.vt);
    EXPECT_EQ(u"a comment", std::u16string(v.v.bstrVal));
    Bstr zero(u"zero.bin");
    ASSERT_EQ(S_OK, zip_->GetFileInfoItem(zero, 5, v.put()));
    // An empty BSTR may be a null pointer, from which a std::u16string cannot be built, so the
    // value goes through Str first.
    EXPECT_EQ(u"", qv::test::Str(v.v.bstrVal));
    // Here the entry exists and the item number is wrong; the next check has a valid item and a
    // missing entry. Each failure has one cause.
    EXPECT_EQ(E_FAIL, zip_->GetFileInfoItem(zero, 6, v.put()));
    Bstr missing(u"missing");
    EXPECT_EQ(E_FAIL, zip_->GetFileInfoItem(missing, 1, v.put()));

    Bstr data;
    ASSERT_EQ(S_OK, zip_->ExtractStream(name, data.put()));
    EXPECT_EQ("<p>page</p>", BstrBytes(data));
    // An odd byte length is possible only if the content is returned as raw bytes and not widened
    // to 16-bit characters.
    EXPECT_EQ(11u, SysStringByteLen(data));
    EXPECT_EQ(E_FAIL, zip_->ExtractStream(missing, data.put()));
    // The earlier extraction filled data, so null here shows that a failed call leaves no stale
    // content behind.
    EXPECT_TRUE(data.null());

    // Adding to an archive opened for reading keeps the earlier entries listed.
    ASSERT_EQ(S_OK, zip_->CloseArchive());
    ASSERT_EQ(S_OK, zip_->OpenArchive(path));
    ASSERT_EQ(S_OK, Add(u"later.txt", "later"));
    EXPECT_EQ((std::vector<std::string>{"sub\\page.html", "zero.bin", "later.txt"}), Names());
    ASSERT_EQ(S_OK, zip_->CloseArchive());
    // Asking a closed archive for its count is no error: the call succeeds and overwrites the
    // earlier 2 with 0.
    EXPECT_EQ(S_OK, zip_->GetFileCount(&count));
    EXPECT_EQ(0, count);

    Bstr nowhere(W(Path("missing.zip")));
    EXPECT_EQ(E_FAIL, zip_->OpenArchive(nowhere));
    EXPECT_NE(std::string::npos, LastError().find("no archive file"));
}

// The destination's form selects the outcome: an existing folder, a file path or an empty string
// each lead to a different place on disk.
TEST_F(ZipTest, ExtractFileDestinations) {
    WriteZip(zip_.get(), Path("x.zip"), {{"sub\\deep\\f.txt", "deep"}, {"top.txt", "top"}});
    Bstr path(W(Path("x.zip")));
    ASSERT_EQ(S_OK, zip_->OpenArchive(path));
    // An existing folder: the entry's own name below it, folders made.
    std::string out = MakeDir("out");
    Bstr name(u"sub/deep/f.txt"), dest(W(out));
    ASSERT_EQ(S_OK, zip_->ExtractFile(name, dest));
    // The file carries the entry's date and time.
    struct stat st;
    ASSERT_EQ(0, stat((out + "/sub/deep/f.txt").c_str(), &st));
    // WriteZip is given no date, so this constant has to match the one it stamps on entries. Both
    // sides convert the same packed value, so the two-second steps of DOS time cannot cause a
    // mismatch.
    EXPECT_EQ(archives::TimeFromDos(0x5A2E6B3D), st.st_mtime);
    EXPECT_EQ(archives::TimeFromDos(0x5A2E6B3D), st.st_atime);
    EXPECT_EQ("deep", qv::test::ReadFile(out + "/sub/deep/f.txt"));
    // A file path: that file, with its folders.
    Bstr top(u"TOP.TXT"), file(W(out + "\\new\\copy.txt"));
    // Backslashes in the destination act as folder separators, and the missing folder "new" is
    // created on the way.
    ASSERT_EQ(S_OK, zip_->ExtractFile(top, file));
    EXPECT_EQ("top", qv::test::ReadFile(out + "/new/copy.txt"));
    // Empty: the entry's name below the current folder.
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    ASSERT_EQ(0, chdir(out.c_str()));
    Bstr empty(u"");
    // The current folder belongs to the whole process, so the result is only stored here and
    // checked once the old folder is back.
    HRESULT hr = zip_->ExtractFile(top, empty);
    ASSERT_EQ(0, chdir(cwd));
    EXPECT_EQ(S_OK, hr);
    // The entry was asked for as TOP.TXT, yet the file takes the name stored in the archive.
    EXPECT_EQ("top", qv::test::ReadFile(out + "/top.txt"));
    Bstr missing(u"nope");
    EXPECT_EQ(E_FAIL, zip_->ExtractFile(missing, dest));
}

TEST_F(ZipTest, LateBoundWithDefaults) {
    qv::ComPtr<IDispatch> disp;
    ASSERT_EQ(S_OK, zip_.As(disp));
    qv::Variant r;
    ASSERT_EQ(S_OK, CallByName(disp.get(), u"NewArchive", DISPATCH_METHOD, {W(Path("d.zip"))}, r.put()));
    // Modified and Comment left out.
    ASSERT_EQ(S_OK, CallByName(disp.get(), u"AddStream", DISPATCH_METHOD, {u"one.txt", u"1"}, r.put()));
    ASSERT_EQ(S_OK, CallByName(disp.get(), u"GetFileCount", DISPATCH_METHOD, {}, r.put()));
    EXPECT_EQ(1, r.v.lVal);
    ASSERT_EQ(S_OK, CallByName(disp.get(), u"GetFileInfoItem", DISPATCH_METHOD, {u"one.txt", ULONG(1)}, r.put()));
    // A Modified argument left out arrives as 0, which is stored as it is and not replaced by the
    // current time.
    EXPECT_EQ(0u, r.v.ulVal);
    DISPID id = 0;
    // The name is resolved without regard to case. The id is pinned to 9 because callers may bind
    // to the number instead of the name.
    EXPECT_EQ(S_OK, CallByName(disp.get(), u"findfirstarchivefile", DISPATCH_METHOD, {}, r.put(), &id));
    EXPECT_EQ(9, id);
    EXPECT_EQ(u"one.txt", std::u16string(r.v.bstrVal));
}

TEST_F(ZipTest, PeersReadWhatTheComponentWrites) {
    WriteZip(zip_.get(), Path("peer.zip"), {{"sub\\page.html", "<html/>"}, {"a.txt", "alpha"}});
    int code = -1;
    std::string list = Shell("unzip -l '" + Path("peer.zip") + "'", &code);
    EXPECT_EQ(0, code) << list;
    EXPECT_NE(std::string::npos, list.find("a.txt")) << list;
    EXPECT_NE(std::string::npos, list.find("page.html")) << list;
    // With -p, unzip prints the content alone, so the output can be compared exactly.
    EXPECT_EQ("alpha", Shell("unzip -p '" + Path("peer.zip") + "' a.txt", &code));
    EXPECT_EQ(0, code);
    // unzip tests every entry's CRC-32.
    Shell("unzip -t '" + Path("peer.zip") + "'", &code);
    EXPECT_EQ(0, code);
    // The backslash is unescaped three times: eight in this source are four in the command, two
    // after the shell's double quotes and one in Python's string.
    std::string py = Shell("python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
                           "print([i.filename for i in z.infolist()]); print(z.read('sub\\\\\\\\page.html').decode()); "
                           "print(z.testzip())\" '" + Path("peer.zip") + "'",
                           &code);
    EXPECT_EQ(0, code) << py;
    // Python prints list items in quoted form, which doubles the single backslash in the name. The
    // final None is testzip finding no bad entry.
    EXPECT_EQ("['sub\\\\page.html', 'a.txt']\n<html/>\nNone\n", py);
}

TEST_F(ZipTest, EntriesCarryNoAttributes) {
    // Text and binary entries alike, from the zip component and from the secured one.
    qv::test::WriteFile(Path("lines.txt"), "a text file\nof lines\n");
    WriteZip(zip_.get(), Path("attrs.zip"), {{"text.txt", "plain readable text\n"}, {"bin", std::string("\x00\x01\xff\x80", 4)}});
    Bstr path(W(Path("attrs.zip"))), file(W(Path("lines.txt"))), as(u"lines.txt"), none(u"");
    ASSERT_EQ(S_OK, zip_->OpenArchive(path));
    // This entry comes from a file on disk, whose permissions must not end up in the archive as
    // attributes.
    ASSERT_EQ(S_OK, zip_->AddFile(file, as, none));
    ASSERT_EQ(S_OK, zip_->CloseArchive());
    auto s = NewSecured(Path("secured.zip"));
    Bstr page(u"page.html"), html(u"<p>text</p>"), secret(u"secret"), text(u"hidden text");
    ASSERT_EQ(S_OK, s->AddStream(page, html, kArchiveUtf8 | kArchiveNoEnvelope));
    ASSERT_EQ(S_OK, s->AddStream(secret, text, kArchiveUtf8));
    for (const char* zip : {"attrs.zip", "secured.zip"}) {
        SCOPED_TRACE(zip);
        int code = -1;
        // The script prints only entries with a non-zero attribute field, so an empty list is the
        // pass. An archive without entries would print the same, which the reads at the end rule
        // out.
        std::string py = Shell("python3 -c \"import zipfile,sys; "
                               "print([i.filename for i in zipfile.ZipFile(sys.argv[1]).infolist() if i.internal_attr or i.external_attr])\" '" +
                                   Path(zip) + "'",
                               &code);
        EXPECT_EQ(0, code) << py;
        EXPECT_EQ("[]\n", py);
    }
    // The entries still read back.
    ASSERT_EQ(S_OK, zip_->OpenArchive(path));
    Bstr name(u"text.txt"), data;
    ASSERT_EQ(S_OK, zip_->ExtractStream(name, data.put()));
    EXPECT_EQ("plain readable text\n", BstrBytes(data));
    EXPECT_EQ("<p>text</p>", Shell("unzip -p '" + Path("secured.zip") + "' page.html"));
}

TEST_F(ZipTest, ReadsAZipMadeByZipWithALongComment) {
    std::string dir = MakeDir("src");
    qv::test::WriteFile(dir + "/one.txt", "first file");
    // A long run of one letter compresses well, so extracting this entry exercises inflating.
    qv::test::WriteFile(dir + "/two.txt", std::string(5000, 'z'));
    // A zip's end record is followed by the archive comment, so the reader has to search back past
    // 2000 bytes to find the directory.
    std::string comment(2000, 'c');
    int code = -1;
    std::string out = Shell("cd '" + dir + "' && printf '%s' '" + comment + "' | zip -q -z '" + Path("made.zip") + "' one.txt two.txt", &code);
    ASSERT_EQ(0, code) << out;
    Bstr path(W(Path("made.zip")));
    ASSERT_EQ(S_OK, zip_->OpenArchive(path));
    EXPECT_EQ((std::vector<std::string>{"one.txt", "two.txt"}), Names());
    Bstr name(u"two.txt"), data;
    ASSERT_EQ(S_OK, zip_->ExtractStream(name, data.put()));
    EXPECT_EQ(std::string(5000, 'z'), BstrBytes(data));
}

// The zip tool stores "/" between folders; names asked with either separator
// and in any case find the entry.
TEST_F(ZipTest, EntriesInFoldersOfAZipMadeByZip) {
    std::string dir = MakeDir("tree");
    MakeDir("tree/pages");
    MakeDir("tree/pages/en");
    qv::test::WriteFile(dir + "/pages/en/Index.htm", "<html>en</html>");
    int code = -1;
    // With -r, zip also stores entries for the folders themselves, so the test asks for the page
    // by name and does not compare a full listing.
    std::string out = Shell("cd '" + dir + "' && zip -q -r '" + Path("tree.zip") + "' pages", &code);
    ASSERT_EQ(0, code) << out;
    ASSERT_EQ(S_OK, zip_->OpenArchive(Bstr(W(Path("tree.zip")))));
    for (const char16_t* asked : {u"pages/en/Index.htm", u"pages\\en\\Index.htm", u"PAGES/EN/index.HTM"}) {
        Bstr data;
        ASSERT_EQ(S_OK, zip_->ExtractStream(Bstr(asked), data.put())) << qv::ToUtf8(asked);
        EXPECT_EQ("<html>en</html>", BstrBytes(data));
        qv::Variant size;
        EXPECT_EQ(S_OK, zip_->GetFileInfoItem(Bstr(asked), 4, size.put())) << qv::ToUtf8(asked);
    }
    Bstr none;
    // Only the folder differs from the stored path, so a match on the file name alone would be
    // caught here.
    EXPECT_NE(S_OK, zip_->ExtractStream(Bstr(u"pages/de/Index.htm"), none.put()));
}

}  // namespace
}  // namespace archtest
