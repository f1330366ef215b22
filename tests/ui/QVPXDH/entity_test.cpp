// The entity converter in both modes, directly and through the dispatcher:
// the DOCTYPE and the localization instruction taken out, references
// replaced by the internal subset's and the catalogue's texts or by "jitl:"
// references, what is never replaced, and self-referring entities refused.
#include <chrono>

#include "EntityConverter.h"
#include "QVPXDH.h"
#include "TicketInterfaces.h"
#include "com/owners.h"
#include "common/CPComPtr.h"
#include "common/CPException.h"
#include "common/Logging.h"
#include "xdh_fixture.h"

using namespace xt;

namespace {

const char kDoc[] =
    "<?xml version='1.0'?>\n<!DOCTYPE doc SYSTEM \"strings.dtd\" [\n<!ENTITY title \"Status\">\n]>\n"
    "<?DURIZIvediruviz href=\"LocalizeDirective.xml\"?>\n"
    "<doc t=\"&title;\" l=\"&label;\" a=\"&amp; &ampere; &AMP; &#65;\" j='jitl:{dtd}?StringId=label;'>"
    "<![CDATA[&label;]]><!-- &label; --><q>\"&said;\"</q></doc>";

class EntityTest : public XdhTest {
protected:
    void SetUp() override {
        XdhTest::SetUp();
        dir_ = MakeDir("docs");
        dtd_ = dir_ + "/strings.dtd";
        ASSERT_TRUE(qv::test::WriteFile(dtd_, "<!ENTITY label \"Label text\">\n<!ENTITY said 'say \"hi\"'>\n"));
        doc_ = kDoc;
        doc_.replace(doc_.find("{dtd}"), 5, dtd_);
        ASSERT_TRUE(qv::test::WriteFile(dir_ + "/page.xml", doc_));
        ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_StringCatalogHandler, catalog_));
        catalog_->Reset();
        catalog_->put_CurrentLanguage(qv::Bstr(u"en-us"));
    }
    void TearDown() override {
        catalog_->Reset();
        catalog_.reset();
        XdhTest::TearDown();
    }
    std::string dir_, dtd_, doc_;
    qv::ComPtr<IStringCatalogHandler> catalog_;
};

TEST_F(EntityTest, BothModesOverOneDocument) {
    const std::string body = "<doc t=\"Status\" l=\"{l}\" a=\"&amp; &ampere; &AMP; &#65;\" j='{j}'>"
                             "<![CDATA[&label;]]><!-- &label; --><q>{q}</q></doc>";
    auto expect = [&](const std::string& l, const std::string& j, const std::string& q) {
        std::string b = body;
        b.replace(b.find("{l}"), 3, l);
        b.replace(b.find("{j}"), 3, j);
        b.replace(b.find("{q}"), 3, q);
        return "<?xml version='1.0'?>\n\n\n" + b;
    };
    std::string ref = "jitl:" + dtd_ + "?StringId=";
    struct {
        uint32_t options;
        std::string expected;
    } cases[] = {
        {0, expect("Label text", "Label text", "\"say &quot;hi&quot;\"")},
        {1, expect(ref + "label;", ref + "label;", "\"" + ref + "said;\"")},
    };
    for (const auto& c : cases) {
        xdh::EntityConverter conv;
        std::u16string out;
        std::string utf8;
        ASSERT_EQ(S_OK, conv.Process(W(doc_), W(dir_ + "/page.xml"), u"", c.options, &out, &utf8));
        EXPECT_EQ(c.expected, U8(out)) << c.options;
        EXPECT_EQ(W(dtd_), conv.DtdLocation());
        // Read from its context path when no text is given, and as UTF-8 with 0x400.
        ASSERT_EQ(S_OK, conv.Process(u"", W(dir_ + "/page.xml"), u"", c.options | 0x400, &out, &utf8));
        EXPECT_EQ(c.expected, utf8);
    }
}

