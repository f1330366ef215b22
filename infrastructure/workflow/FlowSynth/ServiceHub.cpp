#include "ServiceHub.h"

#include "ServiceAddress.h"
#include "WFDescriptionFactory.h"
#include "WFService.h"
#include "com/owners.h"
#include "common/CPComPtr.h"
#include "common/ComGuard.h"
#include "common/Logging.h"
#include "sync/sync.h"

namespace flowsynth {
namespace {

constexpr HRESULT kStdException = static_cast<HRESULT>(0x80004401);

const qv::Boundary kBoundary{
    .to = qv::FailureTo::Nowhere,
    .thrown = {.from = qv::CodeFrom::Thrown, .line = qv::kCPExceptionLine},
    .standard = {.code = kStdException, .line = qv::kCPExceptionLine},
    .unknown = {.code = E_UNEXPECTED, .line = qv::kUnexpectedLine},
};

}  // namespace

ServiceHub::ServiceHub(Maker maker) : maker_(std::move(maker)) {
    if (!maker_) maker_ = [](const char16_t* progId, REFIID iid, void** ppv) { return qv::CreateByProgId(progId, iid, ppv); };
}

ServiceHub::~ServiceHub() {
    // Services stop themselves on their final release.
    services_.clear();
    alertMap_ = nullptr;
    factory_ = nullptr;
    if (mutex_) CloseHandle(mutex_);
}

size_t ServiceHub::ServiceCount() {
    std::lock_guard<std::mutex> hold(lock_);
    return services_.size();
}

HRESULT ServiceHub::StartComponents() {
    std::lock_guard<std::mutex> hold(lock_);
    alertMap_ = nullptr;
    factory_ = nullptr;
    qv::Check(maker_(VIPROGID_WFDescriptionFactory, IID_IUnknown, factory_.put_void()),
              "Could not create WFDescriptionFactory instance");
    qv::Check(maker_(u"RADIZ.AlertMap", IID_IAlertMap, alertMap_.put_void()), "Could not create AlertMap instance");
    HRESULT hr = alertMap_->Init();
    if (FAILED(hr)) qv::Fail(hr, "Could not initialize AlertMap instance");
    HANDLE m = CreateMutexA(nullptr, FALSE, "RADIZ.WFSynthesizerMutex");
    if (!m || m == INVALID_HANDLE_VALUE) {
        QV_LOG(3, "WSS is gonna work without Mutex enabled");
        m = nullptr;
    }
    if (mutex_) CloseHandle(mutex_);
    mutex_ = m;
    return hr;
}

HRESULT ServiceHub::Start() {
    long was = 0;
    if (!state_.compare_exchange_strong(was, 1)) return was == 1 ? E_ACCESSDENIED : S_OK;
    QV_LOG(3, "%s - WFSynthesizer will now be started", "CWFSynthesizerWrapper::InitializeGS");
    HRESULT hr = qv::Guard(kBoundary, "CWFSynthesizerWrapper::InitializeGS", [&] { return StartComponents(); });
    state_.store(FAILED(hr) ? 0 : 3);
    return hr;
}

HRESULT ServiceHub::Stop() {
    long was = 3;
    if (!state_.compare_exchange_strong(was, 2)) return was == 2 ? E_ACCESSDENIED : S_OK;
    QV_LOG(3, "%s - WFSynthesizer will now be stopped", "CWFSynthesizerWrapper::Stop");
    HRESULT hr = qv::Guard(kBoundary, "CWFSynthesizerWrapper::Stop", [&]() -> HRESULT {
        std::map<std::u16string, qv::ComPtr<ILoadableModule>> stopping;
        {
            std::lock_guard<std::mutex> hold(lock_);
            stopping.swap(services_);
        }
        for (auto& [key, service] : stopping) service->Stop();
        stopping.clear();
        std::lock_guard<std::mutex> hold(lock_);
        alertMap_ = nullptr;
        factory_ = nullptr;
        if (mutex_) CloseHandle(mutex_);
        mutex_ = nullptr;
        return S_OK;
    });
    state_.store(FAILED(hr) ? 3 : 0);
    return hr;
}

HRESULT ServiceHub::GetService(std::u16string_view serviceID, std::u16string_view serviceAddress, IUnknown** service) {
    if (!service) return E_POINTER;
    *service = nullptr;
    HANDLE m;
    {
        std::lock_guard<std::mutex> hold(lock_);
        m = mutex_;
    }
    // One service per key: the making of a new one runs under the mutex.
    static std::recursive_mutex fallback;
    std::unique_lock<std::recursive_mutex> held(fallback, std::defer_lock);
    if (m) WaitForSingleObject(m, INFINITE);
    else held.lock();
    HRESULT hr = qv::Guard(kBoundary, "CWFSynthesizerWrapper::GetService", [&]() -> HRESULT {
        if (state_.load() != 3) qv::Fail(E_ACCESSDENIED, "WFSynthesizer was not initialized!");
        if (serviceID.empty() || serviceAddress.empty()) qv::Fail(E_FAIL, "Null parameters passed in");
        const std::u16string key = workflow::JoinServiceUrn(serviceID, serviceAddress);
        QV_LOG(3, "%s - For ServiceID %S, ServiceAddress %S", "CWFSynthesizerWrapper::GetService",
               std::u16string(serviceID).c_str(), std::u16string(serviceAddress).c_str());
        {
            std::lock_guard<std::mutex> hold(lock_);
            auto found = services_.find(key);
            if (found != services_.end()) return found->second->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(service));
        }
        return MakeService(key, service);
    });
    if (m) ReleaseMutex(m);
    return hr;
}

HRESULT ServiceHub::MakeService(const std::u16string& key, IUnknown** service) {
    qv::ComPtr<IUnknown> made;
    if (FAILED(maker_(VIPROGID_WFService, IID_IUnknown, made.put_void()))) qv::Fail(E_FAIL, "Could not create WFService instance");
    qv::ComPtr<ILoadableModule> module;
    if (FAILED(made.As(module))) qv::Fail(E_FAIL, "Could not get ILoadableModule interface");
    qv::Bstr init(key.c_str());
    if (module->Init(init.get()) != S_OK) qv::Fail(E_FAIL, "WFService initialization failed");
    if (module->Start() != S_OK) qv::Fail(E_FAIL, "WFService start failed");
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!services_.emplace(key, module).second)
            QV_LOG(1, "%s - Could not load WFService in internal map", "CWFSynthesizerWrapper::GetService");
    }
    *service = made.detach();
    return S_OK;
}

HRESULT ServiceHub::GetComponent(std::u16string_view name, IUnknown** component) {
    if (!component) return E_POINTER;
    std::lock_guard<std::mutex> hold(lock_);
    IUnknown* held = nullptr;
    if (name == VIPROGID_WFDescriptionFactory) held = factory_.get();
    else if (name == u"RADIZ.AlertMap") held = alertMap_.get();
    else return E_FAIL;
    if (!held) return E_ACCESSDENIED;
    held->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(component));
    return S_OK;
}

}  // namespace flowsynth
