// The synthesizer's rules over fake components: its states, one service
// per key made, started and kept only when it initialises, the shared
// components by exact name, and the stop that stops every service.
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>
#include "AlertMap.h"
#include "ServiceHub.h"
#include "WorkflowContracts.h"
#include "base/strconv.h"
#include "com/dispatch.h"
#include "HostServices.h"
#include "WFService.h"
#include "comtest.h"
#include "registration.h"
#include "common/ComText.h"

namespace {

using flowsynth::ServiceHub;

struct World {
    std::vector<std::string> calls;  // "init:<key>", "start", "stop:<key>"
    HRESULT initResult = S_OK;
    HRESULT alertInit = S_FALSE;
    bool noFactory = false;
};

class FakeService final : public qv::ComObject<FakeService, ILoadableModule> {
public:
    explicit FakeService(World* w) : w_(w) {}
    HRESULT Init(BSTR init) override {
        key_ = qv::ToUtf8(qv::View(init));
        w_->calls.push_back("init:" + key_);
        return w_->initResult;
    }
    HRESULT Start() override { return w_->calls.push_back("start"), S_OK; }
    HRESULT Stop() override { return w_->calls.push_back("stop:" + key_), S_OK; }

private:
    ~FakeService() override = default;
    World* w_;
    std::string key_;
};

class FakeAlerts final : public qv::ComObject<FakeAlerts, qv::DispatchImpl<FakeAlerts, IAlertMap>> {
public:
    explicit FakeAlerts(World* w) : w_(w) {}
    HRESULT Init() override { return w_->alertInit; }
    HRESULT GetAlert(BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR*, BSTR*, BSTR*) override { return E_NOTIMPL; }
    HRESULT GetZavAlert(BSTR, BSTR*, BSTR*, BSTR*) override { return E_NOTIMPL; }

private:
    ~FakeAlerts() override = default;
    World* w_;
};

class HubTest : public qv::test::ComTest {
protected:
    ServiceHub hub_{[this](const char16_t* progId, REFIID iid, void** ppv) -> HRESULT {
        const std::u16string id(progId);
        qv::ComPtr<IUnknown> made;
        if (id == u"RADIZ.WFService") made = FakeService::Make<IUnknown>(&world_);
        else if (id == u"RADIZ.AlertMap") made = qv::ComPtr<IUnknown>(FakeAlerts::Make<IAlertMap>(&world_).get());
        else if (id == u"RADIZ.WFDescriptionFactory" && !world_.noFactory) made = FakeService::Make<IUnknown>(&world_);
        if (!made) return REGDB_E_CLASSNOTREG;
        return made->QueryInterface(iid, ppv);
    }};
    World world_;

