// The plain description factory: one started workflow description per
// service address (compared exactly), made on first request and kept until
// the pool goes.
//
// Registered apartment-threaded: one thread at a time calls an object, so it
// holds no lock.
#pragma once
#include <map>
#include <string>
#include <string_view>
#include "com/object.h"

namespace flowfactory {

class DescriptionPool {
public:
    DescriptionPool() = default;
    DescriptionPool(const DescriptionPool&) = delete;
    DescriptionPool& operator=(const DescriptionPool&) = delete;

    // The description of the address with a reference for the caller; E_FAIL
    // when it cannot be created or its Init fails (nothing is kept then).
    HRESULT GetDescription(std::u16string_view serviceAddress, IUnknown** description);

private:
    std::map<std::u16string, qv::ComPtr<IUnknown>> descriptions_;
};

}  // namespace flowfactory
