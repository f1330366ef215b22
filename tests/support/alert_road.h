// What the programs that drive one alert's road share: the printer's
// subscription for the alert client's receiver, the tray document's icon
// owning "QVPU:ttmicon" with its script, and a pump of the thread's windows
// and main loop.
#pragma once
#include <glib.h>

#include <functional>
#include <string>

#include "ui/ui.h"
#include "window_pump.h"

namespace qv::test::alert_road {

// A printer's alerts, delivered by the event manager to "ZEZOD.AlertReceiver".
inline std::u16string ReceiverSubscription(const std::u16string& cookie) {
    return u"<SubscriptionInfo><EventName>PrinterAlert</EventName><ReliabilityOption>ON</ReliabilityOption>"
           u"<ClientCookie>" + cookie + u"</ClientCookie><ConsumerInterface>progID:ZEZOD.AlertReceiver</ConsumerInterface>"
           u"<FilterProperties/></SubscriptionInfo>";
}

// The module map entries of the icon and its script.
inline const char16_t kIconModules[] = u"<Module id='TaskTrayIcon' progid='ZEZOD.TTMTaskTrayIcon'/>"
                                       u"<Module id='Script' progid='ZEZOD.DOMFXScript'/>";
// The icon "ttmicon" with its script.
inline std::u16string IconElement(const std::u16string& script) {
    return u"<TaskTrayIcon id='ttmicon'><Script>" + script + u"</Script></TaskTrayIcon>";
}

// Serves the thread's windows and main loop until done() or the time passes.
inline bool Until(const std::function<bool()>& done, unsigned ms) { return qv::test::PumpWindowsUntil(done, ms); }

}  // namespace qv::test::alert_road
