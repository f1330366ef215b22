// The registrar by name, as scripts keep values across runs: its answers,
// names and values of any text, persistence across processes, two processes
// writing at once, and an archive changed behind its back.
#include <filesystem>
#include "IArchives.h"
#include "zivsvc_test.h"

namespace zivtest {
namespace {

std::string ArchivePath() { return qv::fs::NativePath(qv::ToUtf8(GetAppDataProductFolder().str()) + "ZIVRegistrar"); }

struct Answer {
    HRESULT hr;
    std::u16string text;
};
Answer Query(Script& r, std::u16string_view category, std::u16string_view name) {
    Answer a;
    a.text = r.Text(u"Query", Args().Text(category).Text(name), &a.hr, DISPATCH_METHOD);
    return a;
}

// The archives keep process-wide caches (the key store among them) that
// outlive a test's root: a test that reads what another process wrote
// starts without them.
void ClearArchiveCaches() {
    qv::ComPtr<ISecuredArchive> sa;
    ASSERT_EQ(S_OK, sa.CoCreateInstance(u"RADIZ.SecuredArchiveMgr", CLSCTX_INPROC_SERVER));
    ASSERT_EQ(S_OK, sa->ClearCache());
}

Script NewRegistrar(HRESULT* result = nullptr) {
    qv::ComPtr<IUnknown> p;
    HRESULT hr = p.CoCreateInstance(VIPROGID_ZIVRegistrar, CLSCTX_INPROC_SERVER);
    if (result) *result = hr;
    return Script(p.get());
}

TEST_F(ZivTest, RegistrarAnswersAsScriptsExpect) {
    Script r = NewRegistrar();
    ASSERT_TRUE(r);
    EXPECT_TRUE(std::filesystem::exists(ArchivePath()));  // a new registry is saved at once
    EXPECT_EQ((Answer{S_FALSE, u"<CategoryList></CategoryList>"}).text, Query(r, u".", u"").text);
    ASSERT_EQ(S_OK, r.Call(u"Register", Args().Text(u"Plugins").Text(u"A").Text(u"1")));
    EXPECT_EQ(u"1", Query(r, u"Plugins", u"A").text);
    ASSERT_EQ(S_OK, r.Call(u"Register", Args().Text(u"Plugins").Text(u"A").Text(u"2")));
    Answer cat = Query(r, u"Plugins", u"");
    EXPECT_EQ(S_OK, cat.hr);
    EXPECT_EQ(u"<Category><CategoryName>Plugins</CategoryName><ItemList><Item><Name>A</Name><Value>2</Value></Item>"
              u"</ItemList></Category>",
              cat.text);
    Answer missing = Query(r, u"Missing", u"");
    EXPECT_EQ(S_FALSE, missing.hr);
    EXPECT_EQ(u"<Category><CategoryName>Missing</CategoryName><ItemList></ItemList></Category>", missing.text);
    Answer item = Query(r, u"Plugins", u"B");
    EXPECT_EQ(S_FALSE, item.hr);
    EXPECT_EQ(u"", item.text);
    EXPECT_EQ(S_FALSE, Query(r, u"Missing", u"A").hr);
    // After an item query, a new category still goes under the root.
    ASSERT_EQ(S_OK, r.Call(u"Register", Args().Text(u"Other").Text(u"X").Text(u"y")));
    EXPECT_EQ(u"<CategoryList><CategoryName>Plugins</CategoryName><CategoryName>Other</CategoryName></CategoryList>",
              Query(r, u".", u"").text);
    EXPECT_EQ(S_OK, r.Call(u"Unregister", Args().Text(u"Plugins").Text(u"A")));
    EXPECT_EQ(S_FALSE, r.Call(u"Unregister", Args().Text(u"Plugins").Text(u"A")));
    EXPECT_EQ(S_FALSE, r.Call(u"Unregister", Args().Text(u"Other").Text(u"Z")));
    EXPECT_EQ(S_OK, r.Call(u"Unregister", Args().Text(u"Other").Text(u"X")));
    EXPECT_EQ(u"<CategoryList></CategoryList>", Query(r, u".", u"").text);
    // Argument errors.
    qv::Variant out;
    EXPECT_EQ(E_INVALIDARG, r.Call(u"Query", Args().Text(u".").Text(u"A"), out.put()));
    EXPECT_EQ(E_INVALIDARG, r.Call(u"Query", Args().Text(u"").Text(u""), out.put()));
    EXPECT_EQ(E_INVALIDARG, r.Call(u"Register", Args().Text(u"Plugins").Text(u"A").Text(u"")));
    EXPECT_EQ(E_INVALIDARG, r.Call(u"Register", Args().Null().Text(u"A").Text(u"1")));
    EXPECT_EQ(E_INVALIDARG, r.Call(u"Unregister", Args().Text(u"Plugins").Null()));
}

TEST_F(ZivTest, RegistrarNamesAndValuesMayHoldAnyText) {
    Script r = NewRegistrar();
    const std::u16string nasty[] = {u"it's", u"say \"hi\"", u"a, b", u"<b>&amp;</b>", u"x'] | //* | a['", u"']/../..//Item['"};
    for (const auto& n : nasty) {
        SCOPED_TRACE(qv::ToUtf8(n));
        ASSERT_EQ(S_OK, r.Call(u"Register", Args().Text(n).Text(n).Text(n)));
        EXPECT_EQ(n, Query(r, n, n).text);
    }
    // Each is a category of its own, commas kept.
    Answer all = Query(r, u".", u"");
    EXPECT_NE(std::u16string::npos, all.text.find(u"<CategoryName>a, b</CategoryName>"));
    EXPECT_NE(std::u16string::npos, all.text.find(u"<CategoryName>&lt;b&gt;&amp;amp;&lt;/b&gt;</CategoryName>"));
    for (const auto& n : nasty) EXPECT_EQ(S_OK, r.Call(u"Unregister", Args().Text(n).Text(n)));
    EXPECT_EQ(u"<CategoryList></CategoryList>", Query(r, u".", u"").text);
}

QV_CHILD(registrar_writer) {
    Script r = NewRegistrar();
    if (!r) return 10;
    for (int i = 0; i < std::atoi(args[1].c_str()); ++i) {
        std::u16string name = qv::ToUtf16(args[0] + "-" + std::to_string(i));
        if (r.Call(u"Register", Args().Text(u"Shared").Text(name).Text(name + u"=v")) != S_OK) return 11;
    }
    return 0;
}

QV_CHILD(registrar_reader) {
    Script r = NewRegistrar();
    if (!r) return 10;
    Answer a = Query(r, qv::ToUtf16(args[0]), qv::ToUtf16(args[1]));
    printf("%s", qv::ToUtf8(a.text).c_str());
    return a.hr == S_OK ? 0 : 12;
}

TEST_F(ZivTest, RegistrarValuesSurviveTheProcessAndConcurrentWritersLoseNothing) {
    ClearArchiveCaches();
    ASSERT_EQ(0, qv::test::RunChild("registrar_writer", {"first", "1"}));
    qv::test::Child reader = qv::test::StartChild("registrar_reader", {"Shared", "first-0"}, true);
    ASSERT_EQ(0, reader.Wait(30000));
    EXPECT_EQ("first-0=v", reader.Output());

    // Two processes, each with its own registrar made before the other's saves.
    qv::test::Child a = qv::test::StartChild("registrar_writer", {"a", "15"});
    qv::test::Child b = qv::test::StartChild("registrar_writer", {"b", "15"});
    EXPECT_EQ(0, a.Wait(60000));
    EXPECT_EQ(0, b.Wait(60000));
    Script r = NewRegistrar();
    for (const char* who : {"first-0", "a-0", "a-14", "b-0", "b-7", "b-14"}) {
        SCOPED_TRACE(who);
        EXPECT_EQ(qv::ToUtf16(who) + u"=v", Query(r, u"Shared", qv::ToUtf16(who)).text);
    }
    Answer all = Query(r, u"Shared", u"");
    size_t items = 0;
    for (size_t at = all.text.find(u"<Item>"); at != std::u16string::npos; at = all.text.find(u"<Item>", at + 1)) ++items;
    EXPECT_EQ(31u, items);

    // Two objects of one process: the second's change keeps the first's.
    Script one = NewRegistrar(), two = NewRegistrar();
    ASSERT_EQ(S_OK, one.Call(u"Register", Args().Text(u"Local").Text(u"one").Text(u"1")));
    ASSERT_EQ(S_OK, two.Call(u"Register", Args().Text(u"Local").Text(u"two").Text(u"2")));
    EXPECT_EQ(u"1", Query(two, u"Local", u"one").text);
}

TEST_F(ZivTest, AChangedRegistrarArchiveIsRefusedAndKept) {
    Script held = NewRegistrar();
    ASSERT_EQ(S_OK, held.Call(u"Register", Args().Text(u"Plugins").Text(u"A").Text(u"1")));
    std::string bytes = qv::test::ReadFile(ArchivePath());
    const std::string sig = qv::test::ReadFile(ArchivePath() + ".sig");
    ASSERT_FALSE(bytes.empty());
    ASSERT_FALSE(sig.empty());
    bytes[bytes.size() / 2] ^= 0x20;
    ASSERT_TRUE(qv::test::WriteFile(ArchivePath(), bytes));
    ClearArchiveCaches();
    HRESULT hr = S_OK;
    Script refused = NewRegistrar(&hr);
    EXPECT_FALSE(refused);
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    // A registrar made before the change does not write over it either.
    EXPECT_TRUE(FAILED(held.Call(u"Register", Args().Text(u"Plugins").Text(u"B").Text(u"2"))));
    EXPECT_EQ(bytes, qv::test::ReadFile(ArchivePath()));
    EXPECT_EQ(sig, qv::test::ReadFile(ArchivePath() + ".sig"));
}

}  // namespace
}  // namespace zivtest
