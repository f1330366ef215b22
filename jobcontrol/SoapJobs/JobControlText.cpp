// Written by hand. The writer learns what the runtime writes for each byte in
// a context's mode from the runtime itself, once per mode: its output is the
// runtime's by construction. The reader takes from the input buffer what the
// runtime reads as itself (and the five named references) and hands the
// runtime whatever else the text holds, from there to its end.
#include "JobControlText.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "stdsoap2.h"

namespace qvjc {

namespace {

// What the runtime writes for one byte: itself, a form of up to 15 bytes,
// or something longer (left to the runtime).
struct Escape {
    enum : unsigned char { kRaw, kForm, kRuntime } kind = kRaw;
    unsigned char length = 0;
    char form[15] = {};
};

struct Escapes {
    soap_mode mode;
    int flag;
    bool raw[256];  // written as it is; the NUL is not (it ends the text)
    Escape byte[256];
};

int Capture(struct soap* soap, const char* s, size_t n) {
    static_cast<std::string*>(soap->user)->append(s, n);
    return SOAP_OK;
}

// The bits of a mode that only say how the bytes travel.
const soap_mode kTransport = SOAP_IO | SOAP_IO_LENGTH | SOAP_ENC_ZLIB | SOAP_ENC_DIME | SOAP_ENC_MIME | SOAP_ENC_MTOM;

std::unique_ptr<Escapes> Learn(soap_mode mode, int flag) {
    auto e = std::make_unique<Escapes>();
    e->mode = mode;
    e->flag = flag;
    e->raw[0] = false;
    struct soap* scratch = soap_new();
    if (!scratch) return nullptr;
    std::string out;
    scratch->user = &out;
    scratch->fsend = Capture;
    for (int b = 1; b < 256; ++b) {
        scratch->mode = mode;
        out.clear();
        const char one[2] = {static_cast<char>(b), 0};
        Escape& x = e->byte[b];
        e->raw[b] = false;
        if (soap_string_out(scratch, one, flag) || out.size() > sizeof x.form) {
            x.kind = Escape::kRuntime;
        } else if (out.size() == 1 && out[0] == one[0]) {
            x.kind = Escape::kRaw;
            e->raw[b] = true;
        } else {
            x.kind = Escape::kForm;
            x.length = static_cast<unsigned char>(out.size());
            std::memcpy(x.form, out.data(), out.size());
        }
    }
    soap_free(scratch);
    return e;
}

const Escapes* EscapesFor(struct soap* soap, int flag) {
    thread_local std::vector<std::unique_ptr<Escapes>> learnt;
    const soap_mode mode = soap->mode & ~kTransport;
    for (const auto& e : learnt)
        if (e->mode == mode && e->flag == flag) return e.get();
    auto e = Learn(mode, flag);
    if (!e) return nullptr;
    learnt.push_back(std::move(e));
    return learnt.back().get();
}

}  // namespace

int WriteText(struct soap* soap, const char* s, int flag) {
    // Multibyte strings are read by the locale, not by byte.
    const Escapes* escapes = soap->mode & SOAP_C_MBSTRING ? nullptr : EscapesFor(soap, flag);
    if (!escapes) return soap_string_out(soap, s, flag);
    // Gathered and sent a buffer at a time.
    const bool* const raw = escapes->raw;
    const Escape* const byte = escapes->byte;
    char out[4096];
    char* o = out;
    char* const full = out + sizeof out - sizeof(Escape::form);
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s);; ++p) {
        const unsigned char c = *p;
        if (raw[c]) {
            *o++ = static_cast<char>(c);
        } else if (!c) {
            break;
        } else if (byte[c].kind == Escape::kForm) {
            std::memcpy(o, byte[c].form, sizeof byte[c].form);
            o += byte[c].length;
        } else {
            const char one[2] = {static_cast<char>(c), 0};
            if ((o != out && soap_send_raw(soap, out, static_cast<size_t>(o - out))) || soap_string_out(soap, one, flag))
                return soap->error;
            o = out;
        }
        if (o >= full) {
            if (soap_send_raw(soap, out, static_cast<size_t>(o - out))) return soap->error;
            o = out;
        }
    }
    return o != out ? soap_send_raw(soap, out, static_cast<size_t>(o - out)) : SOAP_OK;
}

