// "ZEZOD.DSOLocalAlertQueue": one device's alert list, a child of the
// device's archive fragment. Its Alert children are the alerts; a save
// stores the list through the fragment, announces a changed set of alerts
// and, in the tray, hands the text to the queue's copies in other processes.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "ActiveScript.h"
#include "AlertClasses.h"
#include "AlertDataSource.h"
#include "AlertNamespaces.h"
#include "CommonUse.h"
#include "DMSharedMemMgr.h"
#include "EventHandlerDispContainer.h"
#include "QVPAlert.h"
#include "QVPDDM.h"
#include "com/connpoint.h"
#include "common/WorkerThread.h"
#include "common/XMLDomHelpers.h"
#include "fs/fs.h"
#include "proc/proc.h"
#include "registry/registry.h"

namespace alert {
// Declarations of the local alert queue shared by its source files.
namespace laq {

// One device read, built by the queue and used by its worker thread.
struct GetDataRequest {
    std::u16string context, xdmPath, xdmPrefixes, queueId, address;
    // Stand-alone mode: the device's document read from the installation.
    std::u16string standAloneDocument;
    bool standAlone = false;
    // Made by the worker on first use and kept for the next reads.
    qv::ComPtr<IUnknown> service, access, utilities;
    HWND restart = nullptr;
    std::atomic<bool> queueGone{false};
};

// The queue's one worker thread at a time. The worker holds the request, so
// it may outlive its queue: a queue that goes lets a running worker go
// rather than join it, as its hand-over may wait for the thread that
// releases the queue; a gone queue's window is not asked to poll again.
class GetDataWorker {
public:
    GetDataWorker() : request_(std::make_shared<GetDataRequest>()) {}
    GetDataWorker(const GetDataWorker&) = delete;
    GetDataWorker& operator=(const GetDataWorker&) = delete;
    ~GetDataWorker() {
        request_->queueGone = true;
        thread_.Detach();
    }
    GetDataRequest& Request() { return *request_; }
    bool Running() const { return thread_.Running(); }
    // False when the thread cannot be made.
    bool Start(void (*work)(GetDataRequest&)) {
        try {
            return thread_.Start([r = request_, work](qv::WorkerThread::Control&) { work(*r); });
        } catch (...) {
            return false;
        }
    }

private:
    std::shared_ptr<GetDataRequest> request_;
    qv::WorkerThread thread_;
};

const qv::ErrorSource kErrors{u"ZEZOD.DSOLocalAlertQueue", &IID_IDSOLocalAlertQueue, 1, {}};
constexpr char kSource[] = ".\\DSOLocalAlertQueue";
constexpr char16_t kAddRemove[] = u"OnLAQAlertAddRemove";
constexpr DISPID kAddRemoveId = 3;

using IdList = std::vector<std::u16string>;

// Ordinal order of UTF-16 code units, duplicates kept.
inline void SortIds(IdList& ids) { std::sort(ids.begin(), ids.end()); }

inline bool TextIs(const qv::Variant& v, std::u16string_view text) { return v.v.vt == VT_BSTR && qv::View(v.v.bstrVal) == text; }

// A new "MSXML2.DOMDocument.4.0"; the failure in hr.
qv::ComPtr<IXMLDOMDocument2> NewAlertDocument(HRESULT& hr);
// loadXML's result, S_FALSE for text that is not well formed (its parse error logged).
HRESULT LoadAlertText(IXMLDOMDocument* doc, std::u16string_view text);
// True (after logging the line trace) for any result but S_OK.
inline bool StepFailed(const char* name, HRESULT hr, int line) {
    if (hr == S_OK) return false;
    LogError(name, hr, kSource, line);
    return true;
}

class CDSOLocalAlertQueue final
    : public qv::ui::EventClass<AlertDataSource, CDSOLocalAlertQueue, IDSOLocalAlertQueue, _IDSOLocalAlertQueueEvents>,
      public ddm::CDMSharedMemMgr {
public:
    static constexpr qv::ui::ClassNames kNames{u"DSOLocalAlertQueue", CLSID_DSOLocalAlertQueue, kErrors};

    CDSOLocalAlertQueue() : EventClassImpl(u"DSOLocalAlertQueue") {}

    HRESULT ParseXML(VARIANT XML, BSTR NamespaceContext, VARIANT XMLModuleLoader, VARIANT Param) override {
        static const char kName[] = "CDSOLocalAlertQueue::ParseXML";
        return Run(kName, [&] { return Parse(XML, NamespaceContext, XMLModuleLoader, Param); });
    }

    HRESULT Start() override;
    HRESULT Stop() override;
    HRESULT ProcessDeviceXML(BSTR bstrDeviceXML) override;
    HRESULT AlertSettingsChange() override;
    HRESULT RemoveLAQ(IDispatch* pMAQ) override;
    HRESULT LAQGetData(VARIANT_BOOL bFull) override;
    HRESULT SetAttribute(BSTR Attribute, VARIANT newVal) override;

    HRESULT Dismiss(BSTR bstrAlertID, BSTR* bstrAlertListXML) override {
        if (bstrAlertListXML) *bstrAlertListXML = nullptr;
        return MarkOne("CDSOLocalAlertQueue::Dismiss", bstrAlertID, u"Dismissed");
    }
    HRESULT Viewed(BSTR bstrAlertID) override { return MarkOne("CDSOLocalAlertQueue::Viewed", bstrAlertID, u"Viewed"); }
    HRESULT DismissAll(BSTR, BSTR* bstrAlertListXML) override {
        if (bstrAlertListXML) *bstrAlertListXML = nullptr;
        return MarkSubscribed("CDSOLocalAlertQueue::DismissAll", u"Dismissed", false);
    }
    HRESULT ViewedAll(BSTR) override { return MarkSubscribed("CDSOLocalAlertQueue::ViewedAll", u"Viewed", true); }

    HRESULT RemoveAlert(VARIANT vbstrAlertID) override {
        static const char kName[] = "CDSOLocalAlertQueue::RemoveAlert";
        return Run(kName, [&] {
            HRESULT hr = S_OK;
            if (vbstrAlertID.vt == VT_BSTR) {
                qv::ComPtr<IDOMFXObject> removed;
                hr = static_cast<IDOMFXObject*>(this)->Remove(vbstrAlertID, removed.put());
                if (hr != S_OK) {
                    LogError(kName, hr, kSource, __LINE__);
                } else {
                    hr = DoSave(nullptr, nullptr);
                    if (hr != S_OK) LogError(kName, hr, kSource, __LINE__);
                    lastDeliveredXml_.clear();
                }
            }
            return hr;
        });
    }

private:
    ~CDSOLocalAlertQueue() override { DestroySharedWindow(); }

    HRESULT Parse(VARIANT& XML, BSTR NamespaceContext, VARIANT& XMLModuleLoader, VARIANT& Param) {
        static const char kName[] = "CDSOLocalAlertQueue::ParseXML";
        context_ = DocumentContext();
        LogEnd();
        LogInit(context_ == u"alertclient" ? "ZEZOD.TTM.AlertClient" : "ZEZOD.TBX.AlertClient");

        IDOMFXObject* device = DeviceEntry();
        qv::Variant supported;
        if (device && device->GetAttribute(qv::Bstr(u"supported"), 1, supported.put()) == S_OK && supported.v.vt == VT_BSTR &&
            qv::EqualsNoCaseAscii(qv::View(supported.v.bstrVal), u"true"))
            supported_ = true;

        qv::ComPtr<IXMLDOMDocument2> doc;
        qv::ComPtr<IXMLDOMNode> element;
        if (XML.vt == VT_BSTR) {
            doc = qv::dom::CreateDocument();
            if (!doc) return S_FALSE;
            doc->put_validateOnParse(VARIANT_FALSE);
            if (!qv::dom::LoadXml(doc.get(), qv::View(XML.bstrVal))) return S_FALSE;
            if (auto root = qv::dom::DocumentElement(doc.get())) root->QueryInterface(IID_IXMLDOMNode, element.put_void());
        } else if (IUnknown* p = domfx::ObjectIn(XML)) {
            qv::ComPtr<IXMLDOMElement> e;
            p->QueryInterface(IID_IXMLDOMElement, e.put_void());
            if (e) e->QueryInterface(IID_IXMLDOMNode, element.put_void());
        }
        // Text that gives no element configures nothing.
        if (!element) return S_FALSE;

        const auto attrs = TakeElement(element.get(), NamespaceContext, XMLModuleLoader);
        type_ = qv::Bstr(qv::dom::NodeName(element.get()));
        auto id = attrs.find(u"id");
        if (id != attrs.end()) {
            id_ = qv::Bstr(id->second);
        } else {
            const std::u16string made = u"LAQ;" + (device ? domfx::IdOf(device) : std::u16string());
            id_ = qv::Bstr(made);
            fields_[u"id"] = Field{nullptr, made};
        }
        AddToIdMap(Param);
        if (auto on = attrs.find(u"onlaqalertaddremove"); on != attrs.end()) ConnectScriptEvent(u"OnLAQAlertAddRemove", on->second);
        HRESULT hr = ParseFields(element.get(), Param, XMLModuleLoader);
        if (!sharedMemoryReady_) {
            InitSharedMemMgr(id_.view(), u"", 10000);
            sharedMemoryReady_ = true;
        }
        if (sortedAlertIds_.empty()) hr = SortedIds(sortedAlertIds_);
        if (pollInterval_ == 0) pollInterval_ = static_cast<uint32_t>(Number(u"pollInterval"));

        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvanne\\Tessaly\\Test", 0, KEY_READ, &key) == ERROR_SUCCESS) {
            DWORD type = 0, value = 0, size = sizeof value;
            if (RegQueryValueExA(key, "IdleSkipLimit", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) == ERROR_SUCCESS &&
                type == REG_DWORD) {
                idleSkipLimit_ = value;
                QV_LOG(0x2000, "%s - IdleSkipLimit set to %u", kName, static_cast<unsigned>(value));
            }
            RegCloseKey(key);
        }
        auto attr = [&](const char16_t* n) {
            auto it = attrs.find(n);
            return it == attrs.end() ? std::u16string() : it->second;
        };
        alertsGetDataXPath_ = attr(u"alerts-getdata-xpath");
        alertsOnlyXPath_ = attr(u"alerts-only-xpath");

        char name[264] = {};
        DWORD n = sizeof name;
        if (GetUserNameA(name, &n)) {
            QV_LOG(0x2000, "%s - retrieved username: %s", kName, name);
            SetText(u"username", qv::ToUtf16(name));
        } else {
            QV_LOG(1, "%s - failed to retrieve usename", kName);
        }
        char16_t machine[264] = {};
        n = 264;
        if (GetComputerNameW(machine, &n)) {
            const std::string narrow = qv::ToUtf8(std::u16string_view(machine));
            QV_LOG(0x2000, "%s - retrieved machinename: %s", kName, narrow.c_str());
            SetText(u"machinename", machine);
        } else {
            QV_LOG(1, "%s - failed to retrieve machinename", kName);
        }
        version_ = Number(u"version");
        QV_LOG(1, "%s - agx: %s aox: %s %i ", kName, qv::ToUtf8(alertsGetDataXPath_).c_str(), qv::ToUtf8(alertsOnlyXPath_).c_str(),
                static_cast<int>(version_));
        QV_LOG(0x4000, "CDSOLocalAlertQueue::ParseXML | %S | %S", Txt(id_), Txt(type_));
        return hr;
    }

