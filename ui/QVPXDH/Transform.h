// The transform handler's work: the stylesheet a directive names (or its
// default, by the device class's plug-in archive), its parameters, and the
// transform of the dispatched document.
#pragma once
#include <string>

#include "TicketInterfaces.h"
#include "xml/msxml.h"

namespace xdh {

// Whether the device class has a plug-in archive (the registry's plug-in
// key, then the module's "plugins" folder, then the key's expressions).
bool HasPluginArchive(const std::u16string& deviceClass, const std::u16string& moduleFolder);
// The value, or its default when the class has no plug-in archive.
std::u16string ChooseValue(const std::u16string& value, const std::u16string& dflt, const std::u16string& deviceClass,
                           const std::u16string& moduleFolder);
// The plug-in key's subkey name as an expression ("/" for "\", "//" for "/").
std::u16string PluginExpression(std::u16string name);
// ProcessXML of the handler: S_OK, E_FAIL or the transform's or the output's failure.
HRESULT TransformDocument(IUnknown* directive, IXMLData* data, const std::u16string& moduleFolder);

}  // namespace xdh
