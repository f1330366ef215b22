// The solutions engine by its ProgID, as the session manager calls it: signed
// solution documents read by the solutions manager's reader, evaluated for
// two devices and the workstation through a fixture data adapter, with the
// prescriptions inbox and the metrics manager of the installation.
#include <fstream>
#include <sstream>
#include <optional>

#include "Device.h"
#include "DeviceAddress.h"
#include "DocumentReader.h"
#include "IMetricsManager.h"
#include "IPrescriptionsInbox.h"
#include "RegisteredApplications.h"
#include "base/strconv.h"
#include "RulesEngine.h"
#include "SolutionsEngineLib.h"
#include "com/connpoint.h"
#include "com/remote.h"
#include "comtest.h"
#include "evaluation.h"
#include "event_sink.h"
#include "registry/registry.h"
#include "spool/spool.h"
#include "common/CPComPtr.h"
#include "common/ComText.h"
#include "qvtest.h"
#include "solution_key.h"
#include "text.h"

namespace {

using qv::Bstr;
using qv::ComPtr;
using qv::support::SignatureCheck;
// SetUp registers this name, and the evaluations and the inbox lookup pass it on. The Targets list
// is compared with it regardless of case, so "qvengineclient" matches too.
constexpr char16_t kApp[] = u"QvEngineClient";

// Model X is the model NewDevice gives by default, and NONE admits the workstation, which is
// evaluated with a null device. With both values, one document serves either kind of call.
const std::string kModels = "<Models><Value>Model X</Value><Value>NONE</Value></Models>";
// Wraps a rule and the metadata lists into a complete solution document. Both strings go in as raw
// XML without escaping, so callers must pass well-formed elements. The ids are fixed: two
// documents made here are both solution s-1 of collection c-7, and tell apart only by their rule
// and metadata.
std::string Document(const std::string& rule, const std::string& meta = "<Languages/>" + kModels + "<Products/><OperatingSystems/><Targets/>") {
    return "<XSD id=\"s-1\" collectionID=\"c-7\" solutionDate=\"20260301\" schemaVersion=\"1.1\">"
           "<XMD><Severity>Critical</Severity>" + meta + "</XMD><XID><Title>t</Title><Summary>s</Summary><Paragraph><Body>b</Body></Paragraph></XID>"
           "<XRD>" + rule + "</XRD>"
           "<XAD><onComplete><Value>reboot</Value></onComplete><Action status=\"new\" critical=\"TRUE\"><Type>Wait</Type>"
           "<Parameter><Name>n</Name><Value>1</Value></Parameter></Action></XAD></XSD>";
}

// Builds a comparison of one variable with constants. The values argument is finished Value
// markup, not plain text, so a caller can pass one constant for equal or several for inList.
std::string Atom(const std::string& type, const std::string& rel, const std::string& source, const std::string& xpath,
                 const std::string& values, const std::string& format = "caseInsensitive") {
    return "<Atom type=\"" + type + "\"><Rel>" + rel + "</Rel><Var><Source>" + source + "</Source><Xpath>" + xpath +
           "</Xpath></Var><Ind format=\"" + format + "\">" + values + "</Ind></Atom>";
}
const std::string kModelIsBad =
    Atom("string", "equal", "QvFixture", "/r/d[@ip='%THISPRINTERIP%']/model", "<Value>bad</Value>");

// Shared ground for the engine tests: a registered application, a signature check, a directory of
// fixture documents and one engine object per test. A test normally writes documents with Data,
// reads a solution with Solution and then evaluates it through the same engine_.
class EngineTest : public qv::test::ComTest {
protected:
    // The base set-up comes first, then the registration, the key and the data directory, and last
    // the engine. A failed assertion here keeps the test body from running, so bodies may use
    // check_ and engine_ without testing them.
    void SetUp() override {
        ComTest::SetUp();
        ASSERT_EQ(S_OK, qv::support::RegisteredApplications::Register({kApp, u"{0}", u"Qv.Client"}));
        check_ = qv::test::SolutionKey::Check(MakeDir("key"));
        ASSERT_TRUE(check_);
        data_ = MakeDir("fixture-data");
        ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_SolutionsEngine, engine_));
    }
    // Dereferences check_, so it can be called only after SetUp has filled it. The result can be
    // null when the text is not accepted; the table-driven tests assert on it with the name of the
    // case.
    ComPtr<ISolution> Solution(const std::string& text) { return qv::test::SolutionKey::Read(text, *check_); }
    // The file is named after the device's ID, not its address: a queue called Raw reads Raw.xml,
    // and a null device reads workstation.xml. Writing the same name again replaces the answer for
    // later evaluations. The assertion leaves only this helper, not the calling test.
    void Data(const std::string& device, const std::string& xml) {
        ASSERT_TRUE(qv::test::WriteFile(data_ + "/" + device + ".xml", xml));
    }
    // The defaults pass the engine's argument and model checks, so a test names only the field it
    // is about. EXPECT is used because a fatal assertion cannot stand in a function that returns a
    // value.
    static ComPtr<IDevice> NewDevice(const char16_t* id, LONG type = IPAddress, const char16_t* model = u"Model X",
                                     const char16_t* name = u"Front desk") {
        auto d = engine::test::NewDevice(id, type, model, name);
        EXPECT_TRUE(d);
        return d;
    }
    // The result starts as true, so a refused call that left it untouched would be reported as
    // holding. Cases that expect an error together with false therefore also prove that the engine
    // clears the result.
    HRESULT Evaluate(ISolution* s, IDevice* d, bool* holds = nullptr) {
        VARIANT_BOOL r = VARIANT_TRUE;
        HRESULT hr = engine_->EvaluateSolution(Bstr(kApp), d, s, &r);
        if (holds) *holds = r != VARIANT_FALSE;
        return hr;
    }
    // Lists the device IDs of the application's prescriptions, read through a new inbox object on
    // each call. The IDs are sorted so that expectations do not depend on the inbox's order; the
    // workstation's empty ID comes first.
    std::vector<std::u16string> PrescribedDevices() {
        ComPtr<IPrescriptionsInbox> inbox;
        EXPECT_EQ(S_OK, qv::CreateByProgId(VIPROGID_PrescriptionsInbox, inbox));
        inbox->put_Application(Bstr(kApp));
        ComPtr<IPrescriptions> list;
        EXPECT_EQ(S_OK, inbox->get_Prescriptions(nullptr, list.put()));
        std::vector<std::u16string> ids;
        LONG n = 0;
        list->get_Count(&n);
        // The collection counts from 1, so the last valid index is n itself.
        for (LONG i = 1; i <= n; ++i) {
            ComPtr<IPrescription> p;
            ComPtr<IDevice> d;
            Bstr id;
            list->get_Item(i, p.put());
            p->get_Device(d.put());
            // A prescription for the workstation has no device. Its ID stays empty and is still
            // added, which keeps one entry per prescription.
            if (d) d->get_ID(id.put());
            ids.emplace_back(qv::View(id.get()));
        }
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    // Optional because it can be made only in SetUp, once the key directory exists.
    std::optional<SignatureCheck> check_;
    std::string data_;
    // Adapters and their locations live as long as this object, so they carry over between
    // evaluations within a test but not from one test to the next.
    ComPtr<IRulesEngine> engine_;
};

