// The class factory entries of qvluAlert's classes.
#pragma once
#include "com/com.h"

namespace alert {
// Each a class's CreateInstance, named in the module's manifest.
using ClassFactory = HRESULT(IUnknown* outer, REFIID riid, void** ppv);
ClassFactory CreateAlertSettingsClass, CreateZephraSettingsClass, CreateLocalAlertQueueClass, CreateReceiverClass,
    CreateMasterAlertQueueClass;
}  // namespace alert
