// The ticket annotator over the real ticket services and the template
// installed beside its module.
#include <gtest/gtest.h>
#include <filesystem>
#include <string>
#include "ClientApi.h"
#include "TicketInterfaces.h"
#include "com/owners.h"
#include "common/CPComPtr.h"
#include "comtest.h"
#include "fs/fs.h"
#include "registration.h"
#include "text.h"

namespace {

// Each feature settles one selection question: "one" holds m:Size directly, "two" holds it a level
// deeper inside a group, "kept" holds it too but is marked Retain, and "plain" holds a Size in no
// namespace, since the ticket declares no default one.
const char kTicket[] =
    "<t:JobTicket xmlns:t=\"urn:qv:ticket\" xmlns:m=\"urn:qv:media\"><t:Values>"
    "<t:Feature name=\"one\"><m:Size>A4</m:Size></t:Feature>"
    "<t:Feature name=\"kept\" retentionPolicy=\"Retain\"><m:Size>A3</m:Size></t:Feature>"
    "<t:Feature name=\"other\"><m:Colour/></t:Feature>"
    "<t:Feature name=\"two\"><t:Group><m:Size>A2</m:Size></t:Group></t:Feature>"
    "<t:Feature name=\"plain\"><Size>A1</Size></t:Feature>"
    "</t:Values></t:JobTicket>";

// Every test starts with a fresh ticket.xml and a new annotator that has no ticket loaded. The
// annotator keeps its ticket between calls, so the order of loads, annotations and saves within a
// test matters.
class AnnotatorTest : public qv::test::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        product_ = qv::fs::AppDataFolder() + "/QV/Tessaly/";
        ASSERT_TRUE(qv::test::WriteFile(product_ + "ticket.xml", kTicket));
        ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_CVanduTicketAnnotator, annotator_));
    }
    // The names of the features carrying an annotation, with its attributes.
    std::string Annotated(const std::string& file) {
        // The saved file is read through an accessor of its own, so the result shows what reached
        // the disk and not what the annotator holds in memory.
        qv::ComPtr<IXMLSimpleAccessor> xml;
        EXPECT_EQ(S_OK, qv::CreateByProgId(VIPROGID_XMLSimpleAccessor, xml));
        qv::Bstr path(qv::ToUtf16(file)), ns(u"xmlns:t='urn:qv:ticket'"), out;
        EXPECT_EQ(S_OK, xml->LoadXML(path.get()));
        xml->put_namespaces(ns.get());
        std::string result;
        // Each query adds its matches, joined by commas, and then a semicolon, so the result has
        // four semicolons and ";;;;" means no annotation. A comment of "a,b" on two features reads
        // "a,b,a,b", where the commas inside and between values look alike.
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
    // The user's product folder (with a final "/"), where tickets are named.
    std::string product_;
    qv::ComPtr<IVanduTicketAnnotator> annotator_;
};

// The annotator shares its AppID, type library and module with the client API class but is
// apartment-threaded, while that class is registered as Free.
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
        // Type 0 is written as Succeeded and 1 as FeatureChanged. Type 2 annotates nothing and
        // answers S_FALSE, although the same element name matches two features in the first case.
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
        // A new output name for each case keeps a file saved by an earlier case from satisfying a
        // later one.
        std::string name = "out" + std::to_string(++n) + ".xml";
        qv::Bstr id(u"X"), path(u"ticket.xml"), out(qv::ToUtf16(name));
        // Loading again replaces the ticket annotated by the previous case; without this,
        // annotations would pile up from case to case.
        ASSERT_EQ(S_OK, annotator_->LoadTicket(path.get()));
        ASSERT_EQ(S_OK, annotator_->put_annotatorid(id.get()));
        EXPECT_EQ(c.hr, Annotate(c.feature, c.ns, c.type, c.comment)) << qv::test::U8(c.feature);
        // The save succeeds even after an S_FALSE annotation, and the file then holds the ticket
        // without any annotation.
        ASSERT_EQ(S_OK, annotator_->SaveTicket(out.get()));
        EXPECT_EQ(c.annotated, Annotated(product_ + name)) << qv::test::U8(c.feature);
    }
}

TEST_F(AnnotatorTest, WithoutATicketNothingIsAnnotatedOrSaved) {
    // S_FALSE passes SUCCEEDED(), so the checks compare the exact value to tell "nothing done"
    // from S_OK.
    EXPECT_EQ(S_FALSE, Annotate(u"Size", u"urn:qv:media", 0, u""));
    qv::Bstr out(u"never.xml");
    EXPECT_EQ(S_FALSE, annotator_->SaveTicket(out.get()));
    EXPECT_EQ("", qv::test::ReadFile(product_ + "never.xml"));

    qv::Bstr missing(u"missing.xml");
    // A failed load leaves the annotator without a ticket, so the next call answers S_FALSE just
    // as it did before any load.
    EXPECT_TRUE(FAILED(annotator_->LoadTicket(missing.get())));
    EXPECT_EQ(S_FALSE, Annotate(u"Size", u"urn:qv:media", 0, u""));

    // A ticket object hands its document over; none lets it go again.
    qv::ComPtr<IXMLDataUnion> ticket;
    ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_XMLDataUnion, ticket));
    qv::Bstr xml(qv::ToUtf16(kTicket));
    ASSERT_EQ(S_OK, ticket->put_xml(xml.get()));
    // This is the second way to give the annotator a document, with no file involved. It works
    // after the failed load above, and passing null later succeeds and puts the annotator back in
    // the state without a ticket.
    ASSERT_EQ(S_OK, annotator_->put_xmlDataUnion(ticket.get()));
    EXPECT_EQ(S_OK, Annotate(u"Colour", u"urn:qv:media", 0, u""));
    ASSERT_EQ(S_OK, annotator_->put_xmlDataUnion(nullptr));
    EXPECT_EQ(S_FALSE, Annotate(u"Colour", u"urn:qv:media", 0, u""));
}

