// The binary file stream by name as a page calls it: files and memory
// buffers, its modes, the end of the data, and exclusive opening.
#include <fcntl.h>
#include <unistd.h>

#include "common/CPComPtr.h"
#include "utils_fixture.h"

using namespace ut;

namespace {

class StreamTest : public UtilsTest {
protected:
    void SetUp() override {
        UtilsTest::SetUp();
        s_ = std::make_unique<qv::test::Script>(Make(VIPROGID_BinaryFileStream).get());
        ASSERT_TRUE(*s_);
    }
    qv::test::Script& s() { return *s_; }
    std::string File(const std::string& name) { return root() + "/" + name; }
    // Read(n) as a script: the code and the bytes.
    std::pair<HRESULT, std::string> Read(ULONG n) {
        qv::Variant v;
        HRESULT hr = s().Call(u"Read", Args().Number(n), v.put());
        return {hr, BytesOf(v.v)};
    }
    std::unique_ptr<qv::test::Script> s_;
};

TEST_F(StreamTest, AFileAndABufferReadInPiecesAndEndDifferently) {
    std::string ten("0123456789");
    ASSERT_TRUE(qv::test::WriteFile(File("ten.bin"), ten));
    ASSERT_EQ(S_OK, s().Call(u"Open", Args().Text(W(File("ten.bin")))));
    using R = std::pair<HRESULT, std::string>;
    EXPECT_EQ(R(S_OK, "0123"), Read(4));
    EXPECT_EQ(R(S_OK, "4567"), Read(4));
    EXPECT_EQ(R(S_OK, "89"), Read(4));
    EXPECT_EQ(R(S_FALSE, ""), Read(4));
    EXPECT_EQ(S_OK, s().Call(u"Close"));

    ASSERT_EQ(S_OK, s().Call(u"Open", Args().Value(BinaryArg(ten)).Number(0).Number(3)));
    EXPECT_EQ(R(S_OK, "0123"), Read(4));
    EXPECT_EQ(R(S_OK, "4567"), Read(4));
    EXPECT_EQ(R(S_OK, "89"), Read(4));
    EXPECT_EQ(E_UNEXPECTED, Read(4).first);
    EXPECT_EQ(E_UNEXPECTED, s().Call(u"ReadAll"));
    EXPECT_EQ(E_UNEXPECTED, s().Call(u"Open", Args().Value(BinaryArg("x")).Number(0).Number(3)));
    EXPECT_EQ(E_INVALIDARG, (s().Call(u"Close"), s().Call(u"Open", Args().Value(BinaryArg("x")).Number(1).Number(4))));
}

TEST_F(StreamTest, AddedDataAndOddByteCountsComeBackExactly) {
    qv::Variant end;
    ASSERT_EQ(S_OK, s().Call(u"AtEndOfStream", Args(), end.put(), DISPATCH_PROPERTYGET));
    EXPECT_EQ(VARIANT_TRUE, end.v.boolVal);
    ASSERT_EQ(S_OK, s().Call(u"AddData", Args().Value(BinaryArg(std::string("a\0b", 3)))));
    ASSERT_EQ(S_OK, s().Call(u"AddData", Args().Value(BinaryArg("cd")).I4(-1)));
    qv::Variant all;
    ASSERT_EQ(S_OK, s().Call(u"ReadAll", Args(), all.put()));
    EXPECT_EQ(std::string("a\0bcd", 5), BytesOf(all.v));
    EXPECT_EQ(5u, SysStringByteLen(all.v.bstrVal));
    EXPECT_EQ(E_UNEXPECTED, s().Call(u"Write", Args().Value(BinaryArg("z"))));
}

TEST_F(StreamTest, WritingReplacesAppendsAndReportsFailure) {
    ASSERT_TRUE(qv::test::WriteFile(File("w.bin"), "long old content"));
    // Write mode replaces the old content: nothing of it is left behind.
    ASSERT_EQ(S_OK, s().Call(u"Open", Args().Text(W(File("w.bin"))).Number(1)));
    EXPECT_EQ(S_OK, s().Call(u"Write", Args().Value(BinaryArg("new"))));
    EXPECT_EQ(S_OK, s().Call(u"Write", Args().Value(BinaryArg(""))));
    s().Call(u"Close");
    EXPECT_EQ("new", qv::test::ReadFile(File("w.bin")));
    ASSERT_EQ(S_OK, s().Call(u"Open", Args().Text(W(File("w.bin"))).Number(2)));
    EXPECT_EQ(S_OK, s().Call(u"Write", Args().Value(BinaryArg(std::string("\xff\0", 2)))));
    s().Call(u"Close");
    EXPECT_EQ(std::string("new\xff\0", 5), qv::test::ReadFile(File("w.bin")));

    // A write that cannot be made is a failure, not S_OK.
    ASSERT_EQ(S_OK, s().Call(u"Open", Args().Text(u"/dev/full").Number(1)));
    EXPECT_EQ(E_FAIL, s().Call(u"Write", Args().Value(BinaryArg("lost"))));
}

TEST_F(StreamTest, BindModesAndExclusiveOpening) {
    struct Case {
        ULONG open, bind;
        bool exists;
        HRESULT hr;
        const char* after;  // the file's content afterwards ("-" for no file)
    };
    const Case cases[] = {
        {0, 0, false, E_FAIL, "-"}, {0, 2, false, S_OK, ""}, {0, 1, true, S_OK, ""},
        {0, 0, true, S_OK, "keep"}, {2, 2, true, S_OK, "keep"}, {7, 0, true, S_OK, "keep"},
    };
    for (const Case& c : cases) {
        std::string f = File("b.bin");
        unlink(f.c_str());
        if (c.exists) {
            ASSERT_TRUE(qv::test::WriteFile(f, "keep"));
        }
        EXPECT_EQ(c.hr, s().Call(u"Open", Args().Text(W(f)).Number(c.open).Number(c.bind))) << c.open << "/" << c.bind;
        if (c.open == 7) {
            EXPECT_EQ(E_UNEXPECTED, Read(1).first);
        }
        s().Call(u"Close");
        EXPECT_EQ(std::string(c.after), access(f.c_str(), F_OK) == 0 ? qv::test::ReadFile(f) : "-") << c.open << "/" << c.bind;
    }

    ASSERT_TRUE(qv::test::WriteFile(File("x.bin"), "x"));
    ASSERT_EQ(S_OK, s().Call(u"Open", Args().Text(W(File("x.bin")))));
    qv::test::Script other(Make(VIPROGID_BinaryFileStream).get());
    EXPECT_EQ(E_FAIL, other.Call(u"Open", Args().Text(W(File("x.bin")))));
    s().Call(u"Close");
    EXPECT_EQ(S_OK, other.Call(u"Open", Args().Text(W(File("x.bin")))));
}

TEST_F(StreamTest, TheSequentialStreamReadsRawMemory) {
    qv::ComPtr<ISequentialStream> seq;
    ASSERT_EQ(S_OK, Make(VIPROGID_BinaryFileStream)->QueryInterface(IID_ISequentialStream, seq.put_void()));
    qv::test::Script script(seq.get());
    ASSERT_EQ(S_OK, script.Call(u"AddData", Args().Value(BinaryArg("abc"))));
    char buf[8] = {};
    ULONG n = 9;
    EXPECT_EQ(S_OK, seq->Read(buf, 2, &n));
    EXPECT_EQ(2u, n);
    EXPECT_EQ(S_OK, seq->Read(buf + 2, 8, &n));
    EXPECT_EQ(1u, n);
    EXPECT_EQ(S_FALSE, seq->Read(buf, 8, &n));
    EXPECT_EQ(0u, n);
    EXPECT_EQ("abc", std::string(buf));
    EXPECT_EQ(E_UNEXPECTED, seq->Write("x", 1, &n));
}

}  // namespace
