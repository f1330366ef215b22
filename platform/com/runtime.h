// Internal to the object runtime.
#pragma once
#include <cstdint>
#include <vector>
#include "com/remote.h"

namespace qv::com_internal {
// Forgets the cached class and ProgID lookups; the registrar calls it after
// every change it makes, so this process sees its own changes at once
// (other processes' changes arrive through the registry's change watch).
void DropActivationCache();
// The class object registered in this process for CLSCTX_LOCAL_SERVER (with a reference), or null.
IUnknown* FindLocalClassObject(REFCLSID clsid);

// By-value references in marshaled data: kind, unmarshal class, interface,
// byte count, the object's own bytes.
constexpr uint8_t kByValueRef = 4;
constexpr size_t kByValueHead = 1 + 16 + 16 + 4;
// Whether unk travels by value as riid: *marshal (with a reference) and *cls
// then say how.
bool TravelsByValue(IUnknown* unk, REFIID riid, DWORD destContext, IMarshal** marshal, CLSID* cls);
// Appends the whole by-value reference (head and bytes) to *out.
HRESULT MarshalByValue(IMarshal* marshal, IUnknown* unk, REFIID riid, REFCLSID cls, DWORD destContext,
                       std::vector<uint8_t>* out);
// Makes the copy the bytes describe, when cls is on the allow-list.
HRESULT UnmarshalByValue(REFCLSID cls, REFIID riid, const uint8_t* bytes, size_t n, void** ppv);
// The class object of a class the runtime itself serves, or CLASS_E_CLASSNOTAVAILABLE.
HRESULT BuiltInClassObject(REFCLSID clsid, REFIID riid, void** ppv);
}  // namespace qv::com_internal
