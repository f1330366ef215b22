// The HTTP/1.x response reader of the HTTP engine: bytes go in as they
// arrive, and it says when the response is complete. Headers are matched
// without regard to case; the body is framed by chunked transfer coding
// (extensions and trailers allowed), by Content-Length, or by the end of
// the connection; a gzip or deflate content coding is undone at the end.
// Each byte is looked at a bounded number of times, so reading is linear
// in the size of the response.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace HTTP {

class ResponseParser {
public:
    enum class Framing { kUnknown, kChunked, kLength, kToEnd, kNone };

    void Reset();
    // Adds bytes read from the stream. True once the response is complete
    // (or has failed); more bytes after that are ignored.
    bool Feed(const char* data, size_t size);
    // The connection ended: completes a response framed by the end, fails a
    // head or a chunked body that did not finish.
    void End();

    bool complete() const { return state_ == State::kDone || state_ == State::kFailed; }
    bool ok() const { return state_ == State::kDone; }
    Framing framing() const { return framing_; }
    int status() const { return status_; }
    // The head as it arrived: up to and including the blank line; for a
    // chunked response up to the last header line's line end.
    const std::string& header() const { return header_; }
    const std::string& body() const { return body_; }
    std::string& body() { return body_; }
    const std::string& trailer() const { return trailer_; }
    // The first header of that name (any case), without surrounding blanks.
    std::string Header(std::string_view name) const;
    const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }

private:
    enum class State { kHead, kChunkSize, kChunkData, kTrailer, kLengthBody, kToEndBody, kDone, kFailed };
    void Run();
    bool ParseHead(size_t end, size_t sepLength);
    bool FindLine(size_t from, size_t* lineEnd, size_t* next);
    void Finish();
    void Collect(const char* data, size_t size);

    State state_ = State::kHead;
    Framing framing_ = Framing::kUnknown;
    std::string raw_;       // what arrived and was not yet taken into the body
    size_t pos_ = 0;        // where parsing goes on in raw_
    size_t scanned_ = 0;    // how far raw_ was searched for the current line end
    size_t remaining_ = 0;  // bytes of the current chunk or of the body still to come
    size_t lineStart_ = 0;  // the trailer line being read
    int status_ = 0;
    std::string header_, body_, trailer_;
    std::vector<std::pair<std::string, std::string>> headers_;
};

// Undoes a content coding ("gzip", "x-gzip", "deflate"; "identity" and none
// leave the text). False for data that does not decode or an unknown coding.
bool DecodeContent(std::string_view coding, std::string& body);

}  // namespace HTTP
