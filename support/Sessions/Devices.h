#pragma once
#include "com/com.h"

namespace sessions {
HRESULT CreateDevices(IUnknown* outer, REFIID riid, void** ppv);
}
