// DASNMP and DAPML as the engine uses them, by ProgID, against snmpd on
// loopback: SNMP objects and PML objects published under the printer's
// private subtree, walks that stay inside their subtree and within their
// cap, and the contract's answers to what is outside it.
#include <chrono>

#include "DataSnmp.h"
#include "IDataAdaptor.h"
#include "adaptor_read.h"
#include "registration.h"
#include "registry/registry.h"
#include "snmp_peer.h"
#include "spool/spool.h"
#include "test_device.h"

namespace {

using qv::test::Device;

constexpr char kPrivate[] = "1.3.6.1.4.1.53177.9";
constexpr char kPmlRoot[] = "1.3.6.1.4.1.53177.1.2.5.3.7.1";

// With a text the setting is written as a string and the number is ignored; with null the number
// is written as a DWORD. A failed ASSERT leaves only this helper, not the test that called it.
void SetSetting(const char* name, const std::string* text, DWORD number) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvanne\\Aurnell", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &key, nullptr));
    if (text)
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text->c_str()), static_cast<DWORD>(text->size() + 1));
    else
        RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    RegCloseKey(key);
}

std::u16string U(const std::string& s) { return qv::ToUtf16(s); }
// The whole identifier goes into one step, which the adapters accept as readily as one step for
// each arc.
std::u16string Path(const std::string& id) { return u"/node[@oid='" + U(id) + u"']"; }

class DataSnmpTest : public qv::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        // A skip here also skips the test body, but TearDown still runs, so it must cope with an
        // agent that never started and with adapters that are null.
        if (!qv::test::HaveSnmpd()) GTEST_SKIP() << "snmpd is not installed";
        // The entry under .10 is there for the walk test: its identifier starts with the same
        // characters as .1 without being below it.
        config_.moreText = {{std::string(kPrivate) + ".1.1.0", "one"},
                            {std::string(kPrivate) + ".1.2.0", "two"},
                            {std::string(kPrivate) + ".1.2.1", "two-one"},
                            {std::string(kPrivate) + ".10.1.0", "ten"}};
        config_.moreInteger = {{std::string(kPrivate) + ".3.0", 42}};
        // The first value reads as "Hi" from its last two bytes, 48 69, and in full when asked for
        // as binary. The second is 42.0 as a big-endian 32-bit float.
        config_.moreHex = {{std::string(kPmlRoot) + ".1.2.3.0", "000E4869"},
                           {std::string(kPmlRoot) + ".1.16.1.2.0", "42280000"}};
        ASSERT_TRUE(agent_.Start(config_, MakeDir("agent")));
        // The port is known only once the agent runs, so it is written after Start and before the
        // adapters are made.
        SetSetting("SnmpPort", nullptr, agent_.port());
        // A short wait and a single retry keep the tests in which nothing answers from taking
        // long.
        SetSetting("SnmpTimeout", nullptr, 50);
        SetSetting("SnmpRetries", nullptr, 1);
        snmp_ = Adapter(u"DIZORAZU.DASNMP");
        pml_ = Adapter(u"DIZORAZU.DAPML");
    }
    void TearDown() override {
        // The adapters are released first, while the agent and the registry root they work with
        // are still there.
        snmp_ = pml_ = nullptr;
        agent_.Stop();  // before the root goes: snmpd writes its state as it ends
        RootTest::TearDown();
    }
    static qv::ComPtr<IDataAdaptor> Adapter(const char16_t* progId) {
        qv::ComPtr<IDataAdaptor> a;
        EXPECT_EQ(S_OK, a.CoCreateInstance(progId, CLSCTX_ALL));
        return a;
    }
    // GetData's texts, or its failure.
    static HRESULT Read(IDataAdaptor* a, const std::u16string& xPath, std::vector<std::u16string>* texts,
                        const char16_t* type = u"string", IDevice* device = Local().get()) {
        // The default device comes from a temporary that lives until the end of the caller's whole
        // expression. The pointer is therefore good for this call but must not be kept beyond it.
        return qv::test::ReadTexts(a, xPath, type, device, texts);
    }
    static std::u16string Document(IDataAdaptor* a, const std::u16string& xPath, HRESULT expected = S_OK) {
        qv::Bstr doc;
        // The result is checked here, so a test that expects a failure passes its code in and can
        // ignore the text.
        EXPECT_EQ(expected, a->GetDocument(qv::Bstr(xPath), qv::Bstr(u"string"), Local().get(), doc.put()));
        return doc.str();
    }
    // Each call builds a new device, so no test can be affected by what another did to it.
    static qv::ComPtr<IDevice> Local() { return Device(u"127.0.0.1", IPAddress); }

    qv::test::SnmpAgentConfig config_;
    qv::test::SnmpAgent agent_;
    qv::ComPtr<IDataAdaptor> snmp_, pml_;
};