    HRESULT Get(const char16_t* id, const char16_t* address, qv::ComPtr<IUnknown>* out = nullptr) {
        qv::ComPtr<IUnknown> s;
        HRESULT hr = hub_.GetService(id, address, s.put());
        if (out) *out = s;
        return hr;
    }
};

TEST_F(HubTest, ServesOnlyWhileStarted) {
    EXPECT_EQ(E_ACCESSDENIED, Get(u"print", u"M/NET/a"));
    qv::ComPtr<IUnknown> c;
    EXPECT_EQ(E_ACCESSDENIED, hub_.GetComponent(u"RADIZ.AlertMap", c.put()));
    EXPECT_EQ(S_FALSE, hub_.Start());  // the alert map's own answer
    EXPECT_EQ(3, hub_.state());
    EXPECT_EQ(S_OK, hub_.Start());
    EXPECT_EQ(S_OK, Get(u"print", u"M/NET/a"));
    EXPECT_EQ(S_OK, hub_.Stop());
    EXPECT_EQ(0, hub_.state());
    EXPECT_EQ(S_OK, hub_.Stop());
    EXPECT_EQ(E_ACCESSDENIED, Get(u"print", u"M/NET/a"));
}

TEST_F(HubTest, AFailedStartLeavesItStopped) {
    world_.noFactory = true;
    EXPECT_EQ(REGDB_E_CLASSNOTREG, hub_.Start());
    EXPECT_EQ(0, hub_.state());
    world_.noFactory = false;
    world_.alertInit = E_OUTOFMEMORY;
    EXPECT_EQ(E_OUTOFMEMORY, hub_.Start());
    EXPECT_EQ(0, hub_.state());
    world_.alertInit = S_OK;
    EXPECT_EQ(S_OK, hub_.Start());
}

TEST_F(HubTest, OneServicePerKeyMadeOnce) {
    ASSERT_EQ(S_FALSE, hub_.Start());
    qv::ComPtr<IUnknown> a, again, b, joined;
    ASSERT_EQ(S_OK, Get(u"print", u"M/NET/http://h/p", &a));
    ASSERT_EQ(S_OK, Get(u"print", u"M/NET/http://h/p", &again));
    ASSERT_EQ(S_OK, Get(u"scan", u"M/NET/http://h/p", &b));
    ASSERT_EQ(S_OK, Get(u"print/M", u"NET/http://h/p", &joined));
    EXPECT_EQ(a.get(), again.get());
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(a.get(), joined.get());  // the key joins id and address with "/"
    EXPECT_EQ((std::vector<std::string>{"init:print/M/NET/http://h/p", "start", "init:scan/M/NET/http://h/p", "start"}),
              world_.calls);
    const struct {
        const char16_t* id;
        const char16_t* address;
    } empty[] = {{u"", u"M/NET/a"}, {u"print", u""}, {nullptr, u"M/NET/a"}};
    for (const auto& e : empty) EXPECT_EQ(E_FAIL, Get(e.id ? e.id : u"", e.address));
    EXPECT_EQ(2u, hub_.ServiceCount());
    world_.calls.clear();
    EXPECT_EQ(S_OK, hub_.Stop());
    EXPECT_EQ((std::vector<std::string>{"stop:print/M/NET/http://h/p", "stop:scan/M/NET/http://h/p"}), world_.calls);
    EXPECT_EQ(0u, hub_.ServiceCount());
    ASSERT_EQ(S_FALSE, hub_.Start());
    qv::ComPtr<IUnknown> fresh;
    ASSERT_EQ(S_OK, Get(u"print", u"M/NET/http://h/p", &fresh));
    EXPECT_NE(a.get(), fresh.get());
}

TEST_F(HubTest, AServiceThatFailsItsInitIsNotKept) {
    ASSERT_EQ(S_FALSE, hub_.Start());
    world_.initResult = S_FALSE;
    EXPECT_EQ(E_FAIL, Get(u"print", u"M/NET/a"));
    EXPECT_EQ(E_FAIL, Get(u"print", u"M/NET/a"));
    EXPECT_EQ((std::vector<std::string>{"init:print/M/NET/a", "init:print/M/NET/a"}), world_.calls);
    EXPECT_EQ(0u, hub_.ServiceCount());
    world_.initResult = S_OK;
    EXPECT_EQ(S_OK, Get(u"print", u"M/NET/a"));
    EXPECT_EQ(1u, hub_.ServiceCount());
}

TEST_F(HubTest, SharedComponentsByExactName) {
    ASSERT_EQ(S_FALSE, hub_.Start());
    const struct {
        const char16_t* name;
        HRESULT result;
    } cases[] = {{u"RADIZ.WFDescriptionFactory", S_OK}, {u"RADIZ.AlertMap", S_OK}, {u"RADIZ.alertmap", E_FAIL},
                 {u"", E_FAIL}, {u"RADIZ.WFService", E_FAIL}};
    for (const auto& c : cases) {
        qv::ComPtr<IUnknown> got;
        EXPECT_EQ(c.result, hub_.GetComponent(c.name, got.put())) << qv::ToUtf8(c.name);
        EXPECT_EQ(c.result == S_OK, got != nullptr) << qv::ToUtf8(c.name);
    }
}

}  // namespace

namespace {

class SynthesizerRegistration : public qv::test::RootTest {};

TEST_F(SynthesizerRegistration, RunsInTheComponentHost) {
    qv::test::ExpectClassRegistered({.clsid = &CLSID_WFSynthesizer, .description = u"WFSynthesizerWrapper Class",
                                     .progId = u"RADIZ.WFSynthesizer.1", .versionIndependent = u"RADIZ.WFSynthesizer",
                                     .threading = u"Apartment", .appId = &APPID_ComponentHost,
                                     .typeLib = &LIBID_WFSynthesizerLib, .module = "qvliFlowSynth", .programmable = true});
    EXPECT_EQ(qv::test::GuidText(APPID_ComponentHost), qv::test::ClassesRootValue(u"AppID\\qvliFlowSynth.DLL", u"AppID"));
    for (const char16_t* progId : {u"RADIZ.WFSynthesizer", u"RADIZ.WFSynthesizer.1"})
        EXPECT_EQ(u"", qv::test::ReadSz(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvanne\\Tessaly\\ForceToOutOfProc", progId));
}

}  // namespace
