// The zip and secured-archive handlers made with a lock wait of the
// caller's choice (the class table's entries wait kArchiveLockWaitMs).
#pragma once
#include "com/com.h"

namespace domfx {
HRESULT CreateZipProtocolHandler(unsigned lockWaitMs, IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateSAMProtocolHandler(unsigned lockWaitMs, IUnknown* outer, REFIID riid, void** ppv);
}  // namespace domfx
