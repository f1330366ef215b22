// A loopback address of the running test's own: every 127.x.y.z is
// loopback, so tests that run side by side never meet on a port.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace qv::test {

// From the test's name and the process; salt gives the same test another.
inline std::string OwnLoopback(unsigned salt = 0) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const size_t name = std::hash<std::string>()(test ? std::string(test->test_suite_name()) + test->name() : "") + salt;
    const unsigned pid = static_cast<unsigned>(getpid());
    return "127." + std::to_string(46 + name % 200) + "." + std::to_string(1 + pid / 250 % 250) + "." +
           std::to_string(1 + pid % 250);
}

}  // namespace qv::test
