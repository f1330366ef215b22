// How a caller judges a remote-management answer: its "result" attribute is
// kept only when the printer sent one, and an answer without it is no success.
#pragma once

#include "qvcfH.h"

namespace qvcf {

inline bool RemoteResultOk(const enum RMS__Result* result) {
    return result && *result == RMS__Result__RESULT_OK;
}

}  // namespace qvcf
