// One HTTP request from an action's parameters. The answer is kept only
// when it came whole with a 2xx status, within a size cap, into a file
// below the allowed folders: it is written under a temporary name beside
// its destination and renamed into place, so a failed or stopped transfer
// leaves nothing. Fields are form-encoded; no dialog is ever shown.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "ActionHandler.h"
#include "AllowedPlaces.h"
#include "HttpClient.h"
#include "MiscActions.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "desk/shell.h"
#include "fs/fs.h"
#include "net/http.h"
#include "registry/registry.h"

namespace qv::support::misc {

using namespace ::handler;
namespace h = qv::support::handler;

namespace {
constexpr DWORD kDefaultCapBytes = 256u << 20;
constexpr DWORD kDefaultIdleMs = 30000;
}  // namespace

DWORD Setting(const char16_t* name, DWORD fallback) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(qv::support::places::kSettingsKey), 0, KEY_READ,
                      &key) != ERROR_SUCCESS)
        return fallback;
    DWORD type = 0, value = 0, size = sizeof value;
    const bool found = RegQueryValueExW(key, reinterpret_cast<LPCWSTR>(name), nullptr, &type,
                                        reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
                       type == REG_DWORD && value > 0;
    RegCloseKey(key);
    return found ? value : fallback;
}

size_t CapBytes() { return Setting(u"ActionCapBytes", kDefaultCapBytes); }

void Limit(qv::net::HttpRequest& request) {
    request.userAgent = "QV";
    request.idleTimeoutMs = Setting(u"ActionIdleMs", kDefaultIdleMs);
    request.connectTimeoutMs = request.idleTimeoutMs;
    request.maxBodyBytes = CapBytes();
}

namespace {

struct Request {
    std::optional<std::u16string> protocol, target, destination;
    std::vector<std::pair<std::string, std::string>> fields;
};

HRESULT ReadParameters(IAction* action, Request& out) {
    return WalkParameters(action, [&](const std::u16string& name, const std::optional<std::u16string>& first) {
        std::u16string value = first.value_or(std::u16string());
        if (name == u"Protocol") out.protocol = std::move(value);
        else if (name == u"Target") out.target = std::move(value);
        else if (name == u"Destination") out.destination = std::move(value);
        else if (name != u"URL") out.fields.emplace_back(qv::ToUtf8(name), qv::ToUtf8(value));
        return S_OK;
    });
}

}  // namespace

namespace {
int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// The local path of a "file" URL ("file:///a/b", "file:/a/b"), %XX decoded;
// empty when it is not one or names another host.
std::string FilePath(std::u16string_view url) {
    const std::string text = qv::ToUtf8(url);
    if (text.size() < 5 || !SameNoCase(url.substr(0, 5), u"file:")) return {};
    std::string rest = text.substr(5);
    if (rest.rfind("//", 0) == 0) {
        rest.erase(0, 2);
        if (rest.rfind("localhost/", 0) == 0) rest.erase(0, 9);
        if (rest.empty() || rest[0] != '/') return {};
    }
    std::string out;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size() + 0 && Hex(rest[i + 1]) >= 0 && Hex(rest[i + 2]) >= 0) {
            out += static_cast<char>(Hex(rest[i + 1]) * 16 + Hex(rest[i + 2]));
            i += 2;
        } else {
            out += rest[i];
        }
    }
    if (out.find('\0') != std::string::npos) return {};
    return out;
}

bool MakeFolders(const std::string& folder) {
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/') continue;
        const std::string part = folder.substr(0, at);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// The address with the fields appended as its query.
std::string WithQuery(const std::string& url, const std::string& encoded) {
    if (encoded.empty()) return url;
    const size_t hash = url.find('#');
    std::string head = url.substr(0, hash);
    head += (head.find('?') == std::string::npos ? "?" : "&") + encoded;
    return hash == std::string::npos ? head : head + url.substr(hash);
}

}  // namespace

