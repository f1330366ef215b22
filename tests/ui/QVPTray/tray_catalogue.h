// Tray tests whose documents read "jitl:Menus?StringId=..." texts: German as
// the user's language and a catalogue archive "Menus.xml" of the strings the
// test names, in its private folder. Tests of the tray core only (JITLMgr.h).
#pragma once
#include <string>

#include "JITLMgr.h"
#include "tray_test.h"

namespace tray::test {

class CatalogueTrayTest : public TrayTest {
protected:
    // strings: the catalogue's <S id='...'>text</S> elements.
    void SetUpCatalogue(const std::string& strings) {
        TrayTest::SetUp();
        CJITLMgr::ResetCachedLanguage();
        SetUserLanguage(u"de-de");
        LoadCatalogues(dir_, {{"Menus.xml", CatalogFile("menus", strings)}}, catalogue_);
        CJITLMgr::GetUserLanguage();
    }
    void TearDown() override {
        Unload();
        if (catalogue_) catalogue_->Reset();
        catalogue_ = nullptr;
        CJITLMgr::ResetCachedLanguage();
        TrayTest::TearDown();
    }
    qv::ComPtr<IStringCatalogHandler> catalogue_;
};

}  // namespace tray::test
