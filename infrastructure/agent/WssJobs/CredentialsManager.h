// Finds the name of the user on whose behalf a workflow-service session is
// opened (the wrapper's cache, then "WF_USERNAME", then the host
// controller) and caches a found name in the session-info wrapper. Lives
// for one session request.
#pragma once
#include <string>
#include "SessionInfo.h"
#include "com/object.h"

namespace wssjobs {

class CredentialsManager {
public:
    explicit CredentialsManager(ISessionInfoWrapper* wrapper);
    // Throws CPException(E_FAIL) when no source yields a name.
    std::string GetName();

private:
    qv::ComPtr<ISessionInfoWrapper> wrapper_;
};

}  // namespace wssjobs
