#include "CWFDescriptionMgr.h"

#include "common/Component.h"

namespace flowcatalog {
namespace {

const qv::ErrorSource kErrors{u"RADIZ.WFDescriptionManager", &IID_IWFDescriptionManager, 1, {}};
const qv::TraceTable kTrace{5, "%s::%s - Entering", "%s::%s - Exiting"};
constexpr char kClass[] = "CWFDescriptionMgr";

template <class F> HRESULT Traced(const char* method, F&& body) {
    return qv::Guard(kErrors, qv::Trace(kTrace, kClass, method), std::forward<F>(body));
}

}  // namespace

HRESULT CWFDescriptionMgr::AddSupportedDevice(BSTR deviceName, BSTR deviceAddress, BSTR connectionType,
                                              BSTR descrFilePath) {
    return Traced("AddSupportedDevice", [&] {
        return catalog_.AddSupportedDevice(deviceName, deviceAddress, connectionType, descrFilePath);
    });
}

HRESULT CWFDescriptionMgr::RemoveSupportedDevice(BSTR deviceName, BSTR deviceAddress, BSTR connectionType) {
    return Traced("RemoveSupportedDevice",
                  [&] { return catalog_.RemoveSupportedDevice(deviceName, deviceAddress, connectionType); });
}

HRESULT CWFDescriptionMgr::GetAllEntries(BSTR* devices) {
    return Traced("GetAllEntries", [&] {
        if (!devices) return E_POINTER;
        std::u16string text;
        HRESULT hr = catalog_.GetAllEntries(text);
        if (hr != S_OK) return hr;
        return qv::ReturnText(text, devices);
    });
}

HRESULT CWFDescriptionMgr::QueryEntry(BSTR deviceName, BSTR deviceAddress, BSTR connectionType, BSTR* descrFile) {
    return Traced("QueryEntry", [&] {
        if (!descrFile) return E_POINTER;
        std::u16string text;
        HRESULT hr = catalog_.QueryEntry(deviceName, deviceAddress, connectionType, text);
        if (hr != S_OK) return hr;
        return qv::ReturnText(text, descrFile);
    });
}

HRESULT CWFDescriptionMgr::get_devicesDelimiter(BSTR* pVal) {
    return Traced("get_devicesDelimiter", [&] { return qv::ReturnText(catalog_.devicesDelimiter, pVal); });
}

HRESULT CWFDescriptionMgr::put_devicesDelimiter(BSTR newVal) {
    return Traced("put_devicesDelimiter", [&] {
        catalog_.devicesDelimiter = qv::View(newVal);
        return S_OK;
    });
}

HRESULT CWFDescriptionMgr::get_propertiesDelimiter(BSTR* pVal) {
    return Traced("get_propertiesDelimiter", [&] { return qv::ReturnText(catalog_.propertiesDelimiter, pVal); });
}

HRESULT CWFDescriptionMgr::put_propertiesDelimiter(BSTR newVal) {
    return Traced("put_propertiesDelimiter", [&] {
        catalog_.propertiesDelimiter = qv::View(newVal);
        return S_OK;
    });
}

HRESULT CWFDescriptionMgr::Init(BSTR) {
    return Traced("Init", [&] { return catalog_.Init(); });
}

HRESULT CWFDescriptionMgr::Start() {
    return Traced("Start", [&] { return catalog_.Start(); });
}

HRESULT CWFDescriptionMgr::Stop() {
    return Traced("Stop", [&] { return catalog_.Stop(); });
}

}  // namespace flowcatalog
