// The icon's arbitration between service requests: one current request,
// the others in three bands by severity (highest band first, in each band
// by descending severity, equal ones in arrival order).
#include "ServiceRequestQueue.h"

#include "DOMFXObjectList.h"
#include "common/ComText.h"
#include "com/owners.h"

namespace tray {
namespace {

// The band of a severity, 0 the lowest.
size_t BandOf(ULONG severity) { return severity <= 100 ? 0 : severity <= 200 ? 1 : 2; }

std::u16string IdOf(ITTMServiceRequest* r) {
    qv::ComPtr<IDOMFXObject> o;
    r->QueryInterface(IID_IDOMFXObject, o.put_void());
    qv::Bstr id;
    if (o) o->get_Id(id.put());
    return id.str();
}

// Whether v names r: by its non-empty id, or as the same object.
bool Names(const VARIANT& v, ITTMServiceRequest* r, ITTMServiceRequest* object) {
    if (v.vt == VT_BSTR) {
        const std::u16string id = IdOf(r);
        return !id.empty() && id == qv::View(v.bstrVal);
    }
    return object && object == r;
}

}  // namespace

ULONG ServiceRequestQueue::SeverityOf(ITTMServiceRequest* r) {
    ULONG s = 0;
    r->get_Severity(&s);
    return s;
}

void ServiceRequestQueue::Enqueue(const qv::ComPtr<ITTMServiceRequest>& r) {
    const ULONG s = SeverityOf(r.get());
    auto& band = bands_[BandOf(s)];
    auto at = std::find_if(band.begin(), band.end(), [&](const auto& q) { return SeverityOf(q.get()) < s; });
    band.insert(at, r);
}

HRESULT ServiceRequestQueue::Queue(const IconSide& icon, const VARIANT& v) {
    qv::ComPtr<ITTMServiceRequest> r;
    if (v.vt == VT_BSTR) {
        if (!icon.loader) return E_FAIL;
        qv::Variant none;
        qv::ComPtr<IUnknown> made;
        if (FAILED(icon.loader->LoadModule(v, qv::Bstr(u"").get(), none.v, none.v, made.put())) || !made) return E_FAIL;
        made->QueryInterface(IID_ITTMServiceRequest, r.put_void());
    } else if (IUnknown* o = domfx::ObjectIn(v)) {
        o->QueryInterface(IID_ITTMServiceRequest, r.put_void());
    }
    if (!r) return E_FAIL;
    const ULONG severity = SeverityOf(r.get());
    if (severity < icon.serviceLevel) return E_FAIL;
    if (!current_) {
        current_ = r;
        return icon.active ? Schedule(icon, true) : S_FALSE;
    }
    if (SeverityOf(current_.get()) < severity && current_->Deactivate(ePreempted) == S_OK) {
        qv::ComPtr<ITTMServiceRequest> previous = current_;
        current_ = r;
        if (icon.active) Schedule(icon, true);
        Enqueue(previous);
        return S_OK;
    }
    Enqueue(r);
    return S_OK;
}

HRESULT ServiceRequestQueue::Cancel(const IconSide& icon, const VARIANT& v) {
    if (!current_) return S_FALSE;
    qv::ComPtr<ITTMServiceRequest> object;
    if (IUnknown* o = domfx::ObjectIn(v)) o->QueryInterface(IID_ITTMServiceRequest, object.put_void());
    if (v.vt != VT_BSTR && !object) return S_FALSE;
    if (Names(v, current_.get(), object.get())) return icon.active ? Schedule(icon, false) : S_OK;
    // A queued request leaves its queue; the one shown stays.
    for (size_t b = 3; b-- > 0;) {
        auto& band = bands_[b];
        auto it = std::find_if(band.begin(), band.end(), [&](const auto& q) { return Names(v, q.get(), object.get()); });
        if (it != band.end()) {
            band.erase(it);
            return S_OK;
        }
    }
    return S_FALSE;
}

HRESULT ServiceRequestQueue::Schedule(const IconSide& icon, bool keepCurrent) {
    KillTimer(icon.hwnd, kTimeoutTimer);
    // A click or a closing rollup after the icon left shows nothing.
    if (!keepCurrent && !icon.active) return S_OK;
    if (!keepCurrent) {
        if (current_) {
            // A rollup on screen closes first and then asks again.
            if (current_->Deactivate(eCancel) != S_OK) return S_OK;
            current_ = nullptr;
        }
        for (;;) {
            auto band = std::find_if(std::rbegin(bands_), std::rend(bands_), [](const auto& q) { return !q.empty(); });
            if (band == std::rend(bands_)) break;
            qv::ComPtr<ITTMServiceRequest> next = band->front();
            band->pop_front();
            if (SeverityOf(next.get()) >= icon.serviceLevel) {
                current_ = next;
                break;
            }
            next->Deactivate(eCancel);
        }
    }
    if (!keepCurrent || !Shell_NotifyIconW(NIM_ADD, &icon.record)) Shell_NotifyIconW(NIM_MODIFY, &icon.record);
    if (!current_) return S_OK;
    qv::Bstr record;
    *record.put() = SysAllocStringByteLen(reinterpret_cast<const char*>(&icon.record), sizeof icon.record);
    HRESULT hr = current_->Activate(record.get());
    ULONG timeout = 0;
    if (SUCCEEDED(hr) && SUCCEEDED(current_->get_Timeout(&timeout)) && timeout)
        SetTimer(icon.hwnd, kTimeoutTimer, std::max<ULONG>(timeout, 256), nullptr);
    return hr;
}

HRESULT ServiceRequestQueue::Yield(const IconSide& icon) {
    if (current_) {
        qv::ComPtr<ITTMServiceRequest> yielding = current_;
        if (SeverityOf(yielding.get()) <= 300) Enqueue(yielding);
        yielding->Deactivate(ePreempted);
        current_ = nullptr;
    }
    return Schedule(icon, false);
}

HRESULT ServiceRequestQueue::ServiceLevelChanged(const IconSide& icon) {
    if (current_ && icon.active && SeverityOf(current_.get()) < icon.serviceLevel) return Schedule(icon, false);
    return S_OK;
}

void ServiceRequestQueue::Deactivate(const IconSide& icon) {
    KillTimer(icon.hwnd, kTimeoutTimer);
    if (current_) current_->Deactivate(ePreempted);
}

void ServiceRequestQueue::Clear() {
    if (current_) current_->Deactivate(eCancel);
    current_ = nullptr;
    for (auto& band : bands_) band.clear();
}

}  // namespace tray
