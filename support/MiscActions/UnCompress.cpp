// Unpacking a zip archive into a folder below the allowed places. Entry
// names come from outside: overlong, absolute, climbing and link entries
// are refused, the entries, the bytes and the packing ratio are capped,
// and each file is written under a temporary name and renamed only once
// its CRC has been checked, so a bad entry leaves no file of its name.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <unzip.h>

#include <cerrno>
#include <ctime>

#include "ActionHandler.h"
#include "AllowedPlaces.h"
#include "MiscActions.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "net/http.h"

namespace qv::support::misc {

using namespace ::handler;
namespace h = qv::support::handler;

namespace {

constexpr size_t kMaxName = 255;
constexpr DWORD kDefaultMaxEntries = 10000;
constexpr uint64_t kMaxRatio = 200;
constexpr uint64_t kRatioFloor = 1u << 20;  // small entries may pack as well as they like
constexpr size_t kBlock = 8192;

HRESULT FromErrno(int e) { return e == EACCES ? kAccessDenied : e == ENOSPC ? kDiskFull : E_FAIL; }

// A name is taken only as plain relative parts.
bool NameAcceptable(const std::string& name) {
    if (name.empty() || name.size() > kMaxName || name[0] == '/' || name.find('\\') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return false;
    if (name.size() >= 2 && name[1] == ':') return false;
    for (size_t at = 0; at <= name.size();) {
        const size_t end = std::min(name.find('/', at), name.size());
        const std::string part = name.substr(at, end - at);
        if (part == ".." || part == ".") return false;
        at = end + 1;
    }
    return true;
}

bool IsLink(const unz_file_info64& info) {
    const unsigned system = info.version >> 8;
    return (system == 3 || system == 19) && ((info.external_fa >> 16) & S_IFMT) == S_IFLNK;
}

void SetTimes(const std::string& path, const tm_unz& d) {
    struct tm t = {};
    t.tm_year = static_cast<int>(d.tm_year) - 1900;
    if (d.tm_year < 1900) t.tm_year = static_cast<int>(d.tm_year);
    t.tm_mon = static_cast<int>(d.tm_mon);
    t.tm_mday = static_cast<int>(d.tm_mday);
    t.tm_hour = static_cast<int>(d.tm_hour);
    t.tm_min = static_cast<int>(d.tm_min);
    t.tm_sec = static_cast<int>(d.tm_sec);
    t.tm_isdst = -1;
    const time_t when = mktime(&t);
    if (when == static_cast<time_t>(-1)) return;
    struct timespec times[2] = {{0, UTIME_OMIT}, {when, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

struct Budget {
    uint64_t bytesLeft;
};

HRESULT ExtractEntry(unzFile zip, const std::string& folder, bool keepFolders, Budget& budget) {
    unz_file_info64 info;
    char name[kMaxName + 2];
    if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) return E_FAIL;
    if (info.size_filename > kMaxName) return E_FAIL;
    const std::string entry(name, info.size_filename);
    if (!NameAcceptable(entry.back() == '/' ? entry.substr(0, entry.size() - 1) : entry) || IsLink(info)) return E_FAIL;
    if (entry.back() == '/') {
        if (!keepFolders) return S_OK;
        const std::string dir = qv::support::places::Allowed(folder + "/" + entry.substr(0, entry.size() - 1));
        return !dir.empty() && MakeFolders(dir) ? S_OK : FromErrno(errno);
    }
    const size_t slash = entry.rfind('/');
    const std::string target =
        qv::support::places::Allowed(folder + "/" + (keepFolders ? entry : entry.substr(slash + 1)));
    if (target.empty()) return kAccessDenied;
    if (info.uncompressed_size > budget.bytesLeft) return E_FAIL;
    const uint64_t entryCap = std::max<uint64_t>(info.compressed_size * kMaxRatio, kRatioFloor);
    const std::string parent = target.substr(0, target.rfind('/'));
    if (!MakeFolders(parent)) return FromErrno(errno);
    if (qv::support::places::Allowed(target).empty()) return kAccessDenied;  // a link made by an earlier entry
    if (unzOpenCurrentFile(zip) != UNZ_OK) return E_FAIL;
    std::string temp = parent + "/.unpack-XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        const int e = errno;
        unzCloseCurrentFile(zip);
        return FromErrno(e);
    }
    HRESULT hr = S_OK;
    uint64_t written = 0;
    char buffer[kBlock];
    for (;;) {
        const int n = unzReadCurrentFile(zip, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            hr = E_FAIL;
            break;
        }
        written += static_cast<uint64_t>(n);
        if (written > budget.bytesLeft || written > entryCap) {
            hr = E_FAIL;
            break;
        }
        for (int at = 0; at < n;) {
            const ssize_t w = write(fd, buffer + at, static_cast<size_t>(n - at));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                hr = FromErrno(w < 0 ? errno : EIO);
                break;
            }
            at += static_cast<int>(w);
        }
        if (FAILED(hr)) break;
    }
    // Closing the entry checks its CRC: only then does the file get its name.
    const int closed = unzCloseCurrentFile(zip);
    if (SUCCEEDED(hr) && closed != UNZ_OK) hr = E_FAIL;
    if (close(fd) != 0 && SUCCEEDED(hr)) hr = FromErrno(errno);
    if (SUCCEEDED(hr) && rename(temp.c_str(), target.c_str()) != 0) hr = FromErrno(errno);
    if (FAILED(hr)) {
        unlink(temp.c_str());
        return hr;
    }
    budget.bytesLeft -= written;
    SetTimes(target, info.tmu_date);
    return S_OK;
}

HRESULT Extract(const std::string& archive, const std::string& folder, bool keepFolders, const std::u16string& app) {
    if (!MakeFolders(folder)) return E_FAIL;
    unzFile zip = unzOpen64(archive.c_str());
    if (!zip) zip = unzOpen64((archive.substr(0, 255) + ".zip").c_str());
    if (!zip) return E_FAIL;
    unz_global_info64 global;
    HRESULT hr = unzGetGlobalInfo64(zip, &global) == UNZ_OK ? S_OK : E_FAIL;
    if (SUCCEEDED(hr) && global.number_entry > Setting(u"UnpackMaxEntries", kDefaultMaxEntries)) hr = E_FAIL;
    Budget budget{CapBytes()};
    for (int at = SUCCEEDED(hr) && global.number_entry ? unzGoToFirstFile(zip) : UNZ_END_OF_LIST_OF_FILE;
         SUCCEEDED(hr) && at == UNZ_OK; at = unzGoToNextFile(zip)) {
        if (h::CheckAndClearStop(app) == kStopSeen) hr = kCancelled;
        else hr = ExtractEntry(zip, folder, keepFolders, budget);
    }
    unzClose(zip);
    return hr;
}

struct Parameters {
    std::optional<std::u16string> source, destination, method;
    bool keepFolders = true;
};

HRESULT ReadParameters(IAction* action, Parameters& out) {
    return WalkParameters(action, [&](const std::u16string& name, const std::optional<std::u16string>& first) {
        if (name == u"Source") out.source = first.value_or(std::u16string());
        else if (name == u"Destination") out.destination = first.value_or(std::u16string());
        else if (name == u"Method") out.method = first.value_or(std::u16string());
        else if (name == u"MakeSubdirs") {
            if (first && SameNoCase(*first, u"True")) out.keepFolders = true;
            else if (first && SameNoCase(*first, u"False")) out.keepFolders = false;
            else return kBadParameter;
        }
        return S_OK;
    });
}

}  // namespace

HRESULT UnCompress(const Call& call) {
    HRESULT hr = h::CheckArguments(call.applicationName, call.action, call.solution);
    if (FAILED(hr)) return hr;
    Parameters p;
    if (FAILED(hr = ReadParameters(call.action, p))) return hr;
    if (!p.source || !p.destination || !p.method) return kMissingParameter;
    const std::string wanted = FilePath(*p.destination);
    if (wanted.empty()) return kBadParameter;
    WebAddress web;
    const bool isWeb = SplitWebAddress(*p.source, web);
    std::string archive = isWeb ? std::string() : FilePath(*p.source);
    if (!isWeb && archive.empty()) return kBadParameter;
    PrivateFolder own;
    if (isWeb) {
        if (own.path().empty()) return E_FAIL;
        archive = own.path() + "/archive.zip";
        qv::net::HttpRequest request;
        Limit(request);
        request.url = qv::ToUtf8(*p.source);
        hr = Fetch(call.App(), request, archive);
        if (hr == kCancelled || hr == kDiskFull) return hr;
        if (FAILED(hr)) return kNoFile;
    } else {
        const int fd = open(archive.c_str(), O_RDONLY);
        if (fd < 0) {
            const int zipped = open((archive + ".zip").c_str(), O_RDONLY);
            if (zipped < 0) return kNoFile;
            close(zipped);
        } else {
            close(fd);
        }
    }
    if (!SameNoCase(*p.method, u"ZIP")) return kBadParameter;
    const std::string folder = qv::support::places::Allowed(wanted);
    if (folder.empty()) return kAccessDenied;
    return Extract(archive, folder, p.keepFolders, call.App());
}

}  // namespace qv::support::misc
