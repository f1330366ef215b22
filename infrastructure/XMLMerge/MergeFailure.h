// Failures inside the merge are CPExceptions: the HRESULT of the failing
// step and a short description for the caller's error object.
#pragma once
#include <string>
#include "com/com.h"
#include "common/CPException.h"

namespace xmlmerge {

[[noreturn]] inline void Fail(const std::string& what, HRESULT hr = E_FAIL) { throw CPException(what, hr); }

// Raises a CPException when hr is a failure.
inline void Check(HRESULT hr, const char* what) {
    if (FAILED(hr)) throw CPException(what, hr);
}

}  // namespace xmlmerge
