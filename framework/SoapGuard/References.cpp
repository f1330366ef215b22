// Written by hand. The rewriting works on the runtime's input buffer, where
// each received block of an answer's body is handed to fpreparerecv (after
// the HTTP head and transfer coding are taken off): the block is rewritten
// in place and ends where it ended, so that what follows it in the buffer
// (the next chunk's head) stays where the runtime expects it. A reference
// the block cuts is held back, with what the block gave before it, and put
// before the next block; since no reference is shorter than what it is
// rewritten as, the bytes it held are free then, or the receive left room
// for them at the buffer's end. A block that is nothing but a reference's
// start is given as received (the runtime reads a byte of each block at
// least), and the rest of the name is then given so that it reads right.
#include "References.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "stdsoap2.h"

namespace soapguard {

namespace {

const char kRewriterId[] = "qv-reference-rewriter";
// The longest reference rewritten, "&" and ";" included: longer ones (many
// leading zeros) are left as received.
const size_t kLongest = 24;
// The longest rewritten form: "&#99999;" and its NUL.
const size_t kForm = 9;

// Where the answer's bytes are: before the first (HTTP head or XML), in an
// HTTP head, or in the XML.
enum class Phase { kStart, kHead, kBody };
// Where the XML is, as the runtime's reading ends comments ("--" met, then
// '>'), processing instructions ('?' met, then '>') and CDATA ("]]>"), and
// begins CDATA ("<![" whatever the word) and comments ("<!-").
enum class Markup { kText, kLt, kLtBang, kComment, kCdata, kPi };

struct Rewriter {
    size_t (*frecv)(struct soap*, char*, size_t);
    int (*fprepareinitrecv)(struct soap*);
    int (*fpreparerecv)(struct soap*, const char*, size_t);
    int (*fparse)(struct soap*);
    Phase phase = Phase::kStart;
    Markup markup = Markup::kText;
    unsigned run = 0;       // '-' or ']' in a row
    bool closes = false;    // a comment's "--" or an instruction's '?' was met
    // What the last block held back: what it gave before a reference it
    // cut (held[0, text)), then the reference's start.
    char held[2 * kLongest];
    size_t holding = 0;
    size_t text = 0;
    bool given = false;  // the reference's start was given as received

