// The session manager's tests' shared fixture: the manager by its ProgID
// with an event sink advised, the test client's folder, solutions of the
// test's own signed and cached for the application, and waits for a
// session's end.
#pragma once
#include <atomic>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "AutomatedSupportManagerLib.h"
#include "IPrescriptionsInbox.h"
#include "RegisteredApplications.h"
#include "SignatureCheck.h"
#include "SolutionsCache.h"
#include "SolutionsEngineLib.h"
#include "base/strconv.h"
#include "com/connpoint.h"
#include "comtest.h"
#include "common/CPComPtr.h"
#include "common/ComText.h"
#include "event_sink.h"
#include "qvtest.h"
#include "registry/registry.h"
#include "registration.h"
#include "support_sim.h"
#include "own_loopback.h"
#include "sync/sync.h"

namespace sessions_test {

using qv::ComPtr;
constexpr char16_t kApp[] = u"QvSupportClient";
constexpr char16_t kClient[] = u"Qv.SessionClient";

constexpr char kWaitFix[] = "<XAD><onComplete><Value>reboot</Value></onComplete><Action status=\"new\" critical=\"TRUE\">"
                           "<Type>Wait</Type><Parameter><Name>n</Name><Value>1</Value></Parameter></Action></XAD>";

// A solution document: its rule compares the fixture data's text at xpath with "bad"; xad its fix.
inline std::string Document(const std::string& id, const std::string& severity, const std::string& models,
                            const std::string& xpath, const std::string& title, const std::string& xad = kWaitFix) {
    return "<XSD id=\"" + id + "\" collectionID=\"c-1\" solutionDate=\"20260301\" schemaVersion=\"1.1\"><XMD><Severity>" + severity +
           "</Severity><Languages/><Models>" + models + "</Models><Products/><OperatingSystems/><Targets/></XMD><XID><Title>" +
           title + "</Title><Summary>sum of " + id + "</Summary><Paragraph><Body>b</Body></Paragraph></XID><XRD><Atom type=\"string\">"
           "<Rel>equal</Rel><Var><Source>QvFixture</Source><Xpath>" + xpath + "</Xpath></Var><Ind format=\"caseInsensitive\">"
           "<Value>bad</Value></Ind></Atom></XRD>" + xad + "</XSD>";
}

inline ComPtr<IDevice> NewDevice(const char16_t* id, LONG type, const char16_t* model, const char16_t* name) {
    ComPtr<IDevice> d;
    if (FAILED(qv::CreateByProgId(VIPROGID_Device, d))) return d;
    d->put_ID(qv::Bstr(id).get());
    d->put_IDType(static_cast<DeviceIDType>(type));
    d->put_DeviceModel(qv::Bstr(model).get());
    d->put_FriendlyName(qv::Bstr(name).get());
    return d;
}

// Each of n threads calls its own manager object, all released at once; their answers.
inline std::vector<HRESULT> AtOnce(int n, const std::function<HRESULT(IAutomatedSupportManager*, int)>& call) {
    std::atomic<int> ready{0};
    std::vector<HRESULT> results(n, E_FAIL);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&, i] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            {
                ComPtr<IAutomatedSupportManager> m;
                qv::CreateByProgId(VIPROGID_AutomatedSupportManager, m);
                ++ready;
                while (ready < n) std::this_thread::yield();
                if (m) results[i] = call(m.get(), i);
            }
            CoUninitialize();
        });
    for (auto& t : threads) t.join();
    return results;
}

