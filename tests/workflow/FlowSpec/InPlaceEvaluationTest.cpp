// A device request answered on the description's own parsed tree gives
// what the same request answered on a private copy gives: the same result,
// the same answer text byte for byte and the same objects read in the same
// order, over values, texts, failures, conditions (nested, failing,
// removing), hidden and set elements, namespaces, unions of paths and the
// forms only the copy evaluates; also while the device's values change
// between requests and with requests from several threads at once.
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "FlowSpecErrors.h"
#include "PrefixMap.h"
#include "WFDocument.h"
#include "common/ComText.h"
#include "common/XMLDomHelpers.h"
#include "comtest.h"
#include "workflow_values.h"

namespace {

using WFDescription::CPXMLDocument;
using workflowtest::kDd;
using workflowtest::kPrefixes;
using workflowtest::kXdm;

// Answers from a table (object ID -> raw text or a failure code) and
// records every object asked for; a text of "#n" answers "n" followed by
// the number of reads so far, so values change from request to request.
struct Device {
    // Guards the tables, the read log and the counter inside GetData, because requests on several
    // threads share one Device. A test may fill the tables without it only while no request is
    // running.
    std::mutex lock;
    std::map<std::u16string, std::u16string> values;
    std::map<std::u16string, HRESULT> failures;
    std::vector<std::u16string> reads;
    // Numbers both the "#n" answers and the writes made by "touch". Run sets it back to 0, so two
    // runs over the same description see the same sequence of changing values.
    int counter = 0;
    // Reading "touch" sets an attribute on this element: the description changes under the request.
    IXMLDOMNode* touched = nullptr;
};

// The destructor is private, so an instance cannot live on the stack or be deleted by a test;
// SetUp creates it with new and hands it to a ComPtr.
class TableAccessor final : public workflowtest::ReadingAccessor<TableAccessor> {
public:
    explicit TableAccessor(Device& device) : device_(device) {}
    HRESULT GetData(BSTR objectID, BSTR* data) override {
        const std::u16string id(qv::View(objectID));
        std::u16string text;
        {
            std::lock_guard<std::mutex> hold(device_.lock);
            // Recorded before any lookup, so a read that fails or finds no entry still shows up in
            // the log. The comparison of reads therefore covers failing objects too, in the order
            // they were asked for.
            device_.reads.push_back(id);
            // Failures win over values: an ID in both tables fails. An ID in neither, such as
            // "missing", gets E_FAIL below, which is a different code from the ones the failure
            // table hands out.
            if (auto f = device_.failures.find(id); f != device_.failures.end()) return f->second;
            auto v = device_.values.find(id);
            if (v == device_.values.end()) return E_FAIL;
            text = v->second;
            // This runs only after the value lookup succeeded, so "touch" needs an entry in values
            // as well; without one GetData returns E_FAIL and the description stays unchanged.
            if (id == u"touch" && device_.touched) qv::dom::SetAttribute(device_.touched, u"touched", qv::ToUtf16(std::to_string(device_.counter++)));
            // 0x30 is 48 and to_string writes decimal, so the first read after a reset gives "01
            // 15 48", the second "01 15 49" and the tenth "01 15 57"; the eleventh starts again at
            // 48. The number keeps two digits throughout.
            if (text == u"#n") text = u"01 15 " + qv::ToUtf16(std::to_string(0x30 + device_.counter++ % 10));
        }
        // The lock is already released here. That is fine because text is a local copy, which
        // another thread's request cannot change.
        return qv::ReturnText(text, data);
    }

private:
    ~TableAccessor() override = default;
    // Only a reference is kept, so the Device must outlive each accessor that reads from it.
    Device& device_;
};

// The oid and the type are pasted in as they are, so they must hold no markup and no single quote.
// Spaces in an oid reach the description unchanged.
std::u16string Value(const std::u16string& oid, const std::u16string& type = u"string") {
    return u"<GetValue accessor='Net' typename='" + type + u"'><ObjectID><oid>" + oid + u"</oid></ObjectID></GetValue>";
}

// Wraps the device content in a complete description. Its one accessor is named Net, the key under
// which SetUp registers the TableAccessor, and it offers the types string and count; other names
// in a test stand for something the description lacks. The attributes follow the tag name
// directly, so a non-empty deviceAttributes must begin with a space.
std::u16string Wfd(const std::u16string& device, const std::u16string& deviceAttributes = {}) {
    return u"<WorkflowSynthesizer xmlns:xdm='" + kXdm + u"' xmlns:dd='" + kDd +
           u"'><Accessors><Accessor name='Net'><DataTypes><DataType name='string' type='String' length='32'/>"
           u"<DataType name='count' type='Integer' byteorder='MSB'/></DataTypes></Accessor></Accessors>"
           u"<Shared><T>" + Value(u"9.9") + u"</T></Shared><xdm:Device" + deviceAttributes + u">" + device +
           u"</xdm:Device></WorkflowSynthesizer>";
}

// A condition on the value of the element's own dd:X child.
std::u16string If(const std::u16string& literal, const std::u16string& oid) {
    // The text starts inside the caller's open start tag and stops before the last ">" of the dd:X
    // end tag, so the caller supplies that character. For example "<dd:No" + If(u"XYZ", u"1") +
    // "><dd:Lost>" becomes a dd:No element with both attributes, a complete dd:X child and then
    // dd:Lost. Double quotes surround the condition because the literal sits in single quotes.
    return u" condition=\"dd:X = '" + literal + u"'\" evaluate='dd:X'><dd:X>" + Value(oid) + u"</dd:X";
}

struct Description {
    const char* what;
    std::u16string text;
    // Checked only for that path with kPrefixes given. For other paths, or with no prefixes, a
    // request may be answered either way as long as the outcomes agree.
    bool inPlace;  // whether the request to "/xdm:Device/*" is answered on the tree
    bool keepWhiteSpace = false;
};

const std::vector<Description>& Descriptions() {
    // Built once and shared by the tests, so references to its entries stay valid. The
    // several-thread test picks entries by their what text, so a renamed entry must be renamed
    // there too.
    static const std::vector<Description> all = {
        {"values among texts and attributes",
         Wfd(u"<dd:A k='x&amp;y' j='&quot;'>pre " + Value(u"1") + u" mid " + Value(u"2") + u" post</dd:A>"
             u"<dd:B>" + Value(u"3") + u"</dd:B><dd:C/><dd:D>" + Value(u"4", u"count") + u"</dd:D>"
             u"<dd:E><dd:F>" + Value(u"1") + u"</dd:F></dd:E>"
             // A type or accessor the description lacks: the holder goes, and nothing with it.
             u"<dd:G>g" + Value(u"1", u"nosuch") + u"</dd:G><dd:H><GetValue accessor='Nope' typename='string'>"
             u"<ObjectID><oid>1</oid></ObjectID></GetValue></dd:H>"),
         true},
        {"values that cannot be read empty their element and emptied ancestors go",
         Wfd(u"<dd:S><dd:X>" + Value(u"bad") + u"</dd:X></dd:S><dd:T><dd:Y>" + Value(u"bad") + Value(u"1") +
             u"</dd:Y><dd:Z>" + Value(u"2") + u"</dd:Z></dd:T><dd:U>" + Value(u"bad") + Value(u"3") + u"</dd:U>" +
             u"<dd:V>" + Value(u"empty") + u"</dd:V><dd:W>" + Value(u"missing") + u"</dd:W>"),
         true},
        // Its value holder is selected itself: only the copy evaluates that.
        {"a device whose only value cannot be read", Wfd(Value(u"bad")), false},
        {"conditions that hold, fail, nest and remove",
         Wfd(u"<dd:Yes" + If(u"ABC", u"1") + u"><dd:Keep>" + Value(u"2") + u"</dd:Keep></dd:Yes>"
             u"<dd:No" + If(u"XYZ", u"1") + u"><dd:Lost>" + Value(u"3") + u"</dd:Lost></dd:No>"
             u"<dd:Unread" + If(u"ABC", u"bad") + u"></dd:Unread>"
             u"<dd:Empty condition=''>x</dd:Empty><dd:Plain condition=\"dd:X = 'ABC'\"><dd:X>ABC</dd:X></dd:Plain>"
             u"<dd:Outer" + If(u"ABC", u"1") + u"><dd:Inner" + If(u"XYZ", u"4") + u"></dd:Inner></dd:Outer>"
             u"<dd:Deep><dd:Hidden" + If(u"XYZ", u"5") + u"></dd:Hidden></dd:Deep>"),
         true},
        {"a condition above the selected elements",
         Wfd(u"<dd:Group" + If(u"ABC", u"1") + u"><dd:In>" + Value(u"2") + u"</dd:In></dd:Group>"
             u"<dd:Gone" + If(u"QQ", u"1") + u"><dd:In" + If(u"ABC", u"6") + u">" + Value(u"3") +
             u"</dd:In></dd:Gone>"),
         true},
        {"hidden and set elements",
         Wfd(u"<dd:H hidden='true'>" + Value(u"1") + u"</dd:H><dd:K><SetValue accessor='Net'/>" + Value(u"2") +
             u"</dd:K><SetValue/>"),
         true},
        {"the device's own declarations", Wfd(u"<q:Z>" + Value(u"1") + u"</q:Z><dd:A>" + Value(u"2") + u"</dd:A>",
                                              u" xmlns:q='urn:q' id='d'"),
         true},
        {"white space kept", Wfd(u"\n  <dd:A>\n    " + Value(u"1") + u"\n  </dd:A>\n  <dd:B> </dd:B>\n"), true, true},
        {"values that change between requests", Wfd(u"<dd:N>" + Value(u"n") + u"</dd:N><dd:M>" + Value(u"n") + u"</dd:M>"),
         true},
        {"a device that goes offline", Wfd(u"<dd:A>" + Value(u"1") + u"</dd:A><dd:B>" + Value(u"off") + u"</dd:B>"),
         true},
        {"a numbered loop",
         Wfd(u"<dd:L><Loop><Iterator start='1' end='3' increment='1'/><Structure><dd:I><GetValue><Sequencer>0"
             u"</Sequencer></GetValue></dd:I></Structure></Loop></dd:L>"),
         true},
        {"loops with display and stop values, indexed objects and operators",
         Wfd(u"<dd:Values><dd:First/><Loop><Iterator start='2' end='9' increment='3'><DisplayCondition "
             u"getValueName='v' notEqual='true'/></Iterator><Structure> <dd:V><GetValue accessor='Net' "
             u"typename='string' indexed='TRUE' name='v'><ObjectID prefix=' 7.' suffix='.0 '><oid>1</oid></ObjectID>"
             u"</GetValue></dd:V><dd:W>" + Value(u"1") + u"<GetValue accessor='Net' typename='string' indexed='true'>"
             u"<ObjectID prefix=' 8.'><oid>2</oid></ObjectID></GetValue></dd:W><dd:I><GetValue><Sequencer>10"
             u"</Sequencer></GetValue></dd:I><dd:T><Operator name='concatenate'><Operand>PT</Operand><Operand>30S"
             u"</Operand></Operator></dd:T><dd:N><Operator name='+'><Operand>2</Operand><Operand>3</Operand>"
             u"</Operator></dd:N></Structure></Loop><dd:Last>" + Value(u"3") + u"</dd:Last>"
             u"<Loop><Iterator start='1' end='50' increment='1'><StopCondition getValueName='s'>"
             u"<ComparisonValue>XYZ</ComparisonValue></StopCondition></Iterator><Structure><dd:S><GetValue accessor='Net' typename='string' "
             u"indexed='true' name='s'><ObjectID><oid>5</oid></ObjectID></GetValue></dd:S></Structure></Loop>"
             u"</dd:Values><dd:Empty><Loop><Iterator start='3' end='1' increment='1'/><Structure><dd:X/></Structure>"
             u"</Loop></dd:Empty><dd:Bare><Loop><Iterator start='1' end='2' increment='1'/></Loop></dd:Bare>"
             u"<dd:Unread><Loop><Iterator start='1' end='2' increment='1'><DisplayCondition getValueName='u'>"
             u"<ComparisonValue>ABC</ComparisonValue></DisplayCondition></Iterator><Structure><dd:U><GetValue accessor='Net' typename='string' "
             u"name='u'><ObjectID><oid>bad</oid></ObjectID></GetValue></dd:U><dd:K>k</dd:K></Structure></Loop>"
             u"</dd:Unread>"),
         true},
        {"a loop without an iterator",
         Wfd(u"<dd:L><Loop><Structure><dd:I>1</dd:I></Structure></Loop></dd:L>"), true},
        {"loops beyond the pass limit",
         Wfd(u"<dd:L><Loop><Iterator start='1' end='6000' increment='1'/><Structure><dd:I/></Structure></Loop>"
             u"<Loop><Iterator start='1' end='6000' increment='1'/><Structure><dd:J/></Structure></Loop></dd:L>"),
         true},
        // What only the copy evaluates: it answers, and alike.
        {"a loop in a loop",
         Wfd(u"<dd:L><Loop><Iterator start='1' end='2' increment='1'/><Structure><dd:O><Loop><Iterator start='1' "
             u"end='2' increment='1'/><Structure><dd:I/></Structure></Loop></dd:O></Structure></Loop></dd:L>"),
         false},
        {"a condition in a loop",
         Wfd(u"<dd:L><Loop><Iterator start='1' end='2' increment='1'/><Structure><dd:C" + If(u"ABC", u"1") +
             u"></dd:C></Structure></Loop></dd:L>"),
         false},
        {"a reference", Wfd(u"<dd:R><GetValue><Reference xpath='/WorkflowSynthesizer/Shared/T'/></GetValue></dd:R>"),
         false},
        {"an operator",
         Wfd(u"<dd:O><Operator name='concatenate'><Operand>a</Operand><Operand>b</Operand></Operator></dd:O>"), false},
        {"a comment", Wfd(u"<dd:A><!-- c -->" + Value(u"1") + u"</dd:A>"), false},
        {"a condition of another form", Wfd(u"<dd:A condition=\"count(*) = 1\"><dd:X/></dd:A>"), false},
        {"a namespace declared below the device", Wfd(u"<dd:A xmlns:r='urn:r'><r:B/></dd:A>"), false},
    };
    return all;
}

// The paths cover a whole device, its children and grandchildren, unions that select an element
// together with its own parent, spaces around the steps, a name that matches nothing, a position
// filter, the prefix zz that no description declares, and an element outside the device. Each is
// run against every description, so a path need not match anything in a given one.
const char16_t* const kPaths[] = {
    u"/xdm:Device/*",
    u"/xdm:Device",
    u"/xdm:Device/*/*",
    u"/xdm:Device/dd:T/*|/xdm:Device/*",
    u" /xdm:Device / dd:Yes | /xdm:Device/dd:Outer/dd:Inner",
    u"/xdm:Device/dd:Nothing",
    u"/xdm:Device/dd:A[1]",
    u"/xdm:Device/zz:A",
    u"/WorkflowSynthesizer/Shared",
};

// What one request shows to the outside. answer stays empty when the request fails, so two failing
// requests are compared by their code and their reads.
struct Outcome {
    HRESULT hr = S_OK;
    std::u16string answer;
    std::vector<std::u16string> reads;
    bool inPlace = false;
};

class InPlaceEvaluationTest : public qv::test::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        // IDs with a trailing index belong to the loops. The one from 2 to 9 by 3 passes 2, 5 and
        // 8, which explains the 7.1 and 8.2 entries; 8.2.5 has none, so reading it would fail. The
        // stop loop may run to 50, but object 5.3 carries the same raw text as object 5, the one
        // tested against XYZ, and there is no entry from 5.4 on.
        device_.values = {{u"1", u"01 15 41 42 43"}, {u"2", u"3C 26 3E 22"}, {u"3", u"01 15 44"},
                          {u"4", u"00 00 04 D2"},    {u"5", u"01 15 58 59 5A"}, {u"6", u"01 15 41 42 43"},
                          {u"empty", u""},          {u"n", u"#n"},          {u"9.9", u"01 15 54"},
                          {u" 7.1.2.0 ", u"01 15 41"},  {u" 7.1.5.0 ", u"01 15 58 59 5A"}, {u"7.1.8.0", u"01 15 42"},
                          {u"8.2.2", u"01 15 43"},      {u"8.2.8", u"01 15 44"},        {u"5.1", u"01 15 41"},
                          {u"5.2", u"01 15 41"},        {u"5.3", u"01 15 58 59 5A"}};
        // Two different failures are needed: one for a single object that cannot be read, and one
        // for a device that is gone. Both evaluations must tell them apart in the same way.
        device_.failures = {{u"bad", flowspec::kUnreadable}, {u"off", flowspec::kDeviceOffline}};
        accessors_[u"Net"] = qv::ComPtr<IUnknown>(static_cast<IDataAccess*>(new TableAccessor(device_)));
    }

    // Runs one complete request and gathers its outcome. It resets the read log and the counter of
    // the shared Device, so it must not run while another request is using that Device.
    Outcome Run(const CPXMLDocument& doc, const flowspec::DataTypeMap& types, std::u16string_view path,
                std::u16string_view prefixes, flowspec::WFDocument::Evaluation how) {
        Outcome out;
        {
            std::lock_guard<std::mutex> hold(device_.lock);
            // Without this reset the second of two compared runs would log the reads of both and
            // would get later "#n" numbers, so equal evaluations would look different.
            device_.reads.clear();
            device_.counter = 0;
        }
        // A new WFDocument serves each request, while the parsed description and the data types
        // are passed in and used again by the next one.
        flowspec::WFDocument request(doc.Document().Get(), accessors_, types, how);
        out.hr = request.GetDeviceElements(path, prefixes);
        // The text is asked for only after GetDeviceElements succeeded, and with the same path, so
        // the answer covers exactly what was selected.
        if (SUCCEEDED(out.hr)) out.answer = request.GetXMLString(path);
        out.inPlace = request.answeredInPlace();
        std::lock_guard<std::mutex> hold(device_.lock);
        out.reads = device_.reads;
        return out;
    }

    // Declared before accessors_, so it is destroyed after the map that holds the accessor
    // referring to it.
    Device device_;
    flowspec::AccessorMap accessors_;
};

