// The host's own registration: it is the shared AppID's surrogate.
#pragma once
#include "com/com.h"

namespace componenthouse {

// Writes (or removes) the shared AppID's key with this program's path as its
// "DllSurrogate", so activation starts the host; the registrar's HRESULT.
HRESULT RegisterHost(bool doRegister);

}  // namespace componenthouse