    // The owner document's "context"; a document that keeps no attributes
    // of its own answers through its top object, the page's root element
    // (the ancestor whose parent is the document).
    std::u16string DocumentContext() {
        if (!document_) return u"toolbox";
        const qv::Bstr name(u"context");
        qv::Variant ctx;
        if (document_->GetAttribute(name.get(), 1, ctx.put()) != S_OK) {
            VariantClear(&ctx.v);
            qv::ComPtr<IUnknown> doc;
            document_->QueryInterface(IID_IUnknown, doc.put_void());
            qv::ComPtr<IDOMFXObject> top(parent_);
            for (int depth = 0; top && depth < 256; ++depth) {
                qv::ComPtr<IDOMFXObject> up;
                qv::ComPtr<IUnknown> upId;
                top->get_Parent(up.put());
                if (up) up->QueryInterface(IID_IUnknown, upId.put_void());
                if (!up || upId.get() == doc.get()) break;
                top = up;
            }
            if (!top || top->GetAttribute(name.get(), 1, ctx.put()) != S_OK) VariantClear(&ctx.v);
        }
        return ctx.v.vt == VT_BSTR ? std::u16string(qv::View(ctx.v.bstrVal)) : std::u16string(u"toolbox");
    }
    // The parent's parent; none outside a device's fragment.
    IDOMFXObject* DeviceEntry() {
        if (!parent_) return nullptr;
        qv::ComPtr<IDOMFXObject> up;
        parent_->get_Parent(up.put());
        return up.get();  // the tree holds it while its child lives
    }
    LONG Number(const char16_t* field) {
        auto it = fields_.find(field);
        if (it == fields_.end() || it->second.object) return 0;
        long long v = 0;
        for (char16_t c : it->second.text) {
            if (c < u'0' || c > u'9' || v > 0x7fffffff) break;
            v = v * 10 + (c - u'0');
        }
        return static_cast<LONG>(v);
    }
    void SetText(const char16_t* field, std::u16string_view value) {
        AlertDataSource::SetAttribute(qv::Bstr(field), qv::Variant(value).v);
    }

