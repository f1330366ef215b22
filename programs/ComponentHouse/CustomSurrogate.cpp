#include "CustomSurrogate.h"

#include "common/ComGuard.h"
#include "fs/fs.h"
#include "base/strconv.h"

namespace componenthouse {

// Answering IMarshal makes COM call MarshalInterface below instead of building a standard stub for
// this object. IUnknown goes out through the IClassFactory base each time, as COM compares that
// pointer to tell objects apart.
HRESULT GenericClassFactory::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) *ppv = static_cast<IClassFactory*>(this);
    else if (riid == IID_IMarshal) *ppv = static_cast<IMarshal*>(this);
    else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

HRESULT GenericClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
    QV_LOG(3, "Entering GenericClassFactory::CreateInstance() CREATEINSTANCE");
    QV_LOG(3, "Entering GenericClassFactory::CreateInstance() about to CoGetClassObject");
    IClassFactory* real = nullptr;
    // Asks for the in-process server only, so that the lookup goes to the component's DLL and not
    // back to this factory, which is registered as a local server.
    HRESULT hr = CoGetClassObject(clsid_, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&real));
    QV_LOG(3, "Entering GenericClassFactory::CreateInstance() just did CoGetClassObject");
    if (FAILED(hr)) return hr;
    hr = real->CreateInstance(outer, riid, ppv);
    QV_LOG(3, "Entering GenericClassFactory::CreateInstance() just did inner create intance");
    real->Release();
    QV_LOG(3, "Leaving GenericClassFactory::CreateInstance()");
    return hr;
}

// Keeps one flag, not a count: TRUE, TRUE, FALSE leaves the class unlocked, and a further FALSE
// returns E_FAIL. The flag changes only once COM has accepted the call, so a failed lock or unlock
// can be tried again.
HRESULT GenericClassFactory::LockServer(BOOL lock) {
    QV_LOG(3, "Entering GenericClassFactory::LockServer()");
    HRESULT hr = S_OK;
    if (lock && !locked_) {
        IClassFactory* real = nullptr;
        hr = CoGetClassObject(clsid_, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&real));
        if (FAILED(hr)) {
            QV_LOG(3, "GenericClassFactory::LockServer() CoGCO failed, hr: 0x%08x", static_cast<unsigned>(hr));
        } else {
            // COM holds this strong lock itself, so the class object stays alive after the local
            // pointer is released below.
            hr = CoLockObjectExternal(real, TRUE, TRUE);
            if (SUCCEEDED(hr)) {
                locked_ = true;
                QV_LOG(3, "GenericClassFactory::LockServer(), just applied strong lock.");
            } else {
                QV_LOG(3, "GenericClassFactory::LockServer(), application of strong lock failed, hr: 0x%08x", static_cast<unsigned>(hr));
            }
            real->Release();
        }
    } else if (!lock && locked_) {
        IClassFactory* real = nullptr;
        hr = CoGetClassObject(clsid_, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&real));
        if (SUCCEEDED(hr)) {
            // The lock belongs to the object, not to the pointer used to set it, so this relies on
            // the lookup returning the same class object that was locked.
            hr = CoLockObjectExternal(real, FALSE, TRUE);
            if (SUCCEEDED(hr)) {
                locked_ = false;
                QV_LOG(3, "GenericClassFactory::LockServer(), just lifted strong lock.");
            }
            real->Release();
        }
    } else if (!lock) {
        hr = E_FAIL;
    }
    QV_LOG(3, "Leaving GenericClassFactory::LockServer()");
    return hr;
}

// The stream holds what CoMarshalInterface wrote for the real class object, so the standard
// unmarshaler is named and the client needs no code of this factory.
HRESULT GenericClassFactory::GetUnmarshalClass(REFIID, void*, DWORD, void*, DWORD, CLSID* cid) {
    QV_LOG(3, "Entering GenericClassFactory::GetUnmarshallClass()");
    if (cid) *cid = CLSID_StdMarshal;
    QV_LOG(3, "Leaving GenericClassFactory::GetUnmarshallClass()");
    return cid ? S_OK : E_POINTER;
}

HRESULT GenericClassFactory::GetMarshalSizeMax(REFIID, void*, DWORD, void*, DWORD, DWORD*) {
    QV_LOG(3, "Entering GenericClassFactory::GetMarshalSizeMax()");
    QV_LOG(3, "Leaving GenericClassFactory::GetMarshalSizeMax()");
    return E_UNEXPECTED;
}

HRESULT GenericClassFactory::MarshalInterface(IStream* stm, REFIID riid, void*, DWORD ctx, void* ctxData, DWORD flags) {
    QV_LOG(3, "Entering GenericClassFactory::MarshalInterface()");
    if (riid == IID_IClassFactory) QV_LOG(3, "Asking for IClassFactory()");
    else if (riid == IID_IUnknown) QV_LOG(3, "Asking for IUnknown()");
    else QV_LOG(3, "Asking for some other interface");
    IUnknown* real = nullptr;
    HRESULT hr = CoGetClassObject(clsid_, CLSCTX_INPROC_SERVER, nullptr, riid, reinterpret_cast<void**>(&real));
    if (SUCCEEDED(hr)) {
        // Writes the real object's reference in place of this factory's, so the client's
        // CreateInstance calls bypass the method above. The marshaled data keeps its own hold on
        // the object, which allows the release that follows.
        hr = CoMarshalInterface(stm, riid, real, ctx, ctxData, flags);
        real->Release();
    }
    QV_LOG(3, "Leaving GenericClassFactory::MarshalInterface()");
    return hr;
}