// Device A holds, device B does not (its document also has A's entry: a
// leaked address would make it hold), the workstation holds on the entry of
// the unexpanded reference (a kept printer variable would read B's entry).
TEST_F(EngineTest, TwoDevicesAndTheWorkstationGetExactlyTheirPrescriptions) {
    Data("10.0.0.1", "<r><d ip='10.0.0.1'><model>bad</model></d></r>");
    Data("10.0.0.2", "<r><d ip='10.0.0.1'><model>bad</model></d><d ip='10.0.0.2'><model>good</model></d></r>");
    Data("workstation", "<r><d ip='10.0.0.2'><model>good</model></d><d ip='%THISPRINTERIP%'><model>bad</model></d></r>");
    std::vector<ComPtr<ISolution>> solutions;
    auto signedText = std::optional<std::string>(qv::test::SolutionKey::Sign(Document(kModelIsBad)));
    ASSERT_TRUE(signedText);
    ASSERT_EQ(S_OK, engine::test::ReadSolutions({*signedText}, *check_, solutions));
    ComPtr<ISolution> s = solutions[0];
    auto a = NewDevice(u"10.0.0.1"), b = NewDevice(u"10.0.0.2");
    using engine::test::Outcome;
    // The order is device A, device B, the workstation, then A again. A after B shows that B's
    // address does not stick, and A after the workstation shows that a call without a printer does
    // not disturb the next one.
    EXPECT_EQ((std::vector<Outcome>{{u"s-1", u"10.0.0.1", S_OK, true}, {u"s-1", u"10.0.0.2", S_OK, false},
                                    {u"s-1", u"", S_OK, true}, {u"s-1", u"10.0.0.1", S_OK, true}}),
              engine::test::Evaluate(kApp, solutions, {a, b, nullptr, a}))
        << "the second device must read its own address, the workstation no printer's";
    bool holds = false;
    // Three of the four evaluations held, but A's second one found its prescription already there,
    // so two entries remain.
    EXPECT_EQ((std::vector<std::u16string>{u"", u"10.0.0.1"}), PrescribedDevices());
    EXPECT_EQ(2, qv::test::MetricEvents(u"prescription")) << "once for each new prescription";

    // The solution object is as the reader made it.
    ComPtr<IRuleElement> rule;
    // The rule is read back after four evaluations. Had the engine written an expanded address
    // into the solution, the placeholder would be gone and later devices would be asked about the
    // first one's address.
    s->get_Rule(rule.put());
    ComPtr<IVariable> v;
    rule.As<IAtomBinaryElement>()->get_LeftVar(v.put());
    Bstr xpath;
    v->get_XPath(xpath.put());
    EXPECT_EQ(u"/r/d[@ip='%THISPRINTERIP%']/model", qv::View(xpath.get()));

    // A changed value and a second evaluation remove the prescription.
    Data("10.0.0.1", "<r><d ip='10.0.0.1'><model>good</model></d></r>");
    // The same solution and device now read good instead of bad. The evaluation still succeeds,
    // but its false outcome takes A's prescription away and leaves the workstation's in place.
    EXPECT_EQ(S_OK, Evaluate(s.get(), a.get(), &holds));
    EXPECT_FALSE(holds);
    EXPECT_EQ((std::vector<std::u16string>{u""}), PrescribedDevices());
}

