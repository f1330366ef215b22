// Our chart library, loaded by name by the colour-workflow engine: it lays
// colour charts out on pages (patch rows under a leader band for the feed
// arrows), renders them row by row in the chart's sample format, and
// measures printed charts through a back end. The one back end is the
// simulated colour printer's (its control service measures RGB patches
// through its reference profile); on any other printer measuring answers
// QVM_E_NOT_SUPPORTED.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Results: 0 or more success, negative an error.
#define QVM_E_NOT_SUPPORTED (-53)
#define QVM_E_ABORTED (-54)
#define QVM_E_PRECONDITION (-55)
#define QVM_E_IO (-61)
#define QVM_E_NO_FIT (-200)
#define QVM_E_ARGUMENT (-2)

// In: width and length in EMU (length 0 = as long as the chart needs).
// Out: width and length in pixels.
typedef struct qvm_page_size {
    uint32_t width;
    uint32_t length;
} qvm_page_size;

// One page's layout, in pixels.
typedef struct qvm_layout {
    uint32_t size;             // sizeof(qvm_layout), set by the caller
    uint32_t patches_per_row;  // columns
    uint32_t rows;             // patch rows on the page
    uint32_t patches;          // patches on the page
    uint32_t patch;            // side of one patch
    uint32_t left, top;        // where the first patch begins
    uint32_t width, height;    // the page raster
    uint32_t leader_first;     // first and last rows of the leader band
    uint32_t leader_last;
    uint32_t leader_left;      // columns of the leader band
    uint32_t leader_width;
    uint32_t resolution;       // pixels per inch
    uint32_t margin;           // free columns at each side (the edge marks)
} qvm_layout;

// Called once per raster row, top first; a negative result stops the
// rendering with that result.
typedef int32_t (*qvm_row_proc)(void* process, const uint8_t* row);

// Sends request to the printer's service at port and gives its whole
// answer (up to size bytes); the answer's length, or negative on failure.
typedef int32_t (*qvm_exchange_proc)(void* process, uint16_t port, const char* request, uint32_t length,
                                     char* answer, uint32_t size);

typedef struct qvm_chart {
    uint32_t colour_space;  // "RGB ", "CMYK", "CMY ", "GRAY", "Lab ", "nCLR" as 32-bit codes
    uint32_t channels;
    uint32_t bits;          // 8 or 16 per sample
    qvm_row_proc row;
    void* process;          // handed back to row and exchange
    void* job;              // the raster job the page belongs to; null when not printed
    qvm_exchange_proc exchange;  // the printer's services, for measuring; may be null
} qvm_chart;

// The device values of the page's patches, channel by channel per patch:
// RGB 0-255, ink 0-100, Lab L 0-100 with a and b -128-127.
typedef struct qvm_values {
    uint32_t count;  // number of floats
    const float* values;
    uint32_t rgb;    // set for RGB charts
} qvm_values;

typedef struct qvm_media {
    char source[24];
    uint32_t loaded;  // 1 = media loaded
    char medium[80];
    uint32_t unit;    // EMU per unit
    uint32_t width, length;
} qvm_media;

typedef struct qvm_media_list {
    uint32_t count;
    qvm_media media[8];
} qvm_media_list;

#define QVM_API __attribute__((visibility("default")))

// Lays out `patches` patches on a page; QVM_E_NO_FIT when they do not fit.
QVM_API int32_t QVMEASURE_InitializeColorChart(const char* model, double* scale, uint32_t flags, uint32_t resolution,
                                               uint32_t patches, uint32_t reserved, qvm_page_size* page,
                                               qvm_layout* layout);
// Renders one page through chart->row.
QVM_API int32_t QVMEASURE_RenderColorChart(const qvm_chart* chart, const qvm_layout* layout, const qvm_values* values,
                                           void* reserved1, void* reserved2, void* reserved3);
// The job calls: the job is the raster library's open job.
QVM_API int32_t QVMEASURE_GetMediaInfo(void* job, qvm_media_list* media);
QVM_API int32_t QVMEASURE_GetStatus(void* job, int32_t* state, int32_t* process, int32_t* kind, float* value);
QVM_API int32_t QVMEASURE_MeasurementStart(void* job, const qvm_layout* layout, uint32_t reserved, uint32_t g1,
                                           uint32_t g2, uint32_t g3, uint32_t per_row, uint32_t patches,
                                           uint32_t kind, uint32_t delay);
// *text is the library's until the next call on the job.
QVM_API int32_t QVMEASURE_MeasurementEnd(void* job, const char** text, uint32_t* length);
QVM_API int32_t QVMEASURE_Cancel(void* job);
// Forgets what the library kept of a job; called when the job has ended.
QVM_API int32_t QVMEASURE_JobEnded(void* job);

#ifdef __cplusplus
}
static_assert(sizeof(qvm_layout) == 60);
static_assert(sizeof(qvm_chart) == 48);
static_assert(sizeof(qvm_values) == 24);
#endif
