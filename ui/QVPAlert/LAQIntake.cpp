// The local alert queue's intake: documents delivered for its device,
// merged in the tray and forwarded to the tray from any other process.
#include "LocalAlertQueue.h"
#include "common/CallByName.h"

namespace alert {
namespace laq {

namespace {

// HKLM ...\Test "GetData_Alerts" as a REG_DWORD 0 turns the reads and their forwarding off.
bool DeviceReadsOff() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvanne\\Tessaly\\Test", 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD type = 0, value = 1, size = sizeof value;
    const bool off = RegQueryValueExA(key, "GetData_Alerts", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) == ERROR_SUCCESS &&
                     type == REG_DWORD && value == 0;
    RegCloseKey(key);
    return off;
}

}  // namespace

HRESULT CDSOLocalAlertQueue::ProcessDeviceXML(BSTR bstrDeviceXML) {
    static const char kName[] = "CDSOLocalAlertQueue::ProcessDeviceXML";
    // A forward can end the call without its exit line.
    bool traceExit = true;
    qv::BoundaryEntry(qv::ui::kBoundary, kName);
    const HRESULT hr = qv::ui::RunIn(qv::ui::kMapping, kName, [&] {
        const std::u16string_view text = qv::View(bstrDeviceXML);
        return InTray() ? Intake(text) : Forward(text, traceExit);
    });
    if (traceExit) qv::BoundaryExit(qv::ui::kBoundary, kName, hr);
    return hr;
}

// Outside the tray the tray's queue of the same id gets the document.
HRESULT CDSOLocalAlertQueue::Forward(std::u16string_view text, bool& traceExit) {
    static const char kName[] = "CDSOLocalAlertQueue::ProcessDeviceXML";
    if (DeviceReadsOff()) {
        QV_LOG(1, "%s - GetData OFF - blocking processing", kName);
        traceExit = false;
        return S_OK;
    }
    // The tray now has fresh data: the next poll waits a whole interval.
    SetPollTimer();
    qv::ComPtr<IDispatch> utilities;
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(u"ZEZOD.Utilities", &clsid);
    if (hr == S_OK) hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, utilities.put_void());
    if (hr == S_OK && !utilities) hr = E_POINTER;
    if (StepFailed(kName, hr, __LINE__)) return hr;
    hr = qv::CallByName(utilities.get(), u"RemoteScriptCall",
                        qv::Args().Text(u"QVPU:ttmicon").Text(DeliverXdmScript(id_.view(), text)).Bool(false));
    // The tray answers 1, which a sender passes on as S_FALSE.
    if (hr == S_FALSE) hr = S_OK;
    StepFailed(kName, hr, __LINE__);
    return hr;
}

// In the tray: the document dispatched by its root element.
HRESULT CDSOLocalAlertQueue::Intake(std::u16string_view text) {
    static const char kName[] = "CDSOLocalAlertQueue::ProcessDeviceXML";
    qv::Variant test;
    static_cast<IDOMFXObject*>(this)->GetAttribute(qv::Bstr(u"localizationTest"), 1, test.put());
    localizationTestMode_ = TextIs(test, u"true");
    if (!localizationTestMode_ && !firstDataPending_ && text == std::u16string_view(lastDeliveredXml_)) {
        QV_LOG(0x2000, "%s - skipping processing, unchanged XML delivered", kName);
        return S_OK;
    }
    QV_LOG(0x2000, "%s - processing delivered XML", kName);
    lastDeliveredXml_.assign(text);
    if (DebugDumpsWanted()) {
        qv::Bstr dump(text);
        WriteDebugDump(id_.view(), ";Device-XML", ".txt", dump.get());
    }
    HRESULT hr = S_OK;
    qv::ComPtr<IXMLDOMDocument2> doc = NewAlertDocument(hr);
    if (StepFailed(kName, hr, __LINE__)) return hr;
    if (StepFailed(kName, hr = LoadAlertText(doc.get(), text), __LINE__)) return hr;
    qv::ComPtr<IXMLDOMElement> root;
    if (StepFailed(kName, hr = doc->get_documentElement(root.put()), __LINE__)) return hr;
    if (!root) return StepFailed(kName, E_POINTER, __LINE__), E_POINTER;
    qv::Bstr rootName;
    if (StepFailed(kName, hr = root->get_nodeName(rootName.put()), __LINE__)) return hr;

    const std::u16string_view name = rootName.view();
    if (name == u"EventPayload") {
        QV_LOG(0x2000, "%s - received EventPayload", kName);
        if (version_ >= 2) {
            // The payload only says that something changed: the device is read in full.
            eventTriggeredRead_ = true;
            LAQGetData(VARIANT_TRUE);
            return S_OK;
        }
        hr = MergeAlerts(doc.get(), true);
    } else if (name == u"xdm:Device") {
        QV_LOG(0x2000, "%s - received xdm:Device", kName);
        hr = MergeAlerts(doc.get(), false);
        // A failed merge keeps the read's right to notify for the next one.
        if (hr == S_OK) eventTriggeredRead_ = false;
    } else if (name == u"SoftwareEvent") {
        QV_LOG(0x2000, "%s - received SoftwareEventPayload", kName);
        hr = MergeAlerts(doc.get(), true);
    } else if (name == u"SubscriptionEndPayload") {
        QV_LOG(0x2000, "%s - received SubscriptionEndPayload", kName);
        hr = Start();
    } else {
        QV_LOG(1, "%s - invalid EventPayload/SoftwareEvent/SubscriptionEndPayload/DeviceData XML or subscriptionID", kName);
        return E_INVALIDARG;
    }
    StepFailed(kName, hr, __LINE__);
    return hr;
}

LRESULT CDSOLocalAlertQueue::OnDataUpdate(bool& handled) {
    static const char kName[] = "CDSOLocalAlertQueue::OnDataUpdate";
    const HRESULT hr = Run(kName, [&] {
        QV_LOG(0x2000, "%s - receiving data from %S", kName, Txt(id_));
        return Reload();
    });
    handled = hr == S_OK;
    return 0;
}

// The block's text loaded as the list, under the block's lock until saved.
HRESULT CDSOLocalAlertQueue::Reload() {
    static const char kName[] = "CDSOLocalAlertQueue::OnDataUpdate";
    if (!Lock()) return StepFailed(kName, E_FAIL, __LINE__), E_FAIL;
    struct Unlocker {
        CDSOLocalAlertQueue* self;
        ~Unlocker() { self->Unlock(false); }
    } unlock{this};
    const std::u16string text = DataText();
    if (text.empty() || GetDataSize() % 2 != 0) return StepFailed(kName, E_FAIL, __LINE__), E_FAIL;
    HRESULT hr = S_OK;
    qv::ComPtr<IXMLDOMDocument2> doc = NewAlertDocument(hr);
    if (StepFailed(kName, hr, __LINE__)) return hr;
    if (StepFailed(kName, hr = LoadAlertText(doc.get(), text), __LINE__)) return hr;
    qv::ComPtr<IXMLDOMElement> root;
    qv::ComPtr<IXMLDOMNode> node;
    if (StepFailed(kName, hr = doc->get_documentElement(root.put()), __LINE__)) return hr;
    if (!root || FAILED(root->QueryInterface(IID_IXMLDOMNode, node.put_void()))) return StepFailed(kName, E_POINTER, __LINE__), E_POINTER;
    hr = DoSave(node.get(), nullptr);
    StepFailed(kName, hr, __LINE__);
    return hr;
}

}  // namespace laq
}  // namespace alert
