// What the service's job tests share: a job printing in a queue of the
// test's spooler store, as the spooler adds it.
#pragma once
#include <gtest/gtest.h>
#include <string>
#include "spool/spool.h"

namespace flowsvctest {

// A job of "tester" on this machine, printing the document; its id, and
// the job as added.
inline void AddPrintingJob(const char16_t* queue, const std::u16string& document, DWORD* id, qv::spool::StoreJob* added = nullptr) {
    qv::spool::StoreJob job;
    job.document = document;
    job.user = u"tester";
    job.machine = qv::spool::LocalMachineName();
    job.status = JOB_STATUS_PRINTING;
    *id = 0;
    if (added) *added = job;
    ASSERT_EQ(0u, qv::spool::StoreAddJob(queue, job, id));
}

}  // namespace flowsvctest
