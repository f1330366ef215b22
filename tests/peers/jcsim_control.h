// The simulated printer's control path (qvjcsim, "POST /control") as the
// tests call it, and its tab-separated answers split into fields.
#pragma once
#include <string>
#include <vector>

namespace qv::test {

// A control command's answer text; empty when the printer did not answer.
std::string SimControl(int port, const std::string& command);
// The same to a printer on another loopback address, waiting waitMs at
// most for each part of the answer.
std::string SimControlAt(const std::string& address, int port, const std::string& command, int waitMs = 20000);
// The rows of a table answer, each split at tabs with its escapes undone.
std::vector<std::vector<std::string>> SimTable(const std::string& text);

}  // namespace qv::test
