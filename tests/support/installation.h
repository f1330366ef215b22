// The installation's own registration into a test's root: scripts/register-modules
// over the build, as scripts/setup runs it. A test of a product path starts
// from this and registers nothing the installation does not.
#pragma once
#include <string>

#include <gtest/gtest.h>

#include "program_run.h"
#include "qvtest.h"

namespace qv::test {

// Its output (one line a module) goes to errPath too.
inline ::testing::AssertionResult Install(const std::string& errPath) {
    const int code = RunProgram("/bin/bash", {"-c", "exec /bin/bash \"$0\" \"$1\" 2>&1", SourceDir() + "/scripts/register-modules", BuildDir()},
                                errPath);
    if (code == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "scripts/register-modules ended with " << code << ":\n" << ReadFile(errPath);
}

}  // namespace qv::test
