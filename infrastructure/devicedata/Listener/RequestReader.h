// RequestReader: one HTTP request read as its pieces arrive. Each byte is
// looked at once, so reading is linear in the request's size; the body is
// kept as the bytes that came (a length-delimited or a chunked body, chunk
// extensions and trailers dropped).
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace listener {

class RequestReader {
public:
    enum class Status { kMore, kDone, kFailed };
    explicit RequestReader(size_t maxBody, size_t maxHeader = 16 * 1024) : maxBody_(maxBody), maxHeader_(maxHeader) {}

    // Takes the next piece. kFailed leaves the answer's status in Error().
    Status Feed(std::string_view piece);
    Status status() const { return status_; }
    // True once the header block is read and the request is one this
    // listener takes (method, path and length accepted).
    bool HeaderAccepted() const { return state_ > State::kHeader && status_ != Status::kFailed; }
    // The client waits for "100 Continue" before it sends the body.
    bool ExpectsContinue() const { return expectContinue_; }
    int Error() const { return error_; }
    const std::string& Method() const { return method_; }
    const std::string& Target() const { return target_; }
    const std::string& Body() const { return body_; }

private:
    enum class State { kHeader, kLength, kChunkLine, kChunkData, kChunkEnd, kTrailer, kDone };
    Status Fail(int status);
    Status ParseHeader();
    bool ReadLine(std::string_view piece, size_t* at, size_t cap);

    size_t maxBody_, maxHeader_;
    State state_ = State::kHeader;
    Status status_ = Status::kMore;
    int error_ = 0;
    std::string head_;      // the header block, then each chunk or trailer line as it builds
    size_t scanned_ = 0;    // how much of head_ was searched for the header's end
    size_t remaining_ = 0;  // bytes still due of the body or the current chunk
    bool expectContinue_ = false;
    std::string method_, target_, body_;
};

}  // namespace listener
