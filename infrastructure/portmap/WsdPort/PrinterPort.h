// Printer ports as the lookup knows them: a base with the address query and
// the kind, and the WSD port (kind 9), the only kind made here.
#pragma once
#include <string>
#include "base/types.h"

namespace wsdport {

class CPrinterPort {
public:
    virtual ~CPrinterPort() = default;
    // Copies the address into buffer (at most size characters with the
    // terminator); 1 when an address was copied, else 0.
    virtual int GetAddress(int size, LPWSTR buffer) = 0;
    virtual int GetKind() const = 0;
};

class CWSPort final : public CPrinterPort {
public:
    static constexpr int kKind = 9;
    static constexpr size_t kMaxText = 260;
    explicit CWSPort(const char16_t* name);
    int GetAddress(int size, LPWSTR buffer) override;
    int GetKind() const override { return kKind; }
private:
    std::u16string name_;
    bool resolved_ = false;
    std::u16string address_;
};

}  // namespace wsdport
