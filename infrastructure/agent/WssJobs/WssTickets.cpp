/*
 * Builds the XML texts sent to a WSS service and takes apart the strings that come back. The
 * ticket and document builders put values in through AppendElement, which escapes the text but
 * writes the element name as given, so names must be literals. PlainSessionID is a strict scanner
 * that gives nothing as soon as it meets markup outside its small subset, leaving such tickets to
 * a full parser. SplitServiceURI rests on SplitList and its habit of dropping empty pieces. The
 * functions share no state and can be called in any order.
 */
#include "WssTickets.h"
#include "common/DeviceNamespaces.h"
#include "common/Utf8Streams.h"
#include "common/XmlText.h"

namespace wssjobs {
namespace {

constexpr const char16_t* kSchemaHost = qv::devicens::kHost;
constexpr char16_t kXsi[] = u"http://www.w3.org/2001/XMLSchema-instance";

void AppendElement(std::u16string& out, std::u16string_view name, std::u16string_view text) {
    out.append(u"<").append(name).append(u">").append(qv::EscapeXml(text)).append(u"</").append(name).append(u">");
}

std::u16string Element(std::u16string_view name, std::u16string_view text) {
    std::u16string out;
    // The 5 counts the markup around the two names: "<", ">", "</" and ">". Escaping can make the
    // text longer than this, in which case the string simply grows.
    out.reserve(2 * name.size() + text.size() + 5);
    AppendElement(out, name, text);
    return out;
}

// The opening of a job document's root, with its schema location.
std::u16string Root(std::u16string_view name, std::u16string_view schema) {
    // The namespace is used twice, as the default namespace and as the first half of the
    // schemaLocation pair; the two must stay equal or the schema no longer applies to the root.
    // The caller appends the matching end tag itself.
    const std::u16string ns = WorkflowNamespace();
    return u"<" + std::u16string(name) + u"\txmlns=\"" + ns + u"\"\n\txmlns:xsi=\"" + kXsi + u"\"\n\txsi:schemaLocation=\"" + ns +
           u"\t../" + std::u16string(schema) + u"\">";
}

}  // namespace

std::u16string WorkflowNamespace() { return std::u16string(kSchemaHost) + u"/schemas/imaging/con/workflow/2003/08/21"; }

bool SplitServiceURI(std::string_view uri, std::string& serviceID, std::string& serviceAddress) {
    // "ab//host/x/y" splits into ab, host, x and y, giving the ID "ab" and the address "host/x/y".
    // When there are fewer than two pieces both outputs keep their old values.
    std::vector<std::string> pieces = SplitList(uri, "/");
    if (pieces.size() < 2) return false;
    serviceID = pieces[0];
    serviceAddress = pieces[1];
    for (size_t i = 2; i < pieces.size(); ++i) serviceAddress += "/" + pieces[i];
    return true;
}

std::u16string RequestTicket(std::u16string_view userName, std::u16string_view password) {
    static constexpr std::u16string_view kHead = u"<RequestTicket><RequestedCredentials>";
    static constexpr std::u16string_view kTail =
        u"</RequestedCredentials>"
        u"<RequestedLanguage MustSatisfy='true'>en-US</RequestedLanguage>"
        u"<RequestedLanguage>en-UK</RequestedLanguage>"
        u"<RequestedRole MustSatisfy='true'>ServiceAdmin</RequestedRole>"
        u"<RequestedRole>Guest"
        u"</RequestedRole></RequestTicket>";
    std::u16string out;
    // The 64 covers the tags of the two added elements, 31 characters for UserNameToken and 21 for
    // Password, with a little to spare for escaped characters.
    out.reserve(kHead.size() + kTail.size() + userName.size() + password.size() + 64);
    out.append(kHead);
    AppendElement(out, u"UserNameToken", userName);
    AppendElement(out, u"Password", password);
    out.append(kTail);
    return out;
}

std::u16string SessionInfoTicket(std::u16string_view sessionID) { return Element(u"SessionID", sessionID); }

std::u16string QueryJobStatusDocument(std::u16string_view jobURI) {
    // The XML declaration must be the very first characters of a document, so nothing may be put
    // before it.
    return u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + Root(u"queryJobStatus", u"queryJobStatusTicket.xsd") +
           Element(u"JobUri", jobURI) + u"</queryJobStatus>";
}

std::u16string CancelJobDocument(std::u16string_view jobURI, std::u16string_view message) {
    return Root(u"cancelJobRequest", u"cancelJobRequestTicket.xsd") + Element(u"JobUri", jobURI) +
           Element(u"documentMessage", message) + u"</cancelJobRequest>";
}

// Single pass with a stack of open element names. For "<a><SessionID>{1-2}</SessionID></a>" it
// pushes a and SessionID, takes "{1-2}" at the first end tag and returns it once the stack is
// empty. A well-formed ticket without a SessionID also gives nothing.
std::optional<std::u16string> PlainSessionID(std::u16string_view t) {
    constexpr size_t kDeepest = 64;
    auto nameStart = [](char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_'; };
    auto nameChar = [&](char16_t c) { return nameStart(c) || (c >= u'0' && c <= u'9') || c == u'.' || c == u'-'; };
    auto idChar = [](char16_t c) {
        return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'-' ||
               c == u'{' || c == u'}';
    };
    // Characters that stand for themselves in element content; "]" is left
    // out so that no "]]>" needs looking for, and CR because a parse turns it
    // into a line feed.
    auto textChar = [](char16_t c) {
        return c == u'\t' || c == u'\n' || (c >= 0x20 && c < 0xD800 && c != u'<' && c != u'&' && c != u']') ||
               (c >= 0xE000 && c <= 0xFFFD);
    };
    std::vector<std::u16string_view> open;
    std::optional<std::u16string> id;
    bool rootDone = false;
    size_t i = 0, textStart = 0;
    while (i < t.size()) {
        if (t[i] != u'<') {
            // Text outside the root is refused, even white space, so a ticket with a trailing line
            // break goes to the full parse.
            if (open.empty() || !textChar(t[i])) return std::nullopt;
            ++i;
            continue;
        }
        const bool closing = i + 1 < t.size() && t[i + 1] == u'/';
        size_t j = i + (closing ? 2 : 1);
        // A name must follow at once, which turns away comments, CDATA sections, declarations and
        // processing instructions, as "!" and "?" do not start a name.
        if (j >= t.size() || !nameStart(t[j])) return std::nullopt;
        const size_t nameAt = j;
        while (j < t.size() && nameChar(t[j])) ++j;
        // Requiring ">" right after the name excludes attributes, self-closing tags and namespace
        // prefixes, since a blank, "/" and ":" are not name characters.
        if (j >= t.size() || t[j] != u'>') return std::nullopt;
        const std::u16string_view name = t.substr(nameAt, j - nameAt);
        if (closing) {
            if (open.empty() || open.back() != name) return std::nullopt;
            if (name == u"SessionID") {
                const std::u16string_view text = t.substr(textStart, i - textStart);
                // A second SessionID makes the ticket ambiguous and an empty one carries no ID;
                // both give nothing.
                if (id || text.empty()) return std::nullopt;
                for (char16_t c : text)
                    if (!idChar(c)) return std::nullopt;
                id = std::u16string(text);
            }
            open.pop_back();
            if (open.empty()) rootDone = true;
        } else {
            // Refuses a second root, nesting beyond 64 and any child of SessionID. The last rule
            // is what makes textStart right at the end tag: no inner element can have moved it.
            if (rootDone || open.size() >= kDeepest || (!open.empty() && open.back() == u"SessionID"))
                return std::nullopt;
            open.push_back(name);
            textStart = j + 1;
        }
        i = j + 1;
    }
    if (!rootDone || !open.empty()) return std::nullopt;
    return id;
}

std::string AnswerUtf8(std::u16string_view text) {
    // Most answers are plain ASCII: those are their own bytes, without the
    // stream's copies.
    std::string out(text.size(), '\0');
    // The first character outside ASCII drops the partial copy and encodes the whole text again
    // from its start, so the two ways are not mixed.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] >= 0x80) {
            WideToUTF8EncoderStream encoder;
            encoder.Write(text.data(), text.size());
            encoder.EncodeUTF8();
            return encoder.Encoded();
        }
        out[i] = static_cast<char>(text[i]);
    }
    return out;
}

std::vector<std::string> SplitList(std::string_view text, std::string_view delimiter) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        // Each character of the delimiter separates on its own: "a;b,,c" with ";," gives a, b and
        // c. An empty delimiter gives the whole text as one piece, and empty text gives no pieces.
        size_t start = delimiter.empty() ? at : text.find_first_not_of(delimiter, at);
        if (start == text.npos) break;
        size_t end = delimiter.empty() ? text.npos : text.find_first_of(delimiter, start);
        out.emplace_back(text.substr(start, end == text.npos ? text.npos : end - start));
        at = end == text.npos ? text.size() : end;
    }
    return out;
}

}  // namespace wssjobs
