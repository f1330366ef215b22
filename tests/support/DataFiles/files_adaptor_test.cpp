// The file-system adapter by its ProgID over a folder of the test's own:
// a file's size and version, the path grammar, links and loops, sizes past
// 32 bits, and the caps on what one answer reads.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "DataFilesClasses.h"
#include "adaptor_calls.h"
#include "common/CPComPtr.h"
#include "qvtest.h"

namespace {

using qv::test::Read;
using Texts = std::vector<std::u16string>;

// A small Windows executable holding only a version resource of file
// version 5.4.3.2 and product version 9.0.1.7.
void WriteExecutable(const std::string& path) {
    // The headers lie in the first 512 bytes and the resource section's data starts at 512. Every
    // byte not written below stays zero.
    std::string b(1024, '\0');
    // PE fields are little-endian and memcpy stores the host's byte order, so these helpers rely
    // on a little-endian host. Copying also lets a field sit at any offset, aligned or not.
    auto put16 = [&](size_t at, uint16_t v) { memcpy(&b[at], &v, 2); };
    auto put32 = [&](size_t at, uint32_t v) { memcpy(&b[at], &v, 4); };
    b[0] = 'M', b[1] = 'Z';
    // The value stored at 0x3C is the offset of the PE signature, so it must agree with the 64
    // used as the base below.
    put32(0x3C, 64);
    memcpy(&b[64], "PE\0\0", 4);
    put16(64 + 4, 0x14c);
    put16(64 + 6, 1);
    // This is the size of the optional header. It places the section table at 88 + 224 = 312, the
    // same sum that sec makes below, so the two must change together.
    put16(64 + 20, 224);
    const size_t opt = 64 + 24;
    put16(opt, 0x10b);
    // The data directories of a 32-bit optional header start at offset 96 with 8 bytes each, so
    // entry 2, the resources, is at 96 + 16 = 112. Its address must fall within the section
    // described next.
    put32(opt + 112, 0x1000);
    put32(opt + 116, 256);
    const size_t sec = opt + 224;
    memcpy(&b[sec], ".rsrc", 5);
    // These four fields map address 0x1000 to file offset 512 for 256 bytes. The version block at
    // file offset 528 therefore has the address 0x1010.
    put32(sec + 8, 256);
    put32(sec + 12, 0x1000);
    put32(sec + 16, 256);
    put32(sec + 20, 512);
    // The 16 bytes before the block stay zero and no resource tree leads to it, so the expected
    // versions need a reader that finds the block without one.
    const size_t vs = 512 + 16;
    // The key ends at 6 + 32 = 38 and is padded to 40, where the 52 bytes of fixed information
    // begin; 40 + 52 gives the length 92.
    put16(vs, 92);
    put16(vs + 2, 52);
    const char16_t key[] = u"VS_VERSION_INFO";
    memcpy(&b[vs + 6], key, sizeof key);
    put32(vs + 40, 0xFEEF04BDu);
    // Each version fills two 32-bit values with two 16-bit parts apiece: 5 and 4, then 3 and 2,
    // read as 5.4.3.2. The product version has different parts, so a reader that mixes up the two
    // is noticed.
    put32(vs + 48, (5u << 16) | 4u);
    put32(vs + 52, (3u << 16) | 2u);
    put32(vs + 56, (9u << 16) | 0u);
    put32(vs + 60, (1u << 16) | 7u);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the adapter opens it.
    std::ofstream(path, std::ios::binary).write(b.data(), static_cast<std::streamsize>(b.size()));
}

class FilesAdaptorTest : public qv::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        dir_ = MakeDir("files");
        // The text is exactly 12 bytes long, the size that the first case below expects.
        ASSERT_TRUE(qv::test::WriteFile(dir_ + "/notes.txt", "twelve bytes"));
        ASSERT_TRUE(qv::test::WriteFile(dir_ + "/sub/inner/target.txt", "x"));
        WriteExecutable(dir_ + "/driver.dll");
    }
    qv::ComPtr<IDataAdaptor> Make() {
        qv::ComPtr<IDataAdaptor> a;
        EXPECT_EQ(S_OK, qv::CreateByProgId(VIPROGID_DAFileSystem, a));
        return a;
    }
    // The adapter's own steps for the test's folder.
    std::u16string Folder(IDataAdaptor* a) {
        BSTR x = nullptr;
        EXPECT_EQ(S_OK, a->GetXpath(qv::Bstr(qv::ToUtf16(dir_)).get(), &x));
        std::u16string s = qv::test::Str(x);
        SysFreeString(x);
        // GetXpath answers without a leading slash, while the paths given to Read start with one.
        return u"/" + s;
    }
    std::string dir_;
};

