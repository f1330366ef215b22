// The miscellaneous action handlers as plain functions over one call's
// arguments, and the pieces they share: the web-address check, the
// command's argument vector and the program runner.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "IActionTypeHandler.h"

namespace qv::support::misc {

struct Call {
    BSTR applicationName;
    IDevice* device;
    IAction* action;
    ISolution* solution;
    std::u16string App() const { return applicationName ? std::u16string(applicationName) : std::u16string(); }
};

HRESULT ShowUrl(const Call& call);
HRESULT Command(const Call& call);
HRESULT Prompt(const Call& call);
HRESULT Wait(const Call& call);
HRESULT Http(const Call& call);

bool SameNoCase(std::u16string_view a, std::u16string_view b);

// An "http" or "https" address with a host and no blanks or control
// characters; the scheme in lower case.
struct WebAddress {
    std::string scheme, host, rest;  // rest: from the first "/", "?" or "#" after the host
    uint16_t port = 0;
};
bool SplitWebAddress(std::u16string_view url, WebAddress& out);

// A command's text as an argument vector: words split at blanks, a pair of
// double quotes holds blanks, nothing else is special (no shell between).
std::vector<std::string> SplitCommand(std::u16string_view text);

// Runs argv (argv[0] an absolute path below the allowed folders, else
// kBadParameter) in a process group of its own. Waiting: the stop event is
// tested every 500 ms and a stop ends the whole group (kStopSeen); the
// result is S_OK for exit code 0, else E_FAIL. Not waiting: the program
// runs on past the call; E_FAIL when it could not start or ended within
// 500 ms with a code other than 0.
HRESULT RunProgram(std::u16string_view applicationName, const std::vector<std::string>& argv, bool wait);

}  // namespace qv::support::misc
