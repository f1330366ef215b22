#include "HttpClient.h"
#include <fcntl.h>
#include <unistd.h>
#include <cctype>
#include "net/http.h"

namespace qv::support {
namespace {

bool Fail(std::string* why, std::string text) {
    if (why) *why = std::move(text);
    return false;
}

// Every request of the client: https only, redirects too, status 200 only.
bool Run(qv::net::HttpRequest& rq, qv::net::HttpResponse& rs, std::string* why) {
    if (rq.url.compare(0, 8, "https://") != 0) return Fail(why, "the support server is reached over https only");
    rq.sameHostHttpsRedirects = true;
    if (!qv::net::PerformHttp(rq, rs, why)) return false;
    if (rs.status != 200) return Fail(why, "the server answered " + std::to_string(rs.status));
    return true;
}

}  // namespace

bool HttpClient::Post(std::string_view body, std::string_view contentType, std::string& reply, std::string* why) const {
    qv::net::HttpRequest rq;
    rq.verb = "POST";
    rq.url = url_;
    rq.body = body;
    rq.headers.push_back("Content-Type: " + std::string(contentType));
    rq.caFile = caFile_;
    rq.pinnedPublicKey = pinnedKey_;
    rq.maxBodyBytes = cap_;
    rq.connectTimeoutMs = connectMs_;
    rq.idleTimeoutMs = idleMs_;
    rq.totalTimeoutMs = totalMs_;
    qv::net::HttpResponse rs;
    if (!Run(rq, rs, why)) return false;
    reply = std::move(rs.body);
    return true;
}

bool HttpClient::Download(const std::string& path, const std::function<void(uint64_t, uint64_t)>& progress,
                          const std::atomic<bool>* cancel, std::string* why) const {
    // Written beside the target and renamed into place once whole.
    std::string tmp = path + ".part-XXXXXX";
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return Fail(why, "cannot write beside " + path);
    bool wrote = true;
    qv::net::HttpRequest rq;
    rq.url = url_;
    rq.caFile = caFile_;
    rq.pinnedPublicKey = pinnedKey_;
    rq.maxBodyBytes = cap_;
    rq.connectTimeoutMs = connectMs_;
    rq.idleTimeoutMs = idleMs_;
    rq.onBody = [&](const char* data, size_t n) {
        for (size_t done = 0; done < n;) {
            ssize_t w = write(fd, data + done, n - done);
            if (w <= 0) return wrote = false;
            done += static_cast<size_t>(w);
        }
        return !(cancel && cancel->load());
    };
    rq.progress = [&](uint64_t got, uint64_t total) {
        if (progress) progress(got, total);
        return !(cancel && cancel->load());
    };
    qv::net::HttpResponse rs;
    bool ok = Run(rq, rs, why);
    if (ok && !wrote) ok = Fail(why, "cannot write " + path);
    ok = fsync(fd) == 0 && ok;
    close(fd);
    if (ok && rename(tmp.c_str(), path.c_str()) != 0) ok = Fail(why, "cannot write " + path);
    if (!ok) unlink(tmp.c_str());
    return ok;
}

std::string HttpClient::FormEncode(const std::vector<std::pair<std::string, std::string>>& fields) {
    static const char kHex[] = "0123456789ABCDEF";
    const auto encode = [](std::string& out, const std::string& s) {
        for (unsigned char c : s) {
            if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out += static_cast<char>(c);
            else if (c == ' ') out += '+';
            else out += {'%', kHex[c >> 4], kHex[c & 15]};
        }
    };
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty()) out += '&';
        encode(out, name);
        out += '=';
        encode(out, value);
    }
    return out;
}

}  // namespace qv::support