TEST_F(DataSnmpTest, BothClassesAreRegisteredInOneModule) {
    qv::test::ExpectClassRegistered({.clsid = &CLSID_DASNMP, .description = u"DASNMP Class", .progId = u"DIZORAZU.DASNMP.1",
                                     .versionIndependent = u"DIZORAZU.DASNMP", .threading = u"Apartment",
                                     .appId = &APPID_DataSNMP, .typeLib = &LIBID_DataSnmpLib, .module = "qvpsDataSnmp",
                                     .programmable = true});
    // No application ID is given for this class: the module's one ID is expected with DASNMP
    // alone.
    qv::test::ExpectClassRegistered({.clsid = &CLSID_DAPML, .description = u"DAPML Class", .progId = u"DIZORAZU.DAPML.1",
                                     .versionIndependent = u"DIZORAZU.DAPML", .threading = u"Apartment",
                                     .typeLib = &LIBID_DataSnmpLib, .module = "qvpsDataSnmp", .programmable = true});
    qv::test::ExpectAppIdRegistered(APPID_DataSNMP, u"DataSNMP");
}

TEST_F(DataSnmpTest, ObjectsAreReadFromTheAgent) {
    // The steps of a path are joined into one identifier, so the arcs may be split among them in
    // any way. A PML path leaves out the closing .0, which the SNMP paths must carry.
    struct Case {
        const char* what;
        IDataAdaptor* adapter;
        std::u16string xPath;
        const char16_t* type;
        std::u16string text;
    } cases[] = {
        {"system description", snmp_.get(), u"/node[@oid='1.3.6.1.2.1.1.1']/node[@oid='0']", u"string", u"Test agent"},
        {"arcs one per step", snmp_.get(), u"/node[@oid='1']/node[@oid='3']/node[@oid='6.1.2.1.1.1.0']", u"number", u"Test agent"},
        {"integer", snmp_.get(), Path(std::string(kPrivate) + ".3.0"), u"number", u"42"},
        {"PML string", pml_.get(), u"/node[@oid='1.1.2.3']", u"string", u"Hi"},
        {"PML octets as binary", pml_.get(), u"/node[@oid='1.1.2']/node[@oid='3']", u"BiNaRy", u"00 0E 48 69"},
        {"PML real", pml_.get(), u"/node[@oid='1.1.16.1.2']", u"number", u"42.0"},
        {"PML subtree over SNMP as binary", snmp_.get(), Path(std::string(kPmlRoot) + ".1.2.3.0"), u"binary", u"00 0E 48 69"},
        {"octets outside PML as binary", snmp_.get(), Path(std::string(kPrivate) + ".1.1.0"), u"binary", u"one"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::u16string> texts;
        // The type is matched without regard to case. It shapes only some values: a string asked
        // for as a number stays text, and binary gives hex pairs for objects in the PML subtree,
        // whichever adapter reads them, but leaves octets elsewhere as text.
        ASSERT_EQ(S_OK, Read(c.adapter, c.xPath, &texts, c.type));
        EXPECT_EQ(std::vector<std::u16string>{c.text}, texts);
    }
}

// A printer of the print system is reached through its port's monitor entry:
// the address it holds, or its host name resolved.
TEST_F(DataSnmpTest, DevicesOfEachAddressingKindAreReached) {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, qv::spool::kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &k, nullptr));
    const std::u16string store = u"store";
    // The store is chosen as the source of printers before any port or queue is added to it.
    RegSetValueExW(k, u"Backend", 0, REG_SZ, reinterpret_cast<const BYTE*>(store.c_str()),
                   static_cast<DWORD>((store.size() + 1) * 2));
    RegCloseKey(k);
    ASSERT_EQ(0u, qv::spool::StoreAddTcpPort(u"IP_A", 1, 9100, u"", u"127.0.0.1"));
    // This port holds no address, only a host name, so Desk B is reached only if that name is
    // resolved.
    ASSERT_EQ(0u, qv::spool::StoreAddTcpPort(u"IP_B", 1, 9100, u"localhost", u""));
    // Desk B spells its port in small letters while the store has IP_B, so ports must be matched
    // without regard to case. Desk C sits on a port without a network entry and therefore has no
    // address.
    for (auto [name, port] : {std::pair{u"Desk A", u"IP_A"}, {u"Desk B", u"ip_b"}, {u"Desk C", u"USB001"}}) {
        qv::spool::StoreQueue q;
        q.name = name;
        q.port = port;
        q.driver = u"QV Sim";
        ASSERT_EQ(0u, qv::spool::StoreAddQueue(q));
    }
    struct Case {
        const char16_t* id;
        LONG kind;
        HRESULT expected;
    } cases[] = {
        {u"127.0.0.1", IPAddress, S_OK},           {u"localhost", HostName, S_OK},
        {u"Desk A", PrinterInPrintersFolder, S_OK}, {u"Desk B", PrinterInPrintersFolder, S_OK},
        {u"Desk C", PrinterInPrintersFolder, adaptor::kNoAddress},
        {u"No such desk", PrinterInPrintersFolder, adaptor::kNoAddress},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qv::ToUtf8(c.id));
        std::vector<std::u16string> texts;
        EXPECT_EQ(c.expected, Read(snmp_.get(), u"/node[@oid='1.3.6.1.2.1.1.1.0']", &texts, u"string",
                                   Device(c.id, c.kind).get()));
        // The texts are compared only after a success; the two printers without an address have
        // none to offer.
        if (c.expected == S_OK) {
            EXPECT_EQ(std::vector<std::u16string>{u"Test agent"}, texts);
        }
    }
}

