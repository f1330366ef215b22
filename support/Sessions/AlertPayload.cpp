// The alerts: which prescriptions the inbox holds for one device, as the
// utility's alert pages read them, and their delivery.
#include <string>
#include "Sessions.h"
#include "base/strconv.h"
#include "common/CPComPtr.h"
#include "common/ComText.h"
#include "common/DeviceNamespaces.h"
#include "common/XMLWriter.h"

namespace sessions {
namespace {

std::string Escaped(std::u16string_view text) { return qv::XmlEscaped(qv::XmlUtf8(qv::ToUtf8(text))); }

const char* SeverityWord(ISolution* s) {
    qv::ComPtr<IMetaData> meta;
    Severity level = Severity_information;
    if (FAILED(s->get_MetaData(meta.put())) || !meta || FAILED(meta->get_Severity(&level))) return "Info";
    if (level == Severity_critical) return "Error";
    return level == Severity_nonCritical ? "Warning" : "Info";
}

std::u16string Text(IInformation* info, HRESULT (IInformation::*get)(BSTR*)) {
    qv::Bstr b;
    if (!info || FAILED((info->*get)(b.put()))) return {};
    return std::u16string(qv::View(b.get()));
}

// The listed prescriptions' alerts, or the failure that stopped the listing.
HRESULT WriteAlerts(BSTR app, BSTR deviceId, const KnownSolutions* known, std::string& out) {
    qv::ComPtr<IPrescriptionsInbox> inbox;
    qv::ComPtr<ISolutionsManager> manager;
    HRESULT hr = qv::CreateByProgId(VIPROGID_PrescriptionsInbox, inbox);
    if (SUCCEEDED(hr)) hr = inbox->put_Application(app);
    if (SUCCEEDED(hr)) hr = qv::CreateByProgId(VIPROGID_SolutionsManager, manager);
    if (SUCCEEDED(hr)) hr = manager->put_Application(app);
    qv::ComPtr<IPrescriptions> list;
    if (SUCCEEDED(hr)) hr = inbox->get_Prescriptions(deviceId, list.put());
    LONG n = 0;
    if (SUCCEEDED(hr)) hr = list ? list->get_Count(&n) : E_POINTER;
    if (FAILED(hr)) return hr;
    for (LONG i = 1; i <= n; ++i) {
        qv::ComPtr<IPrescription> p;
        qv::Bstr id;
        qv::ComPtr<ISolution> s;
        if (FAILED(list->get_Item(i, p.put())) || !p || FAILED(p->get_solutionID(id.put()))) continue;
        const auto at = known ? known->find(qv::View(id.get())) : KnownSolutions::const_iterator();
        if (known && at != known->end() && at->second) s = at->second;
        else if (FAILED(manager->GetSolution(id.get(), s.put()))) s = nullptr;
        if (!s) continue;
        qv::ComPtr<IInformation> info;
        if (FAILED(s->get_information(info.put()))) info = nullptr;
        out += "<dd:Alert>\n<dd:ID>" + Escaped(qv::View(id.get())) + "</dd:ID>\n<dd:Category>Aurnell</dd:Category>\n";
        out += std::string("<dd:Severity>") + SeverityWord(s.get()) + "</dd:Severity>\n";
        for (auto [tag, get] : {std::pair{"SD_String", &IInformation::get_Title}, {"LD_String", &IInformation::get_Summary}}) {
            const std::string t = Escaped(Text(info.get(), get));
            out += t.empty() ? "<" + std::string(tag) + "/>\n" : "<" + std::string(tag) + ">" + t + "</" + tag + ">\n";
        }
        out += "</dd:Alert>\n";
    }
    return S_OK;
}

}  // namespace

HRESULT BuildAlertPayload(BSTR app, BSTR deviceId, BSTR* payload, const KnownSolutions* known) {
    if (!app || !deviceId || !payload) return E_POINTER;
    *payload = nullptr;
    if (!SysStringLen(app)) return E_INVALIDARG;
    const std::string device = Escaped(qv::View(deviceId));
    std::string alerts;
    HRESULT hr = WriteAlerts(app, deviceId, known, alerts);
    std::string text = "<Payload>\n<Plugin>TTMAurnell</Plugin>\n";
    text += device.empty() ? "<deviceURI/>\n" : "<deviceURI>" + device + "</deviceURI>\n";
    const std::string open = "<dd:DeviceAlerts xmlns:dd=\"" + qv::ToUtf8(qv::devicens::kDictionaries) + "\"";
    text += alerts.empty() ? open + "/>\n" : open + ">\n" + alerts + "</dd:DeviceAlerts>\n";
    text += "</Payload>\n";
    return qv::ReturnText(qv::ToUtf16(text), payload) == S_OK ? hr : E_OUTOFMEMORY;
}

HRESULT PostAlert(BSTR payload, IAutomatedSupportClientApplication2* client) {
    if (!payload) return E_POINTER;
    if (client && SUCCEEDED(client->Notify(payload))) return S_OK;
    const std::u16string event = u"<SoftwareEvent><Properties><SubscriptionID>AurnellAlert</SubscriptionID></Properties>" +
                                 std::u16string(qv::View(payload)) + u"</SoftwareEvent>";
    qv::ComPtr<IOutsideEventManager> outside;
    HRESULT hr = qv::CreateByProgId(u"RUVIVOV.EventManagerEx", outside);
    if (FAILED(hr)) return hr;
    qv::Bstr info;
    return outside->PostEvent(qv::Bstr(event).get(), info.put());
}

}  // namespace sessions
