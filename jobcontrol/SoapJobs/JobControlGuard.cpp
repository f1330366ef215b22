// Written by hand: 2.8 matches an end tag's name only in strict mode, which
// printers' answers cannot pass, and skips or takes as text any depth of
// elements its readers do not open. The guard checks the answer's bytes as
// they are received, before the runtime parses them.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "JobControlReceive.h"
#include "stdsoap2.h"

namespace qvjc {

namespace {

const char kGuardId[] = "qvjc-answer-guard";
// The printers' documents are a few dozen levels deep.
const unsigned kAnswerDepth = 256;

bool Blank(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool StartsWithNoCase(const std::string& s, const char* prefix) {
    size_t i = 0;
    for (; prefix[i]; ++i)
        if (i >= s.size() || Lower(s[i]) != prefix[i]) return false;
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The element stack of one answer's XML, fed its bytes in order. The bytes
// after the root element's end are not the runtime's to read, nor checked.
class XmlNesting {
public:
    // Feeds bytes; text runs are passed over whole. *at: the offending byte.
    int Feed(const char* p, size_t n, unsigned maxlevel, size_t* at) {
        for (size_t i = 0; i < n; ++i) {
            if (state_ == kText || state_ == kAfterRoot) {
                if (state_ == kAfterRoot) return SOAP_OK;
                const void* lt = std::memchr(p + i, '<', n - i);
                if (!lt) return SOAP_OK;
                i = static_cast<size_t>(static_cast<const char*>(lt) - p);
            }
            if (const int e = Feed(p[i], maxlevel)) {
                *at = i;
                return e;
            }
        }
        return SOAP_OK;
    }

    // SOAP_OK, SOAP_SYNTAX_ERROR or SOAP_LEVEL.
    int Feed(char c, unsigned maxlevel) {
        switch (state_) {
        case kText:
            if (c == '<') state_ = kOpen;
            return SOAP_OK;
        case kOpen:
            if (c == '/') {
                if (starts_.empty()) return SOAP_SYNTAX_ERROR;
                state_ = kEndName;
                matched_ = starts_.back();
                return SOAP_OK;
            }
            if (c == '?') return To(kPi);
            if (c == '!') {
                bang_.clear();
                return To(kBang);
            }
            if (Blank(c) || c == '>' || c == '<') return SOAP_SYNTAX_ERROR;
            if (starts_.size() + 1 > maxlevel) return SOAP_LEVEL;
            starts_.push_back(names_.size());
            names_ += c;
            return To(kStartName);
        case kStartName:
            if (Blank(c)) return To(kAttributes);
            if (c != '/' && c != '>') {
                if (c == '<') return SOAP_SYNTAX_ERROR;
                names_ += c;
                return SOAP_OK;
            }
            [[fallthrough]];
        case kAttributes:
            if (c == '"' || c == '\'') {
                quote_ = c;
                return To(kQuoted);
            }
            if (c == '/') return To(kEmpty);
            if (c == '>') return To(kText);
            return c == '<' ? SOAP_SYNTAX_ERROR : SOAP_OK;
        case kQuoted:
            if (c == quote_) state_ = kAttributes;
            return SOAP_OK;
        case kEmpty:
            if (c != '>') return To(kAttributes);
            Pop();
            return To(kText);
        case kEndName:
            if (Blank(c)) return To(kEndBlank);
            if (c != '>') {
                if (matched_ == names_.size() || names_[matched_] != c) return SOAP_SYNTAX_ERROR;
                ++matched_;
                return SOAP_OK;
            }
            [[fallthrough]];
        case kEndBlank:
            if (Blank(c)) return SOAP_OK;
            if (c != '>' || matched_ != names_.size()) return SOAP_SYNTAX_ERROR;
            Pop();
            return To(starts_.empty() ? kAfterRoot : kText);
        case kPi:
            if (c == '>' && last_ == '?') state_ = kText;
            last_ = c;
            return SOAP_OK;
        case kBang:
            bang_ += c;
            if (bang_ == "--") return To(kComment);
            if (bang_ == "[CDATA[") return To(kCData);
            if (std::string("--").compare(0, bang_.size(), bang_) == 0 ||
                std::string("[CDATA[").compare(0, bang_.size(), bang_) == 0)
                return SOAP_OK;
            state_ = kDeclaration;
            brackets_ = 0;
            for (char d : bang_) Feed(d, maxlevel);
            return SOAP_OK;
        case kComment:
        case kCData: {
            const char close = state_ == kComment ? '-' : ']';
            if (c == '>' && run_ >= 2) return To(kText);
            run_ = c == close ? run_ + 1 : 0;
            return SOAP_OK;
        }
        case kDeclaration:
            if (c == '[') ++brackets_;
            else if (c == ']' && brackets_ > 0) --brackets_;
            else if (c == '>' && brackets_ == 0) state_ = kText;
            return SOAP_OK;
        case kAfterRoot:
            return SOAP_OK;
        }
        return SOAP_OK;
    }

private:
    enum State {
        kText, kOpen, kStartName, kAttributes, kQuoted, kEmpty, kEndName, kEndBlank,
        kPi, kBang, kComment, kCData, kDeclaration, kAfterRoot
    };
    int To(State s) {
        state_ = s;
        last_ = 0;
        run_ = 0;
        return SOAP_OK;
    }
    void Pop() {
        names_.resize(starts_.back());
        starts_.pop_back();
    }

    State state_ = kText;
    std::string names_;           // the open elements' names, one after another
    std::vector<size_t> starts_;  // where each begins in names_
    size_t matched_ = 0;          // how far an end tag matched the innermost name
    std::string bang_;
    char quote_ = 0, last_ = 0;
    int run_ = 0, brackets_ = 0;
};

// One received message: HTTP heads (a 1xx one is followed by another), the
// chunked transfer coding, then the body's XML. A message without a head
// begins with its XML, as the runtime decides (a letter opens a head).
class AnswerCheck {
public:
    // SOAP_OK, or the fault with *at the offending byte's index.
    int Feed(const char* p, size_t n, unsigned maxlevel, size_t* at) {
        for (size_t i = 0; i < n; ++i) {
            const char c = p[i];
            switch (state_) {
            case kStart:
                if (Blank(c)) break;
                if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
                    state_ = kHead;
                    line_.assign(1, c);
                    first_ = true;
                    chunked_ = false;
                    status_ = 0;
                    break;
                }
                state_ = kBody;
                [[fallthrough]];
            case kBody: {
                const int e = xml_.Feed(p + i, n - i, maxlevel, at);
                if (e) *at += i;
                return e;
            }
            case kHead:
                if (c != '\n') {
                    if (line_.size() < 256) line_ += c;
                    break;
                }
                if (!line_.empty() && line_.back() == '\r') line_.pop_back();
                if (line_.empty()) {
                    state_ = status_ >= 100 && status_ < 200 ? kStart : chunked_ ? kChunkSize : kBody;
                    size_ = 0;
                    digits_ = false;
                } else if (first_) {
                    first_ = false;
                    const size_t space = line_.find(' ');
                    if (StartsWithNoCase(line_, "http/") && space != std::string::npos)
                        status_ = std::atoi(line_.c_str() + space + 1);
                } else if (StartsWithNoCase(line_, "transfer-encoding:")) {
                    std::string value;
                    for (char v : line_) value += Lower(v);
                    chunked_ = value.find("chunked") != std::string::npos;
                }
                line_.clear();
                break;
            // The runtime's reading of a size line: what precedes the hex digits
            // is skipped, what follows them up to the line's end.
            case kChunkSize:
                if (HexDigit(c) >= 0) {
                    size_ = size_ * 16 + static_cast<size_t>(HexDigit(c));
                    digits_ = true;
                } else if (digits_) {
                    state_ = c == '\n' ? (size_ ? kChunkData : kTrailer) : kChunkLine;
                    digits_ = false;
                }
                break;
            case kChunkLine:
                if (c == '\n') state_ = size_ ? kChunkData : kTrailer;
                break;
            case kChunkData: {
                const size_t take = std::min(size_, n - i);
                if (const int e = xml_.Feed(p + i, take, maxlevel, at)) {
                    *at += i;
                    return e;
                }
                i += take - 1;
                if (!(size_ -= take)) state_ = kChunkSize;
                break;
            }
            case kTrailer:
                break;
            }
        }
        return SOAP_OK;
    }

private:
    enum State { kStart, kHead, kBody, kChunkSize, kChunkLine, kChunkData, kTrailer };
    State state_ = kStart;
    std::string line_;
    bool first_ = false, chunked_ = false, digits_ = false;
    int status_ = 0;
    size_t size_ = 0;
    XmlNesting xml_;
};

// The plug-in's data: the callbacks it wraps and the answer being received.
struct Guard {
    size_t (*frecv)(struct soap*, char*, size_t);
    int (*fprepareinitrecv)(struct soap*);
    int (*fdisconnect)(struct soap*);
    AnswerCheck check;
    int verdict = SOAP_OK;
};

Guard* GuardOf(struct soap* soap) {
    return static_cast<Guard*>(soap_lookup_plugin(soap, kGuardId));
}

// The runtime receives an answer up to the byte found malformed, then its
// end: its read fails, and closing the call gives the guard's code.
size_t Receive(struct soap* soap, char* buf, size_t len) {
    Guard* g = GuardOf(soap);
    if (g->verdict) {
        soap->error = g->verdict;
        return 0;
    }
    size_t n = g->frecv(soap, buf, len);
    g->verdict = g->check.Feed(buf, n, soap->maxlevel, &n);
    if (g->verdict && !n) soap->error = g->verdict;
    return n;
}

int BeginReceive(struct soap* soap) {
    Guard* g = GuardOf(soap);
    g->check = AnswerCheck();
    g->verdict = SOAP_OK;
    return g->fprepareinitrecv ? g->fprepareinitrecv(soap) : SOAP_OK;
}

// Called by soap_closesock, which every stub ends with: the guard's code
// stands for an answer the runtime read as XML (an HTTP status from 200 up
// is the runtime's, whatever the body).
int Disconnect(struct soap* soap) {
    Guard* g = GuardOf(soap);
    const int error = g->fdisconnect ? g->fdisconnect(soap) : SOAP_OK;
    const int verdict = g->verdict;
    g->verdict = SOAP_OK;
    return verdict && soap->error < 200 ? verdict : error;
}

void Delete(struct soap* soap, struct soap_plugin* p) {
    auto* g = static_cast<Guard*>(p->data);
    if (soap->frecv == Receive) soap->frecv = g->frecv;
    if (soap->fprepareinitrecv == BeginReceive) soap->fprepareinitrecv = g->fprepareinitrecv;
    if (soap->fdisconnect == Disconnect) soap->fdisconnect = g->fdisconnect;
    delete g;
}

int Copy(struct soap*, struct soap_plugin* to, struct soap_plugin* from) {
    const auto* g = static_cast<const Guard*>(from->data);
    auto* copy = new (std::nothrow) Guard{g->frecv, g->fprepareinitrecv, g->fdisconnect, {}, SOAP_OK};
    if (!copy) return SOAP_EOM;
    to->data = copy;
    return SOAP_OK;
}

int Create(struct soap* soap, struct soap_plugin* p, void*) {
    if (soap_lookup_plugin(soap, kGuardId)) return SOAP_PLUGIN_ERROR;
    auto* g = new (std::nothrow) Guard{soap->frecv, soap->fprepareinitrecv, soap->fdisconnect, {}, SOAP_OK};
    if (!g) return SOAP_EOM;
    p->id = kGuardId;
    p->data = g;
    p->fcopy = Copy;
    p->fdelete = Delete;
    soap->frecv = Receive;
    soap->fprepareinitrecv = BeginReceive;
    soap->fdisconnect = Disconnect;
    if (soap->maxlevel > kAnswerDepth) soap->maxlevel = kAnswerDepth;
    return SOAP_OK;
}

}  // namespace

int GuardAnswers(struct soap* soap) {
    return soap_register_plugin(soap, Create);
}

}  // namespace qvjc
