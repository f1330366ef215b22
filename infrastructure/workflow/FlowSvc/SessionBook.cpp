/*
 * Keeps the table of open sessions and decides who gets one, with which role and languages. Start
 * reads the request ticket, checks the password against a registry record, settles role and
 * languages and stores an entry; Resolve and End later find it by the id in a ticket. Each use of
 * the table first drops entries that were idle too long. One lock guards the entries and the
 * languages kept from the last description read, and it is not held while XML is parsed or a
 * password is checked. Refusals travel as SessionError, but Resolve answers with nothing and
 * HasRole with false.
 */
#include "SessionBook.h"

#include <pthread.h>
#include <strings.h>
#include <sys/random.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include "base/strconv.h"
#include "common/Logging.h"
#include "common/XMLDomHelpers.h"
#include "common/XmlText.h"
#include "crypto/crypto.h"
#include "registry/registry.h"

namespace flowsvc {
namespace {

// Ends the current operation with a code and a name. In the service, SessionBoundary turns the two
// into the last error.
[[noreturn]] void Refuse(HRESULT code, const char* name) { throw SessionError{code, name}; }

std::optional<std::u16string> ReadText(HKEY root, const std::u16string& key, const char16_t* name) {
    // A room that holds a password record or an account name: one read of
    // the registry where asking for the size first made two.
    std::u16string text(128, u'\0');
    // The registry counts in bytes and includes the terminator, hence the conversions between cb
    // and characters below.
    DWORD cb = static_cast<DWORD>(text.size() * sizeof(char16_t));
    LONG rc = RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, text.data(), &cb);
    // A longer value is read once more with the size just reported. An odd byte count is rounded
    // up: 301 bytes need 151 characters. If the value grows again in between, the second read
    // fails and the result is empty.
    if (rc == ERROR_MORE_DATA) {
        text.assign((cb + 1) / 2, u'\0');
        cb = static_cast<DWORD>(text.size() * sizeof(char16_t));
        rc = RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, text.data(), &cb);
    }
    if (rc != ERROR_SUCCESS || cb < 2) return std::nullopt;
    // Cut to what was read, then to the text before the terminator: "abc" arrives as 8 bytes,
    // which is 4 characters, and ends as 3.
    text.resize(cb / 2);
    while (!text.empty() && text.back() == u'\0') text.pop_back();
    return text;
}

// A value that is missing or is not a DWORD gives nothing, so the caller keeps its default.
std::optional<DWORD> ReadNumber(const char16_t* name) {
    DWORD value = 0, cb = sizeof value;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kSettingsKey, name, RRF_RT_REG_DWORD, nullptr, &value, &cb) != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

// Null means that the text is not well-formed, which each caller judges in its own way; failing to
// get a document at all throws.
qv::ComPtr<IXMLDOMDocument2> Load(std::u16string_view text) {
    auto doc = qv::dom::CreateDocument();
    if (!doc) Refuse(kInvalidState, "InternalError");
    if (!qv::dom::LoadXml(doc.get(), text)) return nullptr;
    return doc;
}

// Elements without text are kept as empty strings, so the count matches the nodes found. No match
// gives an empty vector.
std::vector<std::u16string> Texts(IXMLDOMNode* base, std::u16string_view xpath) {
    std::vector<std::u16string> out;
    auto list = qv::dom::SelectNodes(base, xpath);
    for (long i = 0, n = list ? qv::dom::Length(list.get()) : 0; i < n; ++i)
        out.push_back(qv::dom::Text(qv::dom::Item(list.get(), i).get()));
    return out;
}

// Tells "no such element" (nothing) from "an empty element" (empty text). Two nodes "en" and "de"
// give "en,de".
std::optional<std::u16string> Joined(IXMLDOMNode* base, std::u16string_view xpath) {
    auto texts = Texts(base, xpath);
    if (texts.empty()) return std::nullopt;
    std::u16string joined;
    for (size_t i = 0; i < texts.size(); ++i) joined += (i ? u"," : u"") + texts[i];
    return joined;
}

