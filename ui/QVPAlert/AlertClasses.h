// The class factory entries of qvluAlert's classes.
#pragma once
#include "com/com.h"

namespace alert {
HRESULT CreateAlertSettingsClass(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateZephraSettingsClass(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateLocalAlertQueueClass(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateReceiverClass(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateMasterAlertQueueClass(IUnknown* outer, REFIID riid, void** ppv);
}  // namespace alert
