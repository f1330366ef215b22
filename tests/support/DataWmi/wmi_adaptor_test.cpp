// The system-facts adapter by its ProgID: the operating system, the
// computer and its network adapters as this machine has them, the printers
// and drivers of a private cupsd, and the query grammar.
#include <sys/utsname.h>
#include <unistd.h>

#include "DataWmiClasses.h"
#include "SupportHelpers.h"
#include "adaptor_calls.h"
#include "common/CPComPtr.h"
#include "cupsd_peer.h"
#include "qvtest.h"
#include "test_device.h"

namespace {

using qv::test::Read;
using Texts = std::vector<std::u16string>;

class WmiAdaptorTest : public qv::test::RootTest {
protected:
    // ASSERT_EQ cannot be used in a function that returns a value, so a failed creation is
    // recorded here and the test carries on with the pointer as it is.
    qv::ComPtr<IDataAdaptor> Make() {
        qv::ComPtr<IDataAdaptor> a;
        EXPECT_EQ(S_OK, qv::CreateByProgId(VIPROGID_DAWMI, a));
        return a;
    }
};

// The expected texts are taken from the running system, so the test holds on any host that has the
// loopback interface lo.
TEST_F(WmiAdaptorTest, TheWorkstationsOwnFacts) {
    struct utsname u {};
    uname(&u);
    char host[256] = {};
    // One byte is held back because a name that is cut short need not be terminated; the zeroed
    // array then ends it.
    gethostname(host, sizeof host - 1);
    const std::vector<qv::test::ExpectedTexts> cases = {
        {u"/WMI/Win32_OperatingSystem/@Caption", {qv::support::OperatingSystemName()}},
        {u"/WMI/Win32_OperatingSystem/@Version", {qv::ToUtf16(u.release)}},
        {u"/WMI/Win32_ComputerSystem/@Name", {qv::ToUtf16(host)}},
        {u"/WMI/Win32_NetworkAdapter[@Name='lo']/@AdapterType", {u"Loopback"}},
        {u"/WMI/Win32_NetworkAdapter[@Name='no-such-adapter']", {}},
        {u"/WMI/Win32_NetworkAdapterConfiguration[@Description='lo']/@IPEnabled", {u"true"}},
        {u"/WMI/Win32_PnPEntity[@DeviceID='USB\\VID_0000&PID_0000\\none']", {}},
        {u"/WMI/Win32_NoSuchClass", {}},
        {u"/WMI/Win32_NoSuchClass/@Name", {}},
    };
    auto a = Make();
    qv::test::ExpectTexts(a.get(), cases);
    // The device is not read: a call without one, or with one of no kind, is answered alike.
    auto device = qv::test::Device(u"", UnKnown);
    // The path stops at the class, so the instance itself is the single node.
    EXPECT_EQ(1u, Read(a.get(), u"/WMI/Win32_OperatingSystem", device.get()).texts.size());
    // Position 0 means that the document begins with an empty root element, which is the answer
    // for an unknown class. A missing match would be npos.
    EXPECT_EQ(0u, qv::test::Document(a.get(), u"/WMI/Win32_NoSuchClass").find(u"<WMI/>"));
}

TEST_F(WmiAdaptorTest, PrintersAndDriversOfCups) {
    // The server has to run before queues are added, and it lives until the end of the test
    // because the adapter queries it on each read below.
    qv::test::CupsdPeer cups;
    std::string error;
    ASSERT_TRUE(cups.Start(&error)) << error;
    ASSERT_TRUE(cups.AddQueue("Front", "socket://127.0.0.1:9", "Plotara 5 PS", &error)) << error;
    ASSERT_TRUE(cups.AddQueue("Back", "socket://127.0.0.1:9", "Plotara 7 PS", &error)) << error;
    auto a = Make();
    auto names = Read(a.get(), u"/WMI/Win32_Printer/@Name").texts;
    // Sorted because the order in which the queues are listed is not part of what is checked:
    // Front was added first, yet Back is compared first.
    std::sort(names.begin(), names.end());
    EXPECT_EQ((Texts{u"Back", u"Front"}), names);
    EXPECT_EQ((Texts{u"socket://127.0.0.1:9"}), Read(a.get(), u"/WMI/Win32_Printer[@Name='Front']/@PortName").texts);
    // The predicate takes double quotes as well as the single ones above.
    EXPECT_EQ((Texts{u"Plotara 7 PS"}), Read(a.get(), u"/WMI/Win32_Printer[@Name=\"Back\"]/@DriverName").texts);
    auto drivers = Read(a.get(), u"/WMI/Win32_PrinterDriver/@Name").texts;
    std::sort(drivers.begin(), drivers.end());
    EXPECT_EQ((Texts{u"Plotara 5 PS", u"Plotara 7 PS"}), drivers);
    // Two drivers give two texts although they are equal, so the answer is not reduced to distinct
    // values.
    EXPECT_EQ((Texts{u"Test", u"Test"}), Read(a.get(), u"/WMI/Win32_PrinterDriver/@Manufacturer").texts);
}

// A well-formed path of the wrong shape and a path that is not valid XPath, such as one with an
// unclosed bracket, have different results. The root name is compared with case, so /Wmi is
// refused.
TEST_F(WmiAdaptorTest, QueriesOutsideTheGrammarAreRefused) {
    const std::vector<qv::test::Expected> cases = {
        {u"/WMI/a/b/c", adaptor::kOutsideGrammar},
        {u"/Wmi/Win32_Printer", adaptor::kOutsideGrammar},
        {u"/WMI", adaptor::kOutsideGrammar},
        {u"/WMI/*", adaptor::kOutsideGrammar},
        {u"/WMI/Win32_Printer/Name", adaptor::kOutsideGrammar},
        {u"WMI/Win32_Printer", adaptor::kOutsideGrammar},
        {u"/WMI/Win32_Printer[@Name]", adaptor::kOutsideGrammar},
        {u"/WMI/Win32_Printer[", adaptor::kBadXPath},
        {u"/", E_FAIL},
    };
    auto a = Make();
    qv::test::ExpectResults(a.get(), cases);
    qv::ComPtr<IXMLDOMNodeList> list;
    // The null that counts here is the second argument, the type. A null device is no error for
    // this adapter, as the first test shows.
    EXPECT_EQ(E_POINTER, a->GetData(qv::Bstr(u"/WMI/x").get(), nullptr, nullptr, list.put()));
    EXPECT_EQ(E_INVALIDARG, a->GetData(qv::Bstr(u"").get(), qv::Bstr(u"").get(), nullptr, list.put()));
}

}  // namespace
