// "DIZORAZU.Devices": the devices of a session, in the order they were added.
#include <mutex>
#include <vector>
#include "AutomatedSupportManagerLib.h"
#include "Devices.h"
#include "ItemList.h"

namespace sessions {
namespace {

class CDevices final : public qv::ComObject<CDevices, qv::DispatchImpl<CDevices, IDevices>> {
public:
    QV_DECL_IDevices

private:
    ~CDevices() override = default;
    // The enumerator and sessions on other threads read while the client adds.
    std::mutex m_;
    std::vector<qv::ComPtr<IDevice>> items_;
};

HRESULT CDevices::get__NewEnum(IUnknown** out) {
    if (!out) return E_POINTER;
    std::lock_guard<std::mutex> l(m_);
    auto snapshot = std::make_shared<const std::vector<qv::ComPtr<IDevice>>>(items_);
    return qv::support::ItemEnum<IDevice>::CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(out), snapshot,
                                                          size_t{0});
}

HRESULT CDevices::get_Item(LONG index, IDevice** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::lock_guard<std::mutex> l(m_);
    if (index < 1 || index > static_cast<LONG>(items_.size())) return E_INVALIDARG;
    return items_[index - 1]->QueryInterface(IID_IDevice, reinterpret_cast<void**>(out));
}

HRESULT CDevices::get_Count(LONG* out) {
    if (!out) return E_POINTER;
    std::lock_guard<std::mutex> l(m_);
    *out = static_cast<LONG>(items_.size());
    return S_OK;
}

HRESULT CDevices::Add(IDevice* d) {
    if (!d) return E_POINTER;
    std::lock_guard<std::mutex> l(m_);
    items_.emplace_back(d);
    return S_OK;
}

HRESULT CDevices::Remove(LONG index) {
    qv::ComPtr<IDevice> gone;  // released outside the lock
    std::lock_guard<std::mutex> l(m_);
    if (index < 1 || index > static_cast<LONG>(items_.size())) return E_INVALIDARG;
    gone = std::move(items_[index - 1]);
    items_.erase(items_.begin() + (index - 1));
    return S_OK;
}

HRESULT CDevices::Clear() {
    std::vector<qv::ComPtr<IDevice>> gone;
    std::lock_guard<std::mutex> l(m_);
    gone.swap(items_);
    return S_OK;
}

}  // namespace

HRESULT CreateDevices(IUnknown* outer, REFIID riid, void** ppv) { return CDevices::CreateInstance(outer, riid, ppv); }

}  // namespace sessions
