// The accessor modules of one device: created by ProgID from the
// description's Accessors section for the device's connection type,
// configured and started, and the data types each one reads through.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include "DataTypeCollection.h"
#include "ServiceAddress.h"
#include "com/object.h"
#include "xml/msxml.h"

namespace flowspec {

// The accessor modules of a device, by accessor name.
using AccessorMap = std::map<std::u16string, qv::ComPtr<IUnknown>>;
// The data types of each accessor, by accessor name.
using DataTypeMap = std::map<std::u16string, std::unique_ptr<WFDescription::DataTypeCollection>>;

// "DeviceAddress=<address>,ConnectionType=<type>", then "," and the
// module's own init text when it has one.
std::u16string AccessorInitString(const workflow::ServiceAddress& device, std::u16string_view moduleInit);

// Creates, configures and starts the accessors whose ConnectionType names the
// device's: 0 when it made one, 1 when none serves the device, otherwise the
// failure that stopped it (the modules made so far stay in made). A module
// that refuses its configuration is dropped; the first of a name is kept.
HRESULT CreateDataAccessors(IXMLDOMDocument2* description, const workflow::ServiceAddress& device, AccessorMap& made);

// Loads the DataTypes section of every accessor in name order: 0 when all
// loaded, else the first failure (E_FAIL for an accessor without one).
HRESULT LoadDataTypes(IXMLDOMDocument2* description, const AccessorMap& accessors, DataTypeMap& types);

}  // namespace flowspec
