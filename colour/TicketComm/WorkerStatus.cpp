#include "WorkerStatus.h"

#include <cstdlib>

#include "base/strconv.h"

namespace ticketcomm {

void SetKey(IICCParametersContainer* params, const char16_t* key, std::u16string_view value) {
    if (params) params->Set(qv::Bstr(key), qv::Bstr(value));
}

int InternalStatus(IICCParametersContainer* params, int fallback) {
    qv::Bstr value;
    if (!params || params->Get(qv::Bstr(u"internalStatus"), value.put()) != S_OK) return fallback;
    const std::string text = qv::ToUtf8(value.view());
    char* end = nullptr;
    const long code = std::strtol(text.c_str(), &end, 10);
    return text.empty() || *end ? fallback : static_cast<int>(code);
}

bool WorkerStatus::Start(const std::string& operation, qv::ComPtr<IICCParametersContainer> params, Body body) {
    std::shared_ptr<Record> record = record_;
    {
        std::lock_guard<std::mutex> g(record->lock);
        if (record->running) return false;
        for (const char16_t* key : {u"internalStatus", u"actual", u"total"}) SetKey(params.get(), key, u"0");
        record->started = record->running = true;
        record->operation = operation;
        record->params = params;
    }
    auto run = [record, params, body](qv::WorkerThread::Control&) {
        const HRESULT hr = body(params.get());
        std::lock_guard<std::mutex> g(record->lock);
        record->status = hr == E_FAIL ? kFailed : InternalStatus(params.get(), kFinished);
        record->running = false;
    };
    bool started = false;
    try {
        // A worker that has just cleared its flag may not have returned yet.
        started = thread_.Start(run) || (thread_.Join(std::chrono::seconds(5)) && thread_.Start(run));
    } catch (...) {
    }
    if (!started) {
        std::lock_guard<std::mutex> g(record->lock);
        record->running = false;
        record->status = kFailed;
    }
    return started;
}

WorkerStatus::Snapshot WorkerStatus::Read() {
    std::lock_guard<std::mutex> g(record_->lock);
    return {record_->started, record_->running, record_->status, record_->params};
}

bool WorkerStatus::Request(int code) {
    std::lock_guard<std::mutex> g(record_->lock);
    if (!record_->started) return false;
    SetKey(record_->params.get(), u"internalStatus", qv::ToUtf16(std::to_string(code)));
    return true;
}

}  // namespace ticketcomm