TEST_F(InPlaceEvaluationTest, AnswersAsTheCopyAnswers) {
    using How = flowspec::WFDocument::Evaluation;
    int inPlace = 0;
    for (const Description& d : Descriptions()) {
        SCOPED_TRACE(d.what);
        SCOPED_TRACE(qv::ToUtf8(d.text));
        CPXMLDocument doc = CPXMLDocument::LoadXML(d.text, d.keepWhiteSpace);
        flowspec::DataTypeMap types;
        ASSERT_EQ(S_OK, flowspec::LoadDataTypes(doc.Document().Get(), accessors_, types));
        // A snapshot of the description's text, compared again after all paths have run.
        // Evaluating on the shared tree must leave no trace in it, neither an inserted value nor a
        // removed element.
        const std::u16string before = doc.Root().xml().str();
        for (const char16_t* path : kPaths)
            for (const std::u16string& prefixes : {kPrefixes, std::u16string()}) {
                SCOPED_TRACE(qv::ToUtf8(path) + (prefixes.empty() ? " without prefixes" : ""));
                // The copy goes first and sets the expectation. Both runs use the same
                // description, types and device tables, so a difference can only come from the way
                // of evaluating.
                const Outcome copied = Run(doc, types, path, prefixes, How::Copied);
                const Outcome shared = Run(doc, types, path, prefixes, How::Shared);
                EXPECT_EQ(copied.hr, shared.hr);
                EXPECT_EQ(qv::ToUtf8(copied.answer), qv::ToUtf8(shared.answer));
                EXPECT_EQ(copied.reads, shared.reads);
                EXPECT_FALSE(copied.inPlace);
                // This pins which forms the tree must handle itself and which must go to the copy.
                // Equal answers alone would not show it, because a shared request that falls back
                // also answers correctly.
                if (path == std::u16string_view(u"/xdm:Device/*") && !prefixes.empty()) {
                    EXPECT_EQ(d.inPlace, shared.inPlace);
                }
                inPlace += shared.inPlace;
            }
        EXPECT_EQ(qv::ToUtf8(before), qv::ToUtf8(doc.Root().xml().str())) << "the description changed";
    }
    // The table guarantees 13 in-place answers, one for each entry marked true. The higher bound
    // demands that other paths are answered on the tree as well; otherwise most comparisons would
    // quietly set one copy against another.
    EXPECT_GT(inPlace, 40);
}

