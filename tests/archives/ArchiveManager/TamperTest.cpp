// Archives changed behind the component's back are refused, each with its
// error, and nothing is deleted; a port map that really is corrupt is
// moved aside and restored from its last good backup.
#include <filesystem>
#include <functional>
#include <random>
#include "ArchiveFixture.h"
#include "ArchiveFormat.h"
#include "ZLibWrapper.h"
#include "base/strconv.h"
#include "crypto/protected.h"

namespace archtest {
namespace {

namespace fs = std::filesystem;
using archives::CZLibWrapper;
using archives::EntryInfo;

// Copies the archive at path entry by entry through edit, which may change
// an entry's record or bytes, drop it (false) or add after it; the
// signature file is left as it was.
void Rewrite(const std::string& path, const std::function<bool(EntryInfo&, archives::Bytes&, CZLibWrapper&)>& edit) {
    CZLibWrapper src, out;
    ASSERT_TRUE(src.OpenArchive(W(path)));
    ASSERT_TRUE(out.NewArchive(W(path + ".new")));
    std::string name;
    for (bool more = src.GoToFirstFile(&name); more; more = src.GoToNextFile(&name)) {
        EntryInfo info;
        archives::Bytes raw;
        ASSERT_TRUE(src.ReadCurrentRaw(info, raw));
        if (edit(info, raw, out)) {
            ASSERT_TRUE(out.AddRaw(info, raw));
        }
    }
    ASSERT_TRUE(out.CloseArchive());
    src.CloseArchive();
    fs::rename(path + ".new", path);
}

// The stored (still enveloped) bytes of an entry.
archives::Bytes StoredEnvelope(const std::string& path, const std::string& name) {
    CZLibWrapper z;
    archives::Bytes out;
    EXPECT_TRUE(z.OpenArchive(W(path)));
    EXPECT_TRUE(z.ExtractToBuffer(name, out));
    return out;
}

// The archive with one entry's stored bytes replaced, its record kept.
void ReplaceEntry(const std::string& path, const std::string& name, const archives::Bytes& stored) {
    Rewrite(path, [&](EntryInfo& info, archives::Bytes&, CZLibWrapper& out) {
        if (info.name != name) return true;
        EXPECT_TRUE(out.AddStream(info.name, stored, info.dosDate, info.comment));
        return false;
    });
}

class TamperTest : public ArchiveTest {
protected:
    std::string path_;
    void SetUp() override {
        ArchiveTest::SetUp();
        // A path with the port map's name in it: the old component deleted such archives on any failure.
        fs::create_directories(root() + "/QV");
        path_ = root() + "/QV/PortInfoArchive";
        auto s = NewSecured(path_, u"right");
        for (const char16_t* id : {u"Devices", u"PortMap"}) {
            Bstr i(id), d(u"<PortMap/>");
            ASSERT_EQ(S_OK, s->AddStream(i, d, kArchiveUtf8)) << LastError();
        }
        auto other = NewSecured(Path("other.zip"));
        Bstr i(u"x"), d(u"y");
        ASSERT_EQ(S_OK, other->AddStream(i, d, 0));
    }
    HRESULT Read(const char16_t* token, const char16_t* id = u"PortMap") {
        auto s = NewSecured(path_, token);
        Bstr i(id), d;
        return s->GetStream(i, kArchiveUtf8, d.put());
    }
};

TEST_F(TamperTest, EveryChangeIsRefusedAndNothingIsDeleted) {
    ASSERT_EQ(S_OK, Read(u"right"));
    struct Case {
        const char* what;
        std::function<void()> tamper;
        const char16_t* token;
    } cases[] = {
        {"an entry changed",
         [this] {
             qv::crypto::Identity id = qv::crypto::LoadOrCreateInstallationIdentity();
             ReplaceEntry(path_, "PortMap", qv::crypto::Seal(id.certificate.Key(), qv::crypto::View("<PortMap>evil</PortMap>")));
         },
         u"right"},
        {"an entry added",
         [this] {
             CZLibWrapper z;
             ASSERT_TRUE(z.OpenArchive(W(path_)));
             const std::string extra = "extra";
             ASSERT_TRUE(z.AddStream("Extra", archives::ByteView(reinterpret_cast<const uint8_t*>(extra.data()), extra.size()), 0, ""));
             ASSERT_TRUE(z.CloseArchive());
         },
         u"right"},
        {"an entry removed",
         [this] { Rewrite(path_, [](EntryInfo& info, archives::Bytes&, CZLibWrapper&) { return info.name != "Devices"; }); },
         u"right"},
        {"an entry renamed",
         [this] {
             Rewrite(path_, [](EntryInfo& info, archives::Bytes&, CZLibWrapper&) {
                 if (info.name == "Devices") info.name = "Devicez";
                 return true;
             });
         },
         u"right"},
        {"the signature changed",
         [this] {
             std::string sig = qv::test::ReadFile(path_ + ".sig");
             sig[sig.size() / 3] ^= 0x01;
             qv::test::WriteFile(path_ + ".sig", sig);
         },
         u"right"},
        {"the signature of another archive",
         [this] { fs::copy_file(Path("other.zip.sig"), path_ + ".sig", fs::copy_options::overwrite_existing); },
         u"right"},
        {"a wrong token", [] {}, u"wrong"},
        {"no token", [] {}, nullptr},
        {"a token document",
         [] {},
         u"<?xml version='1.0'?><SecuredArchive><Authorization ><Password>right</Password></Authorization></SecuredArchive>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string archive = qv::test::ReadFile(path_), sig = qv::test::ReadFile(path_ + ".sig");
        c.tamper();
        ASSERT_EQ(S_OK, NewSecured(path_)->ClearCache());
        EXPECT_EQ(E_FAIL, Read(c.token));
        auto s = NewSecured(path_, c.token);
        LONG count = 5;
        EXPECT_EQ(S_FALSE, s->GetEntryCount(0, &count));
        EXPECT_EQ(0, count);
        EXPECT_TRUE(fs::exists(path_));
        EXPECT_TRUE(fs::exists(path_ + ".sig"));
        EXPECT_FALSE(fs::exists(path_ + ".corrupt"));
        // Back to the good state for the next case.
        qv::test::WriteFile(path_, archive);
        qv::test::WriteFile(path_ + ".sig", sig);
        ASSERT_EQ(S_OK, NewSecured(path_)->ClearCache());
        ASSERT_EQ(S_OK, Read(u"right"));
    }
}

TEST_F(TamperTest, AChangeFarFromTheEndOfALargeDirectory) {
    // The directory of many entries reaches further back than the tail read to find its end record.
    std::string path = Path("large.zip");
    {
        CZLibWrapper z;
        ASSERT_TRUE(z.NewArchive(W(path)));
        for (int i = 0; i < 150; ++i)
            ASSERT_TRUE(z.AddStream("entry-" + std::to_string(1000 + i) + std::string(60, 'n'), qv::crypto::View("data"), 0, ""));
        ASSERT_TRUE(z.CloseArchive());
    }
    archives::Bytes dir;
    ASSERT_TRUE(archives::ReadDirectoryData(path, dir));
    ASSERT_GT(dir.size(), 2u * 8192u);
    Bstr own(u"");
    ASSERT_EQ(S_OK, NewSecured(path)->SignArchive(own));
    LONG count = 0;
    ASSERT_EQ(S_OK, NewSecured(path)->GetEntryCount(0, &count));
    EXPECT_EQ(150, count);
    // The first record, far from the end, is renamed.
    Rewrite(path, [](EntryInfo& info, archives::Bytes&, CZLibWrapper&) {
        if (info.name.rfind("entry-1000", 0) == 0) info.name[0] = 'E';
        return true;
    });
    ASSERT_EQ(S_OK, NewSecured(path)->ClearCache());
    EXPECT_EQ(S_FALSE, NewSecured(path)->GetEntryCount(0, &count));
    EXPECT_EQ(0, count);
    EXPECT_TRUE(fs::exists(path));
}

TEST_F(TamperTest, AFlippedEnvelopeByteUnderAGoodSignature) {
    // The envelope of one entry changed and the archive signed anew: the signature holds, the envelope does not.
    archives::Bytes env = StoredEnvelope(path_, "PortMap");
    ASSERT_GT(env.size(), 400u);
    for (size_t at : {size_t(2), size_t(100), size_t(390), env.size() - 20, env.size() - 1}) {
        SCOPED_TRACE(at);
        std::string archive = qv::test::ReadFile(path_), sig = qv::test::ReadFile(path_ + ".sig");
        archives::Bytes bad = env;
        bad[at] ^= 0x01;
        ReplaceEntry(path_, "PortMap", bad);
        Bstr own(u"");
        ASSERT_EQ(S_OK, NewSecured(path_)->SignArchive(own));
        EXPECT_EQ(E_FAIL, Read(u"right"));
        EXPECT_EQ(S_OK, Read(u"right", u"Devices"));  // the other entries still read
        EXPECT_TRUE(fs::exists(path_));
        qv::test::WriteFile(path_, archive);
        qv::test::WriteFile(path_ + ".sig", sig);
    }
}

TEST_F(TamperTest, AForgedEntryOfEqualSizeAndCrcIsRefused) {
    // Random bytes are stored as they are, so a forgery of the same length
    // and CRC-32 keeps the whole central directory as it was signed.
    const auto [genuine, forged] = ForgedDocument(2024);
    ASSERT_EQ(genuine.size(), forged.size());
    struct Case {
        const char* what;
        bool forgeArchive;  // else the extracted copy
    } cases[] = {{"the archive's entry", true}, {"the extracted copy", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = Path(std::string("forged-") + (c.forgeArchive ? "entry" : "copy") + ".zip");
        {
            auto s = NewSecured(path);
            Bstr id(u"Devices");
            Bstr data = BytesBstr(genuine);
            ASSERT_EQ(S_OK, s->AddStream(id, data, kArchiveNoEnvelope)) << LastError();
        }
        qv::ComPtr<IDispatch> disp;
        ASSERT_EQ(S_OK, NewSecured(path).As(disp));
        qv::Variant r;
        ASSERT_EQ(S_OK, CallByName(disp.get(), u"ExtractFile", DISPATCH_METHOD, {u"Devices", ULONG(0)}, r.put()));
        const std::string copy = qv::ToUtf8(std::u16string(r.v.bstrVal));
        if (c.forgeArchive) {
            std::string bytes = qv::test::ReadFile(path);
            size_t at = bytes.find(genuine);
            ASSERT_NE(std::string::npos, at);
            bytes.replace(at, forged.size(), forged);
            qv::test::WriteFile(path, bytes);
            fs::remove(copy);
        } else {
            auto when = fs::last_write_time(copy);
            qv::test::WriteFile(copy, forged);
            fs::last_write_time(copy, when);
        }
        // As a fresh process would meet it.
        ASSERT_EQ(S_OK, CallByName(disp.get(), u"ClearCache", DISPATCH_METHOD, {}, r.put()));
        HRESULT hr = CallByName(disp.get(), u"GetStream", DISPATCH_METHOD, {u"Devices", ULONG(0)}, r.put());
        if (c.forgeArchive) {
            EXPECT_EQ(E_FAIL, hr);
        } else {
            ASSERT_EQ(S_OK, hr);
            EXPECT_EQ(genuine, BstrBytes(r.v.bstrVal));
        }
        if (hr == S_OK) {
            EXPECT_NE(forged, BstrBytes(r.v.bstrVal));
        }
    }
}

TEST_F(TamperTest, TimestampTokensReplayedOrFromTheFuture) {
    std::string path = Path("ts.zip");
    auto s = NewSecured(path, u"<?xml version='1.0'?><SecuredArchive><Authorization type='timestamp' ><Password>pw</Password>"
                              u"</Authorization></SecuredArchive>");
    Bstr i(u"page"), d(u"p");
    ASSERT_EQ(S_OK, s->AddStream(i, d, kArchiveUtf8));
    struct Case {
        const char* what;
        int64_t skew;
        HRESULT expected;
    } cases[] = {{"now", 0, S_OK}, {"replayed a minute later", -60, E_FAIL}, {"a minute ahead", 60, E_FAIL}, {"an hour old", -3600, E_FAIL}};
    const archives::Bytes key = archives::TimestampKey("pw");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::u16string token = W(archives::MakeTimestampToken(key, time(nullptr) + c.skew));
        auto r = NewSecured(path, token.c_str());
        Bstr out;
        EXPECT_EQ(c.expected, r->GetStream(i, kArchiveUtf8, out.put()));
    }
    EXPECT_TRUE(fs::exists(path));
}

TEST_F(TamperTest, ACorruptPortMapIsMovedAsideAndRestored) {
    // Each change keeps the state before it as the last good backup.
    {
        auto s = NewSecured(path_, u"right");
        Bstr i(u"PortMap"), d(u"<PortMap>second</PortMap>");
        ASSERT_EQ(S_OK, s->AddStream(i, d, kArchiveUtf8));
    }
    ASSERT_TRUE(fs::exists(path_ + ".bak"));
    std::string good = qv::test::ReadFile(path_);
    std::string bytes = qv::test::ReadFile(path_);
    bytes[bytes.size() - 30] ^= 0x55;
    qv::test::WriteFile(path_, bytes);
    // Without the lock nobody decides it is corrupt: it is only refused.
    EXPECT_EQ(E_FAIL, Read(u"right"));
    EXPECT_EQ(bytes, qv::test::ReadFile(path_));
    // Under the lock it is moved aside and the backup takes its place.
    auto s = NewSecured(path_, u"right");
    ASSERT_EQ(S_OK, s->LockArchive(1000)) << LastError();
    Bstr i(u"PortMap"), d;
    ASSERT_EQ(S_OK, s->GetStream(i, kArchiveUtf8, d.put()));
    EXPECT_EQ("<PortMap/>", d.utf8());
    ASSERT_EQ(S_OK, s->UnlockArchive());
    EXPECT_EQ(bytes, qv::test::ReadFile(path_ + ".corrupt.1"));
    EXPECT_TRUE(fs::exists(path_ + ".corrupt.1.sig"));
    // Corrupt again with no valid backup: refused, kept aside beside the first, and the next writer starts afresh.
    fs::remove(path_ + ".bak");
    std::string first = bytes;
    bytes = qv::test::ReadFile(path_);
    bytes[bytes.size() - 30] ^= 0x55;
    qv::test::WriteFile(path_, bytes);
    auto t = NewSecured(path_, u"right");
    EXPECT_EQ(E_FAIL, t->LockArchive(1000));
    EXPECT_EQ(bytes, qv::test::ReadFile(path_ + ".corrupt.2"));
    EXPECT_EQ(first, qv::test::ReadFile(path_ + ".corrupt.1"));
    (void)good;
}

TEST_F(TamperTest, EachChangeKeepsThePortMapBeforeItAsABackupOfItsOwn) {
    auto links = [](const std::string& p) { return fs::status(p).type() == fs::file_type::regular ? fs::hard_link_count(p) : 0; };
    for (const char16_t* text : {u"<PortMap>one</PortMap>", u"<PortMap>two</PortMap>"}) {
        SCOPED_TRACE(qv::ToUtf8(text));
        const std::string before = qv::test::ReadFile(path_), beforeSig = qv::test::ReadFile(path_ + ".sig");
        {
            auto s = NewSecured(path_, u"right");
            Bstr i(u"PortMap"), d(text);
            ASSERT_EQ(S_OK, s->AddStream(i, d, kArchiveUtf8)) << LastError();
        }
        EXPECT_EQ(before, qv::test::ReadFile(path_ + ".bak"));
        EXPECT_EQ(beforeSig, qv::test::ReadFile(path_ + ".bak.sig"));
        EXPECT_NE(before, qv::test::ReadFile(path_));
        // Each name is a file of its own: writing one changes no other.
        for (const char* end : {"", ".sig", ".bak", ".bak.sig"}) EXPECT_EQ(1u, links(path_ + end)) << end;
    }
    // Writing the archive in place leaves its backup as it was.
    const std::string backup = qv::test::ReadFile(path_ + ".bak");
    qv::test::WriteFile(path_, "overwritten");
    EXPECT_EQ(backup, qv::test::ReadFile(path_ + ".bak"));
    for (const auto& e : fs::directory_iterator(root() + "/QV"))
        EXPECT_EQ(std::string::npos, e.path().filename().string().find(".tmp-")) << e.path();
}

TEST_F(TamperTest, EachCorruptPortMapIsKeptAsideAndOnlyTheNewestFive) {
    // Another archive's set-asides and unrelated names beside it are not touched.
    qv::test::WriteFile(path_ + "X.corrupt.1", "other");
    qv::test::WriteFile(path_ + ".corrupt.notes", "notes");
    {
        auto s = NewSecured(path_, u"right");
        Bstr i(u"PortMap"), d(u"<PortMap>kept</PortMap>");
        ASSERT_EQ(S_OK, s->AddStream(i, d, kArchiveUtf8));
    }
    std::vector<std::string> corrupted;
    for (int round = 1; round <= 7; ++round) {
        SCOPED_TRACE(round);
        std::string bytes = qv::test::ReadFile(path_);
        bytes[bytes.size() - 30] ^= char(round);
        qv::test::WriteFile(path_, bytes);
        corrupted.push_back(bytes);
        auto s = NewSecured(path_, u"right");
        ASSERT_EQ(S_OK, s->LockArchive(1000)) << LastError();
        ASSERT_EQ(S_OK, s->UnlockArchive());
        EXPECT_EQ(bytes, qv::test::ReadFile(path_ + ".corrupt." + std::to_string(round)));
    }
    for (int n = 1; n <= 7; ++n) {
        SCOPED_TRACE(n);
        std::string aside = path_ + ".corrupt." + std::to_string(n);
        EXPECT_EQ(n > 2, fs::exists(aside));
        EXPECT_EQ(n > 2, fs::exists(aside + ".sig"));
        if (n > 2) {
            EXPECT_EQ(corrupted[n - 1], qv::test::ReadFile(aside));
        }
    }
    EXPECT_EQ("other", qv::test::ReadFile(path_ + "X.corrupt.1"));
    EXPECT_EQ("notes", qv::test::ReadFile(path_ + ".corrupt.notes"));
    EXPECT_EQ(S_OK, Read(u"right"));
}

}  // namespace
}  // namespace archtest