// Session IDs draw their bytes from the system's random source for many IDs
// at a time; what an ID used is wiped, and a forked child draws afresh.
class IdDraws {
public:
    // The object is never deleted, so it stays usable for the fork handler and for late callers
    // during exit. The handler is registered once, along with the object.
    static IdDraws& Get() {
        static IdDraws* draws = [] {
            auto* d = new IdDraws;
            pthread_atfork(nullptr, nullptr, [] { Get().forked_ = true; });
            return d;
        }();
        return *draws;
    }
    bool Next(GUID& g) {
        std::lock_guard<std::mutex> hold(lock_);
        // A forked child starts with a copy of the parent's unused bytes. If it did not throw them
        // away, parent and child would hand out the same session ids.
        if (forked_) {
            forked_ = false;
            std::memset(bytes_, 0, sizeof bytes_);
            used_ = sizeof bytes_;
        }
        if (used_ == sizeof bytes_) {
            for (size_t got = 0; got < sizeof bytes_;) {
                // getrandom may be interrupted or give fewer bytes than asked, so the loop goes on
                // until the buffer is full. On a real error used_ still stands at the end, and the
                // next call fills the whole buffer again.
                ssize_t r = getrandom(bytes_ + got, sizeof bytes_ - got, 0);
                if (r < 0 && errno == EINTR) continue;
                if (r < 0) return false;
                got += static_cast<size_t>(r);
            }
            used_ = 0;
        }
        std::memcpy(&g, bytes_ + used_, sizeof g);
        // Wiped at once, so that the buffer holds only bytes no id has used yet.
        std::memset(bytes_ + used_, 0, sizeof g);
        used_ += sizeof g;
        return true;
    }

private:
    std::mutex lock_;
    // Room for 32 ids of 16 bytes. The size must stay a multiple of sizeof(GUID), because Next
    // refills only when used_ hits the end exactly.
    unsigned char bytes_[16 * 32];
    // Starts at the end, so that the first Next fills the buffer.
    size_t used_ = sizeof bytes_;
    bool forked_ = false;
};

}  // namespace

std::u16string GuidText(const GUID& g) {
    // 38 characters with the braces, plus the terminator. Skipping the first brace and taking 36
    // leaves the bare id.
    OLECHAR braced[39];
    StringFromGUID2(g, braced, 39);
    return std::u16string(braced + 1, 36);
}

std::u16string NewSessionId() {
    GUID g{};
    if (!IdDraws::Get().Next(g)) Refuse(kInvalidState, "InternalError");
    // Only the marker bits are replaced and the rest stays random: a Data3 of 0xABCD becomes
    // 0x4BCD, and a first Data4 byte of 0xFF becomes 0xBF.
    g.Data3 = static_cast<uint16_t>((g.Data3 & 0x0FFF) | 0x4000);   // version 4
    g.Data4[0] = static_cast<uint8_t>((g.Data4[0] & 0x3F) | 0x80);  // RFC 4122 variant
    return GuidText(g);
}

namespace {

// Whether text is written as it stands in element content: printable ASCII
// without markup characters, and not empty (an empty element is "<name/>").
bool Plain(std::u16string_view text) {
    if (text.empty()) return false;
    for (char16_t c : text)
        if (c < 0x20 || c > 0x7E || c == u'&' || c == u'<' || c == u'>') return false;
    return true;
}

// A ticket that is only a SessionID element around letters, digits and "-"
// (what this service hands out) names that id; such a ticket reads the same
// without a parse.
std::optional<std::u16string> PlainTicketId(std::u16string_view t) {
    static constexpr std::u16string_view kOpen = u"<SessionID>", kClose = u"</SessionID>";
    // The tags take 11 and 12 characters, so a ticket of 23 or fewer has no id between them. It
    // goes to the parse, which names the proper error.
    if (t.size() <= kOpen.size() + kClose.size() || !t.starts_with(kOpen) || !t.ends_with(kClose)) return std::nullopt;
    const std::u16string_view id = t.substr(kOpen.size(), t.size() - kOpen.size() - kClose.size());
    for (char16_t c : id)
        if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'-'))
            return std::nullopt;
    return std::u16string(id);
}

// Appends <name>text</name> under parent; the text stays text whatever it holds.
void AddElement(IXMLDOMDocument* doc, IXMLDOMNode* parent, std::u16string_view name, std::u16string_view text) {
    auto e = qv::dom::CreateElement(doc, name);
    if (!e) Refuse(kInvalidState, "InternalError");
    auto node = CPComPtr<IXMLDOMNode>::QueryFrom(e.get());
    // Without a text node the element is written as an empty one.
    if (!text.empty()) qv::dom::SetText(node.Get(), text);
    qv::dom::AppendChild(parent, node.Get());
}

}  // namespace

