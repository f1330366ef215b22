// qvpsInbox: "DIZORAZU.PrescriptionsInbox", IPrescriptionsInbox2 over the
// plain PrescriptionsStore, with its events. Apartment-threaded: one
// object serves one thread; the store's mutex guards the files between
// objects and processes, and events are fired once it is free again.
#include <optional>
#include "ActiveScript.h"
#include "DateTime.h"
#include "IDevice.h"
#include "IPrescriptionsInbox.h"
#include "ItemList.h"
#include "PrescriptionsStore.h"
#include "base/strconv.h"
#include "com/connpoint.h"
#include "common/CallByName.h"
#include "SupportStores.h"
#include "common/Component.h"

namespace {

using qv::support::PrescriptionsStore;
using Store = PrescriptionsStore;
static_assert(inbox::kAlreadyInitialized == Store::kAlreadyInitialized && inbox::kNotFound == Store::kNotFound &&
              inbox::kAlreadyThere == Store::kAlreadyThere && inbox::kNoApplication == Store::kNoApplication &&
              inbox::kNotRegistered == Store::kNotRegistered && inbox::kRemoveParse == Store::kRemoveParse &&
              inbox::kNoFolder == Store::kNoFolder && inbox::kFinalizeFailed == Store::kFinalizeFailed &&
              inbox::kWrongRoot == Store::kWrongRoot && inbox::kAddParse == Store::kAddParse &&
              inbox::kListParse == Store::kListParse && inbox::kClearFailed == Store::kClearFailed &&
              inbox::kWriteFailed == Store::kWriteFailed && inbox::kMovedAside == qv::support::kMovedAside);

const qv::ErrorText kTexts[] = {
    {inbox::kNoApplication, "no application is set"},
    {inbox::kNotRegistered, "the application is not registered"},
    {inbox::kRemoveParse, "a store file could not be read while removing"},
    {inbox::kNoFolder, "the application's folder could not be made"},
    {inbox::kFinalizeFailed, "the application's folder could not be removed"},
    {inbox::kWrongRoot, "a store file names another application or model than its place"},
    {inbox::kAddParse, "the model's store file could not be read while adding"},
    {inbox::kListParse, "a store file could not be read while listing"},
    {inbox::kClearFailed, "the inbox could not be emptied"},
    {inbox::kWriteFailed, "the store file could not be written"},
};
const qv::ErrorSource kErrors{VIPROGID_PrescriptionsInbox, &IID_IPrescriptionsInbox2, 1, kTexts};

// The device of a listed or removed prescription: what the store keeps of
// it (no friendly name). A value of this module's own, read by the caller.
class CPrescribedDevice final : public qv::ComObject<CPrescribedDevice, qv::DispatchImpl<CPrescribedDevice, IDevice>> {
public:
    CPrescribedDevice(const std::u16string& id, LONG type, const std::u16string& model)
        : id_(id), model_(model), type_(type) {}
    HRESULT get_FriendlyName(BSTR* out) override { return Get(name_, out); }
    HRESULT put_FriendlyName(BSTR v) override { return Put(name_, v); }
    HRESULT get_ID(BSTR* out) override { return Get(id_, out); }
    HRESULT put_ID(BSTR v) override { return Put(id_, v); }
    HRESULT get_IDType(DeviceIDType* out) override {
        if (!out) return E_POINTER;
        *out = static_cast<DeviceIDType>(type_);
        return S_OK;
    }
    HRESULT put_IDType(DeviceIDType v) override {
        type_ = v;
        return S_OK;
    }
    HRESULT get_DeviceModel(BSTR* out) override { return Get(model_, out); }
    HRESULT put_DeviceModel(BSTR v) override { return Put(model_, v); }

private:
    ~CPrescribedDevice() override = default;
    static HRESULT Get(const std::optional<std::u16string>& t, BSTR* out) {
        if (!out) return E_POINTER;
        *out = nullptr;
        return t ? qv::ReturnText(*t, out) : S_OK;
    }
    static HRESULT Put(std::optional<std::u16string>& t, BSTR v) {
        if (!v) return E_POINTER;
        t = std::u16string(qv::View(v));
        return S_OK;
    }
    std::optional<std::u16string> name_, id_, model_;
    LONG type_;
};

qv::ComPtr<IDevice> DeviceOf(const qv::support::Prescription& p) {
    return CPrescribedDevice::Make<IDevice>(p.deviceId, p.idType, p.model);
}

class CPrescription final : public qv::ComObject<CPrescription, qv::DispatchImpl<CPrescription, IPrescription>> {
public:
    explicit CPrescription(const qv::support::Prescription& p) : solution_(p.solutionId), device_(DeviceOf(p)) {
        qv::support::DateTime t;
        if (t.Parse(p.stamp, u"YYYYMMDDHHmmSS")) found_ = qv::support::ToVariantTime(t);
    }
    HRESULT get_solutionID(BSTR* out) override { return qv::ReturnText(solution_, out); }
    HRESULT get_Device(IDevice** out) override { return device_.CopyTo(out); }
    HRESULT get_FoundTimeStamp(DATE* out) override {
        if (!out) return E_POINTER;
        *out = found_;
        return S_OK;
    }

private:
    ~CPrescription() override = default;
    std::u16string solution_;
    qv::ComPtr<IDevice> device_;
    DATE found_ = 0.0;
};

using CPrescriptions = qv::support::ItemList<IPrescriptions, IPrescription>;

std::u16string StampOf(DATE d) {
    return d == 0.0 ? std::u16string() : qv::support::FromVariantTime(d).Format(u"YYYYMMDDHHmmSS");
}

HRESULT ReadText(IDevice* d, HRESULT (IDevice::*get)(BSTR*), std::u16string& out) {
    qv::Bstr b;
    HRESULT hr = (d->*get)(b.put());
    if (FAILED(hr)) return hr;
    out = qv::View(b.get());
    return S_OK;
}

// What a script engine reads to bind a page's handlers to the events.
const qv::disp::ImplType kInboxTypes[] = {
    {&qv::disp::table_of<IPrescriptionsInbox2>, IMPLTYPEFLAG_FDEFAULT},
    {&qv::disp::table_of<_IPrescriptionsInboxEvents>, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE},
};
const qv::disp::ClassDesc kInboxClass{u"PrescriptionsInbox", CLSID_PrescriptionsInbox, kInboxTypes};

class CPrescriptionsInbox final
    : public qv::AggregatableComObject<CPrescriptionsInbox, qv::DispatchImpl<CPrescriptionsInbox, IPrescriptionsInbox2>,
                                       qv::ConnectionPointContainerImpl<CPrescriptionsInbox>, IProvideClassInfo> {
public:
    CPrescriptionsInbox() : events_(this, IID__IPrescriptionsInboxEvents) {
        AddConnectionPoint(&events_);
        store_.SetListener([this](Store::Change c, const qv::support::Prescription* p) { Heard(c, p); });
    }
    QV_DECL_IPrescriptionsInbox2
    HRESULT GetClassInfo(ITypeInfo** out) override { return qv::disp::GetClassTypeInfo(kInboxClass, out); }

private:
    ~CPrescriptionsInbox() override = default;

    void Heard(Store::Change c, const qv::support::Prescription* p) {
        qv::Args args;
        DISPID id = DISPID__IPrescriptionsInboxEvents_OnInboxCleared;
        if (c == Store::Change::Added) {
            id = DISPID__IPrescriptionsInboxEvents_OnPrescriptionAdded;
            args.Text(p->solutionId).Dispatch(adding_);
        } else if (c == Store::Change::Removed) {
            id = DISPID__IPrescriptionsInboxEvents_OnPrescriptionRemoved;
            args.Text(p->solutionId).Dispatch(DeviceOf(*p).get());
        }
        for (auto& sink : events_.Sinks()) {
            qv::Variant result;
            sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, args.Params(), result.put(), nullptr, nullptr);
        }
    }
    HRESULT List(const qv::support::PrescriptionFilter& filter, IPrescriptions** out) {
        if (!out) return E_POINTER;
        *out = nullptr;
        std::vector<qv::support::Prescription> found;
        HRESULT hr = store_.List(filter, found);
        if (FAILED(hr)) return hr;
        std::vector<qv::ComPtr<IPrescription>> items;
        items.reserve(found.size());
        for (const auto& p : found) items.push_back(CPrescription::Make<IPrescription>(p));
        qv::ComPtr<IPrescriptions> list = CPrescriptions::Make<IPrescriptions>(std::move(items));
        *out = list.detach();
        return hr;
    }

