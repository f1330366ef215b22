// qvpsMetrics: "DIZORAZU.MetricsManager", IMetricsManager over the plain
// MetricsStore. Apartment-threaded: an object serves one thread; the
// store's mutex guards the files between objects and processes. An object
// remembers its last reading of every model, which ClearEvents(null) clears.
#include "DateTime.h"
#include "IMetricsManager.h"
#include "ItemList.h"
#include "MetricsStore.h"
#include "SupportStores.h"
#include "common/Component.h"

namespace {

using qv::support::MetricsStore;
static_assert(metrics::kDeleteFailed == MetricsStore::kDeleteFailed && metrics::kWrongModel == MetricsStore::kWrongModel &&
              metrics::kUnreadable == MetricsStore::kUnreadable && metrics::kWriteFailed == MetricsStore::kWriteFailed &&
              metrics::kMovedAside == qv::support::kMovedAside);

const qv::ErrorText kTexts[] = {
    {metrics::kDeleteFailed, "an events file could not be removed"},
    {metrics::kWrongModel, "the events file is not XML or belongs to another model"},
    {metrics::kUnreadable, "no events file could be read"},
    {metrics::kWriteFailed, "the event could not be stored"},
};
const qv::ErrorSource kErrors{VIPROGID_MetricsManager, &IID_IMetricsManager, 1, kTexts};

// The stamp "YYYYMMDDHHmmSSTTTTT" (local time and its zone) as a DATE in
// UTC; a stamp without its zone is taken as UTC already, one unreadable as 0.
DATE UtcDate(const std::u16string& stamp) {
    qv::support::DateTime t;
    bool zoned = stamp.size() >= 19;
    if (!t.Parse(stamp.substr(0, zoned ? 19 : 14), zoned ? u"YYYYMMDDHHmmSSTTTTT" : u"YYYYMMDDHHmmSS")) return 0.0;
    return qv::support::ToVariantTime(zoned ? qv::support::InUtc(t) : t);
}

class CMetricsEvent final : public qv::ComObject<CMetricsEvent, qv::DispatchImpl<CMetricsEvent, IEvent>> {
public:
    explicit CMetricsEvent(qv::support::MetricsEvent e) : e_(std::move(e)), stamp_(UtcDate(e_.stamp)) {}
    HRESULT get_type(BSTR* out) override { return qv::ReturnText(e_.type, out); }
    HRESULT get_TimeStamp(DATE* out) override {
        if (!out) return E_POINTER;
        *out = stamp_;
        return S_OK;
    }
    HRESULT get_OperatingSystem(BSTR* out) override { return qv::ReturnText(e_.os, out); }
    HRESULT get_locale(BSTR* out) override { return qv::ReturnText(e_.locale, out); }
    HRESULT get_Application(BSTR* out) override { return qv::ReturnText(e_.application, out); }
    HRESULT get_printerModel(BSTR* out) override { return qv::ReturnText(e_.model, out); }
    HRESULT get_collectionID(BSTR* out) override { return qv::ReturnText(e_.collectionId, out); }
    HRESULT get_errorCode(BSTR* out) override { return qv::ReturnText(e_.errorCode, out); }
    HRESULT get_stepFailure(BSTR* out) override { return qv::ReturnText(e_.stepFailure, out); }

private:
    ~CMetricsEvent() override = default;
    qv::support::MetricsEvent e_;
    DATE stamp_;
};

using CEvents = qv::support::ItemList<IEvents, IEvent>;

class CMetricsManager final
    : public qv::ComObject<CMetricsManager, qv::DispatchImpl<CMetricsManager, IMetricsManager>> {
public:
    QV_DECL_IMetricsManager

private:
    ~CMetricsManager() override = default;
    MetricsStore store_;
};

HRESULT CMetricsManager::LogEvent(BSTR type, BSTR collectionId, BSTR model, BSTR locale, BSTR application, BSTR errorCode,
                                  BSTR stepFailure) {
    return qv::Guard(kErrors, [&]() -> HRESULT {
        if (!type || !collectionId || !locale) return E_POINTER;
        qv::support::MetricsEvent e;
        e.type = qv::View(type);
        e.collectionId = qv::View(collectionId);
        e.model = qv::View(model);
        e.locale = qv::View(locale);
        e.application = qv::View(application);
        e.errorCode = qv::View(errorCode);
        e.stepFailure = qv::View(stepFailure);
        return store_.Log(std::move(e));
    });
}

HRESULT CMetricsManager::ClearEvents(BSTR model) {
    return qv::Guard(kErrors, [&] {
        std::u16string m(qv::View(model));
        return store_.Clear(model ? &m : nullptr);
    });
}

HRESULT CMetricsManager::get_Events(BSTR model, IEvents** out) {
    return qv::Guard(kErrors, [&]() -> HRESULT {
        if (!out) return E_POINTER;
        *out = nullptr;
        std::u16string m(qv::View(model));
        std::vector<qv::support::MetricsEvent> found;
        HRESULT hr = store_.Events(model ? &m : nullptr, found);
        if (FAILED(hr)) return hr;
        std::vector<qv::ComPtr<IEvent>> items;
        items.reserve(found.size());
        for (auto& e : found) items.push_back(CMetricsEvent::Make<IEvent>(std::move(e)));
        *out = CEvents::Make<IEvents>(std::move(items)).detach();
        return hr;
    });
}

const qv::ClassEntry kClasses[] = {
    {QV_CLASS_MetricsManager, .threading = qv::Threading::Apartment, .create = &CMetricsManager::CreateInstance,
     .flags = qv::kProgrammable | qv::kTypeLib}};
}  // namespace

QV_MODULE(.name = u"qvpsMetrics", .classes = kClasses, .typeLib = &LIBID_MetricsManagerLib)
