// The solutions manager's cached solutions of a model, as a check session
// takes them, evaluated by the engine for a device of that model. The
// documents are signed by the signing tool in a process of its own, so
// that only the manager sets up the signature library in this process.

#include "IPrescriptionsInbox.h"
#include "RegisteredApplications.h"
#include "base/strconv.h"
#include "comtest.h"
#include "common/CPComPtr.h"
#include "common/ComText.h"
#include "evaluation.h"
#include "qvtest.h"
#include "signed_solution.h"

namespace {

using qv::ComPtr;
constexpr char16_t kApp[] = u"QvEngineClient";

const char kDocument[] =
    "<XSD id=\"s-1\" collectionID=\"c-7\" solutionDate=\"20260301\" schemaVersion=\"1.1\">"
    "<XMD><Severity>Critical</Severity><Languages/><Models><Value>Model X</Value></Models><Products/><OperatingSystems/>"
    "<Targets/></XMD><XID><Title>t</Title><Summary>s</Summary><Paragraph><Body>b</Body></Paragraph></XID>"
    "<XRD><Atom type=\"string\"><Rel>equal</Rel><Var><Source>QvFixture</Source><Xpath>/r/d[@ip='%THISPRINTERIP%']/model"
    "</Xpath></Var><Ind format=\"caseInsensitive\"><Value>bad</Value></Ind></Atom></XRD>"
    "<XAD><onComplete><Value>reboot</Value></onComplete><Action status=\"new\" critical=\"TRUE\"><Type>Wait</Type>"
    "<Parameter><Name>n</Name><Value>1</Value></Parameter></Action></XAD></XSD>";

using CachedTest = qv::test::ComTest;

TEST_F(CachedTest, CachedSolutionsOfTheManagerAreEvaluated) {
    ASSERT_EQ(S_OK, qv::support::RegisteredApplications::Register({kApp, u"{0}", u"Qv.Client"}));
    const std::string data = MakeDir("fixture-data");
    ASSERT_TRUE(qv::test::CacheSignedSolution(MakeDir("key"), kApp, {u"s-1", u"c-7", {u"Model X"}, u"", u""}, kDocument));
    ASSERT_TRUE(qv::test::WriteFile(data + "/10.0.0.1.xml", "<r><d ip='10.0.0.1'><model>bad</model></d></r>"));
    ASSERT_TRUE(qv::test::WriteFile(data + "/10.0.0.2.xml", "<r><d ip='10.0.0.2'><model>good</model></d></r>"));

    std::vector<ComPtr<ISolution>> cached;
    ASSERT_EQ(S_OK, engine::test::CachedSolutions(kApp, u"Model X", cached));
    ASSERT_EQ(1u, cached.size());
    auto a = engine::test::NewDevice(u"10.0.0.1", IPAddress, u"Model X", u"a");
    auto b = engine::test::NewDevice(u"10.0.0.2", IPAddress, u"Model X", u"b");
    EXPECT_EQ((std::vector<engine::test::Outcome>{{u"s-1", u"10.0.0.1", S_OK, true}, {u"s-1", u"10.0.0.2", S_OK, false}}),
              engine::test::Evaluate(kApp, cached, {a, b}));
    ComPtr<IPrescriptionsInbox> inbox;
    ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_PrescriptionsInbox, inbox));
    inbox->put_Application(qv::Bstr(kApp));
    ComPtr<IPrescriptions> list;
    ASSERT_EQ(S_OK, inbox->get_Prescriptions(nullptr, list.put()));
    LONG n = 0;
    list->get_Count(&n);
    EXPECT_EQ(1, n);
    ASSERT_EQ(S_OK, engine::test::CachedSolutions(kApp, u"Model Y", cached));
    EXPECT_TRUE(cached.empty());
}

}  // namespace
