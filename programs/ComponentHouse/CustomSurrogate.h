// The host's surrogate object and its generic class factories.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>
#include "ComponentHouseData.h"
#include "com/remote.h"

namespace componenthouse {

// Registered for each component: holds a strong lock on the real class
// object; marshaled out of the host it hands over the real class object.
class GenericClassFactory final : public IClassFactory, public IMarshal {
public:
    explicit GenericClassFactory(REFCLSID clsid) : clsid_(clsid) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return static_cast<ULONG>(++refs_); }
    ULONG Release() override {
        long n = --refs_;
        if (n == 0) delete this;
        return static_cast<ULONG>(n);
    }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
    HRESULT LockServer(BOOL lock) override;
    HRESULT GetUnmarshalClass(REFIID riid, void* pv, DWORD ctx, void* ctxData, DWORD flags, CLSID* cid) override;
    HRESULT GetMarshalSizeMax(REFIID riid, void* pv, DWORD ctx, void* ctxData, DWORD flags, DWORD* size) override;
    HRESULT MarshalInterface(IStream* stm, REFIID riid, void* pv, DWORD ctx, void* ctxData, DWORD flags) override;
    HRESULT UnmarshalInterface(IStream* stm, REFIID riid, void** ppv) override;
    HRESULT ReleaseMarshalData(IStream* stm) override;
    HRESULT DisconnectObject(DWORD reserved) override;

private:
    virtual ~GenericClassFactory() = default;
    std::atomic<long> refs_{1};
    CLSID clsid_;
    std::atomic<bool> locked_{false};
};

class CustomSurrogate final : public ISurrogate {
public:
    CustomSurrogate() = default;
    ~CustomSurrogate();
    CustomSurrogate(const CustomSurrogate&) = delete;
    CustomSurrogate& operator=(const CustomSurrogate&) = delete;
    // The main routine owns the object: COM's references do not count.
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT LoadDllServer(REFCLSID clsid) override;
    HRESULT FreeSurrogate() override;
    bool Init();
    HRESULT UnlockServers();
    std::string ProgIDs() const { return data_.GetProgIDs(); }

private:
    ComponentHouseData data_;
    // Classes are loaded at start-up and when a client first asks for one
    // of the AppID's other classes, on the runtime's threads.
    std::mutex lock_;
    std::vector<DWORD> cookies_;
    std::vector<CLSID> served_;  // the classes of cookies_: each is registered once
    std::vector<GenericClassFactory*> factories_;
};

}  // namespace componenthouse
