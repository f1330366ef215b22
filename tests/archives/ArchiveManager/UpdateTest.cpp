// Updates of a secured archive: an update copies the entries it keeps as
// they are stored and signs their checked digests, without reading their
// data again; what it writes is what a fresh reader (one that hashes every
// entry) checks and reads, a kept entry changed behind the component is
// still refused on read, and an archive replaced under an open object is
// signed for what was really copied. Through the plain class, so the
// process's counters are the test's own.
#include <zip.h>
#include <filesystem>
#include <map>
#include <random>
#include "ArchiveFixture.h"
#include "ArchiveState.h"
#include "IArchives.h"
#include "SecuredArchiveCore.h"
#include "ZLibWrapper.h"
#include "base/strconv.h"

namespace archtest {
namespace {

namespace fs = std::filesystem;
using archives::ArchiveState;
using archives::Bytes;
using archives::Content;
using archives::CZLibWrapper;
using archives::EntryInfo;
using archives::SecuredArchiveCore;

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

class UpdateTest : public ArchiveTest {
protected:
    void SetUp() override {
        ArchiveTest::SetUp();
        ArchiveState::Get().Clear();
    }
    std::unique_ptr<SecuredArchiveCore> Open(const std::string& path, const char16_t* token = u"user-token") {
        auto c = std::make_unique<SecuredArchiveCore>();
        c->SetArchive(W(path));
        if (token) c->SetToken(token);
        return c;
    }
    // Every entry's id and bytes as a reader of a new process finds them; empty when the archive is refused.
    std::vector<std::pair<std::string, std::string>> FreshRead(const std::string& path) {
        ArchiveState::Get().Clear();
        auto c = Open(path);
        std::vector<std::pair<std::string, std::string>> out;
        std::u16string id;
        if (c->FirstFileId(&id) != S_OK) return out;
        for (;;) {
            Content bytes;
            std::u16string text;
            bool isText = false;
            if (c->GetStream(id, 0, &bytes, &text, &isText) != S_OK) return {};
            out.emplace_back(qv::ToUtf8(id), std::string(bytes->begin(), bytes->end()));
            std::u16string next;
            if (c->NextFileId(id, &next) != S_OK) break;
            id = next;
        }
        return out;
    }
    unsigned long Kept() const { return ArchiveState::Get().digestsKept.load(); }
};

TEST_F(UpdateTest, UpdatesSignTheKeptDigestsAndAFreshReaderAgrees) {
    // Made in one go by the full rebuild: every entry's data read and hashed.
    const std::string folder = Path("src"), path = Path("user.zip");
    fs::create_directories(folder + "/devices");
    std::vector<std::pair<std::string, std::string>> model;  // the archive's entries in order
    for (int i = 0; i < 30; ++i) {
        const std::string text = "<Device id='" + std::to_string(i) + "'>" + std::string(200 + i, char('a' + i % 26)) + "</Device>";
        qv::test::WriteFile(folder + "/devices/" + std::to_string(i) + ".xml", text);
    }
    {
        auto c = Open(path);
        ASSERT_EQ(S_OK, c->CreateArchive(W(folder), u"", true));
    }
    model = FreshRead(path);
    ASSERT_EQ(31u, model.size());  // the documents and the authorization
    model.pop_back();

    struct Step {
        const char* what;
        std::string id;
        std::string text;  // empty: removed
        ULONG options;
    } steps[] = {
        {"a new entry", "devices\\new.xml", "<Device id='new'/>", 0},
        {"a replaced entry", "devices\\5.xml", "<Device id='5' name='renamed'/>", 0},
        {"a replaced entry in another case", "DEVICES\\7.XML", "<Device id='7'/>", 0},
        {"a removed entry", "devices\\9.xml", "", 0},
        {"an entry stored without an envelope", "plain.txt", "plain text", kArchiveNoEnvelope},
        {"the new entry again", "devices\\new.xml", "<Device id='new' second='yes'/>", 0},
    };
    auto c = Open(path);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // The model: the new entry first, the others as they were, no entry of the same name.
        std::erase_if(model, [&](const auto& e) { return archives::SameEntryName(e.first, s.id); });
        if (!s.text.empty()) model.insert(model.begin(), {s.id, s.text});
        // Every entry but the new one is copied, the authorization too.
        const size_t kept = model.size() + 1 - (s.text.empty() ? 0 : 1);
        const unsigned long keptBefore = Kept();
        if (s.text.empty()) {
            ASSERT_EQ(S_OK, c->RemoveFile(W(s.id)));
        } else {
            ASSERT_EQ(S_OK, c->AddStream(W(s.id), B(s.text), s.options));
        }
        EXPECT_EQ(keptBefore + kept, Kept()) << "the kept entries' data were read again";
        // The component of this process reads what it wrote.
        Content bytes;
        std::u16string text;
        bool isText = false;
        if (!s.text.empty()) {
            ASSERT_EQ(S_OK, c->GetStream(W(s.id), 0, &bytes, &text, &isText));
            EXPECT_EQ(s.text, std::string(bytes->begin(), bytes->end()));
        }
        // A reader that hashes every entry finds the archive signed and every entry as meant.
        auto fresh = FreshRead(path);
        ASSERT_EQ(model.size() + 1, fresh.size());
        EXPECT_EQ("authorization.xml", fresh.back().first);
        fresh.pop_back();
        EXPECT_EQ(model, fresh);
    }
}

TEST_F(UpdateTest, AKeptEntryForgedBeforeAnUpdateIsStillRefusedOnRead) {
    // Random bytes are stored as they are: a forgery of the same length and
    // CRC-32 keeps the directory the component checked and keeps.
    std::mt19937 rng(78);
    auto randomText = [&](size_t n) {
        std::string t;
        for (size_t i = 0; i < n; ++i) t += char(rng());
        return t;
    };
    const std::string genuine = "<Devices>" + randomText(300) + "</Devices>";
    std::string forged = "<Devices>" + randomText(300) + "</Devices>";
    ForceCrc(forged, 100, qv::crypto::Crc32(qv::crypto::View(genuine)));
    const std::string path = Path("forged.zip");
    auto c = Open(path, nullptr);
    ASSERT_EQ(S_OK, c->AddStream(u"Devices", B(genuine), kArchiveNoEnvelope));
    ASSERT_EQ(S_OK, c->AddStream(u"Other", B("other"), kArchiveNoEnvelope));
    std::string bytes = qv::test::ReadFile(path);
    const size_t at = bytes.find(genuine);
    ASSERT_NE(std::string::npos, at);
    bytes.replace(at, forged.size(), forged);
    qv::test::WriteFile(path, bytes);
    // The update copies the forged bytes under the digest that was checked for the genuine ones.
    ASSERT_EQ(S_OK, c->AddStream(u"New", B("new"), kArchiveNoEnvelope));
    Content read;
    std::u16string text;
    bool isText = false;
    EXPECT_EQ(E_FAIL, c->GetStream(u"Devices", 0, &read, &text, &isText)) << "this process served the forged entry";
    EXPECT_TRUE(FreshRead(path).empty()) << "a new process accepted the forged entry";
}

TEST_F(UpdateTest, AnArchiveReplacedUnderAnOpenObjectIsSignedForWhatWasCopied) {
    const std::string path = Path("shared.zip");
    auto first = Open(path, nullptr), second = Open(path, nullptr);
    ASSERT_EQ(S_OK, first->AddStream(u"a", B("from the first"), 0));
    ASSERT_EQ(S_OK, first->AddStream(u"b", B("also from the first"), 0));
    // The first object keeps the archive open with the entries it checked ...
    Content bytes;
    std::u16string text;
    bool isText = false;
    ASSERT_EQ(S_OK, first->GetStream(u"a", kArchiveKeepOpen, &bytes, &text, &isText));
    // ... while another replaces it by one with as many entries, one of them changed.
    ASSERT_EQ(S_OK, second->AddStream(u"b", B("b from the second"), 0));
    const unsigned long keptBefore = Kept();
    ASSERT_EQ(S_OK, first->AddStream(u"c", B("the first again"), 0));
    EXPECT_EQ(keptBefore, Kept()) << "digests of another archive were taken";
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"c", "the first again"}, {"b", "b from the second"}, {"a", "from the first"}}),
              FreshRead(path));
}

