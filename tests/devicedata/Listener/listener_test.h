// Posters for the listener's tests: libcurl as a printer posts, and a raw
// socket for the bytes libcurl would not send.
#pragma once
#include <curl/curl.h>
#include <chrono>
#include <string>
#include <thread>
#include <vector>
#include "net/socket.h"

namespace listenertest {

struct Reply {
    long status = 0;
    std::string body;
};

inline size_t Collect(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// Posts body to http://127.0.0.1:port/path, chunked when asked.
inline Reply CurlPost(const std::string& port, const std::string& body, bool chunked = false,
                      const std::string& path = "/EventCallback") {
    Reply r;
    CURL* c = curl_easy_init();
    if (!c) return r;
    std::string url = "http://127.0.0.1:" + port + path;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: text/xml; charset=utf-8");
    if (chunked) headers = curl_slist_append(headers, "Transfer-Encoding: chunked");
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 20000L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
    if (chunked) {
        // A read callback without a size makes libcurl send chunks.
        struct Source { const std::string* body; size_t at; } src{&body, 0};
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_READDATA, &src);
        curl_easy_setopt(c, CURLOPT_READFUNCTION, +[](char* buf, size_t size, size_t n, void* p) -> size_t {
            auto* s = static_cast<Source*>(p);
            size_t take = std::min(size * n, std::min<size_t>(s->body->size() - s->at, 3000));
            memcpy(buf, s->body->data() + s->at, take);
            s->at += take;
            return take;
        });
        if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    } else {
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(c);
    return r;
}

inline qv::net::Socket Connect(const std::string& port) {
    int error = 0;
    auto to = qv::net::Resolve("127.0.0.1", port, false, &error);
    qv::net::Socket s;
    if (!to.empty() && s.Connect(to[0], 2000) != 0) s.Close();
    return s;
}

// Sends the pieces with a pause between them and reads the answer to its end.
inline std::string RawPost(const std::string& port, const std::vector<std::string>& pieces, int pauseMs = 20) {
    qv::net::Socket s = Connect(port);
    if (!s.valid()) return "no connection";
    int error = 0;
    for (const std::string& p : pieces) {
        s.SendAll(p.data(), p.size(), 2000, &error);
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
    std::string answer;
    char buf[4096];
    long n;
    while ((n = s.Recv(buf, sizeof buf, 5000, &error)) > 0) answer.append(buf, static_cast<size_t>(n));
    return answer;
}

inline std::string StatusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

}  // namespace listenertest
