#include "HttpResponseParser.h"

#include <zlib.h>
#include <algorithm>
#include <cctype>
#include <cstdint>

namespace HTTP {
namespace {

// A head or a chunk-size line longer than this is not an answer.
constexpr size_t kMaxHead = 1 << 20;
constexpr size_t kMaxLine = 8192;
// What a chunked body starts with: room never written is never mapped, and
// pages up to this size never move as they grow.
constexpr size_t kChunkedReserve = size_t(8) << 20;

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

bool ContainsNoCase(std::string_view text, std::string_view word) {
    if (word.size() > text.size()) return false;
    for (size_t i = 0; i + word.size() <= text.size(); ++i)
        if (EqualNoCase(text.substr(i, word.size()), word)) return true;
    return false;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// The decoded text in place of body, unless it would exceed maxSize
// (*over set). *held: the most both texts took at once.
bool Inflate(std::string& body, int windowBits, size_t maxSize, size_t* held, bool* over) {
    z_stream z{};
    if (inflateInit2(&z, windowBits) != Z_OK) return false;
    std::string out;
    z.next_in = reinterpret_cast<Bytef*>(body.data());
    z.avail_in = static_cast<uInt>(body.size());
    int rc = Z_OK;
    char buf[65536];
    while (rc != Z_STREAM_END) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) break;
        size_t got = sizeof buf - z.avail_out;
        if (out.size() + got > maxSize) {
            *over = true;
            rc = Z_MEM_ERROR;
            break;
        }
        out.append(buf, got);
        *held = std::max(*held, body.capacity() + out.capacity());
        if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) break;  // input ended early
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END) return false;
    body.swap(out);
    return true;
}

}  // namespace

bool DecodeContent(std::string_view coding, std::string& body, size_t maxSize, size_t* held, bool* tooLarge) {
    size_t heldHere = 0;
    bool overHere = false;
    if (!held) held = &heldHere;
    if (!tooLarge) tooLarge = &overHere;
    std::string_view c = Trim(coding);
    if (c.empty() || EqualNoCase(c, "identity")) return true;
    if (body.size() > UINT32_MAX) return false;
    if (EqualNoCase(c, "gzip") || EqualNoCase(c, "x-gzip")) return Inflate(body, 15 + 16, maxSize, held, tooLarge);
    // Servers send deflate with the zlib wrapper or without it; a failed
    // try leaves the body as it was.
    if (EqualNoCase(c, "deflate"))
        return Inflate(body, 15, maxSize, held, tooLarge) || Inflate(body, -15, maxSize, held, tooLarge);
    return false;
}

void ResponseParser::Reset() {
    size_t maxBody = maxBody_;
    *this = ResponseParser();
    maxBody_ = maxBody;
}

void ResponseParser::SetMaxBody(size_t bytes) { maxBody_ = bytes; }

void ResponseParser::Refuse() {
    state_ = State::kFailed;
    tooLarge_ = true;
}

void ResponseParser::Account() {
    held_ = std::max(held_, raw_.capacity() + body_.capacity() + header_.capacity() + trailer_.capacity());
}

std::string ResponseParser::Header(std::string_view name) const {
    for (const auto& [k, v] : headers_)
        if (EqualNoCase(k, name)) return v;
    return std::string();
}

bool ResponseParser::Feed(const char* data, size_t size) {
    if (complete()) return true;
    if (pos_ == raw_.size()) {
        // Nothing is left over: the read is parsed where it is, so the body
        // takes its bytes straight from it; only a line cut off at the end
        // of the read is kept for the next one.
        raw_.clear();
        Rebase(pos_);
        in_ = std::string_view(data, size);
        Run();
        if (!complete()) {
            raw_.assign(in_.substr(pos_));
            Rebase(pos_);
        }
    } else {
        // What the body and interim heads took is dropped, so the reading
        // buffer stays small.
        if (pos_ >= 65536) {
            raw_.erase(0, pos_);
            Rebase(pos_);
        }
        raw_.append(data, size);
        Account();
        in_ = raw_;
        Run();
    }
    in_ = raw_;
    Account();
    return complete();
}

void ResponseParser::Rebase(size_t n) {
    scanned_ = scanned_ > n ? scanned_ - n : 0;
    lineStart_ = lineStart_ > n ? lineStart_ - n : 0;
    pos_ -= n;
}

void ResponseParser::End() {
    if (complete()) return;
    switch (state_) {
        case State::kToEndBody:
        case State::kLengthBody:
            // What arrived is the body (fewer bytes than announced stay fewer).
            shortBody_ = remaining_ > 0;
            Finish();
            break;
        case State::kTrailer:
            trailer_ = raw_.substr(pos_);
            Finish();
            break;
        default:
            state_ = State::kFailed;
    }
}

