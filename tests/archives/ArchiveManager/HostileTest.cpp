// Hostile archives: names that would leave the extraction folder, sizes
// that lie, a deflate bomb, broken data and a broken central directory.
// Each is refused with a clear error, and nothing is written outside.
#include <unistd.h>
#include <zlib.h>
#include <filesystem>
#include <functional>
#include "ArchiveFixture.h"
#include "ZLibWrapper.h"
#include "base/strconv.h"
#include "crypto/crypto.h"
#include "registration.h"

namespace archtest {
namespace {

namespace fs = std::filesystem;
using archives::Bytes;
using archives::CZLibWrapper;
using archives::EntryInfo;

// Raw deflate of `count` copies of `piece`.
Bytes Deflate(const std::string& piece, size_t count) {
    z_stream z{};
    EXPECT_EQ(Z_OK, deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY));
    Bytes out;
    std::vector<uint8_t> buf(1 << 16);
    for (size_t i = 0; i <= count; ++i) {
        bool last = i == count;
        z.next_in = last ? nullptr : reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
        z.avail_in = last ? 0 : static_cast<uInt>(piece.size());
        int flush = last ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = buf.data();
            z.avail_out = static_cast<uInt>(buf.size());
            deflate(&z, flush);
            out.insert(out.end(), buf.data(), buf.data() + (buf.size() - z.avail_out));
        } while (z.avail_out == 0 || (last && z.avail_in));
    }
    deflateEnd(&z);
    return out;
}

uint32_t CrcOf(const std::string& piece, size_t count) {
    uint32_t c = 0;
    for (size_t i = 0; i < count; ++i) c = qv::crypto::Crc32(qv::crypto::View(piece), c);
    return c;
}

// One entry whose record says what the case wants.
void WriteRaw(const std::string& path, const std::string& name, uint64_t declared, uint32_t crc, const Bytes& stored,
              uint32_t method = 8) {
    CZLibWrapper z;
    ASSERT_TRUE(z.NewArchive(W(path)));
    EntryInfo info;
    info.name = name;
    info.method = method;
    info.crc = crc;
    info.uncompressedSize = declared;
    info.compressedSize = stored.size();
    ASSERT_TRUE(z.AddRaw(info, stored));
    ASSERT_TRUE(z.CloseArchive());
}

// The one-entry zip at path with its central record repeated for the
// one-letter names given, all pointing at the one entry's data.
void RepeatCentralRecord(const std::string& path, const std::string& names) {
    std::string b = qv::test::ReadFile(path);
    size_t cd = b.find(std::string("PK\1\2", 4)), end = b.find(std::string("PK\5\6", 4));
    ASSERT_NE(std::string::npos, cd);
    ASSERT_NE(std::string::npos, end);
    const std::string record = b.substr(cd, end - cd);
    ASSERT_EQ(47u, record.size());  // one-letter name, no extra field or comment
    std::string out = b.substr(0, cd);
    for (char n : names) out += record.substr(0, 46) + n;
    std::string eocd = b.substr(end);
    eocd[8] = eocd[10] = char(names.size());
    uint32_t size = static_cast<uint32_t>(names.size() * record.size());
    for (int i = 0; i < 4; ++i) eocd[12 + i] = char(size >> (8 * i));
    qv::test::WriteFile(path, out + eocd);
}

class HostileTest : public ArchiveTest {};

