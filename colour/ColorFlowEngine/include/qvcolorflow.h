// The colour-workflow engine's plain C face: a caller hands it a request record
// (four-character id, size), gets a process that runs on a thread of its own
// (or the caller's), follows it through one callback and disposes of it.
// The records keep the ids and field order of the 32-bit originals with the
// natural 64-bit layout; every size is checked here at compile time and
// listed in docs/colour-workflow-engine.md.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t cw_result;  // an HRESULT

#define CW_S_OK ((cw_result)0x00000000)
#define CW_PENDING ((cw_result)0x8000000A)
#define CW_NOT_IMPLEMENTED ((cw_result)0x80004001)
#define CW_ABORT ((cw_result)0x80004004)
#define CW_FAILED ((cw_result)0x80004005)
#define CW_INTERNAL ((cw_result)0x8000FFFF)
#define CW_ACCESS ((cw_result)0x80070005)
#define CW_INVALID_FILE ((cw_result)0x8007000B)
#define CW_INVALID_DATA ((cw_result)0x8007000D)
#define CW_UNSUPPORTED ((cw_result)0x80070032)
#define CW_INVALID_ARG ((cw_result)0x80070057)
#define CW_IO ((cw_result)0x8007045D)
#define CW_RETRY ((cw_result)0x800704D5)
#define CW_TIMEOUT ((cw_result)0x800705B4)
#define CW_FILESYSTEM ((cw_result)0x80070780)

// Every request and callback record begins with this.
typedef struct cw_header {
    char id[4];     // "CCEN", "PRNT", "TIFF", "PROF"; "REST", "STAT", ...
    uint32_t size;  // sizeof the whole record
} cw_header;

// Lengths are in English Metric Units (914400 per inch).
typedef struct colorchart_spec {
    cw_header header;  // "CCEN" (or the enclosing request record's id and size)
    const char* source_path;
    const char* target_path;
    const char* sorting_rule;
    const char* printer_model;
    const char* description;
    uint32_t layout_flags;
    uint32_t page_units;   // EMU per page unit: 9144, 3600
    uint32_t page_width;   // in page units; 0 = none
    uint32_t page_length;  // in page units; 0 when page_width is 0
} colorchart_spec;
typedef colorchart_spec query_colorchart_spec;

typedef struct print_measure_colorchart_spec {
    colorchart_spec chart;  // "PRNT"
    void* device;           // the caller's device stream provider
    const char* media_type;
    const char* media_source;
    uint32_t delay;  // drying seconds
    uint32_t flags;
} print_measure_colorchart_spec;

#define CW_TIFF_16BIT 0x1u
#define CW_TIFF_PACKBITS 0x10u
#define CW_TIFF_LZW 0x20u
#define CW_TIFF_COMPRESSION 0x30u

typedef struct export_colorchart_to_tiff_spec {
    colorchart_spec chart;  // "TIFF"
    uint32_t tiff_flags;
    uint32_t resolution;  // pixels per inch; 0 = 300
} export_colorchart_to_tiff_spec;

typedef struct profile_medium_spec {
    cw_header header;  // "PROF"
} profile_medium_spec;

typedef cw_result (*cw_callback)(void* context, void* process, uint32_t cookie, const cw_header* info);

typedef struct process_client {
    void* context;         // handed back as the callback's first argument
    cw_callback callback;  // null = no callback
    uint32_t cookie;
} process_client;

typedef struct cw_result_info {  // "REST"
    cw_header header;
    cw_result result;
} cw_result_info;

enum cw_status { CW_STATUS_UNKNOWN, CW_STATUS_CONNECTING, CW_STATUS_BUSY, CW_STATUS_LOCKED, CW_STATUS_READY,
                 CW_STATUS_WORKING, CW_STATUS_FINISHED, CW_STATUS_ABORTED, CW_STATUS_UNREACHABLE };

typedef struct cw_status_info {  // "STAT"
    cw_header header;
    uint32_t status;
} cw_status_info;

typedef struct cw_note_info {  // "NOTE"
    cw_header header;
    uint32_t media_state;
} cw_note_info;

typedef struct cw_progress_info {  // "PRGR"
    cw_header header;
    uint32_t step;  // 2 rendering, ...
    uint32_t kind;  // 0 none, 1 percent done, 2 seconds left
    float value;
    float overall;
    uint16_t page;  // from 0
    uint16_t page_count;
} cw_progress_info;

typedef struct cw_layout {
    const char* name;  // "automatic" once laid out
    uint16_t patches_per_row;
    uint16_t rows;
    uint32_t pages;
    const char* order_column;  // null = none
} cw_layout;

typedef struct cw_target_info {  // "TARG"
    cw_header header;
    const char* path;
    const char* description;
    const char* type;
    uint32_t colour_space;  // four characters, the first in the top byte
    uint32_t patch_count;
    const cw_layout* layout;
    uint32_t channel_count;
} cw_target_info;

typedef void (*cw_log_function)(int level, const char* format, ...);

#define QVCOLORFLOW_API __attribute__((visibility("default")))

// flags: bit 0 run on the caller's thread; bit 1 run detached (returns 1).
// Returns the process handle, 1, or null on failure.
QVCOLORFLOW_API void* qvcolorflow_create_process(uint32_t flags, const void* spec, const process_client* client);
// timeout: -1 without limit, 0 not at all, else seconds. Always true.
QVCOLORFLOW_API int qvcolorflow_dispose_process(void* process, int abort, int32_t timeout, cw_result* result);
// A null function restores the default (the foundation logger).
QVCOLORFLOW_API cw_log_function qvcolorflow_set_debugging(const char* tag, cw_log_function log);

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(cw_header) == 8);
static_assert(sizeof(colorchart_spec) == 64 && offsetof(colorchart_spec, layout_flags) == 48);
static_assert(sizeof(print_measure_colorchart_spec) == 96 && offsetof(print_measure_colorchart_spec, flags) == 92);
static_assert(sizeof(export_colorchart_to_tiff_spec) == 72);
static_assert(sizeof(profile_medium_spec) == 8);
static_assert(sizeof(process_client) == 24);
static_assert(sizeof(cw_result_info) == 12 && sizeof(cw_status_info) == 12 && sizeof(cw_note_info) == 12);
static_assert(sizeof(cw_progress_info) == 28);
static_assert(sizeof(cw_layout) == 24);
static_assert(sizeof(cw_target_info) == 56 && offsetof(cw_target_info, channel_count) == 48);
#endif
