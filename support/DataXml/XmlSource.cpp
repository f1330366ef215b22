/*
 * Finds and reads the XML text behind a file or https URL, and tells when it should be read again.
 * Acceptable judges the form of the URL alone; Fetch does the reading and, for a file, checks that
 * it lies below an allowed root. Fetch also leaves the marks that Stale compares later, so it has
 * to run first. DocumentPrefixes stands apart and collects the namespace prefixes of a text
 * already fetched.
 */
#include "XmlSource.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "DataAdaptor.h"
#include "HttpClient.h"
#include "base/strconv.h"
#include "fs/fs.h"

namespace qv::support::dataxml {

namespace {
// An https document has no file stamp to compare, so it counts as current for this long after its
// fetch began.
constexpr auto kHttpsKeep = std::chrono::seconds(60);
constexpr long kConnectMs = 10000, kIdleMs = 10000;

// Gives the scheme in lower case, or empty text when there is none. It must start with a letter;
// digits, "+", "-" and "." may follow.
std::u16string Scheme(std::u16string_view url) {
    const size_t colon = url.find(u':');
    if (colon == std::u16string_view::npos || colon < 2) return {};  // "C:" is a drive, no scheme
    for (size_t i = 0; i < colon; ++i) {
        const char16_t c = url[i];
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (i && ((c >= u'0' && c <= u'9') || c == u'+' ||
                                                                              c == u'-' || c == u'.'))))
            return {};
    }
    return qv::LowerAscii(std::u16string(url.substr(0, colon)));
}