    Store store_;
    IDispatch* adding_ = nullptr;  // the caller's device while its prescription is added
    qv::ConnectionPoint<IDispatch> events_;
};

HRESULT CPrescriptionsInbox::get_Application(BSTR* out) {
    return qv::Guard(kErrors, [&]() -> HRESULT {
        if (!out) return E_POINTER;
        *out = nullptr;
        return store_.application().empty() ? S_OK : qv::ReturnText(store_.application(), out);
    });
}

HRESULT CPrescriptionsInbox::put_Application(BSTR name) {
    return qv::Guard(kErrors, [&] { return name ? store_.SetApplication(std::u16string(qv::View(name))) : E_POINTER; });
}

HRESULT CPrescriptionsInbox::get_Prescriptions(BSTR deviceId, IPrescriptions** out) {
    return qv::Guard(kErrors, [&] {
        std::u16string id(qv::View(deviceId));
        return List({.deviceId = deviceId ? &id : nullptr}, out);
    });
}

HRESULT CPrescriptionsInbox::Initialize() {
    return qv::Guard(kErrors, [&] { return store_.Initialize(); });
}

HRESULT CPrescriptionsInbox::Finalize() {
    return qv::Guard(kErrors, [&] { return store_.Finalize(); });
}

HRESULT CPrescriptionsInbox::Clear() {
    return qv::Guard(kErrors, [&] { return store_.Clear(); });
}