// Separates a rule that is false (S_OK, not holding) from one that cannot be evaluated
// (kRuleFailed, not holding). A maintainer must keep the two apart, since the boolean alone is the
// same for both.
TEST_F(EngineTest, RuleOutcomesAndRulesThatCannotBeEvaluated) {
    Data("10.0.0.1", "<r><d ip='10.0.0.1'><model>bad</model><n>3</n><box><item/></box><empty/></d></r>");
    // Atoms without an Ind element, for relations that look only at the nodes found and need no
    // constant.
    auto unary = [](const std::string& rel, const std::string& xpath) {
        return "<Atom type=\"any\"><Rel>" + rel + "</Rel><Var><Source>QvFixture</Source><Xpath>" + xpath + "</Xpath></Var></Atom>";
    };
    // Some rows work as pairs. Two constants fail equal when the path finds a node, but give plain
    // false when it finds none. The box element has a child but no text: it counts as not empty,
    // yet does not equal an empty string. In the number row 3 is greater than 2, so it holds.
    const struct {
        const char* what;
        std::string rule;
        HRESULT hr;
        bool holds;
    } cases[] = {
        {"unregistered source", Atom("string", "equal", "QvNowhere", "/r", "<Value>x</Value>"), engine::kRuleFailed, false},
        {"LIST outside a list", Atom("string", "equal", "LIST", "/r", "<Value>x</Value>"), engine::kRuleFailed, false},
        {"two constants for equal", Atom("string", "equal", "QvFixture", "/r/d/model", "<Value>a</Value><Value>b</Value>"),
         engine::kRuleFailed, false},
        {"inList", Atom("string", "inList", "QvFixture", "/r/d/model", "<Value>a</Value><Value>BAD</Value>"), S_OK, true},
        {"adapter failure", Atom("string", "equal", "QvFixture", "/r[", "<Value>x</Value>"), engine::kRuleFailed, false},
        {"no node", Atom("string", "equal", "QvFixture", "/r/none", "<Value>a</Value><Value>b</Value>"), S_OK, false},
        {"number", Atom("number", "greater", "QvFixture", "/r/d/n", "<Value>2</Value>", "caseSensitive"), S_OK, true},
        {"list of items", "<List><Var><Source>QvFixture</Source><Xpath>/r/d</Xpath></Var>" +
                              Atom("string", "equal", "LIST", "/d/model", "<Value>bad</Value>") + "</List>",
         S_OK, true},
        {"list with another source inside",
         "<List><Var><Source>QvFixture</Source><Xpath>/r/d</Xpath></Var>" +
             Atom("string", "equal", "QvFixture", "/d/model", "<Value>bad</Value>") + "</List>",
         engine::kRuleFailed, false},
        {"hostile pattern", Atom("string", "matches", "QvFixture", "/r/d/model", "<Value>^(b+)+$x</Value>"), S_OK, false},
        {"exists over no node", unary("exists", "/r/none"), S_OK, false},
        {"isNULL over no node", unary("isNULL", "/r/none"), S_OK, true},
        {"isEmpty over no node", unary("isEmpty", "/r/none"), S_OK, false},
        {"isEmpty over an empty element", unary("isEmpty", "/r/d/empty"), S_OK, true},
        {"isNotEmpty over children without text", unary("isNotEmpty", "/r/d/box"), S_OK, true},
        {"children without text have no value",
         Atom("string", "equal", "QvFixture", "/r/d/box", "<Value></Value>", "caseSensitive"), S_OK, false},
    };
    auto a = NewDevice(u"10.0.0.1");
    for (const auto& c : cases) {
        auto s = Solution(Document(c.rule));
        ASSERT_TRUE(s) << c.what;
        // Starts as the opposite of the expected value, so the comparison below cannot pass on a
        // leftover.
        bool holds = !c.holds;
        EXPECT_EQ(c.hr, Evaluate(s.get(), a.get(), &holds)) << c.what;
        EXPECT_EQ(c.holds, holds) << c.what;
    }
}

