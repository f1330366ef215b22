// The chart run's events as keys of its container, and the status call that
// carries them, and the caller's cancel wish, between the caller's container
// and the worker's.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "ChartTool.h"
#include "TicketLink.h"
#include "TicketRequest.h"

namespace ticketcomm {

namespace {

// Turns the engine's event records into text keys and carries those keys to the caller. The engine
// calls Callback, which passes the record to Handle and, on a result record, wakes the launch
// waiting in WaitEnd. Handle writes into the worker's container; GetChartoolStatus, called by the
// client as often as it likes, copies the keys from there into the caller's container and takes
// the caller's cancel wish the other way. That wish makes Handle answer E_ABORT to later events.
const char* const kStatusWords[] = {"status_unknown", "status_connecting", "status_busy",     "status_locked",
                                    "status_ready",   "status_working",    "status_finished", nullptr,
                                    "status_unreachable"};
const char* const kNoteWords[] = {"media_ready",         "media_not_available",  "media_source_mismatch",
                                  "media_type_mismatch", "media_size_mismatch", "media_size_too_small",
                                  "media_type_incompatible"};
// The engine's step number is the index. The null at 7 keeps process_finishing at 8 and makes step
// 7 as unknown as one past the end.
const char* const kProcessWords[] = {"process_unknown",  "process_initializing", "process_rendering",
                                     "process_printing", "process_drying",       "process_calibrating",
                                     "process_measuring", nullptr,               "process_finishing"};

// These codes are too far apart to be indexes, so they are searched by value. LaunchChart compares
// against the words result_ok and result_canceled, which therefore must not change on one side
// alone.
const struct {
    uint32_t code;
    const char* word;
} kResultWords[] = {{0x00000000, "result_ok"},       {0x8000000A, "result_pending"},     {0x80004001, "result_notimpl"},
                    {0x80004004, "result_canceled"}, {0x80004005, "result_failed"},      {0x8000FFFF, "result_internal"},
                    {0x80070005, "result_access"},   {0x8007000B, "result_file_error"},  {0x8007000D, "result_data_error"},
                    {0x80070032, "result_unsupported"}, {0x80070057, "result_argument"}, {0x8007045D, "result_io_error"},
                    {0x800704D5, "result_retry"},    {0x800705B4, "result_timeout"},     {0x80070780, "result_fs_error"}};

// Blanked before each event so that details of the last one, such as a percentage, do not appear
// beside a new one. The status, result, ChartoolStatus and event keys are left out and keep their
// value until an event sets them.
const char16_t* const kReset[] = {u"process_type",        u"progress_event",   u"progress_percentage",
                                  u"progress_seconds",    u"progress.stage",   u"progress.count",
                                  u"progress.overall",    u"notification"};
// Everything Handle may write: the eight keys of kReset and the four that outlast an event. A key
// added to Handle reaches the caller only if it is listed here.
const char16_t* const kEventKeys[] = {u"process_type",     u"status",           u"result",
                                      u"progress_event",   u"progress_percentage", u"progress_seconds",
                                      u"progress.stage",   u"progress.count",   u"progress.overall",
                                      u"notification",     u"ChartoolStatus",   u"event"};

// The array's length is deduced, so the bound follows the table. Null stands both for a gap and
// for a code beyond the end, and callers answer either with E_NOTIMPL.
template <size_t N> const char* Word(const char* const (&table)[N], uint32_t code) {
    return code < N ? table[code] : nullptr;
}

// A field of the record at offset, read whatever the record's alignment.
template <class T> T Field(const cw_header* event, size_t offset) {
    // Copying the bytes avoids a misaligned read through a cast pointer. T has to be a plain type
    // with the size of the field at that offset.
    T value;
    std::memcpy(&value, reinterpret_cast<const char*>(event) + offset, sizeof value);
    return value;
}

// Passing a null pointer to %s is undefined, so the absent text is spelled out here.
const char* Text(const char* text) { return text ? text : "(null)"; }

std::string SpaceText(uint32_t signature) {
    // The two known codes carry their first letter in the high byte, while the loop below starts
    // from the low one and would turn the first into KMYC; they have to be matched before it.
    if (signature == 0x434D594B) return "CMYK";
    if (signature == 0x52474220) return "RGB";
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((signature >> (8 * i)) & 0xff);
    return s;
}

}  // namespace

std::string Formatted(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring pass uses up args, so the writing pass needs a copy made beforehand.
    va_copy(again, args);
    // With no buffer, vsnprintf only returns the length, without the terminating null: "%u" of 12
    // gives 2. The string gets 2 characters and the second pass is told 3, to have room for the
    // null. An error or an empty text gives an empty string.
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(out.data(), out.size() + 1, format, again);
    va_end(again);
    return out;
}

void ChartEvents::Ended() {
    // The flag changes under the lock WaitEnd holds while testing it, so the wake-up cannot slip
    // in between its test and its sleep.
    std::lock_guard<std::mutex> g(lock_);
    end_ = true;
    ended_.notify_all();
}

// The context is the ChartEvents object that LaunchChart registered. No exception may leave this
// function, since its caller is the engine's own code; each one becomes E_ABORT.
cw_result ChartEvents::Callback(void* context, void*, uint32_t, const cw_header* event) {
    auto* self = static_cast<ChartEvents*>(context);
    HRESULT hr = E_ABORT;
    try {
        hr = self->Handle(event);
    } catch (...) {
        hr = E_ABORT;
    }
    // The result is the run's last event, whatever the handler made of it.
    if (event && std::memcmp(event->id, "REST", 4) == 0) self->Ended();
    return hr;
}

HRESULT ChartEvents::Handle(const cw_header* event) {
    Ticket t(params_.get());
    auto cancelled = t.Get(u"cancelled");
    // Tested before any key is touched, so events after a cancel leave the container as it was.
    // Even the result record is not stored then, though Callback still ends the wait.
    if (cancelled && *cancelled == "true") return E_ABORT;
    for (const char16_t* key : kReset) t.Set(key, std::string_view(" "));
    if (!event) return E_NOTIMPL;
    // The id is four characters without a terminating null, hence the explicit length.
    const std::string_view id(event->id, 4);
    if (id == "STAT") {
        const char* word = Word(kStatusWords, Field<uint32_t>(event, 8));
        if (!word) return E_NOTIMPL;
        t.Set(u"status", std::string_view(word));
        t.Set(u"event", std::string_view("status_event"));
        QV_LOG(3, "chartoolEventHandler::Received status_event: status=%s; file %s, line %d", word, __FILE__, __LINE__);
    } else if (id == "REST") {
        const uint32_t code = Field<uint32_t>(event, 8);
        // A code missing from the table is stored as a single space, which LaunchChart takes for a
        // failure because it is not result_ok.
        const char* word = " ";
        for (const auto& r : kResultWords)
            if (r.code == code) word = r.word;
        t.Set(u"result", std::string_view(word));
        t.Set(u"event", std::string_view("result_event"));
    } else if (id == "NOTE") {
        const char* word = Word(kNoteWords, Field<uint32_t>(event, 8));
        if (!word) return E_NOTIMPL;
        t.Set(u"notification", std::string_view(word));
        t.Set(u"event", std::string_view("notify_event"));
        QV_LOG(3, "chartoolEventHandler::Received notify_event: notification=%s; file %s, line %d", word, __FILE__,
               __LINE__);
    } else if (id == "TARG") {
        const size_t path = offsetof(cw_target_info, path), name = offsetof(cw_target_info, description),
                     type = offsetof(cw_target_info, type);
        // The text SpaceText returns lives until this whole statement ends, so its c_str() is
        // still valid while Formatted reads it.
        const std::string text = Formatted(
            "Target found: %s\n\tpath:\t%s\n\tformat:\t%s\n\tpatches:\t%u\n\tspace:\t%s",
            Text(Field<const char*>(event, name)), Text(Field<const char*>(event, path)),
            Text(Field<const char*>(event, type)), Field<uint32_t>(event, offsetof(cw_target_info, patch_count)),
            SpaceText(Field<uint32_t>(event, offsetof(cw_target_info, colour_space))).c_str());
        t.Set(u"ChartoolStatus", std::string_view(text));
        t.Set(u"event", std::string_view("chart_desc_event"));
        QV_LOG(3, "chartoolEventHandler::Received chart_desc_event: descr=%s; file %s, line %d", text.c_str(), __FILE__,
               __LINE__);
    } else if (id == "PRGR") {
        const char* word = Word(kProcessWords, Field<uint32_t>(event, offsetof(cw_progress_info, step)));
        if (!word) return E_NOTIMPL;
        // Stored before the kind of progress is looked at, so a record of an unknown kind still
        // leaves its step behind when E_NOTIMPL is returned.
        t.Set(u"process_type", std::string_view(word));
        QV_LOG(3, "chartoolEventHandler::Received progress_event: process_type=%s; file %s, line %d", word, __FILE__,
               __LINE__);
        const uint32_t units = Field<uint32_t>(event, offsetof(cw_progress_info, kind));
        // Pages count from 0 in the record and from 1 for the reader: page 0 of 3 is shown as 1/3.
        // The sum is made in unsigned, so the 16-bit page number cannot wrap.
        const unsigned stage = Field<uint16_t>(event, offsetof(cw_progress_info, page)) + 1u;
        const unsigned stages = Field<uint16_t>(event, offsetof(cw_progress_info, page_count));
        const double overall = Field<float>(event, offsetof(cw_progress_info, overall));
        // The same bytes hold a float for a percentage and a signed integer for seconds, so the
        // kind has to be known before they are read. A float of 42.5 is stored as "42.500000" in
        // progress_percentage, an integer of 90 as "90" in progress_seconds.
        const size_t value = offsetof(cw_progress_info, value);
        if (units == 1 || units == 2) {
            // The value's own text ("%f" or "%d") and as the status line shows it.
            const bool percent = units == 1;
            const std::string number = percent ? Formatted("%f", double(Field<float>(event, value)))
                                               : Formatted("%d", Field<int32_t>(event, value));
            const char* kind = percent ? "units_percent" : "units_seconds_pending";
            t.Set(u"ChartoolStatus", std::string_view(Formatted("page %u/%u (%f%%) - %s (%s%s) %15s\n", stage, stages,
                                                                overall, word, number.c_str(), percent ? "%" : "s", "")));
            t.Set(u"progress_event", std::string_view(kind));
            t.Set(percent ? u"progress_percentage" : u"progress_seconds", std::string_view(number));
            QV_LOG(3, "chartoolEventHandler::Received progress_event(%s): %s", kind, number.c_str());
        } else if (units == 0) {
            // This kind carries no number: both number keys stay blank, and the page line goes to
            // the log while ChartoolStatus keeps its earlier text.
            t.Set(u"progress_event", std::string_view("units_none"));
            QV_LOG(3, "chartoolEventHandler::Received progress_event(units_none): %s",
                   Formatted("page %u/%u (%f%%) - %-20s\n", stage, stages, overall, word).c_str());
        } else {
            return E_NOTIMPL;
        }
        t.Set(u"progress.stage", std::string_view(Formatted("%u", stage)));
        t.Set(u"progress.count", std::string_view(Formatted("%u", stages)));
        t.Set(u"progress.overall", std::string_view(Formatted("%f", overall)));
        // Written last, when the details it announces are already in the container.
        t.Set(u"event", std::string_view("progress_event"));
    } else {
        return E_NOTIMPL;
    }
    return S_OK;
}

HRESULT TicketLink::GetChartoolStatus(IUnknown* params) {
    Timer("Entering", "GetChartoolStatus");
    return Frame("CTicketComm::GetChartoolStatus", params, [&](Ticket& t) {
        // One snapshot serves the whole call, so the running flag, the status and the container
        // are taken from a single reading.
        const WorkerStatus::Snapshot s = worker_.Read();
        // Before any worker there is nothing to report on.
        if (!s.started) throw Failed{"Error! No worker was started"};
        Ticket worker(s.params.get());
        if (s.running) {
            // The fallback value lies 100 below kFinished and marks a status that is absent, which
            // the next line tells apart from the codes a worker sets.
            const int code = InternalStatus(s.params.get(), kFinished - 100);
            if (code == kFinished - 100) {
                QV_LOG(1, "Error! No value for %s", "internalStatus");
                worker.Outcome("ERROR");
                return E_FAIL;
            }
            // The worker is still running here but has been told to stop, so no totals are passed
            // on.
            if (code == kCancelSync || code == kCancelExport) {
                t.Outcome("CANCELLING", 5, "Thread Status is CANCELLING");
            } else {
                t.Outcome("RUNNING", 5, "Thread Status is RUNNING");
                for (auto [from, to] : {std::pair{u"internalTotal", u"total"}, std::pair{u"internalActual", u"actual"}}) {
                    // A count the worker has not written yet is reported as "0", so the caller
                    // finds both keys whenever the outcome is RUNNING.
                    auto v = Logged(worker, from);
                    t.Set(to, std::string_view(v ? *v : std::string("0")));
                }
            }
        } else if (s.status == kFinished) {
            t.Outcome("OK", 5, "Thread Status is OK");
        } else if (s.status == kSyncCancelled || s.status == kExportCancelled) {
            // LaunchChartoolRequest puts kExportCancelled for a cancelled chart. An ended worker
            // with any status not tested here is reported as ERROR, though the call itself still
            // goes on.
            t.Outcome("CANCELED", 5, "Thread Status is CANCELED");
        } else {
            t.Outcome("ERROR", 5, "Thread Status is ERROR");
        }
        // The caller has to supply this key on each call, "false" included; without it the outcome
        // set above is replaced by ERROR and no event keys are copied.
        auto cancel = t.Get(u"cancelled");
        if (!cancel) {
            QV_LOG(1, "Error! No value for %s", "cancelled");
            t.Outcome("ERROR");
            return E_FAIL;
        }
        QV_LOG(3, "%s=%s", "cancelled", cancel->c_str());
        // This is how a cancel reaches the run: the worker's container gets the caller's text,
        // where Handle finds it at the next event and LaunchChart between its waits.
        worker.Set(u"cancelled", std::string_view(*cancel));
        // Done for an ended worker too, so the final result still reaches the caller. A key the
        // worker never wrote is skipped, and the caller's own value for it stays.
        for (const char16_t* key : kEventKeys)
            if (auto v = Logged(worker, key)) t.Set(key, std::string_view(*v));
        return S_OK;
    });
}

}  // namespace ticketcomm
