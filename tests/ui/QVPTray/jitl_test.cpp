// The tray's "jitl:" references against the real catalogue handler, its
// catalogues in a zip archive of the test's own folder, and the user's
// language through the real utilities object.
#include <gtest/gtest.h>

#include "JITLMgr.h"
#include "QVPUtils.h"
#include "QVPXDH.h"
#include "TrayElement.h"
#include "tray_test.h"

namespace {

using namespace tray::test;
using tray::CJITLMgr;

class JitlTest : public qv::test::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        CJITLMgr::ResetCachedLanguage();
        SetUserLanguage(u"de-de");
        LoadCatalogues(root(), {{"Menus.xml", CatalogFile("menus", "<S id='Exit'>Beenden</S><S id='Blank'></S>"
                                                              "<S id='Markup'>a &amp;lt; b &amp;quot;c&amp;apos; &amp;gt;</S>")},
                                {"tbx_ctlg.xml", CatalogFile("tbx_ctlg", "<S id='Exit'>Schliessen</S>")}},
                       catalogue_);
    }
    void TearDown() override {
        if (catalogue_) catalogue_->Reset();
        catalogue_ = nullptr;
        CJITLMgr::ResetCachedLanguage();
        ComTest::TearDown();
    }
    qv::ComPtr<IStringCatalogHandler> catalogue_;
};

TEST_F(JitlTest, ReferencesResolveThroughTheCatalogueAndOtherTextStaysAsWritten) {
    EXPECT_EQ(u"de-de", CJITLMgr::GetUserLanguage());
    struct Case {
        const char16_t* text;
        const char16_t* shown;
    } cases[] = {
        {u"Exit", u"Exit"},                                   // no colon
        {u"http://host/Exit", u"http://host/Exit"},           // another scheme
        {u"jitl:Menus?StringId=Exit", u"Beenden"},
        {u"  JITL:Menus#StringId = Exit ", u"Beenden"},       // any case, blanks, another delimiter
        {u"jitl:Menus;a=1,stringid=Exit", u"Beenden"},        // the parameter found among others
        {u"jitl:Menus?Exit", u"Beenden"},                     // the last parameter's name as the id
        {u"jitl:Exit", u"Schliessen"},                        // no parameter list: the default catalogue
        {u"jitl:Menus?StringId=Markup", u"a < b \"c' >"},    // the markup the catalogue gives decoded
        {u"jitl:Menus?StringId=Blank", u"jitl:Menus?StringId=Blank"},
        {u"jitl:Menus?StringId=Missing", u"jitl:Menus?StringId=Missing"},
        {u"jitl:Menus?StringId=", u"jitl:Menus?StringId="},  // no string id
        {u"", u""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.shown, CJITLMgr::ResolveJITLRef(c.text)) << U8(c.text);
}

TEST_F(JitlTest, EachOwnerSeesALanguageChangeOnce) {
    CJITLMgr early;  // made while the module knows no language
    EXPECT_FALSE(early.LanguageChanged());
    EXPECT_EQ(u"de-de", CJITLMgr::GetUserLanguage());
    CJITLMgr late;  // takes the language as it stands
    EXPECT_TRUE(early.LanguageChanged());
    EXPECT_FALSE(early.LanguageChanged());
    EXPECT_FALSE(late.LanguageChanged());
    SetUserLanguage(u"fr-fr");
    EXPECT_EQ(u"fr-fr", CJITLMgr::GetUserLanguage());
    EXPECT_TRUE(late.LanguageChanged());
    EXPECT_TRUE(early.LanguageChanged());
    EXPECT_FALSE(late.LanguageChanged());
}

TEST(TrayElementText, NumbersAndHandlerScripts) {
    struct Num {
        const char16_t* text;
        LONG value;
    } nums[] = {{u"101", 101}, {u"  42x", 42}, {u"-7", -7}, {u"+3", 3}, {u"x1", 0}, {u"", 0}, {u"4294967295", -1}};
    for (const Num& n : nums) EXPECT_EQ(n.value, tray::NumberOf(n.text)) << U8(n.text);
    EXPECT_EQ(u"a &lt; b \"'<>&", tray::DecodeCatalogueText(u"a &amp;lt; b &quot;&apos;&lt;&gt;&amp;"));  // the ampersand after < and >
    EXPECT_EQ(u"SubscribeToEvent('ObjId1','OnSelect','alert(\\'a\\\\nb\\')\\n','ns:m','ctx',true);\n",
              tray::SubscribeScript(u"ObjId1", u"OnSelect", u"alert('a\\nb')\n", u"ns:m", u"ctx"));
}

}  // namespace
