/*
 * Parses one HTTP request from pieces that may be cut at any byte. Feed runs a state machine: the
 * header is gathered in head_ until its blank line, ParseHeader then picks the framing, and the
 * body goes to body_ either by length or chunk by chunk. In the chunked states head_ serves again
 * as the buffer for a partial line, so it is cleared after each use. The first error fixes the
 * status, and later input is ignored.
 */
#include "RequestReader.h"

#include <cstdint>

namespace listener {
namespace {

// ASCII letters only, whatever the locale.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Decimal digits only; false on anything else or on a value past limit.
bool ParseLength(std::string_view s, size_t limit, size_t* out, bool* tooLarge) {
    if (s.empty()) return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
        if (v > limit) {
            *tooLarge = true;
            // Past the limit the result is true with *tooLarge set and *out untouched, which lets
            // ParseHeader answer 413 instead of 400. Leaving at the first excess also keeps v from
            // overflowing.
            return true;
        }
    }
    *out = static_cast<size_t>(v);
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = Lower(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

}  // namespace

// Returns the status so that a caller can fail and leave in one statement. Feed's loop doesn't run
// again after this.
RequestReader::Status RequestReader::Fail(int status) {
    error_ = status;
    status_ = Status::kFailed;
    return status_;
}

// Appends to head_ up to and including the next LF; true when the line is whole.
bool RequestReader::ReadLine(std::string_view piece, size_t* at, size_t cap) {
    // False means that the line is incomplete or too long. Callers break in both cases, and Feed's
    // loop condition tells them apart. The cap counts the LF.
    size_t lf = piece.find('\n', *at);
    size_t end = lf == std::string_view::npos ? piece.size() : lf + 1;
    head_.append(piece.substr(*at, end - *at));
    *at = end;
    if (head_.size() > cap) {
        Fail(400);
        return false;
    }
    return lf != std::string_view::npos;
}

RequestReader::Status RequestReader::Feed(std::string_view piece) {
    size_t at = 0;
    while (status_ == Status::kMore && at < piece.size()) {
        switch (state_) {
        case State::kHeader: {
            head_.append(piece.substr(at));
            at = piece.size();
            // The end mark may be split between pieces, so the search goes back three bytes: if
            // 100 bytes were scanned and end in "\r\n\r", it resumes at 97 and finds the mark once
            // "\n" arrives.
            size_t from = scanned_ >= 3 ? scanned_ - 3 : 0;
            size_t end = head_.find("\r\n\r\n", from);
            scanned_ = head_.size();
            if (end == std::string::npos) {
                // Tested only while the end is missing, since a piece that completes the header
                // may bring much of the body too.
                if (head_.size() > maxHeader_) return Fail(431);
                break;
            }
            // Copied out before head_ is cut. The cut keeps the CRLF of the last header line,
            // because ParseHeader expects one after each line.
            std::string rest = head_.substr(end + 4);
            head_.resize(end + 2);
            if (ParseHeader() == Status::kFailed) return status_;
            head_.clear();
            if (state_ == State::kDone) {
                status_ = Status::kDone;
                break;
            }
            // Goes one level deep, as the state is no longer kHeader.
            return Feed(rest);
        }
        case State::kLength: {
            // Takes no more than the length promised; bytes beyond it are left unread.
            size_t n = std::min(remaining_, piece.size() - at);
            body_.append(piece.substr(at, n));
            at += n;
            remaining_ -= n;
            if (remaining_ == 0) state_ = State::kDone, status_ = Status::kDone;
            break;
        }
        case State::kChunkLine: {
            if (!ReadLine(piece, &at, 1024)) break;
            std::string_view line(head_);
            // "1A;name=x" becomes "1A", which the loop below reads as 1 * 16 + 10 = 26. Without a
            // semicolon the whole line is kept.
            line = line.substr(0, line.find(';'));  // chunk extensions are not ours
            if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            line = Trim(line);
            if (line.empty()) return Fail(400);
            uint64_t size = 0;
            for (char c : line) {
                int d = HexDigit(c);
                if (d < 0) return Fail(400);
                size = size * 16 + static_cast<unsigned>(d);
                // Tested at each digit, so a long run of digits can't overflow size.
                if (size > maxBody_) return Fail(413);
            }
            // The cap holds for the chunks together: with 1,048,576 allowed and 1,000,000 read, a
            // chunk of 100,000 is refused before its data is taken.
            if (body_.size() + size > maxBody_) return Fail(413);
            head_.clear();
            remaining_ = static_cast<size_t>(size);
            state_ = size == 0 ? State::kTrailer : State::kChunkData;
            break;
        }
        case State::kChunkData: {
            size_t n = std::min(remaining_, piece.size() - at);
            body_.append(piece.substr(at, n));
            at += n;
            remaining_ -= n;
            if (remaining_ == 0) state_ = State::kChunkEnd;
            break;
        }
        case State::kChunkEnd: {
            // Room for a CRLF and no more, so chunk data that runs past its stated size fails with
            // 400.
            if (!ReadLine(piece, &at, 2)) break;
            if (head_ != "\r\n" && head_ != "\n") return Fail(400);
            head_.clear();
            state_ = State::kChunkLine;
            break;
        }
        case State::kTrailer: {
            // Trailer fields are dropped; the blank line ends the request.
            if (!ReadLine(piece, &at, maxHeader_)) break;
            bool last = head_ == "\r\n" || head_ == "\n";
            head_.clear();
            if (last) state_ = State::kDone, status_ = Status::kDone;
            break;
        }
        case State::kDone:
            at = piece.size();  // bytes after the request are not read
            break;
        }
    }
    return status_;
}

RequestReader::Status RequestReader::ParseHeader() {
    std::string_view block(head_);
    size_t eol = block.find("\r\n");
    std::string_view line = block.substr(0, eol);
    // In "POST /EventCallback HTTP/1.1" the spaces are at 4 and 19, so the target is the 14
    // characters from 5. A line with fewer than two spaces gets 400.
    size_t sp1 = line.find(' '), sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || line.substr(sp2 + 1).rfind("HTTP/1.", 0) != 0) return Fail(400);
    method_ = line.substr(0, sp1);
    target_ = line.substr(sp1 + 1, sp2 - sp1 - 1);
    bool haveLength = false, chunked = false, tooLarge = false;
    size_t length = 0;
    for (size_t at = eol + 2; at < block.size();) {
        size_t next = block.find("\r\n", at);
        std::string_view field = block.substr(at, next - at);
        at = next + 2;
        size_t colon = field.find(':');
        if (colon == std::string_view::npos || colon == 0) return Fail(400);
        std::string_view name = field.substr(0, colon), value = Trim(field.substr(colon + 1));
        if (SameName(name, "Content-Length")) {
            size_t v = 0;
            // A repeated Content-Length passes if it has the same value; two that differ leave the
            // end of the body in doubt.
            if (!ParseLength(value, maxBody_, &v, &tooLarge) || (haveLength && v != length)) return Fail(400);
            haveLength = true;
            length = v;
        } else if (SameName(name, "Transfer-Encoding")) {
            size_t comma = value.rfind(',');
            // The last coding decides the framing. If it isn't chunked, the end of the body can't
            // be found from the data.
            std::string_view last = Trim(comma == std::string_view::npos ? value : value.substr(comma + 1));
            if (!SameName(last, "chunked")) return Fail(501);
            chunked = true;
        } else if (SameName(name, "Expect")) {
            expectContinue_ = SameName(value, "100-continue");
        }
    }
    // Both framings at once could be read two ways: refused.
    if (haveLength && chunked) return Fail(400);
    // Judged after the fields, so a malformed header gets its 400 whatever the method. An
    // oversized length is reported last.
    if (method_ != "POST") return Fail(405);
    if (target_ != "/EventCallback") return Fail(404);
    if (tooLarge) return Fail(413);
    if (chunked) {
        state_ = State::kChunkLine;
    } else {
        remaining_ = length;
        body_.reserve(length);  // the length is within the cap: one allocation
        // Without either framing field the length is 0, and the request is complete with an empty
        // body.
        state_ = length == 0 ? State::kDone : State::kLength;
    }
    return status_;
}

}  // namespace listener
