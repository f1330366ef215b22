// The string catalogues: languages and their fall-back from zip archives and
// the installation's language archives, name resolution, the stored and the
// plain forms of strings, output, and bad input (missing, oversized and
// entity-laden items, output paths outside the catalogue's folder).
#include <sys/resource.h>

#include <chrono>

#include "DispatchShared.h"
#include "IArchives.h"
#include "StringCatalog.h"
#include "com/owners.h"
#include "common/CPException.h"
#include "common/CommonBuild.h"
#include "common/Logging.h"
#include "xdh_fixture.h"

QV_COMMON_BUILD(QV_BUILD_UI);

using namespace xt;
using xdh::StringCatalog;

namespace {

class CatalogTest : public XdhTest {
protected:
    std::u16string Get(StringCatalog& c, const std::u16string& id, const std::u16string& cat = u"", uint32_t options = 0,
                       HRESULT* result = nullptr) {
        std::u16string v;
        bool found = false;
        HRESULT hr = c.GetString(id, cat, u"", options, &v, &found);
        if (result) *result = hr;
        return found ? v : u"<none>";
    }
};

TEST_F(CatalogTest, LanguagesOfAZipArchiveFallBackToTheDefault) {
    std::string zip = Zip("pages", {{"strings.xml", Catalog("ui", "en-us", "<S id='hello'>Hello</S><S id='only'>Only English</S>")},
                                    {"Lang/de-de/strings.xml", Catalog("ui", "de-de", "<S id='hello'>Hallo</S>")}});
    std::u16string url = u"qvpuzip://" + W(zip) + u"/strings.xml";
    struct {
        const char16_t* userLanguage;
        const char16_t *hello, *lang;
        bool mismatch;
    } cases[] = {
        {u"de-de", u"Hallo", u"de-de", false},
        {u"fr-fr", u"Hello", u"en-us", true},  // no French: the default language's copy
        {u"en-us", u"Hello", u"en-us", false},
    };
    for (const auto& c : cases) {
        SetLanguage(c.userLanguage);
        StringCatalog cat;
        EXPECT_EQ(c.hello, Get(cat, u"hello", url)) << U8(c.userLanguage);
        EXPECT_EQ(c.lang, Get(cat, u"#Lang", u"ui")) << U8(c.userLanguage);
        EXPECT_EQ(c.mismatch, cat.TakeMismatch()) << U8(c.userLanguage);
        EXPECT_EQ(u"<none>", Get(cat, u"missing", u"ui"));
    }
}

// The installation's secured language archives, opened with the module's
// token (its AppID unless the setting names another): the default
// language's when the user's has no archive.
TEST_F(CatalogTest, TheInstallationsLanguageArchives) {
    const std::u16string appId = u"{5B93C2E7-A1D4-4F08-8E6B-27C41D9A0F35}";
    struct {
        const char16_t* archiveToken;  // null: no authorization document
        const char16_t* setting;       // null: not set
        bool opens;
    } cases[] = {
        {nullptr, nullptr, true},
        {appId.c_str(), nullptr, true},
        {u"site-secret", nullptr, false},
        {u"site-secret", u"site-secret", true},
        {appId.c_str(), u"site-secret", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        std::string inst = MakeDir("inst" + std::to_string(n)), tree = MakeDir("en-tree" + std::to_string(n));
        ++n;
        ASSERT_TRUE(qv::test::WriteFile(tree + "/tbx_ctlg.xml", Catalog("tbx_ctlg", "en-us", "<S id='hello'>Hello</S>")));
        std::filesystem::create_directories(inst + "/Lang");
        qv::ComPtr<ISecuredArchive> s;
        ASSERT_EQ(S_OK, s.CoCreateInstance(CLSID_SecuredArchive, CLSCTX_INPROC_SERVER));
        ASSERT_EQ(S_OK, s->put_archive(qv::Bstr(W(inst + "/Lang/en-us.zip"))));
        if (c.archiveToken) {
            ASSERT_EQ(S_OK, s->put_authorizationToken(qv::Bstr(c.archiveToken)));
        }
        ASSERT_EQ(S_OK, s->CreateArchive(qv::Bstr(W(tree)), qv::Bstr(u","), VARIANT_TRUE));
        s.reset();
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Corvanne\\Tessaly\\XMLDispatchHandlers", 0, nullptr,
                                                 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
        if (c.setting) {
            RegSetValueExW(key, u"LanguageArchiveToken", 0, REG_SZ, reinterpret_cast<const BYTE*>(c.setting),
                           static_cast<DWORD>((std::char_traits<char16_t>::length(c.setting) + 1) * 2));
        } else {
            RegDeleteValueW(key, u"LanguageArchiveToken");
        }
        RegCloseKey(key);
        SetLanguage(u"de-de");
        StringCatalog cat;
        cat.moduleFolder = W(inst) + u"\\";
        if (c.opens) {
            EXPECT_EQ(u"Hello", Get(cat, u"hello"));
            EXPECT_EQ(u"en-us", Get(cat, u"#Lang"));
            EXPECT_TRUE(cat.TakeMismatch());
        } else {
            EXPECT_NE(u"Hello", Get(cat, u"hello"));
        }
    }
}

// In localization test mode (log bit 0x200) loose files of the installation
// stand in for its language archives.
TEST_F(CatalogTest, TheInstallationsLanguagesAndTheNamesOfALoadedCatalogue) {
    std::string inst = MakeDir("inst");
    ASSERT_TRUE(qv::test::WriteFile(inst + "/Lang/en-us/tbx_ctlg.xml",
                                    Catalog("tbx_ctlg", "en-us", "<S id='hello'>Hello</S><S id='qvrux_unknown'>?</S>")));
    ASSERT_TRUE(qv::test::WriteFile(inst + "/Lang/de-de/other.xml", Catalog("other", "de-de", "<S id='x'>X</S>")));
    SetLanguage(u"de-de");
    ASSERT_NE(0u, LogOpen(0x200 | 0x8, LOG_SINK_CONSOLE, nullptr, 0));
    StringCatalog cat;
    cat.moduleFolder = W(inst) + u"\\";
    cat.defaultCatalog = u"tbx_ctlg.xml";
    EXPECT_EQ(u"Hello", Get(cat, u"hello"));  // the default catalogue, from the default language
    EXPECT_TRUE(cat.TakeMismatch());
    EXPECT_EQ(u"?", Get(cat, u"nothing", u"", 2));
    EXPECT_EQ(u"X", Get(cat, u"x", u"other.xml"));
    EXPECT_FALSE(cat.TakeMismatch());
    // Once loaded, its names resolve without reading the file again.
    sfs::remove(inst + "/Lang/en-us/tbx_ctlg.xml");
    for (const std::u16string& name : std::vector<std::u16string>{u"Tbx_Ctlg", u"tbx_ctlg", u"tbx_ctlg.xml", W(inst) + u"/Lang/en-us/tbx_ctlg.xml"})
        EXPECT_EQ(S_OK, cat.LoadCatalog(name, false)) << U8(name);
    EXPECT_EQ(E_FAIL, cat.LoadCatalog(u"absent", false));
    EXPECT_NE(std::string::npos, cat.LastError().find("cannot be read")) << cat.LastError();
    LogClose();
}

TEST_F(CatalogTest, StoredAndPlainFormsOfStrings) {
    SetLanguage(u"en-us");
    StringCatalog cat;
    // As the catalogue's characters arrive (after XML decoding), and what GetString gives, raw and plain.
    struct {
        const char* markup;  // the S element's content in the file
        const char* escape;
        const char16_t *stored, *plain;
    } cases[] = {
        {"x &amp;amp;apos;y&amp;amp;apos; &amp;#65;", "true", u"x 'y' A", u"x 'y' A"},
        {"A &amp;amp; B", "true", u"A &amp; B", u"A & B"},
        // Plain text decodes each entity once: a doubly escaped ampersand keeps one level.
        {"A &amp;amp;amp; B &amp;lt;c&amp;gt;", "false", u"A &amp;amp; B &lt;c&gt;", u"A &amp; B <c>"},
        {"&amp;amp;lt;", "false", u"&amp;lt;", u"&lt;"},
        {"&amp;quot;q&amp;quot; &amp;apos;a&amp;apos;", "false", u"&quot;q&quot; &apos;a&apos;", u"\"q\" 'a'"},
    };
    std::string strings;
    for (size_t i = 0; i < std::size(cases); ++i)
        strings += "<S id='s" + std::to_string(i) + "' escape='" + cases[i].escape + "'>" + cases[i].markup + "</S>";
    ASSERT_EQ(S_OK, cat.LoadCatalog(W(Catalog("x", "en-us", strings)), false));
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::u16string id = u"s" + W(std::to_string(i));
        EXPECT_EQ(cases[i].stored, Get(cat, id, u"x")) << cases[i].markup;
        EXPECT_EQ(cases[i].plain, Get(cat, id, u"x", 1)) << cases[i].markup;
    }
    HRESULT hr = S_OK;
    Get(cat, u"", u"x", 0, &hr);
    EXPECT_EQ(E_FAIL, hr);
}

TEST_F(CatalogTest, DtdCataloguesAndTheLanguageSetting) {
    std::string zip = Zip("dtd", {{"labels.dtd", "<!ENTITY title \"Status\">\n<!ENTITY quote '\"q\"'>\n<!ENTITY open 'no end"}});
    StringCatalog cat;
    cat.SetCurrentLanguage(u"fr-fr");
    std::u16string url = u"qvpuzip://" + W(zip) + u"/labels";
    EXPECT_EQ(u"Status", Get(cat, u"title", url));
    EXPECT_EQ(u"\"q\"", Get(cat, u"quote", url));
    EXPECT_EQ(u"<none>", Get(cat, u"open", url));
    EXPECT_EQ(u"fr-fr", Get(cat, u"#Lang", url));
    cat.SetCurrentLanguage(u"fr-fr");  // unchanged: the cache stays
    sfs::remove(zip);
    EXPECT_EQ(u"Status", Get(cat, u"title", url));
    cat.SetCurrentLanguage(u"de-de");
    HRESULT hr = S_OK;
    EXPECT_EQ(u"<none>", Get(cat, u"title", url, 0, &hr));
    EXPECT_EQ(E_FAIL, hr);
}

TEST_F(CatalogTest, OutputInBothFormsAndOnlyBelowTheCataloguesFolder) {
    SetLanguage(u"en-us");
    std::string dir = MakeDir("cats");
    ASSERT_TRUE(qv::test::WriteFile(dir + "/c.xml", Catalog("c", "en-us", "<S id='a'>50% \"b\" 'c'</S>")));
    StringCatalog cat;
    std::string utf8;
    std::u16string text;
    std::u16string file = W(dir + "/c.xml");
    ASSERT_EQ(S_OK, cat.EmitCatalog(file, 0, u"", &utf8, &text));
    EXPECT_EQ(u"<?xml version='1.0' encoding='UTF-16'?>\n<StringCatalog catID='c'>\n\t<Lang langID='en-us'>\n\t\t<S id='a'>50% \"b\" 'c'</S>\n\t</Lang>\n</StringCatalog>",
              text);
    ASSERT_EQ(S_OK, cat.EmitCatalog(u"c", 1 | 0x400, u"c.dtd", &utf8, &text));
    EXPECT_EQ("<?xml version='1.0' encoding='UTF-8'?>\n<!ENTITY a \"50&#037; &quot;b&quot; 'c'\">\n", utf8);
    EXPECT_EQ(utf8, qv::test::ReadFile(dir + "/c.dtd"));

    std::string outside = MakeDir("outside");
    for (const std::u16string& spec : std::vector<std::u16string>{u"../outside/x.dtd", u"sub/../../outside/x.dtd", u"..\\outside\\x.dtd", W(outside + "/x.dtd"),
                                u"%2e%2e/outside/x.dtd", u"a%2f..%2f..%2foutside%2fx.dtd", u"c:\\x.dtd"})
        EXPECT_THROW(cat.EmitCatalog(u"c", 1, spec, &utf8, &text), CPException) << U8(spec);
    EXPECT_TRUE(sfs::is_empty(outside));
    // A symbolic link inside the folder leads no write outside it.
    sfs::create_directory_symlink(outside, dir + "/link");
    EXPECT_THROW(cat.EmitCatalog(u"c", 1, u"link/x.dtd", &utf8, &text), CPException);
    EXPECT_TRUE(sfs::is_empty(outside));
}

TEST_F(CatalogTest, BadItemsFailClearlyWithinBoundedMemory) {
    SetLanguage(u"en-us");
    std::string dir = MakeDir("bad");
    const std::string lol = "<?xml version='1.0'?>\n<!DOCTYPE StringCatalog [\n<!ENTITY a0 'lol'>\n";
    std::string bomb = lol;
    for (int i = 1; i <= 12; ++i) {
        bomb += "<!ENTITY a" + std::to_string(i) + " '";
        for (int k = 0; k < 10; ++k) bomb += "&a" + std::to_string(i - 1) + ";";
        bomb += "'>\n";
    }
    bomb += "]>\n<StringCatalog catID='b'><Lang langID='en-us'><S id='s'>&a12;</S></Lang></StringCatalog>";
    std::string loop = "<?xml version='1.0'?><!DOCTYPE StringCatalog [<!ENTITY x '&y;'><!ENTITY y '&x;'>]>"
                       "<StringCatalog catID='b'><Lang langID='en-us'><S id='s'>&x;</S></Lang></StringCatalog>";
    std::string external = "<?xml version='1.0'?><!DOCTYPE StringCatalog [<!ENTITY p SYSTEM 'file:///etc/passwd'>]>"
                           "<StringCatalog catID='b'><Lang langID='en-us'><S id='s'>&p;</S></Lang></StringCatalog>";
    ASSERT_TRUE(qv::test::WriteFile(dir + "/bomb.xml", bomb));
    ASSERT_TRUE(qv::test::WriteFile(dir + "/huge.xml", ""));
    ASSERT_EQ(0, ::truncate((dir + "/huge.xml").c_str(), 100 << 20));
    ASSERT_TRUE(qv::test::WriteFile(dir + "/huge.dtd", ""));
    ASSERT_EQ(0, ::truncate((dir + "/huge.dtd").c_str(), 100 << 20));
    struct rusage before {};
    getrusage(RUSAGE_SELF, &before);
    struct {
        std::u16string catalog;
        const char* error;
    } cases[] = {
        {W(dir + "/bomb.xml"), "expand"},
        {W(bomb), "expand"},
        {W(loop), "refer to themselves"},
        {W(external), "external entity"},
        {W(dir + "/huge.xml"), "larger than 16 MB"},
        {W(dir + "/huge.dtd"), "larger than 16 MB"},
        {W(dir + "/missing.xml"), "cannot be read"},
    };
    for (const auto& c : cases) {
        StringCatalog cat;
        auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(FAILED(cat.LoadCatalog(c.catalog, false))) << c.error;
        EXPECT_NE(std::string::npos, cat.LastError().find(c.error)) << cat.LastError();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.error;
        EXPECT_EQ(u"<none>", Get(cat, u"s", u"b"));
    }
    struct rusage after {};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 80 * 1024) << "kB";
}

}  // namespace

