// Downloads for the copy handler: https only, into the destination through
// a temporary name, with an optional digest the file must have.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <vector>

#include "ActionHandler.h"
#include "AllowedPlaces.h"
#include "FileOps.h"
#include "HttpClient.h"
#include "base/strconv.h"
#include "crypto/crypto.h"
#include "registry/registry.h"

namespace qv::support::fileactions {

using namespace ::handler;
namespace h = qv::support::handler;

namespace {

// The machine setting naming the CA file that downloads trust instead of
// the system's store; none: the system's store.
std::string TrustFile() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, places::kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
    char16_t text[1024] = {};
    DWORD type = 0, size = sizeof text - sizeof text[0];
    std::string out;
    if (RegQueryValueExW(key, u"FixDownloadCAFile", nullptr, &type, reinterpret_cast<BYTE*>(text), &size) == ERROR_SUCCESS &&
        type == REG_SZ)
        out = qv::ToUtf8(std::u16string(text));
    RegCloseKey(key);
    return out;
}

bool DigestOf(const std::string& path, std::string& hex) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    qv::crypto::Sha256 sum;
    std::vector<char> block(1 << 16);
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        sum.Update(qv::crypto::View(block.data(), static_cast<size_t>(in.gcount())));
    }
    const auto d = sum.Finish();
    hex = qv::crypto::HexText(qv::crypto::ByteView(d.data(), d.size()));
    return true;
}

std::string Lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

HRESULT Download(const std::string& url, const std::string& destination, const std::string& sha256,
                 std::u16string_view application) {
    std::string to = places::Allowed(destination);
    if (to.empty()) return kAccessDenied;
    struct stat st;
    if (destination.back() == '/' || (lstat(to.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) return kNoFile;
    qv::support::HttpClient client(url);
    client.SetTrustAnchor(TrustFile());
    std::atomic<bool> cancel{false};
    // Fetched beside the target first: the digest is checked before it takes the name.
    const std::string fetched = to + ".fetch";
    std::string why;
    const bool ok = client.Download(
        fetched, [&](uint64_t, uint64_t) { cancel = cancel || h::PeekStop(application) == E_ABORT; }, &cancel, &why);
    if (!ok) {
        unlink(fetched.c_str());
        return cancel && h::CheckAndClearStop(application) == kStopSeen ? kCancelled : kNoFile;
    }
    std::string hex;
    if (!sha256.empty() && (!DigestOf(fetched, hex) || Lower(hex) != Lower(sha256))) {
        unlink(fetched.c_str());
        return kNoFile;
    }
    if (rename(fetched.c_str(), to.c_str()) != 0) {
        unlink(fetched.c_str());
        return E_FAIL;
    }
    return S_OK;
}

}  // namespace qv::support::fileactions