TEST_F(FilesAdaptorTest, ReadsSizesVersionsAndAttributes) {
    auto a = Make();
    const std::u16string f = Folder(a.get());
    // An expected list holding one empty text means the attribute is there without a value, as
    // with the version of a text file. An empty list means that nothing matched: a directory has
    // no size at all, so it does not match a size of 0 either. Attribute values compare with case,
    // so '.DLL' does not find driver.dll.
    const std::vector<qv::test::ExpectedTexts> cases = {
        {u"/child[@name='notes.txt']/@size", {u"12"}},
        {u"/child[@name='notes.txt']/@extension", {u".txt"}},
        {u"/child[@name='notes.txt']/@type", {u"Regular"}},
        {u"/child[@name='driver.dll']/@fileVersion", {u"5.4.3.2"}},
        {u"/child[@name='driver.dll']/@productVersion", {u"9.0.1.7"}},
        {u"/child[@name='notes.txt']/@fileVersion", {u""}},
        {u"/child[@name='sub']/@type", {u"Directory"}},
        {u"/child[@name='sub']/@size", {}},
        {u"/child[@extension='.dll']/@name", {u"driver.dll"}},
        {u"/child[@extension='.DLL']/@name", {}},
        {u"/child[@name='missing.txt']/@size", {}},
        {u"//child[@name='target.txt']/@name", {u"target.txt"}},
        {u"/child[@size='0']/@name", {}},
    };
    qv::test::ExpectTexts(a.get(), cases, f);
    EXPECT_EQ((Texts{u"Drive"}), Read(a.get(), u"/child[@name='C:']/@type").texts);
}

// A 3 GiB file (sparse, so it takes no room) reads as its whole size.
TEST_F(FilesAdaptorTest, SizesPast32BitsReadWhole) {
    const std::string big = dir_ + "/big.bin";
    const int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // The constant is long long because 3 << 30 does not fit an int. The size, 3221225472, is
    // above the largest signed 32-bit value, 2147483647, so a reader that narrows it to int would
    // report a negative number.
    ASSERT_EQ(0, ftruncate(fd, 3LL << 30));
    close(fd);
    auto a = Make();
    EXPECT_EQ((Texts{u"3221225472"}), Read(a.get(), Folder(a.get()) + u"/child[@name='big.bin']/@size").texts);
    EXPECT_EQ((Texts{u"true"}), Read(a.get(), Folder(a.get()) + u"/child[@name='big.bin']/@sparseFile").texts);
}

// A link is listed as itself and never entered, so a link back to an
// ancestor ends the search instead of looping until the depth runs out.
TEST_F(FilesAdaptorTest, SearchesDoNotFollowLinks) {
    ASSERT_EQ(0, symlink(dir_.c_str(), (dir_ + "/sub/inner/loop").c_str()));
    // Following either link would find target.txt a second time, for example as
    // alias/inner/target.txt, so the single text expected below shows that neither was entered.
    ASSERT_EQ(0, symlink((dir_ + "/sub").c_str(), (dir_ + "/alias").c_str()));
    auto a = Make();
    const std::u16string f = Folder(a.get());
    EXPECT_EQ((Texts{u"target.txt"}), Read(a.get(), f + u"//child[@name='target.txt']/@name").texts);
    EXPECT_EQ((Texts{u"true"}), Read(a.get(), f + u"/child[@name='alias']/@reparsePoint").texts);
    auto all = Read(a.get(), f + u"//*");
    EXPECT_EQ(S_OK, all.hr);
    EXPECT_EQ(7u, all.texts.size());  // notes, driver, sub, inner, target, loop and alias, each once
    HRESULT hr = E_FAIL;
    const auto doc = qv::test::Document(a.get(), f, &hr);
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(std::u16string::npos, doc.find(u"name=\"loop\"><")) << "a link was entered";
}

