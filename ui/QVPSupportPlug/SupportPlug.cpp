/*
 * Works out event text, a stream address and a port from the arguments and one registry value, and
 * keeps no state between calls.
 */
#include "SupportPlug.h"

#include <string>

#include "base/strconv.h"
#include "registry/registry.h"

namespace supportplug {

std::u16string AlertEvent(std::u16string_view eventInfo) {
    // Text that already starts with the prefix passes through, so wrapping twice adds nothing.
    if (eventInfo.starts_with(kEventPrefix)) return std::u16string(eventInfo);
    return kEventPrefix + std::u16string(eventInfo) + u"</SoftwareEvent>";
}

HRESULT StreamAddress(DeviceIDType type, std::u16string_view id, unsigned port, std::u16string* out) {
    std::u16string kind, address;
    if (type == MorvikURI) {
        // scheme://TYPE/address
        const size_t a = id.find(u'/');
        const size_t b = a == std::u16string_view::npos ? a : id.find(u'/', a + 1);
        const size_t c = b == std::u16string_view::npos ? b : id.find(u'/', b + 1);
        if (c == std::u16string_view::npos) return E_FAIL;
        const std::u16string_view connection = id.substr(b + 1, c - b - 1);
        kind = connection == u"NETWORK" || connection == u"network" ? u"TCPB" : u"BIDI";
        address = id.substr(c + 1);
    } else if (type == IPAddress) {
        kind = u"TCPB";
        address = id;
    } else {
        return E_FAIL;
    }
    // A "~" from the device's data would move the stream to another port or kind.
    if (address.empty() || address.find(u'~') != std::u16string::npos) return E_FAIL;
    *out = kind + u"~" + address + u"~" + qv::ToUtf16(std::to_string(port));
    return S_OK;
}

unsigned RawPort() {
    HKEY key = nullptr;
    DWORD value = 0;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvanne\\Aurnell", 0, KEY_READ, &key) == ERROR_SUCCESS) {
        DWORD type = 0, size = sizeof value;
        // A missing value, another type or a number outside 1 to 65535 becomes 0, which selects
        // the fallback below.
        if (RegQueryValueExW(key, u"SendFilePort", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
            type != REG_DWORD || value == 0 || value > 65535)
            value = 0;
        RegCloseKey(key);
    }
    return value ? value : 9100;
}

}  // namespace supportplug
