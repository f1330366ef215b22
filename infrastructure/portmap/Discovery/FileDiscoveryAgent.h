// The parent service description: a "RADIZ.ServiceDescription" whose
// address is the "loc" value of section "QVOSLocation" in "qvos.ini" (in
// the Windows folder).
#pragma once
#include "Discovery.h"
#include "common/CPComPtr.h"

namespace discovery {

class FileDiscoveryAgent {
public:
    // The description, with or without an address; null when it cannot be made.
    static CPComPtr<IServiceDescription> GetService();
};

}  // namespace discovery