namespace {

// A byte the runtime's text reader takes as itself in a UTF-8 context.
struct Plain {
    bool byte[256];
    Plain() {
        for (int b = 0; b < 256; ++b) byte[b] = b != 0 && b != '<' && b != '&' && b < 0x80;
    }
};
const Plain kPlain;

// The length of the well-formed UTF-8 sequence at p (n bytes at hand), which
// the runtime reads as itself; 0 for any other bytes, which it reads its way.
size_t Utf8(const unsigned char* p, size_t n) {
    const unsigned char b = p[0];
    const size_t k = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    if (!k || n < k) return 0;
    for (size_t i = 1; i < k; ++i)
        if ((p[i] & 0xC0) != 0x80) return 0;
    const unsigned char second = p[1];
    if ((b == 0xE0 && second < 0xA0) || (b == 0xED && second > 0x9F) || (b == 0xF0 && second < 0x90) ||
        (b == 0xF4 && second > 0x8F))
        return 0;  // overlong, a surrogate, or beyond U+10FFFF
    return k;
}

const size_t kLongestName = 6;

// The named reference at p (n bytes at hand), complete: its character, or 0.
char Named(const char* p, size_t n, size_t* length) {
    struct Name {
        const char* text;
        size_t length;
        char c;
    };
    static const Name kLt{"&lt;", 4, '<'}, kGt{"&gt;", 4, '>'}, kAmp{"&amp;", 5, '&'}, kQuot{"&quot;", 6, '"'},
        kApos{"&apos;", 6, '\''};
    if (n < 4) return 0;
    const Name* r = nullptr;
    switch (p[1]) {
    case 'l': r = &kLt; break;
    case 'g': r = &kGt; break;
    case 'a': r = p[2] == 'm' ? &kAmp : &kApos; break;
    case 'q': r = &kQuot; break;
    default: return 0;
    }
    if (n < r->length || std::memcmp(p, r->text, r->length)) return 0;
    *length = r->length;
    return r->c;
}

// The character of a reference as the runtime reads it, if one of the five.
char Known(soap_wchar c) {
    if (!(c & 0x80000000)) return 0;
    const char k = static_cast<char>(c & 0x7FFFFFFF);
    return (c & 0x7FFFFF80) == 0 && (k == '<' || k == '>' || k == '&' || k == '"' || k == '\'') ? k : 0;
}

// Whether p (n bytes, the block's end) starts a named reference.
bool Cut(const char* p, size_t n) {
    for (const char* name : {"&lt;", "&gt;", "&amp;", "&quot;", "&apos;"})
        if (n < std::strlen(name) && !std::memcmp(p, name, n)) return true;
    return false;
}

}  // namespace

int ReadText(struct soap* soap, std::string& text) {
    text.clear();
    // The runtime's own states, limits and modes other than the client's.
    const bool own = soap->ahead || soap->peeked || soap->maxlength > 0 || !(soap->mode & SOAP_C_UTFSTRING) ||
                     (soap->mode & (SOAP_C_MBSTRING | SOAP_ENC_LATIN));
    if (!own) {
        for (;;) {
            if (soap->bufidx >= soap->buflen && soap_recv(soap)) break;  // the runtime ends it as it would
            const char* const buf = soap->buf;
            size_t i = soap->bufidx;
            const size_t end = soap->buflen;
            while (i < end) {
                const size_t from = i;
                while (i < end && kPlain.byte[static_cast<unsigned char>(buf[i])]) ++i;
                text.append(buf + from, i - from);
                if (i == end) break;
                if (static_cast<unsigned char>(buf[i]) >= 0x80) {
                    const size_t k = Utf8(reinterpret_cast<const unsigned char*>(buf) + i, end - i);
                    if (!k) break;
                    text.append(buf + i, k);
                    i += k;
                    continue;
                }
                if (buf[i] != '&') break;
                size_t length = 0;
                const char c = Named(buf + i, end - i, &length);
                if (!c) break;
                text += c;
                i += length;
            }
            // A named reference the blocks cut: the runtime reads it, and
            // takes back what is not one of the five.
            if (i < end && end - i < kLongestName && Cut(buf + i, end - i)) {
                soap->bufidx = i;
                const soap_wchar c = soap_get(soap);
                const char known = Known(c);
                if (!known) {
                    soap_unget(soap, c);
                    break;
                }
                text += known;
                continue;
            }
            soap->bufidx = i;
            if (i < end) break;
        }
    }
    const char* rest = soap_string_in(soap, 1, 0, -1, nullptr);
    if (!rest) return soap->error ? soap->error : SOAP_EOM;
    text += rest;
    return SOAP_OK;
}

}  // namespace qvjc
