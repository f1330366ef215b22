// A fresh root (RootTest) whose test thread is in the multithreaded
// apartment, as a client of the components enters it. The runtime only
// bookkeeps apartments, so other threads and child processes need none.
#pragma once
#include "com/com.h"
#include "qvtest.h"

namespace qv::test {

class ComTest : public RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    }
    void TearDown() override {
        CoUninitialize();
        RootTest::TearDown();
    }
};

}  // namespace qv::test
