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

// Asks a stand-in on a terminal for its device ID.
HRESULT AskStandIn(int fd, std::string& id, int* error) {
    const unsigned char enq = 0x05;
    unsigned long written = 0;
    if (!portchannels::WriteDevice(fd, &enq, 1, kStandInWaitMs, &written)) {
        if (error) *error = errno ? errno : EIO;
        return E_FAIL;
    }
    std::string block;
    size_t want = 2;
    while (block.size() < want) {
        unsigned char buf[512];
        long got = portchannels::ReadDevice(fd, buf, sizeof buf, kStandInWaitMs);
        if (got <= 0) {
            if (error) *error = got == 0 ? EIO : ETIMEDOUT;
            return E_FAIL;
        }
        block.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(got));
        if (block.size() >= 2) {
            want = (static_cast<unsigned char>(block[0]) << 8) | static_cast<unsigned char>(block[1]);
            if (want < 2) want = 2;
        }
    }
    id = block.substr(2, want - 2);
    id = id.substr(0, id.find('\0'));
    return S_OK;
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
    if (::isatty(io.Descriptor())) return AskStandIn(io.Descriptor(), id, error);
    char buffer[1024];
    errno = 0;
    if (!io.GetDeviceId(buffer, sizeof buffer)) return fail(errno ? errno : EIO);
    id = buffer;
    return S_OK;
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