TEST_F(FilesAdaptorTest, DepthAndEntryLimitsBoundSearches) {
    std::string chain = dir_ + "/deep";
    // The file ends up ten folders below "deep", out of reach for the depth of 5 set later but
    // found under the limits in force before that.
    for (int i = 0; i < 10; ++i) chain += "/d" + std::to_string(i);
    ASSERT_TRUE(qv::test::WriteFile(chain + "/bottom.txt", "b"));
    for (int i = 0; i < 150; ++i) ASSERT_TRUE(qv::test::WriteFile(dir_ + "/wide/f" + std::to_string(i), ""));
    const std::u16string deepTail = u"/child[@name='deep']//child[@name='bottom.txt']/@name";
    const std::u16string wideTail = u"/child[@name='wide']/*";
    {
        // This first adapter is gone before the limits change and a new one is made afterwards, so
        // the test does not depend on whether limits are read at creation or at each call.
        auto a = Make();
        EXPECT_EQ((Texts{u"bottom.txt"}), Read(a.get(), Folder(a.get()) + deepTail).texts);
        EXPECT_EQ(150u, Read(a.get(), Folder(a.get()) + wideTail).texts.size());
    }
    qv::test::SetLimit(u"MaxDepth", 5);
    qv::test::SetLimit(u"MaxEntries", 100);
    auto a = Make();
    auto deep = Read(a.get(), Folder(a.get()) + deepTail);
    EXPECT_EQ(S_OK, deep.hr);
    // Reaching the depth limit is no error: the search succeeds and just lacks what lies deeper.
    // Too many entries do fail, so a caller never takes a cut listing for a whole one.
    EXPECT_TRUE(deep.texts.empty());
    EXPECT_EQ(adaptor::kSourceUnread, Read(a.get(), Folder(a.get()) + wideTail).hr);
}

TEST_F(FilesAdaptorTest, PathsOutsideTheGrammarAreRefused) {
    auto a = Make();
    // A path must start at a drive, and a child step needs a condition on a known attribute. Sound
    // XPath that breaks these rules gets kOutsideGrammar, while a missing bracket gets kBadXPath.
    // A drive that is not there and a time that matches nothing are within the grammar and
    // succeed.
    const std::vector<qv::test::Expected> cases = {
        {u"/*/child[@name='tmp']", adaptor::kOutsideGrammar},
        {u"//child[@name='tmp']", adaptor::kOutsideGrammar},
        {u"/child[@name='C:']/child", adaptor::kOutsideGrammar},
        {u"/child[@name='C:']/child[@colour='red']", adaptor::kOutsideGrammar},
        {u"/child[@name='C:']/folder[@name='tmp']", adaptor::kOutsideGrammar},
        {u"/child[@name='tmp']", adaptor::kOutsideGrammar},
        {u"/child[@name='C:']/child[@name='tmp'", adaptor::kBadXPath},
        {u"/child[@name='Q:']/child[@name='tmp']", S_OK},
        {u"/child[@name='C:']/child[@lastAccessTime='x']", S_OK},
    };
    qv::test::ExpectResults(a.get(), cases);
    BSTR x = nullptr;
    // Each part of the Windows path becomes one step, the drive included, with the names in double
    // quotes.
    EXPECT_EQ(S_OK, a->GetXpath(qv::Bstr(u"C:\\Windows\\notepad.exe").get(), &x));
    EXPECT_EQ(u"child[@name=\"C:\"]/child[@name=\"Windows\"]/child[@name=\"notepad.exe\"]", qv::test::Str(x));
    SysFreeString(x);
    EXPECT_EQ(E_INVALIDARG, a->GetXpath(qv::Bstr(u"").get(), &x));
}

}  // namespace