namespace {

TEST_F(CatalogTest, AccessTokensStayOutOfLogLinesAndErrors) {
    struct {
        const char16_t* url;
        const char* logged;
    } cases[] = {
        {u"qvpusam:///srv/Lang/en-us.zip:s3cret/tbx_ctlg.xml", "qvpusam:///srv/Lang/en-us.zip/tbx_ctlg.xml"},
        {u"qvpusam://a.sam:s3cret\\x:y\\c.xml?Lang=de", "qvpusam://a.sam\\x\\c.xml?Lang=de"},
        {u"c:\\cat\\x.xml", "c:\\cat\\x.xml"},
        {u"/srv/a.zip/x.xml", "/srv/a.zip/x.xml"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.logged, xdh::LoggableUrl(c.url));
    std::string log = root() + "/ui.log";
    ASSERT_NE(0u, LogOpen(0xFFFF, LOG_SINK_FILE, log.c_str(), 0));
    SetLanguage(u"en-us");
    std::string big = root() + "/big.sam";
    ASSERT_TRUE(qv::test::WriteFile(big, ""));
    ASSERT_EQ(0, ::truncate(big.c_str(), 20 << 20));
    for (std::u16string url : {u"qvpusam://" + W(root()) + u"/none.sam:s3cret/c.xml", u"qvpufile://" + W(big) + u":s3cret"}) {
        StringCatalog cat;
        EXPECT_TRUE(FAILED(cat.LoadCatalog(url, false)));
        EXPECT_EQ(std::string::npos, cat.LastError().find("s3cret")) << cat.LastError();
    }
    LogClose();
    EXPECT_EQ(std::string::npos, qv::test::ReadFile(log).find("s3cret"));
}

}  // namespace
