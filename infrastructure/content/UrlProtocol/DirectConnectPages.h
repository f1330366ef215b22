// What the direct-connect handler makes of an answer: the MIME type it
// reports, the built-in pages that stand in for redirects, errors and
// failed connections, the status it reports, and the cache file's extension.
#pragma once
#include <string>

namespace urlproto {

struct Outcome {
    std::string mime;   // empty: none is reported
    std::string body;   // what the browser reads
    unsigned status;    // what the result reports
};

// The stream and the path of a qvpudcs URL (the path is "/" when it has none).
void SplitDirectUrl(const std::string& url, std::string* stream, std::string* path);

// The page for an answer; connected/answered say how far the attempt got,
// and url decides a MIME type the answer does not give.
Outcome Respond(bool answered, int status, const std::string& location, const std::string& contentType,
                const std::string& body, const std::string& url);
// The page for a request that never got an answer: status 502.
Outcome ConnectionFailed();
// The page for a path that cannot be requested: status 400.
Outcome BadRequest();
// The extension of the cache file for a MIME type, from a fixed list; empty otherwise.
std::string CacheExtension(const std::string& mime);

}  // namespace urlproto