    // The queue's Alert objects (down to depth 5) and their count.
    HRESULT AlertObjects(qv::ComPtr<IDOMFXObjectCollection>& alerts, ULONG& count) {
        count = 0;
        HRESULT hr = static_cast<IDOMFXObject*>(this)->GetObjectsByType(alerts.put(), qv::Bstr(u"Alert"), qv::Bstr(u""), 5);
        if (SUCCEEDED(hr) && alerts) hr = alerts->get_Count(&count);
        else if (SUCCEEDED(hr)) hr = E_FAIL;
        return hr;
    }
    // The sorted ids of the queue's Alert objects (down to depth 5), an empty id kept.
    HRESULT SortedIds(IdList& ids) {
        static const char kName[] = "CDSOLocalAlertQueue::GetSortedAlertIDList";
        ids.clear();
        qv::ComPtr<IDOMFXObjectCollection> alerts;
        ULONG count = 0;
        HRESULT hr = AlertObjects(alerts, count);
        if (FAILED(hr)) {
            LogError(kName, hr, kSource, __LINE__);
            return hr;
        }
        ids.reserve(count);
        for (ULONG i = 0; i < count; ++i) {
            qv::ComPtr<IDOMFXObject> alert;
            if ((hr = alerts->Item(Position(i), nullptr, alert.put())) != S_OK || !alert) {
                LogError(kName, hr, kSource, __LINE__);
                continue;
            }
            qv::Variant v;
            if ((hr = alert->GetAttribute(qv::Bstr(u"id"), 1, v.put())) != S_OK) LogError(kName, hr, kSource, __LINE__);
            else if (v.v.vt == VT_BSTR) ids.emplace_back(qv::View(v.v.bstrVal));
        }
        SortIds(ids);
        return hr;
    }
    // The sorted non-empty ids of the Alert children of a LocalAlertQueue document root.
    static HRESULT SortedIds(IXMLDOMNode* element, IdList& ids) {
        static const char kName[] = "CDSOLocalAlertQueue::GetSortedAlertIDList";
        ids.clear();
        qv::ComPtr<IXMLDOMNodeList> nodes;
        HRESULT hr = element->selectNodes(qv::Bstr(u"/LocalAlertQueue/Alert/@id"), nodes.put());
        LONG n = 0;
        if (hr == S_OK && nodes) hr = nodes->get_length(&n);
        if (FAILED(hr) || !nodes) {
            LogError(kName, hr, kSource, __LINE__);
            return hr;
        }
        for (LONG i = 0; i < n; ++i) {
            qv::ComPtr<IXMLDOMNode> node;
            qv::Bstr text;
            if ((hr = nodes->get_item(i, node.put())) != S_OK || !node || (hr = node->get_text(text.put())) != S_OK) {
                LogError(kName, hr, kSource, __LINE__);
                continue;
            }
            if (!text.view().empty()) ids.push_back(text.str());
        }
        SortIds(ids);
        return hr;
    }
    // A position in a collection of alerts only: counted over all items, as
    // counting over a type would walk the collection at every step.
    static VARIANT Position(ULONG i) { return qv::Variant::UI4(i).detach(); }

