// Protocol targets of the data-source template through the fixture's
// data-source class: localized strings from a real catalogue, stylesheets
// of the folder, items of a folder and a zip archive, scriptlets in a real script host, and the XML fragments the
// transforms read; values that are not the installation's own keep their text.
#include <gtest/gtest.h>

#include "OLEDBSimpleProviderImpl.h"
#include "QVPXDH.h"
#include "ScriptHost.h"
#include "TicketInterfaces.h"
#include "common/ComText.h"
#include "domfx_test.h"
#include "source_tree.h"
#include "dso_fixture.h"

namespace domfx::test {
namespace {

const char kSheet[] =
    "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
    "<xsl:output method='text'/><xsl:param name='Lang'>none</xsl:param><xsl:param name='Unit'>none</xsl:param>"
    "<xsl:param name='Other'>kept</xsl:param>"
    "<xsl:template match='/'><xsl:value-of select='concat($Lang,\"|\",$Unit,\"|\",$Other,\"|\",count(//Tray))'/></xsl:template>"
    "</xsl:stylesheet>";

class Targets : public SourceTreeTest {
protected:
    void SetUp() override {
        SourceTreeTest::SetUp();
        MapModules(u"<Modules><Module id='Printer' progid='QvDOMFX.FixtureDataSource'/>"
                   u"<Module id='Bin' progid='QvDOMFX.FixtureDataSource'/>"
                   u"<Module id='Tray' progid='QvDOMFX.FixtureDataSource'/></Modules>");
    }
    void TearDown() override {
        if (doc_) doc_->RemoveAll();
        if (host_) host_->Shutdown();
        host_ = nullptr;
        SourceTreeTest::TearDown();
    }
    void WithHost() {
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ScriptHost, nullptr, CLSCTX_ALL, IID_IScriptHost, host_.put_void()));
        ASSERT_EQ(S_OK, loader_->put_ScriptHost(host_.get()));
    }
    // The field's value as GetAttribute with eResolveReferences gives it.
    std::u16string Get(const char16_t* name) {
        qv::Bstr n(name);
        qv::Variant v;
        EXPECT_EQ(S_OK, printer_->GetAttribute(n.get(), eResolveReferences, v.put())) << qv::test::U8(name);
        return v.v.vt == VT_BSTR ? std::u16string(qv::View(v.v.bstrVal)) : u"<vt " + qv::test::W(std::to_string(v.v.vt)) + u">";
    }
    // The rowset's cell of the field named name.
    std::u16string Cell(const char16_t* name) {
        LONG n = 0;
        rowset_->getColumnCount(&n);
        for (LONG c = 1; c <= n; ++c) {
            qv::Variant h, v;
            rowset_->getVariant(0, c, OSPFORMAT_RAW, &h.v);
            if (h.v.vt != VT_BSTR || qv::View(h.v.bstrVal) != name) continue;
            EXPECT_EQ(S_OK, rowset_->getVariant(1, c, OSPFORMAT_RAW, &v.v));
            return v.v.vt == VT_BSTR ? std::u16string(qv::View(v.v.bstrVal)) : u"<vt>";
        }
        return u"<no column>";
    }
    std::string Zip(const std::string& name, const std::string& entry, const std::string& text) {
        std::string dir = root() + "/src-" + name;
        EXPECT_TRUE(qv::test::WriteFile(dir + "/" + entry, text));
        std::string zip = root() + "/" + name + ".zip";
        int code = -1;
        qv::test::RunCommand("cd '" + dir + "' && zip -qr '" + zip + "' .", &code);
        EXPECT_EQ(0, code);
        return zip;
    }

    qv::ComPtr<IScriptHost> host_;
};

