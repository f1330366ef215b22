// Device answers of descriptions that compute: loops repeat their structure
// per index with stop and display conditions, sequencers number the passes,
// operators compute values and GetAttributeValue elements become
// attributes; a request's Prefixes document becomes its selection
// namespaces. The device is an accessor of this program answering from a
// table; the answers are compared as canonical XML.
#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>
#include "value_holder_cases.h"
#include "DomNodes.h"
#include "FlowSpecErrors.h"
#include "WFDocument.h"
#include "common/ComText.h"
#include "comtest.h"
#include "workflow_values.h"
#include "xml_canonical.h"

namespace {

using WFDescription::CPXMLDocument;

// Object ID -> raw value text, and how often each was read.
struct Device {
    std::map<std::u16string, std::u16string> values;
    std::map<std::u16string, int> reads;
    std::map<std::u16string, HRESULT> failures;
};

class DeviceValues final : public workflowtest::ReadingAccessor<DeviceValues> {
public:
    explicit DeviceValues(Device& device) : device_(device) {}
    HRESULT GetData(BSTR objectID, BSTR* data) override {
        const std::u16string id(qv::View(objectID));
        ++device_.reads[id];
        if (auto f = device_.failures.find(id); f != device_.failures.end()) return f->second;
        auto v = device_.values.find(id);
        if (v == device_.values.end()) return flowspec::kUnreadable;
        return qv::ReturnText(v->second, data);
    }

private:
    ~DeviceValues() override = default;
    Device& device_;
};

using workflowtest::kDd;
using workflowtest::kPrefixes;
using workflowtest::kXdm;
const std::u16string kOpen = u"<xdm:Device xmlns:xdm='" + kXdm + u"' xmlns:dd='" + kDd + u"'>";

// A text value behind the two-byte symbol-set prefix.
std::u16string Raw(const std::string& text) {
    std::u16string raw = u"01 15";
    for (unsigned char c : text) {
        char byte[4];
        std::snprintf(byte, sizeof byte, " %02X", c);
        raw += qv::ToUtf16(byte);
    }
    return raw;
}

// The tray name of an index: the object 7.5.<index>.0.
std::u16string TrayName(const std::u16string& attributes = {}) {
    return u"<dd:Name><GetValue accessor='Net' typename='string' indexed='TRUE' " + attributes +
           u"><ObjectID prefix='7.' suffix='.0'><oid>5</oid></ObjectID></GetValue></dd:Name>";
}

std::u16string TrayLoop(const std::u16string& iterator, const std::u16string& structure) {
    return u"<dd:Trays><dd:Count>n</dd:Count><Loop>" + iterator + u"<Structure>" + structure +
           u"</Structure></Loop></dd:Trays>";
}

class ValueResolutionTest : public qv::test::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        device_.values = {{u"7.5.1.0", Raw("A")}, {u"7.5.2.0", Raw("B")}, {u"7.5.3.0", Raw("")},
                          {u"7.5.4.0", Raw("D")}, {u"8.1", Raw("12")}};
    }

    // Runs a device request over a description whose device branch holds
    // branch; the answer, or "(failed)" when the request fails with hr.
    // shared goes before the device branch.
    std::u16string Answer(const std::u16string& branch, const std::u16string& path, HRESULT* hr = nullptr,
                          const std::u16string& shared = {}) {
        CPXMLDocument doc = CPXMLDocument::LoadXML(
            u"<WorkflowSynthesizer xmlns:xdm='" + kXdm + u"' xmlns:dd='" + kDd +
            u"'><Accessors><Accessor name='Net'><DataTypes><DataType name='string' type='String' length='32'/>"
            u"</DataTypes></Accessor></Accessors>" + shared + u"<xdm:Device>" + branch + u"</xdm:Device></WorkflowSynthesizer>");
        flowspec::AccessorMap accessors;
        accessors[u"Net"] = qv::ComPtr<IUnknown>(static_cast<IDataAccess*>(new DeviceValues(device_)));
        flowspec::DataTypeMap types;
        EXPECT_EQ(S_OK, flowspec::LoadDataTypes(doc.Document().Get(), accessors, types));
        flowspec::WFDocument request(doc.Document().Get(), accessors, types);
        const HRESULT result = request.GetDeviceElements(path, kPrefixes);
        if (hr) *hr = result;
        if (result != S_OK) return u"(failed)";
        return request.GetXMLString(path);
    }

    static std::string C14n(const std::u16string& xml) { return qv::test::Canonical(qv::ToUtf8(xml)); }

    Device device_;
};

