// Internal to the object runtime.
#pragma once
#include "com/com.h"

namespace qv::com_internal {
// Forgets the cached class and ProgID lookups; the registrar calls it after
// every change it makes, so this process sees its own changes at once
// (other processes' changes arrive through the registry's change watch).
void DropActivationCache();
// The class object registered in this process for CLSCTX_LOCAL_SERVER (with a reference), or null.
IUnknown* FindLocalClassObject(REFCLSID clsid);
}  // namespace qv::com_internal