TEST_F(DataSnmpTest, AValueChangedOnTheAgentIsReadAnew) {
    const std::u16string xPath = u"/node[@oid='1.3.6.1.2.1.1.1.0']";
    std::vector<std::u16string> texts;
    ASSERT_EQ(S_OK, Read(snmp_.get(), xPath, &texts));
    EXPECT_EQ(std::vector<std::u16string>{u"Test agent"}, texts);
    // The new agent must take over the old port, because the setting that the adapters read still
    // names that one.
    config_.port = agent_.port();
    config_.sysDescr = "Changed agent";
    // There is no Stop before this, so Start itself has to replace the agent that is running.
    ASSERT_TRUE(agent_.Start(config_, MakeDir("agent2")));
    // The adapter is the same one that read the old text, so an answer kept from the first read
    // would show up here.
    ASSERT_EQ(S_OK, Read(snmp_.get(), xPath, &texts));
    EXPECT_EQ(std::vector<std::u16string>{u"Changed agent"}, texts);
}

TEST_F(DataSnmpTest, AWalkStaysInItsSubtreeArcByArc) {
    // 1.3.6.1.4.1.53177.9.10.1.0 begins with the text of .9.1 but lies outside it.
    const std::u16string doc = Document(snmp_.get(), Path(std::string(kPrivate) + ".1"));
    // The outermost element carries the whole identifier asked for, and each element inside adds
    // one arc. Objects with a common arc share its element: .2.0 and .2.1 are both inside the node
    // "2". Comparing the entire text also proves that "ten" is absent.
    EXPECT_EQ(u"<node oid=\"" + U(kPrivate) + u".1\"><node oid=\"1\"><node oid=\"0\">one</node></node><node oid=\"2\">"
                  u"<node oid=\"0\">two</node><node oid=\"1\">two-one</node></node></node>\r\n",
              doc);
    // GetData reads the one object, without a walk.
    std::vector<std::u16string> texts;
    EXPECT_EQ(S_OK, Read(snmp_.get(), Path(std::string(kPrivate) + ".1.2.0"), &texts));
    EXPECT_EQ(std::vector<std::u16string>{u"two"}, texts);
}