TEST_F(ValueResolutionTest, LoopsRepeatTheirStructurePerAdmittedIndex) {
    const std::u16string each = u"<Iterator start='1' end='4' increment='1'>";
    struct Case {
        const char* what;
        std::u16string branch;
        const char16_t* path;
        std::u16string answer;  // inside xdm:Device
        std::map<std::u16string, int> reads = {};
    } cases[] = {
        {"a sequencer numbers the passes behind the parent's other children",
         TrayLoop(u"<Iterator start='1' end='3' increment='1'/>",
                  u"<dd:Tray><GetValue><Sequencer>0</Sequencer></GetValue></dd:Tray>"),
         u"/xdm:Device/dd:Trays/*",
         u"<dd:Trays><dd:Count>n</dd:Count><dd:Tray>1</dd:Tray><dd:Tray>2</dd:Tray><dd:Tray>3</dd:Tray></dd:Trays>"},
        {"indexed values are read at the index of their pass",
         TrayLoop(u"<Iterator start='2' end='5' increment='2'/>",
                  u"<dd:Tray><dd:Index><GetValue><Sequencer>10</Sequencer></GetValue></dd:Index>" + TrayName() +
                      u"</dd:Tray>"),
         u"/xdm:Device/dd:Trays/dd:Tray/*",
         u"<dd:Trays><dd:Tray><dd:Index>12</dd:Index><dd:Name>B</dd:Name></dd:Tray>"
         u"<dd:Tray><dd:Index>14</dd:Index><dd:Name>D</dd:Name></dd:Tray></dd:Trays>",
         {{u"7.5.2.0", 1}, {u"7.5.4.0", 1}}},
        {"a stop condition ends the loop at the first value it accepts",
         TrayLoop(u"<Iterator start='1' end='2147483647' increment='1'><StopCondition getValueName='n'/></Iterator>",
                  u"<dd:Tray>" + TrayName(u"name='n'") + u"</dd:Tray>"),
         u"/xdm:Device/dd:Trays/dd:Tray/*",
         u"<dd:Trays><dd:Tray><dd:Name>A</dd:Name></dd:Tray><dd:Tray><dd:Name>B</dd:Name></dd:Tray></dd:Trays>",
         {{u"7.5.1.0", 1}, {u"7.5.2.0", 1}, {u"7.5.3.0", 1}}},
        {"a display condition leaves out the passes it does not accept",
         TrayLoop(each + u"<DisplayCondition getValueName='n' notEqual='true'/></Iterator>",
                  u"<dd:Tray>" + TrayName(u"name='n'") + u"</dd:Tray>"),
         u"/xdm:Device/dd:Trays/dd:Tray/*",
         u"<dd:Trays><dd:Tray><dd:Name>A</dd:Name></dd:Tray><dd:Tray><dd:Name>B</dd:Name></dd:Tray>"
         u"<dd:Tray><dd:Name>D</dd:Name></dd:Tray></dd:Trays>",
         {{u"7.5.1.0", 1}, {u"7.5.2.0", 1}, {u"7.5.3.0", 1}, {u"7.5.4.0", 1}}},
        {"a value name with both quote characters",
         TrayLoop(each + u"<DisplayCondition getValueName=\"a'b&quot;c\" isNumeric='false'><ComparisonValue>B"
                         u"</ComparisonValue></DisplayCondition></Iterator>",
                  u"<dd:Tray>" + TrayName(u"name=\"a'b&quot;c\"") + u"</dd:Tray>"),
         u"/xdm:Device/dd:Trays/dd:Tray/*", u"<dd:Trays><dd:Tray><dd:Name>B</dd:Name></dd:Tray></dd:Trays>",
         {{u"7.5.1.0", 1}, {u"7.5.2.0", 1}, {u"7.5.3.0", 1}, {u"7.5.4.0", 1}}},
        {"without a display condition, a value with an empty name shows nothing",
         TrayLoop(each + u"</Iterator>", u"<dd:Tray><GetValue name=''><Sequencer>0</Sequencer></GetValue></dd:Tray>"),
         u"/xdm:Device/dd:Trays/*", u"<dd:Trays><dd:Count>n</dd:Count></dd:Trays>"},
        {"a start above the end: nothing, and the emptied parent goes",
         u"<dd:Trays><Loop><Iterator start='3' end='1' increment='1'/><Structure><dd:Tray/></Structure></Loop>"
         u"</dd:Trays><dd:Other>o</dd:Other>",
         u"/xdm:Device/*", u"<dd:Other>o</dd:Other>"},
        {"a loop without structure",
         u"<dd:Trays><dd:Count>n</dd:Count><Loop><Iterator start='1' end='4' increment='1'/></Loop></dd:Trays>",
         u"/xdm:Device/dd:Trays/*", u"<dd:Trays><dd:Count>n</dd:Count></dd:Trays>"},
        {"a loop nested in another's structure expands in each copy",
         u"<dd:Table><Loop><Iterator start='1' end='2' increment='1'/><Structure><dd:Row><Loop>"
         u"<Iterator start='5' end='6' increment='1'/><Structure><dd:Cell><GetValue><Sequencer>0</Sequencer>"
         u"</GetValue></dd:Cell></Structure></Loop></dd:Row></Structure></Loop></dd:Table>",
         u"/xdm:Device/dd:Table/dd:Row/*",
         u"<dd:Table><dd:Row><dd:Cell>1</dd:Cell><dd:Cell>1</dd:Cell></dd:Row>"
         u"<dd:Row><dd:Cell>2</dd:Cell><dd:Cell>2</dd:Cell></dd:Row></dd:Table>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        device_.reads.clear();
        const std::u16string answer = Answer(c.branch, c.path);
        EXPECT_EQ(C14n(kOpen + c.answer + u"</xdm:Device>"), C14n(answer)) << qv::ToUtf8(answer);
        EXPECT_EQ(c.reads, device_.reads);
    }
}

TEST_F(ValueResolutionTest, LoopsThatCannotBeServedFailTheRequest) {
    const std::u16string structure = u"<dd:Tray><GetValue><Sequencer>0</Sequencer></GetValue></dd:Tray>";
    const std::u16string named = u"<dd:Tray>" + TrayName(u"name='n'") + u"</dd:Tray>";
    device_.failures[u"7.5.2.0"] = flowspec::kDeviceOffline;
    struct Case {
        const char* what;
        std::u16string loop;
        HRESULT hr;
        std::u16string structure = {};
    } cases[] = {
        {"no increment", u"<Iterator start='1' end='3'/>", flowspec::kCannotServe},
        {"increment zero", u"<Iterator start='1' end='3' increment='0'/>", flowspec::kCannotServe},
        {"a negative increment", u"<Iterator start='1' end='3' increment='-1'/>", flowspec::kCannotServe},
        {"no iterator", u"", flowspec::kCannotServe},
        {"more passes than the limit", u"<Iterator start='1' end='10001' increment='1'/>", flowspec::kCannotServe},
        {"nested loops beyond the limit together", u"<Iterator start='1' end='200' increment='1'/>",
         flowspec::kCannotServe,
         u"<dd:Tray><Loop><Iterator start='1' end='50' increment='1'/><Structure>" + structure +
             u"</Structure></Loop></dd:Tray>"},
        {"offline while a stop value is read", u"<Iterator start='1' end='3' increment='1'>"
                                               u"<StopCondition getValueName='n'/></Iterator>",
         flowspec::kDeviceOffline, named},
        {"offline while a display value is read", u"<Iterator start='1' end='3' increment='1'>"
                                                  u"<DisplayCondition getValueName='n'/></Iterator>",
         flowspec::kDeviceOffline, named},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HRESULT hr = S_OK;
        const std::u16string loop = TrayLoop(c.loop, c.structure.empty() ? structure : c.structure);
        EXPECT_EQ(u"(failed)", Answer(loop, u"/xdm:Device/dd:Trays/*", &hr));
        EXPECT_EQ(c.hr, hr);
    }
    // The limit itself is served.
    const std::u16string answer =
        Answer(TrayLoop(u"<Iterator start='1' end='10000' increment='1'/>", structure), u"/xdm:Device/dd:Trays/*");
    EXPECT_NE(std::u16string::npos, answer.find(u">10000</dd:Tray>"));
}

std::u16string Op(const std::u16string& name, const std::u16string& a, const std::u16string& b) {
    return u"<Operator name='" + name + u"'><Operand>" + a + u"</Operand><Operand>" + b + u"</Operand></Operator>";
}

TEST_F(ValueResolutionTest, OperatorsReplaceTheirParentsText) {
    struct Case {
        const char* what;
        std::u16string op;
        const char16_t* result;
    } cases[] = {
        {"sum", Op(u"+", u"2", u"3"), u"5"},
        {"quotient", Op(u"/", u"5", u"2"), u"2.500000"},
        {"a text without a number reads as 0", Op(u"*", u"none", u"3"), u"0"},
        {"difference", Op(u"-", u" 1.5kg", u"0.25"), u"1.250000"},
        {"a division by zero", Op(u"/", u"1", u"0"), u"0"},
        {"an overflow", Op(u"*", u"1e308", u"10"), u"0"},
        {"concatenation of a Value", Op(u"concatenate", u"<Value>PT</Value>", u"30S"), u"PT30S"},
        {"substring-after", Op(u"substring-after", u"xdm:Status", u":"), u"Status"},
        {"substring-after of a text not found", Op(u"substring-after", u"xdm:Status", u"#"), u""},
        {"substring-after of the empty text", Op(u"substring-after", u"xdm:Status", u""), u"xdm:Status"},
        {"an unknown operator", Op(u"%", u"5", u"2"), u""},
        {"a nested operator first", Op(u"*", Op(u"-", u"10", u"4"), u"2"), u"12"},
        {"a device value",
         Op(u"+", u"<GetValue accessor='Net' typename='string'><ObjectID><oid>8.1</oid></ObjectID></GetValue>", u"1"),
         u"13"},
        {"operands after the second are ignored",
         u"<Operator name='+'><Operand>1</Operand><Operand>2</Operand><Operand>4</Operand></Operator>", u"3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::u16string answer =
            Answer(u"<dd:Calc><dd:V>" + c.op + u"</dd:V></dd:Calc>", u"/xdm:Device/dd:Calc/*");
        const std::u16string value = *c.result ? u"<dd:V>" + std::u16string(c.result) + u"</dd:V>" : u"<dd:V/>";
        EXPECT_EQ(C14n(kOpen + u"<dd:Calc>" + value + u"</dd:Calc></xdm:Device>"), C14n(answer)) << qv::ToUtf8(answer);
    }
    for (const std::u16string& op :
         {std::u16string(u"<Operator name='+'><Operand>1</Operand></Operator>"),
          std::u16string(u"<Operator name='+'/>"),
          Op(u"+", u"<Operator name='-'><Operand>1</Operand></Operator>", u"2")}) {
        SCOPED_TRACE(qv::ToUtf8(op));
        HRESULT hr = S_OK;
        EXPECT_EQ(u"(failed)", Answer(u"<dd:Calc><dd:V>" + op + u"</dd:V></dd:Calc>", u"/xdm:Device/dd:Calc/*", &hr));
        EXPECT_EQ(flowspec::kCannotServe, hr);
    }
}

TEST_F(ValueResolutionTest, AttributeValuesMoveOntoTheirParents) {
    const std::u16string answer =
        Answer(u"<dd:Media><dd:Width unit='in'>12<GetAttributeValue name='unit'>mm</GetAttributeValue></dd:Width>"
               u"<dd:Length><GetAttributeValue name='unit'>" + Op(u"concatenate", u"c", u"m") +
                   u"</GetAttributeValue>30</dd:Length></dd:Media>",
               u"/xdm:Device/dd:Media/*");
    EXPECT_EQ(C14n(kOpen + u"<dd:Media><dd:Width unit='mm'>12</dd:Width><dd:Length unit='cm'>30</dd:Length>"
                           u"</dd:Media></xdm:Device>"),
              C14n(answer))
        << qv::ToUtf8(answer);
    // One without a usable name sets nothing and goes.
    for (const char16_t* value : {u"<GetAttributeValue>mm</GetAttributeValue>",
                                  u"<GetAttributeValue name=''>mm</GetAttributeValue>",
                                  u"<GetAttributeValue name='a b'>mm</GetAttributeValue>"}) {
        SCOPED_TRACE(qv::ToUtf8(value));
        const std::u16string kept = Answer(u"<dd:Media><dd:Width>12" + std::u16string(value) +
                                               u"</dd:Width></dd:Media>",
                                           u"/xdm:Device/dd:Media/*");
        EXPECT_EQ(C14n(kOpen + u"<dd:Media><dd:Width>12</dd:Width></dd:Media></xdm:Device>"), C14n(kept))
            << qv::ToUtf8(kept);
    }
}

TEST_F(ValueResolutionTest, ValueHoldersAreWhatTheirXPathSelects) {
    const char16_t* kHolders = u"./GetValue/ObjectID/..|./GetValue/DeviceID/..|./GetValue/XMLID/..|"
                               u"./Operator//ObjectID/..|./Operator//DeviceID/..|./Operator//XMLID/..";
    for (const char16_t* xml : kValueHolderCases) {
        SCOPED_TRACE(qv::ToUtf8(xml));
        CPXMLDocument doc = CPXMLDocument::LoadXML(xml);
        CPXMLNodePtr node = doc.Root().selectSingleNode(u"/N");
        ASSERT_TRUE(node);
        std::vector<std::u16string> walked, selected;
        for (const CPXMLNodePtr& h : flowspec::ValueHolders(node)) walked.push_back(h.xml().str());
        CPXMLNodeListPtr list = node.selectNodes(kHolders);
        for (LONG i = 0; i < list.length(); ++i) selected.push_back(list.item(i).xml().str());
        EXPECT_FALSE(selected.empty() && std::u16string_view(xml) != u"<N/>");
        EXPECT_EQ(selected, walked);
        // The operator pass finds its next operator the same way.
        for (const char16_t* name : {u"Operator", u"ObjectID", u"x"}) {
            CPXMLNodePtr first = node.selectSingleNode(u".//" + std::u16string(name));
            CPXMLNodePtr found = flowspec::FirstDescendant(node, name);
            EXPECT_EQ(first ? first.xml().str() : u"(none)", found ? found.xml().str() : u"(none)")
                << qv::ToUtf8(name);
        }
    }
}

// References resolve in one walk of the description: n of them cost about
// what n values cost, not n selections over the whole document (about
// seventy times as much at this count).
TEST_F(ValueResolutionTest, ManyReferencesCostAboutWhatAsManyValuesCost) {
    constexpr int kCount = 5000;
    std::u16string values, shared = u"<Shared>", references;
    for (int i = 0; i < kCount; ++i) {
        const std::u16string n = qv::ToUtf16(std::to_string(i));
        device_.values[u"1.2." + n] = Raw(std::to_string(i));
        const std::u16string value = u"<GetValue accessor='Net' typename='string'><ObjectID><oid>1.2." + n +
                                     u"</oid></ObjectID></GetValue>";
        values += u"<dd:V>" + value + u"</dd:V>";
        shared += u"<T" + n + u">" + value + u"</T" + n + u">";
        references += u"<dd:V><GetValue><Reference xpath='/WorkflowSynthesizer/Shared/T" + n + u"'/></GetValue></dd:V>";
    }
    shared += u"</Shared>";
    // The best of a few runs, as the suite runs in parallel; the references
    // stop at their first run within the bound.
    using Clock = std::chrono::steady_clock;
    auto best = [&](const std::u16string& branch, const std::u16string& before, std::u16string& answer,
                    Clock::duration enough) {
        auto fastest = Clock::duration::max();
        for (int run = 0; run < 3 && fastest > enough; ++run) {
            const auto start = Clock::now();
            answer = Answer(u"<dd:Values>" + branch + u"</dd:Values>", u"/xdm:Device/dd:Values/*", nullptr, before);
            fastest = std::min(fastest, Clock::now() - start);
        }
        return fastest;
    };
    std::u16string plain, referenced;
    const auto valuesTime = best(values, {}, plain, Clock::duration::zero());
    const auto referencesTime = best(references, shared, referenced, 10 * valuesTime);
    // Each reference found its own target.
    ASSERT_NE(std::u16string::npos, plain.find(u">" + qv::ToUtf16(std::to_string(kCount - 1)) + u"</dd:V>"));
    EXPECT_EQ(plain, referenced);
    EXPECT_LT(referencesTime, 10 * valuesTime)
        << std::chrono::duration<double>(referencesTime).count() << " s against "
        << std::chrono::duration<double>(valuesTime).count() << " s";
}

}  // namespace

namespace {

std::u16string Map(const std::u16string& prefix, const std::u16string& url) {
    return u"<PrefixMap><Prefix>" + prefix + u"</Prefix><URL>" + url + u"</URL></PrefixMap>";
}

TEST_F(ValueResolutionTest, PrefixMapsBecomeSelectionNamespacesTheCallerCannotExtend) {
    struct Case {
        const char* what;
        std::u16string prefixes;
        std::u16string declarations;  // the text, or the failure's text
        HRESULT hr;
    } cases[] = {
        {"one map", u"<Prefixes>" + Map(u"xdm", kXdm) + u"</Prefixes>", u"xmlns:xdm='" + kXdm + u"' ", S_OK},
        {"maps anywhere, in document order",
         u"<r><x><PrefixMap><URL>urn:b</URL><Prefix>b</Prefix></PrefixMap></x>" + Map(u"a", u"urn:a") + u"</r>",
         u"xmlns:b='urn:b' xmlns:a='urn:a' ", S_OK},
        {"a URL holding an apostrophe", u"<Prefixes>" + Map(u"p", u"urn:it's") + u"</Prefixes>",
         u"xmlns:p=\"urn:it's\" ", S_OK},
        {"not XML", u"<Prefixes>", u"Could not load Prefix Mapping XML Document", flowspec::kCannotServe},
        {"no text", u"", u"Could not load Prefix Mapping XML Document", flowspec::kCannotServe},
        {"no map", u"<Prefixes/>", u"No prefix map entries", E_FAIL},
        {"a map without its prefix", u"<Prefixes><PrefixMap><URL>urn:a</URL></PrefixMap></Prefixes>",
         u"The prefix is not defined", flowspec::kCannotServe},
        {"a map without its URL", u"<Prefixes><PrefixMap><Prefix>a</Prefix></PrefixMap></Prefixes>",
         u"The prefix URL is not defined", flowspec::kCannotServe},
        {"a later map without its URL", u"<Prefixes>" + Map(u"a", u"urn:a") + u"<PrefixMap><Prefix>b</Prefix></PrefixMap></Prefixes>",
         u"The prefix URL is not defined", flowspec::kCannotServe},
        {"a prefix that declares more", u"<Prefixes>" + Map(u"xdm='urn:x' xmlns:y", u"urn:y") + u"</Prefixes>",
         u"Invalid PrefixMapString", E_FAIL},
        {"an empty prefix", u"<Prefixes>" + Map(u"", u"urn:a") + u"</Prefixes>", u"Invalid PrefixMapString", E_FAIL},
        {"a URL that breaks out", u"<Prefixes>" + Map(u"p", u"urn:a' xmlns:q='urn:\"q") + u"</Prefixes>",
         u"Invalid PrefixMapString", E_FAIL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            const std::u16string declarations = flowspec::WFDocument::ExtractPrefixMappings(c.prefixes);
            EXPECT_EQ(S_OK, c.hr);
            EXPECT_EQ(c.declarations, declarations);
        } catch (const CPException& e) {
            EXPECT_EQ(c.hr, e.code());
            EXPECT_EQ(qv::ToUtf8(c.declarations), e.what());
        }
    }
    // A URL with an apostrophe binds its prefix to exactly that URL.
    CPXMLDocument doc = CPXMLDocument::LoadXML(u"<r xmlns:n=\"urn:it's\"><n:x/></r>");
    doc.Document().setProperty(u"SelectionNamespaces",
                               flowspec::WFDocument::ExtractPrefixMappings(u"<Prefixes>" + Map(u"p", u"urn:it's") + u"</Prefixes>"));
    EXPECT_TRUE(doc.Root().selectSingleNode(u"/r/p:x"));
}

// Loops and conditions together, each answer as exact text: operators the
// loop computes once and those it computes per pass, conditions decided on
// the parsed tree and those left to XPath, inside a loop and beside it.
TEST_F(ValueResolutionTest, LoopsAndConditionsAnswerTheExactText) {
    const std::u16string each = u"<Iterator start='1' end='3' increment='1'>";
    const std::u16string concat = u"<Operator name='concatenate'><Operand>PT</Operand><Operand> 30S </Operand></Operator>";
    const std::u16string dd = u" xmlns:dd=\"" + kDd + u"\"";
    const std::u16string count = u"<dd:Name><GetValue accessor='Net' typename='string'><ObjectID><oid>8.1</oid>"
                                 u"</ObjectID></GetValue></dd:Name>";
    const std::u16string named = u"<Iterator start='1' end='4' increment='1'><DisplayCondition getValueName='n' "
                                 u"notEqual='true'/></Iterator>";
    const std::u16string pass = u"<dd:T" + dd + u">PT30S</dd:T><dd:V" + dd + u"/><dd:W" + dd + u">-3</dd:W>";
    struct Case {
        const char* what;
        std::u16string branch;
        std::u16string answer;
    } cases[] = {
        {"a constant operator, a sequencer and a display condition in each pass",
         TrayLoop(named, u"<dd:Tray>" + TrayName(u"name='n'") + u"</dd:Tray><dd:I><GetValue><Sequencer>0</Sequencer>"
                         u"</GetValue></dd:I><dd:T>" + concat + u"</dd:T><dd:S><Operator name='*'><Operand>3</Operand>"
                         u"<Operand>2.5</Operand></Operator></dd:S>"),
         u"<dd:Trays" + dd + u"><dd:Count" + dd + u">n</dd:Count><dd:Tray" + dd + u">"
         u"<dd:Name" + dd + u">A</dd:Name></dd:Tray><dd:I" + dd + u">1</dd:I>"
         u"<dd:T" + dd + u">PT30S</dd:T><dd:S" + dd + u">7.500000</dd:S>"
         u"<dd:Tray" + dd + u"><dd:Name" + dd + u">B</dd:Name></dd:Tray>"
         u"<dd:I" + dd + u">2</dd:I><dd:T" + dd + u">PT30S</dd:T>"
         u"<dd:S" + dd + u">7.500000</dd:S><dd:Tray" + dd + u">"
         u"<dd:Name" + dd + u">D</dd:Name></dd:Tray><dd:I" + dd + u">4</dd:I>"
         u"<dd:T" + dd + u">PT30S</dd:T><dd:S" + dd + u">7.500000</dd:S></dd:Trays>"},
        {"a condition on a pass's element keeps its operator per pass",
         TrayLoop(each + u"</Iterator>", u"<dd:Tray condition=\"dd:Name = 'B'\" evaluate='dd:Name'>" + TrayName() +
                                         u"<dd:T>" + concat + u"</dd:T></dd:Tray>"),
         u"<dd:Trays" + dd + u"><dd:Count" + dd + u">n</dd:Count><dd:Tray" + dd + u">"
         u"<dd:Name" + dd + u">B</dd:Name><dd:T" + dd + u">PT30S</dd:T></dd:Tray>"
         u"</dd:Trays>"},
        {"operators that share their parent, find nothing or read a Value",
         TrayLoop(each + u"</Iterator>", u"<dd:T>" + concat + u"<dd:U>x</dd:U></dd:T>"
                                         u"<dd:V><Operator name='substring-after'><Operand>ab</Operand><Operand>z"
                                         u"</Operand></Operator></dd:V><dd:W><Operator name='-'><Operand>1</Operand>"
                                         u"<Operand><Value>4</Value></Operand></Operator></dd:W>"),
         u"<dd:Trays" + dd + u"><dd:Count" + dd + u">n</dd:Count>" + pass + pass + pass + u"</dd:Trays>"},
        // Its text takes the place of all the loop's parent holds.
        {"an operator that stands in the structure itself",
         TrayLoop(each + u"</Iterator>", u"<dd:T>" + concat + u"</dd:T>" + concat),
         u"<dd:Trays" + dd + u">PT30S</dd:Trays>"},
        {"equalities with a literal beside the loop, true, false and by XPath",
         u"<dd:A condition=\"dd:Name = '12'\" evaluate='*'>" + count + u"</dd:A>"
         u"<dd:B condition='dd:Name=\"B\"' evaluate='dd:Name'>" + count + u"</dd:B>"
         u"<dd:C condition=\" dd:Name = '1' or dd:Name = '12'\" evaluate='dd:Name'>" + count + u"</dd:C>"
         u"<dd:D condition=\"Name = '12'\" evaluate='dd:Name'>" + count + u"</dd:D>"
         u"<dd:E condition=\"dd:Name = 'A'\" evaluate=' dd:Name '><dd:Name>A</dd:Name>" + count + u"</dd:E>" +
         TrayLoop(each + u"</Iterator>", u"<dd:Tray condition=\"dd:Name != 'B'\" evaluate='dd:Name'>" + TrayName() +
                                         u"</dd:Tray>"),
         u"<dd:A" + dd + u"><dd:Name" + dd + u">12</dd:Name></dd:A><dd:C" + dd + u">"
         u"<dd:Name" + dd + u">12</dd:Name></dd:C><dd:E" + dd + u">"
         u"<dd:Name" + dd + u">A</dd:Name><dd:Name" + dd + u">12</dd:Name></dd:E>"
         u"<dd:Trays" + dd + u"><dd:Count" + dd + u">n</dd:Count><dd:Tray" + dd + u">"
         u"<dd:Name" + dd + u">A</dd:Name></dd:Tray><dd:Tray" + dd + u">"
         u"<dd:Name" + dd + u"/></dd:Tray></dd:Trays>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(qv::ToUtf8(u"<xdm:Device" + dd + u" xmlns:xdm=\"" + kXdm + u"\">" + c.answer + u"</xdm:Device>"),
                  qv::ToUtf8(Answer(c.branch, u"/xdm:Device//*")));
    }
}

}  // namespace
