// Signed solutions of a test's own: one RSA key per test program (made by
// openssl), the check pinned to its public half, and the signed documents
// read into solution trees; with what the engine leaves behind, the inbox's
// prescriptions and the metrics manager's events.
#pragma once
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "DocumentReader.h"
#include "IMetricsManager.h"
#include "IPrescriptionsInbox.h"
#include "SignatureCheck.h"
#include "common/ComText.h"
#include "common/Component.h"
#include "qvtest.h"

namespace qv::test {

class SolutionKey {
public:
    // The private key, made once.
    static const std::string& Private() {
        static const std::string key = [] {
            int rc = -1;
            std::string k = RunCommand("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 2>/dev/null", &rc);
            return rc == 0 ? k : std::string();
        }();
        return key;
    }
    // The key pair written below dir, and the check of its public half.
    static std::optional<qv::support::SignatureCheck> Check(const std::string& dir) {
        if (Private().empty() || !WriteFile(dir + "/k.key", Private())) return std::nullopt;
        int rc = -1;
        RunCommand("openssl pkey -in '" + dir + "/k.key' -pubout -out '" + dir + "/k.pem'", &rc);
        if (rc != 0) return std::nullopt;
        return qv::support::SignatureCheck::FromTrustedFile(dir + "/k.pem");
    }
    static std::string Sign(const std::string& text) {
        auto s = qv::support::SignatureCheck::Sign(text, Private());
        EXPECT_TRUE(s);
        return s.value_or("");
    }
    static qv::ComPtr<ISolution> Read(const std::string& text, const qv::support::SignatureCheck& check) {
        qv::ComPtr<ISolution> s;
        EXPECT_EQ(S_OK, solutions::LoadSolutionDocument(Sign(text), &check, s.put())) << text;
        return s;
    }
};

// The application's prescriptions as "solution@device" (the device's ID,
// empty for the workstation), sorted.
inline std::vector<std::u16string> Prescribed(const char16_t* application) {
    qv::ComPtr<IPrescriptionsInbox> inbox;
    EXPECT_EQ(S_OK, qv::CreateByProgId(VIPROGID_PrescriptionsInbox, inbox));
    std::vector<std::u16string> out;
    if (!inbox) return out;
    inbox->put_Application(qv::Bstr(application));
    qv::ComPtr<IPrescriptions> list;
    EXPECT_EQ(S_OK, inbox->get_Prescriptions(nullptr, list.put()));
    LONG n = 0;
    if (list) list->get_Count(&n);
    for (LONG i = 1; i <= n; ++i) {
        qv::ComPtr<IPrescription> p;
        qv::ComPtr<IDevice> d;
        qv::Bstr id, solution;
        list->get_Item(i, p.put());
        p->get_Device(d.put());
        p->get_solutionID(solution.put());
        if (d) d->get_ID(id.put());
        out.push_back(std::u16string(qv::View(solution.get())) + u"@" + std::u16string(qv::View(id.get())));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// How many events of that type the metrics manager holds.
inline LONG MetricEvents(const char16_t* type) {
    qv::ComPtr<IMetricsManager> m;
    EXPECT_EQ(S_OK, qv::CreateByProgId(VIPROGID_MetricsManager, m));
    qv::ComPtr<IEvents> events;
    if (!m || FAILED(m->get_Events(nullptr, events.put())) || !events) return 0;
    LONG n = 0, found = 0;
    events->get_Count(&n);
    for (LONG i = 1; i <= n; ++i) {
        qv::ComPtr<IEvent> e;
        qv::Bstr t;
        events->get_Item(i, e.put());
        e->get_type(t.put());
        if (qv::View(t.get()) == type) ++found;
    }
    return found;
}

}  // namespace qv::test