TEST_F(EngineTest, ADeepRuleTreeIsRefusedNotFollowed) {
    Data("10.0.0.1", "<r><d ip='10.0.0.1'><model>bad</model></d></r>");
    // One depth is well within the limit and one is 40 beyond it, so the test does not depend on
    // how the engine counts the atom at the bottom.
    for (int depth : {10, engine::kMaxRuleDepth + 40}) {
        auto s = Solution(Document(kModelIsBad));
        ComPtr<IRuleElement> rule;
        s->get_Rule(rule.put());
        // Each pass puts one more negation on top of the tree. With 10 of them the negations
        // cancel out, and the rule is true exactly when the atom is.
        for (int i = 0; i < depth; ++i) {
            ComPtr<INotElement> no;
            ASSERT_EQ(S_OK, CoCreateInstance(CLSID_NotElement, nullptr, CLSCTX_INPROC_SERVER, IID_INotElement, no.put_void()));
            // The new node must take the current root before rule moves on to that node. The other
            // way round, the node would be given itself as its element.
            no->putref_Element(rule.get());
            rule = no.As<IRuleElement>();
        }
        bool holds = false;
        HRESULT hr = depth > engine::kMaxRuleDepth ? engine::kRuleFailed : S_OK;
        // The tree walked directly: the object model has no setter for a solution's rule.
        engine::AdapterCache adapters;
        // Either way out is checked against hr: a normal return is right only where S_OK is
        // expected, an exception only where kRuleFailed is. A deep tree that was followed to its
        // end would fail on the first expectation.
        try {
            // The walk is called without the engine object, so the variable that is otherwise
            // worked out from the device is handed over here by name, without percent signs.
            holds = engine::EvaluateRule(rule.get(), NewDevice(u"10.0.0.1").get(), {{u"THISPRINTERIP", u"10.0.0.1"}}, adapters);
            EXPECT_EQ(S_OK, hr) << depth;
            EXPECT_TRUE(holds) << "an even number of negations";
        } catch (const engine::EvaluateException&) {
            EXPECT_EQ(engine::kRuleFailed, hr) << depth;
        }
    }
}

