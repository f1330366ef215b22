// Internal to the object runtime.
#pragma once

namespace qv::com_internal {
// Forgets the cached class and ProgID lookups; the registrar calls it after
// every change it makes, so this process sees its own changes at once
// (other processes' changes arrive through the registry's change watch).
void DropActivationCache();
}  // namespace qv::com_internal
