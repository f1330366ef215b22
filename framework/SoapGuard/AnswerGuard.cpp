// Written by hand: 2.8 matches an end tag's name only in strict mode, which
// printers' answers cannot pass, and skips or takes as text any depth of
// elements its readers do not open. The guard keeps the answer's bytes as
// they are received and walks them with the runtime's own receiving and
// tokenizer (HTTP heads, transfer coding, comments, processing instructions,
// CDATA, quotes, references), so that what it checks is what the runtime
// reads.
#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "References.h"
#include "SoapAnswerGuard.h"
#include "stdsoap2.h"

namespace soapguard {

namespace {

const char kGuardId[] = "qv-answer-guard";
// The printers' documents are a few dozen levels deep.
const unsigned kAnswerDepth = 256;
// What the guard keeps of an answer when the context sets no limit.
const size_t kUnboundedAnswer = 16u << 20;

// The runtime's tokens (soap_get): markup characters outside CDATA, and
// references with the high bit set.
const soap_wchar kLt = -2, kEndLt = -3, kGt = -4, kQuote = -5, kApostrophe = -6;
const soap_wchar kReference = static_cast<soap_wchar>(0x80000000u);

bool Blank(soap_wchar c) {
    return c >= 0 && c <= 32;
}
bool NameChar(soap_wchar c) {
    return c > 32 && c != '/' && c != '=';
}
// A NUL, as a byte or a reference, would cut any text the runtime copies.
bool Nul(soap_wchar c) {
    return c == 0 || c == kReference;
}

// The sizes an answer was received in, as runs of one size: the reference
// rewriter's blocks follow them, and the walk sees what the context read.
struct Run {
    uint32_t size, count;
};
// More runs than this end the answer as too long.
const size_t kRuns = 1u << 20;

// An answer's bytes as a context's input, in the pieces they were received in.
struct Bytes {
    const std::string* data;
    const std::vector<Run>* runs;
    size_t at = 0, run = 0, count = 0, part = 0;
};
size_t ReadBytes(struct soap* soap, char* buf, size_t len) {
    auto* b = static_cast<Bytes*>(soap->user);
    size_t n = std::min(len, b->data->size() - b->at);
    if (b->run < b->runs->size()) n = std::min(n, (*b->runs)[b->run].size - b->part);
    b->data->copy(buf, n, b->at);
    b->at += n;
    b->part += n;
    if (b->run < b->runs->size() && b->part == (*b->runs)[b->run].size) {
        b->part = 0;
        if (++b->count == (*b->runs)[b->run].count) {
            b->count = 0;
            ++b->run;
        }
    }
    return n;
}

// Walks an answer's element stack on a context reading its bytes. Beyond
// well-formed nesting, it refuses what the runtime's skipping and text
// readers count otherwise than its element readers: "<" in an attribute
// value, and "/>" anywhere but at the end of an empty-element tag.
class Walk {
public:
    Walk(struct soap* soap, unsigned maxlevel) : soap_(soap), maxlevel_(maxlevel) {}

    // SOAP_OK (the root element closed, or the bytes ended: *ended), or
    // SOAP_SYNTAX_ERROR or SOAP_LEVEL.
    int Run(bool* ended) {
        *ended = false;
        for (;;) {
            SkipText();
            soap_wchar c = Get();
            if (c == EOF) return Ended(ended);
            if (c == kLt) {
                const int e = StartTag(&c);
                if (c == EOF) return Ended(ended);
                if (e || starts_.empty()) return e;
            } else if (c == kEndLt) {
                if (starts_.empty()) return SOAP_SYNTAX_ERROR;
                std::string name;
                for (c = Get(); NameChar(c); c = Get()) name += static_cast<char>(c);
                while (Blank(c)) c = Get();
                if (c == EOF) return Ended(ended);
                if (c != kGt || names_.compare(starts_.back(), std::string::npos, name)) return SOAP_SYNTAX_ERROR;
                Pop();
                if (starts_.empty()) return SOAP_OK;
            } else if (Nul(c) || (c == '/' && EmptyEnd())) {
                return SOAP_SYNTAX_ERROR;
            }
        }
    }

private:
    soap_wchar Get() {
        return soap_get(soap_);
    }
    // Text between tags, taken from the buffer a run at a time: the runtime
    // reads its bytes as themselves or as tokens the walk lets pass, up to
    // markup, a reference (it may stand for a NUL), a '/' or a NUL.
    void SkipText() {
        if (soap_->ahead || soap_->cdata) return;
        const char* const buf = soap_->buf;
        size_t i = soap_->bufidx;
        const size_t end = soap_->buflen;
        while (i < end && buf[i] != '<' && buf[i] != '&' && buf[i] != '/' && buf[i] != 0) ++i;
        soap_->bufidx = i;
    }
    int Ended(bool* ended) {
        *ended = true;
        return SOAP_OK;
    }
    // After a "/": whether a ">" follows, as the runtime's skipping sees it
    // (or a NUL, which cannot be put back).
    bool EmptyEnd() {
        const soap_wchar c = Get();
        soap_unget(soap_, c);
        return c == kGt || c == '>' || Nul(c);
    }
    void Pop() {
        names_.resize(starts_.back());
        starts_.pop_back();
    }

