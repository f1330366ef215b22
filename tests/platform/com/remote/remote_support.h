// Shared by the cross-process tests: a fresh root with the fixture hub
// registered, creation out of process, a local sink, and stopping hosts.
#pragma once
#include <signal.h>
#include <unistd.h>
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include "com/connpoint.h"
#include "com/object.h"
#include "com/remote.h"
#include "comtest.h"
#include "qvtest.h"
#include "remote_itf.h"
#include "sync/sync.h"
#include "test_surrogate.h"
#include "text.h"

namespace remote {

using qv::test::Str;

inline HRESULT CreateHub(qv::ComPtr<IRemoteHub>& hub) {
    return CoCreateInstance(CLSID_QvRemoteHub, nullptr, CLSCTX_LOCAL_SERVER, IID_IRemoteHub, hub.put_void());
}

using qv::test::SurrogateStarts;

// A sink that answers n + 100 and remembers the threads it was called on.
class Sink final : public qv::ComObject<Sink, IRemoteSink> {
public:
    HRESULT Notify(BSTR text, LONG n, LONG* answer) override {
        if (!answer) return E_POINTER;
        ++calls;
        lastText = Str(text);
        lastThread = std::this_thread::get_id();
        *answer = n + 100;
        return S_OK;
    }
    long Refs() { AddRef(); return static_cast<long>(Release()); }
    std::atomic<long> calls{0};
    std::u16string lastText;
    std::thread::id lastThread;

private:
    ~Sink() override = default;
};

class RemoteTest : public qv::test::ComTest {
protected:
    void TearDown() override {
        qv::test::EndTestSurrogates();
        ComTest::TearDown();
    }
};

}  // namespace remote
