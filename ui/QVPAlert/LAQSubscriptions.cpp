// The local alert queue's subscriptions to its device's alerts and job
// events, their end, and the queue's removal from the master queue.
#include "LocalAlertQueue.h"
#include "PUService.h"
#include "ZivEvents.h"
#include "ZivSvc.h"
#include "Events.h"
#include "common/CPComPtr.h"
#include "common/CallByName.h"

namespace alert {
namespace laq {
namespace {

constexpr char16_t kJobConsumer[] = u"progID:ZEZOD.AlertReceiver";
// Ended, or no longer held by the event manager: nothing is left to end.
bool Ended(HRESULT hr) {
    return hr == S_OK || hr == events::kInvalidId || hr == events::kInvalidType || hr == events::kNoEventDetails;
}

}  // namespace

std::u16string CDSOLocalAlertQueue::FieldText(const char16_t* field) const {
    auto it = fields_.find(field);
    return it == fields_.end() || it->second.object ? std::u16string() : it->second.text;
}

HRESULT CDSOLocalAlertQueue::DeviceService(qv::ComPtr<IUnknown>& service) {
    static const char kName[] = "CDSOLocalAlertQueue::Start";
    service = nullptr;
    qv::ComPtr<IPUListServices> list;
    HRESULT hr = qv::CreateByProgId(VIPROGID_PUListServices, list);
    if (SUCCEEDED(hr) && !list) hr = E_FAIL;
    if (hr == S_OK) hr = list->GetServiceByAddress(qv::Bstr(address_), service.put());
    if (hr == S_OK && !service) {
        QV_LOG(1, "%s - *Error* Service Object (pIUnknown) is null for address %s", kName, qv::ToUtf8(address_).c_str());
        hr = S_FALSE;
    }
    return hr;
}

// The device subscription named by "subscriptionID" ended; the id is
// emptied only when nothing is left of it, so a later Stop can try again.
HRESULT CDSOLocalAlertQueue::EndDeviceSubscription(IUnknown* service) {
    static const char kName[] = "CDSOLocalAlertQueue::Stop";
    const std::u16string id = FieldText(u"subscriptionID");
    if (id.empty()) return S_OK;
    qv::ComPtr<IEventAccess> access;
    HRESULT hr = qv::CreateByProgId(VIPROGID_EventAccess, access);
    if (SUCCEEDED(hr) && !access) hr = E_FAIL;
    if (hr != S_OK) {
        LogError(kName, hr, kSource, __LINE__);
        return hr;
    }
    QV_LOG(0x840, "%s - Unsubscribe call for %S", kName, Txt(id_));
    qv::Bstr exc;
    hr = access->UnsubscribeForEvents(service, qv::Bstr(id), exc.put());
    if (hr != S_OK) {
        if (exc.view().empty()) QV_LOG(1, "%s - *Error* for unsubscribe %S exceptionInfo null or empty", kName, Txt(id_));
        else QV_LOG(1, "%s - *Error* for unsubscribe %S exceptionInfo = %S", kName, Txt(id_), exc.get());
    }
    QV_LOG(0x840, "%s - Unsubscribe end for %S", kName, Txt(id_));
    if (!Ended(hr)) return hr;
    SetText(u"subscriptionID", u"");
    return S_OK;
}

HRESULT CDSOLocalAlertQueue::EndJobSubscription() {
    static const char kName[] = "CDSOLocalAlertQueue::Stop";
    const std::u16string id = FieldText(u"subscriptionIDJobEvents");
    if (id.empty()) return S_OK;
    qv::ComPtr<IEventManager> manager;
    HRESULT hr = qv::CreateByProgId(VIPROGID_EventManager, manager);
    if (SUCCEEDED(hr) && !manager) hr = E_FAIL;
    if (hr == S_OK) hr = manager->Unsubscribe(qv::Bstr(id));
    if (!Ended(hr) && hr != S_FALSE) {
        LogError(kName, hr, kSource, __LINE__);
        return hr;
    }
    SetText(u"subscriptionIDJobEvents", u"");
    return S_OK;
}

HRESULT CDSOLocalAlertQueue::JobSubscription(IUnknown* service, IDOMFXObject* settings) {
    static const char kName[] = "CDSOLocalAlertQueue::Start";
    qv::Variant available, active;
    HRESULT hr = settings->GetAttribute(qv::Bstr(u"JobAlertsAvailable"), 1, available.put());
    if (hr == S_OK) hr = settings->GetAttribute(qv::Bstr(u"JobAlertsActive"), 1, active.put());
    if (hr != S_OK) {
        LogError(kName, hr, kSource, __LINE__);
        return hr;
    }
    if (!TextIs(available, u"true")) return S_OK;
    QV_LOG(0x840, "%s - Subscribe Job Events Start for %S", kName, Txt(id_));
    if ((hr = EndJobSubscription()) != S_OK) return hr;
    if (TextIs(active, u"true")) {
        qv::ComPtr<IEventManager> manager;
        hr = qv::CreateByProgId(VIPROGID_EventManager, manager);
        if (SUCCEEDED(hr) && !manager) hr = E_FAIL;
        qv::Bstr id;
        if (hr == S_OK)
            hr = manager->Subscribe(service, qv::Bstr(u"Job"), qv::Bstr(u"<FilterProperties></FilterProperties>"), qv::Bstr(kJobConsumer),
                                    id.put());
        if (hr == S_OK) SetText(u"subscriptionIDJobEvents", id.view());
        else QV_LOG(1, "%s - *Error* for Job Event subscribe %S ", kName, Txt(id_));
    }
    QV_LOG(0x840, "%s - Subscribe Job Events End for %S", kName, Txt(id_));
    return S_OK;
}

HRESULT CDSOLocalAlertQueue::Start() {
    static const char kName[] = "CDSOLocalAlertQueue::Start";
    return Run(kName, [&] {
        HRESULT hr = S_OK;
        hr = Subscribe();
        if (hr != S_OK) QV_LOG(1, "%s - *Error* Subscribe for %S", kName, Txt(id_));
        return hr;
    });
}

HRESULT CDSOLocalAlertQueue::Subscribe() {
    static const char kName[] = "CDSOLocalAlertQueue::Start";
    auto fail = [&](HRESULT hr, int line) {
        LogError(kName, hr, kSource, line);
        return hr;
    };
    if (!supported_) {
        QV_LOG(0x2000, "%s - %S unsupported device", kName, Txt(id_));
        return S_OK;
    }
    qv::ComPtr<IXMLDOMDocument2> results = qv::dom::CreateDocument();
    if (!results) return fail(E_FAIL, __LINE__);
    if (!parent_) return fail(E_UNEXPECTED, __LINE__);
    std::u16string settingsId = id_.str();
    for (size_t at = 0; (at = settingsId.find(u"LAQ;", at)) != std::u16string::npos; at += 14)
        settingsId.replace(at, 4, u"AlertSettings;");
    qv::ComPtr<IDOMFXObject> self, settings;
    HRESULT hr = parent_->GetObjectById(id_.get(), qv::Bstr(u""), VARIANT_TRUE, self.put());
    if (hr == S_OK && !self) hr = S_FALSE;
    if (hr == S_OK) hr = parent_->GetObjectById(qv::Bstr(settingsId), qv::Bstr(u""), VARIANT_TRUE, settings.put());
    if (hr == S_OK && !settings) hr = S_FALSE;
    if (hr != S_OK) return fail(hr, __LINE__);

    IDOMFXObject* device = DeviceEntry();
    if (!device) return fail(E_UNEXPECTED, __LINE__);
    qv::Variant address;
    if ((hr = device->GetAttribute(qv::Bstr(u"address"), 1, address.put())) != S_OK) return fail(hr, __LINE__);
    if (address.v.vt != VT_BSTR) return fail(E_FAIL, __LINE__);
    address_ = std::u16string(qv::View(address.v.bstrVal));

    QV_LOG(2, "%s - Xpath for GetData: ", kName);
    QV_LOG(0x840, "%s - Subscribe start for %S", kName, Txt(id_));
    QV_LOG(0x840, "%s - GetServiceByAddress start for %S", kName, Txt(id_));
    qv::ComPtr<IUnknown> service;
    if ((hr = DeviceService(service)) != S_OK) return fail(hr, __LINE__);
    QV_LOG(0x840, "%s - Get IEventAccess for %S", kName, Txt(id_));
    qv::ComPtr<IEventAccess> access;
    hr = qv::CreateByProgId(VIPROGID_EventAccess, access);
    if (SUCCEEDED(hr) && !access) hr = E_FAIL;
    if (hr != S_OK) return fail(hr, __LINE__);

    // A queue started again ends what it subscribed before; one it cannot
    // end stays named, so nothing is left behind unrecorded.
    const bool hadSubscription = !FieldText(u"subscriptionID").empty();
    if ((hr = EndDeviceSubscription(service.get())) != S_OK) return fail(hr, __LINE__);

    qv::Bstr settingsXml;
    if ((hr = settings->ToXML(1, settingsXml.put())) != S_OK) return fail(hr, __LINE__);
    if (DebugDumpsWanted()) WriteDebugDump(id_.view(), ";AlertSettings", ".txt", settingsXml.get());
    qv::Bstr xsl;
    hr = loader_ ? loader_->GetItem(qv::Bstr(u"transforms\\LAQ-CreateSubscription.xsl"), 5, xsl.put()) : E_UNEXPECTED;
    if (hr != S_OK) return fail(hr, __LINE__);
    qv::Bstr subscription;
    if ((hr = ApplyXSLTransform(std::move(xsl), std::move(settingsXml), subscription.put())) != S_OK) return fail(hr, __LINE__);
    if (DebugDumpsWanted()) WriteDebugDump(id_.view(), ";EventSubscription", ".txt", subscription.get());

    if (subscription.view().find(u"<Event>") == std::u16string_view::npos) {
        QV_LOG(0x2000, "%S will be pre-fetched", address_.c_str());
        LAQGetData(VARIANT_FALSE);
        QV_LOG(0x2000, "%s - %s empty subscription - not subscribing to device", kName, qv::ToUtf8(id_.view()).c_str());
        // The ended subscription's id leaves the stored list too.
        if (hadSubscription && (hr = DoSave(nullptr, nullptr)) != S_OK) return fail(hr, __LINE__);
        return S_OK;
    }

    QV_LOG(0x840, "%s - Subscribe call for %S", kName, Txt(id_));
    qv::Bstr exc, ticket;
    hr = access->SubscribeForEvents(service.get(), subscription.get(), exc.put(), ticket.put());
    if (hr != S_OK) {
        if (exc.view().empty()) QV_LOG(1, "%s - *Error* for subscribe %S exceptionInfo null or empty", kName, Txt(id_));
        else QV_LOG(1, "%s - *Error* for subscribe %S exceptionInfo = %S", kName, Txt(id_), exc.get());
        return fail(hr, __LINE__);
    }
    QV_LOG(0x840, "%s - Subscribe end for %S", kName, Txt(id_));
    if (!qv::dom::LoadXml(results.get(), ticket.view())) {
        LogParseError(results.get());
        hr = S_FALSE;
    } else {
        qv::Bstr newId;
        *newId.put() = GetNodeText(results.get(), u"/SubscriptionResults/SubscriptionID");
        SetText(u"subscriptionID", newId.view());
        QV_LOG(0x2000, "%s - %s subscribed with subscriptionID %s", kName, qv::ToUtf8(id_.view()).c_str(), qv::ToUtf8(newId.view()).c_str());
        hr = JobSubscription(service.get(), settings.get());
    }
    // What was subscribed is stored even when a later step failed, so that
    // a Stop after a restart still ends it; a store that fails undoes it.
    HRESULT saved = DoSave(nullptr, nullptr);
    if (saved != S_OK) {
        LogError(kName, saved, kSource, __LINE__);
        EndDeviceSubscription(service.get());
        EndJobSubscription();
        if (hr == S_OK) hr = saved;
    }
    if (hr != S_OK) return fail(hr, __LINE__);
    firstDataPending_ = true;
    LAQGetData(version_ >= 2 ? VARIANT_TRUE : VARIANT_FALSE);
    return S_OK;
}

HRESULT CDSOLocalAlertQueue::Stop() {
    static const char kName[] = "CDSOLocalAlertQueue::Stop";
    return Run(kName, [&] {
        HRESULT hr = S_OK;
        hr = Unsubscribe();
        if (FAILED(hr)) QV_LOG(1, "%s - *Error* Unsubscribe for %S", kName, Txt(id_));
        return hr;
    });
}

HRESULT CDSOLocalAlertQueue::Unsubscribe() {
    static const char kName[] = "CDSOLocalAlertQueue::Stop";
    if (!supported_) {
        QV_LOG(0x2000, "%s - %S unsupported device", kName, Txt(id_));
        return S_OK;
    }
    const bool device = !FieldText(u"subscriptionID").empty();
    // Job events may be subscribed without a device subscription.
    if (!device && FieldText(u"subscriptionIDJobEvents").empty()) {
        QV_LOG(0x2000, "%s - %s No subscription ID, therefore nothing to stop", kName, qv::ToUtf8(id_.view()).c_str());
        return S_OK;
    }
    HRESULT hr = S_OK;
    if (device) {
        QV_LOG(0x840, "%s - Unsubscribe start for %S", kName, Txt(id_));
        if (address_.empty()) {
            if (IDOMFXObject* entry = DeviceEntry()) {
                qv::Variant address;
                if (entry->GetAttribute(qv::Bstr(u"address"), 1, address.put()) == S_OK && address.v.vt == VT_BSTR)
                    address_ = std::u16string(qv::View(address.v.bstrVal));
            }
        }
        qv::ComPtr<IUnknown> service;
        if ((hr = DeviceService(service)) != S_OK) {
            LogError(kName, hr, kSource, __LINE__);
            return hr;
        }
        // A failed end keeps the id: the subscription is still there.
        if ((hr = EndDeviceSubscription(service.get())) != S_OK) return hr;
    }
    if ((hr = EndJobSubscription()) != S_OK) return hr;
    if ((hr = DoSave(nullptr, nullptr)) != S_OK) {
        LogError(kName, hr, kSource, __LINE__);
        return hr;
    }
    // The master queue forgets the device's alerts; a document without one has nothing to forget.
    if (InTray() && document_) {
        qv::ComPtr<IDOMFXObject> top, maq;
        qv::ComPtr<IDispatch> master;
        document_->QueryInterface(IID_IDOMFXObject, top.put_void());
        if (top && top->GetObjectById(qv::Bstr(u"MasterAlertQueue"), nullptr, VARIANT_FALSE, maq.put()) == S_OK && maq)
            maq->QueryInterface(IID_IDispatch, master.put_void());
        if (master) {
            const std::u16string_view id = id_.view();
            hr = qv::CallByName(master.get(), u"RemoveAllMatchingRefs",
                                qv::Args().Text(id.substr(id.size() > 38 ? id.size() - 38 : 0)).I4(0));
            if (FAILED(hr)) LogError(kName, hr, kSource, __LINE__);
        } else {
            QV_LOG(2, "%s - no MasterAlertQueue for %S", kName, Txt(id_));
        }
    }
    return hr;
}

HRESULT CDSOLocalAlertQueue::RemoveLAQ(IDispatch* pMAQ) {
    static const char kName[] = "CDSOLocalAlertQueue::RemoveLAQ";
    return Run(kName, [&] { return Remove(pMAQ); });
}

HRESULT CDSOLocalAlertQueue::Remove(IDispatch* maq) {
    static const char kName[] = "CDSOLocalAlertQueue::RemoveLAQ";
    if (!InTray()) return S_OK;
    HRESULT hr = Stop();
    if (FAILED(hr)) LogError(kName, hr, kSource, __LINE__);
    if ((hr = static_cast<IDOMFXObject*>(this)->RemoveAll()) != S_OK) {
        LogError(kName, hr, kSource, __LINE__);
        return hr;
    }
    if ((hr = DoSave(nullptr, nullptr)) != S_OK) LogError(kName, hr, kSource, __LINE__);
    qv::Bstr xml;
    if ((hr = AlertDataSource::ToXML(1, xml.put())) != S_OK) {
        LogError(kName, hr, kSource, __LINE__);
        return hr;
    }
    if (DebugDumpsWanted()) WriteDebugDump(id_.view(), ";RemoveLAQ-01", ".txt", xml.get());
    hr = maq ? qv::CallByName(maq, u"MergeQueue", qv::Args().Text(xml.view()).I4(0)) : E_POINTER;
    if (hr != S_OK) LogError(kName, hr, kSource, __LINE__);
    return hr;
}

}  // namespace laq
}  // namespace alert
