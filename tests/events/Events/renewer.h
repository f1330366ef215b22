// A consumer of the test process that asks once for its aged subscription
// to live one more second and then lets it end, registered by class object
// with its ProgID and consumer listing only in the test's root.
#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <vector>
#include "Events.h"
#include "com/owners.h"
#include "registry/registry.h"
#include "text.h"

namespace events_test {

struct Renewals {
    std::mutex lock;
    std::vector<std::u16string> aged;  // "id|cookie" of each aging notice
};
inline Renewals& TheRenewals() {
    static auto* r = new Renewals();
    return *r;
}
inline size_t AgedCount() {
    std::lock_guard<std::mutex> l(TheRenewals().lock);
    return TheRenewals().aged.size();
}

class Renewer final : public qv::ComObject<Renewer, IPUGenericCallback> {
public:
    HRESULT Reserved() override { return S_OK; }
    HRESULT DeliverEvent(BSTR, BSTR, BSTR, BSTR, BSTR* exc) override {
        if (exc) *exc = nullptr;
        return S_OK;
    }
    HRESULT DeliverAging(BSTR id, BSTR cookie, BSTR* duration, BSTR* exc) override {
        if (exc) *exc = nullptr;
        std::lock_guard<std::mutex> l(TheRenewals().lock);
        TheRenewals().aged.push_back(qv::test::Str(id) + u"|" + qv::test::Str(cookie));
        if (TheRenewals().aged.size() > 1) return S_OK;
        *duration = SysAllocString(u"P0Y0M0DT0H0M1S");
        return static_cast<HRESULT>(0x800000E7);
    }

private:
    ~Renewer() override = default;
};

class RenewerFactory final : public qv::ComObject<RenewerFactory, IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
        qv::ComPtr<IUnknown> r = new Renewer;
        return r->QueryInterface(riid, ppv);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    ~RenewerFactory() override = default;
};

constexpr GUID kRenewerClsid = qv::make_guid("5B1C7E0A-3D2F-4C61-9A8E-7F00D1E2C3B4");
inline const std::u16string kRenewer = u"progID:RADIZ.TestRenewingConsumer";

// Registers the consumer afresh (no notices seen); *cookie for CoRevokeClassObject.
inline bool RegisterRenewer(DWORD* cookie) {
    {
        std::lock_guard<std::mutex> l(TheRenewals().lock);
        TheRenewals().aged.clear();
    }
    qv::ComPtr<IClassFactory> f = new RenewerFactory;
    if (CoRegisterClassObject(kRenewerClsid, f.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, cookie) != S_OK) return false;
    OLECHAR clsid[40];
    StringFromGUID2(kRenewerClsid, clsid, 40);
    HKEY k = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, u"RADIZ.TestRenewingConsumer\\CLSID", 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) !=
        ERROR_SUCCESS)
        return false;
    RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid), 39 * sizeof(char16_t));
    RegCloseKey(k);
    // The consumer listing of the event manager, as the component's own registration writes it.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvanne\\Tessaly\\EventConsumers", 0, nullptr, 0, KEY_WRITE, nullptr,
                        &k, nullptr) != ERROR_SUCCESS)
        return false;
    RegSetValueExW(k, u"RADIZ.TestRenewingConsumer", 0, REG_SZ, reinterpret_cast<const BYTE*>(u""), sizeof(char16_t));
    RegCloseKey(k);
    return true;
}

}  // namespace events_test
