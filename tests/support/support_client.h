// A support client application of the test's own, made in process under a
// ProgID until the object goes: its device list is the devices given, its
// sendFile keeps what it was handed (the device's ID and the file's bytes)
// and answers sendAnswer, prompt keeps its text and answers promptAnswer. Links qvidl_AutomatedSupportManagerLib.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AutomatedSupportManagerLib.h"
#include "com/dispatch.h"
#include "common/ComText.h"
#include "qvtest.h"
#include "registration.h"

namespace qv::test {

struct ClientState {
    std::mutex lock;
    std::vector<qv::ComPtr<IDevice>> devices;
    HRESULT sendAnswer = E_NOTIMPL;
    std::vector<std::pair<std::u16string, std::string>> sent;  // (device ID, bytes)
    int enumerations = 0;
    HRESULT promptAnswer = S_OK;
    std::vector<std::u16string> prompted;
};

inline ClientState& TheClient() {
    static ClientState s;
    return s;
}

class FixtureDevices final : public qv::ComObject<FixtureDevices, qv::DispatchImpl<FixtureDevices, IDevicesEnumerator>> {
public:
    HRESULT Enumerate(IDevices* devices) override {
        if (!devices) return E_POINTER;
        std::lock_guard l(TheClient().lock);
        ++TheClient().enumerations;
        for (auto& d : TheClient().devices)
            if (HRESULT hr = devices->Add(d.get()); FAILED(hr)) return hr;
        return S_OK;
    }

private:
    ~FixtureDevices() override = default;
};

class FixtureClient final
    : public qv::ComObject<FixtureClient, qv::DispatchImpl<FixtureClient, IAutomatedSupportClientApplication2>> {
public:
    HRESULT prompt(BSTR text) override {
        std::lock_guard l(TheClient().lock);
        TheClient().prompted.emplace_back(qv::View(text));
        return TheClient().promptAnswer;
    }
    HRESULT GetDevicesEnumerator(IDevicesEnumerator** out) override {
        if (!out) return E_POINTER;
        return FixtureDevices::CreateInstance(nullptr, IID_IDevicesEnumerator, reinterpret_cast<void**>(out));
    }
    HRESULT Notify(BSTR) override { return S_OK; }
    HRESULT sendFile(IDevice* device, BSTR path) override {
        qv::Bstr id;
        if (device) device->get_ID(id.put());
        std::lock_guard l(TheClient().lock);
        TheClient().sent.emplace_back(std::u16string(qv::View(id.get())), ReadFile(qv::ToUtf8(qv::View(path))));
        return TheClient().sendAnswer;
    }

private:
    ~FixtureClient() override = default;
};

// The fixture client under progId while it lives, its state fresh.
class ScopedClient {
public:
    explicit ScopedClient(const char* progId) {
        {
            std::lock_guard l(TheClient().lock);
            TheClient().devices.clear();
            TheClient().sent.clear();
            TheClient().sendAnswer = E_NOTIMPL;
            TheClient().enumerations = 0;
            TheClient().promptAnswer = S_OK;
            TheClient().prompted.clear();
        }
        static const GUID kClsid = {0x5c1f0e2a, 0x7b3d, 0x4e19, {0x9a, 0x64, 0x2d, 0x8e, 0x31, 0xf0, 0x47, 0xb5}};
        RegisterFixtureClassObject<FixtureClient>(progId, kClsid, &cookie_);
    }
    ~ScopedClient() {
        if (cookie_) CoRevokeClassObject(cookie_);
    }
    ScopedClient(const ScopedClient&) = delete;
    ScopedClient& operator=(const ScopedClient&) = delete;

private:
    DWORD cookie_ = 0;
};

}  // namespace qv::test