    // From after "<" to after the tag's ">": *c is EOF when the bytes ended.
    int StartTag(soap_wchar* c) {
        if (starts_.size() + 1 > maxlevel_) return SOAP_LEVEL;
        starts_.push_back(names_.size());
        for (*c = Get(); NameChar(*c); *c = Get()) names_ += static_cast<char>(*c);
        if (names_.size() == starts_.back() && *c != EOF) return SOAP_SYNTAX_ERROR;
        for (;;) {
            bool blank = false;
            for (; Blank(*c); *c = Get()) blank = true;
            if (*c == EOF || *c == kGt) return SOAP_OK;
            if (*c == '/') {
                *c = Get();
                if (*c != kGt) return *c == EOF ? SOAP_OK : SOAP_SYNTAX_ERROR;
                Pop();
                return SOAP_OK;
            }
            if (!blank || !NameChar(*c)) return SOAP_SYNTAX_ERROR;
            while (NameChar(*c)) *c = Get();
            while (Blank(*c)) *c = Get();
            if (*c != '=') return *c == EOF ? SOAP_OK : SOAP_SYNTAX_ERROR;
            for (*c = Get(); Blank(*c); *c = Get()) {
            }
            if (*c != kQuote && *c != kApostrophe) return *c == EOF ? SOAP_OK : SOAP_SYNTAX_ERROR;
            const soap_wchar quote = *c;
            for (*c = Get(); *c != quote; *c = Get()) {
                if (*c == EOF) return SOAP_OK;
                if (*c == kLt || *c == kEndLt || Nul(*c) || (*c == '/' && EmptyEnd())) return SOAP_SYNTAX_ERROR;
            }
            *c = Get();
        }
    }

    struct soap* soap_;
    const unsigned maxlevel_;
    std::string names_;           // the open elements' names, one after another
    std::vector<size_t> starts_;  // where each begins in names_
};

// The plug-in's data: the callbacks it wraps and the answer being received.
struct Guard {
    size_t (*frecv)(struct soap*, char*, size_t);
    int (*fprepareinitsend)(struct soap*);
    int (*fprepareinitrecv)(struct soap*);
    int (*fpreparefinalrecv)(struct soap*);
    int (*fdisconnect)(struct soap*);
    std::string received;
    std::vector<Run> runs;
    bool judged = false;
    int verdict = SOAP_OK;