// A missing or zero number keeps the default. Zero would be useless for both: an idle time of 0
// drops each session at the next access, and a limit of 0 refuses each new one.
SessionSettings SessionSettings::Read() {
    SessionSettings s;
    if (auto admin = ReadText(HKEY_LOCAL_MACHINE, kSettingsKey, kServiceAdmin)) s.adminAccount = *admin;
    if (auto idle = ReadNumber(u"SessionIdleSeconds"); idle && *idle > 0) s.idle = std::chrono::seconds(*idle);
    if (auto most = ReadNumber(u"MaxSessions"); most && *most > 0) s.maxSessions = *most;
    return s;
}

// Finds the account in a name that may carry a domain: "DOM\ann" and "DOM\ann\x" both give "ann".
// With one piece alone, "ann\" gives "ann", while "\ann" keeps its leading backslash.
std::u16string AccountName(std::u16string_view user) {
    std::vector<std::u16string_view> pieces;
    size_t i = 0;
    while (i < user.size()) {
        while (i < user.size() && user[i] == u'\\') ++i;
        size_t j = i;
        while (j < user.size() && user[j] != u'\\') ++j;
        if (j > i) pieces.push_back(user.substr(i, j - i));
        i = j;
    }
    if (pieces.size() >= 2) return std::u16string(pieces[1]);
    // One piece: up to the first "\" after it, any leading "\" kept.
    size_t start = 0;
    while (start < user.size() && user[start] == u'\\') ++start;
    // Without a further backslash end is npos, and substr then takes the whole name.
    size_t end = user.find(u'\\', start);
    return std::u16string(user.substr(0, end));
}

// Checks a password against a record of the form "pbkdf2-sha256$iterations$salt$hash", with salt
// and hash in Base64. A record that departs from this form in any part never matches.
bool RecordMatches(std::string_view t, std::string_view password) {
    static constexpr std::string_view kPrefix = "pbkdf2-sha256$";
    if (t.substr(0, kPrefix.size()) != kPrefix) return false;
    t.remove_prefix(kPrefix.size());
    size_t a = t.find('$');
    // Between 1 and 8 digits: at most 99999999, so the sum below cannot overflow 32 bits. In
    // "100000$..." the first "$" is at 6.
    if (a == std::string_view::npos || a == 0 || a > 8) return false;
    uint32_t iterations = 0;
    for (char c : t.substr(0, a)) {
        if (c < '0' || c > '9') return false;
        iterations = iterations * 10 + uint32_t(c - '0');
    }
    // Bounds the work that a single check can cost.
    if (iterations == 0 || iterations > 10000000) return false;
    size_t b = t.find('$', a + 1);
    if (b == std::string_view::npos) return false;
    auto salt = qv::crypto::Base64Decode(t.substr(a + 1, b - a - 1));
    auto hash = qv::crypto::Base64Decode(t.substr(b + 1));
    // 32 bytes is the length of a SHA-256 result; a shorter stored hash would make a match easier.
    if (!salt || !hash || salt->empty() || hash->size() != 32) return false;
    auto made = qv::crypto::Pbkdf2Sha256(password, *salt, iterations, hash->size());
    // The time of the comparison does not depend on how many leading bytes agree.
    return qv::crypto::EqualConstantTime(made, *hash);
}

bool PasswordVerifies(std::u16string_view userName, std::u16string_view password) {
    // An empty value name would read the key's default value, so it is refused before the registry
    // is asked.
    if (userName.empty()) return false;
    const std::u16string key = std::u16string(kSettingsKey) + u"\\Credentials";
    // The record is stored under the user name as given, domain included, and not under the
    // shorter form from AccountName.
    auto record = ReadText(HKEY_LOCAL_MACHINE, key, std::u16string(userName).c_str());
    return record && RecordMatches(qv::ToUtf8(*record), qv::ToUtf8(password));
}

// The result follows the order of supported, not that of the request: with "en", "de", "fr"
// supported, a request for "fr", "en" grants "en", "fr". Nothing is returned if no language
// matches, or if the one that must be satisfied is not among the matches.
std::optional<std::vector<std::u16string>> GrantLanguages(const std::vector<std::u16string>& supported,
                                                          const LanguageRequest& request) {
    std::vector<std::u16string> granted;
    bool satisfied = false;
    for (const auto& s : supported)
        for (const auto& r : request.requested)
            if (r == s) {
                granted.push_back(s);
                if (request.mustSatisfy && *request.mustSatisfy == r) satisfied = true;
            }
    if (granted.empty()) return std::nullopt;
    if (request.mustSatisfy && !satisfied) return std::nullopt;
    return granted;
}

