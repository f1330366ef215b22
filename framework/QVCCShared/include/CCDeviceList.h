// The colour centre's view of every device of the port map: one
// "DeviceList" document, each device with its fields in name order and its
// services, read by the program and the alert handlers.
#pragma once
#include <map>
#include <string>
#include <string_view>
#include <vector>
#include "Content.h"
#include "com/owners.h"

namespace qvcc {

// Named texts written as elements in ascending order of their names.
class FieldRecord {
public:
    virtual ~FieldRecord() = default;
    virtual std::u16string ToXml() const = 0;
    // Keeps the first text a name is given.
    void AddField(std::u16string_view name, std::u16string_view text);
    const std::map<std::u16string, std::u16string>& Fields() const { return fields_; }

protected:
    std::u16string FieldsXml() const;

private:
    std::map<std::u16string, std::u16string> fields_;
};

class ServiceRecord : public FieldRecord {
public:
    std::u16string ToXml() const override;
};

class DeviceRecord : public FieldRecord {
public:
    std::u16string ToXml() const override;
    std::vector<ServiceRecord> services;
};

// Field text as character data: "&", "<" and the ">" of "]]>" as entity
// references, and characters XML cannot carry replaced, so a device's name
// never breaks the document.
std::u16string CharacterData(std::u16string_view text);

ServiceRecord MakeServiceRecord(IContent* service);
DeviceRecord MakeDeviceRecord(IContent* device);
// Every device of the port map; throws CPException when the map refuses the query.
qv::ComPtr<IIterator> GetAllPortMapDevices();
// "<DeviceList>...</DeviceList>"; a failure on the way ends the list early.
std::u16string BuildDeviceListXml();

}  // namespace qvcc
