// The JobList document: the jobs of one print queue as the spooler lists
// them, one Job element each, in queue order.
#pragma once
#include <string>
#include "spool/spool.h"

namespace zivsvc {

// The document for count job records; with none, the declaration and an
// empty JobList on three lines. Texts have & < > as entity references.
std::u16string JobListDocument(const JOB_INFO_1W* jobs, DWORD count);

}  // namespace zivsvc