ServiceLanguages ReadServiceLanguages(std::u16string_view description, std::u16string_view serviceId) {
    auto doc = Load(description);
    if (!doc) Refuse(kInvalidState, "InternalError");
    ServiceLanguages out;
    const std::u16string path =
        u"//Services/Service[@id=" + qv::XPathLiteral(serviceId) + u"]/Session/Languages/Language";
    for (auto& text : Texts(doc.get(), path))
        if (!text.empty()) out.supported.push_back(std::move(text));
    // Empty if the description marks no default; a session that asks for no language then gets an
    // empty one.
    out.defaultLanguage = Joined(doc.get(), u"//Language[@default=\"true\"]").value_or(u"");
    return out;
}

// Gets the id out of a ticket, by plain comparison where the form allows it and by a parse
// otherwise. Text that is not XML is refused as "InvalidParameter", and XML without an id as
// "InvalidSessionID".
std::u16string SessionIdOf(std::u16string_view ticket) {
    if (auto id = PlainTicketId(ticket)) return *id;
    auto doc = Load(ticket);
    if (!doc) Refuse(kInvalidState, "InvalidParameter");
    // Several ids in one ticket are joined with a comma, and such text matches no session, since
    // stored ids hold only hex digits and "-".
    auto id = Joined(doc.get(), u"//SessionID");
    if (!id || id->empty()) Refuse(kInvalidSession, "InvalidSessionID");
    return *id;
}

std::optional<SessionRequest> ReadSessionRequest(std::u16string_view requestTicket) {
    auto request = Load(requestTicket);
    if (!request) return std::nullopt;
    SessionRequest out;
    // userName stays unset when the element is missing, which Start refuses, and is empty when the
    // element is there without text.
    if (auto user = qv::dom::SelectSingle(request.get(), u"//UserNameToken")) out.userName = qv::dom::Text(user.get());
    if (auto password = qv::dom::SelectSingle(request.get(), u"//Password")) out.password = qv::dom::Text(password.get());
    out.languages = Texts(request.get(), u"//RequestedLanguage");
    out.mustSatisfy = Joined(request.get(), u"//RequestedLanguage[@MustSatisfy=\"true\"]");
    return out;
}