// The namespaces of a description read from its tree are those its copy
// collects: the document element's and its children's, the first URI of a
// prefix kept.
TEST_F(InPlaceEvaluationTest, NamespacesReadAsTheCopyCollectsThem) {
    using How = flowspec::WFDocument::Evaluation;
    const char16_t* const texts[] = {
        u"<WorkflowSynthesizer xmlns:b='urn:b' xmlns:a='urn:a'><C xmlns:c='urn:c' xmlns:a='urn:other'><D "
        u"xmlns:d='urn:d'/></C><E xmlns='urn:e'/></WorkflowSynthesizer>",
        u"<WorkflowSynthesizer/>",
        u"<WorkflowSynthesizer xmlns='urn:default' xmlns:p='urn:p'><Q xmlns:q='urn:q'/></WorkflowSynthesizer>",
        u"<w:WorkflowSynthesizer xmlns:w='urn:w'><Q xmlns:q='urn:q'/></w:WorkflowSynthesizer>",
        u"<Other xmlns:p='urn:p'/>",
    };
    // Left empty on purpose of the comparison: no request is made here, and the prefixes are read
    // straight after construction.
    flowspec::DataTypeMap types;
    for (const char16_t* text : texts) {
        SCOPED_TRACE(qv::ToUtf8(text));
        CPXMLDocument doc = CPXMLDocument::LoadXML(text);
        flowspec::WFDocument copied(doc.Document().Get(), accessors_, types, How::Copied);
        flowspec::WFDocument shared(doc.Document().Get(), accessors_, types, How::Shared);
        EXPECT_EQ(copied.prefixes(), shared.prefixes());
    }
}

