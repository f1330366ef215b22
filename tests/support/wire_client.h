// A client that speaks the object servers' wire straight on their socket,
// for tests of what a hostile or broken peer can send.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "com/com.h"
#include "com/rpc/session.h"
#include "com/rpc/wire.h"

namespace qv::test {

// What the installation writes for an AppID whose classes run in a
// surrogate: the program's name as its "DllSurrogate"; false on failure.
bool SetSurrogate(REFGUID appId, const char16_t* program = u"QVPUHost");
// The socket of the server of an AppID for this user.
std::string ServerSocket(REFGUID appId);
// A connected socket with a 5 s receive time-out; -1 on failure.
int WireConnect(const std::string& socketPath);
// Finishes the frame and sends it.
bool WireSend(int fd, qv::rpc::Writer& w, uint8_t kind, uint32_t callId);
// One reply: its HRESULT and body, or 1 when no reply came.
HRESULT WireAnswer(int fd, std::vector<uint8_t>* body);
// The hello: true when the server welcomes it.
bool WireHello(int fd);
// The class object of clsid: its object id, 0 on failure.
uint64_t WireActivate(int fd, REFCLSID clsid, uint32_t callId);
// IClassFactory::CreateInstance on the factory object for iid: the new
// object's id, 0 on failure.
uint64_t WireCreate(int fd, uint64_t factory, REFIID iid, uint32_t callId);

}  // namespace qv::test