// Reads a simple request ticket in one pass, without building a document. Nothing as a result does
// not mean that the ticket is bad, only that it needs the parse; Start then calls
// ReadSessionRequest. Whatever is accepted here must give the same fields as that parse, so when
// in doubt this scanner has to decline.
std::optional<SessionRequest> PlainSessionRequest(std::u16string_view t) {
    constexpr size_t kDeepest = 16;
    auto nameStart = [](char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_'; };
    auto nameChar = [&](char16_t c) { return nameStart(c) || (c >= u'0' && c <= u'9') || c == u'.' || c == u'-'; };
    // Printable ASCII that stands for itself in text and attribute values,
    // with nothing a parse would change or strip (no white space at all).
    auto plainChar = [](char16_t c) { return c > 0x20 && c < 0x7F && c != u'<' && c != u'&' && c != u'>' && c != u']'; };
    // Moves i past the name it returns. If no name starts there, the result is empty and i does
    // not move.
    auto name = [&](size_t& i) -> std::u16string_view {
        const size_t at = i;
        if (i >= t.size() || !nameStart(t[i])) return {};
        while (i < t.size() && nameChar(t[i])) ++i;
        return t.substr(at, i - at);
    };
    // One element that is still open; parent turns true once it has a child element. name points
    // into the ticket.
    struct Open {
        std::u16string_view name;
        bool mustSatisfy;
        bool parent;
    };
    std::vector<Open> open;
    open.reserve(kDeepest);
    SessionRequest out;
    bool rootDone = false;
    // textStart is the place just after the last tag. In "<r><Password>ab</Password></r>" the
    // second tag ends at 12, so textStart is 13; the closing tag begins at 15, and the text is the
    // 2 characters from 13.
    size_t i = 0, textStart = 0;
    while (i < t.size()) {
        if (t[i] != u'<') {
            if (open.empty() || !plainChar(t[i])) return std::nullopt;
            ++i;
            continue;
        }
        const bool closing = i + 1 < t.size() && t[i + 1] == u'/';
        size_t j = i + (closing ? 2 : 1);
        const std::u16string_view tag = name(j);
        if (tag.empty()) return std::nullopt;
        if (closing) {
            // A closing tag must match the innermost open element and have nothing between its
            // name and ">".
            if (j >= t.size() || t[j] != u'>' || open.empty() || open.back().name != tag) return std::nullopt;
            const std::u16string_view text = t.substr(textStart, i - textStart);
            const Open element = open.back();
            // Text beside child elements is left to the parse.
            if (element.parent && !text.empty()) return std::nullopt;
            if (!element.parent) {
                // The first element of a name wins, as with SelectSingle in the parse.
                if (tag == u"UserNameToken" && !out.userName) out.userName = std::u16string(text);
                else if (tag == u"Password" && !out.password) out.password = std::u16string(text);
                else if (tag == u"RequestedLanguage") {
                    out.languages.emplace_back(text);
                    // Several marked languages are joined with commas, as Joined does for the
                    // parsed ticket.
                    if (element.mustSatisfy) out.mustSatisfy = out.mustSatisfy ? *out.mustSatisfy + u"," + std::u16string(text)
                                                                               : std::u16string(text);
                }
            }
            open.pop_back();
            if (open.empty()) rootDone = true;
            textStart = j + 1;
        } else {
            // Declines a second root element and anything nested deeper than 16 levels.
            if (rootDone || open.size() >= kDeepest) return std::nullopt;
            if (!open.empty()) {
                // Text before a child, or a child of an element read for its text.
                const std::u16string_view parent = open.back().name;
                // A parse would count a child's text as part of its parent's, so an element read
                // for its text may not have children here.
                if (i != textStart || parent == u"UserNameToken" || parent == u"Password" || parent == u"RequestedLanguage")
                    return std::nullopt;
                open.back().parent = true;
            }
            bool mustSatisfy = false;
            // Accepts one attribute after a single space. A second attribute, more space or "/>"
            // fails the test for ">" below and leaves the ticket to the parse.
            if (j < t.size() && t[j] == u' ') {
                ++j;
                const std::u16string_view attribute = name(j);
                // Names that begin with "xml" include namespace declarations, which would change
                // what the parse's queries match.
                if (attribute.empty() || attribute.starts_with(u"xml") || j + 1 >= t.size() || t[j] != u'=' ||
                    (t[j + 1] != u'\'' && t[j + 1] != u'"'))
                    return std::nullopt;
                const char16_t quote = t[j + 1];
                const size_t valueAt = j + 2;
                size_t k = valueAt;
                while (k < t.size() && t[k] != quote) {
                    if (!plainChar(t[k]) || t[k] == u'\'' || t[k] == u'"') return std::nullopt;
                    ++k;
                }
                if (k >= t.size()) return std::nullopt;
                mustSatisfy = attribute == u"MustSatisfy" && t.substr(valueAt, k - valueAt) == u"true";
                j = k + 1;
            }
            if (j >= t.size() || t[j] != u'>') return std::nullopt;
            open.push_back({tag, mustSatisfy, false});
            textStart = j + 1;
        }
        i = j + 1;
    }
    // Covers empty input and elements that were never closed.
    if (!rootDone || !open.empty()) return std::nullopt;
    return out;
}

std::u16string SessionBook::Start(std::u16string_view requestTicket, std::u16string_view description,
                                  std::u16string_view serviceId) {
    // Without a version the kept languages can be matched only by comparing the description's
    // text.
    return Start(requestTicket, DescriptionRead{std::nullopt, [&] { return std::u16string(description); }}, serviceId);
}

// Order of work: description text if needed, request, credentials, languages, and only then the id
// and the table. An entry is therefore stored only when all else has succeeded.
std::u16string SessionBook::Start(std::u16string_view requestTicket, const DescriptionRead& description,
                                  std::u16string_view serviceId) {
    ServiceLanguages offered;
    std::optional<std::u16string> text;
    // The text is fetched only when the kept languages do not fit this version and service. text
    // stays unset otherwise, and that decides the branch further down.
    if (!KeptLanguages(description.version, serviceId, offered)) text = description.text();
    std::optional<SessionRequest> request = PlainSessionRequest(requestTicket);
    if (!request) request = ReadSessionRequest(requestTicket);
    if (!request) Refuse(kInvalidState, "InternalError");
    if (!request->userName) {
        QV_LOG(1, "%s - invalid session request ticket: missing username tag", "CWFServiceWrapper::CheckCredentialsRoles");
        Refuse(kInvalidSession, "InvalidSessionRequestTicket");
    }
    const std::u16string userName = *request->userName;
    // A wrong or missing password does not refuse the session; it only rules out the ServiceAdmin
    // role and leaves the session a guest.
    const bool verified = request->password && PasswordVerifies(userName, *request->password);
    const std::u16string account = AccountName(userName);
    // Needs a verified password, a configured administrator and a matching account name, whatever
    // its case. The sizes are compared first because strcasecmp stops at an embedded null
    // character and could take a longer name for a match.
    const bool admin = verified && !settings_.adminAccount.empty() &&
                       qv::ToUtf8(account).size() == qv::ToUtf8(settings_.adminAccount).size() &&
                       strcasecmp(qv::ToUtf8(account).c_str(), qv::ToUtf8(settings_.adminAccount).c_str()) == 0;

    if (text) offered = LanguagesOf(std::move(*text), description.version, serviceId);
    std::vector<std::u16string> languages;
    LanguageRequest asked{std::move(request->languages), std::move(request->mustSatisfy)};
    if (asked.requested.empty()) {
        languages.push_back(offered.defaultLanguage);
    } else {
        auto granted = GrantLanguages(offered.supported, asked);
        if (!granted) {
            QV_LOG(1, "%s - error retrieving the session languages", "CWFServiceWrapper::CheckLanguages");
            Refuse(kInvalidState, "LanguageNotSupported");
        }
        languages = std::move(*granted);
    }

    const std::u16string id = NewSessionId();
    const std::u16string content = SessionContent(id, userName, admin ? kServiceAdmin : kGuest, languages);

    std::lock_guard<std::mutex> hold(lock_);
    // Idle sessions go before the count is taken, so that they do not use up places under the
    // limit.
    DropIdle(Clock::now());
    if (sessions_.size() >= settings_.maxSessions) {
        QV_LOG(1, "%s - Error storing the session info within the session map", "CWFServiceWrapper::StartSession");
        Refuse(kInvalidState, "InternalError");
    }
    sessions_.push_back({id, content, Clock::now()});
    std::u16string result;
    // 41 is the length of the two tags, 20 and 21.
    result.reserve(content.size() + 41);
    result.append(u"<StartSessionResult>").append(content).append(u"</StartSessionResult>");
    return result;
}

std::u16string SessionContent(std::u16string_view id, std::u16string_view userName, std::u16string_view role,
                              const std::vector<std::u16string>& languages) {
    // Values that need no escaping are simply joined. If a single one does, or is empty, the whole
    // text is built by the DOM: the name "a&b" comes out as "<Name>a&amp;b</Name>".
    bool plain = Plain(id) && Plain(userName) && Plain(role);
    for (const auto& l : languages) plain = plain && Plain(l);
    if (plain) {
        // The fixed tags take 63 characters and each pair of language tags 35, so the text is
        // built without growing.
        size_t size = id.size() + userName.size() + role.size() + 64;
        for (const auto& l : languages) size += l.size() + 35;
        std::u16string content;
        content.reserve(size);
        content.append(u"<SessionID>").append(id).append(u"</SessionID><Name>").append(userName);
        content.append(u"</Name><GrantedRole>").append(role).append(u"</GrantedRole>");
        for (const auto& l : languages) content.append(u"<SessionLanguage>").append(l).append(u"</SessionLanguage>");
        return content;
    }
    auto doc = qv::dom::CreateDocument();
    if (!doc) Refuse(kInvalidState, "InternalError");
    // This root only holds the elements together. The loop at the end writes its children without
    // it, because Start and Resolve each put their own tag around the content.
    auto root = qv::dom::CreateElement(doc.get(), u"StartSessionResult");
    auto rootNode = CPComPtr<IXMLDOMNode>::QueryFrom(root.get());
    qv::dom::AppendChild(CPComPtr<IXMLDOMNode>::QueryFrom(doc.get()).Get(), rootNode.Get());
    AddElement(doc.get(), rootNode.Get(), u"SessionID", id);
    AddElement(doc.get(), rootNode.Get(), u"Name", userName);
    AddElement(doc.get(), rootNode.Get(), u"GrantedRole", role);
    for (const auto& l : languages) AddElement(doc.get(), rootNode.Get(), u"SessionLanguage", l);
    std::u16string content;
    for (auto c = qv::dom::FirstChild(rootNode.Get()); c; c = qv::dom::NextSibling(c.get())) content += qv::dom::Xml(c.get());
    return content;
}

// Answers from memory only when a version is given and both version and service match the last
// ones kept. On false, out is left alone.
bool SessionBook::KeptLanguages(std::optional<uint64_t> version, std::u16string_view serviceId, ServiceLanguages& out) {
    if (!version) return false;
    std::lock_guard<std::mutex> hold(lock_);
    if (!offered_ || offered_->version != version || offered_->serviceId != serviceId) return false;
    out = offered_->languages;
    return true;
}

// Looks for the same text under the kept languages before parsing. This helps when the version has
// changed, or is unknown, but the description has not.
ServiceLanguages SessionBook::LanguagesOf(std::u16string description, std::optional<uint64_t> version,
                                          std::u16string_view serviceId) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (offered_ && offered_->description == description && offered_->serviceId == serviceId) {
            // The same text, read under this version: the version names it now.
            if (version) offered_->version = version;
            return offered_->languages;
        }
    }
    // Parsed without the lock, so that other sessions are not held up. Two threads may do the same
    // work; each returns its own reading and the later one is kept.
    ServiceLanguages read = ReadServiceLanguages(description, serviceId);
    std::lock_guard<std::mutex> hold(lock_);
    // There is one slot, so a different description or service replaces the former one.
    // description is moved only now, after the parse has read it.
    offered_ = Offered{std::move(description), std::u16string(serviceId), version, read};
    return read;
}