// The next line end at or after from: *lineEnd before "\r\n" or "\n", *next after it.
bool ResponseParser::FindLine(size_t from, size_t* lineEnd, size_t* next) {
    size_t start = scanned_ > from ? scanned_ : from;
    size_t nl = in_.find('\n', start);
    if (nl == std::string::npos) {
        scanned_ = in_.size();
        return false;
    }
    scanned_ = 0;
    *lineEnd = nl > from && in_[nl - 1] == '\r' ? nl - 1 : nl;
    *next = nl + 1;
    return true;
}

bool ResponseParser::ParseHead(size_t end, size_t sepLength) {
    std::string_view head(in_.data() + pos_, end - pos_);
    headers_.clear();
    size_t lineStart = 0;
    bool first = true;
    size_t lastLineEnd = 0;
    while (lineStart < head.size()) {
        size_t nl = head.find('\n', lineStart);
        if (nl == std::string_view::npos) nl = head.size();
        std::string_view line = head.substr(lineStart, nl - lineStart);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) break;
        lastLineEnd = nl + 1;
        if (first) {
            if (line.substr(0, 5) != "HTTP/") return false;
            size_t sp = line.find(' ');
            if (sp == std::string_view::npos || sp + 4 > line.size()) return false;
            int code = 0;
            for (size_t i = sp + 1; i < sp + 4; ++i) {
                if (!std::isdigit(static_cast<unsigned char>(line[i]))) return false;
                code = code * 10 + (line[i] - '0');
            }
            status_ = code;
            first = false;
        } else {
            size_t colon = line.find(':');
            if (colon != std::string_view::npos && colon > 0)
                headers_.emplace_back(std::string(Trim(line.substr(0, colon))), std::string(Trim(line.substr(colon + 1))));
        }
        lineStart = nl + 1;
    }
    if (first) return false;
    (void)sepLength;
    std::string te = Header("Transfer-Encoding");
    std::string cl = Header("Content-Length");
    if (ContainsNoCase(te, "chunked")) {
        framing_ = Framing::kChunked;
        header_ = std::string(head.substr(0, lastLineEnd));
    } else {
        header_ = std::string(in_.substr(pos_, end - pos_));
        if (!cl.empty()) {
            uint64_t n = 0;
            for (char c : cl) {
                if (!std::isdigit(static_cast<unsigned char>(c)) || n > (uint64_t(1) << 40)) return false;
                n = n * 10 + static_cast<uint64_t>(c - '0');
            }
            framing_ = Framing::kLength;
            remaining_ = static_cast<size_t>(n);
        } else if (status_ == 204 || status_ == 304) {
            framing_ = Framing::kNone;
        } else {
            framing_ = Framing::kToEnd;
        }
    }
    return true;
}

