// What a call throws, for tests of code that reports failures by exception.
#pragma once
#include <functional>
#include <string>
#include "common/CPException.h"

namespace qv::test {

// The text of the CPException the call throws.
inline std::string Thrown(const std::function<void()>& call) {
    try {
        call();
    } catch (const CPException& e) {
        return e.what();
    }
    return "no exception";
}

}  // namespace qv::test