// Works on the UTF-8 bytes, so "%C3%A9" becomes the two bytes of one character. A "%" without two
// hexadecimal digits after it stays as it is: "5%" and "%zz" are unchanged.
std::string Decode(std::u16string_view s) {
    const std::string in = qv::ToUtf8(s);
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size() && isxdigit(static_cast<unsigned char>(in[i + 1])) &&
            isxdigit(static_cast<unsigned char>(in[i + 2]))) {
            out += static_cast<char>(std::stoi(in.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

// The inode changes when a file is replaced by renaming another over it, even if size and time
// agree. A missing file gives empty text, which differs from the stamp of a file that was there.
std::string Stamp(const std::string& file) {
    struct stat st {};
    if (stat(file.c_str(), &st) != 0) return {};
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

// Resolves symbolic links and ".." parts; empty when the path does not exist.
std::string Real(const std::string& path) {
    char* r = realpath(path.c_str(), nullptr);
    std::string out = r ? r : "";
    free(r);
    return out;
}

bool Below(const std::string& file, const std::vector<std::string>& roots) {
    for (const auto& root : roots) {
        // A root is resolved like the file, so a root that is itself a link still matches. One
        // that does not exist is passed over, since its empty text would be a prefix of any path.
        const std::string r = Real(root);
        // The next character must be a slash, so the root "/srv/xml" covers "/srv/xml/a.xml" but
        // not "/srv/xmlold/a.xml". The root "/" already ends in one.
        if (!r.empty() && file.size() > r.size() && file.compare(0, r.size(), r) == 0 &&
            (r == "/" || file[r.size()] == '/'))
            return true;
    }
    return false;
}

// Takes regular files of at most cap bytes. A file that shrinks between stat and read comes up
// short and gives false.
bool ReadCapped(const std::string& file, uint64_t cap, std::string& text) {
    std::ifstream in(file, std::ios::binary);
    struct stat st {};
    if (!in || stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > cap)
        return false;
    text.assign(static_cast<size_t>(st.st_size), '\0');
    in.read(text.data(), st.st_size);
    return static_cast<uint64_t>(in.gcount()) == static_cast<uint64_t>(st.st_size);
}
}  // namespace

bool XmlSource::Acceptable(std::u16string_view url) {
    if (url.size() > 2088) return false;
    const std::u16string scheme = Scheme(url);
    if (scheme != u"file" && scheme != u"https") return false;
    std::u16string_view rest = url.substr(scheme.size() + 1);
    // Without "//" a file URL such as "file:/srv/a.xml" passes if something follows the colon;
    // https needs an authority.
    if (rest.substr(0, 2) != u"//") return scheme == u"file" && rest.size() <= 2048 && !rest.empty();
    rest.remove_prefix(2);
    const size_t slash = rest.find(u'/');
    const std::u16string_view authority = rest.substr(0, slash);
    const std::u16string_view path = slash == std::u16string_view::npos ? std::u16string_view() : rest.substr(slash);
    // The last "@" ends the user part, so its position is also that part's length.
    const size_t at = authority.rfind(u'@');
    const std::u16string_view host = at == std::u16string_view::npos ? authority : authority.substr(at + 1);
    if (host.size() > 256 || (at != std::u16string_view::npos && at > 257) || path.size() > 2048) return false;
    return scheme == u"file" || !host.empty();
}

std::string XmlSource::FileOf(std::u16string_view url) {
    if (Scheme(url) != u"file") return {};
    std::u16string_view rest = url.substr(5);
    if (rest.substr(0, 2) == u"//") {
        rest.remove_prefix(2);
        const size_t slash = rest.find(u'/');
        const std::u16string_view host = rest.substr(0, slash);
        if (!host.empty() && !qv::EqualsNoCaseAscii(host, u"localhost")) return {};
        rest = slash == std::u16string_view::npos ? std::u16string_view() : rest.substr(slash);
    }
    std::string path = Decode(rest);
    // A drive ("/C:/x") stands for the file-system root.
    if (path.size() >= 3 && path[0] == '/' && isalpha(static_cast<unsigned char>(path[1])) && path[2] == ':')
        path.erase(0, 3);
    return path.empty() ? std::string() : qv::fs::NativePath(path);
}

HRESULT XmlSource::Fetch(const Limits& limits, std::string& text) {
    using ::adaptor::kSourceUnread;
    // Taken before the transfer, so a slow download uses up part of the keeping time.
    fetched_ = std::chrono::steady_clock::now();
    if (Scheme(url_) == u"https") {
        qv::support::HttpClient client(qv::ToUtf8(url_));
        client.SetTrustAnchor(limits.caFile);
        client.SetCap(static_cast<size_t>(limits.xmlMaxBytes));
        client.SetTimeouts(kConnectMs, kIdleMs);
        const std::string temp = qv::fs::TempFolder() + "/qvxml-" + std::to_string(getpid()) + "-" +
                                 std::to_string(reinterpret_cast<uintptr_t>(this));
        const bool ok = client.Download(temp) && ReadCapped(temp, limits.xmlMaxBytes, text);
        // The temporary copy goes whether or not it could be read.
        unlink(temp.c_str());
        return ok ? S_OK : kSourceUnread;
    }
    // The root check needs the resolved path: a link or ".." below a root may lead outside it.
    // Both refusals give the same code as an unreadable file.
    const std::string file = Real(FileOf(url_));
    if (file.empty() || !Below(file, limits.xmlRoots)) return kSourceUnread;
    file_ = file;
    // Stamped before reading, so a change made during the read makes the document stale at the
    // next check.
    stamp_ = Stamp(file);
    return ReadCapped(file, limits.xmlMaxBytes, text) ? S_OK : kSourceUnread;
}

bool XmlSource::Stale() const {
    // file_ stays empty for https, which is how the two kinds are told apart here.
    if (!file_.empty()) return Stamp(file_) != stamp_;
    return std::chrono::steady_clock::now() - fetched_ > kHttpsKeep;
}

std::u16string DocumentPrefixes(const std::string& text) {
    // The parser is kept off the network and quiet. Text it cannot parse gives no prefixes and no
    // error; the caller's own load decides then.
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE);
    if (!doc) return {};
    std::u16string out;
    std::set<std::string> seen;
    // Walks the tree in document order without recursion, so depth costs no stack.
    for (xmlNodePtr n = xmlDocGetRootElement(doc); n;) {
        if (n->type == XML_ELEMENT_NODE && n->ns && n->ns->prefix && n->ns->href) {
            const std::string prefix = reinterpret_cast<const char*>(n->ns->prefix);
            // The first URI met for a prefix wins. The result reads like xmlns:a="urn:x"
            // xmlns:b="urn:y"; a default namespace has no prefix and is left out.
            if (seen.insert(prefix).second) {
                if (!out.empty()) out += u' ';
                out += u"xmlns:" + qv::ToUtf16(prefix) + u"=\"" + qv::ToUtf16(reinterpret_cast<const char*>(n->ns->href)) +
                       u"\"";
            }
        }
        // Children come first, then the next sibling. At the end of a row the walk climbs to the
        // nearest ancestor element that has one, and ends when it would leave the root element.
        if (n->type == XML_ELEMENT_NODE && n->children) {
            n = n->children;
            continue;
        }
        while (n && !n->next) n = n->parent && n->parent->type == XML_ELEMENT_NODE ? n->parent : nullptr;
        if (n) n = n->next;
    }
    xmlFreeDoc(doc);
    return out;
}

}  // namespace qv::support::dataxml
