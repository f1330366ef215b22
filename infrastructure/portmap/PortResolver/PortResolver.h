// The plain port resolver: one print queue's port resolved, on a worker
// thread waited for up to the configured time-out, into a port kind, a set
// of information bits and the values behind them. A lock per object.
//
// A worker fills a record of its own; the object takes it over only when
// the worker ended in time, so a worker the caller gave up on never writes
// into the object. Workers are joined: one in time by its call, a late one
// once it ends, and process exit waits up to one more time-out for those
// still running.
#pragma once
#include <mutex>
#include <string>
#include "base/types.h"

namespace portlookup {

// PortInfo bits.
enum : DWORD {
    kInfoHardware = 0x1,
    kInfoTcpIp = 0x2,
    kInfoHostName = 0x4,
    kInfoIpxSpx = 0x8,
    kInfoDirectConnect = 0x10,
    kInfoRemoteServer = 0x1000000,
    kInfoGetCommunity = 0x10000000,
    kInfoSetCommunity = 0x20000000,
};
// PortType values this resolver sets.
enum : DWORD {
    kTypeRedirectedLpt = 0x1,
    kTypeRemote = 0x2,
    kTypeUsb = 0x20000,
    kTypeNetWareQueue = 0x100000,
    kTypeStdTcpIp = 0x10000000,
    kTypeStdIpxSpx = 0x20000000,
};

constexpr size_t kMaxText = 2047;  // characters a buffer holds besides its terminator
constexpr HRESULT kBadArgument = 87;  // ERROR_INVALID_PARAMETER, returned as it is
// Queues on other servers are not resolved here (no remote activation or
// remote registry): their routes answer what an unreachable server gives.
constexpr HRESULT kRemoteNotOffered = static_cast<HRESULT>(0x800706BA);

// What one resolution finds.
struct Resolution {
    std::u16string printer, port, share;
    std::u16string redirection, remoteServer, ipxOrDirect, host, hardware, tcpip, getCommunity, setCommunity;
    DWORD portInfo = 0;
    DWORD portType = 0;
    LONG portNumber = 0;
};

// The worker's work over its own record: 0 resolved, 1 not, or a failure.
HRESULT ResolveCore(Resolution& r);
// "USB" and three digits with a value of 1 to 999; *number gets the value.
bool IsUsbPortName(std::u16string_view port, int* number);
// HKLM "SOFTWARE\Corvanne\QVB BiDi Port Resolver" "Timeout" (ms), 30,000 when missing or 0.
DWORD ResolverTimeout();

class PortResolver {
public:
    enum Field { kHardware, kTcpIp, kHostName, kIpxSpx, kDirectConnect, kRemoteServer, kGetCommunity, kSetCommunity };
    HRESULT Resolve(const char16_t* printer, const char16_t* port, DWORD* info, DWORD* type);
    HRESULT ResolveFromShare(const char16_t* printer, const char16_t* share, DWORD* info, DWORD* type);
    // 87 for a null out pointer; E_FAIL unless resolved with the field's bit set;
    // otherwise 0 with the text (and the port number where asked for).
    HRESULT Get(Field field, LPWSTR* text, LONG* portNumber);
    // Ends the object's use for resolution.
    void Cleanup();

private:
    HRESULT RunWorker(Resolution input);
    std::mutex lock_;
    DWORD resolved_ = 0;  // 0 running or never run, 1 ended, 2 the caller stopped waiting
    bool cleaned_ = false;
    Resolution state_;
};

}  // namespace portlookup