TEST_F(EngineTest, DevicesOfEveryKindWithEmptyFields) {
    auto s = Solution(Document(kModelIsBad));
    // Devices that pass the checks reach the fixture, which has no document
    // for them: the failed read fails the rule.
    constexpr HRESULT kUnread = engine::kRuleFailed;
    // Evaluation and address lookup are judged separately. An empty model or name stops the
    // evaluation with E_INVALIDARG, while the address still resolves from the ID. Kind 42 is the
    // reverse: it passes the argument checks but has no address, whereas UnKnown is refused by
    // both. The model Other gives kModel instead of the failed read, so applicability is settled
    // before the rule reads data.
    const struct {
        const char16_t *id, *model, *name;
        LONG type;
        HRESULT evaluate, address;
        const char16_t* addressText;
    } cases[] = {
        {u"10.0.0.9", u"Model X", u"n", IPAddress, kUnread, S_OK, u"10.0.0.9"},
        {u"", u"Model X", u"n", IPAddress, E_INVALIDARG, E_FAIL, nullptr},
        {u"10.0.0.9", u"", u"n", IPAddress, E_INVALIDARG, S_OK, u"10.0.0.9"},
        {u"10.0.0.9", u"Model X", u"", IPAddress, E_INVALIDARG, S_OK, u"10.0.0.9"},
        {nullptr, u"Model X", u"n", IPAddress, E_INVALIDARG, E_FAIL, nullptr},
        {u"10.0.0.9", u"Model X", u"n", UnKnown, E_INVALIDARG, E_FAIL, nullptr},
        {u"10.0.0.9", u"Model X", u"n", 42, kUnread, E_FAIL, nullptr},
        {u"localhost", u"Model X", u"n", HostName, kUnread, S_OK, u"127.0.0.1"},
        {u"", u"Model X", u"n", HostName, E_INVALIDARG, E_FAIL, nullptr},
        {u"No such queue", u"Model X", u"n", PrinterInPrintersFolder, kUnread, E_FAIL, nullptr},
        {u"urn:uuid:1", u"Model X", u"n", DrelmServiceURI, kUnread, E_FAIL, nullptr},
        {u"urn:uuid:1", u"Model X", u"n", MorvikURI, kUnread, E_FAIL, nullptr},
        {u"10.0.0.9", u"Other", u"n", IPAddress, engine::kModel, S_OK, u"10.0.0.9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qv::test::U8(c.id ? c.id : u"(null)") + " kind " + std::to_string(c.type));
        auto d = NewDevice(c.id, c.type, c.model, c.name);
        EXPECT_EQ(c.evaluate, Evaluate(s.get(), d.get()));
        Bstr address;
        EXPECT_EQ(c.address, engine::GetDeviceIPAddress(d.get(), address.put()));
        // Rows without an expected text check only the result code.
        if (c.addressText) {
            EXPECT_EQ(c.addressText, std::u16string(qv::View(address.get())));
        }
    }
}

// A Device handed to another thread arrives as a copy of its own.
TEST_F(EngineTest, ADeviceTravelsByValue) {
    // 77 is not one of the named kinds, so the copy must carry the plain number to pass.
    auto d = NewDevice(u"10.0.0.1", 77);
    // A raw pointer, because CoGetInterfaceAndReleaseStream below releases the stream itself; an
    // owning pointer would release it a second time.
    IStream* stream = nullptr;
    ASSERT_EQ(S_OK, CoMarshalInterThreadInterfaceInStream(IID_IDevice, d.get(), &stream));
    ComPtr<IDevice> copy;
    ASSERT_EQ(S_OK, CoGetInterfaceAndReleaseStream(stream, IID_IDevice, copy.put_void()));
    ASSERT_TRUE(copy);
    // Ordinary marshalling would give back the original pointer when unmarshalled in the same
    // apartment. A different one shows that the object was rebuilt from the stream, and the write
    // to the copy below then leaves the original's ID alone.
    EXPECT_NE(d.get(), copy.get());
    copy->put_ID(Bstr(u"changed"));
    Bstr id;
    d->get_ID(id.put());
    EXPECT_EQ(u"10.0.0.1", qv::View(id.get()));
    DeviceIDType type{};
    copy->get_IDType(&type);
    EXPECT_EQ(77, type);
    EXPECT_EQ(E_POINTER, copy->put_ID(nullptr));
}

}  // namespace

namespace {

// Writes a port's registry entry below its monitor, creating missing keys on the way. Sizes are in
// bytes and include the terminating zero, hence length plus one, times two. An empty list of
// values still creates the key, which gives a port that is found but says nothing.
void PortEntry(const char16_t* monitor, const char16_t* port, std::initializer_list<std::pair<const char16_t*, const char16_t*>> values) {
    const std::u16string path = std::u16string(qv::spool::kMonitorsKey) + u"\\" + monitor + u"\\Ports\\" + port;
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
    for (auto [name, text] : values)
        RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                       static_cast<DWORD>((std::char_traits<char16_t>::length(text) + 1) * 2));
    RegCloseKey(k);
}

