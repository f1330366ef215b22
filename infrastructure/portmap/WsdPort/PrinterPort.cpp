// The WSD port: its address is looked up once, in the print system's table
// of WSD-style ports, and cut to what the caller's buffer holds.
#include "PrinterPort.h"
#include <algorithm>
#include "spool/spool.h"

namespace wsdport {

CWSPort::CWSPort(const char16_t* name) : name_(name) {
    if (name_.size() > kMaxText - 1) name_.resize(kMaxText - 1);
}

int CWSPort::GetAddress(int size, LPWSTR buffer) {
    if (size <= 0 || !buffer) return 0;
    if (!resolved_) {
        std::u16string a = qv::spool::WsdPortAddress(name_);
        if (a.size() > kMaxText - 1) a.resize(kMaxText - 1);
        if (!a.empty()) {
            address_ = std::move(a);
            resolved_ = true;
        }
    }
    if (!resolved_) return 0;
    size_t n = std::min(address_.size(), static_cast<size_t>(size) - 1);
    address_.copy(buffer, n);
    buffer[n] = 0;
    return 1;
}

}  // namespace wsdport