TEST_F(HostileTest, EntriesThatShareTheirDataAreRefused) {
    // Eight names over one deflated MB.
    const std::string zeros(1 << 20, '\0');
    std::string path = Path("overlap.zip");
    WriteRaw(path, "a", zeros.size(), CrcOf(zeros, 1), Deflate(zeros, 1));
    RepeatCentralRecord(path, "abcdefgh");
    ASSERT_LT(fs::file_size(path), 8000u);
    auto zip = NewZip();
    qv::ComPtr<IDispatch> disp;
    ASSERT_EQ(S_OK, zip.As(disp));
    qv::Variant r;
    ASSERT_EQ(S_OK, CallByName(disp.get(), u"OpenArchive", DISPATCH_METHOD, {W(path)}, r.put())) << LastError();
    ASSERT_EQ(S_OK, CallByName(disp.get(), u"GetFileCount", DISPATCH_METHOD, {}, r.put()));
    EXPECT_EQ(8, r.v.lVal);
    std::string out = MakeDir("out");
    for (const char16_t* name : {u"a", u"d", u"h"}) {
        SCOPED_TRACE(qv::ToUtf8(name));
        EXPECT_EQ(E_FAIL, CallByName(disp.get(), u"ExtractStream", DISPATCH_METHOD, {name}, r.put()));
        EXPECT_EQ(E_FAIL, CallByName(disp.get(), u"ExtractFile", DISPATCH_METHOD, {name, W(out)}, r.put()));
        Bstr n(name), data;
        EXPECT_EQ(E_FAIL, zip->ExtractStream(n, data.put()));
        EXPECT_NE(std::string::npos, LastError().find("overlap")) << LastError();
    }
    EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(HostileTest, WhatOneArchiveMayExtractIsCapped) {
    qv::test::SetMachineDword("SOFTWARE\\Corvanne\\Tessaly\\ArchiveManager", "MaxExtractMB", 1);
    const std::string piece(400 << 10, 'p');
    auto zip = NewZip();
    WriteZip(zip.get(), Path("big.zip"), {{"one", piece}, {"two", piece}, {"three", piece}});
    Bstr path(W(Path("big.zip"))), one(u"one"), two(u"two"), three(u"three"), data;
    std::string out = MakeDir("out");
    Bstr dest(W(out));
    ASSERT_EQ(S_OK, zip->OpenArchive(path));
    ASSERT_EQ(S_OK, zip->ExtractStream(one, data.put())) << LastError();
    EXPECT_EQ(piece, BstrBytes(data));
    ASSERT_EQ(S_OK, zip->ExtractFile(two, dest)) << LastError();
    // The third would take the opening past 1 MB.
    EXPECT_EQ(E_FAIL, zip->ExtractStream(three, data.put()));
    EXPECT_NE(std::string::npos, LastError().find("MaxExtractMB")) << LastError();
    EXPECT_EQ(E_FAIL, zip->ExtractFile(one, dest));
    EXPECT_NE(std::string::npos, LastError().find("MaxExtractMB")) << LastError();
    EXPECT_FALSE(fs::exists(out + "/one"));
    // Below the cap as before.
    qv::test::SetMachineDword("SOFTWARE\\Corvanne\\Tessaly\\ArchiveManager", "MaxExtractMB", 2);
    ASSERT_EQ(S_OK, zip->OpenArchive(path));
    for (BSTR name : {one.get(), two.get(), three.get()}) {
        EXPECT_EQ(S_OK, zip->ExtractStream(name, data.put())) << LastError();
        EXPECT_EQ(piece, BstrBytes(data));
    }
}

TEST_F(HostileTest, SizesBombsAndBrokenData) {
    const std::string hello = "hello";
    const std::string zeros(1 << 20, '\0');
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        const char* error;  // what the error object says
    } cases[] = {
        {"a declared size far above the data", [&](const std::string& p) { WriteRaw(p, "e", 50000000, CrcOf(hello, 1), Deflate(hello, 1)); },
         "end before its declared size"},
        {"a declared size above the limit", [&](const std::string& p) { WriteRaw(p, "e", 1ull << 31, CrcOf(hello, 1), Deflate(hello, 1)); },
         "above the limit"},
        {"a deflate bomb of 300 MB", [&](const std::string& p) { WriteRaw(p, "e", 300ull << 20, CrcOf(zeros, 300), Deflate(zeros, 300)); },
         "above the limit"},
        {"a bomb that declares less than it holds",
         [&](const std::string& p) { WriteRaw(p, "e", 1000, CrcOf(zeros, 10), Deflate(zeros, 10)); }, "CRC-32"},
        {"a wrong CRC-32", [&](const std::string& p) { WriteRaw(p, "e", 5, 0x12345678, Deflate(hello, 1)); }, "CRC-32"},
        {"damaged deflate data", [&](const std::string& p) { WriteRaw(p, "e", 5, CrcOf(hello, 1), Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}); },
         "damaged"},
        {"an unknown method",
         [&](const std::string& p) {
             WriteRaw(p, "e", 5, CrcOf(hello, 1), Bytes(hello.begin(), hello.end()), 0);
             // Method 99 in both the local and the central record.
             std::string b = qv::test::ReadFile(p);
             b[8] = b[b.find(std::string("PK\1\2", 4)) + 10] = 99;
             qv::test::WriteFile(p, b);
         },
         "cannot be opened"},
    };
    auto zip = NewZip();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = Path("hostile.zip");
        c.make(path);
        Bstr p(W(path)), name(u"e"), data;
        ASSERT_EQ(S_OK, zip->OpenArchive(p));
        EXPECT_EQ(E_FAIL, zip->ExtractStream(name, data.put()));
        EXPECT_TRUE(data.null());
        EXPECT_NE(std::string::npos, LastError().find(c.error)) << LastError();
        std::string out = MakeDir("out-" + std::to_string(&c - cases));
        Bstr dest(W(out));
        EXPECT_EQ(E_FAIL, zip->ExtractFile(name, dest));
        EXPECT_FALSE(fs::exists(out + "/e"));
        ASSERT_EQ(S_OK, zip->CloseArchive());
    }
}