// Queues of the store back end resolved to an address by their port's
// monitor entry or a UNC name's share as a host.
TEST_F(EngineTest, QueuesResolveThroughTheirPorts) {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, qv::spool::kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
    const std::u16string store = u"store";
    // 12 bytes are the five characters of "store" and the terminating zero, two bytes each. The
    // back end is chosen before the ports and queues below are added.
    RegSetValueExW(k, u"Backend", 0, REG_SZ, reinterpret_cast<const BYTE*>(store.c_str()), 12);
    RegCloseKey(k);
    ASSERT_EQ(ERROR_SUCCESS, qv::spool::StoreAddTcpPort(u"IP_10.1.1.1", 1, 9100, u"", u"10.1.1.1"));
    ASSERT_EQ(ERROR_SUCCESS, qv::spool::StoreAddTcpPort(u"byname", 1, 9100, u"localhost", u""));
    PortEntry(u"QV Standard TCP/IP Port", u"qvnet", {{u"QVNetworkPrinterID", u"QV,TCPIP,10.2.2.2,x"}, {u"IPAddress", u"10.9.9.9"}});
    // The address is the part of the URL before the first slash, here without a scheme in front.
    PortEntry(u"QV Internet Printer Connection Port", u"ippdots", {{u"URL", u"10.3.3.3/ipp/port1"}});
    PortEntry(u"QV Internet Printer Connection Port", u"ipphost", {{u"URL", u"localhost.localdomain./ipp"}});
    PortEntry(u"QV Lanvoy Port", u"bare", {});
    // In the Connection row the share localhost is taken as the host, not the server printsrv. The
    // last row names a port that no monitor has.
    const struct {
        const char16_t *queue, *port;
        HRESULT hr;
        const char16_t* address;
    } cases[] = {
        {u"Raw", u"IP_10.1.1.1", S_OK, u"10.1.1.1"},
        {u"By name", u"byname", S_OK, u"127.0.0.1"},
        {u"Network id", u"QVNET", S_OK, u"10.2.2.2"},  // the port's name in any case
        {u"Ipp", u"ippdots", S_OK, u"10.3.3.3"},
        {u"Found but empty", u"bare", E_FAIL, nullptr},
        {u"Connection", u"\\\\printsrv\\localhost", S_OK, u"127.0.0.1"},
        {u"Unknown port", u"nowhere", E_FAIL, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qv::test::U8(c.queue));
        qv::spool::StoreQueue queue;
        queue.name = c.queue;
        queue.port = c.port;
        queue.driver = u"d";
        // The device below carries only the queue's name, so the queue must be in the store before
        // its port can be looked up.
        ASSERT_EQ(ERROR_SUCCESS, qv::spool::StoreAddQueue(queue));
        auto d = NewDevice(c.queue, PrinterInPrintersFolder);
        Bstr address, port;
        EXPECT_EQ(c.hr, engine::GetDeviceIPAddress(d.get(), address.put()));
        if (c.address) {
            EXPECT_EQ(c.address, std::u16string(qv::View(address.get())));
        }
        // The port name comes back as the queue spells it, QVNET and not qvnet, and also where no
        // address could be found for it.
        EXPECT_EQ(S_OK, engine::GetDevicePrinterPort(d.get(), port.put()));
        EXPECT_EQ(c.port, std::u16string(qv::View(port.get())));
    }
    // The queue's port and address reach the rule's texts.
    Data("Raw", "<r><d ip='10.1.1.1' port='IP_10.1.1.1'><model>bad</model></d></r>");
    // Both conditions must match one node. If either variable stayed unexpanded, the path would
    // find nothing and the rule would be false.
    auto s = Solution(Document(Atom("string", "equal", "QvFixture", "/r/d[@ip='%THISPRINTERIP%' and @port='%THISPRINTERPORT%']/model",
                                    "<Value>bad</Value>")));
    bool holds = false;
    EXPECT_EQ(S_OK, Evaluate(s.get(), NewDevice(u"Raw", PrinterInPrintersFolder).get(), &holds));
    EXPECT_TRUE(holds);
}

// Argument errors are returned without a sound, while a solution that does not apply still gets
// its start and end events. Listeners can thus rely on pairs.
TEST_F(EngineTest, EventsFrameEachEvaluationAndArgumentsAreCheckedFirst) {
    Data("10.0.0.1", "<r><d ip='10.0.0.1'><model>bad</model></d></r>");
    auto sink = qv::test::EventSink::New(IID_IRulesEngineEvents);
    ComPtr<IConnectionPointContainer> c;
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(S_OK, engine_.As(c));
    ASSERT_EQ(S_OK, c->FindConnectionPoint(IID_IRulesEngineEvents, point.put()));
    DWORD cookie = 0;
    ASSERT_EQ(S_OK, point->Advise(sink.get(), &cookie));
    auto s = Solution(Document(kModelIsBad));
    VARIANT_BOOL r = VARIANT_FALSE;
    // Null application, solution and result pointers give E_POINTER; an empty application name or
    // a device of unknown kind gives E_INVALIDARG. The null device is not an error, since it
    // stands for the workstation.
    EXPECT_EQ(E_POINTER, engine_->EvaluateSolution(nullptr, nullptr, s.get(), &r));
    EXPECT_EQ(E_POINTER, engine_->EvaluateSolution(Bstr(kApp), nullptr, nullptr, &r));
    EXPECT_EQ(E_POINTER, engine_->EvaluateSolution(Bstr(kApp), nullptr, s.get(), nullptr));
    EXPECT_EQ(E_INVALIDARG, engine_->EvaluateSolution(Bstr(u""), nullptr, s.get(), &r));
    EXPECT_EQ(E_INVALIDARG, engine_->EvaluateSolution(Bstr(kApp), NewDevice(u"10.0.0.1", UnKnown).get(), s.get(), &r));
    EXPECT_EQ(0u, sink->Count()) << "no event before the arguments pass";
    EXPECT_EQ(S_OK, engine_->EvaluateSolution(Bstr(kApp), NewDevice(u"10.0.0.1").get(), s.get(), &r));
    EXPECT_EQ(engine::kModel, engine_->EvaluateSolution(Bstr(kApp), NewDevice(u"10.0.0.1", IPAddress, u"Other").get(), s.get(), &r));
    // Two evaluations give two pairs. The first ends in true; the second was refused for its model
    // and ends in false, although the call itself returned an error code.
    EXPECT_EQ((std::vector<std::string>{"1 object object", "2 object object true", "1 object object", "2 object object false"}),
              sink->Lines());
    // Ends the subscription while both the sink and the engine still exist.
    EXPECT_EQ(S_OK, point->Unadvise(cookie));
}

}  // namespace

