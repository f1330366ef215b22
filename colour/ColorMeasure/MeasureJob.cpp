// qvmeasure's job entries: measuring through a back end.
#include "qvmeasure.h"

// Measuring needs a printer with a measuring back end; none is built in.
QVM_API int32_t QVMEASURE_GetMediaInfo(void* job, qvm_media_list* media) {
    if (!job || !media) return QVM_E_ARGUMENT;
    return QVM_E_NOT_SUPPORTED;
}

QVM_API int32_t QVMEASURE_GetStatus(void* job, int32_t* state, int32_t* process, int32_t* kind, float* value) {
    if (!job || !state || !process || !kind || !value) return QVM_E_ARGUMENT;
    *state = 0;  // ready: the raster goes out as it is written
    *process = 0;
    *kind = 0;
    *value = 0;
    return 0;
}

QVM_API int32_t QVMEASURE_MeasurementStart(void* job, const qvm_layout*, uint32_t, uint32_t, uint32_t, uint32_t,
                                           uint32_t, uint32_t, uint32_t, uint32_t) {
    return job ? QVM_E_NOT_SUPPORTED : QVM_E_ARGUMENT;
}

QVM_API int32_t QVMEASURE_MeasurementEnd(void* job, const char** text, uint32_t* length) {
    if (!job || !text || !length) return QVM_E_ARGUMENT;
    return QVM_E_NOT_SUPPORTED;
}

QVM_API int32_t QVMEASURE_Cancel(void* job) { return job ? 1 : QVM_E_ARGUMENT; }