    // The one path that stores the list: a given element loaded first, the
    // text stored through the fragment, a changed set of alerts announced
    // and, in the tray, handed to the other processes. A store that fails
    // is reported and leaves the text unsaved, so the next save stores it.
    HRESULT DoSave(IXMLDOMNode* element, bool* changed) {
        static const char kName[] = "CDSOLocalAlertQueue::DoSave";
        return Run(kName, [&] { return Save(element, changed); });
    }
    HRESULT Save(IXMLDOMNode* element, bool* changed) {
        static const char kName[] = "CDSOLocalAlertQueue::DoSave";
        if (changed) *changed = false;
        if (element) {
            IdList incoming;
            SortedIds(element, incoming);
            if (firstDataPending_ || incoming != sortedAlertIds_) {
                fields_.clear();
                DOMFXObjectImpl::RemoveAll();
                notify_ = false;
                qv::Variant none;
                ParseFields(element, none.v, none.v);
                RefreshBindings();
                QV_LOG(0x2000, "%s - passed pElement %S XML updated", kName, Txt(id_));
            }
        }
        qv::Bstr xml;
        HRESULT hr = AlertDataSource::ToXML(1, xml.put());
        if (FAILED(hr)) {
            LogError(kName, hr, kSource, __LINE__);
            return hr;
        }
        if (xml.view() == std::u16string_view(lastSavedXml_)) {
            QV_LOG(0x2000, "%s - DSO %S XML unchanged since last save", kName, Txt(id_));
            return S_OK;
        }
        QV_LOG(0x2000, "%s - DSO %S XML changed", kName, Txt(id_));
        if (DebugDumpsWanted()) {
            qv::Bstr before(lastSavedXml_);
            WriteDebugDump(id_.view(), ";DoSave-00", ".txt", before.get());
            WriteDebugDump(id_.view(), ";DoSave-01", ".txt", xml.get());
        }
        HRESULT stored = S_OK;
        if (InTray()) stored = Persist(kName);
        // Unstored text stays unsaved: the next save tries it again.
        if (stored == S_OK) lastSavedXml_ = xml.str();

        QV_LOG(0x2000, "%s - DSO %S comparing alert lists", kName, Txt(id_));
        IdList now;
        SortedIds(now);
        if (now == sortedAlertIds_) {
            QV_LOG(0x2000, "%s - DSO %S alert list is unchanged", kName, Txt(id_));
            return stored;
        }
        if (changed) *changed = true;
        QV_LOG(0x2000, "%s - DSO %S alert list is changed", kName, Txt(id_));
        sortedAlertIds_ = std::move(now);
        HRESULT fired = FireAddRemove();
        QV_LOG(0x2000, "%s - Fire_OnLAQAlertAddRemove from %s, result %#08x", kName, qv::ToUtf8(id_.view()).c_str(),
                static_cast<unsigned>(fired));
        if (InTray()) {
            const bool sent = Attached() && SetData(xml.get(), SysStringLen(xml.get()) * 2, false);
            QV_LOG(0x2000, "%s - broadcast data from %s %s", kName, qv::ToUtf8(id_.view()).c_str(), sent ? "successful" : "failed");
        }
        return stored;
    }
    bool InTray() const { return context_ == u"alertclient"; }
    // The parent fragment marked modified and committed; the first failure.
    HRESULT Persist(const char* name) {
        qv::ComPtr<IDSOArchiveFragment> fragment;
        HRESULT hr = parent_ ? parent_->QueryInterface(IID_IDSOArchiveFragment, fragment.put_void()) : E_NOINTERFACE;
        if (SUCCEEDED(hr) && !fragment) hr = E_NOINTERFACE;
        if (SUCCEEDED(hr)) hr = fragment->put_Modified(VARIANT_TRUE);
        if (SUCCEEDED(hr)) hr = fragment->Save(VARIANT_TRUE);
        // A save that stored nothing is a failure, whatever its code.
        if (hr != S_OK) {
            if (SUCCEEDED(hr)) hr = E_FAIL;
            LogError(name, hr, kSource, __LINE__);
        }
        return hr;
    }

