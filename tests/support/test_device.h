// A device of the test's own, as the engine hands one to the inbox and the
// data adapters: fixed fields, setters refused.
#pragma once
#include <string>
#include <utility>

#include "IDevice.h"
#include "com/object.h"
#include "common/Component.h"

namespace qv::test {

// Serves fixed device values through IDevice, so code that takes a device can be tested without
// the engine. The constructor moves the four values into members that no method changes
// afterwards, which is why the getters need no lock. Text getters go through ReturnText, the type
// is cast to DeviceIDType on the way out, and the setters answer E_NOTIMPL. The private destructor
// keeps callers from deleting an instance directly; Device below makes one and returns it in a
// ComPtr.
class TestDevice final : public qv::ComObject<TestDevice, qv::DispatchImpl<TestDevice, IDevice>> {
public:
    TestDevice(std::u16string id, LONG type, std::u16string name, std::u16string model)
        : id_(std::move(id)), name_(std::move(name)), model_(std::move(model)), type_(type) {}
    HRESULT get_FriendlyName(BSTR* out) override { return qv::ReturnText(name_, out); }
    HRESULT put_FriendlyName(BSTR) override { return E_NOTIMPL; }
    HRESULT get_ID(BSTR* out) override { return qv::ReturnText(id_, out); }
    HRESULT put_ID(BSTR) override { return E_NOTIMPL; }
    HRESULT get_IDType(DeviceIDType* out) override { return *out = static_cast<DeviceIDType>(type_), S_OK; }
    HRESULT put_IDType(DeviceIDType) override { return E_NOTIMPL; }
    HRESULT get_DeviceModel(BSTR* out) override { return qv::ReturnText(model_, out); }
    HRESULT put_DeviceModel(BSTR) override { return E_NOTIMPL; }

private:
    ~TestDevice() override = default;
    std::u16string id_, name_, model_;
    LONG type_;
};

inline qv::ComPtr<IDevice> Device(const char16_t* id, LONG type = HostName, const char16_t* model = u"Model X",
                                  const char16_t* name = u"Front desk") {
    return TestDevice::Make<IDevice>(id, type, name, model);
}

}  // namespace qv::test
