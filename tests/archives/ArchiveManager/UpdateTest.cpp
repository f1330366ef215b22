// Updates of a secured archive: an update copies the entries it keeps as
// they are stored and signs their checked digests, without reading their
// data again; what it writes is what a fresh reader (one that hashes every
// entry) checks and reads, a kept entry changed behind the component is
// still refused on read, and an archive replaced under an open object is
// signed for what was really copied. Through the plain class, so the
// process's counters are the test's own.
#include <zip.h>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <tuple>
#include "ArchiveFixture.h"
#include "ArchiveFormat.h"
#include "ArchiveState.h"
#include "DosTime.h"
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
    // Every entry's information items (version, date, CRC, sizes, comment) as text.
    static std::vector<std::string> Items(SecuredArchiveCore& c) {
        std::vector<std::string> out;
        std::u16string id;
        for (HRESULT hr = c.FirstFileId(&id); hr == S_OK;) {
            for (ULONG item = 0; item <= 5; ++item) {
                qv::Variant v;
                EXPECT_EQ(S_OK, c.GetFileInfoItem(id, item, v.put()));
                out.push_back(qv::ToUtf8(id) + ":" + (v.v.vt == VT_BSTR ? qv::ToUtf8(std::u16string(v.v.bstrVal)) : std::to_string(v.v.ulVal)));
            }
            std::u16string next;
            hr = c.NextFileId(id, &next);
            id = next;
        }
        return out;
    }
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
        // A reader that hashes every entry finds the archive signed, every entry as meant
        // and its records as this process keeps them.
        const std::vector<std::string> items = Items(*c);
        auto fresh = FreshRead(path);
        EXPECT_EQ(items, Items(*Open(path)));
        ASSERT_EQ(model.size() + 1, fresh.size());
        EXPECT_EQ("authorization.xml", fresh.back().first);
        fresh.pop_back();
        EXPECT_EQ(model, fresh);
    }
}

TEST_F(UpdateTest, AnUpdateWritesTheBytesOfAnEntryByEntryRebuild) {
    // Entries without envelopes from files of fixed times, so that every byte is known.
    const std::string path = Path("plain.zip");
    auto c = Open(path, nullptr);
    auto fileAt = [&](const std::string& name, const std::string& text, time_t when) {
        const std::string file = Path(name);
        qv::test::WriteFile(file, text);
        fs::last_write_time(file, fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(when)));
        return file;
    };
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(S_OK, c->AddFile(W(fileAt("f" + std::to_string(i), std::string(100 + 50 * i, char('k' + i)), 1700000000 + 60 * i)),
                                   W("devices\\" + std::to_string(i) + ".xml"), kArchiveNoEnvelope));
    const std::string before = qv::test::ReadFile(path);
    qv::test::WriteFile(Path("before.zip"), before);
    const std::string replaced = fileAt("new", "<Device id='3' replaced='yes'/>", 1710000000);
    const unsigned long keptBefore = Kept();
    ASSERT_EQ(S_OK, c->AddFile(W(replaced), u"devices\\3.xml", kArchiveNoEnvelope));
    EXPECT_EQ(keptBefore + 5, Kept());
    // The rebuild as the zip layer makes it: the new entry, then every other one as it is stored.
    {
        CZLibWrapper src, ref;
        ASSERT_TRUE(src.OpenArchive(W(Path("before.zip"))));
        ASSERT_TRUE(ref.NewArchive(W(Path("reference.zip"))));
        ASSERT_TRUE(ref.AddStream("devices\\3.xml", B(qv::test::ReadFile(replaced)), archives::DosFromTime(1710000000), ""));
        for (bool more = src.GoToFirstFile(nullptr); more; more = src.GoToNextFile(nullptr)) {
            EntryInfo info;
            Bytes stored;
            ASSERT_TRUE(src.ReadCurrentRaw(info, stored));
            if (info.name != "devices\\3.xml") {
                ASSERT_TRUE(ref.AddRaw(info, stored));
            }
        }
        ASSERT_TRUE(ref.CloseArchive());
    }
    const std::string after = qv::test::ReadFile(path);
    EXPECT_NE(before, after);
    EXPECT_TRUE(after == qv::test::ReadFile(Path("reference.zip")));
}

TEST_F(UpdateTest, AKeptEntryForgedBeforeAnUpdateIsStillRefusedOnRead) {
    // Random bytes are stored as they are: a forgery of the same length and
    // CRC-32 keeps the directory the component checked and keeps.
    const auto [genuine, forged] = ForgedDocument(78);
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

TEST_F(UpdateTest, TheDirectoryReadWithoutTheZipLayerIsTheOneItReads) {
    // Archives of this component, of the zip tool (extra fields, comments,
    // folders, "/" names) and a zip64 one, which is left to the zip layer.
    {
        CZLibWrapper out;
        ASSERT_TRUE(out.NewArchive(W(Path("ours.zip"))));
        ASSERT_TRUE(out.AddStream("devices\\a.xml", B("<a/>"), 0x5A8C6B21, "enveloped"));
        ASSERT_TRUE(out.AddStream("b/c.txt", B(std::string(5000, 'c')), 0, ""));
        ASSERT_TRUE(out.CloseArchive());
    }
    fs::create_directories(Path("tree/sub"));
    qv::test::WriteFile(Path("tree/one.txt"), "one");
    qv::test::WriteFile(Path("tree/sub/two.xml"), std::string(3000, 'x'));
    int code = 0;
    Shell("cd '" + Path("tree") + "' && zip -q -r ../tool.zip . && printf 'the archive' | zip -q -z ../tool.zip && zip -q -fz ../big.zip one.txt",
          &code);
    ASSERT_EQ(0, code);
    struct Case {
        const char* file;
        bool plain;
    } cases[] = {{"ours.zip", true}, {"tool.zip", true}, {"big.zip", false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.file);
        const std::string path = Path(k.file), bytes = qv::test::ReadFile(path);
        Bytes dir;
        ASSERT_TRUE(archives::ReadDirectoryData(path, dir));
        std::vector<archives::DirectoryRecord> records;
        ASSERT_EQ(k.plain, archives::ParseDirectory(dir, records));
        if (!k.plain) continue;
        CZLibWrapper zip;
        ASSERT_TRUE(zip.OpenArchive(W(path)));
        size_t at = 0;
        for (bool more = zip.GoToFirstFile(nullptr); more; more = zip.GoToNextFile(nullptr), ++at) {
            ASSERT_LT(at, records.size());
            EntryInfo info;
            Bytes stored;
            ASSERT_TRUE(zip.CurrentInfo(info));
            ASSERT_TRUE(zip.ReadCurrentStored(info, stored));
            const EntryInfo& parsed = records[at].info;
            EXPECT_EQ(std::tie(info.name, info.comment, info.versionMadeBy, info.dosDate, info.crc, info.method, info.compressedSize,
                               info.uncompressedSize),
                      std::tie(parsed.name, parsed.comment, parsed.versionMadeBy, parsed.dosDate, parsed.crc, parsed.method,
                               parsed.compressedSize, parsed.uncompressedSize));
            uint64_t start = 0;
            ASSERT_TRUE(archives::LocalDataStart(qv::crypto::View(bytes), records[at], &start)) << info.name;
            EXPECT_EQ(std::string(stored.begin(), stored.end()), bytes.substr(start, stored.size())) << info.name;
        }
        EXPECT_EQ(records.size(), at);
    }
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
