// The archive protocol handler's class factory entry.
#pragma once
#include "com/com.h"

namespace browser {
HRESULT CreateArchiveProtocolHandler(IUnknown* outer, REFIID riid, void** ppv);
}  // namespace browser