    HRESULT FireAddRemove() { return FireWithSelf(events_, handlers_, kAddRemoveId, kAddRemove); }

    // Dismiss and Viewed: the alert found by id (through the document's map) marked and saved.
    HRESULT MarkOne(const char* name, BSTR alertId, const char16_t* attribute) {
        return Run(name, [&] {
            HRESULT hr = S_OK;
            qv::ComPtr<IDOMFXObject> alert;
            if ((hr = static_cast<IDOMFXObject*>(this)->GetObjectById(alertId, nullptr, VARIANT_FALSE, alert.put())) != S_OK || !alert) {
                if (hr == S_OK) hr = S_FALSE;
                LogError(name, hr, kSource, __LINE__);
            } else if ((hr = alert->SetAttribute(qv::Bstr(attribute), qv::Variant(u"true").v)) != S_OK) {
                LogError(name, hr, kSource, __LINE__);
            } else if ((hr = DoSave(nullptr, nullptr)) != S_OK) {
                LogError(name, hr, kSource, __LINE__);
            }
            return hr;
        });
    }
    // DismissAll and ViewedAll: with the device's alerts enabled, every
    // subscribed alert marked, then one save.
    HRESULT MarkSubscribed(const char* name, const char16_t* attribute, bool amongSiblings) {
        return Run(name, [&] { return MarkAll(name, attribute, amongSiblings); });
    }
    HRESULT MarkAll(const char* name, const char16_t* attribute, bool amongSiblings) {
        std::u16string settingsId = id_.str();
        for (size_t at = 0; (at = settingsId.find(u"LAQ;", at)) != std::u16string::npos; at += 14)
            settingsId.replace(at, 4, u"AlertSettings;");
        qv::ComPtr<IDOMFXObject> settings;
        HRESULT hr = S_FALSE;
        if (amongSiblings) {
            if (parent_) hr = parent_->GetObjectById(qv::Bstr(settingsId), qv::Bstr(u""), VARIANT_TRUE, settings.put());
        } else {
            hr = static_cast<IDOMFXObject*>(this)->GetObjectById(qv::Bstr(settingsId), nullptr, VARIANT_FALSE, settings.put());
        }
        if (hr != S_OK || !settings) {
            if (hr == S_OK) hr = S_FALSE;
            LogError(name, hr, kSource, __LINE__);
            return hr;
        }
        qv::Variant enabled;
        settings->GetAttribute(qv::Bstr(u"AlertsEnabled"), 1, enabled.put());
        if (!TextIs(enabled, u"true")) return S_OK;
        qv::ComPtr<IDOMFXObjectCollection> alerts;
        ULONG count = 0;
        hr = AlertObjects(alerts, count);
        if (FAILED(hr)) {
            LogError(name, hr, kSource, __LINE__);
            return hr;
        }
        const qv::Bstr key(u"subscribed"), mark(attribute);
        for (ULONG i = 0; i < count; ++i) {
            qv::ComPtr<IDOMFXObject> alert;
            qv::Variant subscribed;
            if ((hr = alerts->Item(Position(i), nullptr, alert.put())) != S_OK || !alert ||
                (hr = alert->GetAttribute(key.get(), 1, subscribed.put())) != S_OK) {
                LogError(name, hr, kSource, __LINE__);
                continue;
            }
            if (TextIs(subscribed, u"true") && (hr = alert->SetAttribute(mark.get(), subscribed.v)) != S_OK)
                LogError(name, hr, kSource, __LINE__);
        }
        return DoSave(nullptr, nullptr);
    }

