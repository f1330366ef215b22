// What the handler makes of a document before it serves it: the services
// script, the entity macros and the dispatcher directive.
#include <sys/utsname.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <vector>
#include "ArchiveRequest.h"
#include "QVPCtrls.h"
#include "ServicesScript.h"
#include "TokenHandles.h"
#include "UiLog.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "common/Utf8Streams.h"

namespace browser {
namespace {

// The closing space belongs to the marker, so a longer target name that merely starts the same way
// does not match.
constexpr char kMarker[] = "<?DURIZIvediruviz ";

std::u16string Slashed(std::u16string s) {
    for (auto& c : s)
        if (c == u'\\') c = u'/';
    return s;
}

std::u16string WideOf(std::string_view bytes) {
    // Units are read low byte first, so 41 00 3C 00 becomes "A<". An odd last byte is dropped, and
    // a caller that must keep it has to save it beforehand.
    std::u16string out(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) | (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    return out;
}

std::string BytesOf(std::u16string_view text) {
    // The reverse of WideOf, low byte first: "<" becomes 3C 00.
    std::string out;
    out.reserve(text.size() * 2);
    for (char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

template <class C> std::basic_string<C> Lit(const char* s) {
    // Each char is widened by itself, which is right for the ASCII literals used here and lets one
    // template search both 8-bit and UTF-16 text.
    std::basic_string<C> out;
    for (; *s; ++s) out.push_back(static_cast<C>(*s));
    return out;
}

struct Macro {
    const char* name;
    std::u16string value;
};

// Each recognised declaration's value replaced; the white space after
// "<!ENTITY " dropped; a declaration without a ">" after its name copied as it is.
template <class C>
std::basic_string<C> Expand(std::basic_string_view<C> in, const std::vector<Macro>& macros,
                            std::basic_string<C> (*encode)(const std::u16string&)) {
    const std::basic_string<C> marker = Lit<C>("<!ENTITY ");
    std::basic_string<C> out;
    size_t pos = 0;
    for (size_t at = in.find(marker, pos); at != std::basic_string_view<C>::npos; at = in.find(marker, pos)) {
        // Traced for <!ENTITY   RootDir "x"> with the value /srv: the marker is copied here, the
        // extra blanks are skipped, then RootDir '/srv' is written and pos is set to the ">". The
        // next append carries on from that character, giving <!ENTITY RootDir '/srv'>.
        out.append(in.substr(pos, at + marker.size() - pos));
        size_t p = at + marker.size();
        while (p < in.size() && (in[p] == C(' ') || in[p] == C('\t') || in[p] == C('\n') || in[p] == C('\r') || in[p] == C('\f'))) ++p;
        pos = p;
        for (const Macro& m : macros) {
            // The space makes the match end with the name, so "Resource" does not take a
            // declaration of "ResourceX".
            std::basic_string<C> name = Lit<C>(m.name) + C(' ');
            if (in.substr(p, name.size()) != name) continue;
            size_t gt = in.find(C('>'), p + name.size());
            if (gt == std::basic_string_view<C>::npos) break;
            out += Lit<C>(m.name);
            out += Lit<C>(" '");
            out += encode(m.value);
            out += C('\'');
            pos = gt;
            break;
        }
    }
    out.append(in.substr(pos));
    return out;
}

std::string Utf8Of(const std::u16string& s) { return qv::ToUtf8(s); }
std::u16string Same(const std::u16string& s) { return s; }

// The marker's position outside every XML comment, else npos.
template <class C> size_t FindDirective(std::basic_string_view<C> s) {
    const std::basic_string<C> marker = Lit<C>(kMarker), open = Lit<C>("<!--"), close = Lit<C>("-->");
    // The search position stands outside a comment whenever the outer loop starts over; the inner
    // loop relies on that when it looks for the next comment opening.
    size_t from = 0;
    for (;;) {
        size_t m = s.find(marker, from);
        if (m == std::basic_string_view<C>::npos) return m;
        size_t cs = s.find(open, from);
        for (;;) {
            // No comment opens before the marker, so it counts. Otherwise a comment that closes
            // before the marker is stepped over, one that encloses it moves the search behind its
            // end, and one that is never closed hides the rest of the text. In "<!-- a --><!--
            // MARKER --> MARKER" the first comment is stepped over, the second restarts the
            // search, and the last marker is returned.
            if (cs == std::basic_string_view<C>::npos || cs > m) return m;
            size_t ce = s.find(close, cs + open.size());
            if (ce == std::basic_string_view<C>::npos) return ce;
            if (ce + close.size() <= m) {
                cs = s.find(open, ce + close.size());
                continue;
            }
            from = ce + close.size();
            break;
        }
    }
}

// An attribute of the processing instruction: from its name to the next
// "=" or quote, past the quotes, up to the next quote.
bool Attribute(const std::u16string& pi, const char16_t* name, std::u16string& value) {
    size_t at = pi.find(name);
    if (at == std::u16string::npos) return false;
    // For directiveparams="a=1" this stops at the "=" after the name. The sign and the opening
    // quote are skipped, and the text up to the next quote is a=1. A name with no "=" or quote
    // after it counts as present with an empty value, and a missing closing quote takes the rest
    // of the instruction.
    size_t p = pi.find_first_of(u"=\"'", at + std::char_traits<char16_t>::length(name));
    if (p == std::u16string::npos) {
        value.clear();
        return true;
    }
    if (pi[p] == u'=') ++p;
    while (p < pi.size() && (pi[p] == u'"' || pi[p] == u'\'')) ++p;
    size_t end = pi.find_first_of(u"\"'", p);
    value = pi.substr(p, end == std::u16string::npos ? std::u16string::npos : end - p);
    return true;
}

void ReplaceFirst(std::u16string& s, std::u16string_view what, const std::u16string& with) {
    size_t at = s.find(what);
    if (at != std::u16string::npos) s.replace(at, what.size(), with);
}

std::u16string DecodedText(std::string_view bytes) {
    UTF8ToWideDecoderStream decoder(true);
    decoder.Write(bytes.data(), bytes.size());
    decoder.DecodeUTF8();
    return decoder.Decoded();
}

// Whether the UTF-16 form of the text stands at an even offset of the bytes,
// as a search in the bytes taken as UTF-16 units finds it.
bool HasWideText(std::string_view bytes, const char* text) {
    const std::string wide = BytesOf(Lit<char16_t>(text));
    // WideOf pairs bytes from offset 0, so a match at offset 3 would not appear in its text and is
    // passed over. Stepping by one byte also finds a match that overlaps such a false one.
    for (size_t at = bytes.find(wide); at != std::string_view::npos; at = bytes.find(wide, at + 1))
        if (at % 2 == 0) return true;
    return false;
}

// Hands the open item's bytes from its start to take, chunk by chunk,
// without moving the file's position: 0, or the errno of a read that failed.
template <class F> int ReadChunks(int fd, F&& take) {
    std::vector<char> buf(1 << 16);
    off_t at = 0;
    for (;;) {
        ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        // The view points into the buffer that the next read overwrites, so take has to copy what
        // it wants to keep.
        take(std::string_view(buf.data(), static_cast<size_t>(n)));
        at += n;
    }
}

// Whether "<!ENTITY " stands anywhere in the bytes fed to it, as 8-bit or
// UTF-16 text, also across the edges of chunks: where it does not, the
// macros leave the item as it is.
class EntityScan {
public:
    void Feed(std::string_view chunk) {
        if (found_) return;
        // The UTF-16 marker is 18 bytes, so keep is 17: the most of a split marker that can lie on
        // one side of an edge. The old 17 bytes joined to the first 17 of the new chunk therefore
        // contain whichever marker crosses that edge.
        const size_t keep = wide_.size() - 1;
        std::string edge = carry_ + std::string(chunk.substr(0, keep));
        found_ = Holds(edge) || Holds(chunk);
        // The tail is added to the carry and then trimmed from the front, not put in its place.
        // Chunks shorter than 17 bytes thus add up, and a marker spread over several of them is
        // still found.
        carry_ += chunk.substr(chunk.size() > keep ? chunk.size() - keep : 0);
        if (carry_.size() > keep) carry_.erase(0, carry_.size() - keep);
    }
    bool found() const { return found_; }

private:
    // A UTF-16 match at an odd offset counts here as well. It only causes the item to be read into
    // memory; ResolveMacros then checks the alignment before it changes anything.
    bool Holds(std::string_view s) const { return s.find(narrow_) != std::string_view::npos || s.find(wide_) != std::string_view::npos; }
    const std::string narrow_ = "<!ENTITY ", wide_ = BytesOf(u"<!ENTITY ");
    std::string carry_;
    bool found_ = false;
};

bool NamesStore(std::u16string_view url) {
    return StartsWithNoCase(url, u"qvpufile://") || StartsWithNoCase(url, u"qvpuzip://") || StartsWithNoCase(url, u"qvpusam://");
}

}  // namespace

std::u16string ArchiveRequest::WithHandle(std::u16string_view text) const {
    std::u16string out(text);
    // With an empty token the search text below would be a bare ":", and each colon in the text
    // would be replaced.
    if (securityToken_.empty()) return out;
    std::u16string token = u":" + securityToken_, handle = u":" + HandleFor(securityToken_);
    // The search goes on behind the inserted handle, so a handle that contained the token could
    // not be replaced again without end.
    for (size_t at = out.find(token); at != std::u16string::npos; at = out.find(token, at + handle.size()))
        out.replace(at, token.size(), handle);
    return out;
}

HRESULT ArchiveRequest::LoadServicesScript(std::u16string_view path) {
    std::string text;
    bool wrapped = EqualsNoCase(path, u"QVPBrowserControlServices.htc");
    // Under this name the script is served as markup and needs the element around it; under other
    // names the bare script is returned.
    if (wrapped) text = "<script>";
    text += ServicesScript();
    struct utsname u {};
    unsigned major = 0, minor = 0, build = 0;
    // A release of "6.8.0-45-generic" gives 6, 8 and 0. Numbers that cannot be read stay 0.
    if (::uname(&u) == 0) std::sscanf(u.release, "%u.%u.%u", &major, &minor, &build);
    // The line breaks keep the assignment off the script's last line. Each following piece starts
    // with the ";" that ends the one before it. These lines must come after the script, as they
    // set members of _Environment_.
    text += "\n\n_Environment_.loglevel=" + std::to_string(LogLevel());
    text += ";\n_Environment_.version=new Array();\n_Environment_.version['major']=" + std::to_string(major);
    text += ";\n_Environment_.version['minor']=" + std::to_string(minor);
    text += ";\n_Environment_.version['build']=" + std::to_string(build);
    text += ";\n_Environment_.version['platform']=2";
    text += ";\n";
    if (wrapped) text += "</script>";
    content_ = std::move(text);
    return S_OK;
}

HRESULT ArchiveRequest::ProcessContent() {
    std::string head;
    if (fd_ >= 0) {
        // The item stays in its file unless a macro or a directive may rewrite
        // it, so that a plain document is held nowhere in memory.
        EntityScan scan;
        int error = ReadChunks(fd_, [&](std::string_view chunk) {
            // Gathers the first 512 bytes even when reads return less. The directive is looked for
            // only in these, while the entity scan sees the whole item.
            if (head.size() < 512) head.append(chunk.substr(0, 512 - head.size()));
            scan.Feed(chunk);
        });
        if (!error && (scan.found() || head.find(kMarker) != std::string::npos || HasWideText(head, kMarker))) {
            content_.reserve(static_cast<size_t>(Size()));
            error = ReadChunks(fd_, [&](std::string_view chunk) { content_.append(chunk); });
            if (!error) {
                // From here on content_ is the item, and reading starts again from its beginning.
                CloseFile();
                readOffset_ = 0;
            }
        }
        if (error) {
            QV_LOG(1, "CArchiveProtocolHandler::Start - error: the item cannot be read | errno=%d", error);
            return kReadFault;
        }
    } else {
        head = content_.substr(0, 512);
    }
    head.append(8, '\0');
    QV_LOG(0x2000, "CArchiveProtocolHandler::Start - Scanning for Ticket Manager Directive.");
    // The head was copied before this call, so the directive is later read with its entities
    // unexpanded; LoadDirectiveSequence replaces the ones it knows itself.
    ResolveMacros();
    // A file still open here held neither a macro nor a directive marker, so there is nothing to
    // dispatch and it is served from disk.
    return fd_ >= 0 ? S_OK : ProcessTicketDirective(head);
}

void ArchiveRequest::ResolveMacros() {
    QV_LOG(0x2010, "CArchiveProtocolHandler::ResolveMacros");
    if (content_.size() >= 6) {
        std::string kept = content_.substr(content_.size() - 2);
        // The last two bytes are left out of the expansion and put back unchanged: 100 bytes give
        // a body of 98. The body is a view into content_, so both branches finish building the new
        // text before they assign it.
        std::string_view body(content_.data(), content_.size() - 2);
        // Documents receive the handle in place of the security token, within ContextPath too.
        // SecurityToken has to stay last, because the logging loop below stops after four entries
        // to keep it out of the log.
        std::vector<Macro> macros = {
            {"RootDir", Slashed(RootDir())},
            {"BasePath", Slashed(urlBase_)},
            {"ContextPath", Slashed(WithHandle(contextPath_))},
            {"Resource", Slashed(resource_)},
            {"SecurityToken", HandleFor(securityToken_)},
        };
        bool changed = false;
        if (body.find("<!ENTITY ") != std::string_view::npos) {
            content_ = Expand<char>(body, macros, &Utf8Of) + kept;
            changed = true;
        } else if (HasWideText(body, "<!ENTITY ")) {
            // A body of 99 bytes makes 49 UTF-16 units; the byte left over is saved here and put
            // back after the expanded text.
            std::string odd = body.size() % 2 ? std::string(1, body.back()) : std::string();
            content_ = BytesOf(Expand<char16_t>(WideOf(body), macros, &Same)) + odd + kept;
            changed = true;
        }
        if (changed)
            for (size_t i = 0; i < 4; ++i)
                QV_LOG(0x2000, "CArchiveProtocolHandler::ResolveMacros | %s=%S", macros[i].name, macros[i].value.c_str());
    }
    QV_LOG(0x2010, "CArchiveProtocolHandler::ResolveMacros Exit");
}

HRESULT ArchiveRequest::ProcessTicketDirective(const std::string& head) {
    std::u16string instruction;
    bool wide = false;
    // The 8-bit form is tried first. The UTF-16 form is tried only if the 8-bit marker is absent
    // altogether; one that stands inside a comment ends the search, and the document is served as
    // it is.
    size_t at = FindDirective<char>(head);
    if (at != std::string::npos) {
        // A marker without "?>" in the head sets the position to npos - 1. That passes the "not
        // found" test below with an empty instruction, so the case ends in the warning, and the
        // document is served undispatched.
        size_t end = head.find("?>", at);
        if (end != std::string::npos) instruction = qv::ToUtf16(head.substr(at, end - at));
        else at = std::string::npos - 1;
    } else if (head.find(kMarker) == std::string::npos) {
        std::u16string w = WideOf(head);
        at = FindDirective<char16_t>(w);
        if (at == std::u16string::npos) return S_OK;
        wide = true;
        size_t end = w.find(u"?>", at);
        if (end != std::u16string::npos) instruction = w.substr(at, end - at);
        else at = std::string::npos - 1;
    } else {
        return S_OK;
    }
    if (at == std::string::npos) return S_OK;
    QV_LOG(0x2000, "CArchiveProtocolHandler::Start - Ticket Manager Dispatch Directive Detected.");
    qv::ComPtr<IXMLDataUnion> data;
    qv::ComPtr<IXMLDispatcher> dispatcher;
    // Both objects are created before the instruction is examined, so a failure here fails the
    // request even where no dispatch would have followed.
    HRESULT hr = data.CoCreateInstance(CLSID_XMLDataUnion, CLSCTX_ALL);
    if (SUCCEEDED(hr)) hr = dispatcher.CoCreateInstance(CLSID_XMLDispatcher, CLSCTX_ALL);
    if (FAILED(hr)) {
        QV_LOG(1, "CArchiveProtocolHandler::Start - error: Ticket Manager object creation failed!!!");
        return hr;
    }
    if (instruction.empty()) {
        QV_LOG(2, "CArchiveProtocolHandler::LoadDirectiveSequence - warning: no processing instruction detected!!!");
        return S_OK;
    }
    std::u16string context = requestUrl_.substr(0, requestUrl_.find_first_of(u"?#"));
    qv::ComPtr<IXMLDataUnion> sequence;
    if (FAILED(LoadDirectiveSequence(instruction, sequence.put(), context))) return S_OK;  // served without dispatch
    std::u16string text = wide ? WideOf(content_) : DecodedText(content_);
    data->put_xml(qv::Bstr(text));
    std::u16string fileId = WithHandle(context);
    QV_LOG(0x2000, "CArchiveProtocolHandler::Start - XMLDataUnion xmlfileid=%S", Redacted(context).c_str());
    data->put_xmlfileid(qv::Bstr(fileId));
    // The text has been handed to data by now, so the bytes are let go before the dispatch. If
    // ProcessXML fails, there is no original left to serve, and the error is returned.
    content_.clear();
    std::u16string lang = ResolveUserLanguage();
    // The language follows the directive's own parameters: "a=1" with language "de" becomes
    // "a=1,Lang=de". Debug is added only when both log bits are set.
    paramString_ += (paramString_.empty() ? u"Lang=" : u",Lang=") + lang;
    uint32_t level = LogLevel();
    if ((level & 0x400) && (level & 0x40)) paramString_ += u",Debug=true";
    ULONG options = (level & 0x10000) ? 0 : 1;
    QV_LOG(0x2040, "CArchiveProtocolHandler::Start - Invoking ProcessXML | xmlfileid=%S | paramstring=%S | options=%d",
            Redacted(context).c_str(), paramString_.c_str(), static_cast<int>(options));
    qv::Bstr result;
    hr = dispatcher->ProcessXML(sequence.get(), data.get(), qv::Bstr(paramString_), options, qv::Bstr(u""), result.put());
    if (FAILED(hr)) {
        QV_LOG(1, "CArchiveProtocolHandler::Start - error: ProcessXML failed | urlbase=%S | resource=%S | contextpath=%S | hr=0x%X",
                urlBase_.c_str(), resource_.c_str(), Redacted(contextPath_).c_str(), static_cast<unsigned>(hr));
        return hr;
    }
    QV_LOG(0x2040, "CArchiveProtocolHandler::Start - ProcessXML succeeded");
    qv::Bstr xml;
    hr = data->get_xml(xml.put());
    if (FAILED(hr)) return hr;
    // The text served is the one data holds after the dispatch, written back in the width the
    // directive was found in.
    content_ = wide ? BytesOf(xml.view()) : xml.utf8();
    wide_ = wide;
    readOffset_ = 0;
    return S_OK;
}

HRESULT ArchiveRequest::LoadDirectiveSequence(const std::u16string& instruction, IXMLDataUnion** sequenceTicket,
                                              const std::u16string& context) {
    QV_LOG(0x2010, "CArchiveProtocolHandler::LoadDirectiveSequence Enter | context=%S | paramstring=%S", Redacted(context).c_str(),
            paramString_.c_str());
    // Stays a failure until a ticket has been handed over. The caller then drops the dispatch and
    // serves the document itself.
    HRESULT hr = E_FAIL;
    std::u16string params, seq;
    // Added before the sequence is looked at, so the parameters stay in paramString_ even if the
    // sequence cannot be loaded.
    if (Attribute(instruction, u"directiveparams", params) && !params.empty())
        paramString_ += (paramString_.empty() ? u"" : u",") + params;
    if (Attribute(instruction, u"directivesequence", seq)) {
        ReplaceFirst(seq, u"&SecurityToken;", HandleFor(securityToken_));
        ReplaceFirst(seq, u"&RootDir;", RootDir());
        // Tested before the name is combined with the context, since a full store URL must not be
        // combined. A relative name inside a store document counts as in the store through the
        // context.
        bool seqIsUrl = NamesStore(seq);
        bool inStore = seqIsUrl || NamesStore(context);
        if (!seqIsUrl && !seq.empty() && seq[0] != u'/' && seq[0] != u'\\') {
            std::u16string combined;
            if (CombineUrl(context, seq, combined) == 0 && !combined.empty()) seq = combined;
        }
        QV_LOG(0x2000, "CArchiveProtocolHandler::LoadDirectiveSequence | directivesequence=%S | directiveparams=%S",
                Redacted(seq).c_str(), params.c_str());
        qv::ComPtr<IXMLDataUnion> ticket;
        if (seq.empty()) {
            QV_LOG(1, "CArchiveProtocolHandler::LoadDirectiveSequence - error: directivesequence is empty string");
        } else if (FAILED(ticket.CoCreateInstance(CLSID_XMLDataUnion, CLSCTX_ALL))) {
            QV_LOG(1, "CArchiveProtocolHandler::LoadDirectiveSequence - error: unable to create directive sequence object!!!");
        } else if (!inStore) {
            // Outside the stores only the name is set, and no bytes are read here. The detach
            // below passes the reference on to the caller.
            ticket->put_xmlfileid(qv::Bstr(seq));
            *sequenceTicket = ticket.detach();
            hr = S_OK;
        } else if (depth_ >= kMaxSequenceDepth) {
            // A sequence that loads itself, directly or through others, ends here.
            QV_LOG(1, "CArchiveProtocolHandler::LoadDirectiveSequence - error: directive sequences nest too deep | directivesequence=%S",
                    Redacted(seq).c_str());
        } else {
            // A store item is read through a second request of this same class, one level deeper,
            // so the depth test above ends a chain of sequences.
            ArchiveRequest nested(depth_ + 1);
            if (FAILED(nested.Start(seq, nullptr, 0))) {
                QV_LOG(1, "CArchiveProtocolHandler::LoadDirectiveSequence - error: protocol handler returned error | directivesequence=%S",
                        Redacted(seq).c_str());
            } else {
                std::string bytes;
                char block[1024];
                for (;;) {
                    ULONG got = 0;
                    HRESULT r = nested.Read(block, sizeof block, &got);
                    // The block is appended before the result is tested, so bytes that arrive
                    // together with a closing status are kept. With full blocks, 2500 bytes come
                    // as 1024, 1024 and 452. Since got is reset each round, a call that sets
                    // nothing adds nothing and ends the loop.
                    bytes.append(block, got);
                    if (r != S_OK || got == 0) break;
                }
                ticket->put_xml(qv::Bstr(DecodedText(bytes)));
                ticket->put_xmlfileid(qv::Bstr(seq));
                *sequenceTicket = ticket.detach();
                hr = S_OK;
            }
        }
    }
    QV_LOG(0x2010, "CArchiveProtocolHandler::LoadDirectiveSequence Exit | hr=0x%X", static_cast<unsigned>(hr));
    return hr;
}

}  // namespace browser
