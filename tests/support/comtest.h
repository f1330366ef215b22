// A fresh root (RootTest) whose test thread is in the multithreaded
// apartment, as a client of the components enters it. The runtime only
// bookkeeps apartments, so other threads and child processes need none.
#pragma once
#include <atomic>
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

// A ComTest (or one derived from it) with the object the ProgID names made
// in process for each test.
template <class I, class Base = ComTest>
class ObjectTest : public Base {
protected:
    explicit ObjectTest(const char16_t* progId) : progId_(progId) {}
    void SetUp() override {
        Base::SetUp();
        ASSERT_EQ(S_OK, object_.CoCreateInstance(progId_, CLSCTX_INPROC_SERVER));
    }
    void TearDown() override {
        object_ = nullptr;
        Base::TearDown();
    }
    qv::ComPtr<I> object_;

private:
    const char16_t* progId_;
};

// An outer object aggregating inner: its own unknown, the inner object's
// other interfaces; it counts its references and is never freed.
template <class Inner = IUnknown*>
struct Outer final : IUnknown {
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        return inner->QueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    std::atomic<ULONG> refs{1};
    Inner inner{};
};

// The DISPID the object's IDispatch gives a script for name.
inline HRESULT IdOfName(IDispatch* d, const char16_t* name, DISPID* id) {
    return d->GetIDsOfNames(IID_NULL, const_cast<LPOLESTR*>(&name), 1, 0, id);
}

// The object the ProgID names, made in process as a caller makes it; not
// made is the test's failure.
template <class I> qv::ComPtr<I> Created(const char16_t* progId) {
    qv::ComPtr<I> made;
    EXPECT_EQ(S_OK, made.CoCreateInstance(progId, CLSCTX_INPROC_SERVER));
    return made;
}

}  // namespace qv::test
