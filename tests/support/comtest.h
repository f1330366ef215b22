// A fresh root (RootTest) whose test thread is in the multithreaded
// apartment, as a client of the components enters it. The runtime only
// bookkeeps apartments, so other threads and child processes need none.
#pragma once
#include "com/com.h"
#include "com/object.h"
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

// The object the ProgID names, made in process as a caller makes it; not
// made is the test's failure.
template <class I> qv::ComPtr<I> Created(const char16_t* progId) {
    qv::ComPtr<I> made;
    EXPECT_EQ(S_OK, made.CoCreateInstance(progId, CLSCTX_INPROC_SERVER));
    return made;
}

}  // namespace qv::test