HRESULT CPrescriptionsInbox::AddPrescription(BSTR solutionId, IDevice* device) {
    return qv::Guard(kErrors, [&]() -> HRESULT {
        if (!solutionId) return E_POINTER;
        if (!SysStringLen(solutionId)) return E_INVALIDARG;
        std::u16string id, name, model;
        DeviceIDType type = UnKnown;
        qv::ComPtr<IDispatch> caller;
        if (device) {
            for (auto [get, text] : {std::pair{&IDevice::get_ID, &id}, {&IDevice::get_FriendlyName, &name},
                                     {&IDevice::get_DeviceModel, &model}})
                if (HRESULT hr = ReadText(device, get, *text); FAILED(hr)) return hr;
            if (HRESULT hr = device->get_IDType(&type); FAILED(hr)) return hr;
            if (id.empty() || name.empty() || model.empty() || type == UnKnown) return E_INVALIDARG;
            if (FAILED(device->QueryInterface(IID_IDispatch, caller.put_void()))) return E_INVALIDARG;
        }
        adding_ = caller.get();
        HRESULT hr = store_.Add(std::u16string(qv::View(solutionId)), id, type, model);
        adding_ = nullptr;
        return hr;
    });
}

HRESULT CPrescriptionsInbox::RemovePrescription(BSTR solutionId, BSTR deviceId) {
    return qv::Guard(kErrors, [&]() -> HRESULT {
        if (!solutionId) return E_POINTER;
        if (!SysStringLen(solutionId)) return E_INVALIDARG;
        return store_.Remove(std::u16string(qv::View(solutionId)), std::u16string(qv::View(deviceId)));
    });
}

HRESULT CPrescriptionsInbox::PrescriptionsBySolutionID(BSTR solutionId, IPrescriptions** out) {
    return qv::Guard(kErrors, [&]() -> HRESULT {
        if (!solutionId || !out) return E_POINTER;
        if (!SysStringLen(solutionId)) return E_INVALIDARG;
        std::u16string id(qv::View(solutionId));
        return List({.solutionId = &id}, out);
    });
}

HRESULT CPrescriptionsInbox::PrescriptionsByModel(BSTR model, IPrescriptions** out) {
    return qv::Guard(kErrors, [&]() -> HRESULT {
        if (!model || !out) return E_POINTER;
        std::u16string m(qv::View(model));
        return List({.model = &m}, out);
    });
}

HRESULT CPrescriptionsInbox::PrescriptionsByFoundTS(DATE from, DATE to, IPrescriptions** out) {
    return qv::Guard(kErrors, [&] { return List({.from = StampOf(from), .to = StampOf(to)}, out); });
}

HRESULT CPrescriptionsInbox::PrescribedSolutions(SAFEARRAY** out) {
    return qv::Guard(kErrors, [&]() -> HRESULT {
        if (!out) return E_POINTER;
        *out = nullptr;
        std::vector<std::u16string> ids;
        HRESULT hr = store_.PrescribedSolutions(ids);
        if (FAILED(hr)) return hr;
        SAFEARRAY* sa = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(ids.size()));
        if (!sa) return E_OUTOFMEMORY;
        for (LONG i = 0; i < static_cast<LONG>(ids.size()); ++i) {
            qv::Bstr b(ids[i]);
            if (FAILED(SafeArrayPutElement(sa, &i, b.get()))) {
                SafeArrayDestroy(sa);
                return E_OUTOFMEMORY;
            }
        }
        *out = sa;
        return hr;
    });
}

const qv::ClassEntry kClasses[] = {
    {QV_CLASS_PrescriptionsInbox, .threading = qv::Threading::Apartment, .create = &CPrescriptionsInbox::CreateInstance,
     .flags = qv::kProgrammable | qv::kTypeLib | qv::kAggregatable}};
}  // namespace

QV_MODULE(.name = u"qvpsInbox", .classes = kClasses, .typeLib = &LIBID_PrescriptionsInboxLib)
