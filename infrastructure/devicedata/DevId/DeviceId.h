// The work of the device-ID accessor, without COM: the ports it serves,
// reading a device ID through the port channels, and the selection of one
// field (or a part of it) as hexadecimal text.
#pragma once
#include <string>
#include <string_view>
#include "base/hresult.h"

namespace devid {

// USBnnn, DOT4_nnn and LPTn (n a digit), exactly; no other name reaches a device node.
bool IsPortName(std::u16string_view port);

// The device node of a port: the port-channel setting's node, else the
// kernel's USB printer node; empty when the port has none.
std::string DevicePath(std::u16string_view port);

// The device ID the port's node reports, up to its first NUL, read anew
// through the port channels: S_OK, or E_FAIL with
// the system error in *error (ENODEV when there is no node, ETIMEDOUT when a
// stand-in stays silent). A terminal cannot answer the printer-class request,
// so a stand-in on one is asked on the line: one ENQ byte, answered by the
// request's own layout (two big-endian length bytes counting themselves,
// then the text).
HRESULT ReadDeviceId(std::u16string_view port, std::string& id, int* error);

// One request: the field's key, and either a 1-based item of its
// comma-separated list or an offset and a length (texts as given; empty
// ones take their defaults).
struct Request {
    std::string field, subfield, offset, length;
};

// The characters the request selects from the device ID: S_OK, or E_FAIL
// with the reason in *why.
HRESULT Select(std::string_view deviceId, const Request& request, std::string& selection, std::string* why);

// Each byte as two upper-case hexadecimal digits, separated by blanks.
std::u16string HexText(std::string_view bytes);

}  // namespace devid
