// The miscellaneous action handlers as plain functions over one call's
// arguments, and the pieces they share: the web-address check, the
// command's argument vector and the program runner.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "IActionTypeHandler.h"

namespace qv::net {
struct HttpRequest;
}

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
HRESULT SendFile(const Call& call);
HRESULT UnCompress(const Call& call);

bool SameNoCase(std::u16string_view a, std::u16string_view b);

// Each parameter of the action that has a value, in order: its name and
// first value (nothing for a null one). A failed read, or a failure that
// visit answers, ends the walk with that code.
HRESULT WalkParameters(IAction* action,
                       const std::function<HRESULT(const std::u16string& name,
                                                   const std::optional<std::u16string>& first)>& visit);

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

// A machine setting (REG_DWORD) beside the allowed places, or fallback.
DWORD Setting(const char16_t* name, DWORD fallback);
// The most bytes one action fetches, sends or unpacks.
size_t CapBytes();
// The request's time-outs and size cap from the settings.
void Limit(qv::net::HttpRequest& request);
// Runs the request into a temporary file beside path, renamed to path only
// when a 2xx answer came whole: S_OK, kCancelled, kDiskFull, kAccessDenied
// or E_FAIL, and nothing left behind on failure.
HRESULT Fetch(const std::u16string& app, qv::net::HttpRequest& request, const std::string& path);
// The local path of a "file" URL ("file:///a/b", "file:/a/b"), %XX
// decoded; empty when it is not one or names another host.
std::string FilePath(std::u16string_view url);
// A payload value's bytes: "&#" digits ";" is one code unit; UTF-16LE
// after a byte-order mark unless ascii.
std::string PayloadBytes(std::u16string_view value, bool ascii);
// Creates the folder with its parents.
bool MakeFolders(const std::string& folder);
// A new folder of our own (mode 0700) in the temporary folder, removed
// with what it holds when the object goes.
class PrivateFolder {
public:
    PrivateFolder();
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace qv::support::misc
