// The aggregator over the fixture's data servers with the real XML merge:
// its table, the model a path names, reads spread and merged, writes sent
// to one server, and the COM class with the table beside its module.
#include <gtest/gtest.h>
#include <filesystem>
#include <string>
#include "Aggregator.h"
#include "DataAggregator.h"
#include "ModelConfig.h"
#include "TicketInterfaces.h"
#include "com/owners.h"
#include "common/CPComPtr.h"
#include "qvtest.h"
#include "registration.h"
#include "text.h"

namespace {

using aggregator::Aggregator;
using aggregator::ModelConfig;
using aggregator::Text;
using qv::test::U8;

// Runs the aggregator's parts from the inside out: first the model table and the path rule alone,
// then reads and writes through an Aggregator, then the same calls through the registered COM
// class. Most tests are tables of rows fed through one call, with result code and text compared
// separately, since a read can deliver a document and an error report together. Each table comes
// from an ini file under the test's own root. The COM tests also depend on which modules are
// registered, so the order of registering, creating and unregistering matters there.
const char kTwoModels[] =
    "[Model1]\nName=Job\nProgId=RADIZ.QvJobModelFixture\n[Model2]\nName=Device\nProgId=RADIZ.QvDeviceModelFixture.1\n";

class AggregatorTest : public qv::test::RootTest {
protected:
    // The counter gives every call its own folder, cfg1, cfg2 and so on, so a test can hold
    // several tables at once without one overwriting another. The check is an EXPECT because
    // gtest's ASSERT macros only work in functions returning void.
    std::string Ini(const std::string& content) {
        std::string path = root() + "/cfg" + std::to_string(++files_) + "/modelconfig.ini";
        EXPECT_TRUE(qv::test::WriteFile(path, content));
        return path;
    }
    // A service object: the aggregator only passes it on.
    qv::ComPtr<IUnknown> Service() {
        qv::ComPtr<IUnknown> s;
        EXPECT_EQ(S_OK, qv::CreateByProgId(VIPROGID_XMLDataUnion, s));
        return s;
    }
    int files_ = 0;
};

std::string Show(const Text& t) { return t ? U8(*t) : "<none>"; }

TEST_F(AggregatorTest, TheTableIsReadInOrderUntilANameIsMissing) {
    // A missing name ends the reading, so with Model1 and Model3 present only A is found. A
    // missing ProgId merely drops that entry: A is skipped and B is still read. When a name occurs
    // twice the later section wins, hence A=P2. A table that ends up with no usable entry is not
    // valid.
    struct Case {
        const char* ini;
        bool valid;
        const char* models;  // name=progId;... of the file's models
    } const cases[] = {
        {kTwoModels, true, "Device=RADIZ.QvDeviceModelFixture.1;Job=RADIZ.QvJobModelFixture;"},
        {"[Model1]\nName=A\nProgId=P1\n[Model3]\nName=C\nProgId=P3\n", true, "A=P1;"},
        {"[Model1]\nName=A\n[Model2]\nName=B\nProgId=P2\n", true, "B=P2;"},
        {"[Model1]\nName=A\nProgId=P1\n[Model2]\nName=A\nProgId=P2\n", true, "A=P2;"},
        {"[Model1]\nName=A\n", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        ModelConfig config(Ini(c.ini));
        config.Reset();
        std::string models;
        // Entries come out by name and not by section number: Device precedes Job although Job is
        // Model1.
        for (auto& [name, entry] : config.Entries()) models += U8(name) + "=" + U8(entry.progId) + ";";
        EXPECT_EQ(c.valid, config.Valid()) << c.ini;
        EXPECT_EQ(c.models, models) << c.ini;
    }
    EXPECT_FALSE(ModelConfig(root() + "/missing.ini").Valid());
    EXPECT_FALSE(ModelConfig("").Valid());
}

TEST(AggregatorPaths, ThePathsFirstStepNamesTheModel) {
    // The prefix ends at the first colon, so a:b:c gives b:c, and a colon in first place is kept
    // as part of the name. A predicate is cut only when another step follows:
    // /xdm:Device[1]/xdm:Status gives Device, but /xdm:Device[1] alone stays Device[1]. A leading
    // // makes the first step empty, which names no model.
    struct Case {
        const char* item;
        const char* model;
    } const cases[] = {
        {"/xdm:Device/xdm:Status", "Device"}, {"/xdm:Device[1]/xdm:Status", "Device"},
        {"/xdm:Device[1]", "Device[1]"},      {"/Device", "Device"},
        {"//xdm:Status", ""},                 {"", ""},
        {"Device", "Device"},                 {"/a:b:c/d", "b:c"},
        {"/:x/y", ":x"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.model, aggregator::ModelNameOf(c.item)) << c.item;
}

TEST_F(AggregatorTest, AReadGoesToTheModelsItsPathsNameAndTheAnswersAreMerged) {
    // Paths are split at the bar. One that names no model goes to all listed models, and a
    // trailing bar leaves such an empty path, which is why Job answers in the fifth row. Merged
    // answers follow the table's name order, Device before Job, even when the Job path comes
    // first. S_FALSE means at least one report was made; the models that did answer are still
    // delivered. A server that fails without a text is reported as "Unknown error".
    struct Case {
        const char16_t* paths;
        HRESULT hr;
        std::vector<const char*> inDocument;  // in this order; empty: no document
        std::vector<const char*> inErrors;    // empty: no errors
    } const cases[] = {
        {u"/xdm:Device/xdm:Status", S_OK, {"<Device><Status svc=\"yes\"/></Device>"}, {}},
        {u"/xdm:Device/xdm:Status|/xdm:Device/xdm:Media", S_OK, {"<Device>", "<Status", "<Media"}, {}},
        {u"/job:Job/job:State|/xdm:Device/xdm:Status", S_OK, {"<DataResponse>", "<Device>", "<Status", "<Job>", "<State"}, {}},
        {u"//Status", S_OK, {"<DataResponse>", "<Device>", "<Job>"}, {}},
        {u"/xdm:Device/xdm:Status|", S_OK, {"<DataResponse>", "<Device>", "<Status", "<Job>"}, {}},
        {u"/x:Nope/x:A", S_FALSE, {}, {"<ErrorInfo>", "<Report ID=\"Nope\">Unsupported Data Model</Report>"}},
        {u"/xdm:Device[1]", S_FALSE, {}, {"<Report ID=\"Device[1]\">Unsupported Data Model</Report>"}},
        {u"/x:Nope/x:A|//Status", S_FALSE, {"<DataResponse>", "<Device>", "<Job>"}, {"<Report ID=\"Nope\">"}},
        {u"/xdm:Device/xdm:Fail", S_FALSE, {}, {"<Report ID=\"Device\"><Why>broken</Why></Report>"}},
        {u"/xdm:Device/xdm:FailQuiet|/job:Job/job:State", S_FALSE, {"<DataResponse>", "<Job>"},
         {"<Report ID=\"Device\">Unknown error</Report>"}},
        {u"/xdm:Device/xdm:Odd", S_FALSE, {"<Device><Odd svc=\"yes\"/></Device>"}, {"<Report ID=\"Device\">a &lt; b</Report>"}},
        {u"/a:B\"<&x/a:c", S_FALSE, {}, {"<Report ID=\"B&quot;&lt;&amp;x\">"}},
    };
    // One aggregator serves all the rows, so anything a request leaves behind meets the next one.
    Aggregator agg(Ini(kTwoModels));
    qv::ComPtr<IUnknown> service = Service();
    qv::Bstr prefixes(u"<Prefixes/>");
    for (const Case& c : cases) {
        Text errors, document;
        EXPECT_EQ(c.hr, agg.GetData(service.get(), c.paths, prefixes.get(), errors, document)) << U8(c.paths);
        std::string doc = document ? U8(*document) : "", err = errors ? U8(*errors) : "";
        EXPECT_EQ(c.inDocument.empty(), !document) << U8(c.paths) << ": " << Show(document);
        size_t at = 0;
        for (const char* part : c.inDocument) {
            // Each search starts where the previous part was found, which checks the order as
            // well. After a miss the position is npos, so the remaining parts fail too. The error
            // parts below are searched from the start, in any order.
            at = doc.find(part, at);
            EXPECT_NE(std::string::npos, at) << U8(c.paths) << ": " << part << " in " << doc;
        }
        EXPECT_EQ(c.inErrors.empty(), !errors) << U8(c.paths) << ": " << Show(errors);
        for (const char* part : c.inErrors) EXPECT_NE(std::string::npos, err.find(part)) << U8(c.paths) << ": " << err;
        // A model the file does not list is forgotten with its request.
        Text e2, d2;
        // This path names no model and so reaches every model still known; a leftover Nope would
        // show up here as an error report.
        EXPECT_EQ(S_OK, agg.GetData(service.get(), u"//Status", prefixes.get(), e2, d2)) << U8(c.paths) << ": " << Show(e2);
        EXPECT_FALSE(e2);
    }
}

TEST_F(AggregatorTest, AReadWithoutATableFailsWithoutOutputs) {
    // The only entry lacks a ProgId, so there is no model to ask. That gives E_FAIL and no texts,
    // unlike an unknown name in a valid table, which gives S_FALSE and a report.
    Aggregator agg(Ini("[Model1]\nName=A\n"));
    Text errors, document;
    qv::Bstr prefixes(u"<Prefixes/>");
    EXPECT_EQ(E_FAIL, agg.GetData(nullptr, u"//Status", prefixes.get(), errors, document));
    EXPECT_FALSE(errors);
    EXPECT_FALSE(document);
}

TEST_F(AggregatorTest, AWriteGoesToTheModelItsDocumentAddresses) {
    // The file holds a document that would succeed for Device, so if its path were ever loaded as
    // a file, the last row would return S_OK and fail.
    ASSERT_TRUE(qv::test::WriteFile(root() + "/set.xml", "<Device><Status/></Device>"));
    // The root's local name picks the model, whatever its prefix. Under SetIntent the model is
    // found deeper down: Job inside a and b is reached, while a Device directly below the root is
    // not. The Job rows expect 2 where Device gives S_OK, so the code shows which server got the
    // document. Turning the report off removes the text but leaves the result code as it was.
    struct Case {
        std::u16string document;
        bool report;
        HRESULT hr;
        const char* info;  // null: none
    } const cases[] = {
        {u"<Device><Status/></Device>", true, S_OK, nullptr},
        {u"<x:Job xmlns:x='urn:j'/>", true, 2, nullptr},
        {u"<SetIntent><a><b><Job/></b></a></SetIntent>", true, 2, nullptr},
        {u"<SetIntent><Device/></SetIntent>", true, S_FALSE, "<ErrorInfo><Report>Unsupported Data Model</Report></ErrorInfo>"},
        {u"<Other/>", true, S_FALSE, "<ErrorInfo><Report>Unsupported Data Model</Report></ErrorInfo>"},
        {u"<Other/>", false, S_FALSE, nullptr},
        {u"<Device>refuse</Device>", true, S_FALSE, "<ErrorInfo><Report><Why>refused</Why></Report></ErrorInfo>"},
        {u"<Device>refuse</Device>", false, S_FALSE, nullptr},
        {u"not xml", true, S_FALSE, "<ErrorInfo><Report>XML not in proper format</Report></ErrorInfo>"},
        {u"<Device>", true, S_FALSE, "<ErrorInfo><Report>XML not in proper format</Report></ErrorInfo>"},
        // A file name is not read as the document.
        {qv::ToUtf16(root() + "/set.xml"), true, S_FALSE, "<ErrorInfo><Report>XML not in proper format</Report></ErrorInfo>"},
    };
    Aggregator agg(Ini(kTwoModels));
    qv::ComPtr<IUnknown> service = Service();
    for (const Case& c : cases) {
        Text info;
        qv::Bstr doc(c.document);
        EXPECT_EQ(c.hr, agg.SetData(service.get(), doc.get(), c.report, info)) << U8(c.document);
        EXPECT_EQ(c.info ? c.info : "<none>", Show(info)) << U8(c.document);
    }
    // With no usable table a write answers like one for an unknown model, S_FALSE with a report,
    // whereas a read returns E_FAIL.
    Aggregator none(Ini("[Model1]\nName=A\n"));
    Text info;
    qv::Bstr doc(u"<Device/>");
    EXPECT_EQ(S_FALSE, none.SetData(service.get(), doc.get(), true, info));
    EXPECT_EQ("<ErrorInfo><Report>Unsupported Data Model</Report></ErrorInfo>", Show(info));
}

TEST_F(AggregatorTest, ErrorReportsNestXmlAndEscapeText) {
    std::u16string name = u"M";
    // A text that parses as XML is nested as elements: its declaration is dropped and its
    // attribute quotes become double ones.
    EXPECT_EQ(u"<ErrorInfo><Report ID=\"M\"><Why a=\"1\">x</Why></Report></ErrorInfo>",
              aggregator::ErrorReport(&name, u"<?xml version='1.0'?><Why a='1'>x</Why>"));
    // The unclosed tag does not parse, so the whole text is escaped instead. A null name leaves
    // out the ID attribute.
    EXPECT_EQ(u"<ErrorInfo><Report>&lt;Why&gt;x</Report></ErrorInfo>", aggregator::ErrorReport(nullptr, u"<Why>x"));
}

// The COM class, with its own table beside a private copy of the module.
class AggregatorComTest : public AggregatorTest {
protected:
    void SetUp() override {
        AggregatorTest::SetUp();
        std::string dir = MakeDir("install");
        // The copy and its table are both in place before the class is registered and created, so
        // the object comes from this folder and finds kTwoModels beside it.
        std::filesystem::copy_file(qv::test::ModulePath("qvliAggregator"), dir + "/qvliAggregator.so");
        ASSERT_TRUE(qv::test::WriteFile(dir + "/modelconfig.ini", kTwoModels));
        ASSERT_TRUE(qv::test::RegisterModule(dir + "/qvliAggregator.so"));
        // A fatal failure in SetUp makes gtest skip the test body, so no test calls through an
        // empty agg_.
        ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_Aggregator, agg_));
    }
    qv::ComPtr<IPUXDMAccessEx2> agg_;
};

TEST_F(AggregatorComTest, ACallerReadsWritesAndAsksWhatCanBeSet) {
    qv::test::ExpectClassRegistered({.clsid = &CLSID_Aggregator, .description = u"Aggregator Class",
                                     .progId = u"RADIZ.Aggregator.1", .versionIndependent = u"RADIZ.Aggregator",
                                     .appId = &APPID_AggregatorApp, .typeLib = &LIBID_AggregatorLib});
    qv::test::ExpectAppIdRegistered(APPID_AggregatorApp, u"Aggregator");
    // COM places an in-process class without this value in the main single-threaded apartment, so
    // adding one would change where its objects live.
    EXPECT_EQ("<none>", qv::test::ClassesRootText("CLSID\\" + U8(qv::test::GuidText(CLSID_Aggregator)) + "\\InprocServer32",
                                                  "ThreadingModel"));

    qv::ComPtr<IUnknown> service = Service();
    qv::Bstr path(u"/xdm:Device/xdm:Status"), prefixes(u"<Prefixes/>"), errors, doc;
    EXPECT_EQ(S_OK, agg_->GetData(service.get(), path.get(), prefixes.get(), errors.put(), doc.put()));
    EXPECT_TRUE(errors.null());
    EXPECT_EQ(u"<Device><Status svc=\"yes\"/></Device>", doc.str());

    qv::Bstr set(u"<Other/>"), info;
    EXPECT_EQ(S_FALSE, agg_->SetData(service.get(), set.get(), 1, info.put()));
    EXPECT_EQ(u"<ErrorInfo><Report>Unsupported Data Model</Report></ErrorInfo>", info.str());

    qv::Bstr settable;
    // A null service has its own error code, distinct from the one for a missing fixture module
    // below.
    EXPECT_EQ(AGGREGATOR_E_INVALIDSERVICE, agg_->GetSettable(nullptr, settable.put()));
    EXPECT_EQ(S_OK, agg_->GetSettable(service.get(), settable.put()));
    EXPECT_EQ(u"<Settable model=\"Device\"/>", settable.str());
    // The same object succeeded just before, so GetSettable does not live on what that call found.
    // This step comes last because it takes the fixture's servers away.
    ASSERT_TRUE(qv::test::UnregisterModule("QvModelFixture"));
    EXPECT_EQ(AGGREGATOR_E_NOFACADE, agg_->GetSettable(service.get(), settable.put()));
}

TEST_F(AggregatorComTest, WithoutTheMergeNothingIsAsked) {
    // agg_ was already created in SetUp with the merge registered, so its absence is noticed by
    // the calls and not at creation.
    ASSERT_TRUE(qv::test::UnregisterModule("qvliMerge"));
    qv::ComPtr<IUnknown> service = Service();
    qv::Bstr path(u"/xdm:Device/xdm:Status"), prefixes(u"<Prefixes/>"), errors, doc;
    EXPECT_EQ(E_FAIL, agg_->GetData(service.get(), path.get(), prefixes.get(), errors.put(), doc.put()));
    EXPECT_EQ(u"<ErrorInfo><Report>Required component missing</Report></ErrorInfo>", errors.str());
    EXPECT_TRUE(doc.null());
    qv::Bstr set(u"<Device/>"), info;
    EXPECT_EQ(S_FALSE, agg_->SetData(service.get(), set.get(), 1, info.put()));
    EXPECT_EQ(u"<ErrorInfo><Report>Required component missing</Report></ErrorInfo>", info.str());
    // Without a report there is no text to carry the reason, so the code itself becomes E_FAIL
    // instead of S_FALSE. info held the previous report, and the null check shows that it did not
    // survive.
    EXPECT_EQ(E_FAIL, agg_->SetData(service.get(), set.get(), 0, info.put()));
    EXPECT_TRUE(info.null());
}

// Error texts come from devices and models: what XML cannot carry is
// replaced, so the report still parses.
TEST_F(AggregatorTest, ErrorReportsReplaceWhatXmlCannotCarry) {
    std::u16string name = u"M\u0001";
    // Each forbidden control character becomes one U+FFFD, in the ID as well as in the text. A tab
    // is legal in XML, so it is kept, written as &#9;.
    EXPECT_EQ(u"<ErrorInfo><Report ID=\"M\uFFFD\">disk\uFFFDfull&#9;now</Report></ErrorInfo>",
              aggregator::ErrorReport(&name, u"disk\u0004full\tnow"));
    // The tags are balanced, but the control character keeps the text from parsing, so it is
    // escaped as plain text rather than nested.
    EXPECT_EQ(u"<ErrorInfo><Report>&lt;Why&gt;\uFFFD&lt;/Why&gt;</Report></ErrorInfo>",
              aggregator::ErrorReport(nullptr, u"<Why>\u001B</Why>"));
}

}  // namespace