TEST_F(DataSnmpTest, AWalkEndsAtItsCap) {
    // The adapters were made in SetUp, before this setting, so the limit has to be read later than
    // at creation.
    SetSetting("SnmpWalkLimit", nullptr, 2);
    const std::u16string doc = Document(snmp_.get(), Path(kPrivate));
    EXPECT_NE(std::u16string::npos, doc.find(u">one<"));
    EXPECT_NE(std::u16string::npos, doc.find(u">two<"));
    // The walk goes in identifier order, .1.1.0, .1.2.0, .1.2.1, so a cap of 2 ends it just before
    // "two-one". Document expects S_OK: a walk that is cut short still succeeds with what it has.
    EXPECT_EQ(std::u16string::npos, doc.find(u"two-one"));
}

TEST_F(DataSnmpTest, APmlWalkDropsTheZeroItAppended) {
    const std::u16string doc = Document(pml_.get(), u"/node[@oid='1.1.2']");
    EXPECT_NE(std::u16string::npos, doc.find(u"<node oid=\"1.1.2\"><node oid=\"3\"><node oid=\"0\">Hi</node></node>"));
}

TEST_F(DataSnmpTest, WhatIsOutsideTheContractIsRefused) {
    using namespace adaptor;
    const std::u16string good = u"/node[@oid='1.3.6.1.2.1.1.1.0']";
    // Each row holds one expected result for either adapter, so a later difference between the two
    // can be written down without a second table.
    struct Case {
        const char* what;
        const char16_t* xPath;  // null: a null BSTR
        const char16_t* type;
        qv::ComPtr<IDevice> device;
        HRESULT snmp, pml;
    } cases[] = {
        {"null xPath", nullptr, u"string", Local(), E_POINTER, E_POINTER},
        {"empty xPath", u"", u"string", Local(), E_INVALIDARG, E_INVALIDARG},
        {"null type", good.c_str(), nullptr, Local(), E_POINTER, E_POINTER},
        {"no device", good.c_str(), u"string", nullptr, E_POINTER, E_POINTER},
        {"invalid XPath", u"/node[@oid='1'", u"string", Local(), kBadXPath, kBadXPath},
        {"an unclosed literal", u"/node[@oid='1]", u"string", Local(), kBadXPath, kBadXPath},
        {"another element", u"/item[@oid='1']", u"string", Local(), kOutsideGrammar, kOutsideGrammar},
        {"a name for an arc", u"/node[@oid='x']", u"string", Local(), kOutsideGrammar, kOutsideGrammar},
        {"an empty step", u"/node[@oid='1']//node[@oid='3']", u"string", Local(), kOutsideGrammar, kOutsideGrammar},
        {"an object the agent lacks", u"/node[@oid='1.3.6.1.4.1.53177.9.77.0']", u"string", Local(), kSourceUnread,
         kSourceUnread},
        {"a PML identifier outside its three groups", u"/node[@oid='4.1.1']", u"string", Local(), kSourceUnread, kSourceUnread},
        {"a printer the print system lacks", good.c_str(), u"string", Device(u"Front desk", PrinterInPrintersFolder),
         kNoAddress, kNoAddress},
        {"a service URI no registry knows", good.c_str(), u"string", Device(u"urn:x", DrelmServiceURI), kNoAddress, kNoAddress},
        {"a service URI of the utility unknown", good.c_str(), u"string", Device(u"urn:x", MorvikURI), kNoAddress, kNoAddress},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (auto [adapter, expected] : {std::pair{snmp_.get(), c.snmp}, std::pair{pml_.get(), c.pml}}) {
            qv::Bstr xPath(c.xPath), type(c.type);
            // The pointer starts as a value that is not null and is never followed, so the check
            // below can tell that a failing GetData has cleared it. That is asked only for
            // failures other than bad arguments.
            IXMLDOMNodeList* list = reinterpret_cast<IXMLDOMNodeList*>(1);
            EXPECT_EQ(expected, adapter->GetData(xPath, type, c.device.get(), &list));
            if (expected != E_POINTER && expected != E_INVALIDARG) {
                EXPECT_EQ(nullptr, list);
            }
            BSTR doc = nullptr;
            // GetDocument must refuse with the same code as GetData in each case.
            EXPECT_EQ(expected, adapter->GetDocument(xPath, type, c.device.get(), &doc));
            // SysFreeString accepts null, so this is right whether or not a text was set.
            SysFreeString(doc);
        }
    }
    // Devices of every kind with a field left empty, or of no kind.
    for (LONG kind : {PrinterInPrintersFolder, IPAddress, HostName, DrelmServiceURI, MorvikURI, UnKnown}) {
        SCOPED_TRACE(kind);
        // Each device has one empty field: the identifier, then the third argument, then the
        // fourth. A single empty field is enough for a refusal, whatever the kind.
        qv::ComPtr<IDevice> devices[] = {Device(u"", kind), Device(u"127.0.0.1", kind, u""),
                                          Device(u"127.0.0.1", kind, u"Model X", u"")};
        for (auto& d : devices)
            for (IDataAdaptor* a : {snmp_.get(), pml_.get()}) EXPECT_EQ(E_INVALIDARG, Read(a, good, nullptr, u"string", d.get()));
        // An unknown kind is refused even when no field is empty, so here the kind alone is the
        // reason.
        if (kind == UnKnown) {
            EXPECT_EQ(E_INVALIDARG, Read(snmp_.get(), good, nullptr, u"string", Device(u"127.0.0.1", kind).get()));
        }
    }
}

