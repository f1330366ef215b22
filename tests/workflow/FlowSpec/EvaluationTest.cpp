// Device-data requests evaluated against a workflow description: the
// accessor modules of the device's connection type, their values read
// through the data types into the xdm:Device document, and the requests
// that fail. The accessors are a fixture class of this program, registered
// under a test-only ProgID in the test's own root; it answers from a table
// and records what it is asked.
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>
#include "FlowDescription.h"
#include "FlowSpecErrors.h"
#include "WFDocument.h"
#include "common/CPComPtr.h"
#include "common/ComText.h"
#include "com/dispatch.h"
#include "workflow_fixture.h"
#include "workflow_values.h"
#include "xml_canonical.h"

namespace {

using qv::Bstr;
using workflowtest::WorkflowTest;

// Registered together with the ProgID QvTest.TableAccessor, which the generated descriptions name
// in their Module elements.
constexpr GUID kTableClsid = qv::make_guid("DE381414-6053-4D17-8A7C-2E9584B75C52");

// What every fixture accessor of a test answers and records.
struct Table {
    // The key is the full object ID after prefix, index and suffix have been joined. The value is
    // hex text such as "00 00 04 D2", which the accessor's data types turn into the answer's text.
    std::map<std::u16string, std::u16string> values;  // object ID -> raw value text
    // Looked up before the values, so an entry here makes a read fail even when a value is present
    // for the same ID.
    std::map<std::u16string, HRESULT> failures;        // object ID -> read result
    // Counts attempts, so a failed read shows up as well.
    std::map<std::u16string, int> reads;
    // One list for all accessors of a test, so the order between different accessors can be
    // checked too.
    std::vector<std::string> events;                   // "init:...", "start:<name>", ...
};
// Global because the accessors are created by COM from their ProgID and the test never holds a
// pointer to them. It outlives the single test, so SetUp has to clear it.
Table gTable;

// Offers loading, reading by object ID and answering whole device requests from one class. Its
// role in a test depends on the accessor name the description gives it, not on the class.
class TableAccessor final
    : public qv::ComObject<TableAccessor, qv::DispatchImpl<TableAccessor, IXDMAccessor>, IDataAccess, ILoadableModule> {
public:
    QV_DECL_IXDMAccessor
    QV_DECL_IDataAccess
    QV_DECL_ILoadableModule

private:
    ~TableAccessor() override = default;
    // Adds the accessor's name, giving entries such as "start:Net". The name is known only after
    // Init, so an event recorded earlier would end at the colon.
    void Record(const std::string& what) { gTable.events.push_back(what + ":" + name_); }
    std::string name_;
};

// Takes the name from the init string and records the string as it came, so that tests can check
// how it was put together.
HRESULT TableAccessor::Init(BSTR initString) {
    const std::string init = qv::ToUtf8(qv::View(initString));
    auto at = init.find("Name=");
    name_ = at == std::string::npos ? "?" : init.substr(at + 5);
    gTable.events.push_back("init:" + init);
    return S_OK;
}
HRESULT TableAccessor::Start() { return Record("start"), S_OK; }
HRESULT TableAccessor::Stop() { return Record("stop"), S_OK; }

// The IDataAccess read, one object at a time. The overload with three parameters further down
// belongs to IXDMAccessor and answers a whole request.
HRESULT TableAccessor::GetData(BSTR objectID, BSTR* data) {
    const std::u16string id(qv::View(objectID));
    // Counted before the outcome is known, because tests compare how often an object was asked for
    // and not only what was answered.
    ++gTable.reads[id];
    if (auto f = gTable.failures.find(id); f != gTable.failures.end()) return f->second;
    auto v = gTable.values.find(id);
    // An object missing from both maps fails with E_FAIL, which differs from the unreadable and
    // offline codes that tests enter in the failure map.
    if (v == gTable.values.end()) return E_FAIL;
    return qv::ReturnText(v->second, data);
}
// Writing, triggers and data blocks are declined; the requests in these tests only read single
// values or whole documents.
HRESULT TableAccessor::SetData(BSTR, BSTR) { return E_NOTIMPL; }
HRESULT TableAccessor::EnableTrigger(BSTR, BSTR, IUnknown*) { return E_NOTIMPL; }
HRESULT TableAccessor::DisableTrigger(BSTR, BSTR, IUnknown*) { return E_NOTIMPL; }
HRESULT TableAccessor::GetDataBlock(BSTR, IUnknown**) { return E_NOTIMPL; }
// The outcome is steered by words in the configuration text: "refuse" gives a failure, "none" says
// that no configuration is taken, and anything else is accepted. Only acceptance is recorded, so a
// missing config event tells a test that one of the other two was returned.
HRESULT TableAccessor::SetConfiguration(BSTR configXml) {
    const std::string config = qv::ToUtf8(qv::View(configXml));
    if (config.find("refuse") != std::string::npos) return E_FAIL;
    if (config.find("none") != std::string::npos) return E_NOTIMPL;
    Record("config");
    return S_OK;
}

// Records the path together with the name, as in "xdm /xdm:Device:XDMAccessor", and returns a
// fixed document, so a test can see that the answer came from here unaltered.
HRESULT TableAccessor::GetData(BSTR xdmPath, BSTR, BSTR* xdmDocument) {
    Record("xdm " + qv::ToUtf8(qv::View(xdmPath)));
    return qv::ReturnText(u"<Answer from='XDMAccessor'/>", xdmDocument);
}

using workflowtest::kDd;
using workflowtest::kPrefixes;
using workflowtest::kXdm;

// Three types cover the ways a raw value becomes text. With count, the bytes 00 00 04 D2 are read
// with the highest byte first: 4 * 256 + 210 = 1234. With state, the single byte 03 matches the
// first substitute and gives "Busy"; a number without a match would take the default "Other".
const std::u16string kTypes =
    u"<DataTypes><DataType name='string' type='String' length='32'/>"
    u"<DataType name='count' type='Integer' byteorder='MSB'/>"
    u"<EnumeratedType name='state'><DataType type='Integer' length='1'/>"
    u"<Substitute match='3' value='Busy'/><Substitute default='Other'/></EnumeratedType></DataTypes>";

// Builds one accessor element. The Init text holds the accessor's own name, which
// TableAccessor::Init picks out again, and that is how events can be traced back to an element.
// The extra text goes between the module and the data types and is used for a Configuration.
std::u16string Accessor(const std::u16string& name, const std::u16string& types, const std::u16string& extra = {}) {
    return u"<Accessor name='" + name + u"'>" + types + u"<Module><ProgID>QvTest.TableAccessor</ProgID><Init>Name=" +
           name + u"</Init></Module>" + extra + kTypes + u"</Accessor>";
}

// A value read by plain object ID, without prefix, suffix or index, so the ID given here is the
// key used in the table.
std::u16string Oid(const std::u16string& accessor, const std::u16string& type, const std::u16string& oid) {
    return u"<GetValue accessor='" + accessor + u"' typename='" + type + u"'><ObjectID><oid>" + oid +
           u"</oid></ObjectID></GetValue>";
}

// Accessors for two connection types; the device branch reads from both, and
// a location shared outside the branch is referenced from inside it.
const std::u16string kWfd =
    u"<WorkflowSynthesizer xmlns:xdm='" + kXdm + u"' xmlns:dd='" + kDd + u"'><Accessors>" +
    Accessor(u"Net", u"<ConnectionType name='NET'/>", u"<Configuration><Community>c</Community></Configuration>") +
    Accessor(u"Usb", u"<ConnectionType name='USB'/>") +
    Accessor(u"Both", u"<ConnectionType name='USB'/><ConnectionType name='NET'/>") +
    u"</Accessors><Shared><Location>" + Oid(u"Both", u"string", u"9.1") + u"</Location></Shared>"
    u"<xdm:Device><dd:Identity>"
    u"<dd:Model><GetValue accessor='Net' typename='string'><ObjectID prefix='1.3.6.1.2.1.25.' suffix='.1'>"
    u"<oid>3.2.1.3</oid></ObjectID></GetValue></dd:Model>"
    u"<dd:Serial>" + Oid(u"Usb", u"string", u"1.1") + u"</dd:Serial>"
    u"<dd:Firmware>" + Oid(u"Net", u"string", u"4.1") + Oid(u"Net", u"string", u"4.2") + u"</dd:Firmware>"
    u"<dd:Location><GetValue><Reference xpath='/WorkflowSynthesizer/Shared/Location'/></GetValue></dd:Location>"
    u"</dd:Identity><dd:Status>"
    u"<dd:State>" + Oid(u"Net", u"state", u"2.1") + u"</dd:State>"
    u"<dd:Pages>" + Oid(u"Net", u"count", u"2.2") + u"</dd:Pages>"
    u"<dd:Alert>" + Oid(u"Net", u"string", u"2.3") + u"</dd:Alert>"
    u"<dd:Trays><XMLValue element='dd:Tray'><XMLAttribute name='id'>1</XMLAttribute><XMLText>ready</XMLText>"
    u"</XMLValue></dd:Trays>"
    u"<SetValue accessor='Net'/><dd:Secret hidden='false'>x</dd:Secret>"
    u"</dd:Status></xdm:Device>"
    u"<Services><Service id='print'/><Service id='scan'/></Services></WorkflowSynthesizer>";

// The name part is only a stem: Description adds a number to it before the device is registered.
constexpr char16_t kNetAddress[] = u"QV5X/NET/10.0.0.1";
constexpr char16_t kUsbAddress[] = u"QV5X/USB/usb:1";
// The trays need a part of their own, because a selected element that has element children is
// answered without them. With only the Status part, dd:Trays would come back empty.
constexpr char16_t kAll[] =
    u"/xdm:Device/dd:Identity/*|/xdm:Device/dd:Status/*|/xdm:Device/dd:Status/dd:Trays/*";

// Answers are compared in canonical form, so quote style, attribute order and the spelling of
// empty elements do not count, while text, names and namespaces do.
std::string C14n(const std::u16string& xml) { return qv::test::Canonical(qv::ToUtf8(xml)); }

// Sets up the table and the accessor class for each test, and turns a description text into an
// object that is ready for requests.
class EvaluationTest : public WorkflowTest {
protected:
    void SetUp() override {
        WorkflowTest::SetUp();
        // Drops the counts, events and failures of the previous test, which would otherwise enter
        // this test's comparisons.
        gTable = {};
        gTable.values = {
            {u"1.3.6.1.2.1.25.3.2.1.3.1", u"51 56 35 58"},  // "QV5X", no symbol-set prefix in this MIB
            {u"4.1", u"01 15 76 32"},                        // "v2" behind the prefix
            {u"4.2", u"2E 31"},                              // ".1"
            {u"9.1", u"01 15 48 61 6C 6C"},                  // "Hall"
            {u"2.1", u"03"},
            {u"2.2", u"00 00 04 D2"},
            {u"1.1", u"01 15 53 4E"},
        };
        // Stands for an object the device does not deliver. Such a value costs the answer one
        // element, while an offline device fails the whole request.
        gTable.failures = {{u"2.3", flowspec::kUnreadable}};
        // The class has to be registered before the first description is initialised, as that is
        // when the ProgID in the Module element is resolved.
        RegisterFixtureClass<TableAccessor>("QvTest.TableAccessor", kTableClsid);
    }
    void TearDown() override {
        // The manager is released first, so no reference to it is held while the base class cleans
        // up.
        manager_.reset();
        WorkflowTest::TearDown();
    }