HRESULT Fetch(const std::u16string& app, qv::net::HttpRequest& request, const std::string& path) {
    const size_t slash = path.rfind('/');
    std::string temp = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".partXXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) return errno == ENOSPC ? kDiskFull : errno == EACCES ? kAccessDenied : E_FAIL;
    int writeError = 0;
    bool stopped = false;
    request.onBody = [&](const char* data, size_t size) {
        while (size > 0) {
            const ssize_t n = write(fd, data, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                writeError = n < 0 ? errno : EIO;
                return false;
            }
            data += n, size -= static_cast<size_t>(n);
        }
        return true;
    };
    request.progress = [&](uint64_t, uint64_t) {
        stopped = stopped || h::PeekStop(app) == E_ABORT;
        return !stopped;
    };
    qv::net::HttpResponse response;
    const bool answered = qv::net::PerformHttp(request, response, nullptr);
    const bool closed = close(fd) == 0;
    HRESULT hr = S_OK;
    if (h::CheckAndClearStop(app) == kStopSeen) hr = kCancelled;
    else if (writeError) hr = writeError == ENOSPC ? kDiskFull : E_FAIL;
    else if (!answered || response.status < 200 || response.status > 299 || !closed) hr = E_FAIL;
    else if (rename(temp.c_str(), path.c_str()) != 0) hr = errno == EACCES ? kAccessDenied : E_FAIL;
    if (FAILED(hr)) unlink(temp.c_str());
    return hr;
}

HRESULT Http(const Call& call) {
    HRESULT hr = h::CheckArguments(call.applicationName, call.action, call.solution);
    if (FAILED(hr)) return hr;
    std::optional<std::u16string> url;
    if (FAILED(hr = h::FirstValue(call.action, u"URL", url))) return hr;
    if (!url) return kMissingParameter;
    Request r;
    if (FAILED(hr = ReadParameters(call.action, r))) return hr;
    if (!r.protocol || !r.target || !r.destination) return kMissingParameter;
    const bool post = SameNoCase(*r.protocol, u"POST");
    const bool toFile = SameNoCase(*r.target, u"File");
    if ((!post && !SameNoCase(*r.protocol, u"GET")) || (!toFile && !SameNoCase(*r.target, u"Browser")))
        return kBadParameter;
    WebAddress address;
    if (!SplitWebAddress(*url, address)) return kBadParameter;
    if (!qv::desk::NetworkAvailable()) return kNoInternet;
    const std::string encoded = qv::support::HttpClient::FormEncode(r.fields);
    const std::string target = qv::ToUtf8(*url);
    if (!toFile) {
        // The answer is the browser's to show; a form to post needs a page
        // of its own, which a solution cannot have us write.
        if (post) return kBadParameter;
        qv::desk::OpenUri(WithQuery(target, encoded));
        return S_OK;
    }
    const std::string wanted = FilePath(*r.destination);
    if (wanted.empty() || wanted.back() == '/') return kBadParameter;
    const std::string path = qv::support::places::Allowed(wanted);
    if (path.empty()) return kAccessDenied;
    if (!MakeFolders(path.substr(0, path.rfind('/')))) return E_FAIL;
    if (h::CheckAndClearStop(call.App()) == kStopSeen) return kCancelled;

    qv::net::HttpRequest request;
    Limit(request);
    if (post) {
        // The address's own query goes on in the body, as a form post has it.
        const size_t q = target.find('?');
        const std::string query = q == std::string::npos ? "" : target.substr(q + 1, target.find('#', q) - q - 1);
        request.verb = "POST";
        request.url = target.substr(0, q == std::string::npos ? target.find('#') : q);
        request.body = query.empty() ? encoded : encoded.empty() ? query : query + "&" + encoded;
        request.headers = {"Content-Type: application/x-www-form-urlencoded"};
    } else {
        request.url = WithQuery(target, encoded);
    }
    return Fetch(call.App(), request, path);
}

}  // namespace qv::support::misc
