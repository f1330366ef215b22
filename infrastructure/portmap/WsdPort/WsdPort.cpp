// The export: which address stands behind a WSD printer port.
#include <cstring>
#include <memory>
#include "PrinterPort.h"
#include "com/module.h"

namespace {

// Only a name that begins with "WSD-" (exactly) makes a port object.
std::unique_ptr<wsdport::CPrinterPort> MakePort(LPCWSTR name) {
    static const char16_t kPrefix[] = u"WSD-";
    for (size_t i = 0; i < 4; ++i)
        if (name[i] != kPrefix[i]) return nullptr;
    return std::make_unique<wsdport::CWSPort>(name);
}

}  // namespace

// Nonzero when buffer holds the port's address; 0 otherwise (and
// ERROR_INVALID_PARAMETER for a null name or buffer or a count of 0). The
// buffer is zero-filled first. No state is kept between calls.
QV_EXPORT BOOL GetPrinterPortIPAddress(LPCWSTR portName, LPWSTR buffer, int count) {
    if (!portName || !buffer || count <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::memset(buffer, 0, static_cast<size_t>(count) * sizeof(WCHAR));
    auto port = MakePort(portName);
    if (!port || port->GetKind() != wsdport::CWSPort::kKind) return 0;
    return port->GetAddress(count, buffer);
}
