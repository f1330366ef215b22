// HTTP::GetRequest: one HTTP/1.1 request to a printer's embedded web server
// over a device data stream ("RADIZ.ASIDATASTREAM"), and its response
// collected until complete. Used by one thread at a time; the protocol
// handler and the web client each build it in.
//
//   HTTP::GetRequest r;
//   if (r.connect("TCP~10.0.0.9~80") && r.request("/index.htm")) while (r.process()) {}
//   if (r.success()) use(r.getHeader(), r.getData());
#pragma once
#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>
#include "HttpResponseParser.h"
#include "InternetProtocol.h"
#include "ZivStream.h"

namespace HTTP {

// FindHeadTag for a body that arrives in pieces: each new piece is searched
// once, while it is still in the cache, instead of the whole page at the end.
class HeadTagScanner {
public:
    // The body as it is now: what an earlier call saw must be unchanged.
    void Scan(std::string_view body);
    // How much of the body has been searched.
    size_t scanned() const { return scanned_; }
    // What FindHeadTag answers for the first scanned() bytes.
    size_t found() const { return at_; }

private:
    size_t scanned_ = 0;
    size_t at_ = std::string_view::npos;
    bool upper_ = false;
};

class GetRequest {
public:
    GetRequest();
    ~GetRequest();
    GetRequest(const GetRequest&) = delete;
    GetRequest& operator=(const GetRequest&) = delete;

    // Reads a protocol request's bind flags (*needFile for BINDF_NEEDFILE)
    // and keeps the binding when it carries POST data.
    HRESULT readBindInfo(IInternetBindInfo* bindInfo, bool* needFile);
    // Opens the stream (a DataStreamDescription) as a connector in this process.
    bool connect(const std::string& streamName);
    // Builds and sends the request. False for a path holding CR, LF, blanks
    // or other control characters (nothing is sent), or a failed write.
    bool request(const std::string& path);
    // Reads once; true while more of the response is expected. Each read
    // waits at most the idle interval (HKLM SOFTWARE\Corvanne\Tessaly\HttpEngine
    // "IdleTimeoutMs", 30 s); the answer fails once its time runs out: one
    // interval, and one more for each 64 KB it brought. A body past
    // "MaxBodyMB" (256) fails it too.
    bool process();
    // The most memory the answer's buffers held at once, in bytes.
    size_t heldBytes() const { return parser_.held(); }

    bool success() const { return success_; }
    void setSuccess(bool s) { success_ = s; }
    std::string getHeader() const { return parser_.header(); }
    const std::string& getData() const { return body(); }
    const std::string& body() const { return replaced_ ? replacement_ : parser_.body(); }
    // The protocol handler's own page in place of the answer's body.
    void setData(std::string body) { replacement_ = std::move(body); replaced_ = true; }
    size_t getHeaderSize() const { return parser_.header().size(); }
    size_t getDataSize() const { return body().size(); }
    int status() const { return parser_.status(); }
    const std::string& trailer() const { return parser_.trailer(); }
    // A header of the answer by name, matched without regard to case.
    std::string getHeaderAsString(const std::string& name) const;
    // One extra request header; false (and nothing kept) for a name or
    // value that holds CR or LF. The same name again replaces the value.
    bool addHeader(const std::string& name, const std::string& value);
    void setPostData(const char* data, size_t length);
    // The text of the request that request() sends for a path (for tests).
    std::string requestText(const std::string& verb, const std::string& path, size_t bodyLength) const;
    // The language the request asks for.
    static std::string AcceptLanguage();

private:
    struct Limits {
        size_t maxBody = ResponseParser::kDefaultMaxBody;
        std::chrono::steady_clock::duration idle = std::chrono::seconds(30);
        // The streams' own default wait, read once for the answer rather
        // than from the registry on every read.
        std::chrono::steady_clock::duration streamDefault = std::chrono::seconds(30);
    };
    static Limits ReadLimits();
    bool Write(const char* data, size_t size);
    bool SendBindData();
    void CloseStream();
    void InsertContentTypeMeta();

    ResponseParser parser_;
    std::map<std::string, std::string> headers_;
    qv::ComPtr<IASIDataStream> stream_;
    qv::ComPtr<IInternetBindInfo> bindInfo_;
    std::string postData_;
    std::string replacement_;
    bool replaced_ = false;
    bool success_ = false;
    bool streamOpen_ = false;
    Limits limits_;
    std::chrono::steady_clock::time_point started_;
    uint64_t received_ = 0;
    std::vector<BYTE> readBuffer_;
    // Only a chunked answer with a type and no content coding: its body is
    // given as it arrived.
    bool scanHead_ = false;
    bool headKnown_ = false;
    HeadTagScanner headTag_;
    void ScanArrived();
};

// A request target the engine sends: printable, without blanks or line breaks.
bool ValidRequestPath(const std::string& path);

// Where the Content-Type meta of a chunked answer goes: the first "<HEAD>"
// of the body, else its first "<head>" (other spellings are not the tag);
// npos without either.
size_t FindHeadTag(std::string_view body);
// The same search without the wide vector instructions that FindHeadTag
// takes where the processor has them.
size_t FindHeadTagNarrow(std::string_view body);

// Builds an attribute value that cannot leave its quotes: &, <, >, " and '
// as references.
std::string EscapeAttribute(const std::string& text);

}  // namespace HTTP