class SessionsTest : public qv::test::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        client_ = MakeDir("client") + "/";
        ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_AutomatedSupportManager, manager_));
        ComPtr<IConnectionPointContainer> c;
        ASSERT_EQ(S_OK, manager_.As(c));
        ASSERT_EQ(S_OK, c->FindConnectionPoint(IID_IAutomatedSupportManagerEvents, point_.put()));
        ASSERT_EQ(S_OK, point_->Advise(sink_.get(), &cookie_));
    }
    void TearDown() override {
        // A session still running must end before the root goes.
        std::remove((client_ + "hold").c_str());
        WaitIdle();
        if (point_) point_->Unadvise(cookie_);
        point_ = nullptr;
        manager_ = nullptr;
        ComTest::TearDown();
    }
    HRESULT Register(const char16_t* name = kApp, const char16_t* uuid = u"{1}", const char16_t* progId = kClient) {
        return manager_->RegisterApplication(qv::Bstr(name).get(), qv::Bstr(uuid).get(), qv::Bstr(progId).get());
    }
    void Devices(const std::string& lines) { ASSERT_TRUE(qv::test::WriteFile(client_ + "devices", lines)); }
    static bool Running(const char16_t* prefix = u"SessionManager_Check_For_") {
        const std::u16string name = std::u16string(prefix) + kApp;
        HANDLE h = OpenEventW(EVENT_ALL_ACCESS, FALSE, reinterpret_cast<LPCWSTR>(name.c_str()));
        if (!h) return false;
        const bool set = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
        CloseHandle(h);
        return set;
    }
    static void WaitIdle() {
        for (int i = 0; i < 2000 && (Running() || Running(kUpdating) || Running(kAccepting)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Waits for the session's end event (a check's by default); the calls' lines.
    std::vector<std::string> Ended(DISPID end = DISPID_IAutomatedSupportManagerEvents_OnCheckEnd,
                                   DISPID stopped = DISPID_IAutomatedSupportManagerEvents_OnCheckStopped) {
        for (int i = 0; i < 3000 && !sink_->Count(end) && !sink_->Count(stopped); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        WaitIdle();
        return sink_->Lines();
    }
    static constexpr char16_t kUpdating[] = u"SessionManager_Update_Solutions_For_";
    static constexpr char16_t kAccepting[] = u"SessionManager_Accept_Prescription_For_";
    // A sink of its own in place of the first, whose reader sees each argument during the call.
    void Listen(qv::test::EventSink::Reader read) {
        point_->Unadvise(cookie_);
        sink_ = qv::test::EventSink::New(IID_IAutomatedSupportManagerEvents, std::move(read));
        ASSERT_EQ(S_OK, point_->Advise(sink_.get(), &cookie_));
    }
    // The entries a fixture file holds, each ended by a line "--".
    std::vector<std::string> Entries(const char* file) {
        std::vector<std::string> out;
        std::ifstream in(client_ + file);
        std::string line, entry;
        while (std::getline(in, line)) {
            if (line == "--") {
                out.push_back(entry);
                entry.clear();
            } else {
                entry += line + "\n";
            }
        }
        return out;
    }
    // Signs the documents and caches them for the application under their models.
    void CacheSolutions(const std::vector<std::pair<std::string, std::vector<std::u16string>>>& docs) {
        const std::string dir = MakeDir("key");
        int rc = -1;
        qv::test::RunCommand("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out '" + dir + "/k.key' 2>/dev/null && "
                             "openssl pkey -in '" + dir + "/k.key' -pubout -out '" + dir + "/k.pem'", &rc);
        ASSERT_EQ(0, rc);
        HKEY k = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, qv::support::SignatureCheck::kSettingsKey, 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, &k, nullptr));
        const std::u16string pem = qv::ToUtf16(dir + "/k.pem");
        RegSetValueExW(k, qv::support::SignatureCheck::kKeyFileValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(pem.c_str()),
                       static_cast<DWORD>((pem.size() + 1) * 2));
        RegCloseKey(k);
        solutions::SolutionsCache cache;
        ASSERT_EQ(S_OK, cache.Initialize());
        int n = 0;
        for (const auto& [text, models] : docs) {
            const std::string in = dir + "/s" + std::to_string(n) + ".xml", out = dir + "/signed" + std::to_string(n++) + ".xml";
            ASSERT_TRUE(qv::test::WriteFile(in, text));
            qv::test::RunCommand(std::string(getenv("QV_BUILD_DIR")) + "/bin/qvsign '" + dir + "/k.key' '" + in + "' '" + out + "'",
                                 &rc);
            ASSERT_EQ(0, rc);
            const std::string id = text.substr(9, text.find('"', 9) - 9);
            ASSERT_EQ(S_OK, cache.Store(kApp, {qv::ToUtf16(id), u"c-1", models, u"", u""}, qv::test::ReadFile(out)));
        }
    }

    std::string client_;
    ComPtr<IAutomatedSupportManager> manager_;
    ComPtr<IConnectionPoint> point_;
    ComPtr<qv::test::EventSink> sink_ = qv::test::EventSink::New(IID_IAutomatedSupportManagerEvents);
    DWORD cookie_ = 0;
};

// The simulated support server of the test's own on loopback, as the update sessions' server.
class UpdateTest : public SessionsTest {
protected:
    void SetUp() override {
        SessionsTest::SetUp();
        ca_ = MakeDir("ca");
        ASSERT_TRUE(qv::test::StartSupportSim(sim_, ca_, qv::test::OwnLoopback(), &base_));
        Control("reset");
        for (auto [name, value] : {std::pair{u"SupportServerUrlDefault", base_ + "/yox/YoxRequestListener"},
                                   {u"SupportServerCAFile", ca_ + "/ca.pem"}, {u"SupportServerPassword", std::string("abcd1234")},
                                   {u"ServerKeyFile", ca_ + "/signing.pem"}})
            qv::test::SetMachineText(u"SOFTWARE\\Corvanne\\Aurnell", name, qv::ToUtf16(value));
    }
    void Control(const std::string& command) const {
        const qv::net::HttpResponse rs = qv::test::SupportSimControl(base_, ca_, command);
        EXPECT_EQ(200, rs.status) << command << ": " << rs.body;
    }
    std::string ca_, base_;
    qv::test::PeerProcess sim_;
};

}  // namespace sessions_test