namespace {

// Each metadata list against the workstation, the device and the caller.
TEST_F(EngineTest, ApplicabilityChecksInOrder) {
    Data("10.0.0.1", "<r><d ip='10.0.0.1'><model>bad</model></d></r>");
    Data("10.0.0.2", "<r><d ip='10.0.0.2'><model>bad</model></d></r>");
    // Without values this gives an empty element, which sets no restriction.
    auto list = [](const char* name, std::initializer_list<const char*> values) {
        std::string s = std::string("<") + name + ">";
        for (const char* v : values) s += std::string("<Value>") + v + "</Value>";
        return s + "</" + name + ">";
    };
    auto meta = [&](std::string languages, std::string models, std::string products, std::string os, std::string targets) {
        return languages + models + products + os + targets;
    };
    const std::string none = "";
    const std::string L = list("Languages", {}), M = kModels, P = list("Products", {}), O = list("OperatingSystems", {}),
                      T = list("Targets", {});
    // A row changes at most one list from the open set, so its code names the check that refused
    // it. NONE lets a call through where nothing else in the list matches, as in the language row
    // with "xx" and "none". ALL is narrower than it sounds: it takes QV-500 but not Model X.
    const struct {
        const char* what;
        std::string meta;
        const char16_t *id, *model;
        HRESULT hr;
    } cases[] = {
        {"all lists open", meta(L, M, P, O, T), u"10.0.0.1", u"Model X", S_OK},
        {"another language", meta(list("Languages", {"xx"}), M, P, O, T), u"10.0.0.1", u"Model X", engine::kLanguage},
        {"language NONE", meta(list("Languages", {"xx", "none"}), M, P, O, T), u"10.0.0.1", u"Model X", S_OK},
        {"another system", meta(L, M, P, list("OperatingSystems", {"Windows XP"}), T), u"10.0.0.1", u"Model X",
         engine::kOperatingSystem},
        {"model trimmed, any case", meta(L, list("Models", {" model x "}), P, O, T), u"10.0.0.1", u"Model X", S_OK},
        {"another model", meta(L, list("Models", {"Model Y"}), P, O, T), u"10.0.0.1", u"Model X", engine::kModel},
        {"ALL for a qv model", meta(L, list("Models", {"ALL"}), P, O, T), u"10.0.0.2", u"QV-500", S_OK},
        {"ALL for another model", meta(L, list("Models", {"ALL"}), P, O, T), u"10.0.0.1", u"Model X", engine::kModel},
        {"NONE for the workstation", meta(L, list("Models", {"NONE"}), P, O, T), nullptr, nullptr, S_OK},
        {"a model for the workstation", meta(L, list("Models", {"Model X"}), P, O, T), nullptr, nullptr, engine::kModel},
        {"a product the device cannot tell", meta(L, M, list("Products", {"Q1234A"}), O, T), u"10.0.0.1", u"Model X",
         engine::kProduct},
        {"a product for the workstation", meta(L, M, list("Products", {"Q1234A"}), O, T), nullptr, nullptr, engine::kProduct},
        {"product NONE", meta(L, M, list("Products", {"Q1234A", "NONE"}), O, T), u"10.0.0.1", u"Model X", S_OK},
        {"another target", meta(L, M, P, O, list("Targets", {"Other"})), u"10.0.0.1", u"Model X", engine::kTarget},
        {"this target, any case", meta(L, M, P, O, list("Targets", {"qvengineclient"})), u"10.0.0.1", u"Model X", S_OK},
    };
    // With no printer the reference stays unexpanded, so the workstation's entry has to carry the
    // placeholder itself as its ip.
    Data("workstation", "<r><d ip='%THISPRINTERIP%'><model>bad</model></d></r>");
    for (const auto& c : cases) {
        auto s = Solution(Document(kModelIsBad, c.meta));
        ASSERT_TRUE(s) << c.what;
        // A row without an ID is evaluated for the workstation.
        ComPtr<IDevice> d = c.id ? NewDevice(c.id, IPAddress, c.model) : nullptr;
        bool holds = false;
        EXPECT_EQ(c.hr, Evaluate(s.get(), d.get(), &holds)) << c.what;
        // The data make the rule true for all three subjects, so a false outcome can come only
        // from the applicability checks.
        EXPECT_EQ(c.hr == S_OK, holds) << c.what;
    }
}

// One adapter per source for the engine object's life: a Location set once
// stays on it; a source spelt otherwise gets an adapter of its own.
TEST_F(EngineTest, OneAdapterPerSourceKeepsItsLocation) {
    Data("10.0.0.1", "<r><d ip='10.0.0.1'><model>bad</model></d></r>");
    // A null location leaves the element out altogether, which is what lets an adapter keep the
    // location it was given earlier.
    auto var = [](const char* source, const char* location, const char* xpath) {
        return std::string("<Var><Source>") + source + "</Source>" +
               (location ? std::string("<Location>") + location + "</Location>" : "") + "<Xpath>" + xpath + "</Xpath></Var>";
    };
    auto atom = [&](const char* source, const char* location, const char* xpath) {
        return "<Atom type=\"any\"><Rel>exists</Rel>" + var(source, location, xpath) + "</Atom>";
    };
    // The first atom sets a location, the second uses the same source without one, and the third
    // spells the source in lower case. The atom that finds nothing stands last, so the other two
    // are asked even if the And stops at its first false operand.
    auto s = Solution(Document("<And>" + atom("QvFixture", "%SOLUTIONID%-at-%THISPRINTERIP%", "/r/d") +
                               atom("QvFixture", nullptr, "/r/d/model") + atom("qvfixture", nullptr, "/r/x") + "</And>"));
    bool holds = true;
    EXPECT_EQ(S_OK, Evaluate(s.get(), NewDevice(u"10.0.0.1").get(), &holds));
    EXPECT_FALSE(holds);
    std::ifstream in(data_ + "/asked");
    std::stringstream asked;
    asked << in.rdbuf();
    EXPECT_EQ("s-1-at-10.0.0.1|/r/d|any\ns-1-at-10.0.0.1|/r/d/model|any\n|/r/x|any\n", asked.str());
}

}  // namespace

