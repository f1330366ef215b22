// The plain workflow synthesizer: the workflow services of the user session
// by key (service id, "/", service address), and the description factory
// and alert map that every service and job handler shares.
//
// Start and Stop move an interlocked state word (0 not started, 1 starting,
// 3 started, 2 stopping), so a second caller during a change is refused.
// GetService runs under the named mutex "RADIZ.WFSynthesizerMutex" (and a
// lock of its own when the mutex cannot be made): the component host calls
// it from several threads, and a service calls GetComponent back while it
// initialises, which takes no lock.
#pragma once
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include "AlertMap.h"
#include "WorkflowContracts.h"
#include "com/object.h"
#include "common/NonCopyable.h"

namespace flowsynth {

// Creates the class of a ProgID for an interface (PlatformServices::CreateInstance by default).
using Maker = std::function<HRESULT(const char16_t* progId, REFIID iid, void** ppv)>;

class ServiceHub : qv::NonCopyable {
public:
    explicit ServiceHub(Maker maker = {});
    ~ServiceHub();

    HRESULT Start();
    HRESULT Stop();
    // The started service of the pair with a reference for the caller.
    HRESULT GetService(std::u16string_view serviceID, std::u16string_view serviceAddress, IUnknown** service);
    // "RADIZ.WFDescriptionFactory" or "RADIZ.AlertMap" by exact name; E_FAIL
    // for another name, E_ACCESSDENIED while none is held.
    HRESULT GetComponent(std::u16string_view name, IUnknown** component);

    long state() const { return state_.load(); }
    size_t ServiceCount();

private:
    HRESULT StartComponents();
    HRESULT MakeService(const std::u16string& key, IUnknown** service);

    Maker maker_;
    std::mutex lock_;  // services, and the components while they change
    std::map<std::u16string, qv::ComPtr<ILoadableModule>> services_;
    qv::ComPtr<IUnknown> factory_;
    qv::ComPtr<IAlertMap> alertMap_;
    HANDLE mutex_ = nullptr;
    std::atomic<long> state_{0};
};

}  // namespace flowsynth