// A condition that removes its element leaves the conditions below it
// undecided: the values they would test are not read.
TEST_F(InPlaceEvaluationTest, NothingBelowARemovedElementIsRead) {
    using How = flowspec::WFDocument::Evaluation;
    // dd:Out compares object 1 with XYZ and fails, so neither object 6 for dd:In nor object 2 for
    // dd:V may be read. dd:Also holds on the same object 1.
    CPXMLDocument doc = CPXMLDocument::LoadXML(
        Wfd(u"<dd:Out" + If(u"XYZ", u"1") + u"><dd:In" + If(u"ABC", u"6") + u"><dd:V>" + Value(u"2") +
            u"</dd:V></dd:In></dd:Out><dd:Also" + If(u"ABC", u"1") + u"></dd:Also>"));
    flowspec::DataTypeMap types;
    ASSERT_EQ(S_OK, flowspec::LoadDataTypes(doc.Document().Get(), accessors_, types));
    for (How how : {How::Copied, How::Shared}) {
        // The first half of the union would reach dd:V if dd:Out were still there, so a removal
        // that came too late would show in both the reads and the answer.
        const Outcome out = Run(doc, types, u"/xdm:Device/*/*/*|/xdm:Device/*", kPrefixes, how);
        EXPECT_EQ(S_OK, out.hr);
        // One read decides dd:Out and one decides dd:Also. The value is asked for again for the
        // second condition, not remembered from the first, and dd:X is not read once more for
        // output.
        EXPECT_EQ((std::vector<std::u16string>{u"1", u"1"}), out.reads);
        // dd:Also comes out empty: the dd:X child that only served its condition is not part of
        // the answer.
        EXPECT_EQ(u"<xdm:Device xmlns:dd=\"" + kDd + u"\" xmlns:xdm=\"" + kXdm + u"\"><dd:Also xmlns:dd=\"" + kDd +
                      u"\"/></xdm:Device>",
                  out.answer);
    }
}

