// The simulated printers' control path (qvjcsim, qvcfsim: "POST /control") as the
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
// One raw HTTP request to address:port; the whole answer (head and body)
// as far as it came within waitMs of each part.
std::string SimHttpAt(const std::string& address, int port, const std::string& request, int waitMs);
// body POSTed to path as XML; the whole answer as SimHttpAt gives it.
std::string SimPostXml(const std::string& address, int port, const std::string& path, const std::string& body,
                       int waitMs = 5000);
// The rows of a table answer, each split at tabs with its escapes undone.
std::vector<std::vector<std::string>> SimTable(const std::string& text);

}  // namespace qv::test
