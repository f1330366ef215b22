#include "DeviceId.h"
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include "BiDiChannel.h"
#include "PortDevice.h"
#include "base/strconv.h"

namespace devid {
namespace {

bool Digits(std::u16string_view s, size_t count) {
    if (s.size() != count) return false;
    for (char16_t c : s)
        if (c < u'0' || c > u'9') return false;
    return true;
}

}  // namespace

bool IsPortName(std::u16string_view port) {
    if (port.substr(0, 3) == u"USB") return Digits(port.substr(3), 3);
    if (port.substr(0, 5) == u"DOT4_") return Digits(port.substr(5), 3);
    if (port.substr(0, 3) == u"LPT") return Digits(port.substr(3), 1) && port[3] != u'0';
    return false;
}

std::string DevicePath(std::u16string_view port) {
    if (!IsPortName(port)) return std::string();
    return portchannels::DevicePathForPort(qv::ToUtf8(port));
}

HRESULT ReadDeviceId(std::u16string_view port, std::string& id, int* error) {
    if (error) *error = 0;
    id.clear();
    auto fail = [&](int why) {
        if (error) *error = why;
        return E_FAIL;
    };
    if (DevicePath(port).empty()) return fail(ENODEV);
    std::string name = qv::ToUtf8(port);
    IoChannel io;
    if (!io.Init(name.data())) return fail(ENODEV);
    errno = 0;
    if (!io.Open()) return fail(errno ? errno : ENODEV);
    char buffer[1024];
    errno = 0;
    if (io.GetDeviceId(buffer, sizeof buffer)) {
        id = buffer;
        return S_OK;
    }
    const int why = errno ? errno : EIO;
    // A node that is no printer-class device (a stand-in) may have its ID configured.
    if (why == ENOTTY || why == EINVAL) id = portchannels::ConfiguredDeviceId(name);
    return id.empty() ? fail(why) : S_OK;
}

HRESULT Select(std::string_view deviceId, const Request& request, std::string& selection, std::string* why) {
    auto fail = [&](std::string text) {
        if (why) *why = std::move(text);
        return E_FAIL;
    };
    const std::string fields = ";" + std::string(deviceId);
    const std::string key = ";" + request.field + ":";
    const size_t at = fields.find(key);
    if (request.field.empty() || at == std::string::npos)
        return fail("Requested field [" + request.field + "] does not exist within deviceID");
    const size_t start = at + key.size();
    const size_t end = fields.find(';', start);
    const std::string value = fields.substr(start, end == std::string::npos ? std::string::npos : end - start);

    if (!request.subfield.empty()) {
        const int index = std::atoi(request.subfield.c_str());
        if (index < 1) return fail("Requested subfield [" + request.subfield + "] invalid");
        int n = 0;
        for (size_t from = 0; from <= value.size();) {
            size_t comma = value.find(',', from);
            if (comma == std::string::npos) comma = value.size();
            if (comma > from && ++n == index) {
                selection = value.substr(from, comma - from);
                return S_OK;
            }
            from = comma + 1;
        }
        return fail("Requested subfield [" + request.subfield + "] does not exist within field [" + request.field + "]");
    }
    const int offset = request.offset.empty() ? 0 : std::atoi(request.offset.c_str());
    if (offset < 0) return fail("Requested offset [" + request.offset + "] invalid");
    const int length = request.length.empty() ? 1 : std::atoi(request.length.c_str());
    if (length <= 0) return fail("Requested length [" + request.length + "] invalid");
    // A part that ends at the value's end is that part; one that runs past
    // it gives the whole value.
    if (static_cast<size_t>(offset) + static_cast<size_t>(length) <= value.size())
        selection = value.substr(static_cast<size_t>(offset), static_cast<size_t>(length));
    else
        selection = value;
    return S_OK;
}

std::u16string HexText(std::string_view bytes) {
    std::u16string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        char two[8];
        std::snprintf(two, sizeof two, i ? " %.2X" : "%.2X", static_cast<unsigned char>(bytes[i]));
        for (const char* p = two; *p; ++p) out += static_cast<char16_t>(*p);
    }
    return out;
}

}  // namespace devid