    // Subscriptions and removal (LAQSubscriptions.cpp).
    HRESULT Subscribe();
    HRESULT Unsubscribe();
    HRESULT Remove(IDispatch* maq);
    std::u16string FieldText(const char16_t* field) const;
    HRESULT DeviceService(qv::ComPtr<IUnknown>& service);
    HRESULT EndDeviceSubscription(IUnknown* service);
    HRESULT EndJobSubscription();
    HRESULT JobSubscription(IUnknown* service, IDOMFXObject* settings);
    std::u16string address_;

    // Device polling (LAQPolling.cpp), and the shared block's 0x501.
    bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD mapId) override;
    HRESULT SetPollTimer();
    LRESULT OnTimer(WPARAM id);
    HRESULT GetData(VARIANT_BOOL full);
    HRESULT DeviceText(const char16_t* attribute, std::u16string& text);
    HRESULT ReadStandAlone(GetDataRequest& r);
    uint32_t idleSkipCount_ = 0;
    // Where the stand-alone mode's "plugins\" folder is, ending in a separator.
    std::u16string installFolder_ = qv::ToUtf16(qv::fs::InstallFolder()) + u"/";

    CEventHandlerDispContainer handlers_;
    std::u16string context_;
    std::u16string lastSavedXml_;
    IdList sortedAlertIds_;
    std::u16string lastDeliveredXml_;
    std::u16string alertsOnlyXPath_;
    std::u16string alertsGetDataXPath_ = u"/";
    uint32_t pollInterval_ = 0;
    uint32_t idleSkipLimit_ = 5;
    LONG version_ = 1;
    bool supported_ = false;
    bool sharedMemoryReady_ = false;
    bool firstDataPending_ = false;
    GetDataWorker getDataThread_;

