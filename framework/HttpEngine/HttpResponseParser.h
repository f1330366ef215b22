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

    // A body (also once decoded) larger than this fails the response.
    static constexpr size_t kDefaultMaxBody = size_t(256) << 20;

    // Starts a new response; the body cap stays.
    void Reset();
    void SetMaxBody(size_t bytes);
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
    // Failed because the body would pass the cap.
    bool tooLarge() const { return tooLarge_; }
    // Completed by the end of the connection before its Content-Length.
    bool shortBody() const { return shortBody_; }
    // The most memory the response's buffers held at once, in bytes.
    size_t held() const { return held_; }
    const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }

private:
    enum class State { kHead, kChunkSize, kChunkData, kTrailer, kLengthBody, kToEndBody, kDone, kFailed };
    void Run();
    bool ParseHead(size_t end, size_t sepLength);
    bool FindLine(size_t from, size_t* lineEnd, size_t* next);
    void Finish();
    // Adds to the body; false (and failed) past the cap.
    bool Collect(const char* data, size_t size);
    void Refuse();
    // Offsets into the kept bytes once the first n of them are gone.
    void Rebase(size_t n);
    void Account();

    State state_ = State::kHead;
    Framing framing_ = Framing::kUnknown;
    std::string raw_;       // what arrived and was not yet taken into the body
    std::string_view in_;   // what is being parsed: raw_, or a read taken where it is
    size_t pos_ = 0;        // where parsing goes on in in_
    size_t scanned_ = 0;    // how far in_ was searched for the current line end
    size_t remaining_ = 0;  // bytes of the current chunk or of the body still to come
    size_t lineStart_ = 0;  // the trailer line being read
    size_t headBytes_ = 0;  // of all heads so far, interim ones too
    size_t maxBody_ = kDefaultMaxBody;
    size_t held_ = 0;
    bool tooLarge_ = false;
    bool shortBody_ = false;
    int status_ = 0;
    std::string header_, body_, trailer_;
    std::vector<std::pair<std::string, std::string>> headers_;
};

// Undoes a content coding ("gzip", "x-gzip", "deflate"; "identity" and none
// leave the text). False for data that does not decode, an unknown coding,
// or a decoded text over maxSize (*tooLarge set). *held: the most the coded
// and decoded texts took at once.
bool DecodeContent(std::string_view coding, std::string& body, size_t maxSize = ResponseParser::kDefaultMaxBody,
                   size_t* held = nullptr, bool* tooLarge = nullptr);

}  // namespace HTTP
