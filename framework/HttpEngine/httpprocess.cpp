/*
 * Sends one HTTP/1.1 GET or POST over a data stream, reads the answer piece by piece and, for some
 * chunked pages, writes the Content-Type into the page itself. The stream must be opened by
 * connect first; headers and post data have to be set before request, which resets the parser, the
 * clock and the tag scanner and then writes head and body. After that process is called until it
 * returns false, and success_ tells how the transfer ended. Each read goes through the parser,
 * then to a search for the head tag, so the page is mostly searched by the time it is complete.
 */
#include "httpprocess.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/strconv.h"
#include "com/owners.h"
#include "common/CPComPtr.h"
#include "common/ComGuard.h"
#include "common/PlatformServices.h"
#include "common/cpMutex.h"
#include "proc/proc.h"
#include "registry/registry.h"

// Expands to two statements, so it cannot be the body of an unbraced if. The optional lives in the
// caller's scope, so the trace lasts until that scope ends; below level 5 no TraceScope is built.
#define HTTP_TRACE(name)                        \
    std::optional<TraceScope> httpTrace_;       \
    if (LogLevel() >= 5) httpTrace_.emplace(name, __LINE__, __FILE__)

namespace HTTP {
namespace {

const char kUserAgent[] = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1)";
const char kAccept[] =
    "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/vnd.ms-powerpoint, application/vnd.ms-excel, "
    "application/msword, application/x-shockwave-flash, */*";

// One second for each 20480 bytes, in the high 16 bits (0: the stream's 30 s).
LONG WriteTimeout(size_t size) { return static_cast<LONG>(static_cast<uint32_t>(size / 20480) << 16); }

bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

const char kSettingsKey[] = "SOFTWARE\\Corvanne\\Tessaly\\HttpEngine";
// Each this many bytes of the answer earn it one more idle interval.
constexpr uint64_t kProgressStep = 65536;
// One read takes what the socket holds, up to this: a large answer needs
// an eighth of the reads an 8 KB buffer would.
constexpr size_t kReadSize = 65536;


// A missing key or value, another type, or text over 255 bytes all give the empty string, so
// callers cannot tell them apart. A null name reads the key's default value.
std::string ReadString(HKEY root, const char* key, const char* name) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(root, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return std::string();
    char buf[256];
    // One byte is held back for the terminator, because registry strings may be stored without
    // one.
    DWORD type = 0, cb = sizeof buf - 1;
    std::string out;
    if (RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
        buf[cb] = 0;
        out = buf;
    }
    RegCloseKey(k);
    return out;
}

bool LanguageText(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == ',' || c == ';' || c == '=' || c == '.' || c == ' '))
            return false;
    return true;
}

}  // namespace

// A blank would end the path early in the request line and a line break would start a new header.
// Bytes from 0x80 up pass, so "/a b" is refused but raw UTF-8 is not.
bool ValidRequestPath(const std::string& path) {
    if (path.empty()) return false;
    for (char c : path) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F) return false;
    }
    return true;
}

namespace {

constexpr size_t kTag = 6;  // "<HEAD>"

// What both widths of the search do at a place with '<' and '>' five bytes
// on, and past their last block. Both spellings in one pass: an upper-case
// tag anywhere wins, so a lower-case one is only remembered.
struct HeadTagCheck {
    const char* p;
    size_t last;  // the last place a tag can start
    size_t lower = std::string_view::npos;

    // The caller has already matched '<' and '>', so only the four letters between are compared.
    // Mixed case such as "<Head>" counts as neither spelling. Places must be offered in ascending
    // order, or lower would not be the first one.
    bool UpperAt(size_t at) {
        if (std::memcmp(p + at + 1, "HEAD", 4) == 0) return true;
        if (lower == std::string_view::npos && std::memcmp(p + at + 1, "head", 4) == 0) lower = at;
        return false;
    }
    // Must be called even when i is already past last: it is also what hands back the remembered
    // lower-case place, or npos.
    size_t Rest(size_t i) {
        for (; i <= last; ++i)
            if (p[i] == '<' && p[i + kTag - 1] == '>' && UpperAt(i)) return i;
        return lower;
    }
};

}  // namespace