TEST_F(HostileTest, BrokenCentralDirectory) {
    auto zip = NewZip();
    WriteZip(zip.get(), Path("good.zip"), {{"a.txt", "alpha"}, {"b.txt", std::string(3000, 'b')}});
    std::string good = qv::test::ReadFile(Path("good.zip"));
    size_t eocd = good.rfind(std::string("PK\5\6", 4));
    ASSERT_NE(std::string::npos, eocd);
    uint32_t cd = uint8_t(good[eocd + 16]) | (uint8_t(good[eocd + 17]) << 8) | (uint8_t(good[eocd + 18]) << 16);
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"cut inside the end record", good.substr(0, good.size() - 10)},
        {"cut inside the central directory", good.substr(0, cd + 20)},
        {"no central directory at all", good.substr(0, cd)},
        {"an end record pointing past the file", [&] {
             std::string b = good;
             b[eocd + 19] = '\x7F';
             return b;
         }()},
        {"an end record claiming more entries", [&] {
             std::string b = good;
             b[eocd + 8] = b[eocd + 10] = '\x09';
             return b;
         }()},
        {"an empty file", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qv::test::WriteFile(Path("broken.zip"), c.bytes);
        Bstr p(W(Path("broken.zip"))), name(u"b.txt"), data;
        HRESULT hr = zip->OpenArchive(p);
        if (hr == S_OK) {
            // What opens must still refuse to hand out what is not there.
            LONG n = 0;
            zip->GetFileCount(&n);
            HRESULT read = zip->ExtractStream(name, data.put());
            EXPECT_TRUE(read == E_FAIL || BstrBytes(data) == std::string(3000, 'b'));
        } else {
            EXPECT_EQ(E_FAIL, hr);
            EXPECT_NE(std::string::npos, LastError().find("not a readable zip archive")) << LastError();
        }
        zip->CloseArchive();
    }
}

TEST_F(HostileTest, NamesThatWouldLeaveTheFolder) {
    const std::string evil = "evil-" + std::to_string(getpid()) + ".txt";
    const std::string names[] = {"..\\" + evil,  "../" + evil,          "sub\\..\\..\\" + evil, "\\tmp\\" + evil,
                                 "/tmp/" + evil, "C:\\" + evil,         "C:" + evil,            "sub\\..\\sub\\..\\..\\" + evil};
    auto zip = NewZip();
    std::vector<std::pair<std::string, std::string>> entries;
    for (const std::string& n : names) entries.push_back({n, "evil"});
    entries.push_back({"fine\\ok.txt", "ok"});
    std::string path = Path("slip.zip");
    WriteZip(zip.get(), path, entries);
    std::string out = MakeDir("deep/er/out");
    Bstr p(W(path)), dest(W(out));
    ASSERT_EQ(S_OK, zip->OpenArchive(p));
    for (const std::string& n : names) {
        SCOPED_TRACE(n);
        Bstr name(W(n));
        EXPECT_EQ(E_FAIL, zip->ExtractFile(name, dest));
        EXPECT_NE(std::string::npos, LastError().find("leaves the extraction folder"));
    }
    Bstr ok(u"fine/ok.txt");
    EXPECT_EQ(S_OK, zip->ExtractFile(ok, dest));
    ASSERT_EQ(S_OK, zip->CloseArchive());

    // The same archive signed as a secured one: entries read from memory, never extracted outside the cache.
    auto s = NewSecured(path);
    Bstr own(u"");
    ASSERT_EQ(S_OK, s->SignArchive(own));
    for (const std::string& n : names) {
        SCOPED_TRACE(n);
        Bstr name(W(n)), data, file;
        EXPECT_EQ(S_OK, s->GetStream(name, 0, data.put()));
        EXPECT_EQ("evil", BstrBytes(data));
        EXPECT_EQ(E_FAIL, s->ExtractFile(name, 0, file.put()));
    }
    for (const std::string& where : {root(), root() + "/deep", root() + "/deep/er", root() + "/data/QV", root() + "/data",
                                     std::string("/tmp")})
        EXPECT_FALSE(fs::exists(where + "/" + evil)) << where;
    std::error_code ec;
    for (auto& f : fs::recursive_directory_iterator(root(), ec)) EXPECT_NE(evil, f.path().filename().string()) << f.path();
}

}  // namespace
}  // namespace archtest
