// "ZEZOD.QVPTaskScheduler": IQVPTaskScheduler over TaskSchedule; no state
// between calls, so nothing is locked. Each method writes its entry and exit
// lines; a failing step its "*Error*" line.
#include "Classes.h"
#include "QVPUtils.h"
#include "TaskSchedule.h"
#include "UiBoundary.h"
#include "common/Component.h"

namespace utils {
namespace {

// The UI boundary, a thrown code passing as it is without a line, an unknown
// exception's line at class 1.
constexpr qv::Boundary kBoundary = [] {
    qv::Boundary b = qv::ui::kBoundary;
    b.thrown = {.from = qv::CodeFrom::Thrown};
    b.unknown.level = 1;
    b.outOfMemory = std::nullopt;
    return b;
}();

HRESULT ReturnRunTime(HRESULT hr, const std::u16string& text, BSTR* out) {
    if (hr == S_OK) *out = qv::MakeBstr(text).detach();
    return hr;
}

class CQVPTaskScheduler final
    : public qv::AggregatableComObject<CQVPTaskScheduler, qv::DispatchImpl<CQVPTaskScheduler, IQVPTaskScheduler>, ISupportErrorInfo> {
public:
    QV_DECL_IQVPTaskScheduler
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID_IQVPTaskScheduler ? S_OK : S_FALSE; }

private:
    ~CQVPTaskScheduler() override = default;
};

// The platform's scheduler is there whenever the component is: nothing to start.
HRESULT CQVPTaskScheduler::StartScheduler() {
    return qv::Guard(kBoundary, "CQVPTaskScheduler::StartScheduler", [] { return S_OK; });
}
HRESULT CQVPTaskScheduler::ScheduleTask(BSTR id, BSTR frequency, BSTR cmdLine, LONG secondsOffset) {
    static const char kName[] = "CQVPTaskScheduler::ScheduleTask";
    return qv::Guard(kBoundary, kName, [&] {
        TaskSchedule(kName).Schedule(qv::View(id), qv::View(frequency), qv::View(cmdLine), secondsOffset);
        return S_OK;
    });
}
HRESULT CQVPTaskScheduler::RemoveTask(BSTR id) {
    static const char kName[] = "CQVPTaskScheduler::RemoveTask";
    return qv::Guard(kBoundary, kName, [&] { return TaskSchedule(kName).Remove(qv::View(id)); });
}
HRESULT CQVPTaskScheduler::CheckTask(BSTR id, ULONG* status) {
    static const char kName[] = "CQVPTaskScheduler::CheckTask";
    if (!status) return E_POINTER;
    *status = 0;
    return qv::Guard(kBoundary, kName, [&] {
        unsigned long s = 0;
        HRESULT hr = TaskSchedule(kName).Check(qv::View(id), &s);
        *status = static_cast<ULONG>(s);
        return hr;
    });
}
// The readers answer the scheduler's own code: S_OK only with a time.
HRESULT CQVPTaskScheduler::GetNextRunTime(BSTR id, BSTR* out) {
    static const char kName[] = "CQVPTaskScheduler::GetNextRunTime";
    if (!out) return E_POINTER;
    *out = nullptr;
    return qv::Guard(kBoundary, kName, [&] {
        std::u16string text;
        return ReturnRunTime(TaskSchedule(kName).NextRun(qv::View(id), &text), text, out);
    });
}
HRESULT CQVPTaskScheduler::GetLastRunTime(BSTR id, BSTR* out) {
    static const char kName[] = "CQVPTaskScheduler::GetLastRunTime";
    if (!out) return E_POINTER;
    *out = nullptr;
    return qv::Guard(kBoundary, kName, [&] {
        std::u16string text;
        return ReturnRunTime(TaskSchedule(kName).LastRun(qv::View(id), &text), text, out);
    });
}

}  // namespace

HRESULT CreateTaskScheduler(IUnknown* outer, REFIID riid, void** ppv) { return CQVPTaskScheduler::CreateInstance(outer, riid, ppv); }

}  // namespace utils