#include <thread>

namespace {

// Two engine objects on two threads evaluate one solution object for two
// devices at once: each call reads its own device's address, whatever the
// other writes meanwhile.
TEST_F(EngineTest, EnginesOnTwoThreadsKeepTheirCallsApart) {
    // Both documents hold both entries with opposite models. An address taken from the other
    // thread would therefore turn the outcome round instead of merely finding no node.
    Data("10.0.0.1", "<r><d ip='10.0.0.1'><model>bad</model></d><d ip='10.0.0.2'><model>good</model></d></r>");
    Data("10.0.0.2", "<r><d ip='10.0.0.1'><model>bad</model></d><d ip='10.0.0.2'><model>good</model></d></r>");
    auto s = Solution(Document(kModelIsBad));
    ASSERT_TRUE(s);
    // Each thread fills its own element, so the vectors need no lock.
    std::vector<engine::test::Outcome> outcomes[2];
    // COM is initialized per thread, so each run does it for itself and makes its own device
    // there. Only the solution object is shared. The lambda holds references to locals of the
    // test, which the joins below keep alive until both threads are done.
    auto run = [&](int which) {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        auto d = engine::test::NewDevice(which ? u"10.0.0.2" : u"10.0.0.1", IPAddress, u"Model X", u"n");
        // Fifteen pointers to the one solution, times the same device twice, make 30 evaluations
        // per thread and give the two runs time to overlap.
        outcomes[which] = engine::test::Evaluate(kApp, std::vector<ComPtr<ISolution>>(15, s), {d, d});
        CoUninitialize();
    };
    std::thread a(run, 0), b(run, 1);
    a.join();
    b.join();
    for (int which = 0; which < 2; ++which) {
        // Without the count, a thread that produced no outcomes would pass the loop below
        // unnoticed.
        ASSERT_EQ(30u, outcomes[which].size());
        for (const auto& o : outcomes[which]) {
            EXPECT_EQ(S_OK, o.hr);
            EXPECT_EQ(which == 0, o.holds) << qv::test::U8(o.device);
        }
    }
}

}  // namespace