// minizip's own file access (stdio), for comparing bytes.
std::string WrittenByStdio(const std::string& path, const std::vector<std::pair<EntryInfo, Bytes>>& entries) {
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    for (const auto& [info, stored] : entries) {
        zip_fileinfo zi{};
        zi.dosDate = info.dosDate;
        zipOpenNewFileInZip2_64(zf, info.name.c_str(), &zi, nullptr, 0, nullptr, 0, info.comment.empty() ? nullptr : info.comment.c_str(),
                                static_cast<int>(info.method), Z_DEFAULT_COMPRESSION, 1, 0);
        zipWriteInFileInZip(zf, stored.data(), static_cast<unsigned>(stored.size()));
        zipCloseFileInZipRaw64(zf, info.uncompressedSize, info.crc);
    }
    zipClose(zf, nullptr);
    return qv::test::ReadFile(path);
}

TEST_F(UpdateTest, ANewArchiveHasTheBytesMinizipWritesThroughStdio) {
    // Entries small, larger than the write buffer (the header completed
    // after the buffer went to the file) and between.
    std::mt19937 rng(7);
    std::vector<std::pair<EntryInfo, Bytes>> entries;
    for (size_t size : {size_t(10), size_t(3 << 20), size_t(70000), size_t(1)}) {
        EntryInfo info;
        info.name = "entry-" + std::to_string(size);
        info.comment = size == 1 ? "" : "enveloped";
        info.dosDate = 0x5A8C6B21;
        info.method = 0;  // stored: the data are the raw bytes
        Bytes data(size);
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        info.crc = qv::crypto::Crc32(data);
        info.compressedSize = info.uncompressedSize = size;
        entries.emplace_back(info, std::move(data));
    }
    {
        CZLibWrapper out;
        ASSERT_TRUE(out.NewArchive(W(Path("ours.zip"))));
        for (const auto& [info, stored] : entries) ASSERT_TRUE(out.AddRaw(info, stored));
        ASSERT_TRUE(out.CloseArchive());
    }
    const std::string stdio = WrittenByStdio(Path("stdio.zip"), entries);
    ASSERT_GT(stdio.size(), size_t(3 << 20));
    EXPECT_TRUE(stdio == qv::test::ReadFile(Path("ours.zip")));
}

}  // namespace
}  // namespace archtest
