// The stand-alone and test-harness reads answer a device from the file
// "plugins\" + model + ".xdm" of the installation, the model taken from the
// device's service URI: outside text that names a file.
#pragma once
#include <string>
#include <string_view>

namespace qv {

// The model of a service URI: the part after its first "/" up to the next,
// each "_" read as a blank. Empty when there is none or it is not a plain
// file name (empty, a leading ".", a control character, "\", "/" or ":").
std::u16string StaticDeviceModel(std::u16string_view serviceUri);

}  // namespace qv