HRESULT GenericClassFactory::UnmarshalInterface(IStream*, REFIID, void**) {
    QV_LOG(3, "Entering GenericClassFactory::UnmarshalInterface()");
    QV_LOG(3, "Leaving GenericClassFactory::UnmarshalInterface()");
    return E_UNEXPECTED;
}

HRESULT GenericClassFactory::ReleaseMarshalData(IStream* stm) {
    QV_LOG(3, "Entering GenericClassFactory::ReleaseMarshalData()");
    // Undoes the inner CoMarshalInterface of MarshalInterface when the data is never unmarshaled.
    HRESULT hr = CoReleaseMarshalData(stm);
    QV_LOG(3, "Leaving GenericClassFactory::ReleaseMarshalData()");
    return hr;
}

HRESULT GenericClassFactory::DisconnectObject(DWORD) {
    QV_LOG(3, "Entering GenericClassFactory::DisconnectObject()");
    QV_LOG(3, "Leaving GenericClassFactory::DisconnectObject()");
    return S_OK;
}

CustomSurrogate::~CustomSurrogate() {
    std::lock_guard<std::mutex> g(lock_);
    // Gives up the reference each factory starts with. A registration still in force holds its
    // own, so such a factory outlives the surrogate.
    for (GenericClassFactory* f : factories_) f->Release();
}

HRESULT CustomSurrogate::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ISurrogate) {
        *ppv = static_cast<ISurrogate*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

bool CustomSurrogate::Init() {
    char16_t buf[4096] = {};
    DWORD n = GetModuleFileNameW(nullptr, buf, 4095);
    // Takes n characters, the length returned. For "/opt/x/host" the last separator is at 6, so
    // the folder becomes "/opt/x/". The resulting path only reaches the log.
    std::string path = qv::ToUtf8(std::u16string(buf, n));
    size_t cut = path.find_last_of("/\\");
    std::string folder = cut == std::string::npos ? path + "\\" : path.substr(0, cut + 1);
    std::string config = folder + "CHConfigFile.xml";
    QV_LOG(4, "CustomSurrogate::Init() - fullConfigPath: %s 111504", config.c_str());
    return data_.Init(config);
}

HRESULT CustomSurrogate::LoadDllServer(REFCLSID clsid) {
    QV_LOG(3, "Entering CCustomSurrogate::LoadDllServer.  ");
    // Held through the check and the registration, so two threads asking for the same class cannot
    // both register it.
    std::lock_guard<std::mutex> g(lock_);
    for (const CLSID& c : served_)
        if (c == clsid) {
            QV_LOG(3, "Leaving CCustomSurrogate::LoadDllServer.  ");
            return S_OK;
        }
    auto* f = new (std::nothrow) GenericClassFactory(clsid);
    if (!f) return E_OUTOFMEMORY;
    f->LockServer(TRUE);
    // Listed before registration, so that UnlockServers and the destructor still reach the factory
    // if registration fails. Such a class is not added to served_, and a later call tries it
    // again.
    factories_.push_back(f);
    DWORD cookie = 0;
    HRESULT hr = CoRegisterClassObject(clsid, static_cast<IClassFactory*>(f), CLSCTX_LOCAL_SERVER, REGCLS_SURROGATE, &cookie);
    if (SUCCEEDED(hr)) {
        cookies_.push_back(cookie);
        served_.push_back(clsid);
    }
    QV_LOG(3, "Leaving CCustomSurrogate::LoadDllServer.  ");
    return hr;
}

HRESULT CustomSurrogate::FreeSurrogate() {
    QV_LOG(3, "Entering CCustomSurrogate::FreeSurrogate(). Noe  ");
    std::lock_guard<std::mutex> g(lock_);
    for (size_t i = 0; i < cookies_.size(); ++i) {
        HRESULT hr = CoRevokeClassObject(cookies_[i]);
        if (SUCCEEDED(hr)) QV_LOG(3, "CCustomSurrogate::FreeSurrogate(), CoRevokeClassObject() succeeded for i: %d", static_cast<int>(i));
        else QV_LOG(3, "CCustomSurrogate::FreeSurrogate(), CoRevokeClassObject() failed for i: %d, hrRevoke:0x%08x", static_cast<int>(i), static_cast<unsigned>(hr));
    }
    cookies_.clear();
    // Lets LoadDllServer register the classes anew. The factories stay listed and locked until
    // UnlockServers runs.
    served_.clear();
    QV_LOG(3, "Leaving CCustomSurrogate::FreeSurrogate()");
    return S_OK;
}

HRESULT CustomSurrogate::UnlockServers() {
    QV_LOG(3, "Entering CCustomSurrogate::UnlockServers.");
    std::lock_guard<std::mutex> g(lock_);
    // Stays E_FAIL when there are no factories; otherwise the last factory's result is returned.
    HRESULT hr = E_FAIL;
    for (GenericClassFactory* f : factories_) {
        hr = f->LockServer(FALSE);
        if (FAILED(hr)) QV_LOG(2, "CCustomSurrogate::UnlockServers(), LockServer(false)failed on some GCF!");
    }
    // Comes after the loop because a DLL can be unloaded only once nothing holds its class object.
    CoFreeUnusedLibraries();
    QV_LOG(3, "Leaving CCustomSurrogate::UnlockServers.");
    return hr;
}

}  // namespace componenthouse