TEST_F(EntityTest, PiecesThatStayAndReferencesThatAreNotReplaced) {
    std::string pad(2100, ' ');
    struct {
        std::string in, out;
    } cases[] = {
        // A DOCTYPE after the searched start stays, and its subset is not read.
        {"<a>" + pad + "<!DOCTYPE a SYSTEM 'x.dtd' [<!ENTITY e 'E'>]><b>&lt;&e;</b></a>", "<a>" + pad + "<!DOCTYPE a SYSTEM 'x.dtd' [<!ENTITY e 'E'>]><b>&lt;jitl:?StringId=e;</b></a>"},
        // A DOCTYPE without its end: the text unchanged.
        {"<!DOCTYPE a SYSTEM 'x.dtd' [<!ENTITY e 'E'><a>&e;</a>", "<!DOCTYPE a SYSTEM 'x.dtd' [<!ENTITY e 'E'><a>&e;</a>"},
        // One in a comment is not the declaration; the instruction needs its directive.
        {"<!-- <!DOCTYPE a SYSTEM 'y.dtd'> --><?DURIZIvediruviz other?><a>&e;</a>",
         "<!-- <!DOCTYPE a SYSTEM 'y.dtd'> --><?DURIZIvediruviz other?><a>jitl:?StringId=e;</a>"},
        {"<a>&quotx; &apostrophe; &gt; &#x41; & b;</a>", "<a>&quotx; &apostrophe; &gt; &#x41; & b;</a>"},
    };
    for (const auto& c : cases) {
        xdh::EntityConverter conv;
        std::u16string out;
        std::string utf8;
        ASSERT_EQ(S_OK, conv.Process(W(c.in), u"", u"", 1, &out, &utf8));
        EXPECT_EQ(c.out, U8(out));
    }
}