    void Reset() {
        received.clear();
        runs.clear();
        judged = false;
        verdict = SOAP_OK;
    }
};

Guard* GuardOf(struct soap* soap) {
    return static_cast<Guard*>(soap_lookup_plugin(soap, kGuardId));
}

// The answer received so far, received again by a context of its own. An
// answer the runtime does not read as XML (an HTTP error) is no guard's.
// whole: the runtime read the answer to its end, so the root element must
// have closed. A verdict on bytes that ended early is given again on more.
int Judge(struct soap* soap, Guard* g, bool whole) {
    if (g->judged) return g->verdict;
    // The runtime stopped at its own cap, which it reports as the end of input.
    if (soap->recv_maxlength && soap->count > soap->recv_maxlength) {
        g->judged = true;
        return g->verdict = SOAP_EOM;
    }
    struct soap* shadow = soap_new1(soap->imode);
    if (!shadow) return SOAP_EOM;
    Bytes bytes{&g->received, &g->runs};
    shadow->user = &bytes;
    shadow->frecv = ReadBytes;
    // The answer as the context reads it, references rewritten.
    int verdict = RewriteReferences(shadow);
    bool ended = false;
    if (!verdict && !soap_begin_recv(shadow)) {
        verdict = Walk(shadow, soap->maxlevel).Run(&ended);
        if (ended && whole) verdict = SOAP_SYNTAX_ERROR;
    }
    soap_destroy(shadow);
    soap_end(shadow);
    soap_free(shadow);
    if (!ended || verdict) {
        g->judged = true;
        g->verdict = verdict;
    }
    return verdict;
}

size_t Receive(struct soap* soap, char* buf, size_t len) {
    Guard* g = GuardOf(soap);
    const size_t n = g->frecv(soap, buf, len);
    const size_t limit = soap->recv_maxlength ? soap->recv_maxlength + SOAP_BUFLEN : kUnboundedAnswer;
    const bool run = !g->runs.empty() && g->runs.back().size == n;
    if (g->received.size() + n > limit || (n && !run && g->runs.size() == kRuns)) {
        g->judged = true;
        g->verdict = SOAP_EOM;
        return 0;
    }
    if (!g->judged && n) {
        g->received.append(buf, n);
        if (run) ++g->runs.back().count;
        else g->runs.push_back({static_cast<uint32_t>(n), 1});
    }
    return n;
}

int BeginSend(struct soap* soap) {
    Guard* g = GuardOf(soap);
    g->Reset();
    return g->fprepareinitsend ? g->fprepareinitsend(soap) : SOAP_OK;
}

int BeginReceive(struct soap* soap) {
    Guard* g = GuardOf(soap);
    g->Reset();
    return g->fprepareinitrecv ? g->fprepareinitrecv(soap) : SOAP_OK;
}

// The runtime read an answer to its end: the guard's code ends it. The
// runtime takes the close hooks' codes as the call's (it also ends an HTTP
// error's answer this way): without a hook below, the context's error stands.
int EndReceive(struct soap* soap) {
    Guard* g = GuardOf(soap);
    if (!soap->error)
        if (const int verdict = Judge(soap, g, true)) return verdict;
    return g->fpreparefinalrecv ? g->fpreparefinalrecv(soap) : soap->error;
}

int Disconnect(struct soap* soap) {
    Guard* g = GuardOf(soap);
    const int error = g->fdisconnect ? g->fdisconnect(soap) : soap->error;
    const int verdict = Judge(soap, g, false);
    return verdict ? verdict : error;
}

void Delete(struct soap* soap, struct soap_plugin* p) {
    auto* g = static_cast<Guard*>(p->data);
    if (soap->frecv == Receive) soap->frecv = g->frecv;
    if (soap->fprepareinitsend == BeginSend) soap->fprepareinitsend = g->fprepareinitsend;
    if (soap->fprepareinitrecv == BeginReceive) soap->fprepareinitrecv = g->fprepareinitrecv;
    if (soap->fpreparefinalrecv == EndReceive) soap->fpreparefinalrecv = g->fpreparefinalrecv;
    if (soap->fdisconnect == Disconnect) soap->fdisconnect = g->fdisconnect;
    delete g;
}

Guard* NewGuard(const Guard& from) {
    return new (std::nothrow) Guard{from.frecv, from.fprepareinitsend, from.fprepareinitrecv, from.fpreparefinalrecv,
                                    from.fdisconnect, {}, {}, false, SOAP_OK};
}

int Copy(struct soap*, struct soap_plugin* to, struct soap_plugin* from) {
    Guard* copy = NewGuard(*static_cast<const Guard*>(from->data));
    if (!copy) return SOAP_EOM;
    to->data = copy;
    return SOAP_OK;
}

int Create(struct soap* soap, struct soap_plugin* p, void*) {
    if (soap_lookup_plugin(soap, kGuardId)) return SOAP_PLUGIN_ERROR;
    Guard* g = NewGuard({soap->frecv, soap->fprepareinitsend, soap->fprepareinitrecv, soap->fpreparefinalrecv,
                         soap->fdisconnect, {}, {}, false, SOAP_OK});
    if (!g) return SOAP_EOM;
    p->id = kGuardId;
    p->data = g;
    p->fcopy = Copy;
    p->fdelete = Delete;
    soap->frecv = Receive;
    soap->fprepareinitsend = BeginSend;
    soap->fprepareinitrecv = BeginReceive;
    soap->fpreparefinalrecv = EndReceive;
    soap->fdisconnect = Disconnect;
    if (soap->maxlevel > kAnswerDepth) soap->maxlevel = kAnswerDepth;
    return SOAP_OK;
}

}  // namespace

int GuardAnswers(struct soap* soap) {
    if (GuardOf(soap)) return SOAP_PLUGIN_ERROR;
    // Below the guard, which keeps the bytes as received.
    if (const int err = RewriteReferences(soap)) return err;
    return soap_register_plugin(soap, Create);
}

int AnswerVerdict(struct soap* soap) {
    Guard* g = GuardOf(soap);
    return g ? Judge(soap, g, false) : SOAP_OK;
}

}  // namespace soapguard
