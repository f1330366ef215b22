// The secured archive component through its interface: opening and
// validation, tokens, enumeration, entry information, the updates and the
// lock within one process.
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <thread>
#include "ArchiveFixture.h"
#include "ArchiveFormat.h"
#include "ZLibWrapper.h"
#include "base/strconv.h"
#include "common/PackageCache.h"
#include "common/SecuredArchiveName.h"
#include "crypto/keys.h"
#include "registry/registry.h"
#include "sync/sync.h"

namespace archtest {
namespace {

namespace fs = std::filesystem;

class SecuredTest : public ArchiveTest {
protected:
    // Adds text entries to the archive at path through one object.
    void Fill(const std::string& path, const std::vector<std::pair<std::u16string, std::u16string>>& entries,
              const char16_t* token = nullptr, ULONG options = 0) {
        auto s = NewSecured(path, token);
        for (const auto& [id, text] : entries) {
            Bstr i(id), d(text);
            ASSERT_EQ(S_OK, s->AddStream(i, d, options)) << qv::ToUtf8(id) << " " << LastError();
        }
    }
    std::vector<std::string> Ids(ISecuredArchive* s) {
        std::vector<std::string> out;
        Bstr id;
        if (s->FirstFileId(id.put()) != S_OK) return out;
        out.push_back(id.utf8());
        for (;;) {
            Bstr next;
            HRESULT hr = s->NextFileId(id, next.put());
            if (hr != S_OK) break;
            out.push_back(next.utf8());
            id = std::move(next);
        }
        return out;
    }
    std::string Text(ISecuredArchive* s, const char16_t* id, ULONG options = kArchiveUtf8, HRESULT* hr = nullptr) {
        Bstr i(id), d;
        HRESULT r = s->GetStream(i, options, d.put());
        if (hr) *hr = r;
        return options & kArchiveUtf8 ? d.utf8() : BstrBytes(d);
    }
};

TEST_F(SecuredTest, BareNameOpensInTheCacheFolder) {
    auto s = NewSecured("PortArchiveX");
    Bstr i(u"e"), d(u"text");
    ASSERT_EQ(S_OK, s->AddStream(i, d, kArchiveUtf8)) << LastError();
    Bstr path;
    ASSERT_EQ(S_OK, s->get_archive(path.put()));
    EXPECT_EQ(root() + "/data/QV/QVPUCACHE/PortArchiveX", path.utf8());
    struct stat st;
    ASSERT_EQ(0, stat((root() + "/data/QV/QVPUCACHE").c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    EXPECT_TRUE(fs::exists(path.utf8() + ".sig"));
    auto again = NewSecured("PortArchiveX");
    EXPECT_EQ("text", Text(again.get(), u"e"));
}

TEST_F(SecuredTest, AddStreamCreatesAndEnvelopes) {
    std::string path = Path("a.zip");
    // Missing archive without token: the one entry and its signature.
    Fill(path, {{u"sub\\one.txt", u"one"}});
    auto s = NewSecured(path);
    EXPECT_EQ((std::vector<std::string>{"sub\\one.txt"}), Ids(s.get()));
    EXPECT_TRUE(fs::exists(path + ".sig"));
    Bstr id(u"SUB/ONE.TXT");
    qv::Variant v;
    ASSERT_EQ(S_OK, s->GetFileInfoItem(id, 5, v.put()));
    EXPECT_EQ(u"enveloped", std::u16string(v.v.bstrVal));
    EXPECT_EQ("one", Text(s.get(), u"sub/one.txt"));
    // Without option 1 the bytes come back as they were given: UTF-16LE.
    EXPECT_EQ(std::string("o\0n\0e\0", 6), Text(s.get(), u"sub\\one.txt", 0));
    // Option 4 stores plainly, with no comment; never for the authorization entry.
    Bstr plain(u"plain.txt"), data(u"visible");
    ASSERT_EQ(S_OK, s->AddStream(plain, data, kArchiveUtf8 | kArchiveNoEnvelope));
    ASSERT_EQ(S_OK, s->GetFileInfoItem(plain, 5, v.put()));
    EXPECT_EQ(u"", qv::test::Str(v.v.bstrVal));
    int code = -1;
    EXPECT_EQ("visible", Shell("unzip -p '" + path + "' plain.txt", &code));
    // A rebuild puts the changed entry first and keeps the others.
    EXPECT_EQ((std::vector<std::string>{"plain.txt", "sub\\one.txt"}), Ids(s.get()));
    LONG count = 0;
    EXPECT_EQ(S_OK, s->GetEntryCount(0, &count));
    EXPECT_EQ(2, count);
    // An enveloped entry extracted to a file stays enveloped.
    Bstr file;
    ASSERT_EQ(S_OK, s->ExtractFile(id, 0, file.put()));
    std::string raw = qv::test::ReadFile(file.utf8());
    ASSERT_GT(raw.size(), 4u);
    EXPECT_EQ(384u, uint8_t(raw[0]) | (uint8_t(raw[1]) << 8));  // the RSA-3072 wrapped key's length
    // in the archive's folder of the user's cache, for this version of the archive
    EXPECT_EQ(qv::PackageCacheFolder(path) + "/sub/one.txt", file.utf8());
    EXPECT_EQ(0u, file.utf8().find(root() + "/cache/qv/packages/a-"));
}

TEST_F(SecuredTest, TokensAndAuthorization) {
    UseTheDefaultPasswordCost();
    std::string path = Path("auth.zip");
    // A token makes the archive carry an authorization document.
    Fill(path, {{u"data.txt", u"payload"}}, u"  s3cret&'\"  ");
    {
        auto s = NewSecured(path, u"s3cret&'\"");
        EXPECT_EQ((std::vector<std::string>{"data.txt", "authorization.xml"}), Ids(s.get()));
        EXPECT_EQ("payload", Text(s.get(), u"data.txt"));
        // The document records a salted slow hash, never the password.
        std::string doc = Text(s.get(), u"authorization.xml");
        EXPECT_EQ(0u, doc.find("<?xml version='1.0'?><SecuredArchive><Authorization ><Password>pbkdf2-sha256$310000$")) << doc;
        EXPECT_EQ(std::string::npos, doc.find("s3cret"));
        auto rec = archives::ParsePasswordRecord(doc.substr(doc.find("pbkdf2"), doc.find("</Password>") - doc.find("pbkdf2")));
        ASSERT_TRUE(rec);
        EXPECT_EQ(16u, rec->salt.size());
        EXPECT_TRUE(archives::PasswordMatches(*rec, "s3cret&'\""));
    }
    for (const char16_t* bad : {u"s3cret", u"S3CRET&'\"", u""}) {
        auto s = NewSecured(path, *bad ? bad : nullptr);
        LONG count = 7;
        EXPECT_EQ(S_FALSE, s->GetEntryCount(0, &count)) << qv::ToUtf8(bad);
        EXPECT_EQ(0, count);
        Bstr id(u"data.txt"), d;
        EXPECT_EQ(E_FAIL, s->GetStream(id, 0, d.put()));
    }
    EXPECT_TRUE(fs::exists(path));
    // Without a document the archive opens with no token; option 8 asks for one.
    std::string open = Path("open.zip");
    Fill(open, {{u"x", u"y"}});
    auto s = NewSecured(open);
    EXPECT_EQ("y", Text(s.get(), u"x"));
    HRESULT hr;
    Text(s.get(), u"x", kArchiveUtf8 | kArchiveAuthorizationRequired, &hr);
    EXPECT_EQ(E_FAIL, hr);
    // No file at the path.
    auto none = NewSecured(Path("none.zip"));
    Text(none.get(), u"x", kArchiveUtf8, &hr);
    EXPECT_EQ(QV_E_INVALID_ARCHIVE_FILE, hr);
    EXPECT_EQ("invalid archive file name.", LastError());
}

TEST_F(SecuredTest, TimestampTokens) {
    std::string path = Path("ts.zip");
    const char16_t* doc = u"<?xml version='1.0'?><SecuredArchive><Authorization type='timestamp' algorithm='AES' keylength='256' >"
                          u"<Password>pw</Password></Authorization></SecuredArchive>";
    Fill(path, {{u"page.html", u"<p/>"}}, doc);
    // A token document creates, it opens nothing.
    HRESULT hr;
    Text(NewSecured(path, doc).get(), u"page.html", kArchiveUtf8, &hr);
    EXPECT_EQ(E_FAIL, hr);
    const archives::Bytes key = archives::TimestampKey("pw");
    const time_t made = time(nullptr);
    std::u16string fresh = W(archives::MakeTimestampToken(key, made));
    auto s = NewSecured(path, fresh.c_str());
    EXPECT_EQ("<p/>", Text(s.get(), u"page.html"));
    std::string text = Text(s.get(), u"authorization.xml");
    EXPECT_EQ(0u, text.find("<?xml version='1.0'?><SecuredArchive><Authorization type='timestamp' algorithm='AES' keylength='256' ><Password>pbkdf2-sha256$"))
        << text;
    // Once accepted the object keeps its session, also through its own updates.
    Bstr id(u"more.txt"), d(u"more");
    ASSERT_EQ(S_OK, s->AddStream(id, d, kArchiveUtf8));
    EXPECT_EQ("more", Text(s.get(), u"more.txt"));
    // Another object with an old or a future token is refused; a plain password too.
    for (int64_t skew : {-60, -10, 10, 60}) {
        std::u16string t = W(archives::MakeTimestampToken(key, time(nullptr) + skew));
        Text(NewSecured(path, t.c_str()).get(), u"page.html", kArchiveUtf8, &hr);
        EXPECT_EQ(E_FAIL, hr) << skew;
    }
    Text(NewSecured(path, u"pw").get(), u"page.html", kArchiveUtf8, &hr);
    EXPECT_EQ(E_FAIL, hr);
    std::u16string other = W(archives::MakeTimestampToken("other", time(nullptr)));
    Text(NewSecured(path, other.c_str()).get(), u"page.html", kArchiveUtf8, &hr);
    EXPECT_EQ(E_FAIL, hr);
    // Another object's change of the archive ends this object's session.
    std::u16string again = W(archives::MakeTimestampToken(key, time(nullptr)));
    Fill(path, {{u"third.txt", u"3"}}, again.c_str(), kArchiveUtf8);
    while (time(nullptr) <= made + archives::kTimestampWindow) usleep(100000);  // the token itself has run out
    Text(s.get(), u"page.html", kArchiveUtf8, &hr);
    EXPECT_EQ(E_FAIL, hr);
}

TEST_F(SecuredTest, EnumerationEnds) {
    std::string path = Path("e.zip");
    Fill(path, {{u"a", u"1"}, {u"b", u"2"}});
    auto s = NewSecured(path);
    Bstr last(u"a"), next;
    EXPECT_EQ(S_FALSE, s->NextFileId(last, next.put()));
    EXPECT_TRUE(next.null());
    Bstr first(u"b");
    EXPECT_EQ(S_OK, s->NextFileId(first, next.put()));
    EXPECT_EQ("a", next.utf8());
    Bstr missing(u"zz");
    EXPECT_EQ(E_FAIL, s->NextFileId(missing, next.put()));
    qv::Variant v;
    EXPECT_EQ(E_FAIL, s->GetFileInfoItem(missing, 1, v.put()));
    EXPECT_EQ(E_FAIL, s->GetFileInfoItem(first, 9, v.put()));
}

TEST_F(SecuredTest, RemovingAndReplacing) {
    std::string path = Path("r.zip");
    Fill(path, {{u"keep", u"kept"}, {u"swap", u"old"}});
    auto s = NewSecured(path);
    Bstr keep(u"keep");
    qv::Variant date;
    ASSERT_EQ(S_OK, s->GetFileInfoItem(keep, 1, date.put()));
    Bstr swap(u"SWAP"), text(u"new");
    ASSERT_EQ(S_OK, s->AddStream(swap, text, kArchiveUtf8));
    EXPECT_EQ((std::vector<std::string>{"SWAP", "keep"}), Ids(s.get()));
    EXPECT_EQ("new", Text(s.get(), u"swap"));
    qv::Variant after;
    ASSERT_EQ(S_OK, s->GetFileInfoItem(keep, 1, after.put()));
    EXPECT_EQ(date.v.ulVal, after.v.ulVal);
    EXPECT_EQ("kept", Text(s.get(), u"keep"));
    // An empty stream removes; removing what is not there changes nothing.
    Bstr empty(u"");
    ASSERT_EQ(S_OK, s->AddStream(swap, empty, 0));
    Bstr none(u"none");
    ASSERT_EQ(S_OK, s->RemoveFile(none));
    EXPECT_EQ((std::vector<std::string>{"keep"}), Ids(s.get()));
    // Removing the last entry removes the archive and its signature.
    ASSERT_EQ(S_OK, s->RemoveFile(keep));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(path + ".sig"));
}

TEST_F(SecuredTest, ByteStreamsKeepEveryByte) {
    struct Case {
        const char* what;
        size_t size;
        ULONG options;
    } cases[] = {
        {"one byte", 1, 0}, {"two bytes", 2, 0}, {"an odd length", 4097, 0}, {"an even length", 4096, 0},
        {"one byte, plain", 1, kArchiveNoEnvelope}, {"an odd length, plain", 4097, kArchiveNoEnvelope},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each alone in its archive: a short stream must not read as a removal.
        std::string path = Path("bytes-" + std::to_string(c.size) + "-" + std::to_string(c.options) + ".zip");
        std::string bytes;
        for (size_t i = 0; i < c.size; ++i) bytes += char(0x41 + i % 23);
        auto s = NewSecured(path);
        Bstr id(u"data.bin");
        Bstr data = BytesBstr(bytes);
        ASSERT_EQ(S_OK, s->AddStream(id, data, c.options)) << LastError();
        ASSERT_TRUE(fs::exists(path));
        ASSERT_TRUE(fs::exists(path + ".sig"));
        EXPECT_EQ(bytes, Text(NewSecured(path).get(), u"data.bin", 0));
        qv::Variant size;
        ASSERT_EQ(S_OK, s->GetFileInfoItem(id, 4, size.put()));
        if (c.options & kArchiveNoEnvelope) {
            EXPECT_EQ(c.size, size.v.ulVal);
        }
    }
}

TEST_F(SecuredTest, AnEmptyStreamRemovesTheEntryButNotTheArchive) {
    std::string path = Path("last.zip");
    Fill(path, {{u"only", u"text"}});
    auto s = NewSecured(path);
    Bstr only(u"only"), empty(u"");
    ASSERT_EQ(S_OK, s->AddStream(only, empty, 0)) << LastError();
    EXPECT_TRUE(fs::exists(path));
    EXPECT_TRUE(fs::exists(path + ".sig"));
    LONG count = -1;
    ASSERT_EQ(S_OK, NewSecured(path)->GetEntryCount(0, &count)) << LastError();
    EXPECT_EQ(0, count);
    // The empty archive takes new entries as before.
    Bstr next(u"next"), text(u"again");
    ASSERT_EQ(S_OK, s->AddStream(next, text, kArchiveUtf8)) << LastError();
    EXPECT_EQ("again", Text(NewSecured(path).get(), u"next"));
}

TEST_F(SecuredTest, ARebuildDropsEmptyEntries) {
    // An archive made elsewhere with an empty entry, signed here.
    std::string path = Path("zero.zip");
    {
        archives::CZLibWrapper z;
        ASSERT_TRUE(z.NewArchive(W(path)));
        archives::EntryInfo empty;
        empty.name = "empty";
        empty.method = 8;
        const uint8_t nothing[] = {0x03, 0x00};  // raw deflate of no bytes
        ASSERT_TRUE(z.AddRaw(empty, nothing));
        const std::string one = "one";
        ASSERT_TRUE(z.AddStream("one", archives::ByteView(reinterpret_cast<const uint8_t*>(one.data()), one.size()), 0x5A2E6B3D, ""));
        ASSERT_TRUE(z.CloseArchive());
    }
    auto s = NewSecured(path);
    Bstr own(u"");
    ASSERT_EQ(S_OK, s->SignArchive(own));
    EXPECT_EQ((std::vector<std::string>{"empty", "one"}), Ids(s.get()));
    Bstr id(u"two"), d(u"2");
    ASSERT_EQ(S_OK, s->AddStream(id, d, kArchiveUtf8));
    EXPECT_EQ((std::vector<std::string>{"two", "one"}), Ids(s.get()));
    // The copied entry keeps its date, its (missing) comment and its bytes.
    Bstr one(u"one");
    qv::Variant v;
    ASSERT_EQ(S_OK, s->GetFileInfoItem(one, 1, v.put()));
    EXPECT_EQ(0x5A2E6B3Du, v.v.ulVal);
    EXPECT_EQ("one", Text(s.get(), u"one", 0));
}

TEST_F(SecuredTest, AddFileAndCreateArchive) {
    std::string src = MakeDir("tree");
    qv::test::WriteFile(src + "/index.html", "index");
    qv::test::WriteFile(src + "/images/logo.png", "PNG");
    qv::test::WriteFile(src + "/images/inner/deep.png", "DEEP");
    qv::test::WriteFile(src + "/CVS/Entries", "cvs");
    qv::test::WriteFile(src + "/authorization.xml", "not this one");
    for (bool secure : {true, false}) {
        std::string path = Path(secure ? "secure.zip" : "plain.zip");
        auto s = NewSecured(path, u"pw");
        Bstr target(W(src)), overrides(u",images,,");
        ASSERT_EQ(S_OK, s->CreateArchive(target, overrides, secure ? VARIANT_TRUE : VARIANT_FALSE)) << LastError();
        EXPECT_EQ((std::vector<std::string>{"images\\inner\\deep.png", "images\\logo.png", "index.html", "authorization.xml"}),
                  Ids(s.get()));
        for (const char16_t* id : {u"images\\logo.png", u"images\\inner\\deep.png", u"index.html"}) {
            Bstr i(id);
            qv::Variant c;
            ASSERT_EQ(S_OK, s->GetFileInfoItem(i, 5, c.put()));
            bool inImages = std::u16string(id).find(u"images") == 0;
            EXPECT_EQ(secure != inImages ? u"enveloped" : u"", qv::test::Str(c.v.bstrVal))
                << qv::ToUtf8(id);
        }
        EXPECT_EQ("DEEP", Text(s.get(), u"images/inner/deep.png", 0));
        EXPECT_EQ("index", Text(s.get(), u"index.html", 0));
    }
    // An empty file is left out when it would be enveloped; stored plainly it fails the import.
    qv::test::WriteFile(src + "/empty.txt", "");
    for (bool secure : {true, false}) {
        std::string path = Path(secure ? "e1.zip" : "e2.zip");
        auto s = NewSecured(path);
        Bstr target(W(src)), overrides(u"");
        EXPECT_EQ(secure ? S_OK : E_FAIL, s->CreateArchive(target, overrides, secure ? VARIANT_TRUE : VARIANT_FALSE));
        EXPECT_EQ(secure, fs::exists(path));
        if (secure) {
            // Without a token the folder's own authorization.xml goes in (enveloped), and then guards the archive.
            EXPECT_EQ("authorization.xml\nimages\\inner\\deep.png\nimages\\logo.png\nindex.html\n", Shell("unzip -Z1 '" + path + "'"));
            HRESULT hr;
            Text(s.get(), u"index.html", kArchiveUtf8, &hr);
            EXPECT_EQ(E_FAIL, hr);
        }
    }
    // A folder that is not there: nothing is made.
    auto s = NewSecured(Path("never.zip"));
    Bstr missing(W(Path("nowhere"))), none(u"");
    EXPECT_EQ(E_FAIL, s->CreateArchive(missing, none, VARIANT_TRUE));
    EXPECT_FALSE(fs::exists(Path("never.zip")));
    EXPECT_EQ(E_INVALIDARG, s->CreateArchive(none, none, VARIANT_TRUE));

    // AddFile: a missing file is an argument error, an empty one a failure.
    auto a = NewSecured(Path("files.zip"));
    Bstr file(W(src + "/index.html")), id(u"copy.html"), nofile(W(Path("nofile"))), emptyFile(W(src + "/empty.txt"));
    EXPECT_EQ(E_INVALIDARG, a->AddFile(nofile, id, 0));
    EXPECT_EQ(E_FAIL, a->AddFile(emptyFile, id, 0));
    ASSERT_EQ(S_OK, a->AddFile(file, id, 0));
    EXPECT_EQ("index", Text(a.get(), u"copy.html", 0));
}

TEST_F(SecuredTest, SignArchiveWithAKeyFileAndTrust) {
    std::string path = Path("s.zip");
    Fill(path, {{u"x", u"1"}});
    auto s = NewSecured(path);
    // A text that names no key leaves everything as it was.
    std::string sigBefore = qv::test::ReadFile(path + ".sig");
    Bstr wrong(u"not a key file");
    EXPECT_EQ(E_FAIL, s->SignArchive(wrong));
    EXPECT_EQ(sigBefore, qv::test::ReadFile(path + ".sig"));
    // Signed with another key, the archive verifies only while that signer is trusted.
    qv::crypto::PrivateKey other = qv::crypto::PrivateKey::GenerateEd25519();
    qv::test::WriteFile(Path("other.pem"), other.ToPem());
    Bstr keyFile(W(Path("other.pem")));
    ASSERT_EQ(S_OK, s->SignArchive(keyFile));
    HRESULT hr;
    Text(NewSecured(path).get(), u"x", kArchiveUtf8, &hr);
    EXPECT_EQ(E_FAIL, hr);
    qv::test::WriteFile(Path("trusted.pem"), qv::crypto::Certificate::SelfSigned(other, "Partner", 30).ToPem());
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvanne\\Tessaly\\ArchiveManager", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &k, nullptr));
    std::u16string list = W(Path("trusted.pem")) + u'\0' + u'\0';
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(k, u"TrustedSigners", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(list.data()),
                                            static_cast<DWORD>(list.size() * 2)));
    RegCloseKey(k);
    ASSERT_EQ(S_OK, s->ClearCache());  // the trust list is read with the key store
    EXPECT_EQ("1", Text(NewSecured(path).get(), u"x"));
    // The installation key signs again.
    Bstr own(u"");
    ASSERT_EQ(S_OK, s->SignArchive(own));
    EXPECT_NE(sigBefore, qv::test::ReadFile(path + ".sig"));  // RSA-PSS signatures are salted
    EXPECT_EQ("1", Text(NewSecured(path).get(), u"x"));
}

TEST_F(SecuredTest, LockWaitsTimesOutAndReleases) {
    std::string path = Path("l.zip");
    Fill(path, {{u"x", u"1"}});
    auto empty = NewSecured("");
    EXPECT_EQ(E_UNEXPECTED, empty->LockArchive(10));
    auto a = NewSecured(path), b = NewSecured(path);
    ASSERT_EQ(S_OK, a->LockArchive(1000));
    ASSERT_EQ(S_OK, a->LockArchive(1000));  // again on the same object
    // Held elsewhere: a time-out fails, and unlocking what it never held releases nothing.
    HRESULT timedOut = S_OK;
    std::thread other([&] {
        {
            auto c = NewSecured(path);
            timedOut = c->LockArchive(100);
            c->UnlockArchive();
        }
    });
    other.join();
    EXPECT_EQ(HRESULT_FROM_WIN32(WAIT_TIMEOUT), timedOut);
    HANDLE m = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, SecuredArchiveLockName(W(path)).c_str());
    ASSERT_TRUE(m);
    std::thread probe([&] { timedOut = WaitForSingleObject(m, 50) == WAIT_TIMEOUT ? S_OK : E_FAIL; });
    probe.join();
    EXPECT_EQ(S_OK, timedOut);
    // Destroying the holder releases the lock.
    a = nullptr;
    std::thread after([&] {
        DWORD w = WaitForSingleObject(m, 1000);
        timedOut = w == WAIT_OBJECT_0 ? S_OK : E_FAIL;
        if (w == WAIT_OBJECT_0 || w == WAIT_ABANDONED) ReleaseMutex(m);
    });
    after.join();
    EXPECT_EQ(S_OK, timedOut);
    CloseHandle(m);
    EXPECT_EQ(S_OK, b->LockArchive(1000));
    EXPECT_EQ(S_OK, b->UnlockArchive());
    EXPECT_EQ(S_OK, b->UnlockArchive());
    // A missing archive is locked for its creation, and that is reported.
    auto c = NewSecured(Path("new.zip"));
    EXPECT_EQ(QV_E_INVALID_ARCHIVE_FILE, c->LockArchive(1000));
    Bstr i(u"first"), d(u"1");
    EXPECT_EQ(S_OK, c->AddStream(i, d, 0));
    EXPECT_EQ(S_OK, c->UnlockArchive());
}

// The object keeps its mutex between locks: unlocked, others take it; pointed
// at another archive, it locks that one's.
TEST_F(SecuredTest, ALockFollowsTheArchiveAndIsFreeBetweenLocks) {
    std::string first = Path("f1.zip"), second = Path("f2.zip");
    Fill(first, {{u"x", u"1"}});
    Fill(second, {{u"x", u"2"}});
    auto a = NewSecured(first);
    auto taken = [this](const std::string& path) {
        bool free = false;
        std::thread probe([&] {
            auto c = NewSecured(path);
            free = c->LockArchive(50) == S_OK;
            c->UnlockArchive();
        });
        probe.join();
        return !free;
    };
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(S_OK, a->LockArchive(1000));
        EXPECT_TRUE(taken(first));
        EXPECT_EQ(S_OK, a->UnlockArchive());
        EXPECT_FALSE(taken(first)) << round;
    }
    Bstr to(W(second));
    ASSERT_EQ(S_OK, a->put_archive(to));
    ASSERT_EQ(S_OK, a->LockArchive(1000));
    EXPECT_TRUE(taken(second));
    EXPECT_FALSE(taken(first));
    EXPECT_EQ(S_OK, a->UnlockArchive());
    EXPECT_FALSE(taken(second));
}

