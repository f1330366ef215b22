// What the workflow tests share: a fresh root whose description archive
// (the folder registered under WFDMatch\TargetURL, then "\WFD") lives in the
// root, workflow descriptions put into it, and devices registered with the
// description manager. Header only; a test program using it links
// qvidl_IArchives, qvidl_WorkflowContracts, qvidl_WFDescriptionManager and
// qvidl_WFDescription and registers qvxml, qvliArchives and qvliFlowCatalog.
#pragma once
#include <mutex>
#include <string>
#include <vector>
#include "IArchives.h"
#include "WFDescription.h"
#include "WFDescriptionManager.h"
#include "WorkflowContracts.h"
#include "base/strconv.h"
#include "common/ComText.h"
#include "common/XMLDomHelpers.h"
#include "com/owners.h"
#include "comtest.h"
#include "qvtest.h"
#include "registration.h"
#include "registry/registry.h"

namespace workflowtest {

using qv::Bstr;

inline constexpr char kTargetKey[] = "SOFTWARE\\Corvanne\\Tessaly\\WFDMatch\\TargetURL";
// The workflow service's settings and its users' password records.
inline constexpr char kServiceSettingsKey[] = "SOFTWARE\\Corvanne\\Tessaly\\WFService";
inline constexpr char kServiceCredentialsKey[] = "SOFTWARE\\Corvanne\\Tessaly\\WFService\\Credentials";

// A stand-in description's GetData: the first node the path selects in the
// description text; S_FALSE when none.
inline HRESULT AnswerFromDescription(const std::u16string& wfd, BSTR path, BSTR* answer) {
    auto doc = qv::dom::CreateDocument();
    if (!qv::dom::LoadXml(doc.get(), wfd)) return E_FAIL;
    auto node = qv::dom::SelectSingle(doc.get(), qv::View(path));
    if (!node) return S_FALSE;
    return qv::ReturnText(qv::dom::Xml(node.get()), answer);
}

// The same over a fixture's shared state (its "wfd" text under its "lock"),
// read once so the answer sees one description.
template <class State> HRESULT AnswerFromDescriptionOf(State& state, BSTR path, BSTR* answer) {
    std::u16string wfd;
    {
        std::lock_guard<std::mutex> hold(state.lock);
        wfd = state.wfd;
    }
    return AnswerFromDescription(wfd, path, answer);
}

class WorkflowTest : public qv::test::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        HKEY k = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, kTargetKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                                 &k, nullptr));
        const std::string folder = MakeDir("installed");
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                                                static_cast<DWORD>(folder.size() + 1)));
        RegCloseKey(k);
        descriptions_ = folder + "\\WFD";
    }

    // The description archive's path as the manager spells it.
    const std::string& DescriptionArchive() const { return descriptions_; }

    qv::ComPtr<ISecuredArchive> Archive(const std::string& path) {
        qv::ComPtr<ISecuredArchive> a;
        EXPECT_EQ(S_OK, a.CoCreateInstance(u"RADIZ.SecuredArchiveMgr", CLSCTX_INPROC_SERVER));
        if (a) {
            EXPECT_EQ(S_OK, a->put_archive(Bstr(qv::ToUtf16(path))));
        }
        return a;
    }

    // Stores a workflow description under the entry id.
    void PutDescription(const std::u16string& id, const std::u16string& text) {
        auto a = Archive(descriptions_);
        ASSERT_TRUE(a);
        ASSERT_EQ(S_OK, a->AddStream(Bstr(id), Bstr(text), kArchiveUtf8 | kArchiveNoEnvelope));
    }

    // A started description manager.
    qv::ComPtr<IWFDescriptionManager> Manager() {
        qv::ComPtr<IWFDescriptionManager> m;
        EXPECT_EQ(S_OK, m.CoCreateInstance(VIPROGID_WFDescriptionMgr, CLSCTX_INPROC_SERVER));
        if (!m) return m;
        qv::ComPtr<ILoadableModule> l;
        EXPECT_EQ(S_OK, m->QueryInterface(IID_ILoadableModule, l.put_void()));
        EXPECT_EQ(S_OK, l->Init(nullptr));
        EXPECT_EQ(S_OK, l->Start());
        return m;
    }

    void RegisterDevice(const std::u16string& name, const std::u16string& address, const std::u16string& type,
                        const std::u16string& path) {
        auto m = Manager();
        ASSERT_TRUE(m);
        ASSERT_EQ(S_OK, m->AddSupportedDevice(Bstr(name), Bstr(address), Bstr(type), Bstr(path)));
    }

    // What a description object hands out as its loaded description.
    static std::u16string DescriptionFile(IUnknown* description, HRESULT expected = S_OK) {
        qv::ComPtr<IWFDescription> d;
        EXPECT_EQ(S_OK, description->QueryInterface(IID_IWFDescription, d.put_void()));
        Bstr text;
        if (d) {
            EXPECT_EQ(expected, d->GetDescriptionFile(text.put()));
        }
        return text.str();
    }

    // Makes the ProgID create objects of the fixture class T (a qv::ComObject
    // of this program) in the test's root; the class stays registered until
    // the test ends.
    template <class T> void RegisterFixtureClass(const char* progId, const GUID& clsid) {
        DWORD cookie = 0;
        ASSERT_NO_FATAL_FAILURE(qv::test::RegisterFixtureClassObject<T>(progId, clsid, &cookie));
        cookies_.push_back(cookie);
    }

    void TearDown() override {
        for (DWORD cookie : cookies_) CoRevokeClassObject(cookie);
        cookies_.clear();
        ComTest::TearDown();
    }

private:
    std::string descriptions_;
    std::vector<DWORD> cookies_;
};

}  // namespace workflowtest