void ResponseParser::Run() {
    for (;;) {
        switch (state_) {
            case State::kHead: {
                // The blank line that ends the head: "\n\n" or "\n\r\n".
                size_t from = scanned_ > pos_ ? scanned_ : pos_;
                size_t end = std::string::npos, sep = 0;
                for (size_t k = in_.find('\n', from); k != std::string::npos; k = in_.find('\n', k + 1)) {
                    if (k >= pos_ + 1 && in_[k - 1] == '\n') { end = k + 1; sep = 1; break; }
                    if (k >= pos_ + 2 && in_[k - 1] == '\r' && in_[k - 2] == '\n') { end = k + 1; sep = 2; break; }
                }
                if (end == std::string::npos) {
                    scanned_ = in_.size();
                    if (headBytes_ + in_.size() - pos_ > kMaxHead) state_ = State::kFailed;
                    return;
                }
                // Interim heads count with the final one.
                headBytes_ += end - pos_;
                if (headBytes_ > kMaxHead) {
                    state_ = State::kFailed;
                    return;
                }
                scanned_ = 0;
                if (!ParseHead(end, sep)) {
                    state_ = State::kFailed;
                    header_.clear();
                    return;
                }
                pos_ = end;
                // An interim answer ("100 Continue") is followed by the real one.
                if (status_ >= 100 && status_ < 200 && status_ != 101) {
                    header_.clear();
                    headers_.clear();
                    framing_ = Framing::kUnknown;
                    continue;
                }
                if (framing_ == Framing::kChunked) {
                    state_ = State::kChunkSize;
                    // Room the kernel maps only as it fills: no early copies.
                    body_.reserve(std::min(kChunkedReserve, maxBody_));
                } else if (framing_ == Framing::kLength) {
                    if (remaining_ > maxBody_) { Refuse(); return; }
                    state_ = State::kLengthBody;
                    // Held once: the body never moves as it fills.
                    body_.reserve(remaining_);
                } else if (framing_ == Framing::kToEnd) {
                    state_ = State::kToEndBody;
                }
                else { Finish(); return; }
                continue;
            }
            case State::kChunkSize: {
                size_t lineEnd, next;
                if (!FindLine(pos_, &lineEnd, &next)) {
                    if (in_.size() - pos_ > kMaxLine) state_ = State::kFailed;
                    return;
                }
                // Hex digits; an extension after ";" is dropped.
                uint64_t size = 0;
                size_t i = pos_, digits = 0;
                while (i < lineEnd && (in_[i] == ' ' || in_[i] == '\t')) ++i;
                for (; i < lineEnd && std::isxdigit(static_cast<unsigned char>(in_[i])); ++i, ++digits) {
                    if (size > (uint64_t(1) << 40)) { state_ = State::kFailed; return; }
                    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(in_[i])));
                    size = size * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
                }
                while (i < lineEnd && (in_[i] == ' ' || in_[i] == '\t')) ++i;
                if (digits == 0 || (i < lineEnd && in_[i] != ';')) {
                    state_ = State::kFailed;
                    return;
                }
                pos_ = next;
                if (size == 0) {
                    state_ = State::kTrailer;
                    lineStart_ = pos_;
                } else {
                    if (size > maxBody_ - body_.size()) { Refuse(); return; }
                    remaining_ = static_cast<size_t>(size);
                    state_ = State::kChunkData;
                }
                continue;
            }
            case State::kChunkData: {
                // The chunk's bytes join the body as they come; then its line end.
                size_t take = std::min(remaining_, in_.size() - pos_);
                if (take) {
                    if (!Collect(in_.data() + pos_, take)) return;
                    pos_ += take;
                    remaining_ -= take;
                }
                if (remaining_) return;
                size_t have = in_.size() - pos_;
                if (have < 1) return;
                size_t skip = 1;
                if (in_[pos_] == '\r') {
                    if (have < 2) return;
                    if (in_[pos_ + 1] != '\n') { state_ = State::kFailed; return; }
                    skip = 2;
                } else if (in_[pos_] != '\n') {
                    state_ = State::kFailed;
                    return;
                }
                pos_ += skip;
                state_ = State::kChunkSize;
                continue;
            }
            case State::kTrailer: {
                // Trailer lines up to the blank line.
                for (;;) {
                    size_t lineEnd, next;
                    if (!FindLine(lineStart_, &lineEnd, &next)) {
                        if (in_.size() - pos_ > kMaxHead) state_ = State::kFailed;
                        return;
                    }
                    if (lineEnd == lineStart_) {
                        trailer_ = std::string(in_.substr(pos_, lineStart_ - pos_));
                        pos_ = next;
                        Finish();
                        return;
                    }
                    lineStart_ = next;
                }
            }
            case State::kLengthBody: {
                size_t take = std::min(remaining_, in_.size() - pos_);
                body_.append(in_.data() + pos_, take);
                pos_ += take;
                remaining_ -= take;
                if (remaining_ == 0) Finish();
                return;
            }
            case State::kToEndBody:
                if (!Collect(in_.data() + pos_, in_.size() - pos_)) return;
                pos_ = in_.size();
                return;
            case State::kDone:
            case State::kFailed:
                return;
        }
    }
}

bool ResponseParser::Collect(const char* data, size_t size) {
    if (size > maxBody_ - body_.size()) {
        Refuse();
        return false;
    }
    // Growing by four: fewer copies of a large body, and the unused room
    // costs no memory until it is written; never past the cap.
    if (body_.size() + size > body_.capacity()) {
        size_t grown = std::min(std::max(body_.capacity() * 4, body_.size() + size), maxBody_);
        // The old room and the new are held together while the body moves.
        held_ = std::max(held_, raw_.capacity() + body_.capacity() + grown);
        body_.reserve(grown);
    }
    body_.append(data, size);
    Account();
    return true;
}

void ResponseParser::Finish() {
    // What arrived for the body is released before it is decoded.
    std::string().swap(raw_);
    pos_ = scanned_ = lineStart_ = 0;
    state_ = DecodeContent(Header("Content-Encoding"), body_, maxBody_, &held_, &tooLarge_) ? State::kDone : State::kFailed;
}

}  // namespace HTTP