// One description serves request after request: each answer is the copy's
// for the values of its moment, and nothing of one request stays for the next.
TEST_F(InPlaceEvaluationTest, ValuesChangingBetweenRequestsAnswerAsTheyStand) {
    using How = flowspec::WFDocument::Evaluation;
    CPXMLDocument doc = CPXMLDocument::LoadXML(Wfd(u"<dd:A" + If(u"ABC", u"1") + u"><dd:B>" + Value(u"2") +
                                                   u"</dd:B></dd:A><dd:C>" + Value(u"3") + u"</dd:C>"));
    flowspec::DataTypeMap types;
    ASSERT_EQ(S_OK, flowspec::LoadDataTypes(doc.Document().Get(), accessors_, types));
    // Each row gives the raw texts of objects 1, 2 and 3: the condition's value, then those of
    // dd:B and dd:C. The first and third rows both satisfy the condition but differ in the other
    // two, so a value left over from an earlier request would be noticed.
    const std::u16string rounds[][3] = {
        {u"01 15 41 42 43", u"01 15 31", u"01 15 32"},
        {u"01 15 41 42 44", u"01 15 33", u"01 15 34"},  // the condition fails
        {u"01 15 41 42 43", u"01 15 35", u"01 15 36"},
    };
    std::u16string last;
    for (const auto& round : rounds) {
        // Written without the lock, which is possible because both requests of the previous round
        // have finished.
        device_.values[u"1"] = round[0];
        device_.values[u"2"] = round[1];
        device_.values[u"3"] = round[2];
        const Outcome copied = Run(doc, types, u"/xdm:Device/*", kPrefixes, How::Copied);
        const Outcome shared = Run(doc, types, u"/xdm:Device/*", kPrefixes, How::Shared);
        EXPECT_TRUE(shared.inPlace);
        EXPECT_EQ(qv::ToUtf8(copied.answer), qv::ToUtf8(shared.answer));
        EXPECT_EQ(copied.reads, shared.reads);
        // last starts empty, so the first round also checks that there is an answer at all.
        EXPECT_NE(last, shared.answer);
        last = shared.answer;
    }
}