size_t FindHeadTagNarrow(std::string_view body) {
    if (body.size() < kTag) return std::string_view::npos;
    const char* p = body.data();
    // Inclusive: a six-byte body gives 0, one place to test. Without the size check above, the
    // subtraction would wrap for shorter bodies.
    const size_t last = body.size() - kTag;
    HeadTagCheck check{p, last};
    size_t i = 0;
#if defined(__SSE2__)
    // A '<' with a '>' five bytes on is rare in a page: sixteen places are
    // tested at once, and 64 pass with a single branch when none is there.
    const __m128i open = _mm_set1_epi8('<'), close = _mm_set1_epi8('>');
    // Lane n is set when place at + n has '<' and the byte five further on is '>'. The second load
    // reads up to at + 20, which the loop conditions keep inside the body, since last + 5 is its
    // final byte.
    auto block = [&](size_t at) {
        __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
        __m128i end = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + kTag - 1));
        return _mm_and_si128(_mm_cmpeq_epi8(first, open), _mm_cmpeq_epi8(end, close));
    };
    auto mask = [](__m128i m) { return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))); };
    while (i + 15 <= last) {
        uint64_t hits;
        size_t step = 16;
        if (i + 63 <= last) {
            __m128i b0 = block(i), b1 = block(i + 16), b2 = block(i + 32), b3 = block(i + 48);
            hits = mask(_mm_or_si128(_mm_or_si128(b0, b1), _mm_or_si128(b2, b3)));
            // The OR of the blocks only says that something matched; the masks are taken again one
            // by one so that bit n stands for place i + n.
            if (hits) hits = mask(b0) | mask(b1) << 16 | mask(b2) << 32 | mask(b3) << 48;
            step = 64;
        } else {
            hits = mask(block(i));
        }
        // Clearing the lowest set bit each time visits places from left to right: hits of binary
        // 10100 gives i + 2, then i + 4.
        for (; hits; hits &= hits - 1) {
            size_t at = i + static_cast<size_t>(__builtin_ctzll(hits));
            if (check.UpperAt(at)) return at;
        }
        i += step;
    }
#endif
    return check.Rest(i);
}

#if defined(__x86_64__) && defined(__GNUC__)
namespace {

// The search above, 32 places at a time where the processor can.
__attribute__((target("avx2"))) size_t FindHeadTagWide(std::string_view body) {
    if (body.size() < kTag) return std::string_view::npos;
    const char* p = body.data();
    const size_t last = body.size() - kTag;
    HeadTagCheck check{p, last};
    const __m256i open = _mm256_set1_epi8('<'), close = _mm256_set1_epi8('>');
#define QV_HEAD_BLOCK(at)                                                                            \
    _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + (at))), open), \
                     _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + (at) + kTag - 1)), close))
    size_t i = 0;
    // The load for '>' ends at i + 36, and i + 31 <= last keeps that within the body.
    while (i + 31 <= last) {
        __m256i b[4];
        size_t blocks = 1;
        if (i + 127 <= last) {
            b[0] = QV_HEAD_BLOCK(i);
            b[1] = QV_HEAD_BLOCK(i + 32);
            b[2] = QV_HEAD_BLOCK(i + 64);
            b[3] = QV_HEAD_BLOCK(i + 96);
            __m256i any = _mm256_or_si256(_mm256_or_si256(b[0], b[1]), _mm256_or_si256(b[2], b[3]));
            // testz gives 1 when no bit is set, so 128 places are passed over without looking at
            // the single blocks.
            blocks = _mm256_testz_si256(any, any) ? 0 : 4;
            if (!blocks) {
                i += 128;
                continue;
            }
        } else {
            // blocks stays 1 here, so the other three entries of b are neither set nor read.
            b[0] = QV_HEAD_BLOCK(i);
        }
#undef QV_HEAD_BLOCK
        for (size_t k = 0; k < blocks; ++k) {
            for (uint32_t hits = static_cast<uint32_t>(_mm256_movemask_epi8(b[k])); hits; hits &= hits - 1) {
                // With i = 128, k = 2 and bit 5 set, the place is 128 + 64 + 5 = 197.
                size_t at = i + 32 * k + static_cast<size_t>(__builtin_ctz(hits));
                if (check.UpperAt(at)) return at;
            }
        }
        i += 32 * blocks;
    }
    return check.Rest(i);
}

}  // namespace
#endif