TEST_F(DataSnmpTest, AnAgentThatDoesNotAnswerFailsWithinTheWait) {
    const std::u16string xPath = u"/node[@oid='1.3.6.1.2.1.1.1.0']";
    // This read proves that the path and the agent work, so the failures below can come only from
    // stopping the agent.
    ASSERT_NE(std::u16string::npos, Document(snmp_.get(), xPath).find(u"Test agent"));
    agent_.Stop();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(adaptor::kSourceUnread, Read(snmp_.get(), xPath, nullptr));
    qv::Bstr doc;
    EXPECT_EQ(adaptor::kSourceUnread, snmp_->GetDocument(qv::Bstr(xPath), qv::Bstr(u"string"), Local().get(), doc.put()));
    // The bound covers both failing calls together, retries included. The steady clock keeps a
    // change of the system time from upsetting the measurement.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(DataSnmpTest, LocationAndConversionAreNotCarried) {
    // Arguments are checked before the refusal: null gives E_POINTER and an empty text
    // E_INVALIDARG. Only a well-formed call learns that the adapter has no location or no
    // conversion.
    for (IDataAdaptor* a : {snmp_.get(), pml_.get()}) {
        qv::Bstr out;
        EXPECT_EQ(E_POINTER, a->get_Location(nullptr));
        EXPECT_EQ(adaptor::kNoLocation, a->get_Location(out.put()));
        EXPECT_EQ(E_POINTER, a->put_Location(nullptr));
        EXPECT_EQ(E_INVALIDARG, a->put_Location(qv::Bstr(u"")));
        EXPECT_EQ(adaptor::kNoLocation, a->put_Location(qv::Bstr(u"x")));
        EXPECT_EQ(E_POINTER, a->GetXpath(nullptr, out.put()));
        EXPECT_EQ(E_INVALIDARG, a->GetXpath(qv::Bstr(u""), out.put()));
        // A null result pointer is caught as well, although the text itself is in order.
        EXPECT_EQ(E_POINTER, a->GetXpath(qv::Bstr(u"x"), nullptr));
        EXPECT_EQ(adaptor::kNoConversion, a->GetXpath(qv::Bstr(u"x"), out.put()));
    }
}

}  // namespace