    void Reset() {
        phase = Phase::kStart;
        markup = Markup::kText;
        run = 0;
        closes = false;
        holding = text = 0;
        given = false;
    }
};

Rewriter* RewriterOf(struct soap* soap) {
    return static_cast<Rewriter*>(soap_lookup_plugin(soap, kRewriterId));
}

// A numeric reference at p[0] == '&' with n bytes at hand: complete (its
// length and code), not one to rewrite, or cut by the end of the bytes.
struct Reference {
    enum { kComplete, kNone, kCut } kind;
    size_t length;
    unsigned long code;
};
Reference Scan(const char* p, size_t n) {
    if (n < 2) return {Reference::kCut, 0, 0};
    if (p[1] != '#') return {Reference::kNone, 0, 0};
    size_t i = 2;
    const bool hex = i < n && p[i] == 'x';
    if (hex) ++i;
    unsigned long code = 0;
    for (const size_t first = i; i < n && i < kLongest; ++i) {
        const char c = p[i];
        if (c == ';') {
            if (i == first) break;
            return {Reference::kComplete, i + 1, code};
        }
        int d = c >= '0' && c <= '9' ? c - '0' : -1;
        if (hex && d < 0) d = c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) break;
        code = code * (hex ? 16 : 10) + static_cast<unsigned long>(d);
        if (code > 0x10FFFF) break;
    }
    return {i == n && n < kLongest ? Reference::kCut : Reference::kNone, 0, 0};
}

// What a complete reference is rewritten as, into out (kForm bytes); 0 when
// it stays as received.
size_t Rewritten(const struct soap* soap, const Reference& r, char* out) {
    const unsigned long code = r.code;
    if (!code || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    // The runtime reads a name of six characters and the ";" whole.
    const bool misread = r.length - 2 > 6;
    if (code < 0x80 || (soap->mode & SOAP_ENC_LATIN))
        return misread && code <= 99999 ? static_cast<size_t>(std::snprintf(out, kForm, "&#%lu;", code)) : 0;
    const size_t k = code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
    static const unsigned char kLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
    out[0] = static_cast<char>(kLead[k] | code >> (6 * (k - 1)));
    for (size_t i = 1; i < k; ++i) out[i] = static_cast<char>(0x80 | ((code >> (6 * (k - 1 - i))) & 0x3F));
    return k;
}

// The rest of the complete reference r at p whose first given bytes the
// runtime has read as received: its name without the leading zeros not yet
// read, and the ";" unless the name fills the seven characters the runtime
// reads, into out. 0 when no rest reads right.
size_t Continued(const char* p, size_t given, const Reference& r, char* out) {
    if (!r.code || (r.code >= 0xD800 && r.code <= 0xDFFF) || given > 7) return 0;
    const char* name = p + 1;
    const size_t length = r.length - 2, read = given - 1, first = name[1] == 'x' ? 2 : 1;
    char kept[kLongest];
    size_t k = 0;
    bool significant = false;
    for (size_t i = 0; i < length; ++i) {
        if (i >= first && name[i] != '0') significant = true;
        if (i >= read && i >= first && !significant && i + 1 < length) continue;
        kept[k++] = name[i];
    }
    if (k > 7) return 0;
    std::memcpy(out, kept + read, k - read);
    if (k < 7) out[k - read] = ';';
    return k - read + (k < 7);
}

// Follows the markup over one byte outside text; false when c is to be
// read again as text.
bool Markup1(Rewriter* rw, char c) {
    switch (rw->markup) {
    case Markup::kLt:
        rw->markup = c == '!' ? Markup::kLtBang : c == '?' ? Markup::kPi : Markup::kText;
        rw->closes = false;
        return rw->markup != Markup::kText;
    case Markup::kLtBang:
        rw->markup = c == '-' ? Markup::kComment : c == '[' ? Markup::kCdata : Markup::kText;
        rw->run = 0;
        return rw->markup != Markup::kText;
    case Markup::kComment:
        rw->run = c == '-' ? rw->run + 1 : 0;
        if (rw->run >= 2) rw->closes = true;
        if (c == '>' && rw->closes) rw->markup = Markup::kText;
        return true;
    case Markup::kCdata:
        if (c == '>' && rw->run >= 2) rw->markup = Markup::kText;
        rw->run = c == ']' ? rw->run + 1 : 0;
        return true;
    case Markup::kPi:
        if (c == '?') rw->closes = true;
        else if (c == '>' && rw->closes) rw->markup = Markup::kText;
        return true;
    case Markup::kText:
        break;
    }
    return false;
}

// Rewrites the block soap->buf[bufidx, buflen). SOAP_EOM when there is no
// room for a held reference (the receive leaves it, so it does not happen).
int RewriteBlock(struct soap* soap, Rewriter* rw) {
    char* const buf = soap->buf;
    size_t end = soap->buflen;
    size_t r = soap->bufidx;  // read
    size_t out = r;           // the rewritten block: [out, w)
    if (rw->holding) {
        // The held reference's start and the block's first bytes: the
        // reference ends there, or it is put as received; a block of
        // nothing but more of it gives a byte of the held text. Once its
        // start was given as received, the rest is made to read right.
        char joined[2 * kLongest];
        const size_t start = rw->holding - rw->text;
        const size_t take = end - r < kLongest ? end - r : kLongest;
        std::memcpy(joined, rw->held + rw->text, start);
        std::memcpy(joined + start, buf + r, take);
        const Reference ref = Scan(joined, start + take);
        char put[2 * kLongest];
        std::memcpy(put, rw->held, rw->text);
        size_t n = 0, used = 0;
        if (rw->given) {
            if (ref.kind == Reference::kCut) {
                // More of the name the runtime reads: given as received.
                std::memcpy(rw->held + rw->holding, buf + r, take);
                rw->holding += take;
                return SOAP_OK;
            }
            n = ref.kind == Reference::kComplete ? Continued(joined, rw->holding, ref, put) : 0;
            used = n ? ref.length - rw->holding : 0;
            rw->holding = 0;
            rw->given = false;
        } else if (ref.kind == Reference::kCut && !rw->text) {
            // Nothing held to give: the reference's start is given as
            // received, with the block.
            std::memcpy(put, rw->held, rw->holding);
            std::memcpy(put + rw->holding, buf + r, take);
            std::memcpy(rw->held + rw->holding, buf + r, take);
            n = rw->holding + take;
            used = take;
            rw->holding = n;
            rw->given = true;
        } else if (ref.kind == Reference::kCut) {
            n = 1;
            used = take;
            std::memmove(rw->held, rw->held + 1, rw->holding - 1);
            std::memcpy(rw->held + rw->holding - 1, buf + r, take);
            rw->holding += take - 1;
            rw->text -= 1;
        } else {
            const size_t form = ref.kind == Reference::kComplete ? Rewritten(soap, ref, put + rw->text) : 0;
            if (form) {
                n = rw->text + form;
                used = ref.length - start;
            } else {
                std::memcpy(put, rw->held, rw->holding);
                n = rw->holding;
            }
            rw->holding = rw->text = 0;
        }
        r += used;
        if (r < n) {
            // At the buffer's start: what follows moves up into the room
            // the receive left at its end (in chunked input, the next
            // chunk's head with it).
            const size_t more = n - r;
            const bool chunked = (soap->mode & SOAP_IO) == SOAP_IO_CHUNK && soap->chunkbuflen >= end;
            const size_t live = chunked ? soap->chunkbuflen : end;
            if (live + more > sizeof soap->buf) return SOAP_EOM;
            std::memmove(buf + r + more, buf + r, live - r);
            if (chunked) soap->chunkbuflen += more;
            end += more;
            soap->buflen = end;
            r += more;
        }
        out = r - n;
        std::memcpy(buf + out, put, n);
    }
    size_t w = r;
    auto keep = [&](size_t n) {
        if (w != r) std::memmove(buf + w, buf + r, n);
        w += n;
        r += n;
    };
    // The next "&#" (or '&' as the last byte) and '<' from r on (end: none),
    // found again once passed.
    auto reference = [&] {
        // '#' is the rarer of the two.
        for (size_t from = r + 1; from < end;) {
            const void* at = std::memchr(buf + from, '#', end - from);
            if (!at) break;
            const size_t hash = static_cast<size_t>(static_cast<const char*>(at) - buf);
            if (buf[hash - 1] == '&') return hash - 1;
            from = hash + 1;
        }
        return buf[end - 1] == '&' ? end - 1 : end;
    };
    auto markup = [&] {
        const void* at = std::memchr(buf + r, '<', end - r);
        return at ? static_cast<size_t>(static_cast<const char*>(at) - buf) : end;
    };
    size_t amp = r < end ? reference() : end, lt = r < end ? markup() : end;
    while (r < end) {
        if (rw->markup != Markup::kText) {
            if (Markup1(rw, buf[r])) keep(1);
            continue;
        }
        if (amp < r) amp = reference();
        if (lt < r) lt = markup();
        keep((amp < lt ? amp : lt) - r);
        if (r == end) break;
        if (r == lt) {
            rw->markup = Markup::kLt;
            keep(1);
            continue;
        }
        const Reference ref = Scan(buf + r, end - r);
        char form[kForm];
        if (ref.kind == Reference::kCut && w == out) {
            // The block is the reference's start: given as received.
            rw->holding = end - r;
            std::memcpy(rw->held, buf + r, rw->holding);
            rw->text = 0;
            rw->given = true;
            keep(end - r);
            break;
        }
        if (ref.kind == Reference::kCut) {
            // Held back for the next block, with what the block gave before
            // it: the runtime reads at least a byte of each block, so a
            // block of nothing but more of the reference gives a byte of
            // that while it lasts, and then the reference's start as
            // received.
            size_t text = 0;
            while (text < kLongest && w - text - 1 > out) ++text;
            std::memcpy(rw->held, buf + w - text, text);
            std::memcpy(rw->held + text, buf + r, end - r);
            rw->text = text;
            rw->holding = text + end - r;
            w -= text;
            r = end;
            break;
        }
        const size_t n = ref.kind == Reference::kComplete ? Rewritten(soap, ref, form) : 0;
        if (!n) {
            keep(1);
            continue;
        }
        std::memcpy(buf + w, form, n);
        w += n;
        r += ref.length;
    }
    // The block ends where it ended.
    const size_t length = w - out;
    if (w != end) std::memmove(buf + end - length, buf + out, length);
    soap->bufidx = end - length;
    return SOAP_OK;
}

bool Blank(unsigned char c) {
    return c <= 32 || c == 0xEF || c == 0xBB || c == 0xBF;
}

int Prepared(struct soap* soap, const char* data, size_t n) {
    Rewriter* rw = RewriterOf(soap);
    if (rw->phase == Phase::kStart) {
        // The runtime reads an HTTP head unless the first character after
        // blanks and a byte-order mark is '<'.
        size_t i = 0;
        while (i < n && Blank(static_cast<unsigned char>(data[i]))) ++i;
        if (i < n) rw->phase = data[i] == '<' ? Phase::kBody : Phase::kHead;
    }
    if (rw->phase == Phase::kBody && n && data == soap->buf + soap->bufidx && n == soap->buflen - soap->bufidx &&
        !(soap->mode & (SOAP_ENC_MIME | SOAP_ENC_DIME))) {
        if (const int err = RewriteBlock(soap, rw)) return err;
        data = soap->buf + soap->bufidx;
        n = soap->buflen - soap->bufidx;
    }
    return rw->fpreparerecv ? rw->fpreparerecv(soap, data, n) : SOAP_OK;
}

// The runtime's HTTP head reader: its blocks are no XML; the blocks it
// hands on after it are the body.
int ParseHead(struct soap* soap) {
    Rewriter* rw = RewriterOf(soap);
    rw->phase = Phase::kHead;
    const int err = rw->fparse ? rw->fparse(soap) : SOAP_OK;
    rw->phase = Phase::kBody;
    return err;
}

// A held reference is put before the next block: room for it stays free at
// the buffer's end.
size_t Receive(struct soap* soap, char* buf, size_t len) {
    Rewriter* rw = RewriterOf(soap);
    if (rw->holding && buf == soap->buf && len > sizeof soap->buf - rw->holding) len = sizeof soap->buf - rw->holding;
    return rw->frecv(soap, buf, len);
}

int BeginReceive(struct soap* soap) {
    Rewriter* rw = RewriterOf(soap);
    rw->Reset();
    return rw->fprepareinitrecv ? rw->fprepareinitrecv(soap) : SOAP_OK;
}

Rewriter* NewRewriter(const Rewriter& from) {
    Rewriter* rw = new (std::nothrow) Rewriter;
    if (rw) {
        rw->frecv = from.frecv;
        rw->fprepareinitrecv = from.fprepareinitrecv;
        rw->fpreparerecv = from.fpreparerecv;
        rw->fparse = from.fparse;
    }
    return rw;
}

void Delete(struct soap* soap, struct soap_plugin* p) {
    auto* rw = static_cast<Rewriter*>(p->data);
    if (soap->frecv == Receive) soap->frecv = rw->frecv;
    if (soap->fprepareinitrecv == BeginReceive) soap->fprepareinitrecv = rw->fprepareinitrecv;
    if (soap->fpreparerecv == Prepared) soap->fpreparerecv = rw->fpreparerecv;
    if (soap->fparse == ParseHead) soap->fparse = rw->fparse;
    delete rw;
}

int Copy(struct soap*, struct soap_plugin* to, struct soap_plugin* from) {
    Rewriter* copy = NewRewriter(*static_cast<const Rewriter*>(from->data));
    if (!copy) return SOAP_EOM;
    to->data = copy;
    return SOAP_OK;
}

int Create(struct soap* soap, struct soap_plugin* p, void*) {
    if (RewriterOf(soap)) return SOAP_PLUGIN_ERROR;
    Rewriter wrapped;
    wrapped.frecv = soap->frecv;
    wrapped.fprepareinitrecv = soap->fprepareinitrecv;
    wrapped.fpreparerecv = soap->fpreparerecv;
    wrapped.fparse = soap->fparse;
    Rewriter* rw = NewRewriter(wrapped);
    if (!rw) return SOAP_EOM;
    p->id = kRewriterId;
    p->data = rw;
    p->fcopy = Copy;
    p->fdelete = Delete;
    soap->frecv = Receive;
    soap->fprepareinitrecv = BeginReceive;
    soap->fpreparerecv = Prepared;
    soap->fparse = ParseHead;
    return SOAP_OK;
}

}  // namespace

int RewriteReferences(struct soap* soap) {
    return soap_register_plugin(soap, Create);
}

}  // namespace soapguard