// Gives the offset of the '<' of the first "<HEAD>", or failing that of the first "<head>", or
// npos. Both widths give the same answer.
size_t FindHeadTag(std::string_view body) {
#if defined(__x86_64__) && defined(__GNUC__)
    // The processor is asked once, on the first call.
    static const bool wide = __builtin_cpu_supports("avx2");
    if (wide) return FindHeadTagWide(body);
#endif
    return FindHeadTagNarrow(body);
}

// Takes the whole body so far on each call, not just the new bytes, and expects it only to grow
// between calls.
void HeadTagScanner::Scan(std::string_view body) {
    constexpr size_t kTail = 5;  // a tag that began in the last piece
    // Once an upper-case tag is found no later text can change the result, but scanned_ still
    // moves on: InsertContentTypeMeta trusts the result only when scanned_ equals the body's size.
    if (upper_ || body.size() <= scanned_) {
        scanned_ = std::max(scanned_, body.size());
        return;
    }
    // Going back five bytes catches a split tag without finding an old one again. With 100 bytes
    // scanned the search starts at 95, and a tag starting there ends at byte 100, which is new.
    size_t from = scanned_ > kTail ? scanned_ - kTail : 0;
    scanned_ = body.size();
    size_t at = FindHeadTag(body.substr(from));
    if (at == std::string_view::npos) return;
    at += from;
    if (body.compare(at + 1, 4, "HEAD") == 0) {
        // Replaces a lower-case place from an earlier piece, so the outcome matches one search
        // over the whole body.
        at_ = at;
        upper_ = true;
    } else if (at_ == std::string_view::npos) {
        at_ = at;
    }
}

