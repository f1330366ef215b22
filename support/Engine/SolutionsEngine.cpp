#include "SolutionsEngine.h"

#include "IMetricsManager.h"
#include "IPrescriptionsInbox.h"
#include "SolutionsEngineLib.h"
#include "SupportHelpers.h"
#include "common/CPComPtr.h"
#include "common/ComText.h"
#include "sync/sync.h"

namespace engine {
namespace {

using qv::Bstr;
using qv::ComPtr;

constexpr char16_t kMutexName[] = u"Solutions Engine Protection";

// The folder variables in their three forms; XPATH forms where the
// file-system adapter is there to make them.
Variables FolderVariables() {
    Variables t;
    ComPtr<IDataAdaptor> files;
    qv::CreateByProgId(u"DIZORAZU.DAFileSystem", files);
    for (const char16_t* base : kFolderBases) {
        const std::u16string path = ResolveFolderPath(base), name(base);
        t[name + u".RAW"] = path;
        if (files) {
            Bstr xpath;
            if (SUCCEEDED(files->GetXpath(Bstr(path).get(), xpath.put())) && SysStringLen(xpath.get()))
                t[name + u".XPATH"] = std::u16string(qv::View(xpath.get()));
        }
        t[name + u".URL"] = UrlForm(path);
    }
    return t;
}

using Held = qv::sync::MutexHold;

}  // namespace

HRESULT CheckDevice(IDevice* device) {
    if (!device) return S_OK;
    Bstr id, model, name;
    DeviceIDType type{};
    if (FAILED(device->get_ID(id.put())) || FAILED(device->get_IDType(&type)) || FAILED(device->get_DeviceModel(model.put())) ||
        FAILED(device->get_FriendlyName(name.put())))
        return E_INVALIDARG;
    if (!SysStringLen(id.get()) || !SysStringLen(model.get()) || !SysStringLen(name.get()) || type == UnKnown)
        return E_INVALIDARG;
    return S_OK;
}

SolutionsEngine::SolutionsEngine() : mutex_(CreateMutexW(nullptr, FALSE, kMutexName)), folders_(FolderVariables()) {}

SolutionsEngine::~SolutionsEngine() {
    if (mutex_) CloseHandle(mutex_);
}

HRESULT SolutionsEngine::EvaluateSolution(BSTR app, IDevice* device, ISolution* solution, VARIANT_BOOL* result,
                                          const std::function<void()>& started,
                                          const std::function<void(VARIANT_BOOL)>& ended) {
    if (!app || !solution || !result) return E_POINTER;
    if (!SysStringLen(app)) return E_INVALIDARG;
    if (HRESULT hr = CheckDevice(device); FAILED(hr)) return hr;

    const Variables table = CallTable(device, solution);
    if (started) started();
    *result = VARIANT_FALSE;
    HRESULT hr = S_OK;
    ComPtr<IPrescriptionsInbox> inbox;
    bool outcome = false;
    Bstr id;
    [&] {
        if (FAILED(hr = qv::CreateByProgId(VIPROGID_PrescriptionsInbox, inbox))) return;
        if (FAILED(hr = CheckApplicability(solution, device, std::u16string(qv::View(app))))) return;
        if (FAILED(hr = solution->get_ID(id.put()))) return;
        if (!id.get()) return;
        ComPtr<IRuleElement> rule;
        if (FAILED(hr = solution->get_Rule(rule.put()))) return;
        {
            Held lock(mutex_);
            try {
                outcome = EvaluateRule(rule.get(), device, table, adapters_);
            } catch (const EvaluateException&) {
                outcome = false;
                hr = engine::kRuleFailed;
            }
        }
        if (FAILED(hr)) return;
        inbox->put_Application(app);
        if (outcome) {
            if (inbox->AddPrescription(id.get(), device) == S_OK)
                LogSupportMetric(device, app, solution, Bstr(u"prescription").get(), nullptr, nullptr);
            *result = VARIANT_TRUE;
        } else {
            Bstr deviceId;
            if (device) device->get_ID(deviceId.put());
            inbox->RemovePrescription(id.get(), deviceId.get());
        }
    }();
    if (ended) ended(*result);
    return hr;
}

Variables SolutionsEngine::CallTable(IDevice* device, ISolution* solution) {
    if (device) {
        Bstr id;
        device->get_ID(id.put());
        if (qv::View(id.get()) != lastDevice_) {
            printer_ = PrinterVariables(device);
            lastDevice_ = qv::View(id.get());
        }
    }
    return CallVariables(folders_, device ? &printer_ : nullptr, solution);
}

HRESULT SolutionsEngine::LogSupportMetric(IDevice* device, BSTR app, ISolution* solution, BSTR type, BSTR errorCode,
                                          BSTR stepFailure) {
    if (!app || !solution || !type) return E_POINTER;
    if (!SysStringLen(app) || !SysStringLen(type)) return E_INVALIDARG;
    std::u16string model;
    if (device) {
        Bstr m;
        if (SUCCEEDED(device->get_DeviceModel(m.put()))) model = qv::support::TrimmedCopy(qv::View(m.get()));
    }
    ComPtr<IMetricsManager> metrics;
    if (HRESULT hr = qv::CreateByProgId(VIPROGID_MetricsManager, metrics); FAILED(hr)) return hr;
    Bstr collection;
    solution->get_CollectionID(collection.put());
    metrics->LogEvent(type, collection.get(), Bstr(model).get(), Bstr(SystemLanguage()).get(), app, errorCode, stepFailure);
    return S_OK;
}

}  // namespace engine
