// CPWStringBuffer: placement of the text in its allocation, the growth rule,
// the edit operations against a plain string model, transfer, the narrow
// copy, comparisons and the property ids.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include "common/PlatformServices.h"

namespace {

template <class B> std::u16string Str(const B& b) { return b.Text() ? std::u16string(b.Text()) : std::u16string(); }

TEST(StrBufGrowth, AllocateFollowsTheGrowthRule) {
    struct Case { uint32_t r, cap; } cases[] = {{0, 32}, {10, 32}, {100, 200}, {255, 510}, {256, 512}, {300, 576}, {1000, 1407}, {10000, 10499}};
    for (auto c : cases) {
        CPWStringBuffer b;
        ASSERT_NE(nullptr, b.Allocate(c.r, true));
        EXPECT_EQ(c.cap, b.Capacity()) << c.r;
        EXPECT_EQ((c.cap - c.r) / 2 > 1 ? (c.cap - c.r) / 2 : 0u, b.GetOffset()) << c.r;
    }
    CPWStringBuffer b;
    b.Allocate(300, true);
    EXPECT_EQ(0, b.RawBuffer()[0]);
    EXPECT_EQ(138, b.RawBuffer()[1]);
    EXPECT_EQ(b.RawBuffer() + 138, b.Text());
    EXPECT_EQ(0u, b.Length());
    b.Allocate(7, false);
    EXPECT_EQ(7u, b.Capacity());
}

TEST(StrBufPlacement, AssignCentresAndAsBSTRMovesToTheStart) {
    CPWStringBuffer b;
    b.Assign(u"abc", true);
    EXPECT_EQ(32u, b.Capacity());
    EXPECT_EQ(14u, b.GetOffset());
    BSTR s = b.AsBSTR();
    EXPECT_EQ(s, b.RawBuffer());
    EXPECT_EQ(0u, b.GetOffset());
    EXPECT_EQ(u"abc", std::u16string(s));
    EXPECT_EQ(3u, SysStringLen(s));  // a reader that trusts the recorded length sees the text
    b.Assign(u"xy", false);
    EXPECT_EQ(0u, b.GetOffset());
    EXPECT_EQ(u"xy", Str(b));
}

TEST(StrBufErase, HeadTailAndEverything) {
    CPWStringBuffer b(u"abc");
    ASSERT_EQ(14u, b.GetOffset());
    const char16_t* before = b.Text();
    EXPECT_TRUE(b.Erase(0, 0));
    EXPECT_EQ(u"bc", Str(b));
    EXPECT_EQ(15u, b.GetOffset());
    EXPECT_EQ(before + 1, b.Text());  // nothing moved
    EXPECT_TRUE(b.Erase(0, -1));
    EXPECT_EQ(u"", Str(b));
    EXPECT_EQ(32u / 3, b.GetOffset());

    CPWStringBuffer c;
    c.Assign(u"hello", false);
    EXPECT_TRUE(c.Erase(0, 0));  // offset 1 is never used: the rest moves left
    EXPECT_EQ(0u, c.GetOffset());
    EXPECT_EQ(u"ello", Str(c));

    CPWStringBuffer d(u"abc");
    EXPECT_FALSE(d.Erase(3, 3));
    EXPECT_FALSE(d.Erase(2, 1));
    CPWStringBuffer empty;
    EXPECT_FALSE(empty.Erase(0, -1));
}

TEST(StrBufInsert, MiddleReallocatesWhenTight) {
    CPWStringBuffer b;
    b.Assign(u"0123456789012345678901234567", true);  // 28 in 56
    uint32_t cap = b.Capacity();
    std::u16string add(cap - 28 - 2, u'x');  // cap <= cur + n + 2
    ASSERT_TRUE(b.Insert(add.c_str(), 5));
    EXPECT_EQ(u"01234" + add + u"56789012345678901234567", Str(b));
    EXPECT_GT(b.Capacity(), cap);
    EXPECT_FALSE(b.Insert(u"", 0));
    EXPECT_FALSE(b.Insert(nullptr, 0));
}

// Every edit operation against a plain string, with the invariants of the
// placement checked after each step.
TEST(StrBufModel, RandomEditsMatchAPlainString) {
    std::mt19937 rng(12345);
    auto rnd = [&](uint32_t n) { return n ? static_cast<uint32_t>(rng() % n) : 0u; };
    auto text = [&](uint32_t maxLen) {
        std::u16string s;
        uint32_t n = rnd(maxLen) + 1;
        for (uint32_t i = 0; i < n; ++i) s += static_cast<char16_t>(u'a' + rnd(26));
        return s;
    };
    for (int round = 0; round < 40; ++round) {
        CPWStringBuffer b;
        std::u16string m;
        for (int step = 0; step < 400; ++step) {
            uint32_t len = static_cast<uint32_t>(m.size());
            std::u16string before = m;
            uint32_t op = rnd(8);
            switch (op) {
            case 0: { auto t = text(round % 2 ? 300 : 8); b.Append(t.c_str()); m += t; break; }
            case 1: {
                auto t = text(round % 3 ? 6 : 200);
                uint32_t pos = rnd(len + 2);
                uint32_t cnt = rnd(static_cast<uint32_t>(t.size()) + 1);
                bool ok = b.Insert(t.c_str(), pos, cnt);
                ASSERT_TRUE(ok);
                uint32_t n = (cnt == 0 || cnt > t.size()) ? static_cast<uint32_t>(t.size()) : cnt;
                m.insert(pos < len ? pos : len, t.substr(0, n));
                break;
            }
            case 2: {
                if (len == 0) break;
                int32_t f = static_cast<int32_t>(rnd(len));
                int32_t l = rnd(4) == 0 ? -1 : static_cast<int32_t>(f + rnd(len - f + 3));
                ASSERT_TRUE(b.Erase(f, l));
                if (l == -1 || static_cast<uint32_t>(l) + 1 >= len) m.erase(f);
                else m.erase(f, l - f + 1);
                break;
            }
            case 3: {
                if (len == 0) break;
                uint32_t f = rnd(len), l = f + rnd(len - f + 3);
                auto t = rnd(5) == 0 ? std::u16string() : text(12);
                ASSERT_TRUE(b.ReplaceRange(f, l, t.c_str()));
                uint32_t last = l >= len ? len - 1 : l;
                m.replace(f, last - f + 1, t);
                break;
            }
            case 4: {
                std::u16string f(1, static_cast<char16_t>(u'a' + rnd(26)));
                auto w = rnd(3) == 0 ? std::u16string() : text(3);
                bool all = rnd(2);
                b.Replace(f.c_str(), w.c_str(), all);
                size_t i = 0;
                while ((i = m.find(f, i)) != std::u16string::npos) { m.replace(i, 1, w); i += w.size(); if (!all) break; }
                break;
            }
            case 5: if (rnd(6) == 0) { b.Assign(text(40).c_str(), rnd(2)); m = Str(b); } break;
            case 6: if (rnd(10) == 0) { b.Reserve(rnd(600)); } break;
            case 7: if (rnd(10) == 0) { b.AsBSTR(); } break;
            }
            ASSERT_EQ(m, Str(b)) << "round " << round << " step " << step << " op " << op << " before " << qv::ToUtf8(before);
            if (b.RawBuffer()) {
                uint32_t off = b.GetOffset();
                ASSERT_NE(1u, off);
                ASSERT_LT(off + b.Length(), b.Capacity() + 1);
            }
        }
    }
}

TEST(StrBufLongText, OffsetsStayWithinSixteenBits) {
    CPWStringBuffer b;
    std::u16string big(150000, u'q');
    b.Assign(big.c_str(), true);
    std::u16string m = big;
    for (int i = 0; i < 70; ++i) { b.Erase(0, 999); m.erase(0, 1000); }
    ASSERT_EQ(m, Str(b));
    EXPECT_LE(b.GetOffset(), 65535u);
}

TEST(StrBufTransfer, MoveCountDecidesCopyOrHandOver) {
    CPWStringBuffer src(u"payload", true, 2, true);
    char16_t* raw = src.RawBuffer();
    CPWStringBuffer dst;
    dst = src;
    EXPECT_EQ(nullptr, src.RawBuffer());
    EXPECT_EQ(raw, dst.RawBuffer());
    EXPECT_EQ(1, dst.GetMoveCount());
    EXPECT_EQ(u"payload", Str(dst));

    CPWStringBuffer copy(dst);  // count 1: handed over again
    EXPECT_EQ(0, copy.GetMoveCount());
    EXPECT_EQ(raw, copy.RawBuffer());
    CPWStringBuffer deep(copy);  // count 0: copied
    EXPECT_NE(copy.RawBuffer(), deep.RawBuffer());
    EXPECT_EQ(u"payload", Str(deep));
    EXPECT_EQ(u"payload", Str(copy));
}

TEST(StrBufNarrow, CopyRegrowsAndIsReused) {
    CPWStringBuffer b(u"short");
    EXPECT_STREQ("short", b.GetMultiByteString());
    uint32_t cap = b.NarrowCapacity();
    EXPECT_EQ(5u + 25u, cap);
    b.Assign(u"a considerably longer text than before", true);
    const char* p = b.GetMultiByteString();
    EXPECT_STREQ("a considerably longer text than before", p);
    EXPECT_GT(b.NarrowCapacity(), cap);
    uint32_t cap2 = b.NarrowCapacity();
    b.Assign(u"tiny", true);
    EXPECT_STREQ("tiny", b.GetMultiByteString());
    EXPECT_EQ(cap2, b.NarrowCapacity());
    b.Assign(u"caf\u00e9 \u20ac", true);
    EXPECT_STREQ("caf\xc3\xa9 \xe2\x82\xac", b.GetMultiByteString());
    CPWStringBuffer e;
    EXPECT_STREQ("fb", e.GetMultiByteString("fb"));
    CPWStringBuffer m("caf\xc3\xa9");
    EXPECT_EQ(u"caf\u00e9", Str(m));
    m.AppendMultiByte("!");
    EXPECT_EQ(u"caf\u00e9!", Str(m));
}

TEST(StrBufCompare, OrderAndNulls) {
    CPWStringBuffer b(u"m");
    CPWStringBuffer none;
    EXPECT_TRUE(b.Equals(u"m"));
    EXPECT_TRUE(b.NotEquals(u"n"));
    EXPECT_TRUE(none.Equals(nullptr));
    EXPECT_FALSE(b.Equals(nullptr));
    EXPECT_TRUE(b.Less(u"a"));
    EXPECT_FALSE(b.Less(u"z"));
    EXPECT_TRUE(b.Less(nullptr));     // null sorts first
    EXPECT_FALSE(none.Less(u"a"));
    EXPECT_TRUE(b.Greater(u"z"));
    EXPECT_FALSE(b.Greater(u"a"));
    EXPECT_TRUE(b.Greater(nullptr));
    EXPECT_FALSE(none.Greater(u"z"));
    EXPECT_TRUE(CPWStringBuffer(u"\u00e9").Less(u"z"));  // code-unit order
    std::map<CPWStringBuffer, int, CPWStringBufferOrder> m;
    m[CPWStringBuffer(u"b")] = 2;
    m[CPWStringBuffer(u"c")] = 3;
    m[CPWStringBuffer(u"a")] = 1;
    std::u16string order;
    for (const auto& kv : m) order += kv.first.str();
    EXPECT_EQ(u"cba", order);
}

TEST(StrBufProperties, IdsAndTheThrownMinusOne) {
    CPWStringBuffer b(u"abc");
    EXPECT_EQ(3, b.GetProperty(1));
    EXPECT_EQ(32, b.GetProperty(2));
    EXPECT_EQ(reinterpret_cast<intptr_t>(b.Text()), b.GetProperty(4));
    EXPECT_EQ(14, b.GetProperty(7));
    b.PutProperty(6, 3);
    EXPECT_EQ(3, b.GetMoveCount());
    b.PutProperty(7, 0);
    EXPECT_EQ(0u, b.GetOffset());
    try { b.PutProperty(1, 5); FAIL(); } catch (int e) { EXPECT_EQ(-1, e); }
    try { b.GetProperty(9); FAIL(); } catch (int e) { EXPECT_EQ(-1, e); }
    intptr_t raw = b.GetProperty(8);
    EXPECT_EQ(nullptr, b.RawBuffer());
    SysFreeString(reinterpret_cast<BSTR>(raw));
}

TEST(StrBufMisc, IntsBstrHandOverAndHeapStorage) {
    CPWStringBuffer b;
    b.AssignInt(-42).AppendInt(7);
    EXPECT_EQ(u"-427", Str(b));
    CPWStringBuffer r(40u);
    EXPECT_EQ(42u, r.Capacity());
    EXPECT_EQ(u"", Str(r));
    r.Assign(u"kept", true);
    r.Reserve(100);
    EXPECT_EQ(102u, r.Capacity());
    EXPECT_EQ(u"kept", Str(r));
    BSTR out = CPWStringBuffer(u"give").DetachBSTR();
    EXPECT_EQ(4u, SysStringLen(out));
    SysFreeString(out);

    CPHeapWStringBuffer h(u"heap");
    h.Append(u" text");
    h.Insert(u">", 0);
    EXPECT_EQ(u">heap text", Str(h));
    BSTR hb = h.DetachBSTR();
    EXPECT_EQ(u">heap text", std::u16string(hb));
    SysFreeString(hb);

    CPWStringBuffer o;
    *o.ReleaseForOutput() = SysAllocString(u"from COM");
    EXPECT_EQ(u"from COM", Str(o));
    o.Append(u"!");
    EXPECT_EQ(u"from COM!", Str(o));
    o.Append(o.Text());  // its own text
    EXPECT_EQ(u"from COM!from COM!", Str(o));
}

}  // namespace
