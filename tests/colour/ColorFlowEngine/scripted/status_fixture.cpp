// The chart library with a printer whose status the test scripts: each
// status query answers the next entry, the last one again and again. The
// layout and rendering are our own; nothing is measured.
#include <mutex>
#include <vector>
#include "qvmeasure.h"

namespace {
struct Entry {
    int32_t state, process, kind;
    float value;
};
std::mutex gMutex;
std::vector<Entry> gScript;
size_t gNext = 0;
}  // namespace

// count entries of four numbers: state, process code, progress kind, value.
extern "C" __attribute__((visibility("default"))) void ScriptStatus(const float* entries, int count) {
    std::lock_guard lock(gMutex);
    gScript.clear();
    for (int i = 0; i < count; ++i)
        gScript.push_back({int32_t(entries[4 * i]), int32_t(entries[4 * i + 1]), int32_t(entries[4 * i + 2]), entries[4 * i + 3]});
    gNext = 0;
}

QVM_API int32_t QVMEASURE_GetMediaInfo(void*, qvm_media_list*) { return -53; }
QVM_API int32_t QVMEASURE_GetStatus(void*, int32_t* state, int32_t* process, int32_t* kind, float* value) {
    std::lock_guard lock(gMutex);
    const Entry e = gScript.empty() ? Entry{0, 0, 0, 0} : gScript[std::min(gNext, gScript.size() - 1)];
    ++gNext;
    *state = e.state, *process = e.process, *kind = e.kind, *value = e.value;
    return 0;
}
QVM_API int32_t QVMEASURE_MeasurementStart(void*, const qvm_layout*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                           uint32_t, uint32_t, uint32_t) {
    return -53;
}
QVM_API int32_t QVMEASURE_MeasurementEnd(void*, const char**, uint32_t*) { return -53; }
QVM_API int32_t QVMEASURE_Cancel(void*) { return 0; }
void QvmRemember(const qvm_chart*, const qvm_values*, uint32_t) {}
