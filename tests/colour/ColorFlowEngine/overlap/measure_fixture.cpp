// The chart library with job calls that take a while and note overlaps: the
// layout and rendering of our own, the job calls timed.
#include "overlap.h"
#include "qvmeasure.h"

QVM_API int32_t QVMEASURE_GetMediaInfo(void*, qvm_media_list*) { return OverlapCall(200), -53; }
QVM_API int32_t QVMEASURE_GetStatus(void*, int32_t* state, int32_t* process, int32_t* kind, float* value) {
    OverlapCall(200);
    *state = *process = *kind = 0;
    *value = 0;
    return 0;
}
QVM_API int32_t QVMEASURE_MeasurementStart(void*, const qvm_layout*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                           uint32_t, uint32_t, uint32_t) {
    return OverlapCall(200), -53;
}
QVM_API int32_t QVMEASURE_MeasurementEnd(void*, const char**, uint32_t*) { return -53; }
QVM_API int32_t QVMEASURE_Cancel(void*) { return OverlapCall(2000), 0; }
// The layout and rendering keep nothing for measuring here.
void QvmRemember(const qvm_chart*, const qvm_values*, uint32_t) {}
