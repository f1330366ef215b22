/*
 * Builds frames by hand and reads the replies at fixed byte offsets. The path from ServerSocket
 * goes to WireConnect, its descriptor through WireHello, and the object id from WireActivate into
 * WireCreate as the factory. The caller owns the descriptor and closes it; a failure in the
 * functions after WireConnect leaves it open.
 */
#include "wire_client.h"
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <cstring>
#include "base/strconv.h"
#include "registry/registry.h"

namespace qv::test {

bool SetSurrogate(REFGUID appId, const char16_t* program) {
    OLECHAR app[40];
    StringFromGUID2(appId, app, 40);
    HKEY k = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, (std::u16string(u"AppID\\") + app).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &k, nullptr) != ERROR_SUCCESS)
        return false;
    std::u16string prog = program;
    // REG_SZ data counts its terminating null: "QVPUHost" gives (8 + 1) * 2 = 18 bytes.
    LONG rc = RegSetValueExW(k, u"DllSurrogate", 0, REG_SZ, reinterpret_cast<const BYTE*>(prog.c_str()),
                             static_cast<DWORD>((prog.size() + 1) * sizeof(char16_t)));
    RegCloseKey(k);
    return rc == ERROR_SUCCESS;
}

std::string ServerSocket(REFGUID appId) {
    OLECHAR app[40];
    StringFromGUID2(appId, app, 40);
    std::string id = qv::ToUtf8(app);
    // The GUID's text is 38 characters with its braces; dropping the first and last leaves 36 for
    // the file name.
    return qv::rpc::ServerFolder() + "/" + id.substr(1, id.size() - 2) + ".sock";
}

int WireConnect(const std::string& socketPath) {
    sockaddr_un addr{};
    // The terminating null must fit as well, so a path exactly as long as sun_path is refused.
    if (socketPath.size() >= sizeof addr.sun_path) return -1;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

bool WireSend(int fd, qv::rpc::Writer& w, uint8_t kind, uint32_t callId) {
    w.Finish(kind, callId);
    return qv::rpc::SendAll(fd, w.data(), w.size());
}

HRESULT WireAnswer(int fd, std::vector<uint8_t>* body) {
    qv::rpc::FrameHeader h;
    // The 1 equals S_FALSE, a success code to SUCCEEDED, so callers compare with S_OK instead.
    if (!qv::rpc::RecvFrame(fd, &h, body) || h.kind != qv::rpc::kReply || body->size() < 4) return 1;
    HRESULT hr;
    std::memcpy(&hr, body->data(), 4);
    return hr;
}

bool WireHello(int fd) {
    qv::rpc::Writer w;
    w.U32(qv::rpc::kProtocolVersion);
    w.U8(0);
    uint8_t zero[16] = {};
    w.Raw(zero, 16);
    qv::rpc::FrameHeader h;
    std::vector<uint8_t> body;
    return WireSend(fd, w, qv::rpc::kHello, 0) && qv::rpc::RecvFrame(fd, &h, &body) && h.kind == qv::rpc::kWelcome;
}

uint64_t WireActivate(int fd, REFCLSID clsid, uint32_t callId) {
    qv::rpc::Writer w;
    w.Guid(clsid);
    w.Guid(IID_IClassFactory);
    std::vector<uint8_t> body;
    // The HRESULT fills bytes 0 to 3, byte 8 must be 1 and the id fills bytes 9 to 16, hence the
    // minimum of 17.
    if (!WireSend(fd, w, qv::rpc::kActivate, callId) || WireAnswer(fd, &body) != S_OK || body.size() < 17 || body[8] != 1)
        return 0;
    uint64_t oid;
    std::memcpy(&oid, body.data() + 9, 8);
    return oid;
}

uint64_t WireCreate(int fd, uint64_t factory, REFIID iid, uint32_t callId) {
    qv::rpc::Writer c;
    c.U64(factory);
    c.Guid(IID_IClassFactory);
    c.U16(3);  // CreateInstance
    c.U32(0);
    c.Guid(iid);
    std::vector<uint8_t> body;
    // This reply has its marker at byte 5 and the id in bytes 6 to 13, so 14 bytes are enough.
    if (!WireSend(fd, c, qv::rpc::kRequest, callId) || WireAnswer(fd, &body) != S_OK || body.size() < 14 || body[5] != 1)
        return 0;
    uint64_t oid;
    std::memcpy(&oid, body.data() + 6, 8);
    return oid;
}

}  // namespace qv::test
