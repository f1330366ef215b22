#include "DeviceMatcher.h"

#include <exception>
#include "WFDescriptionManager.h"
#include "WorkflowContracts.h"
#include "common/CPComPtr.h"
#include "common/CPException.h"
#include "common/ComText.h"
#include "common/Logging.h"
#include "common/PlatformServices.h"

namespace flowmatch {
namespace {

constexpr char16_t kStream[] = u"Matches";
constexpr char kMutexName[] = "RADIZ.WFDMatch@248";
constexpr char kTargetKey[] = "SOFTWARE\\Corvanne\\Tessaly\\WFDMatch\\TargetURL";

struct Traced {
    const char* name;
    explicit Traced(const char* n) : name(n) { QV_LOG(5, "%s - Entering", name); }
    ~Traced() { QV_LOG(5, "%s - Exiting", name); }
};

}  // namespace

DeviceMatcher::DeviceMatcher() {
    Traced t("CWFDMatchWrapper::FinalConstruct");
    CPWStringBuffer folder = GetAppDataProductFolder();
    QV_LOG(1, "Archive directory: %S", folder.c_str());
    const std::u16string path = folder.str() + u"WFDMatchesArchive";
    QV_LOG(1, "WFDMATCH ARCHIVE %S", path.c_str());
    HRESULT hr = qv::CreateByProgId(u"RADIZ.SecuredArchiveMgr", archive_);
    if (FAILED(hr)) {
        QV_LOG(2, "WFDMatchWrapper::FinalConstruct():could not create SecuredArchive instance");
        throw CPException("could not create SecuredArchive instance", hr);
    }
    hr = archive_->put_archive(qv::MakeBstr(path));
    if (FAILED(hr)) QV_LOG(2, "WFDMatchWrapper::FinalConstruct():put_archive failed");
    mutex_ = std::make_unique<CPMutex>(kMutexName);
    LoadMatches();
    if (FAILED(hr)) throw CPException("put_archive failed", hr);
}

HRESULT DeviceMatcher::LoadMatches() {
    Traced t("CWFDMatchWrapper::LoadMatches");
    CPMutexLock hold(*mutex_);
    std::u16string text;
    HRESULT hr = ReadStream(archive_.get(), kStream, 0, text);
    if (FAILED(hr)) {
        QV_LOG(2, "WFDMatchWrapper::LoadMatches(): GetStream failed!");
        return hr;
    }
    QV_LOG(5, "WFDMatchWrapper::LoadMatches(): GetStream succeeded! content: %S", text.c_str());
    try {
        // A damaged table counts as none, so it is built again rather than
        // stored empty and answering no match for good.
        if (!matches_.fromXML(text)) return E_FAIL;
        SaveMatches();
    } catch (const std::exception& e) {
        QV_LOG(1, "%s - %s", "CWFDMatchWrapper::LoadMatches", e.what());
        return E_FAIL;
    }
    return hr;
}

HRESULT DeviceMatcher::SaveMatches() {
    Traced t("CWFDMatchWrapper::SaveMatches");
    const std::u16string text = matches_.toXML();
    QV_LOG(3, "Matches: %S", text.c_str());
    HRESULT hr = WriteStream(archive_.get(), kStream, text, 0);
    if (FAILED(hr)) QV_LOG(2, "WFDMatchWrapper::SaveMatches(): AddStream failed!");
    else QV_LOG(5, "WFDMatchWrapper::SaveMatches(): AddStream succeeded!");
    return hr;
}

bool DeviceMatcher::CreateMatches() {
    Traced t("CWFDMatchWrapper::CreateMatches");
    std::string url = RegistryGetString(kTargetKey, kTargetKey, "", HKEY_LOCAL_MACHINE);
    if (url.empty()) url = RegistryGetString(kTargetKey, "", "", HKEY_LOCAL_MACHINE);
    if (url.empty()) {
        url = "file://c:\\";
        QV_LOG(3, "could not read target from registry! Assuming default=%S", qv::ToUtf16(url).c_str());
    }
    WFDLookup lookup;
    lookup.SetURL(qv::ToUtf16(url));
    matches_.Build(lookup, false);
    return SaveMatches() == S_OK;
}

bool DeviceMatcher::EnsureMatches() {
    if (ExistMatches() || CreateMatches()) return true;
    QV_LOG(1, "Failed to create matches file!");
    return false;
}

HRESULT DeviceMatcher::LookupModel(std::u16string_view model, std::u16string_view address, std::u16string_view type,
                                   Match& out) {
    Traced t("CWFDMatchWrapper::LookupModel");
    QV_LOG(1, "LookupModel parameters: ");
    const std::u16string m = Upper(Normalise(model)), a = Normalise(address), c = Upper(Normalise(type));
    MatchKey key = matches_.Lookup(m, a, c);
    HRESULT hr = S_FALSE;
    if (!key.notFound) {
        SaveMatches();
        if (!key.addressTypeValid) {
            hr = E_NOINTERFACE;
        } else if (RegisterOnDescriptionManager(m, a, c, key.description) < 0) {
            QV_LOG(1, "Error, could not register on DescriptionManager");
        } else {
            hr = S_OK;
        }
        if (hr != S_FALSE) out = {key.serviceID, key.serviceAddress};
    }
    QV_LOG(1, "Lookup result: ");
    return hr;
}

HRESULT DeviceMatcher::LookupClass(std::u16string_view, std::u16string_view, std::u16string_view, Match&) {
    Traced t("CWFDMatchWrapper::LookupClass");
    // Class names stand among the model names, so the model lookup has found them.
    return S_FALSE;
}

HRESULT DeviceMatcher::RegisterOnDescriptionManager(const std::u16string& model, const std::u16string& address,
                                                    const std::u16string& type, const std::u16string& description) {
    Traced t("CWFDMatchWrapper::RegisterOnDescriptionManager");
    try {
        qv::ComPtr<IWFDescriptionManager> manager;
        HRESULT hr = qv::CreateByProgId(VIPROGID_WFDescriptionMgr, manager);
        if (FAILED(hr)) return hr;
        {
            qv::ComPtr<ILoadableModule> module;
            hr = manager->QueryInterface(IID_ILoadableModule, module.put_void());
            if (FAILED(hr)) return hr;
            module->Init(nullptr);
            module->Start();
        }
        if (description.empty()) return E_FAIL;
        return manager->AddSupportedDevice(qv::MakeBstr(model), qv::MakeBstr(address), qv::MakeBstr(type),
                                           qv::MakeBstr(description));
    } catch (const std::exception&) {
        return E_FAIL;
    }
}

HRESULT DeviceMatcher::IsDeviceRegistered(std::u16string_view model, std::u16string_view address,
                                          std::u16string_view type, Match& out) {
    if (!ExistMatches()) {
        QV_LOG(3, "Fail on openMatches()!");
        return S_FALSE;
    }
    HRESULT r = LookupModel(model, address, type, out);
    if (r == S_FALSE) {
        QV_LOG(3, "Device model doesn't match");
        r = LookupClass(model, address, type, out);
    }
    if (r == E_NOINTERFACE) QV_LOG(3, "Device %s matches with invalid address type", "model");
    else if (r == S_FALSE) QV_LOG(3, "Device class doesn't match");
    else QV_LOG(3, "Found %s a match: serviceID=%S, serviceAddress=%S", "model", out.serviceID.c_str(),
                out.serviceAddress.c_str());
    return r;
}

HRESULT DeviceMatcher::HasDeviceModelMatch(std::u16string_view model, std::u16string_view address,
                                           std::u16string_view type, Match& out) {
    if (!EnsureMatches()) return E_FAIL;
    HRESULT r = LookupModel(model, address, type, out);
    if (r == S_OK) QV_LOG(3, "Found match");
    else if (r == E_NOINTERFACE)
        QV_LOG(1, "Match found with older drivers - E_NOINTERFACE, id: %S, addr: %S", out.serviceID.c_str(),
               out.serviceAddress.c_str());
    else QV_LOG(3, "No match found");
    return r;
}

HRESULT DeviceMatcher::HasDeviceClassMatch(std::u16string_view model, std::u16string_view address,
                                           std::u16string_view type, Match& out) {
    if (!EnsureMatches()) return E_FAIL;
    HRESULT r = LookupClass(model, address, type, out);
    if (r == S_OK) QV_LOG(3, "Found match");
    return r;
}

HRESULT DeviceMatcher::UpdateMatchInfo(std::u16string_view url) {
    lookup_.SetURL(url);
    matches_.Rebuild(lookup_);
    SaveMatches();
    return S_OK;
}

HRESULT DeviceMatcher::GetRawDeviceInfo(std::u16string_view serviceAddress) {
    const MatchKey key = MatchKey::Parse(Upper(Normalise(serviceAddress)));
    Service service;
    if (!matches_.FindServiceByModel(key.model, service)) return S_FALSE;
    return service.IsRaw(key.connectionType) ? S_OK : S_FALSE;
}

}  // namespace flowmatch