TEST_F(Targets, LocalizedStringsComeFromTheCatalogue) {
    std::string zip = Zip("strings", "strings.xml",
                          "<?xml version='1.0' encoding='UTF-8'?>\n<StringCatalog catID='ui'><Lang langID='en-us'>"
                          "<S id='hello'>Hello &amp;lt;b&amp;gt; &amp;amp; &amp;quot;x&amp;apos;</S><S id='plain'>Plain</S>"
                          "</Lang></StringCatalog>");
    qv::ComPtr<IStringCatalogHandler> handler;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_StringCatalogHandler, nullptr, CLSCTX_ALL, IID_IStringCatalogHandler, handler.put_void()));
    qv::Bstr url(u"qvpuzip://" + qv::test::W(zip) + u"/strings.xml");
    ASSERT_EQ(S_OK, handler->LoadCatalog(url.get(), VARIANT_TRUE));
    ASSERT_EQ(S_OK, handler->put_DefaultCatalog(url.get()));
    Tree("<Printer a='jitl:ui?StringId=hello;' b='jitl:ui?plain' c='jitl:plain' d='jitl:ui?StringId=missing;' e='jitl:ui?StringId='"
         " f='jitl:' g='nope:x' name='jitl:ui?plain' Model='jitl:plain;'/>");
    struct {
        const char16_t *field, *value;
    } cases[] = {
        {u"a", u"Hello <b> & \"x'"},  // the conversion's form, entities decoded
        {u"b", u"Plain"},             // a bare id after the question mark
        {u"c", u"Plain"},             // no question mark: the id, no catalogue
        {u"d", u""},                  // the catalogue lacks it
        {u"e", u"jitl:ui?StringId="},  // no id: the reference itself
        {u"f", u"jitl:"},
        {u"g", u"nope:x"},
        {u"name", u"Plain"},  // device fields still resolve their references
        {u"Model", u"Plain"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value, Get(c.field)) << qv::test::U8(c.field);
        EXPECT_EQ(c.value, Cell(c.field)) << qv::test::U8(c.field);
    }
    EXPECT_NE(std::u16string::npos, Xml(printer_.get(), eResolveReferences).find(u"b='Plain'"));
}

TEST_F(Targets, StylesheetsGetTheLanguageAndTheirParameters) {
    Write("show.xsl", kSheet);
    Write("page.html", kSheet);
    Tree("<Printer a='xtp:show.xsl' b='xtp:show.xsl?Unit=mm&amp;Missing=1' c='xtp:page.html' d='xtp:gone.xsl' f='xtp:gone.xml' e='xtp:show.xsl?xtptype=Tray'"
         "><Tray id='t1'/><Tray id='t2'/></Printer>");
    EXPECT_EQ(u"en-us|none|kept|2", Get(u"a"));
    EXPECT_EQ(u"en-us|mm|kept|2", Get(u"b"));
    EXPECT_EQ(u"", Get(u"c"));  // not a directive: nothing (logging off)
    EXPECT_EQ(u"", Get(u"d"));
    EXPECT_EQ(u"", Get(u"f"));
    EXPECT_EQ(u"en-us|none|kept|2", Get(u"e"));
    EXPECT_EQ(u"en-us|mm|kept|2", Cell(u"b"));
}

TEST_F(Targets, FragmentsWrapDescendantsInTheirAncestors) {
    Tree("<Printer id='p'><Bin id='b1'><Tray id='t1'/></Bin><Bin id='b2'/></Printer>");
    auto fragment = [&](const char16_t* params) { return dso::XMLFragment(printer_.get(), params); };
    EXPECT_EQ(u"<Printer id='p'><Bin id='b1'><Tray id='t1'/></Bin></Printer>", fragment(u"xtptype=Tray, xtpdepth=2, xtpoptions=7"));
    EXPECT_EQ(u"<DOMFXCollection type=\"Tray\"><Tray id='t1'/></DOMFXCollection>", fragment(u"xtptype=Tray,xtpdepth=2"));
    EXPECT_EQ(u"<DOMFXCollection type=\"Tray\"/>", fragment(u"xtptype=Tray"));  // depth 1: children only
    EXPECT_EQ(u"<DOMFXCollection type=\"Cover\"/>", fragment(u"Lang=en-us,xtptype=Cover"));
    EXPECT_EQ(Xml(printer_.get(), eRecurse | eResolveReferences), fragment(u"Lang=en-us"));
}

TEST_F(Targets, ArchiveItemsFromTheFolderAndAZip) {
    Write("note.txt", "from the folder");
    std::string zip = Zip("res", "inner/note.txt", "from the zip");
    const std::string absolute = "QVPUZIP:///" + zip + "/inner/note.txt";
    Tree("<Printer a='archive:note.txt' b='archive:" + absolute + "' c='archive:gone.txt'/>");
    EXPECT_EQ(u"from the folder", Get(u"a"));
    EXPECT_EQ(u"from the zip", Get(u"b"));
    EXPECT_EQ(u"", Get(u"c"));  // logging off: a failed item shows nothing
    EXPECT_EQ(u"from the folder", Cell(u"a"));
}

TEST_F(Targets, ScriptletsRunInTheHostWithThisAsTheObject) {
    WithHost();
    Tree("<Printer id='p1' Kind='A4' a='script:this.GetAttribute(\"Kind\") + \"!\"' b='script:1+1' c='script:\"[thistle]\"'"
         " d='script:throw new Error(\"x\")'/>");
    EXPECT_EQ(u"A4!", Get(u"a"));
    EXPECT_EQ(u"", Get(u"b"));  // a number is no string
    // "this" inside a longer word is replaced there too
    std::u16string c = Get(u"c");
    EXPECT_EQ(0u, c.find(u"[script.GetNamedItem(")) << qv::test::U8(c);
    EXPECT_EQ(c.size() - 4, c.find(u"tle]")) << qv::test::U8(c);
    EXPECT_EQ(u"", Get(u"d"));
    EXPECT_NE(std::u16string::npos, Xml(printer_.get(), eResolveReferences).find(u"a='A4!'"));
}