    // A description initialised for the device, the WFD text registered for
    // it; each call registers a device model of its own.
    qv::ComPtr<IXDMAccess> Description(const std::u16string& address, const std::u16string& wfd,
                                       HRESULT expected = S_OK) {
        auto device = workflow::SplitServiceAddress(address);
        // The first call turns QV5X into QV5X1, the next into QV5X2. Each device so has a name and
        // a description file of its own, and tests can load several descriptions for one address
        // through the same manager.
        device.deviceName += qv::ToUtf16(std::to_string(++devices_));
        const std::u16string file = device.deviceName + u".wfd";
        PutDescription(file, wfd);
        // One started manager registers the test's devices: starting one per
        // device reloads the whole device list each time.
        if (!manager_) manager_ = Manager();
        // Gives up with an empty pointer when there is no manager; the tests assert on the result
        // before they use it.
        if (!manager_) return {};
        EXPECT_EQ(S_OK, manager_->AddSupportedDevice(Bstr(device.deviceName), Bstr(device.deviceAddress),
                                                     Bstr(device.connectionType), Bstr(file)));
        const std::u16string init = workflow::JoinServiceAddress(device);
        qv::ComPtr<ILoadableModule> d;
        EXPECT_EQ(S_OK, qv::CreateByProgId(VIPROGID_WFDescription, d));
        if (!d) return {};
        // Expecting a failure is allowed as well: the object exists whatever Init returns, and it
        // still hands out the interface below.
        EXPECT_EQ(expected, d->Init(Bstr(init)));
        qv::ComPtr<IXDMAccess> xdm;
        EXPECT_EQ(S_OK, d->QueryInterface(IID_IXDMAccess, xdm.put_void()));
        // This pointer is the only reference that stays. When the caller lets go of it, the
        // description ends and its accessors are stopped, which the event lists rely on.
        return xdm;
    }

    // GetData's result; the answer, or "(untouched)" when it wrote none.
    static HRESULT Get(IXDMAccess* d, const char16_t* path, const char16_t* prefixes, std::u16string& answer) {
        Bstr info;
        // Starts as null, so a string that was never written can be told from one that was written
        // empty.
        BSTR doc = nullptr;
        HRESULT hr = d->GetData(Bstr(path), Bstr(prefixes), info.put(), &doc);
        // Copies the text before the string is freed. An empty but written answer becomes an empty
        // text and not "(untouched)".
        answer = doc ? std::u16string(qv::View(doc)) : u"(untouched)";
        // Frees the answer on success and does nothing for null, so both outcomes share this path.
        SysFreeString(doc);
        EXPECT_EQ(nullptr, info.get()) << "ExceptionInfo is never written";
        return hr;
    }