// A description that changes while a request reads the device sends the
// request to the copy, which answers it whole: the loop passes already run on
// the tree do not count against the copy's own pass limit.
TEST_F(InPlaceEvaluationTest, ADescriptionChangingUnderTheRequestIsAnsweredByTheCopy) {
    using How = flowspec::WFDocument::Evaluation;
    // The loop stands before dd:V, so its 6000 passes are done on the tree before "touch" changes
    // the description. The pass limit lets 6000 through but not 12000, as the table's entry with
    // two such loops shows, so passes counted twice would make the shared request fail.
    CPXMLDocument doc = CPXMLDocument::LoadXML(
        Wfd(u"<dd:L><Loop><Iterator start='1' end='6000' increment='1'/><Structure><dd:I><GetValue><Sequencer>0"
            u"</Sequencer></GetValue></dd:I></Structure></Loop></dd:L><dd:V>" + Value(u"touch") + u"</dd:V>"));
    flowspec::DataTypeMap types;
    ASSERT_EQ(S_OK, flowspec::LoadDataTypes(doc.Document().Get(), accessors_, types));
    device_.values[u"touch"] = u"01 15 41";
    // touched is a plain pointer that holds no reference. This variable keeps the element alive
    // through both runs, and touched is cleared before it goes out of scope.
    const auto root = doc.GetDocumentElement();
    device_.touched = root.Get();
    const Outcome copied = Run(doc, types, u"/xdm:Device/*", kPrefixes, How::Copied);
    // Run resets the counter, so the first write here sets the same "0" the copied run left
    // behind. The write itself has to count as a change, even though the text stays equal. The
    // reads are not compared, since the tree has already asked for "touch" before the copy answers
    // the request whole.
    const Outcome shared = Run(doc, types, u"/xdm:Device/*", kPrefixes, How::Shared);
    device_.touched = nullptr;
    EXPECT_EQ(S_OK, copied.hr);
    EXPECT_EQ(copied.hr, shared.hr);
    EXPECT_FALSE(shared.inPlace);
    EXPECT_EQ(qv::ToUtf8(copied.answer), qv::ToUtf8(shared.answer));
}

