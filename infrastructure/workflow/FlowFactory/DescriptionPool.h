// The plain description factory: one started workflow description per
// service address (compared exactly), made on first request and kept until
// the pool goes.
//
// The services and job handlers of the component host share one pool from
// several threads: a lock held across the making of a description keeps one
// description per address.
#pragma once
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include "com/object.h"
#include "common/NonCopyable.h"

namespace flowfactory {

class DescriptionPool : qv::NonCopyable {
public:
    DescriptionPool() = default;

    // The description of the address with a reference for the caller; E_FAIL
    // when it cannot be created or its Init fails (nothing is kept then).
    HRESULT GetDescription(std::u16string_view serviceAddress, IUnknown** description);

private:
    std::mutex lock_;
    std::map<std::u16string, qv::ComPtr<IUnknown>> descriptions_;
};

}  // namespace flowfactory