// Targets resolve by where a value came from, whatever its field: only in
// values parsed from the installation's own documents. A tree read
// otherwise (a device's data merged in), a value set after the parse (a
// device's update, a page) stay text.
TEST_F(Targets, TargetsResolveOnlyInValuesOfTheInstallationsOwnDocuments) {
    WithHost();
    Write("note.txt", "read");
    Write("show.xsl", kSheet);
    const std::string values = " name='script:\"ran\"' state='archive:note.txt' shown='xtp:show.xsl'";
    const char16_t* fields[] = {u"name", u"state", u"shown"};
    const std::u16string resolved[] = {u"ran", u"read", u"en-us|none|kept|0"};
    const std::u16string text[] = {u"script:\"ran\"", u"archive:note.txt", u"xtp:show.xsl"};

    Tree("<Printer" + values + "><Status>script:\"ran\"</Status></Printer>");
    for (size_t i = 0; i < std::size(fields); ++i) {
        EXPECT_EQ(resolved[i], Get(fields[i])) << qv::test::U8(fields[i]);
        EXPECT_EQ(resolved[i], Cell(fields[i])) << qv::test::U8(fields[i]);
    }
    EXPECT_EQ(u"ran", Get(u"Status"));
    // Set after the parse, as a device's update sets them.
    for (size_t i = 0; i < std::size(fields); ++i) {
        const std::u16string set = text[i] + u" ";
        ASSERT_EQ(S_OK, printer_->SetAttribute(qv::Bstr(fields[i]).get(), qv::Variant(set).v));
        EXPECT_EQ(set, Get(fields[i])) << qv::test::U8(fields[i]);
        EXPECT_EQ(set, Cell(fields[i])) << qv::test::U8(fields[i]);
    }

    // The same values in a tree that is not the installation's own.
    Tree("<Printer" + values + "><Status>script:\"ran\"</Status></Printer>", false);
    for (size_t i = 0; i < std::size(fields); ++i) {
        EXPECT_EQ(text[i], Get(fields[i])) << qv::test::U8(fields[i]);
        EXPECT_EQ(text[i], Cell(fields[i])) << qv::test::U8(fields[i]);
    }
    EXPECT_EQ(u"script:\"ran\"", Get(u"Status"));
    EXPECT_EQ(u"script:\"ran\"", Get(u"$Text"));
    const std::u16string xml = Xml(printer_.get(), eResolveReferences);
    EXPECT_NE(std::u16string::npos, xml.find(u"name='script:&quot;ran&quot;'")) << qv::test::U8(xml);
}

TEST_F(Targets, ScriptletsWithoutADocumentOrHostStayText) {
    Tree("<Printer a='script:\"x\"'/>");
    EXPECT_EQ(u"", Get(u"a"));  // a document without a host: a failed scriptlet
    // A data source of no document evaluates nothing.
    qv::ComPtr<IDOMFXObject> lone;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FixtureDataSource, nullptr, CLSCTX_ALL, IID_IDOMFXObject, lone.put_void()));
    VARIANT x = Text(u"<Printer a='script:\"x\"'/>"), l = Object(loader_.get()), none = Empty();
    ASSERT_EQ(S_OK, lone->ParseXML(x, nullptr, l, none));
    VariantClear(&x);
    qv::Variant v;
    ASSERT_EQ(S_OK, lone->GetAttribute(qv::Bstr(u"a").get(), eResolveReferences, v.put()));
    EXPECT_EQ(u"script:\"x\"", std::u16string(qv::View(v.v.bstrVal)));
}

TEST_F(Targets, GetVariantIntoAHeldValueReplacesIt) {
    Tree("<Printer Model='X100'/>");
    for (VARTYPE vt : {VT_BSTR, VT_I4, VT_EMPTY}) {
        qv::Variant held(u"mine");
        if (vt == VT_I4) {
            VariantClear(&held.v);
            held.v.vt = VT_I4;
            held.v.lVal = 7;
        } else if (vt == VT_EMPTY) {
            VariantClear(&held.v);
        }
        ASSERT_EQ(S_OK, rowset_->getVariant(1, 1, OSPFORMAT_RAW, &held.v));
        ASSERT_EQ(VT_BSTR, held.v.vt);
        EXPECT_EQ(u"X100", std::u16string(qv::View(held.v.bstrVal)));
    }
}

}  // namespace
}  // namespace domfx::test
