// The COM methods: each one a guarded call into the plain resolver.
#include "PortResolve.h"
#include "common/ComGuard.h"

namespace portlookup {

namespace {
const qv::ErrorSource kErrors{u"RADIZ.PortResolver", &IID_IPortResolve, 1, {}};
}  // namespace

PortResolve::PortResolve() = default;
PortResolve::~PortResolve() = default;

HRESULT PortResolve::Resolve(LPWSTR printer, LPWSTR port, DWORD* info, DWORD* type) {
    return qv::Guard(kErrors, [&] { return resolver_.Resolve(printer, port, info, type); });
}
HRESULT PortResolve::ResolveFromShare(LPWSTR printer, LPWSTR share, DWORD* info, DWORD* type) {
    return qv::Guard(kErrors, [&] { return resolver_.ResolveFromShare(printer, share, info, type); });
}
HRESULT PortResolve::GetHardwareAddress(LPWSTR* p) {
    return qv::Guard(kErrors, [&] { return resolver_.Get(PortResolver::kHardware, p, nullptr); });
}
HRESULT PortResolve::GetTCPIPAddress(LPWSTR* p, LONG* n) {
    return qv::Guard(kErrors, [&] { return resolver_.Get(PortResolver::kTcpIp, p, n); });
}
HRESULT PortResolve::GetHostName(LPWSTR* p, LONG* n) {
    return qv::Guard(kErrors, [&] { return resolver_.Get(PortResolver::kHostName, p, n); });
}
HRESULT PortResolve::GetIPXSPXAddress(LPWSTR* p, LONG* n) {
    return qv::Guard(kErrors, [&] { return resolver_.Get(PortResolver::kIpxSpx, p, n); });
}
HRESULT PortResolve::GetURL(LPWSTR*) { return E_NOTIMPL; }
HRESULT PortResolve::GetRemoteWindowsServer(LPWSTR* p) {
    return qv::Guard(kErrors, [&] { return resolver_.Get(PortResolver::kRemoteServer, p, nullptr); });
}
HRESULT PortResolve::GetSNMPGetCommunityName(LPWSTR* p) {
    return qv::Guard(kErrors, [&] { return resolver_.Get(PortResolver::kGetCommunity, p, nullptr); });
}
HRESULT PortResolve::GetSNMPSetCommunityName(LPWSTR* p) {
    return qv::Guard(kErrors, [&] { return resolver_.Get(PortResolver::kSetCommunity, p, nullptr); });
}
HRESULT PortResolve::GetDirectConnectPort(LPWSTR* p, LONG* n) {
    return qv::Guard(kErrors, [&] { return resolver_.Get(PortResolver::kDirectConnect, p, n); });
}
HRESULT PortResolve::Cleanup() {
    resolver_.Cleanup();
    return S_OK;
}

}  // namespace portlookup
