// What the support end-to-end tests share: the utility as
// scripts/start-utility --simulated starts it on the rig's display, a real
// panel, the support payloads and events, the support page's rows.
#pragma once
#include <gio/gio.h>

#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "AutomatedSupportManagerLib.h"
#include "QVPDOMFX.h"
#include "IPrescriptionsInbox.h"
#include "SolutionsEngineLib.h"
#include "SupportClient.h"
#include "WorkflowContracts.h"
#include "base/strconv.h"
#include "com/connpoint.h"
#include "event_sink.h"
#include "fs/fs.h"
#include "own_loopback.h"
#include "peer.h"
#include "registration.h"
#include "support_sim.h"
#include "window_pump.h"
#include "component_host.h"
#include "comtest.h"
#include "common/CPComPtr.h"
#include "common/ComText.h"
#include "common/XMLWriter.h"
#include "desktop.h"
#include "installed_desktop.h"
#include "notification_server.h"
#include "panel.h"
#include "qvtest.h"
#include "utility_run.h"
#include "webview.h"


namespace qv::test::support_e2e {

inline const char16_t kSupportWindow[] = u"QVPU:supportalerts";
inline const char16_t kDictionaries[] = u"http://schemas.qv-imaging.example/schemas/imaging/con/dictionaries/1.0/";

struct Alert {
    std::u16string id, severity, title, summary;
};

// A support payload for one printer, as the session manager writes it.
inline std::u16string Payload(const std::u16string& device, const std::vector<Alert>& alerts) {
    std::u16string text = u"<Payload>\n<Plugin>TTMAurnell</Plugin>\n<deviceURI>" + device + u"</deviceURI>\n<dd:DeviceAlerts xmlns:dd=\"" +
                          kDictionaries + u"\">\n";
    for (const Alert& a : alerts)
        text += u"<dd:Alert>\n<dd:ID>" + a.id + u"</dd:ID>\n<dd:Category>Aurnell</dd:Category>\n<dd:Severity>" + a.severity +
                u"</dd:Severity>\n<SD_String>" + a.title + u"</SD_String>\n<LD_String>" + a.summary + u"</LD_String>\n</dd:Alert>\n";
    return text + u"</dd:DeviceAlerts>\n</Payload>\n";
}

// The software event the utility's support plug-in hands its event manager.
inline HRESULT DeliverSupportEvent(const std::u16string& payload) {
    qv::ComPtr<IPUComBaseClient> em;
    HRESULT hr = qv::CreateByProgId(u"RADIZ.EventManagerEx", em);
    if (FAILED(hr)) return hr;
    const std::u16string event = u"<SoftwareEvent><Properties><SubscriptionID>AurnellAlert</SubscriptionID></Properties>" + payload +
                                 u"</SoftwareEvent>";
    BSTR exc = nullptr;
    hr = em->Deliver(qv::Bstr(event).get(), &exc);
    SysFreeString(exc);
    return hr;
}

// The port of the simulated printer the script started, from its output.
inline int SimulatedPort(const std::string& output) {
    const std::string mark = "simulated printer at http://127.0.0.1:";
    const size_t at = output.find(mark);
    return at == std::string::npos ? 0 : std::atoi(output.c_str() + at + mark.size());
}

// The support page's rows as "printer|title|summary", joined by "; " (a window title: keep it short).
inline const char16_t kRowsJs[] =
    u"(Array.prototype.map.call(document.querySelectorAll('#support tr.alert'), function (r) {"
    u" return r.querySelector('.printer').textContent + '|' + r.querySelector('.title').textContent + '|' +"
    u" r.querySelector('.summary').textContent; }).sort().join('; ') || document.getElementById('alert').textContent)";

// The titles of the page's rows, sorted.
inline const char16_t kTitlesJs[] =
    u"(Array.prototype.map.call(document.querySelectorAll('#support tr.alert .title'), function (t) { return t.textContent; })"
    u".sort().join('; ') || document.getElementById('alert').textContent)";

// The modification time of a file, or the epoch when there is none.
inline std::chrono::system_clock::time_point Modified(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {};
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

class SupportEndToEnd : public qv::test::InstalledDesktopTest {
protected:
    void TearDown() override {
        run_.Kill();
        InstalledDesktopTest::TearDown();
    }
    // The tray's status-notifier item once its icon shows on the panel; empty when it never came, with what the
    // panel saw in trayMissing_.
    std::string TrayItem(const qv::test::Panel& panel, uint32_t colour) {
        const bool drawn =
            qv::test::WaitUntil([&] { return qv::test::Screen::Take().Count(colour, 12, 0, panel.height()) >= 40; }, 90000);
        std::string item = panel.Item("StatusNotifierItem-", 30000);
        if (item.empty())
            trayMissing_ = std::string("no item registered with the panel's watcher; the icon's colour ") +
                           (drawn ? "showed" : "never showed") + " on the panel; the panel's log:\n" + panel.Log() + "\n";
        return item;
    }
    std::string trayMissing_;
    // A screenshot for a person to look at: into QV_SHOT_DIR when set, else the test's root.
    void Shot(const std::string& name) {
        const char* dir = getenv("QV_SHOT_DIR");
        qv::test::RunCommand("import -window root '" + (dir ? std::string(dir) : root()) + "/" + name + ".png' 2>&1");
    }
    qv::test::UtilityRun run_{root() + "/start-utility.out"};
};

}  // namespace qv::test::support_e2e