// The single quote has to be escaped too, because InsertContentTypeMeta puts the text between
// single quotes.
std::string EscapeAttribute(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

GetRequest::Limits GetRequest::ReadLimits() {
    Limits l;
    DWORD mb = RegistryGetDword(kSettingsKey, "MaxBodyMB", 0, HKEY_LOCAL_MACHINE);
    // Zero or a value over 4096 leaves the cap that Limits starts with; 64 becomes 64 << 20 =
    // 67108864 bytes.
    if (mb && mb <= 4096) l.maxBody = size_t(mb) << 20;
    DWORD ms = RegistryGetDword(kSettingsKey, "IdleTimeoutMs", 0, HKEY_LOCAL_MACHINE);
    if (ms && ms <= 0x7fffffff) l.idle = std::chrono::milliseconds(ms);
    l.streamDefault = std::chrono::milliseconds(StreamDefaultTimeoutMs());
    return l;
}

GetRequest::GetRequest() = default;

GetRequest::~GetRequest() { CloseStream(); }

// Tries the machine key's value named after the user, then that key's default value, then the
// first entry of the current user's Internet Explorer list, and at last "en-us".
std::string GetRequest::AcceptLanguage() {
    std::string lang;
    char user[256];
    DWORD n = sizeof user;
    if (GetUserNameA(user, &n)) {
        lang = ReadString(HKEY_LOCAL_MACHINE, "Software\\Corvanne\\Tessaly\\Lang", user);
        if (lang.empty()) lang = ReadString(HKEY_LOCAL_MACHINE, "Software\\Corvanne\\Tessaly\\Lang", nullptr);
    }
    if (lang.empty()) {
        lang = ReadString(HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Internet Explorer\\International", "AcceptLanguage");
        // "de-DE,de;q=0.5" becomes "de-DE"; without a comma find gives npos and the text stays
        // whole.
        lang = lang.substr(0, lang.find(','));
    }
    // A setting that would break the request line is not used.
    return LanguageText(lang) ? lang : "en-us";
}

// Looks only at what kind of request the binding wants; the post data itself is fetched again in
// request and SendBindData. needFile is set to true when asked for and otherwise left as it was.
HRESULT GetRequest::readBindInfo(IInternetBindInfo* bindInfo, bool* needFile) {
    HTTP_TRACE("HTTP::GetRequest::readBindInfo");
    if (!bindInfo) return E_POINTER;
    DWORD flags = 0;
    BINDINFO bi{};
    bi.cbSize = sizeof bi;
    HRESULT hr = bindInfo->GetBindInfo(&flags, &bi);
    if (FAILED(hr)) return hr;
    if ((flags & BINDF_NEEDFILE) && needFile) *needFile = true;
    if (bi.dwBindVerb == BINDVERB_POST && bi.cbstgmedData != 0) {
        // Kept only for a POST that has data, so a set bindInfo_ is what makes request ask the
        // binding for a body.
        bindInfo_ = bindInfo;
        if (bi.stgmedData.tymed == TYMED_HGLOBAL || bi.stgmedData.tymed == TYMED_ISTREAM) {
            LPOLESTR mime = nullptr;
            ULONG fetched = 0;
            if (FAILED(bindInfo->GetBindString(BINDSTRING_POST_DATA_MIME, &mime, 1, &fetched)) || !mime ||
                !addHeader("Content-Type", qv::ToUtf8(mime)))
                addHeader("CONTENT-TYPE", "application/x-www-form-urlencoded");
            // Freeing null does nothing, so this also covers a binding that gave no type.
            CoTaskMemFree(mime);
        }
    }
    ReleaseBindInfo(&bi);
    return S_OK;
}

bool GetRequest::connect(const std::string& streamName) {
    HTTP_TRACE("HTTP::GetRequest::connect");
    success_ = false;
    CloseStream();
    stream_ = nullptr;
    CPComPtr<IASIDataStream> s;
    if (FAILED(qv::CreateByProgId(VIPROGID_ZIVDataStreamImp, s))) return false;
    qv::Bstr name(qv::ToUtf16(streamName)), ret;
    if (name.null()) return false;
    HRESULT hr = s->OpenStream(name, 0, 1, nullptr, ret.put());
    stream_ = s.Get();
    // Other success codes count as failure too. streamOpen_ is still false then, so CloseStream
    // will not call Close on this stream.
    if (hr != S_OK) return false;
    streamOpen_ = true;
    success_ = true;
    return true;
}

std::string GetRequest::requestText(const std::string& verb, const std::string& path, size_t bodyLength) const {
    // The printer's server takes exactly these line ends.
    std::string t = verb + " " + path + " HTTP/1.1 \n";
    t += "Host: localhost:1080 \n";
    t += std::string("Accept: ") + kAccept + " \n";
    t += "Accept-Language: " + AcceptLanguage() + "\n";
    t += "Accept-Encoding: gzip, deflate \n";
    t += std::string("User-Agent: ") + kUserAgent + "\n";
    // Has no line end of its own: each piece added after it begins with one, and the closing
    // "\r\n\r\n" ends whichever came last and adds the blank line.
    t += "Connection: Keep-Alive";
    for (const auto& [name, value] : headers_) t += "\r\n" + name + ": " + value;
    if (bodyLength) t += "\nContent-Length: " + std::to_string(bodyLength);
    t += "\r\n\r\n";
    return t;
}

bool GetRequest::Write(const char* data, size_t size) {
    if (!stream_ || size > 0x7FFFFFFF) return false;
    if (size == 0) return true;
    // A request head under 20480 bytes gets 0, the stream's own wait; a 65536-byte piece gets
    // 65536 / 20480 = 3 seconds.
    if (stream_->Write(static_cast<LONG>(size), reinterpret_cast<BYTE*>(const_cast<char*>(data)), WriteTimeout(size)) != S_OK)
        return false;
    LONG written = 0;
    stream_->getBytesWritten(&written);
    // A partial write is a failure; nothing here sends the rest.
    return static_cast<size_t>(written) == size;
}

bool GetRequest::request(const std::string& path) {
    HTTP_TRACE("HTTP::GetRequest::request");
    if (!ValidRequestPath(path)) {
        QV_LOG(1, "HTTP::GetRequest::request: refused a request path with blanks or line breaks");
        success_ = false;
        return false;
    }
    success_ = true;
    // Read anew for each request, so a changed setting takes effect with the next one.
    limits_ = ReadLimits();
    parser_.Reset();
    parser_.SetMaxBody(limits_.maxBody);
    // The clock starts before anything is written, so the time spent sending counts against the
    // first idle interval in process.
    started_ = std::chrono::steady_clock::now();
    received_ = 0;
    scanHead_ = headKnown_ = false;
    headTag_ = HeadTagScanner();
    replaced_ = false;
    replacement_.clear();
    std::string verb = "GET";
    size_t bodyLength = 0;
    bool fromBinding = false;
    // Data given through setPostData wins over the binding's; with neither, the request is a GET.
    if (!postData_.empty()) {
        verb = "POST";
        bodyLength = postData_.size();
    } else if (bindInfo_) {
        DWORD flags = 0;
        BINDINFO bi{};
        bi.cbSize = sizeof bi;
        if (SUCCEEDED(bindInfo_->GetBindInfo(&flags, &bi)) && bi.cbstgmedData != 0) {
            verb = "POST";
            bodyLength = bi.cbstgmedData;
            fromBinding = true;
        }
        ReleaseBindInfo(&bi);
    }
    std::string text = requestText(verb, path, bodyLength);
    if (!Write(text.data(), text.size())) return false;
    if (bodyLength == 0) return true;
    if (fromBinding) {
        try {
            if (!SendBindData()) return false;
        } catch (...) {
        }
        return true;
    }
    return Write(postData_.data(), postData_.size());
}

bool GetRequest::SendBindData() {
    DWORD flags = 0;
    BINDINFO bi{};
    bi.cbSize = sizeof bi;
    if (FAILED(bindInfo_->GetBindInfo(&flags, &bi))) return true;
    bool ok = true;
    if (bi.dwBindVerb == BINDVERB_POST && bi.cbstgmedData != 0) {
        if (bi.stgmedData.tymed == TYMED_HGLOBAL && bi.stgmedData.hGlobal) {
            ok = Write(static_cast<const char*>(bi.stgmedData.hGlobal), bi.cbstgmedData);
        } else if (bi.stgmedData.tymed == TYMED_ISTREAM && bi.stgmedData.pstm) {
            std::string piece(65536, '\0');
            for (;;) {
                ULONG got = 0;
                HRESULT hr = bi.stgmedData.pstm->Read(piece.data(), static_cast<ULONG>(piece.size()), &got);
                if (FAILED(hr) || got == 0) break;
                // Only the bytes just read are sent, since a piece may be filled in part.
                if (!Write(piece.data(), got)) {
                    ok = false;
                    break;
                }
            }
        }
    }
    ReleaseBindInfo(&bi);
    return ok;
}

// Does one read per call. True means call again; false means the transfer is over and success_
// holds the result.
bool GetRequest::process() {
    HTTP_TRACE("HTTP::GetRequest::process");
    // The stream is closed at the end of a transfer, so one call too many lands here and turns
    // success_ to false. Callers must stop at the first false.
    if (!stream_ || !streamOpen_) {
        success_ = false;
        return false;
    }
    // The answer has one idle interval, and one more for each step of bytes
    // it brought: a server that trickles bytes runs out of time.
    auto now = std::chrono::steady_clock::now();
    // Measured from the start of the request, not from the last read. With an idle limit of 30 s
    // and 200000 bytes received, 1 + 3 intervals allow 120 s in all.
    auto left = started_ + limits_.idle * static_cast<int64_t>(1 + received_ / kProgressStep) - now;
    if (left <= decltype(left)::zero()) {
        QV_LOG(1, "HTTP::GetRequest::process: the answer came too slowly (%u bytes)", static_cast<unsigned>(received_));
        CloseStream();
        success_ = false;
        return false;
    }
    // The stream waits whole seconds, in the high 16 bits; never longer
    // than the streams' own default.
    auto wait = std::min<std::chrono::steady_clock::duration>({left, limits_.idle, limits_.streamDefault});
    // Rounded up, so 1500 ms waits 2 s and 300 ms waits 1 s. The upper bound keeps the shifted
    // value positive in a LONG.
    int64_t seconds = std::clamp<int64_t>((std::chrono::duration_cast<std::chrono::milliseconds>(wait).count() + 999) / 1000, 1, 0x7fff);
    if (readBuffer_.empty()) readBuffer_.resize(kReadSize);
    BYTE* buf = readBuffer_.data();
    LONG n = 0;
    HRESULT hr = stream_->Read(static_cast<LONG>(readBuffer_.size()), buf, &n, static_cast<LONG>(seconds << 16));
    if (hr != S_OK) {
        // A failed read ends the transfer: only an answer already complete counts.
        CloseStream();
        // End is not called on this path, so a body framed by the end of the connection does not
        // count as complete here, unlike after a read of 0 bytes.
        success_ = parser_.complete() && parser_.ok();
        if (success_) InsertContentTypeMeta();
        return false;
    }
    if (n > 0) received_ += static_cast<uint64_t>(n);
    if (n > 0) {
        // True also for an answer the parser has failed, so ok() is asked separately below.
        bool done = parser_.Feed(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
        // Runs before done is looked at, so the last piece is searched as well.
        ScanArrived();
        if (!done) return true;
    }
    // A read of 0 bytes is taken as the end of the connection, which may complete the answer or
    // fail it.
    if (n == 0) parser_.End();
    if (parser_.complete() && parser_.ok()) QV_LOG(5, "server has passed the required length");
    CloseStream();
    success_ = parser_.ok();
    if (parser_.tooLarge())
        QV_LOG(1, "HTTP::GetRequest::process: refused an answer whose body passes %u MB",
               static_cast<unsigned>(limits_.maxBody >> 20));
    if (parser_.shortBody()) QV_LOG(2, "HTTP::GetRequest::process: the answer ended before its Content-Length");
    if (success_) InsertContentTypeMeta();
    return false;
}

void GetRequest::ScanArrived() {
    if (!headKnown_) {
        // Stays unknown until the final head has been parsed; interim heads such as "100 Continue"
        // set it back.
        if (parser_.framing() == ResponseParser::Framing::kUnknown) return;
        headKnown_ = true;
        // Decided once per answer. A coded body is not searched as it arrives, because decoding
        // replaces its bytes and any offset found would be wrong.
        scanHead_ = parser_.framing() == ResponseParser::Framing::kChunked && !parser_.Header("Content-Type").empty() &&
                    parser_.Header("Content-Encoding").empty();
    }
    if (scanHead_) headTag_.Scan(parser_.body());
}

void GetRequest::InsertContentTypeMeta() {
    if (parser_.framing() != ResponseParser::Framing::kChunked) return;
    std::string type = parser_.Header("Content-Type");
    if (type.empty()) return;
    std::string& body = parser_.body();
    // The scanner's result holds only if it saw the whole body; otherwise, as after gzip, the
    // finished body is searched here in one go.
    size_t at = scanHead_ && headTag_.scanned() == body.size() ? headTag_.found() : FindHeadTag(body);
    if (at == std::string::npos) return;
    // Six is the length of the tag, so the text goes right behind its '>': a tag at 10 puts it at
    // 16.
    body.insert(at + 6, "<meta http-equiv='Content-Type' content='" + EscapeAttribute(type) + "'>");
}

// An absent header and an empty one both give the empty string.
std::string GetRequest::getHeaderAsString(const std::string& name) const { return parser_.Header(name); }

bool GetRequest::addHeader(const std::string& name, const std::string& value) {
    // requestText writes names and values as they are, so a line break would add a header of its
    // own and a colon in the name would move the point where the value begins.
    if (name.empty() || HasLineBreak(name) || HasLineBreak(value) || name.find(':') != std::string::npos) {
        QV_LOG(1, "HTTP::GetRequest::addHeader: refused a header with a line break");
        return false;
    }
    // Setting a name again replaces its value.
    headers_[name] = value;
    return true;
}

void GetRequest::setPostData(const char* data, size_t length) {
    // Calls add up to one body, and the explicit length lets it hold zero bytes.
    if (data && length) postData_.append(data, length);
}

void GetRequest::CloseStream() {
    // The flag keeps Close to one call per opened stream, so process, connect and the destructor
    // can each call this without checking.
    if (stream_ && streamOpen_) stream_->Close();
    streamOpen_ = false;
}

}  // namespace HTTP