    // The intake of delivered documents (LAQIntake.cpp).
    HRESULT Intake(std::u16string_view text);
    HRESULT Forward(std::u16string_view text, bool& traceExit);
    // 0x501 from the shared block: another instance saved, its list is loaded.
    LRESULT OnDataUpdate(bool& handled);
    HRESULT Reload();
    // The merge of delivered documents and the settings (LAQMerge.cpp).
    HRESULT MergeAlerts(IXMLDOMDocument2* deviceDocument, bool isEvent);
    HRESULT Merge(IXMLDOMDocument2* deviceDocument, bool isEvent);
    HRESULT ApplySettings();
    HRESULT Localize(IXMLDOMDocument2* deviceDocument);
    HRESULT ToMaster(bool isEvent);
    HRESULT MasterMerge(const char* name, const std::u16string& xml, LONG allowNotification);
    std::u16string SettingsId() const;
    HRESULT Settings(const char* name, qv::ComPtr<IDOMFXObject>& settings);
    HRESULT FragmentXml(std::u16string& xml);
    HRESULT ReadItem(const char* name, const char16_t* item, std::u16string& text);
    HRESULT Stylesheet(const char* name, const char16_t* item, qv::ComPtr<IXSLTemplate>& sheet);
    HRESULT Transform(const char* name, IXSLTemplate* sheet, const std::u16string& input, std::u16string& output);
    // The transforms compiled once per text of their item.
    StylesheetCache sheets_;
    bool localizationTestMode_ = false;
    bool eventTriggeredRead_ = false;
};

}  // namespace laq
}  // namespace alert
