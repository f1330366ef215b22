// An event consumer for tests: keeps every document delivered to it, lets a
// test wait for a count of them, and may call back from inside Deliver (on
// the delivering thread). Header only; a test using it links
// qvidl_WorkflowContracts.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>
#include "WorkflowContracts.h"
#include "com/object.h"
#include "common/ComText.h"

namespace qv::test {

class RecordingConsumer final : public qv::ComObject<RecordingConsumer, IPUComBaseClient> {
public:
    static qv::ComPtr<RecordingConsumer> Make() {
        qv::ComPtr<RecordingConsumer> c;
        CreateInstance(nullptr, IID_IPUComBaseClient, c.put_void());
        return c;
    }
    HRESULT Deliver(BSTR EventInfo, BSTR* ExceptionInfo) override {
        if (ExceptionInfo) *ExceptionInfo = nullptr;
        std::function<void()> callback;
        {
            std::lock_guard l(lock_);
            events_.emplace_back(qv::View(EventInfo));
            callback = onDeliver_;
        }
        if (callback) callback();
        changed_.notify_all();
        return S_OK;
    }
    // Waits until count documents came: false when the wait ran out first.
    bool WaitFor(size_t count, std::chrono::milliseconds wait) {
        std::unique_lock l(lock_);
        return changed_.wait_for(l, wait, [&] { return events_.size() >= count; });
    }
    std::vector<std::u16string> Events() {
        std::lock_guard l(lock_);
        return events_;
    }
    // Runs in every later Deliver, after the document is kept.
    void OnDeliver(std::function<void()> callback) {
        std::lock_guard l(lock_);
        onDeliver_ = std::move(callback);
    }

private:
    ~RecordingConsumer() override = default;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::u16string> events_;
    std::function<void()> onDeliver_;
};

}  // namespace qv::test