void SessionBook::End(std::u16string_view sessionTicket) {
    // Read before the lock is taken, since it may parse XML and may throw.
    const std::u16string id = SessionIdOf(sessionTicket);
    std::lock_guard<std::mutex> hold(lock_);
    DropIdle(Clock::now());
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
        if (it->id == id) {
            // Erasing invalidates the iterator, so the loop must end here; ids are unique and no
            // second entry is expected.
            sessions_.erase(it);
            return;
        }
    QV_LOG(1, "%s - There is no sessionInfo associated to this sessionID", "CWFServiceWrapper::EndSession");
    Refuse(kInvalidSession, "InvalidSessionID");
}

std::optional<std::u16string> SessionBook::Resolve(std::u16string_view sessionTicket) {
    std::u16string id;
    // Callers check sessions outside any boundary: nothing may escape.
    try {
        id = SessionIdOf(sessionTicket);
    } catch (...) {
        return std::nullopt;
    }
    std::lock_guard<std::mutex> hold(lock_);
    const auto now = Clock::now();
    // Dropped before the search, so that a lookup cannot revive a session whose time has run out.
    DropIdle(now);
    for (auto& e : sessions_)
        if (e.id == id) {
            // Each successful lookup restarts the idle time, which keeps a session in use open.
            e.used = now;
            return u"<SessionInfo>" + e.info + u"</SessionInfo>";
        }
    return std::nullopt;
}

// Looks for the role directly under SessionInfo, in the text made by SessionContent. A user name
// that contains markup was stored escaped, so it cannot pass for a GrantedRole element.
bool SessionBook::HasRole(std::u16string_view sessionInfo, std::u16string_view role) {
    try {
        auto doc = Load(sessionInfo);
        return doc &&
               qv::dom::SelectSingle(doc.get(), u"/SessionInfo[GrantedRole=" + qv::XPathLiteral(role) + u"]") != nullptr;
    } catch (...) {
        return false;  // a role that cannot be checked is not granted
    }
}

size_t SessionBook::OpenCount() {
    std::lock_guard<std::mutex> hold(lock_);
    // Only sessions still within their idle time are counted.
    DropIdle(Clock::now());
    return sessions_.size();
}

// The caller must hold lock_; taking it here as well would deadlock, because std::mutex is not
// recursive. The limit itself counts as expired: with 60 seconds, a session last used 59 seconds
// ago stays and one at 60 goes.
void SessionBook::DropIdle(Clock::time_point now) {
    std::erase_if(sessions_, [&](const Entry& e) { return now - e.used >= settings_.idle; });
}

}  // namespace flowsvc
