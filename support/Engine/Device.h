// The Device value object ("DIZORAZU.Device"): four properties, no
// behaviour, copied whenever it is marshalled. The stream holds the model,
// the display name and the identifier (each a 32-bit length in UTF-16 code
// units and the code units), then the identifier kind, little-endian.
#pragma once
#include <optional>
#include <string>

#include "com/com.h"

namespace engine {

struct DeviceState {
    std::optional<std::u16string> model, name, id;  // nothing: never set
    LONG type = 0;
};

// Longest text a stream may carry: a longer length is refused unread.
inline constexpr LONG kMaxDeviceText = 32 * 1024;

ULONG DeviceStreamSize(const DeviceState& d);
// STG_E_MEDIUMFULL when a write fails or is short.
HRESULT WriteDevice(IStream* stream, const DeviceState& d);
// RPC_E_INVALID_DATA when a read fails, is short or names an oversized
// text; the texts read before stay in d. An unset text comes back empty.
HRESULT ReadDevice(IStream* stream, DeviceState& d);

// A new Device object with the given state.
HRESULT CreateDevice(const DeviceState& d, REFIID riid, void** out);
HRESULT CreateDeviceInstance(IUnknown* outer, REFIID riid, void** out);

}  // namespace engine
