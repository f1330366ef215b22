#include "JobControlFactory.h"
#include "Content.h"
#include "PortMap.h"
#include "PortMapChanges.h"
#include "TicketInterfaces.h"
#include "base/strconv.h"
#include "common/CPComPtr.h"
#include "common/CPException.h"
#include "common/ComText.h"
#include "common/Logging.h"

namespace agent {
namespace {

const char kPortMapStep[] = "JobControlFactory::getTransportTypeFromPortMapData, ";

// Reads one text with the accessor; S_OK only for a matching node.
HRESULT Read(IXMLSimpleAccessor* accessor, const std::u16string& xpath, ULONG options, std::u16string& out) {
    qv::Bstr path(xpath), value;
    HRESULT hr = accessor->XMLGet(path, options, value.put());
    if (hr == S_OK) out = value.str();
    return hr;
}

HRESULT StepFailed(HRESULT hr, const char* step) {
    QV_LOG(2, "%s%s", kPortMapStep, step);
    return FAILED(hr) ? hr : E_FAIL;
}

}  // namespace

bool IsPlainLibraryName(std::u16string_view name) {
    return !name.empty() && name.find(u'/') == name.npos && name.find(u'\\') == name.npos &&
           name.find(u"..") == name.npos;
}

JobControlFactory::JobControlFactory() {
    comInitialised_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    LogInit("JobControlFactory");
}

JobControlFactory::~JobControlFactory() {
    Delete(nullptr);
    FreeLoaded();
    dlls_.clear();
    LogEnd();
    if (comInitialised_) CoUninitialize();
}

void JobControlFactory::FreeLoaded() {
    if (!module_) return;
    if (FreeLibrary(module_)) QV_LOG(4, "~JobControlFactory(), successfully freed loaded library.\n");
    else QV_LOG(2, "~JobControlFactory(), free loaded library failed.\n");
    module_ = nullptr;
    maker_ = nullptr;
    demaker_ = nullptr;
    renew_ = nullptr;
}

void JobControlFactory::Initialize() {
    try {
        QV_LOG(3, "Entering JobControlFactory::Initialize()");
        // The table of the installation, never one a user could put elsewhere.
        transportsFolder_ = qv::fs::InstallFolder() + "/";
        const std::string full = transportsFolder_ + "Transports.xml";
        qv::ComPtr<IXMLSimpleAccessor> accessor;
        if (FAILED(qv::CreateByProgId(PROGID_XMLSimpleAccessor, accessor)) || !accessor) {
            QV_LOG(2, "JobControlFactory::GetAccessor(), failed to create instance of XMLSimpleAccessor");
            QV_LOG(2, "JobControlFactory::GetAccessor(), error code:%d see log messages", E_FAIL);
            throw CPException("JobControlFactory::GetAccessor(), failed to create instance of XMLSimpleAccessor", E_FAIL);
        }
        qv::Bstr spec(qv::ToUtf16(full));
        if (HRESULT hr = accessor->LoadXML(spec); FAILED(hr)) {
            QV_LOG(2, "JobControlFactory::GetAccessor(), problem loading XML");
            QV_LOG(2, "JobControlFactory::GetAccessor(), error code:%d see log messages", hr);
            throw CPException("JobControlFactory::GetAccessor(), problem loading XML", hr);
        }
        LoadTransportInfo(accessor.get());
    } catch (const CPException& e) {
        QV_LOG(2, "JobControlFactory::Initialize() error, %s", e.what());
        throw;
    }
}

void JobControlFactory::LoadTransportInfo(IXMLSimpleAccessor* accessor) {
    QV_LOG(3, "Entering JobControlFactory::LoadTransportInfo()");
    auto fail = [](const char* line, HRESULT hr) {
        QV_LOG(2, "%s", line);
        QV_LOG(2, "JobControlFactory::LoadTransportInfo(), error code:%d see log messages", hr);
        throw CPException(line, hr);
    };
    qv::Bstr semicolon(u";");
    if (HRESULT hr = accessor->put_delimiter(semicolon); FAILED(hr))
        fail("JobControlFactory::LoadTransportInfo(), unable to set delimiter", hr);
    if (Read(accessor, u"./networkmapping", 4, networkMapping_) != S_OK)
        fail("JobControlFactory::LoadTransportInfo(), GetXML on network mapping failed", E_FAIL);
    std::u16string path;
    if (Read(accessor, u"./path", 4, path) != S_OK) fail("JobControlFactory::LoadTransportInfo(), GetXML on path failed", E_FAIL);
    QV_LOG(4, "JobControlFactory::LoadTransportInfo(), path: %S", path.c_str());
    libraryFolder_ = qv::fs::InstallFolder() + "/lib/";
    for (int n = 1;; ++n) {
        QV_LOG(4, "JobControlFactory::LoadTransportInfo(), getIndex is now: %d", n);
        const std::u16string entry = u"./transportdlls/jobcontrol/dll[" + qv::ToUtf16(std::to_string(n)) + u"]/";
        std::u16string type, name;
        if (Read(accessor, entry + u"type", 0, type) != S_OK) {
            QV_LOG(2, "JobControlFactory::LoadTransportInfo(), GetXML on type failed");
            break;
        }
        if (HRESULT hr = Read(accessor, entry + u"name", 0, name); hr != S_OK) {
            QV_LOG(4, "JobControlFactory::LoadTransportInfo(), XML name get failed");
            if (FAILED(hr)) fail("JobControlFactory::LoadTransportInfo(), XML name get failed", hr);
            break;
        }
        dlls_.emplace(type, name);
    }
}

HRESULT GetTransportTypeFromPortMapData(const std::string& serviceAddress, std::u16string& transport) {
    transport.clear();
    try {
        qv::ComPtr<IPortMap> portMap;
        qv::ComPtr<IContent> deviceSearch, serviceSearch, device, service;
        qv::ComPtr<IIterator> serviceListSearch, deviceList, services;
        HRESULT hr;
        if (FAILED(hr = qv::CreateByProgId(VIPROGID_PortMap, portMap))) return StepFailed(hr, "create PortMap failed");
        if (FAILED(hr = qv::CreateByProgId(u"RADIZ.DeviceContent.1", deviceSearch)))
            return StepFailed(hr, "create deviceSearch failed");
        if (FAILED(hr = qv::CreateByProgId(u"RADIZ.ServiceList.1", serviceListSearch)))
            return StepFailed(hr, "create ServiceListSearch failed");
        if (FAILED(hr = qv::CreateByProgId(u"RADIZ.ServiceContent.1", serviceSearch)))
            return StepFailed(hr, "create serviceSearch failed");
        const std::u16string wanted = qv::ToUtf16(serviceAddress);
        qv::Bstr address(wanted);
        if (FAILED(hr = serviceSearch->put_ServiceAddress(address))) return StepFailed(hr, "put_ServiceAddress failed");
        if (FAILED(hr = serviceListSearch->Add(serviceSearch.get()))) return StepFailed(hr, "serviceListSearch->Add() failed");
        if (FAILED(hr = deviceSearch->put_ServiceList(serviceListSearch.get()))) return StepFailed(hr, "put_ServiceList() failed");
        if ((hr = portMap->GetMatchingDevices(deviceSearch.get(), deviceList.put())) != S_OK || !deviceList)
            return StepFailed(hr, "GetMatchingDevices() failed");
        if ((hr = deviceList->First(device.put())) != S_OK || !device) return StepFailed(hr, "First() on deviceList failed");
        qv::ComPtr<IUnknown> list;
        if (FAILED(hr = device->get_ServiceList(list.put())) || !list) return StepFailed(hr, "get_ServiceList() failed");
        if (FAILED(hr = list->QueryInterface(IID_IIterator, services.put_void()))) return StepFailed(hr, "ServiceListGet->QI failed!");
        if ((hr = services->First(service.put())) != S_OK || !service) return StepFailed(hr, "First failed");
        // The whole address must match: "http://h/ds" is not "http://h/ds2".
        for (bool first = true;; first = false) {
            qv::Bstr a;
            if (FAILED(service->get_ServiceAddress(a.put()))) {
                QV_LOG(2, "%s%s", kPortMapStep, first ? "get_ServiceAddress in First block failed" : "get_ServiceAddress in Next block failed");
            } else if (a.str() == wanted) {
                qv::Bstr t;
                if (SUCCEEDED(service->get_Transport(t.put()))) transport = t.str();
                break;
            } else {
                QV_LOG(2, "%s%s", kPortMapStep, first ? "didn't find match to searchstring in First" : "didn't find match to searchstring in Next");
            }
            HRESULT next = services->Next(service.put());
            if (next != S_OK || !service) {
                if (FAILED(next)) QV_LOG(2, "%sNext failed", kPortMapStep);
                break;
            }
        }
        return S_OK;
    } catch (...) {
        QV_LOG(2, "%sunexpected exception, failing!", kPortMapStep);
        return E_FAIL;
    }
}

std::u16string JobControlFactory::checkPortMap(const std::string& serviceAddress) {
    // Read before the query: a write during it makes the next call ask again.
    const std::optional<uint32_t> count = portmap::PortMapChangeCount();
    if (known_ && count && count == knownCount_ && knownAddress_ == serviceAddress) return knownEntry_;
    qv::ComPtr<IPortMap> portMap;
    if (FAILED(qv::CreateByProgId(VIPROGID_PortMap, portMap)) || !portMap) {
        QV_LOG(2, "JobControlFactory::checkPortMap, create PortMap instance failed.\n");
        throw CPException("JobControlFactory::checkPortMap(), failed", E_FAIL);
    }
    std::u16string transport;
    if (GetTransportTypeFromPortMapData(serviceAddress, transport) != S_OK) {
        QV_LOG(2, "JobControlFactory::checkPortMap, returning empty string\n");
        transport.clear();
    } else {
        QV_LOG(4, "JobControlFactory::checkPortMap, transportInfo: %S\n", transport.c_str());
    }
    knownAddress_ = serviceAddress;
    knownEntry_ = transport;
    knownCount_ = count;
    known_ = true;
    return transport;
}

void JobControlFactory::Selected(const std::u16string& entry, const std::u16string& key) {
    selectedEntry_ = entry;
    selectedKey_ = key;
    selected_ = true;
}

void JobControlFactory::selectBinary(const std::string& serviceAddress) {
    try {
        const std::u16string entry = checkPortMap(serviceAddress);
        if (selected_ && module_ && entry == selectedEntry_) {
            // The same entry chooses the same, loaded, library.
            QV_LOG(3, entry.empty() || entry == u"network" ? "requiring network type, using %S." : "requiring non-network type, using %S.",
                   selectedKey_.c_str());
            QV_LOG(3, "JobControlFactory::selectBinary, complete m_DllPath: %s.", m_DllPath.c_str());
            QV_LOG(3, "JobControlFactory::selectBinary, skipping reload of same DLL");
            return;
        }
        selected_ = false;
        std::u16string key;
        if (entry.empty() || entry == u"network") {
            key = networkMapping_;
            QV_LOG(3, "requiring network type, using %S.", key.c_str());
        } else {
            key = entry;
            QV_LOG(3, "requiring non-network type, using %S.", key.c_str());
        }
        auto found = dlls_.find(key);
        if (found == dlls_.end()) {
            QV_LOG(2, "JobControlFactory::selectBinary, couldn't find %S in the map.\n", key.c_str());
            throw CPException("JobControlFactory::selectBinary, couldn't find item in the map.\n", E_FAIL);
        }
        if (!IsPlainLibraryName(found->second)) {
            QV_LOG(1, "JobControlFactory::selectBinary, refusing library name with a folder in it: %S", found->second.c_str());
            throw CPException("JobControlFactory::selectBinary, library name is not a plain file name", E_ACCESSDENIED);
        }
        m_DllName = found->second;
        const std::string path = libraryFolder_ + qv::ToUtf8(m_DllName);
        QV_LOG(3, "JobControlFactory::selectBinary, complete m_DllPath: %s.", path.c_str());
        if (module_ && path == m_DllPath) {
            QV_LOG(3, "JobControlFactory::selectBinary, skipping reload of same DLL");
            Selected(entry, key);
            return;
        }
        m_DllPath = path;
        if (module_) {
            QV_LOG(3, "JobControlFactory::selectBinary, free'ing previous library");
            Delete(nullptr);
            FreeLoaded();
        }
        module_ = LoadLibraryA(path.c_str());
        if (!module_) {
            QV_LOG(2, "JobControlFactory::selectBinary, LoadLibrary for %S  failed.\n", key.c_str());
            QV_LOG(3, "%s\n", qv::fs::LastLoadError().c_str());
            throw CPException("JobControlFactory::selectBinary(), LoadLibrary() failed", E_FAIL);
        }
        maker_ = reinterpret_cast<RmtMakerFn>(GetProcAddress(module_, "maker"));
        demaker_ = reinterpret_cast<RmtDemakerFn>(GetProcAddress(module_, "demaker"));
        renew_ = reinterpret_cast<RmtRenewFn>(GetProcAddress(module_, "renew"));
        Selected(entry, key);
    } catch (const CPException& e) {
        QV_LOG(2, "JobControlFactory::selectBinary() error, %s", e.what());
        throw CPException("JobControlFactory::selectBinary(), selectBinary failed", E_FAIL);
    }
}

RmtJobControl* JobControlFactory::Create(const std::string& serviceAddress) {
    try {
        QV_LOG(3, "Entering JobControlFactory::Create().\n");
        selectBinary(serviceAddress);
        if (!maker_) {
            QV_LOG(2, "JobControlFactory::Create(), GetProcAddress() failed.\n");
            QV_LOG(2, "%s", qv::fs::LastLoadError().c_str());
            throw CPException("JobControlFactory::Create(), GetProcAddress() failed.\n", E_FAIL);
        }
        return maker_();
    } catch (const CPException& e) {
        QV_LOG(2, "JobControlFactory::Create() error, %s", e.what());
        throw CPException("JobControlFactory::Create(), Create() failed", E_FAIL);
    }
}

bool JobControlFactory::Renew(RmtJobControl* jobControl, const std::string& serviceAddress) {
    if (!jobControl || !module_ || !renew_ || !selected_) return false;
    try {
        return checkPortMap(serviceAddress) == selectedEntry_ && renew_(jobControl);
    } catch (...) {
        return false;
    }
}

bool JobControlFactory::StillChosen(const std::string& serviceAddress) {
    if (!module_ || !selected_) return false;
    try {
        return checkPortMap(serviceAddress) == selectedEntry_;
    } catch (...) {
        return false;
    }
}

void JobControlFactory::Delete(RmtJobControl* jobControl) {
    if (!module_) {
        QV_LOG(3, "Exiting JobControlFactory::Delete(), nothing to do.\n");
        return;
    }
    if (!demaker_) {
        QV_LOG(4, "JobControlFactory::Delete(), GetProcAddress() failed.\n");
        return;
    }
    try {
        demaker_(jobControl);
    } catch (const std::exception& e) {
        QV_LOG(2, "JobControlFactory::Delete() error, %s", e.what());
    } catch (...) {
        QV_LOG(2, "JobControlFactory::Delete() unknown exception seen.");
    }
}

}  // namespace agent