// Tickets are names inside the user's product folder: whatever reaches
// another folder, by an absolute path, "..", or a link, is refused and
// nothing is read or written there.
TEST_F(AnnotatorTest, TicketsStayInsideTheProductFolder) {
    namespace sfs = std::filesystem;
    // This folder lies under the test's root but outside the product folder. It holds a valid
    // ticket, so a refused load cannot be put down to a missing or malformed file.
    const std::string elsewhere = root() + "/elsewhere/";
    ASSERT_TRUE(qv::test::WriteFile(elsewhere + "outside.xml", kTicket));
    ASSERT_TRUE(qv::test::WriteFile(product_ + "sub/inner.xml", kTicket));
    // The outside folder reached from the product folder by climbing.
    const std::string up = sfs::path(elsewhere).lexically_relative(product_).string() + "/";
    // The climbing cases only mean something if this path really starts by leaving the product
    // folder.
    ASSERT_EQ("..", up.substr(0, 2));
    // One link stands for a folder and the other for a file, so a plain-looking name can lead
    // outside either in the middle of the path or at its last part.
    sfs::create_directory_symlink(elsewhere, product_ + "link");
    sfs::create_symlink(elsewhere + "outside.xml", product_ + "linked.xml");
    // symlink_status looks at the entry itself, so even a link with a missing target counts as
    // existing. With the error_code form, a path that cannot be examined counts as absent and does
    // not throw.
    auto exists = [](const std::string& path) {
        std::error_code ec;
        return sfs::exists(sfs::symlink_status(path, ec));
    };

    struct Case {
        std::string name;
        HRESULT hr;
    } const loads[] = {
        {"ticket.xml", S_OK},
        {"sub/inner.xml", S_OK},
        {"sub\\inner.xml", S_OK},
        {elsewhere + "outside.xml", E_FAIL},
        {up + "outside.xml", E_FAIL},
        {"sub/../" + up + "outside.xml", E_FAIL},
        {"..\\elsewhere\\outside.xml", E_FAIL},
        {"link/outside.xml", E_FAIL},
        {"linked.xml", E_FAIL},
        {"", E_FAIL},
    };
    // The first three loads succeed, so the first refused name arrives while a ticket is loaded.
    // The S_FALSE that follows shows that the refusal dropped the earlier ticket and did not leave
    // it in use.
    for (const Case& c : loads) {
        qv::Bstr name(qv::ToUtf16(c.name));
        EXPECT_EQ(c.hr, annotator_->LoadTicket(name.get())) << c.name;
        // A refused ticket leaves none loaded.
        EXPECT_EQ(c.hr == S_OK ? S_OK : S_FALSE, Annotate(u"Colour", u"urn:qv:media", 0, u"")) << c.name;
    }

    // A save reports success only when the file is there.
    qv::Bstr ticket(u"ticket.xml");
    // The last load above was refused and left no ticket. Without this load the saves would answer
    // S_FALSE for want of a ticket, and the path checks would go untested.
    ASSERT_EQ(S_OK, annotator_->LoadTicket(ticket.get()));
    struct Save {
        std::string name;
        HRESULT hr;
        std::string file;  // where it lands, or where it must not
    } const saves[] = {
        {"saved.xml", S_OK, product_ + "saved.xml"},
        {"sub/saved.xml", S_OK, product_ + "sub/saved.xml"},
        {elsewhere + "abs.xml", E_FAIL, elsewhere + "abs.xml"},
        {up + "climbed.xml", E_FAIL, elsewhere + "climbed.xml"},
        {"../x.xml", E_FAIL, product_ + "../x.xml"},
        {"link/through.xml", E_FAIL, elsewhere + "through.xml"},
        {"linked.xml", E_FAIL, elsewhere + "outside.xml"},
        {"", E_FAIL, ""},
    };
    for (const Save& c : saves) {
        // For linked.xml this reads the link's target, which already holds a ticket; the refused
        // save must leave that text as it was.
        const std::string before = c.file.empty() ? "" : qv::test::ReadFile(c.file);
        qv::Bstr name(qv::ToUtf16(c.name));
        EXPECT_EQ(c.hr, annotator_->SaveTicket(name.get())) << c.name;
        if (c.hr == S_OK) {
            EXPECT_NE(std::string::npos, qv::test::ReadFile(c.file).find("m:Colour")) << c.name;
        } else if (!c.file.empty()) {
            EXPECT_EQ(before, qv::test::ReadFile(c.file)) << c.name;
        }
    }
    // Comparing contents could miss an empty file left by a refused save, so these checks look for
    // the directory entries themselves.
    EXPECT_FALSE(exists(elsewhere + "abs.xml"));
    EXPECT_FALSE(exists(elsewhere + "climbed.xml"));
    EXPECT_FALSE(exists(elsewhere + "through.xml"));
    EXPECT_FALSE(exists(product_ + "../x.xml"));
}

}  // namespace