TEST_F(EntityTest, SelfReferringEntitiesAreRefusedAtTheLimit) {
    struct {
        std::string doc;
    } cases[] = {
        {"<!DOCTYPE a SYSTEM 'x.dtd' [<!ENTITY e 'x&e;'>]><a>&e;</a>"},
        {"<!DOCTYPE a SYSTEM 'x.dtd' [<!ENTITY e '&f;'><!ENTITY f '&e;'>]><a>&e;</a>"},
        {"<a>jitl:" + dtd_ + "?StringId=loop;</a>"},
    };
    ASSERT_TRUE(qv::test::WriteFile(dtd_, "<!ENTITY loop \"again jitl:" + dtd_ + "?StringId=loop;\">\n"));
    for (const auto& c : cases) {
        xdh::EntityConverter conv;
        std::u16string out;
        std::string utf8;
        try {
            conv.Process(W(c.doc), u"", u"", 0, &out, &utf8);
            ADD_FAILURE() << "converted: " << c.doc;
        } catch (const CPException& e) {
            EXPECT_EQ(E_FAIL, e.code());
            EXPECT_NE(std::string::npos, std::string(e.what()).find("refers to itself")) << e.what();
        }
    }
    // Fan-out within the depth stops at the output's bound, quickly.
    std::string bomb = "<!DOCTYPE a SYSTEM 'x.dtd' [<!ENTITY a0 'lol'>";
    for (int i = 1; i <= 9; ++i) {
        bomb += "<!ENTITY a" + std::to_string(i) + " '";
        for (int k = 0; k < 10; ++k) bomb += "&a" + std::to_string(i - 1) + ";";
        bomb += "'>";
    }
    bomb += "]><a>&a9;</a>";
    auto start = std::chrono::steady_clock::now();
    xdh::EntityConverter conv;
    std::u16string out;
    std::string utf8;
    EXPECT_THROW(conv.Process(W(bomb), u"", u"", 0, &out, &utf8), CPException);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST_F(EntityTest, DeviceDataStringsAndTheirTestSwitch) {
    std::string cat = Catalog("xdm_ctlg", "en-us", "<S id='dd_Unknown'>unknown</S><S id='dd_BlankElement'>blank</S><S id='qvrux_unknown'>?</S>");
    ASSERT_EQ(S_OK, catalog_->LoadCatalog(qv::Bstr(W(cat)), VARIANT_FALSE));
    for (uint32_t level : {0u, 0x400u | 0x8u}) {
        if (level) {
            ASSERT_NE(0u, LogOpen(level, LOG_SINK_CONSOLE, nullptr, 0));
        }
        xdh::EntityConverter conv;
        std::u16string out;
        std::string utf8;
        ASSERT_EQ(S_OK, conv.Process(u"<a>jitl:xdm_ctlg?StringId=dd_BlankElement; jitl:xdm_ctlg?StringId=nope;</a>", u"", u"", 0, &out, &utf8));
        EXPECT_EQ(level ? u"<a>blank </a>" : u"<a>unknown </a>", out);  // no default catalogue: nothing for "nope"
        if (level) LogClose();
    }
}

TEST_F(EntityTest, ThroughTheDispatcher) {
    qv::ComPtr<IXMLDispatcher> d;
    ASSERT_EQ(S_OK, qv::CreateByProgId(u"RADIZ.XMLDispatcher", d));
    ASSERT_EQ(S_OK, d->RegisterHandler(qv::Bstr(u"jitl"), qv::Bstr(VIPROGID_XMLEntityToJITLConverter), 0));
    struct {
        std::string attributes, doc, expected;
        HRESULT result;
    } cases[] = {
        {"", doc_, "l=\"Label text\"", S_OK},
        {" JITL='false'", doc_, "l=\"Label text\"", S_OK},
        {" Jitl='yes'", doc_, "l=\"jitl:" + dtd_ + "?StringId=label;\"", S_OK},
        {"", "<!DOCTYPE a SYSTEM 'x.dtd' [<!ENTITY e '&e;'>]><a>&e;</a>", "<a>&amp;e;</a>", E_FAIL},
    };
    for (const auto& c : cases) {
        qv::ComPtr<IXMLDataUnion> seq, doc;
        ASSERT_EQ(S_OK, qv::CreateByProgId(u"RADIZ.XMLDataUnion", seq));
        ASSERT_EQ(S_OK, qv::CreateByProgId(u"RADIZ.XMLDataUnion", doc));
        seq->put_xml(qv::Bstr(W("<dispatcher:DirectiveSequence xmlns:dispatcher='urn:corvanne-vandu:xmldispatcher'>"
                                "<dispatcher:Directive handlerid='jitl'" + c.attributes + "/></dispatcher:DirectiveSequence>")));
        ASSERT_EQ(S_OK, doc->put_xmlfileid(qv::Bstr(W(dir_ + "/page.xml"))));
        doc->put_xml(qv::Bstr(W(c.doc)));
        qv::Bstr result, x;
        EXPECT_EQ(c.result, d->ProcessXML(seq.get(), doc.get(), qv::Bstr(u""), 0, nullptr, result.put())) << c.attributes;
        doc->get_xml(x.put());
        if (c.result == S_OK) {
            EXPECT_NE(std::string::npos, x.utf8().find(c.expected)) << c.attributes << "\n" << x.utf8();
        }
    }
    // By name: the converter's own interface.
    qv::ComPtr<IXMLEntityToJITLConverter> conv;
    ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_XMLEntityToJITLConverter, conv));
    qv::Bstr out;
    ASSERT_EQ(S_OK, conv->ProcessXML(qv::Bstr(u"<a>&x;</a>"), qv::Bstr(u""), qv::Bstr(u""), 1, out.put()));
    EXPECT_EQ(u"<a>jitl:?StringId=x;</a>", out.str());
    EXPECT_EQ(E_FAIL, conv->ProcessXML(qv::Bstr(u""), qv::Bstr(u""), qv::Bstr(u""), 0, out.put()));
}

}  // namespace
