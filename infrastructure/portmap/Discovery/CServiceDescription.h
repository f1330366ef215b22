// "RADIZ.ServiceDescription": a service's ID and address. Free-threaded;
// a lock guards the two texts.
#pragma once
#include <mutex>
#include <string>
#include "Discovery.h"

namespace discovery {

class CServiceDescription final
    : public qv::ComObject<CServiceDescription, qv::DispatchImpl<CServiceDescription, IServiceDescription>> {
public:
    CServiceDescription() = default;
    // Each put keeps a copy (an empty text logs a warning); each get hands
    // out a new copy. E_POINTER for a null result slot.
    QV_DECL_IServiceDescription

private:
    ~CServiceDescription() override = default;
    HRESULT Get(const std::u16string& field, BSTR* out);
    HRESULT Put(std::u16string& field, BSTR value, const char* emptyWarning);
    std::mutex lock_;
    std::u16string id_;
    std::u16string address_;
};

}  // namespace discovery
