/*
 * Exposes a catalogue of supported devices and their description files as a COM object. Interface
 * methods run a short lambda under one shared Guard policy and forward to the catalog_ member,
 * which holds the data and both delimiters. Methods that return text collect it in a local string
 * and hand it out on S_OK. This layer adds no locking of its own.
 */
#include "CWFDescriptionMgr.h"

#include "common/Component.h"

namespace flowcatalog {
namespace {

const qv::ErrorSource kErrors{u"RADIZ.WFDescriptionManager", &IID_IWFDescriptionManager, 1, {}};
const qv::Boundary kBoundary{
    .to = qv::FailureTo::ErrorObject,
    .errors = &kErrors,
    .entry = qv::kEnteringLine,
    .exit = "%s - Exiting",
    .thrown = {.from = qv::CodeFrom::ThrownFailed},
    .outOfMemory = qv::FailureCase{.code = E_OUTOFMEMORY},
};

// The read and the write of one of the catalogue's delimiters.
HRESULT GetDelimiter(const char* name, const std::u16string& delimiter, BSTR* out) {
    // The property's name is passed through to Guard, so the entry and exit lines name the
    // property and not this helper.
    return qv::Guard(kBoundary, name, [&] { return qv::ReturnText(delimiter, out); });
}
HRESULT PutDelimiter(const char* name, std::u16string& delimiter, BSTR value) {
    return qv::Guard(kBoundary, name, [&] {
        // The reference leads to the catalogue's own string, so the change is immediate. The text
        // is copied and the caller keeps its BSTR; it is stored without a check, even when empty.
        delimiter = qv::View(value);
        return S_OK;
    });
}

}  // namespace

HRESULT CWFDescriptionMgr::AddSupportedDevice(BSTR deviceName, BSTR deviceAddress, BSTR connectionType,
                                              BSTR descrFilePath) {
    // The catalogue's result goes back unchanged, so its success and failure codes are part of
    // this interface's behaviour.
    return qv::Guard(kBoundary, "CWFDescriptionMgr::AddSupportedDevice", [&] {
        return catalog_.AddSupportedDevice(deviceName, deviceAddress, connectionType, descrFilePath);
    });
}

HRESULT CWFDescriptionMgr::RemoveSupportedDevice(BSTR deviceName, BSTR deviceAddress, BSTR connectionType) {
    return qv::Guard(kBoundary, "CWFDescriptionMgr::RemoveSupportedDevice",
                     [&] { return catalog_.RemoveSupportedDevice(deviceName, deviceAddress, connectionType); });
}

HRESULT CWFDescriptionMgr::GetAllEntries(BSTR* devices) {
    return qv::Guard(kBoundary, "CWFDescriptionMgr::GetAllEntries", [&] {
        // Tested first, so a null output costs no catalogue query.
        if (!devices) return E_POINTER;
        std::u16string text;
        HRESULT hr = catalog_.GetAllEntries(text);
        // Any code other than S_OK, S_FALSE included, returns here with the output unwritten, so a
        // caller must not read it after a mere SUCCEEDED test.
        if (hr != S_OK) return hr;
        return qv::ReturnText(text, devices);
    });
}

HRESULT CWFDescriptionMgr::QueryEntry(BSTR deviceName, BSTR deviceAddress, BSTR connectionType, BSTR* descrFile) {
    return qv::Guard(kBoundary, "CWFDescriptionMgr::QueryEntry", [&] {
        if (!descrFile) return E_POINTER;
        std::u16string text;
        HRESULT hr = catalog_.QueryEntry(deviceName, deviceAddress, connectionType, text);
        // Follows the same rule as GetAllEntries: the output is filled on S_OK alone.
        if (hr != S_OK) return hr;
        return qv::ReturnText(text, descrFile);
    });
}

HRESULT CWFDescriptionMgr::get_devicesDelimiter(BSTR* pVal) {
    return GetDelimiter("CWFDescriptionMgr::get_devicesDelimiter", catalog_.devicesDelimiter, pVal);
}

HRESULT CWFDescriptionMgr::put_devicesDelimiter(BSTR newVal) {
    return PutDelimiter("CWFDescriptionMgr::put_devicesDelimiter", catalog_.devicesDelimiter, newVal);
}

HRESULT CWFDescriptionMgr::get_propertiesDelimiter(BSTR* pVal) {
    return GetDelimiter("CWFDescriptionMgr::get_propertiesDelimiter", catalog_.propertiesDelimiter, pVal);
}

HRESULT CWFDescriptionMgr::put_propertiesDelimiter(BSTR newVal) {
    return PutDelimiter("CWFDescriptionMgr::put_propertiesDelimiter", catalog_.propertiesDelimiter, newVal);
}

// The string argument has no effect, as the catalogue's Init takes none.
HRESULT CWFDescriptionMgr::Init(BSTR) {
    return qv::Guard(kBoundary, "CWFDescriptionMgr::Init", [&] { return catalog_.Init(); });
}

HRESULT CWFDescriptionMgr::Start() {
    return qv::Guard(kBoundary, "CWFDescriptionMgr::Start", [&] { return catalog_.Start(); });
}

HRESULT CWFDescriptionMgr::Stop() {
    return qv::Guard(kBoundary, "CWFDescriptionMgr::Stop", [&] { return catalog_.Stop(); });
}

}  // namespace flowcatalog