TEST_F(SecuredTest, LateBoundMembers) {
    std::string path = Path("lb.zip");
    qv::ComPtr<ISecuredArchive> s = NewSecured(path);
    qv::ComPtr<IDispatch> disp;
    ASSERT_EQ(S_OK, s.As(disp));
    qv::Variant r;
    ASSERT_EQ(S_OK, CallByName(disp.get(), u"AddStream", DISPATCH_METHOD, {u"f.txt", u"text"}, r.put()));
    DISPID id = 0;
    ASSERT_EQ(S_OK, CallByName(disp.get(), u"GetEntryCount", DISPATCH_METHOD, {}, r.put(), &id));
    EXPECT_EQ(5, id);
    EXPECT_EQ(1, r.v.lVal);
    ASSERT_EQ(S_OK, CallByName(disp.get(), u"archive", DISPATCH_PROPERTYGET, {}, r.put()));
    EXPECT_EQ(W(path), std::u16string(r.v.bstrVal));
    EXPECT_EQ(S_OK, CallByName(disp.get(), u"cachesize", DISPATCH_PROPERTYPUT, {ULONG(64)}, r.put()));
    EXPECT_EQ(E_INVALIDARG, CallByName(disp.get(), u"cachesize", DISPATCH_PROPERTYPUT, {ULONG(65)}, r.put()));
    ASSERT_EQ(S_OK, CallByName(disp.get(), u"cachesize", DISPATCH_PROPERTYGET, {}, r.put()));
    EXPECT_EQ(64u, r.v.ulVal);
    ASSERT_EQ(S_OK, CallByName(disp.get(), u"ClearCache", DISPATCH_METHOD, {}, r.put(), &id));
    EXPECT_EQ(15, id);
    ASSERT_EQ(S_OK, CallByName(disp.get(), u"LockArchive", DISPATCH_METHOD, {}, r.put(), &id));
    EXPECT_EQ(16, id);
    ASSERT_EQ(S_OK, CallByName(disp.get(), u"UnlockArchive", DISPATCH_METHOD, {}, r.put()));
    // SecureFiles left out means true.
    std::string src = MakeDir("t");
    qv::test::WriteFile(src + "/a.txt", "a");
    ASSERT_EQ(S_OK, CallByName(disp.get(), u"CreateArchive", DISPATCH_METHOD, {W(src), u""}, r.put())) << LastError();
    qv::Variant c;
    Bstr a(u"a.txt");
    ASSERT_EQ(S_OK, s->GetFileInfoItem(a, 5, c.put()));
    EXPECT_EQ(u"enveloped", std::u16string(c.v.bstrVal));
}

}  // namespace
}  // namespace archtest