TEST_F(InPlaceEvaluationTest, RequestsFromSeveralThreadsAnswerAlike) {
    using How = flowspec::WFDocument::Evaluation;
    for (const Description& d : Descriptions()) {
        const std::string what = d.what;
        if (what != "conditions that hold, fail, nest and remove" &&
            what != "loops with display and stop values, indexed objects and operators")
            continue;
        SCOPED_TRACE(what);
        CPXMLDocument doc = CPXMLDocument::LoadXML(d.text);
        flowspec::DataTypeMap types;
        ASSERT_EQ(S_OK, flowspec::LoadDataTypes(doc.Document().Get(), accessors_, types));
        // Computed on one thread before the others start. The chosen descriptions use no "#n"
        // object, so the same answer is right for every request, whatever the order of reads.
        const Outcome expected = Run(doc, types, u"/xdm:Device/*/*", kPrefixes, How::Copied);
        ASSERT_EQ(S_OK, expected.hr);
        // A thread's answer stays empty when its request fails. Requiring a long expected answer
        // makes such a failure count as wrong.
        ASSERT_GT(expected.answer.size(), 200u);
        // The data types convert one value at a time, so each thread has its
        // own (as each device's description has).
        constexpr int kThreads = 6, kRequests = 30;
        std::vector<flowspec::DataTypeMap> own(kThreads);
        for (auto& t : own) ASSERT_EQ(S_OK, flowspec::LoadDataTypes(doc.Document().Get(), accessors_, t));
        // Each thread writes only its own slot, so these counts need no lock. The vectors have
        // their full size before the first thread starts and never grow.
        std::vector<int> wrong(kThreads, 0), shared(kThreads, 0);
        std::vector<std::thread> threads;
        // t is captured by value because the loop goes on changing it while the thread runs; the
        // rest is captured by reference and stays alive until the join below.
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                // COM is set up for each thread separately and must be balanced by CoUninitialize.
                // The request lives inside the loop body, so it is gone before that call.
                CoInitializeEx(nullptr, COINIT_MULTITHREADED);
                for (int i = 0; i < kRequests; ++i) {
                    // Every third request, starting with i = 0, uses the copy, so copying and
                    // in-place evaluation of one tree overlap across the threads.
                    flowspec::WFDocument request(doc.Document().Get(), accessors_, own[size_t(t)],
                                                 i % 3 ? How::Shared : How::Copied);
                    std::u16string answer;
                    if (request.GetDeviceElements(u"/xdm:Device/*/*", kPrefixes) == S_OK)
                        answer = request.GetXMLString(u"/xdm:Device/*/*");
                    wrong[size_t(t)] += answer != expected.answer;
                    shared[size_t(t)] += request.answeredInPlace();
                }
                CoUninitialize();
            });
        for (auto& t : threads) t.join();
        for (int t = 0; t < kThreads; ++t) {
            EXPECT_EQ(0, wrong[size_t(t)]) << "thread " << t;
            // Of i = 0 to 29, the ten multiples of 3 are copied, which leaves 30 - 10 = 20
            // requests that must be answered on the tree. One that fell back to the copy would be
            // missing here even with a correct answer.
            EXPECT_EQ(kRequests - kRequests / 3, shared[size_t(t)]) << "thread " << t;
        }
    }
}

}  // namespace
