// The ticket annotator over the real ticket services and the template
// installed beside its module.
#include <gtest/gtest.h>
#include <string>
#include "ClientApi.h"
#include "TicketInterfaces.h"
#include "com/owners.h"
#include "common/CPComPtr.h"
#include "comtest.h"
#include "registration.h"
#include "text.h"

namespace {

const char kTicket[] =
    "<t:JobTicket xmlns:t=\"urn:qv:ticket\" xmlns:m=\"urn:qv:media\"><t:Values>"
    "<t:Feature name=\"one\"><m:Size>A4</m:Size></t:Feature>"
    "<t:Feature name=\"kept\" retentionPolicy=\"Retain\"><m:Size>A3</m:Size></t:Feature>"
    "<t:Feature name=\"other\"><m:Colour/></t:Feature>"
    "<t:Feature name=\"two\"><t:Group><m:Size>A2</m:Size></t:Group></t:Feature>"
    "<t:Feature name=\"plain\"><Size>A1</Size></t:Feature>"
    "</t:Values></t:JobTicket>";

class AnnotatorTest : public qv::test::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        ticket_ = root() + "/ticket.xml";
        ASSERT_TRUE(qv::test::WriteFile(ticket_, kTicket));
        ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_CVanduTicketAnnotator, annotator_));
    }
    // The names of the features carrying an annotation, with its attributes.
    std::string Annotated(const std::string& file) {
        qv::ComPtr<IXMLSimpleAccessor> xml;
        EXPECT_EQ(S_OK, qv::CreateByProgId(VIPROGID_XMLSimpleAccessor, xml));
        qv::Bstr path(qv::ToUtf16(file)), ns(u"xmlns:t='urn:qv:ticket'"), out;
        EXPECT_EQ(S_OK, xml->LoadXML(path.get()));
        xml->put_namespaces(ns.get());
        std::string result;
        for (const char16_t* q : {u"//t:Feature[t:Annotation]/@name", u"//t:Annotation/@annotator", u"//t:Annotation/@type",
                                  u"//t:Annotation/@comment"}) {
            qv::Bstr x(q);
            xml->XMLGet(x.get(), 4, out.put());
            result += qv::test::U8(out.get()) + ";";
        }
        return result;
    }
    HRESULT Annotate(const char16_t* feature, const char16_t* ns, LONG type, const char16_t* comment) {
        qv::Bstr f(feature), n(ns), c(comment);
        return annotator_->AnnotateFeature(f.get(), n.get(), type, c.get());
    }
    std::string ticket_;
    qv::ComPtr<IVanduTicketAnnotator> annotator_;
};

TEST_F(AnnotatorTest, IsRegisteredBesideTheClientApi) {
    qv::test::ExpectClassRegistered({.clsid = &CLSID_CVanduTicketAnnotator, .description = u"CVanduTicketAnnotator Class",
                                     .progId = u"RADIZ.TicketAnnotator.1", .versionIndependent = u"RADIZ.TicketAnnotator",
                                     .threading = u"Apartment", .appId = &APPID_VanduClientAPI,
                                     .typeLib = &LIBID_ClientApiLib, .module = "qvliClientApi"});
}

TEST_F(AnnotatorTest, SelectedFeaturesThatAreNotRetainedAreAnnotated) {
    struct Case {
        const char16_t* feature;
        const char16_t* ns;
        LONG type;
        const char16_t* comment;
        HRESULT hr;
        const char* annotated;  // names; annotators; types; comments
    } const cases[] = {
        {u"Size", u"urn:qv:media", 0, u"a,b", S_OK, "one,two;X,X;Succeeded,Succeeded;a,b,a,b;"},
        {u"Colour", u"urn:qv:media", 1, u"", S_OK, "other;X;FeatureChanged;;"},
        // A namespace the ticket does not declare names elements in none.
        {u"Size", u"urn:elsewhere", 0, u"", S_OK, "plain;X;Succeeded;;"},
        {u"Missing", u"urn:qv:media", 0, u"", S_FALSE, ";;;;"},
        {u"Size", u"urn:qv:media", 2, u"", S_FALSE, ";;;;"},
        // A name is a literal, never part of the path.
        {u"Size' or '1'='1", u"urn:qv:media", 0, u"", S_FALSE, ";;;;"},
        {u"*", u"urn:qv:media", 0, u"", S_FALSE, ";;;;"},
    };
    int n = 0;
    for (const Case& c : cases) {
        qv::Bstr id(u"X"), path(qv::ToUtf16(ticket_)), out(qv::ToUtf16(root() + "/out" + std::to_string(++n) + ".xml"));
        ASSERT_EQ(S_OK, annotator_->LoadTicket(path.get()));
        ASSERT_EQ(S_OK, annotator_->put_annotatorid(id.get()));
        EXPECT_EQ(c.hr, Annotate(c.feature, c.ns, c.type, c.comment)) << qv::test::U8(c.feature);
        ASSERT_EQ(S_OK, annotator_->SaveTicket(out.get()));
        EXPECT_EQ(c.annotated, Annotated(qv::test::U8(out.get()))) << qv::test::U8(c.feature);
    }
}

TEST_F(AnnotatorTest, WithoutATicketNothingIsAnnotatedOrSaved) {
    EXPECT_EQ(S_FALSE, Annotate(u"Size", u"urn:qv:media", 0, u""));
    qv::Bstr out(qv::ToUtf16(root() + "/never.xml"));
    EXPECT_EQ(S_FALSE, annotator_->SaveTicket(out.get()));
    EXPECT_EQ("", qv::test::ReadFile(root() + "/never.xml"));

    qv::Bstr missing(qv::ToUtf16(root() + "/missing.xml"));
    EXPECT_TRUE(FAILED(annotator_->LoadTicket(missing.get())));
    EXPECT_EQ(S_FALSE, Annotate(u"Size", u"urn:qv:media", 0, u""));

    // A ticket object hands its document over; none lets it go again.
    qv::ComPtr<IXMLDataUnion> ticket;
    ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_XMLDataUnion, ticket));
    qv::Bstr xml(qv::ToUtf16(kTicket));
    ASSERT_EQ(S_OK, ticket->put_xml(xml.get()));
    ASSERT_EQ(S_OK, annotator_->put_xmlDataUnion(ticket.get()));
    EXPECT_EQ(S_OK, Annotate(u"Colour", u"urn:qv:media", 0, u""));
    ASSERT_EQ(S_OK, annotator_->put_xmlDataUnion(nullptr));
    EXPECT_EQ(S_FALSE, Annotate(u"Colour", u"urn:qv:media", 0, u""));
}

}  // namespace