    // Counts the devices registered by the current test; gtest builds a new fixture for each test,
    // so the numbers start again.
    int devices_ = 0;
    qv::ComPtr<IWFDescriptionManager> manager_;
};

TEST_F(EvaluationTest, ADeviceRequestGivesTheXdmDeviceDocument) {
    auto d = Description(kNetAddress, kWfd);
    ASSERT_TRUE(d);
    // Kept to show after the request that the evaluation did not touch the loaded description.
    const std::u16string before = DescriptionFile(d.get());
    std::u16string answer;
    ASSERT_EQ(S_OK, Get(d.get(), kAll, kPrefixes.c_str(), answer));
    // Two values of one parent both stay; the unreadable alert, the Usb
    // accessor's value, the SetValue and the hidden element are gone.
    const std::u16string expected =
        u"<xdm:Device xmlns:xdm='" + kXdm + u"' xmlns:dd='" + kDd + u"'><dd:Identity>"
        u"<dd:Model>QV5X</dd:Model><dd:Serial/><dd:Firmware>v2.1</dd:Firmware><dd:Location>Hall</dd:Location>"
        u"</dd:Identity><dd:Status><dd:State>Busy</dd:State><dd:Pages>1234</dd:Pages>"
        u"<dd:Trays><dd:Tray id='1'>ready</dd:Tray></dd:Trays></dd:Status></xdm:Device>";
    EXPECT_EQ(C14n(expected), C14n(answer)) << qv::ToUtf8(answer);
    // Each object the request reaches is read once, and only those.
    const std::map<std::u16string, int> reads = {{u"1.3.6.1.2.1.25.3.2.1.3.1", 1}, {u"4.1", 1}, {u"4.2", 1},
                                                 {u"9.1", 1}, {u"2.1", 1}, {u"2.2", 1}, {u"2.3", 1}};
    // 1.1 is absent although the table holds a value for it, since its GetValue was cut with the
    // Usb accessor. 2.3 is counted although it could not be read.
    EXPECT_EQ(reads, gTable.reads);
    // The request works on a copy: the description is unchanged, and a second
    // request answers the same.
    EXPECT_EQ(before, DescriptionFile(d.get()));
    std::u16string again;
    ASSERT_EQ(S_OK, Get(d.get(), kAll, kPrefixes.c_str(), again));
    // Compared as plain text and not in canonical form: the second answer has to be the same down
    // to its serialisation.
    EXPECT_EQ(answer, again);

    // A narrower request reads only what it selects.
    gTable.reads.clear();
    ASSERT_EQ(S_OK, Get(d.get(), u"/xdm:Device/dd:Status/dd:Pages", kPrefixes.c_str(), answer));
    EXPECT_EQ(C14n(u"<xdm:Device xmlns:xdm='" + kXdm + u"' xmlns:dd='" + kDd +
                   u"'><dd:Status><dd:Pages>1234</dd:Pages></dd:Status></xdm:Device>"),
              C14n(answer));
    // The whole map is compared, so a read of any sibling of the selected element would fail the
    // test.
    EXPECT_EQ((std::map<std::u16string, int>{{u"2.2", 1}}), gTable.reads);
}

// The event lists fix an order: accessors are taken in document order, each one initialised,
// configured if it has a Configuration, and started before the next is touched. On release they
// are stopped the other way round.
TEST_F(EvaluationTest, OnlyTheAccessorsOfTheDevicesConnectionTypeRun) {
    struct Case {
        const char16_t* init;
        std::vector<std::string> events;
        // A text that must remain after the load, followed by the texts that must be gone. All are
        // spelled with double quotes, as the serialised description has them.
        const char* kept;
        std::vector<const char*> cut;
    } cases[] = {
        {kNetAddress,
         {"init:DeviceAddress=10.0.0.1,ConnectionType=NET,Name=Net", "config:Net", "start:Net",
          "init:DeviceAddress=10.0.0.1,ConnectionType=NET,Name=Both", "start:Both", "stop:Both", "stop:Net"},
         "<GetValue accessor=\"Net\"", {"<Accessor name=\"Usb\"", "<GetValue accessor=\"Usb\""}},
        {kUsbAddress,
         {"init:DeviceAddress=usb:1,ConnectionType=USB,Name=Usb", "start:Usb",
          "init:DeviceAddress=usb:1,ConnectionType=USB,Name=Both", "start:Both", "stop:Both", "stop:Usb"},
         "<GetValue accessor=\"Usb\"", {"<Accessor name=\"Net\"", "<GetValue accessor=\"Net\""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qv::ToUtf8(c.init));
        // Needed for each case, since the table is reset only once per test and the second list
        // would otherwise begin with the first.
        gTable.events.clear();
        std::u16string text;
        {
            auto d = Description(c.init, kWfd);
            ASSERT_TRUE(d);
            // Taken inside the block while the description is alive; the checks after the block
            // need the text as well as the stop events.
            text = DescriptionFile(d.get());
        }
        // The accessor Both lists the two connection types and runs in either case, while Net and
        // Usb exclude each other.
        EXPECT_EQ(c.events, gTable.events);
        EXPECT_NE(std::u16string::npos, text.find(qv::ToUtf16(c.kept))) << qv::ToUtf8(text);
        for (const char* cut : c.cut) EXPECT_EQ(std::u16string::npos, text.find(qv::ToUtf16(cut))) << cut;
    }
}

TEST_F(EvaluationTest, AccessorsAreConfiguredOrDropped) {
    // Wraps the accessors in a description with an empty device branch, as only loading and
    // releasing matter here.
    auto wfd = [](const std::u16string& accessors) {
        return u"<WorkflowSynthesizer xmlns:xdm='" + kXdm + u"'><Accessors>" + accessors +
               u"</Accessors><xdm:Device/></WorkflowSynthesizer>";
    };
    const std::u16string net = u"<ConnectionType name='NET'/>";
    struct Case {
        const char* what;
        std::u16string accessors;
        // A refused configuration is no error for the load: the accessor is dropped, and with none
        // left the result is S_FALSE. An accessor without data types or ProgID does fail the load.
        HRESULT init;
        // Accessors are started before the rest is checked. So the row without data types lists a
        // start although Init fails, and with two of one name the second is started as well, then
        // stopped before the first.
        std::vector<std::string> events;  // after init, then after release
    } cases[] = {
        {"configuration taken", Accessor(u"A", net, u"<Configuration/>"), S_OK,
         {"init:DeviceAddress=10.0.0.1,ConnectionType=NET,Name=A", "config:A", "start:A", "stop:A"}},
        {"no configuration wanted", Accessor(u"A", net, u"<Configuration><none/></Configuration>"), S_OK,
         {"init:DeviceAddress=10.0.0.1,ConnectionType=NET,Name=A", "start:A", "stop:A"}},
        {"configuration refused: dropped, none left", Accessor(u"A", net, u"<Configuration><refuse/></Configuration>"),
         S_FALSE, {"init:DeviceAddress=10.0.0.1,ConnectionType=NET,Name=A"}},
        {"two of one name: the first kept",
         Accessor(u"A", net) + u"<Accessor name='A'>" + net +
             u"<Module><ProgID>QvTest.TableAccessor</ProgID><Init>Name=B</Init></Module>" + kTypes + u"</Accessor>",
         S_OK,
         {"init:DeviceAddress=10.0.0.1,ConnectionType=NET,Name=A", "start:A",
          "init:DeviceAddress=10.0.0.1,ConnectionType=NET,Name=B", "start:B", "stop:B", "stop:A"}},
        {"no init text: no trailing comma",
         u"<Accessor name='A'>" + net + u"<Module><ProgID>QvTest.TableAccessor</ProgID><Init/></Module>" + kTypes +
             u"</Accessor>",
         S_OK, {"init:DeviceAddress=10.0.0.1,ConnectionType=NET", "start:?", "stop:?"}},
        {"no data types", u"<Accessor name='A'>" + net + u"<Module><ProgID>QvTest.TableAccessor</ProgID></Module></Accessor>",
         E_FAIL, {"init:DeviceAddress=10.0.0.1,ConnectionType=NET", "start:?", "stop:?"}},
        {"no ProgID", u"<Accessor name='A'>" + net + kTypes + u"</Accessor>", E_FAIL, {}},
        {"an unknown ProgID", u"<Accessor name='A'>" + net + u"<Module><ProgID>QvTest.Nothing</ProgID></Module>" +
             kTypes + u"</Accessor>", CO_E_CLASSSTRING, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        gTable.events.clear();
        {
            // The description is released at the end of this block. Only then are the stop events
            // in the list, which is why the comparison stands outside.
            auto d = Description(kNetAddress, wfd(c.accessors), c.init);
        }
        EXPECT_EQ(c.events, gTable.events);
    }
    // A connection type is compared as a literal, never read as XPath.
    gTable.events.clear();
    // Set between single quotes in a predicate, this type would read as x or '1'='1', which holds
    // for every accessor. Taken as a literal it matches none, so the load ends in S_FALSE and
    // nothing is created.
    Description(u"QV5X/x' or '1'='1/10.0.0.1", wfd(Accessor(u"A", net)), S_FALSE);
    EXPECT_TRUE(gTable.events.empty());
}

TEST_F(EvaluationTest, AWholeDescriptionRequestGivesTheFirstMatch) {
    auto d = Description(kNetAddress, kWfd);
    ASSERT_TRUE(d);
    std::u16string answer;
    // Such a path uses no prefix, so leaving the prefixes out or passing a valid list must give
    // the same answer.
    for (const char16_t* prefixes : {static_cast<const char16_t*>(nullptr), kPrefixes.c_str()}) {
        ASSERT_EQ(S_OK, Get(d.get(), u"/WorkflowSynthesizer/Services/Service", prefixes, answer));
        // The description holds two services, print and scan. Only the first comes back, not a
        // list and not a wrapping document.
        EXPECT_EQ(C14n(u"<Service id='print'/>"), C14n(answer));
    }
    // Built-in prefixes serve the description's own branch; its evaluation
    // elements stay, since only device answers are cleaned.
    ASSERT_EQ(S_OK, Get(d.get(), u"/WorkflowSynthesizer/xdm:Device/dd:Status/SetValue", nullptr, answer));
    EXPECT_EQ(C14n(u"<SetValue accessor='Net'/>"), C14n(answer));
    // Finding nothing is a success here, merely without an answer. A device path that selects
    // nothing fails with E_FAIL instead.
    EXPECT_EQ(S_OK, Get(d.get(), u"/WorkflowSynthesizer/Nothing", nullptr, answer));
    EXPECT_EQ(u"(untouched)", answer);
}

TEST_F(EvaluationTest, RequestsThatCannotBeServedFail) {
    auto d = Description(kNetAddress, kWfd);
    ASSERT_TRUE(d);
    // The prefix has the expected name but stands for another namespace. Branches are matched by
    // namespace, so the device branch is not found.
    const std::u16string otherXdm = u"<Prefixes><PrefixMap><Prefix>xdm</Prefix><URL>urn:other</URL></PrefixMap></Prefixes>";
    // Placed behind "xmlns:" this prefix would form two valid declarations, the first binding xdm
    // after all. It has to be refused as a name before any such text is built from it.
    const std::u16string injected = u"<Prefixes><PrefixMap><Prefix>xdm='" + kXdm +
                                    u"' xmlns:x</Prefix><URL>u</URL></PrefixMap></Prefixes>";
    // A URL with both kinds of quote fits between neither, so no declaration can be written for
    // it.
    const std::u16string bothQuotes = u"<Prefixes><PrefixMap><Prefix>xdm</Prefix><URL>a'b\"c</URL></PrefixMap></Prefixes>";
    struct Case {
        const char* what;
        const char16_t* path;
        const char16_t* prefixes;
        // The two codes differ in meaning to the caller, so each row fixes one. Text that does not
        // parse gives kCannotServe, while a list that parses but is empty or holds unusable
        // entries gives E_FAIL.
        HRESULT hr;
    } cases[] = {
        {"no prefixes", kAll, nullptr, E_FAIL},
        {"prefixes that do not parse", kAll, u"<Prefixes>", flowspec::kCannotServe},
        {"prefixes without a map", kAll, u"<Prefixes/>", E_FAIL},
        {"xdm bound elsewhere", kAll, otherXdm.c_str(), flowspec::kCannotServe},
        {"a prefix that is no name", kAll, injected.c_str(), E_FAIL},
        {"a URL with both quotes", kAll, bothQuotes.c_str(), E_FAIL},
        {"a path that is no XPath", u"/xdm:Device[", kPrefixes.c_str(), flowspec::kCannotServe},
        {"a path that selects nothing", u"/xdm:Device/dd:Nothing", kPrefixes.c_str(), E_FAIL},
        {"ill-formed prefixes with a whole-description path", u"/WorkflowSynthesizer", u"<x", flowspec::kCannotServe},
        {"prefixes without a map with a whole-description path", u"/WorkflowSynthesizer", u"<Prefixes/>", E_FAIL},
    };
    // All rows share one description; a failed request must not spoil the ones after it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::u16string answer;
        EXPECT_EQ(c.hr, Get(d.get(), c.path, c.prefixes, answer));
        // No partial document may be handed out, whatever made the request fail.
        EXPECT_EQ(u"(untouched)", answer);
    }
    // A device that goes offline fails the request at its first read.
    gTable.reads.clear();
    // 2.1 has a value in the table as well, but failures are looked up first. The code must come
    // through unchanged so that the caller can tell an absent device from a bad request.
    gTable.failures[u"2.1"] = flowspec::kDeviceOffline;
    std::u16string answer;
    EXPECT_EQ(flowspec::kDeviceOffline, Get(d.get(), kAll, kPrefixes.c_str(), answer));
    EXPECT_EQ(u"(untouched)", answer);
}

// A description whose only value cannot be read.
const std::u16string kUnreadableWfd = u"<WorkflowSynthesizer xmlns:xdm='" + kXdm + u"' xmlns:dd='" + kDd +
                                      u"'><Accessors>" + Accessor(u"Net", u"<ConnectionType name='NET'/>") +
                                      u"</Accessors><xdm:Device><dd:Alert>" + Oid(u"Net", u"string", u"2.3") +
                                      u"</dd:Alert></xdm:Device></WorkflowSynthesizer>";

// With its only value unreadable, dd:Alert is dropped, and then nothing is left of the device
// branch.
TEST_F(EvaluationTest, ADeviceWithNothingReadableAnswersNothing) {
    // The emptied elements go up to the document element, and the request
    // fails without an answer.
    auto d = Description(kNetAddress, kUnreadableWfd);
    ASSERT_TRUE(d);
    std::u16string answer;
    // The second path also selects the document element itself, so removal has to stop correctly
    // when the selected node has no parent element.
    for (const char16_t* path : {u"/xdm:Device/*", u"/xdm:Device/dd:Alert|/xdm:Device"}) {
        SCOPED_TRACE(qv::ToUtf8(path));
        EXPECT_EQ(E_FAIL, Get(d.get(), path, kPrefixes.c_str(), answer));
        EXPECT_EQ(u"(untouched)", answer);
    }
}

// Drives the request document directly, without a description around it, since the empty result is
// visible only at this level; through the interface it has already become E_FAIL.
TEST_F(EvaluationTest, EmptiedElementsGoNoFurtherThanTheDocumentElement) {
    auto doc = WFDescription::CPXMLDocument::LoadXML(kUnreadableWfd);
    flowspec::AccessorMap accessors;
    // Created without Init, so it has no name. Reading does not depend on one, as the table is
    // shared by all accessors.
    ASSERT_EQ(S_OK, TableAccessor::CreateInstance(nullptr, IID_IUnknown, accessors[u"Net"].put_void()));
    flowspec::DataTypeMap types;
    // The types are loaded after the accessor map is filled, because that map is passed in to say
    // which accessors are wanted.
    ASSERT_EQ(S_OK, flowspec::LoadDataTypes(doc.Document().Get(), accessors, types));
    // Declared after the document and both maps, and therefore destroyed before them.
    flowspec::WFDocument request(doc.Document().Get(), accessors, types);
    ASSERT_EQ(S_OK, request.GetDeviceElements(u"/xdm:Device/*", kPrefixes));
    // A marker: if the call threw, the text would stay and the comparison below would fail too, so
    // an empty answer proves that the call returned one.
    std::u16string answer = u"(not run)";
    EXPECT_NO_THROW(answer = request.GetXMLString(u"/xdm:Device/*"));
    EXPECT_EQ(u"", answer);
}

TEST_F(EvaluationTest, MalformedDescriptionsFailTheRequest) {
    struct Case {
        const char* what;
        // The content of dd:Status, the one part in which the descriptions of this test differ.
        std::u16string status;
    } cases[] = {
        {"a reference to nothing", u"<dd:State><GetValue><Reference xpath='/WorkflowSynthesizer/None'/></GetValue></dd:State>"},
        {"a reference without xpath", u"<dd:State><GetValue><Reference/></GetValue></dd:State>"},
        {"an XML value without element", u"<dd:Trays><XMLValue><XMLText>t</XMLText></XMLValue></dd:Trays>"},
        {"an XML attribute without name", u"<dd:Trays><XMLValue element='dd:Tray'><XMLAttribute>1</XMLAttribute>"
                                          u"</XMLValue></dd:Trays>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto d = Description(kNetAddress, u"<WorkflowSynthesizer xmlns:xdm='" + kXdm + u"' xmlns:dd='" + kDd +
                                              u"'><Accessors>" + Accessor(u"Net", u"<ConnectionType name='NET'/>") +
                                              u"</Accessors><xdm:Device><dd:Status>" + c.status +
                                              u"</dd:Status></xdm:Device></WorkflowSynthesizer>");
        // The load succeeds in each case. These mistakes surface only when a request evaluates the
        // branch, not when the device is set up.
        ASSERT_TRUE(d);
        std::u16string answer;
        // Compare an unreadable value, which only loses its element: a mistake in the description
        // itself ends the whole request.
        EXPECT_EQ(flowspec::kCannotServe, Get(d.get(), u"/xdm:Device/dd:Status/*", kPrefixes.c_str(), answer));
        EXPECT_EQ(u"(untouched)", answer);
    }
}

// An accessor with the name XDMAccessor is given the device request as a whole, so the
// description's own device branch can stay empty.
TEST_F(EvaluationTest, AnXdmAccessorAnswersDeviceRequestsItself) {
    const std::u16string wfd = u"<WorkflowSynthesizer xmlns:xdm='" + kXdm + u"'><Accessors>" +
                               Accessor(u"XDMAccessor", u"<ConnectionType name='NET'/>") +
                               u"</Accessors><xdm:Device/><Services><Service id='s'/></Services></WorkflowSynthesizer>";
    auto d = Description(kNetAddress, wfd);
    ASSERT_TRUE(d);
    // Removes the events of loading, so that the list at the end holds only what the requests
    // caused.
    gTable.events.clear();
    std::u16string answer;
    ASSERT_EQ(S_OK, Get(d.get(), u"/xdm:Device", kPrefixes.c_str(), answer));
    // Compared literally: the accessor's text is passed on as it is, without being parsed and
    // serialised again.
    EXPECT_EQ(u"<Answer from='XDMAccessor'/>", answer);
    ASSERT_EQ(S_OK, Get(d.get(), u"/WorkflowSynthesizer/Services/Service", nullptr, answer));
    EXPECT_EQ(C14n(u"<Service id='s'/>"), C14n(answer));
    // Only the device request is listed. The request for the services was answered from the
    // description and never reached the accessor.
    EXPECT_EQ((std::vector<std::string>{"xdm /xdm:Device:XDMAccessor"}), gTable.events);
}

TEST_F(EvaluationTest, TheAlertTableJoinsTheDeviceAnswer) {
    // Also the key in the value table: the alert accessor is read with the request's path in place
    // of an object ID, and it returns a document instead of hex text.
    const std::u16string path = u"/xdm:Device/dd:Status/*";
    const std::u16string wfd = u"<WorkflowSynthesizer xmlns:xdm='" + kXdm + u"' xmlns:dd='" + kDd + u"'><Accessors>" +
                               Accessor(u"Net", u"<ConnectionType name='NET'/>") +
                               Accessor(u"XMLAlertTableAccessor", u"<ConnectionType name='NET'/>") +
                               u"</Accessors><xdm:Device><dd:Status><dd:State>" + Oid(u"Net", u"state", u"2.1") +
                               u"</dd:State></dd:Status></xdm:Device></WorkflowSynthesizer>";
    // What the description gives alone: the byte 03 read for 2.1 becomes "Busy".
    const std::u16string own = u"<xdm:Device xmlns:xdm='" + kXdm + u"' xmlns:dd='" + kDd +
                               u"'><dd:Status><dd:State>Busy</dd:State></dd:Status></xdm:Device>";
    // The table's answer has the same outer elements as the description's own, so merging has to
    // join the two dd:Status elements and not set them side by side.
    const std::u16string alerts = u"<xdm:Device xmlns:xdm='" + kXdm + u"' xmlns:dd='" + kDd +
                                  u"'><dd:Status><dd:Alerts><dd:Alert>jam</dd:Alert></dd:Alerts></dd:Status></xdm:Device>";
    auto d = Description(kNetAddress, wfd);
    ASSERT_TRUE(d);
    struct Case {
        const char* what;
        // Decides whether the table has a document for the path. Without one the read ends in
        // E_FAIL, which must not fail the request.
        bool tableAnswers;
        HRESULT readState;
        HRESULT hr;
        std::u16string answer;
    } cases[] = {
        {"both answer: merged", true, S_OK, S_OK,
         u"<xdm:Device xmlns:xdm='" + kXdm + u"' xmlns:dd='" + kDd + u"'><dd:Status><dd:Alerts><dd:Alert>jam</dd:Alert>"
         u"</dd:Alerts><dd:State>Busy</dd:State></dd:Status></xdm:Device>"},
        // The description's own answer stands when the table has none.
        {"the table fails", false, S_OK, S_OK, own},
        // Only the table answers when every value of the description fails.
        {"only the table answers", true, flowspec::kUnreadable, S_OK, alerts},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases use one loaded description, so the table is put right for each round and
        // nothing is left from the round before.
        gTable.values.erase(path);
        if (c.tableAnswers) gTable.values[path] = alerts;
        gTable.failures[u"2.1"] = c.readState;
        // An entry with S_OK is not the same as no entry: the accessor would return success
        // without writing any value. It therefore has to be removed for the normal read.
        if (c.readState == S_OK) gTable.failures.erase(u"2.1");
        std::u16string answer;
        EXPECT_EQ(c.hr, Get(d.get(), path.c_str(), kPrefixes.c_str(), answer));
        EXPECT_EQ(C14n(c.answer), C14n(answer)) << qv::ToUtf8(answer);
    }
}

// A device branch whose elements carry the attributes of one case.
std::u16string ConditionalWfd(const std::u16string& device, const std::u16string& status, const std::u16string& info) {
    // The three arguments are pasted in as attribute text, so a case can give a condition, an
    // evaluate or nothing. The tag below dd:Info has a false condition of its own, which matters
    // only when someone evaluates below the selected node.
    return u"<WorkflowSynthesizer xmlns:xdm='" + kXdm + u"' xmlns:dd='" + kDd + u"'><Accessors>" +
           Accessor(u"Net", u"<ConnectionType name='NET'/>") + u"</Accessors><xdm:Device " + device +
           u"><dd:Status " + status + u"><dd:State>" + Oid(u"Net", u"state", u"2.1") + u"</dd:State><dd:Pages>" +
           Oid(u"Net", u"count", u"2.2") + u"</dd:Pages></dd:Status><dd:Info " + info +
           u"><dd:Tag condition='1 = 2'>x</dd:Tag></dd:Info></xdm:Device></WorkflowSynthesizer>";
}

// A condition on an element decides whether its branch stays in the answer. The attribute evaluate
// names the values to be read from the device before the condition is computed.
TEST_F(EvaluationTest, ConditionsKeepOrRemoveBranches) {
    const std::u16string open = u"<xdm:Device xmlns:xdm='" + kXdm + u"' xmlns:dd='" + kDd + u"'>";
    const std::u16string status = u"<dd:Status><dd:State>Busy</dd:State><dd:Pages>1234</dd:Pages></dd:Status>";
    // A selected node with element children comes without them.
    const std::u16string info = u"<dd:Info/>";
    // The answer when nothing is removed. The cases are compared with this very text later to
    // decide whether the reads are checked.
    const std::u16string both = open + status + info + u"</xdm:Device>";
    const std::u16string infoOnly = open + info + u"</xdm:Device>";
    const std::u16string statusOnly = open + status + u"</xdm:Device>";
    // Each value is read a single time, whether it was needed for a condition, for the answer or
    // for both.
    const std::map<std::u16string, int> readOnce = {{u"2.1", 1}, {u"2.2", 1}};
    struct Case {
        const char* what;
        const char16_t* device;
        const char16_t* status;
        const char16_t* info;
        // A condition that yields anything but true removes its branch and the request goes on:
        // count(*) gives a number, and an empty text gives nothing. A condition that cannot be
        // computed fails the whole request, and one that is false on the document element leaves
        // nothing to answer.
        HRESULT hr;
        std::u16string answer;  // empty: none written
        HRESULT pagesRead = S_OK;
    } cases[] = {
        {"no conditions", u"", u"", u"", S_OK, both},
        {"true, its attributes go", u"", u"condition='true()' evaluate='dd:Pages'", u"", S_OK, both},
        {"false", u"", u"condition='1 = 2'", u"", S_OK, infoOnly},
        {"false on a selected node", u"", u"", u"condition='false()'", S_OK, statusOnly},
        {"empty", u"", u"condition=''", u"", S_OK, infoOnly},
        {"a number's text", u"", u"condition='count(*)'", u"", S_OK, infoOnly},
        {"a device value read for it", u"", u"condition='dd:Pages = 1234' evaluate='dd:Pages'", u"", S_OK, both},
        {"a device value that fails it", u"", u"condition='dd:Pages &gt; 5000' evaluate='dd:Pages'", u"", S_OK,
         infoOnly},
        {"a value not read sees the GetValue", u"", u"condition='dd:Pages = 1234'", u"", S_OK, infoOnly},
        {"both ancestors true", u"condition='true()'", u"condition=\"dd:State = 'Busy'\" evaluate='*'", u"", S_OK, both},
        {"an evaluate that is no XPath", u"", u"condition='true()' evaluate='dd:Pages['", u"", S_OK, infoOnly},
        {"false on the document element", u"condition='false()'", u"", u"", E_FAIL, u""},
        {"an expression that is no XPath", u"", u"condition='count('", u"", flowspec::kCannotServe, u""},
        {"an unknown prefix", u"", u"condition='nope:Pages'", u"", flowspec::kCannotServe, u""},
        {"a file reached for", u"", u"condition=\"document('/etc/passwd')\"", u"", flowspec::kCannotServe, u""},
        {"offline while read for a condition", u"", u"condition='true()' evaluate='dd:Pages'", u"",
         flowspec::kDeviceOffline, u"", flowspec::kDeviceOffline},
        {"unreadable while read for a condition", u"", u"condition='dd:Pages' evaluate='dd:Pages'", u"", S_OK,
         infoOnly, flowspec::kUnreadable},
    };
    // The row without evaluate shows why reading comes first: dd:Pages still holds its unevaluated
    // GetValue, whose text is the oid 2.2, so it does not equal 1234. With evaluate the value is
    // 1234, which passes that test but not the one for more than 5000.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        gTable.reads.clear();
        // Clears the entry made by SetUp as well as that of the previous case; this description
        // never reads 2.3.
        gTable.failures.clear();
        if (c.pagesRead != S_OK) gTable.failures[u"2.2"] = c.pagesRead;
        // The conditions are part of the description's text, so each case needs a description of
        // its own.
        auto d = Description(kNetAddress, ConditionalWfd(c.device, c.status, c.info));
        ASSERT_TRUE(d);
        std::u16string answer;
        // Selects the children of dd:Status but dd:Info itself, which is why the latter comes
        // without its tag in the device answers.
        EXPECT_EQ(c.hr, Get(d.get(), u"/xdm:Device/dd:Status/*|/xdm:Device/dd:Info", kPrefixes.c_str(), answer));
        if (c.answer.empty()) {
            EXPECT_EQ(u"(untouched)", answer);
            continue;
        }
        EXPECT_EQ(C14n(c.answer), C14n(answer)) << qv::ToUtf8(answer);
        // A value read for a condition is not read again for the answer.
        if (c.answer == both) {
            // Checked only when both branches remain. When the status branch is removed, its
            // values may not have been read at all.
            EXPECT_EQ(readOnce, gTable.reads);
        }
    }

    // Conditions below a selected node are not the request's to decide: they
    // stay in the answer as they are.
    auto d = Description(kNetAddress, ConditionalWfd(u"condition='true()'", u"", u"condition='boolean(dd:Tag)'"));
    ASSERT_TRUE(d);
    std::u16string answer;
    // dd:Info loses its own condition once that has held, while the tag keeps the false one and
    // stays. The path begins at the description's root, so the element is given with its content.
    ASSERT_EQ(S_OK, Get(d.get(), u"/WorkflowSynthesizer/xdm:Device/dd:Info", kPrefixes.c_str(), answer));
    EXPECT_EQ(C14n(u"<dd:Info xmlns:dd='" + kDd + u"'><dd:Tag condition='1 = 2'>x</dd:Tag></dd:Info>"), C14n(answer))
        << qv::ToUtf8(answer);
}

// Follows one loop from its index to the finished trays, then shows that a loop which cannot
// advance is stopped.
TEST_F(EvaluationTest, LoopsAndOperatorsComputeTheDeviceDocument) {
    // One tray per index until the first empty name; each size carries a
    // computed unit; the page count is computed from a device value.
    const std::u16string wfd =
        u"<WorkflowSynthesizer xmlns:xdm='" + kXdm + u"' xmlns:dd='" + kDd + u"'><Accessors>" +
        Accessor(u"Net", u"<ConnectionType name='NET'/>") +
        u"</Accessors><xdm:Device><dd:Status><dd:Pages><Operator name='+'><Operand>" + Oid(u"Net", u"count", u"2.2") +
        u"</Operand><Operand>1</Operand></Operator></dd:Pages><dd:Uptime><Operator name='concatenate'><Operand>"
        u"<Value>PT</Value></Operand><Operand>30S</Operand></Operator></dd:Uptime></dd:Status><dd:Trays><Loop>"
        u"<Iterator start='1' end='9' increment='1'><StopCondition getValueName='name'/></Iterator><Structure>"
        u"<dd:Tray><dd:Index><GetValue><Sequencer>0</Sequencer></GetValue></dd:Index><dd:Name>"
        u"<GetValue name='name' accessor='Net' typename='string' indexed='true'><ObjectID><oid>7.5</oid></ObjectID>"
        u"</GetValue></dd:Name><dd:Size><GetAttributeValue name='unit'>mm</GetAttributeValue>"
        u"<GetValue accessor='Net' typename='count' indexed='true'><ObjectID><oid>7.6</oid></ObjectID></GetValue>"
        u"</dd:Size></dd:Tray></Structure></Loop></dd:Trays></xdm:Device></WorkflowSynthesizer>";
    // The index is added to the oid, so the first tray reads 7.5.1 and 7.6.1. The names give "A",
    // "B" and then an empty text, which ends the loop at index 3, long before its end of 9. The
    // sizes are 0xD2 = 210 and 0x129 = 297.
    gTable.values.insert({{u"7.5.1", u"01 15 41"}, {u"7.5.2", u"01 15 42"}, {u"7.5.3", u"01 15"},
                          {u"7.6.1", u"00 00 00 D2"}, {u"7.6.2", u"00 00 01 29"}});
    auto d = Description(kNetAddress, wfd);
    ASSERT_TRUE(d);
    const std::u16string before = DescriptionFile(d.get());
    std::u16string answer;
    // The trays are selected by a path to dd:Tray, although the description holds only the Loop at
    // that place, so loops have to be expanded before the path is applied.
    ASSERT_EQ(S_OK, Get(d.get(), u"/xdm:Device/dd:Status/*|/xdm:Device/dd:Trays/dd:Tray/*", kPrefixes.c_str(), answer));
    const std::u16string expected =
        u"<xdm:Device xmlns:xdm='" + kXdm + u"' xmlns:dd='" + kDd + u"'><dd:Status><dd:Pages>1235</dd:Pages>"
        u"<dd:Uptime>PT30S</dd:Uptime></dd:Status><dd:Trays>"
        u"<dd:Tray><dd:Index>1</dd:Index><dd:Name>A</dd:Name><dd:Size unit='mm'>210</dd:Size></dd:Tray>"
        u"<dd:Tray><dd:Index>2</dd:Index><dd:Name>B</dd:Name><dd:Size unit='mm'>297</dd:Size></dd:Tray>"
        u"</dd:Trays></xdm:Device>";
    // The page count is the device's 1234 plus the literal 1. The third tray, whose empty name
    // stopped the loop, leaves no trace in the answer.
    EXPECT_EQ(C14n(expected), C14n(answer)) << qv::ToUtf8(answer);
    const std::map<std::u16string, int> reads = {{u"2.2", 1},   {u"7.5.1", 1}, {u"7.5.2", 1},
                                                 {u"7.5.3", 1}, {u"7.6.1", 1}, {u"7.6.2", 1}};
    // 7.5.3 is read once to find the end, but 7.6.3 is not in the list: the rest of a tray is not
    // read after its name has come back empty.
    EXPECT_EQ(reads, gTable.reads);
    // Expanding the loop and computing the operators happen on the request's copy too.
    EXPECT_EQ(before, DescriptionFile(d.get()));

    // A loop that would never end fails the request instead.
    std::u16string endless = wfd;
    // The number 14 is the length of the removed text, its leading space included. Without the
    // increment the index would stay at 1, where the name is never empty.
    endless.replace(endless.find(u" increment='1'"), 14, u"");
    auto e = Description(kNetAddress, endless);
    ASSERT_TRUE(e);
    // Reported as a mistake in the description, with the same code as the other malformed
    // branches.
    EXPECT_EQ(flowspec::kCannotServe, Get(e.get(), u"/xdm:Device/dd:Trays/dd:Tray/*", kPrefixes.c_str(), answer));
    EXPECT_EQ(u"(untouched)", answer);
}

// A device string holding characters XML cannot carry reaches the answer
// with each replaced, so the rest of the answer still reads.
TEST_F(EvaluationTest, DeviceTextsXmlCannotCarryAreReplaced) {
    // The two control characters stand between and behind ordinary ones, so the answer shows that
    // each is replaced by one U+FFFD and that nothing after it is lost.
    gTable.values[u"4.1"] = u"01 15 76 04 32 1F";  // "v", U+0004, "2", U+001F behind the prefix
    // Carries no symbol-set prefix, as the first byte is already the tab. Both characters are
    // allowed in XML 1.0.
    gTable.values[u"4.2"] = u"09 0A";              // tab and line feed stay
    auto d = Description(kNetAddress, u"<WorkflowSynthesizer xmlns:xdm='" + kXdm + u"' xmlns:dd='" + kDd +
                                          u"'><Accessors>" + Accessor(u"Net", u"<ConnectionType name='NET'/>") +
                                          u"</Accessors><xdm:Device><dd:Identity><dd:Firmware>" +
                                          Oid(u"Net", u"string", u"4.1") + u"</dd:Firmware><dd:Serial>" +
                                          Oid(u"Net", u"string", u"4.2") +
                                          u"</dd:Serial></dd:Identity></xdm:Device></WorkflowSynthesizer>");
    ASSERT_TRUE(d);
    std::u16string answer;
    ASSERT_EQ(S_OK, Get(d.get(), u"/xdm:Device/dd:Identity/*", kPrefixes.c_str(), answer));
    // The replacement is part of the expected text, so dropping the characters silently would fail
    // as well.
    EXPECT_EQ(C14n(u"<xdm:Device xmlns:xdm='" + kXdm + u"' xmlns:dd='" + kDd +
                   u"'><dd:Identity><dd:Firmware>v\uFFFD2\uFFFD</dd:Firmware><dd:Serial>\t\n</dd:Serial>"
                   u"</dd:Identity></xdm:Device>"),
              C14n(answer))
        << qv::ToUtf8(answer);
}

// References resolve in document order, a later one seeing what an earlier
// one put in place; a path through namespaced elements is selected.
TEST_F(EvaluationTest, ReferencesResolveInDocumentOrder) {
    const std::u16string head = u"<WorkflowSynthesizer xmlns:xdm='" + kXdm + u"' xmlns:dd='" + kDd + u"'><Accessors>" +
                                Accessor(u"Net", u"<ConnectionType name='NET'/>") + u"</Accessors>";
    // Builds a GetValue without an accessor, which stands for whatever the path points at.
    auto ref = [](const std::u16string& xpath) { return u"<GetValue><Reference xpath='" + xpath + u"'/></GetValue>"; };
    {
        // B refers to A, which is itself a reference resolved before it; C is
        // a path through a namespaced element, found by selection.
        auto d = Description(kNetAddress, head + u"<Shared><A>" + ref(u"/WorkflowSynthesizer/Shared/V") + u"</A><V>" +
                                              Oid(u"Net", u"string", u"9.1") + u"</V></Shared><xdm:Device><dd:Identity>"
                                              u"<dd:Model>" + ref(u"/WorkflowSynthesizer/Shared/A") + u"</dd:Model>"
                                              u"<dd:Location>" + ref(u"/WorkflowSynthesizer/xdm:Device/dd:Identity/dd:Serial") +
                                              u"</dd:Location><dd:Serial>" + Oid(u"Net", u"string", u"4.2") +
                                              u"</dd:Serial></dd:Identity></xdm:Device></WorkflowSynthesizer>");
        // The references are well formed, so the load succeeds, and how they resolve is seen only
        // in the answer.
        ASSERT_TRUE(d);
        std::u16string answer;
        ASSERT_EQ(S_OK, Get(d.get(), u"/xdm:Device/dd:Identity/*", kPrefixes.c_str(), answer));
        // A takes over the content of V, the read of 9.1, before dd:Model copies it from A, so the
        // model becomes "Hall". The location points at dd:Serial, which stands further down but is
        // a plain read of 4.2 and not a reference, so both show ".1".
        EXPECT_EQ(C14n(u"<xdm:Device xmlns:xdm='" + kXdm + u"' xmlns:dd='" + kDd + u"'><dd:Identity><dd:Model>Hall</dd:Model>"
                       u"<dd:Location>.1</dd:Location><dd:Serial>.1</dd:Serial></dd:Identity></xdm:Device>"),
                  C14n(answer))
            << qv::ToUtf8(answer);
    }
}

// The added zero ends the data when it is used as a character string. Null gives no bytes at all,
// not even that zero, and so differs from an empty text.
TEST(RawValues, HexTextDecodesWithATrailingZero) {
    struct Case {
        // The last row covers loose text: extra blanks are skipped, a single digit is a byte,
        // "1FF" keeps its low byte 0xFF, and "zz" has no digits and counts as 0.
        const char16_t* text;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {u"4A 61 76", {0x4A, 0x61, 0x76, 0}},
        {u"", {0}},
        {nullptr, {}},
        {u"  1  ff 1FF zz", {0x01, 0xFF, 0xFF, 0x00, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? qv::ToUtf8(c.text) : "null");
        // The vectors are compared whole, so the added zero and the number of bytes are checked
        // along with the values.
        EXPECT_EQ(c.bytes, flowspec::HexTextToBytes(c.text));
    }
}

using ObjectIdTest = EvaluationTest;

TEST_F(ObjectIdTest, HoldersNameTheirObjects) {
    struct Case {
        const char16_t* holder;
        // Added only when the holder says indexed='true', in any letter case. Then 0 counts as
        // well and gives 7.1.0, while with 'no' the index 3 is ignored.
        long index;
        // In the row with two ObjectID children the prefix "9." comes from the first, and the oid
        // and suffix from the second, as the first has neither. Its index 2 then gives 9.7.3.2.1.
        const char16_t* id;
    } cases[] = {
        {u"<GetValue indexed='TRUE'><ObjectID prefix='1.3.6.1.2.1.43.' suffix='.0'><oid>5.1.1.16</oid></ObjectID>"
         u"</GetValue>", 4, u"1.3.6.1.2.1.43.5.1.1.16.4.0"},
        {u"<GetValue indexed='true'><ObjectID><oid>7.1</oid></ObjectID></GetValue>", 0, u"7.1.0"},
        {u"<GetValue indexed='no'><ObjectID><oid>7.1</oid></ObjectID></GetValue>", 3, u"7.1"},
        {u"<GetValue><oid>7.2</oid></GetValue>", 0, u"7.2"},
        {u"<GetValue><!-- first --><oid>7.5</oid></GetValue>", 0, u"7.5"},
        // Each part is the first found over all ObjectID children.
        {u"<GetValue indexed='True'><ObjectID prefix='9.'/><ObjectID suffix='.1' prefix='8.'><oid>7.3</oid></ObjectID>"
         u"</GetValue>", 2, u"9.7.3.2.1"},
        // An ObjectID of another namespace is not the holder's.
        {u"<GetValue xmlns:o='urn:o'><o:ObjectID prefix='9.'><oid>1</oid></o:ObjectID><ObjectID><oid>7.4</oid>"
         u"</ObjectID></GetValue>", 0, u"7.4"},
        {u"<GetValue><DeviceID><Key>MDL</Key></DeviceID></GetValue>", 0, u"<DeviceID><Key>MDL</Key></DeviceID>"},
    };
    // Both maps stay empty, because naming an object needs no accessor and no data type.
    flowspec::AccessorMap accessors;
    flowspec::DataTypeMap types;
    for (const auto& c : cases) {
        SCOPED_TRACE(qv::ToUtf8(c.holder));
        // The holder is wrapped so that the document has the root element of a description.
        auto doc = WFDescription::CPXMLDocument::LoadXML(u"<WorkflowSynthesizer>" + std::u16string(c.holder) +
                                                         u"</WorkflowSynthesizer>");
        flowspec::WFDocument request(doc.Document().Get(), accessors, types);
        // Selected by its plain name at any depth; each document holds just one.
        CPXMLNodePtr holder = doc.Root().selectSingleNode(u"//GetValue");
        ASSERT_TRUE(holder);
        // The index is passed for each holder, and the holder's own attribute decides whether it
        // is used.
        EXPECT_EQ(c.id, request.GetObjectID(holder, c.index));
    }
    // A holder with no ObjectID, no oid and no DeviceID has nothing to name.
    auto doc = WFDescription::CPXMLDocument::LoadXML(u"<WorkflowSynthesizer><GetValue/></WorkflowSynthesizer>");
    flowspec::WFDocument request(doc.Document().Get(), accessors, types);
    try {
        request.GetObjectID(doc.Root().selectSingleNode(u"//GetValue"), 0);
        // Reached only if the call above returns. An empty ID must not be handed on as though it
        // named an object.
        ADD_FAILURE() << "a holder without an object ID";
    } catch (const CPException& e) {
        // The exception carries the code that the failed requests report for a malformed
        // description.
        EXPECT_EQ(flowspec::kCannotServe, e.code());
    }
}

}  // namespace
