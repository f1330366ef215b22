#include "DirectConnectPages.h"

#include <cctype>
#include "httpprocess.h"
#include "net/url.h"

namespace urlproto {
namespace {

const char kRedirectOpen[] =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\"><html><head><title></title><meta "
    "http-equiv=\"REFRESH\" content=\"0;url=";
const char kRedirectClose[] = "\"></HEAD><BODY></BODY></HTML>";
const char kNotFound[] =
    "<HTML><HEAD><TITLE>HTTP 404 Not Found</TITLE></HEAD><BODY><H1>Page Not Found</H1>The requested URL was not found "
    "on this server.<P></BODY></HTML>";
const char kServerError[] =
    "<HTML><HEAD><TITLE>HTTP 500 Internal Server Error</TITLE></HEAD><BODY><H1>An error occurred in retrieving the "
    "page</H1><P></BODY></HTML>";
const char kConnectionError[] =
    "<HTML><HEAD><TITLE>Connection Error</TITLE></HEAD><BODY><H1>Server not found</H1><P></BODY></HTML>";
const char kRedirectRefused[] =
    "<HTML><HEAD><TITLE>HTTP 301 Moved Permanently</TITLE></HEAD><BODY><H1>The page moved to an address that is not "
    "opened here</H1><P></BODY></HTML>";
const char kBadRequest[] =
    "<HTML><HEAD><TITLE>HTTP 400 Bad Request</TITLE></HEAD><BODY><H1>The address cannot be requested</H1><P></BODY></HTML>";

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A redirect target the browser may follow: a path on the same device, or
// an http, https or qvpudcs address.
bool FollowableLocation(const std::string& location) {
    if (location.empty()) return false;
    for (char c : location)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    size_t colon = location.find(':');
    size_t slash = location.find('/');
    if (colon == std::string::npos || (slash != std::string::npos && slash < colon)) return true;  // relative
    return qv::net::SchemeIn(location.substr(0, colon), "http,https,qvpudcs");
}

}  // namespace

void SplitDirectUrl(const std::string& url, std::string* stream, std::string* path) {
    qv::net::UrlParts parts;
    if (qv::net::SplitUrl(url, parts)) {
        *stream = parts.host;
        if (parts.portGiven) *stream += ":" + std::to_string(parts.port);
        *path = parts.path + parts.query;
    } else {
        // What the cracker refuses: the text after "//" up to the next "/" is the stream.
        size_t slash = url.find('/');
        std::string rest = slash == std::string::npos ? std::string() : url.substr(std::min(url.size(), slash + 2));
        size_t cut = rest.find('/');
        *stream = rest.substr(0, cut);
        *path = cut == std::string::npos ? std::string() : rest.substr(cut);
    }
    if (path->empty()) *path = "/";
}

Outcome Respond(bool answered, int status, const std::string& location, const std::string& contentType,
                const std::string& body, const std::string& url) {
    if (!answered) return ConnectionFailed();
    Outcome o{"", body, static_cast<unsigned>(status)};
    if (status == 301) {
        o.mime = "text/html";
        o.body = FollowableLocation(location) ? kRedirectOpen + HTTP::EscapeAttribute(location) + kRedirectClose
                                              : std::string(kRedirectRefused);
        return o;
    }
    if (status == 404) {
        o.mime = "text/html";
        o.body = kNotFound;
        return o;
    }
    if (status == 500) {
        o.mime = "text/html";
        o.body = kServerError;
        return o;
    }
    o.mime = contentType;
    if (o.mime.empty()) {
        std::string u = Lower(url);
        o.mime = u.find(".css") != std::string::npos ? "text/css" : u.find(".xml") != std::string::npos ? "text/xml" : "text/html";
    }
    return o;
}

Outcome ConnectionFailed() { return Outcome{"text/html", kConnectionError, 502}; }
Outcome BadRequest() { return Outcome{"text/html", kBadRequest, 400}; }

std::string CacheExtension(const std::string& mime) {
    static const struct {
        const char* type;
        const char* ext;
    } kTypes[] = {
        {"text/html", "htm"}, {"text/css", "css"}, {"text/xml", "xml"}, {"application/xml", "xml"},
        {"text/plain", "txt"}, {"text/javascript", "js"}, {"application/javascript", "js"},
        {"application/x-javascript", "js"}, {"application/json", "json"}, {"image/gif", "gif"},
        {"image/jpeg", "jpg"}, {"image/png", "png"}, {"image/bmp", "bmp"}, {"image/x-icon", "ico"},
        {"image/svg+xml", "svg"}, {"application/pdf", "pdf"}, {"application/zip", "zip"},
        {"application/octet-stream", "bin"}, {"application/x-download", "bin"},
    };
    std::string base = Lower(mime.substr(0, mime.find(';')));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (const auto& t : kTypes)
        if (base == t.type) return t.ext;
    return std::string();
}

}  // namespace urlproto
