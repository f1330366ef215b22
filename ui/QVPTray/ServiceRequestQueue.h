// The icon's side of the service requests: the current request, the three
// severity-band queues and the scheduler that hands the icon from one
// request to the next (pre-emption, time-out, yield, cancel).
#pragma once
#include <deque>
#include <string>

#include "QVPTray.h"
#include "desk/notifyicon.h"

namespace tray {

// The per-user mutex the requests' activations share.
inline constexpr const char16_t* kServiceRequestMutex = u"QVPU_SERVICEREQUEST_ACTIVATION";

// text into a fixed field with its terminator: cut to fit, never in the
// middle of a surrogate pair.
template <size_t N>
void CopyBounded(WCHAR (&field)[N], const std::u16string& text) {
    size_t n = std::min(text.size(), N - 1);
    if (n && n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] < 0xDC00) --n;
    std::fill(std::begin(field), std::end(field), u'\0');
    text.copy(field, n);
}

// What the icon lends the queue for one call.
struct IconSide {
    HWND hwnd;
    NOTIFYICONDATAW& record;
    bool active;
    IDOMFXModuleLoader* loader;
    // Requests below it are refused or dropped.
    ULONG serviceLevel;
};

class ServiceRequestQueue {
public:
    // Timer 0 of the icon window: the current request's time-out.
    static constexpr UINT_PTR kTimeoutTimer = 0;

    HRESULT Queue(const IconSide& icon, const VARIANT& request);
    HRESULT Cancel(const IconSide& icon, const VARIANT& request);
    HRESULT Schedule(const IconSide& icon, bool keepCurrent);
    // The current request's rollup closed after a pre-emption.
    HRESULT Yield(const IconSide& icon);
    // The icon's level changed.
    HRESULT ServiceLevelChanged(const IconSide& icon);
    // The icon leaves the notification area: the current request steps aside.
    void Deactivate(const IconSide& icon);
    // Every request let go, the current one cancelled.
    void Clear();

private:
    static ULONG SeverityOf(ITTMServiceRequest* r);
    void Enqueue(const qv::ComPtr<ITTMServiceRequest>& r);

    qv::ComPtr<ITTMServiceRequest> current_;
    std::deque<qv::ComPtr<ITTMServiceRequest>> bands_[3];
};

}  // namespace tray
