// The support family's HTTP client: HTTPS only, one trust anchor per client
// (a CA file or the server's pinned public key), a cap on what an answer
// may hold, status 200 as the only success, and downloads streamed to a
// file with progress and cancel.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::support {

class HttpClient {
public:
    static constexpr size_t kDefaultCap = 16u << 20;
    static constexpr long kDefaultTotalMs = 300000;

    explicit HttpClient(std::string url) : url_(std::move(url)) {}
    // Either or both: a CA file (PEM), the server's public key (a PEM or DER
    // file, or "sha256//<base64>").
    void SetTrustAnchor(std::string caFile, std::string pinnedPublicKey = {}) {
        caFile_ = std::move(caFile);
        pinnedKey_ = std::move(pinnedPublicKey);
    }
    void SetCap(size_t bytes) { cap_ = bytes; }
    // idleMs: no byte for this long fails; totalMs bounds a Post as a whole
    // (a download runs until done, idle or cancelled).
    void SetTimeouts(long connectMs, long idleMs, long totalMs = kDefaultTotalMs) {
        connectMs_ = connectMs, idleMs_ = idleMs, totalMs_ = totalMs;
    }

    // Posts body and gives the answer's body: false, with why, unless the
    // answer came with status 200 within the cap.
    bool Post(std::string_view body, std::string_view contentType, std::string& reply, std::string* why = nullptr) const;
    // Fetches the URL into path (replaced only when the whole answer
    // arrived with status 200 within the cap). progress is asked as bytes
    // arrive; cancel, when set by any thread, stops the transfer.
    bool Download(const std::string& path, const std::function<void(uint64_t received, uint64_t total)>& progress = {},
                  const std::atomic<bool>* cancel = nullptr, std::string* why = nullptr) const;

    // application/x-www-form-urlencoded: name=value pairs joined by "&",
    // unreserved characters kept, spaces as "+", every other byte as %XX.
    static std::string FormEncode(const std::vector<std::pair<std::string, std::string>>& fields);

private:
    std::string url_, caFile_, pinnedKey_;
    size_t cap_ = kDefaultCap;
    long connectMs_ = 45000, idleMs_ = 45000, totalMs_ = kDefaultTotalMs;
};

}  // namespace qv::support
