// The plain description manager: the per-user list of supported devices
// (name, address, connection type, and the entry of the device's workflow
// description in the description archive), stored as the "Devices" stream
// of the secured archive "WFDManagerArchive". Every device operation reloads
// the list under the named mutex, works on it and saves it back, so every
// object in every process sees one list.
//
// Registered apartment-threaded: one thread at a time calls an object; the
// named mutex orders the objects of all threads and processes.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include "IArchives.h"
#include "com/object.h"
#include "common/NonCopyable.h"
#include "common/cpMutex.h"

namespace flowcatalog {

struct DeviceEntry {
    std::u16string name;            // upper case
    std::u16string path;            // entry id in the description archive
    std::u16string address;
    std::u16string connectionType;  // upper case
};

// The Devices document of the entries, and that of a new, empty list.
std::u16string DevicesXml(const std::vector<DeviceEntry>& devices);
inline constexpr char16_t kEmptyDevicesXml[] = u"<?xml version='1.0' encoding='UTF-8'?><Devices version=\"1.5\"/>";

// Where the installed workflow descriptions are: the folder registered under
// HKLM "SOFTWARE\Corvanne\Tessaly\WFDMatch\TargetURL", followed by "\WFD".
std::u16string DescriptionLocation();

class DeviceCatalog : qv::NonCopyable {
public:
    // Throws the creation's failure when there is no secured archive class.
    DeviceCatalog();

    HRESULT Init();
    HRESULT Start();
    HRESULT Stop();

    // The device operations: S_FALSE unless started, E_FAIL on failure.
    HRESULT AddSupportedDevice(BSTR name, BSTR address, BSTR connectionType, BSTR descrFilePath);
    HRESULT RemoveSupportedDevice(BSTR name, BSTR address, BSTR connectionType);
    HRESULT GetAllEntries(std::u16string& out);
    HRESULT QueryEntry(BSTR name, BSTR address, BSTR connectionType, std::u16string& descrFile);

    std::u16string devicesDelimiter, propertiesDelimiter;

private:
    enum class State { Created = 1, Initialised, Started, Stopped };
    template <class Op> HRESULT DeviceOperation(const char* method, Op&& op);
    bool LoadDevicesFile();
    void SaveDevicesFile();
    // The first entry of the device; null when none.
    const DeviceEntry* Find(std::u16string_view name, std::u16string_view address, std::u16string_view type) const;

    State state_ = State::Created;
    qv::ComPtr<ISecuredArchive> archive_;
    std::unique_ptr<CPMutex> mutex_;
    std::vector<DeviceEntry> devices_;
};

}  // namespace flowcatalog
