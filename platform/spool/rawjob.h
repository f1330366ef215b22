// A file's bytes printed as they are on a CUPS queue: one raw job, no
// filter between, the printer's own language in the bytes.
#pragma once
#include <string>
#include <string_view>

namespace qv::spool {

// The new job's id, or 0 with the scheduler's reason in *error. The job is
// cancelled when the bytes cannot all be sent.
int PrintRaw(const std::string& queue, const std::string& title, std::string_view bytes, std::string* error = nullptr);

}  // namespace qv::spool
