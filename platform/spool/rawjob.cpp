/*
 * Sends a block of bytes to a CUPS queue as one raw job, in the order libcups needs: create the
 * job, start its only document, write the data in pieces, finish. The job id is returned only when
 * all steps succeed.
 */
#include "spool/rawjob.h"

#include <cups/cups.h>

#include "spool/spool-private.h"

namespace qv::spool {

int PrintRaw(const std::string& queue, const std::string& title, std::string_view bytes, std::string* error) {
    FollowServerSetting();
    auto fail = [&](int job) {
        // Read before the cancel below, which sets libcups' last error anew.
        if (error) *error = cupsLastErrorString() ? cupsLastErrorString() : "the job was refused";
        if (job > 0) cupsCancelJob2(CUPS_HTTP_DEFAULT, queue.c_str(), job, 0);
        return 0;
    };
    const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, queue.c_str(), title.c_str(), 0, nullptr);
    if (job <= 0) return fail(0);
    if (cupsStartDocument(CUPS_HTTP_DEFAULT, queue.c_str(), job, title.c_str(), CUPS_FORMAT_RAW, 1) != HTTP_STATUS_CONTINUE)
        return fail(job);
    for (size_t at = 0; at < bytes.size();) {
        // 150,000 bytes go as 65,536, 65,536 and 18,928.
        const size_t n = std::min<size_t>(bytes.size() - at, 65536);
        if (cupsWriteRequestData(CUPS_HTTP_DEFAULT, bytes.data() + at, n) != HTTP_STATUS_CONTINUE) {
            cupsFinishDocument(CUPS_HTTP_DEFAULT, queue.c_str());
            return fail(job);
        }
        at += n;
    }
    if (cupsFinishDocument(CUPS_HTTP_DEFAULT, queue.c_str()) != IPP_STATUS_OK) return fail(job);
    return job;
}

}  // namespace qv::spool
