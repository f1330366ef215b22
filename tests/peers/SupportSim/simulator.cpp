/*
 * Runs an HTTP server on two loopback ports, one with TLS, that plays a support server and
 * misbehaves on demand. Run accepts connections and gives each a thread; Serve reads one request,
 * sends control commands to Command and support messages to Answer, then closes. Command edits the
 * shared solutions, request log and mode under one lock; Answer logs the request, copies the mode
 * under that lock and writes the reply through an Output, which applies delays and early ends.
 * Sending is done without the lock, so slow answers do not hold up commands.
 */
#include "simulator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include "Signer.h"
#include "tls.h"

namespace qvsupsim {
namespace {

const char kListenerPath[] = "/yox/YoxRequestListener";
// Receive and send time-out of each accepted socket, so a silent client holds its thread for
// seconds and not for good.
constexpr unsigned kIoSeconds = 5;
// 8 MiB. Serve stops reading there, and a request that is not complete by then gets no answer.
constexpr size_t kMaxRequest = 8u << 20;
constexpr size_t kHugeBytes = 100u << 20;
constexpr int kDeepLevels = 10000;

// Gives "" for a file that cannot be opened as well as for an empty one. The constructor takes
// that as a missing key.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Makes text fit for element content and double-quoted attributes. A whole solution goes through
// this to travel as text inside the reply, and the client's XML reader undoes it.
std::string Escape(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// Two digits a byte, high half first: 0x3A becomes "3A", or "3a" when upper is false.
std::string Md5Hex(const std::string& text, bool upper) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), digest, &n, EVP_md5(), nullptr);
    static const char kUpper[] = "0123456789ABCDEF", kLower[] = "0123456789abcdef";
    const char* hex = upper ? kUpper : kLower;
    std::string out;
    for (unsigned i = 0; i < n; ++i) out += {hex[digest[i] >> 4], hex[digest[i] & 15]};
    return out;
}

// gmtime_r fills a local tm, where gmtime would share one between the connection threads. The
// format used in this file gives 14 characters, well within the 32 bytes.
std::string Utc(const char* format) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, format, &tm);
    return text;
}

// Checks the form alone, not whether the month or day exists. The fixed width is what lets dates
// be compared as strings.
bool IsDate(const std::string& s) {
    return s.size() == 14 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The words of line after the first skip ones, as written.
std::string Rest(const std::string& line, size_t skip) {
    // For "mode error 503 down for the night" and skip 3, at stops at the blanks 4, 10 and 14, and
    // the text from 15 on is returned. A line with too few words gives "".
    size_t at = 0;
    for (size_t i = 0; i < skip; ++i) {
        at = line.find_first_not_of(' ', at);
        at = at == std::string::npos ? at : line.find(' ', at);
        if (at == std::string::npos) return "";
    }
    at = line.find_first_not_of(' ', at);
    return at == std::string::npos ? "" : line.substr(at);
}

struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

// Null when the text is not well-formed or passes libxml2's default limits. NONET keeps the parser
// from fetching anything over the network.
Doc Parse(const std::string& text) {
    return Doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR |
                                                                                              XML_PARSE_NOWARNING));
}

bool Named(const xmlNode* n, const char* name) {
    return n && n->type == XML_ELEMENT_NODE && xmlStrEqual(n->name, reinterpret_cast<const xmlChar*>(name));
}

// This and the helpers below take null and give null or "", so lookups can be chained without a
// check at each step: a message without Parameters just yields an empty FromDate.
xmlNode* Child(xmlNode* parent, const char* name) {
    for (xmlNode* c = parent ? parent->children : nullptr; c; c = c->next)
        if (Named(c, name)) return c;
    return nullptr;
}

xmlNode* Path(xmlNode* node, std::initializer_list<const char*> names) {
    for (const char* name : names) node = Child(node, name);
    return node;
}

std::string Text(const xmlNode* node) {
    if (!node) return "";
    xmlChar* s = xmlNodeGetContent(node);
    std::string out = s ? reinterpret_cast<const char*>(s) : "";
    xmlFree(s);
    return out;
}

std::string Attribute(xmlNode* node, const char* name) {
    xmlChar* s = node ? xmlGetProp(node, reinterpret_cast<const xmlChar*>(name)) : nullptr;
    std::string out = s ? reinterpret_cast<const char*>(s) : "";
    xmlFree(s);
    return out;
}

std::vector<std::string> Values(xmlNode* list) {
    std::vector<std::string> out;
    for (xmlNode* c = list ? list->children : nullptr; c; c = c->next)
        if (Named(c, "Value")) out.push_back(Text(c));
    return out;
}

std::string Joined(const std::vector<std::string>& v, const char* sep) {
    std::string out;
    for (const auto& s : v) out += (out.empty() ? "" : sep) + s;
    return out;
}

// body goes in as it is, so callers escape their text first.
std::string Envelope(const std::string& type, const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><YoxlineSupportMessage><MessageHeader><MessageType>" + type +
           "</MessageType><MessageId>1</MessageId><TimeStamp>" + Utc("%Y%m%d%H%M%S") +
           "+0000</TimeStamp><ServiceDescriptor><ServiceId>YOX</ServiceId><MajorVersion>A</MajorVersion><MinorVersion>00.00"
           "</MinorVersion></ServiceDescriptor></MessageHeader><MessageBody>" +
           body + "</MessageBody><MessageTrailer/></YoxlineSupportMessage>";
}

// Answer sends this with HTTP status 200 like other replies: the error code is in the message, not
// in the status line.
std::string ErrorReply(const std::string& code, const std::string& message) {
    return Envelope("error", "<ErrorSection><ErrorCode>" + Escape(code) + "</ErrorCode><ErrorMessage>" + Escape(message) +
                                 "</ErrorMessage></ErrorSection>");
}

// body inserted before the last end tag of text.
std::string BeforeLastEndTag(const std::string& text, const std::string& body) {
    // In a reply or a solution the last end tag is the root's, so body becomes the root's last
    // child. A text without an end tag comes back unchanged.
    size_t at = text.rfind("</");
    return at == std::string::npos ? text : text.substr(0, at) + body + text.substr(at);
}

// Builds text in loops and not as a tree, so the depth costs no recursion here.
std::string Nested(const char* name, int levels, const std::string& inside) {
    std::string open = std::string("<") + name + ">", close = std::string("</") + name + ">";
    std::string out;
    out.reserve((open.size() + close.size()) * levels + inside.size());
    for (int i = 0; i < levels; ++i) out += open;
    out += inside;
    for (int i = 0; i < levels; ++i) out += close;
    return out;
}

// The signed document moved below a copy of its root that has no
// signature and a changed title: the one signature is no longer the root's.
std::string Wrapped(const std::string& signedText) {
    Doc doc = Parse(signedText);
    xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (!root) return signedText;
    // A deep copy that belongs to doc but is not linked into it until xmlDocSetRootElement below.
    xmlNode* outer = xmlDocCopyNode(root, doc.get(), 1);
    for (xmlNode* c = outer->children; c;) {
        // Taken first, because c->next can no longer be read once c is freed.
        xmlNode* next = c->next;
        if (Named(c, "Signature")) {
            xmlUnlinkNode(c);
            xmlFreeNode(c);
        }
        c = next;
    }
    if (xmlNode* title = Path(outer, {"XID", "Title"}))
        xmlNodeSetContent(title, reinterpret_cast<const xmlChar*>("Changed after signing"));
    // The original leaves the document before it is hung below Wrapper, and outer then takes the
    // empty place as root. From there on doc owns both and frees them.
    xmlUnlinkNode(root);
    xmlNode* wrapper = xmlNewChild(outer, nullptr, reinterpret_cast<const xmlChar*>("Wrapper"), nullptr);
    xmlAddChild(wrapper, root);
    xmlDocSetRootElement(doc.get(), outer);
    xmlChar* out = nullptr;
    int size = 0;
    // Dumped without indentation, so no white space is added inside the signed part.
    xmlDocDumpMemoryEnc(doc.get(), &out, &size, "UTF-8");
    std::string text(reinterpret_cast<char*>(out), static_cast<size_t>(size));
    xmlFree(out);
    return text;
}

// A DOCTYPE after the declaration whose attribute default changes what a
// reader that applies it sees.
std::string WithDoctype(const std::string& text) {
    Doc doc = Parse(text);
    xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    const std::string name = root ? reinterpret_cast<const char*>(root->name) : "XSD";
    const std::string doctype = "<!DOCTYPE " + name + " [<!ATTLIST " + name + " collectionID CDATA \"0\">]>";
    // An XML declaration has to be the first thing in a document, so the DOCTYPE goes behind its
    // "?>". Without a declaration it goes to the very front.
    const size_t at = text.compare(0, 5, "<?xml") == 0 ? text.find("?>") + 2 : 0;
    return text.substr(0, at) + doctype + text.substr(at);
}

// Used in the sample solution and as the innermost content of the levels in deep mode.
const char kAtom[] = "<Atom type=\"any\"><Rel>exists</Rel><Var><Source>Device</Source><Xpath>/Device</Xpath></Var></Atom>";

}  // namespace

// The solution the constructor stores at the start, unsigned; SolutionText signs it when it is
// served. The umlauts are written as UTF-8 bytes to match the declared encoding. A hex escape
// takes in any hex digits after it, so the next letter must not be one of a to f.
std::string SampleSolution() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<XSD id=\"sample-1\" collectionID=\"1\" solutionDate=\"20260101\" schemaVersion=\"1.1\">"
           "<XMD><Severity>Information</Severity><Languages><Value>en-us</Value><Value>de-de</Value></Languages>"
           "<Models><Value>ALL</Value></Models><Products/><OperatingSystems/><Targets/>"
           "<Attribute name=\"category\"><Value>sample</Value></Attribute></XMD>"
           "<XID><Title>A sample solution</Title><Summary>Shows that solutions arrive.</Summary>"
           "<Paragraph><Head>What happened</Head><Body>The simulated support server answered.</Body></Paragraph>"
           "<Message><Name>done</Name><Value>Nothing to do.</Value></Message>"
           "<Localization><Languages><Value>de-de</Value></Languages><Title>Eine Beispiell\xC3\xB6sung</Title>"
           "<Summary>Zeigt, dass L\xC3\xB6sungen ankommen.</Summary><Paragraph><Body>Der simulierte Server hat geantwortet."
           "</Body></Paragraph></Localization></XID>"
           "<XRD>" + std::string(kAtom) + "</XRD>"
           "<XAD><onComplete><Value>none</Value></onComplete><Action status=\"ready\" critical=\"false\"><Type>ShowURL</Type>"
           "<Parameter><Name>URL</Name><Value>https://127.0.0.1/</Value></Parameter></Action></XAD></XSD>";
}

// Held in the list through a unique_ptr, so its address stays the same while its thread uses it.
struct Simulator::Connection {
    int fd = -1;  // under the owner's lock; -1 once closed
    bool secure = false;
    std::atomic<bool> done{false};
    std::thread thread;
};

// Writes an answer, shaped by the slow and drop modes: a pause before the
// head and before each piece of the body, and an end after so many bytes.
class Simulator::Output {
public:
    // Borrows its arguments: the caller keeps the descriptor and the TLS session open for as long
    // as this writes.
    Output(Simulator* sim, int fd, SSL* ssl) : sim_(sim), fd_(fd), ssl_(ssl) {}
    // piece is the number of body bytes between pauses, 0 for one pause alone. dropAfter counts
    // head and body together, with SIZE_MAX for no limit.
    void Shape(unsigned ms, size_t piece, size_t dropAfter) { ms_ = ms, piece_ = piece, dropAfter_ = dropAfter; }
    // The head, then the body.
    bool Send(const std::string& head, const std::string& body) {
        return Put(head.data(), head.size()) && Body() && Put(body.data(), body.size());
    }
    // From here on Put counts pieces. It returns true to fit into the && chains of Send and
    // Answer.
    bool Body() {
        body_ = true;
        return true;
    }
    // Returns false to end the answer: the simulator is stopping, the drop limit is reached or the
    // write failed. With "slow 400 1" the head goes out after 400 ms and each body byte after
    // another 400 ms.
    bool Put(const char* data, size_t n) {
        while (n > 0) {
            if (ms_ && !paused_ && !sim_->Pause(ms_)) return false;
            paused_ = true;
            const bool pieces = body_ && piece_ && ms_;
            // untilPause_ is a member and not a local, so a piece may span several Puts, as it can
            // in the chunked reply.
            if (pieces && untilPause_ == 0) {
                if (!sim_->Pause(ms_)) return false;
                untilPause_ = piece_;
            }
            size_t take = pieces ? std::min(n, untilPause_) : n;
            // Cuts the write at the limit: with "drop 300" and a head of 98 bytes, 202 bytes of
            // the body go out, and the next round finds take 0 and ends.
            if (sent_ + take > dropAfter_) take = dropAfter_ - sent_;
            if (take == 0) return false;
            if (!Write(data, take)) return false;
            data += take, n -= take, sent_ += take;
            if (pieces) untilPause_ -= take;
        }
        return true;
    }

private:
    bool Write(const char* data, size_t n) {
        while (n > 0) {
            // SSL_write takes an int, so one call is held to 1 GiB. send may take less than it is
            // given, hence the loop.
            long w = ssl_ ? SSL_write(ssl_, data, static_cast<int>(std::min<size_t>(n, 1 << 30)))
                          : send(fd_, data, n, MSG_NOSIGNAL);
            if (w <= 0) return false;
            data += w, n -= static_cast<size_t>(w);
        }
        return true;
    }
    Simulator* sim_;
    int fd_;
    SSL* ssl_;
    unsigned ms_ = 0;
    size_t piece_ = 0, untilPause_ = 0, sent_ = 0, dropAfter_ = SIZE_MAX;
    bool paused_ = false, body_ = false;
};

namespace {

// Takes addresses of the form 127.x.y.z alone, which keeps the simulator on this machine.
// inet_pton reads numbers, so a name such as localhost is refused as well.
int Listen(const std::string& address, int port) {
    in_addr addr{};
    if (inet_pton(AF_INET, address.c_str(), &addr) != 1 || (ntohl(addr.s_addr) >> 24) != 127)
        throw std::runtime_error(address + " is not a loopback address (127.x.y.z)");
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // Lets a fixed port be bound again soon after a restart, while old connections are still in
    // TIME_WAIT. A failed socket is caught by the test of fd below.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = addr;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 64) != 0) {
        if (fd >= 0) close(fd);
        throw std::runtime_error("cannot listen on " + address + " port " + std::to_string(port));
    }
    return fd;
}

// Asks the system for the port in use, which differs from the option when that was 0.
int BoundPort(int fd) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    return ntohs(sa.sin_port);
}

// A length of SIZE_MAX picks chunked encoding, for a body made while it is sent. extra holds whole
// header lines, each with its CRLF. "Connection: close" fits Serve, which handles one request per
// connection.
std::string Head(int status, const char* reason, const char* type, size_t length, const std::string& extra = {}) {
    std::string h = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nConnection: close\r\n" + extra;
    if (type) h += std::string("Content-Type: ") + type + "\r\n";
    h += length == SIZE_MAX ? "Transfer-Encoding: chunked\r\n" : "Content-Length: " + std::to_string(length) + "\r\n";
    return h + "\r\n";
}

}  // namespace

// Throws when it cannot serve. If the second Listen throws, listener_ still closes its socket
// through its own destructor, and no thread runs yet.
Simulator::Simulator(const Options& options) : options_(options) {
    const std::string dir = options.authority;
    signingKey_ = ReadFile(dir + "/" + kSigningKey);
    signingPublic_ = ReadFile(dir + "/" + kSigningPublic);
    otherKey_ = ReadFile(dir + "/" + kOtherKey);
    otherPublic_ = ReadFile(dir + "/" + kOtherPublic);
    std::string why;
    const bool others = !options.certifiedHost.empty();
    tls_.reset(ServerContext(dir, others ? options.certifiedHost : options.address, others, &why));
    // A context that failed comes with its reason in why. If there is a context, the signing keys
    // are what is missing.
    if (!tls_ || signingKey_.empty() || otherKey_.empty())
        throw std::runtime_error(tls_ ? "no signing keys in " + dir + " (make them with --make-ca " + dir + ")" : why);
    listener_.fd = Listen(options.address, options.port);
    plainListener_.fd = Listen(options.address, options.plainPort);
    port_ = BoundPort(listener_.fd);
    plainPort_ = BoundPort(plainListener_.fd);
    // Goes through Command, so the sample is parsed and stored like a solution put in later.
    Command("put 20260101000000\n" + SampleSolution());
}

// stop_ comes first, so that paused answers give up within about 20 ms. Reap then wakes and joins
// the threads, which use this object until they end.
Simulator::~Simulator() {
    stop_ = true;
    Reap(true);
}

void Simulator::TlsFree::operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }

Simulator::Listener::~Listener() {
    if (fd >= 0) close(fd);
}

// Sleeps in steps of 20 ms so that a stop is noticed during a long wait. false tells the caller to
// give up the answer.
bool Simulator::Pause(unsigned ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stop_ && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return !stop_;
}

// Runs on the caller's thread until quit or a signal. signalled may be null, and then quit alone
// ends it.
void Simulator::Run(const volatile std::sig_atomic_t* signalled) {
    while (!stop_ && !(signalled && *signalled)) {
        pollfd p[2] = {{listener_.fd, POLLIN, 0}, {plainListener_.fd, POLLIN, 0}};
        // The time limit of 100 ms bounds how late a stop is noticed and how long ended
        // connections wait for Reap.
        if (poll(p, 2, 100) > 0) {
            for (int i = 0; i < 2; ++i) {
                if (!(p[i].revents & POLLIN)) continue;
                int fd = accept4(p[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) continue;
                timeval tv{kIoSeconds, 0};
                setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
                // Held while the thread starts: Serve needs this lock for its last steps, so it
                // cannot mark itself done before c->thread is set.
                std::lock_guard<std::mutex> g(lock_);
                auto conn = std::make_unique<Connection>();
                conn->fd = fd;
                conn->secure = i == 0;
                Connection* c = conn.get();
                connections_.push_back(std::move(conn));
                c->thread = std::thread([this, c] { Serve(c); });
            }
        }
        Reap(false);
    }
    stop_ = true;
}

// Moves connections out of the list under the lock and joins them after releasing it. A thread
// takes the lock at the end of Serve, so joining while holding it would deadlock.
void Simulator::Reap(bool all) {
    std::list<std::unique_ptr<Connection>> ended;
    {
        std::lock_guard<std::mutex> g(lock_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            // Wakes a thread blocked in a read or write. fd is -1 once closed, so a number the
            // system has since given to another file is not touched.
            if (all && (*it)->fd >= 0) shutdown((*it)->fd, SHUT_RDWR);
            // it++ steps on before splice moves the node, because afterwards the old iterator
            // belongs to ended.
            if (all || (*it)->done) ended.splice(ended.end(), connections_, it++);
            else ++it;
        }
    }
    for (auto& c : ended) c->thread.join();
}

// The work of one connection's thread. A failed handshake or an incomplete request is closed
// without an answer.
void Simulator::Serve(Connection* conn) {
    SSL* ssl = nullptr;
    bool ok = true;
    if (conn->secure) {
        ssl = SSL_new(tls_.get());
        ok = ssl && SSL_set_fd(ssl, conn->fd) == 1 && SSL_accept(ssl) == 1;
    }
    // The request: head and a body of Content-Length bytes.
    std::string raw;
    // want stays at SIZE_MAX until the blank line after the head is found, and is then the full
    // length: a head of 120 bytes and Content-Length 50 give 120 + 4 + 50 = 174.
    size_t headEnd = std::string::npos, want = SIZE_MAX;
    while (ok && raw.size() < want && raw.size() < kMaxRequest) {
        char buf[16384];
        long n = ssl ? SSL_read(ssl, buf, sizeof buf) : recv(conn->fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        raw.append(buf, static_cast<size_t>(n));
        // Searches raw from its start, as the blank line may be split between two reads.
        if (headEnd == std::string::npos && (headEnd = raw.find("\r\n\r\n")) != std::string::npos) {
            std::string head = raw.substr(0, headEnd);
            // Header names are not case-sensitive, so a lower-case copy is searched while raw
            // keeps its case.
            std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
            size_t at = head.find("\r\ncontent-length:");
            // 17 is the length of the text searched for, CRLF included, and strtoul skips the
            // blank after it. Without the header the body counts as empty, so the request is
            // answered without waiting for more.
            want = headEnd + 4 + (at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + 17, nullptr, 10));
        }
    }
    Output out(this, conn->fd, ssl);
    if (ok && headEnd != std::string::npos && raw.size() >= want) {
        const std::string line = raw.substr(0, raw.find("\r\n"));
        const std::vector<std::string> words = Words(line);
        const std::string path = words.size() > 1 ? words[1] : "", body = raw.substr(headEnd + 4);
        // words[0] exists here, because path is filled only when there are two words or more.
        // Control does not go through Answer, so a mode cannot shut out the command that ends it.
        if (path == "/control" && words[0] == "POST") {
            std::string answer = Command(body);
            answer += "\n";
            // Command reports failure through its text, so the prefix picks the HTTP status.
            const bool bad = answer.compare(0, 6, "error:") == 0;
            out.Send(Head(bad ? 400 : 200, bad ? "Bad Request" : "OK", "text/plain; charset=utf-8", answer.size()), answer);
        } else if (path == kListenerPath) {
            Answer(out, body, conn->secure);
        } else {
            const std::string page = "<html><body>Not found</body></html>";
            out.Send(Head(404, "Not Found", "text/html", page.size()), page);
        }
    }
    // SSL_set_fd does not hand over the descriptor, so it is closed separately below, after the
    // session that uses it is freed.
    if (ssl) {
        SSL_shutdown(ssl);
        SSL_free(ssl);
    }
    // Closing and setting -1 happen under one lock, so Reap sees either an open descriptor or
    // none. done comes last, since Reap may take conn away after it.
    std::lock_guard<std::mutex> g(lock_);
    close(conn->fd);
    conn->fd = -1;
    conn->done = true;
}

// Logs the request before misbehaving, so messages also shows requests that were dropped or
// redirected.
void Simulator::Answer(Output& out, const std::string& body, bool secure) {
    Message m;
    m.body = body;
    // A body that is not XML leaves the type empty, and Reply then answers 400 "not a support
    // request".
    if (Doc doc = Parse(body)) {
        xmlNode* root = xmlDocGetRootElement(doc.get());
        xmlNode* request = Path(root, {"MessageBody", "RequestSection"});
        xmlNode* settings = Child(request, "ClientRequestSettings");
        m.type = Text(Child(request, "RequestType"));
        m.language = Joined(Values(Child(settings, "Languages")), ",");
        m.models = Joined(Values(Child(settings, "Models")), ",");
        m.os = Joined(Values(Child(settings, "OperatingSystems")), ",");
        m.target = Joined(Values(Child(settings, "Targets")), ",");
        m.fromDate = Text(Path(request, {"Parameters", "FromDate"}));
        m.solution = Text(Path(request, {"Parameters", "SolutionId"}));
        m.user = Text(Path(root, {"MessageHeader", "Security", "UserName"}));
        xmlNode* log = Path(root, {"MessageBody", "ClientSection", "EventLog"});
        for (xmlNode* c = log ? log->children : nullptr; c; c = c->next) m.events += Named(c, "Event");
    }
    Mode mode;
    {
        std::lock_guard<std::mutex> g(lock_);
        messages_.push_back(m);
        // Copied, so a mode command that arrives now changes later answers and not this one
        // half-way.
        mode = mode_;
    }
    if (mode.kind == Mode::Slow) out.Shape(mode.ms, mode.bytes, SIZE_MAX);
    if (mode.kind == Mode::Drop) out.Shape(0, 0, mode.bytes);
    // Returns before a byte is written, and Serve then closes the connection.
    if (mode.kind == Mode::Drop && mode.bytes == 0) return;
    // Skipped on the plain port, where the normal answer follows. A client that goes along with
    // the redirect therefore gets a good reply and does not run in circles.
    if (mode.kind == Mode::Redirect && secure) {
        const std::string to =
            !mode.text.empty() ? mode.text : "http://" + options_.address + ":" + std::to_string(plainPort_) + kListenerPath;
        out.Send(Head(mode.code, "Redirect", nullptr, 0, "Location: " + to + "\r\n"), "");
        return;
    }
    if (mode.kind == Mode::Status) {
        const std::string page = "<html><body>The support server failed.</body></html>";
        out.Send(Head(mode.code, "Failed", "text/html", page.size()), page);
        return;
    }
    std::string reply = mode.kind == Mode::Raw ? mode.text : Reply(m, mode);
    // For a solution request the levels go into the document itself, in SolutionText.
    if (mode.kind == Mode::Deep && m.type != "solution")
        reply = BeforeLastEndTag(reply, Nested("Level", kDeepLevels, ""));
    const char* type = "text/xml; charset=utf-8";
    if (mode.kind != Mode::Huge) {
        out.Send(Head(200, "OK", type, reply.size()), reply);
        return;
    }
    // 100 MB of white space before the root's end, in chunks as it is made.
    const size_t split = reply.rfind("</");
    // One HTTP chunk: the size in hex, the data, and a CRLF after each. 65,536 bytes are announced
    // as "10000". n must not be 0, since a chunk of size 0 ends the body.
    auto chunk = [&](const char* data, size_t n) {
        char size[24];
        std::snprintf(size, sizeof size, "%zx\r\n", n);
        return out.Put(size, std::strlen(size)) && out.Put(data, n) && out.Put("\r\n", 2);
    };
    // One block of 64 KiB sent 1600 times, so the server's memory does not grow with the reply.
    // White space at that place keeps the XML well-formed.
    const std::string filler(64 << 10, ' ');
    const std::string head = Head(200, "OK", type, SIZE_MAX);
    bool ok = out.Put(head.data(), head.size()) && out.Body() && chunk(reply.data(), split);
    for (size_t sent = 0; ok && sent < kHugeBytes; sent += filler.size()) ok = chunk(filler.data(), filler.size());
    ok = ok && chunk(reply.data() + split, reply.size() - split) && out.Put("0\r\n\r\n", 5);
}

// Takes no lock: Reply and Command already hold it when they call, and a std::mutex must not be
// locked twice by one thread.
std::string Simulator::ServerDate() const {
    if (!date_.empty()) return date_;
    std::string latest;
    // The largest string is the latest date. An unset date is "" and loses to a set one. With
    // nothing stored, the clock is used.
    for (const auto& s : solutions_) latest = std::max({latest, s.released, s.updated, s.obsoleted});
    return latest.empty() ? Utc("%Y%m%d%H%M%S") : latest;
}

// Holds the lock while it looks up and signs, so a control command cannot change a solution in
// between.
std::string Simulator::Reply(const Message& m, const Mode& mode) {
    if (mode.kind == Mode::Error) return ErrorReply(mode.text, mode.more);
    std::lock_guard<std::mutex> g(lock_);
    const std::string date = ServerDate();
    std::string server = "<ServerSection><EventLogProcessed>" +
                         std::string(eventLog_ == "true" || (eventLog_ == "auto" && m.events > 0) ? "true" : "false") +
                         "</EventLogProcessed><FromDate>" + date + "</FromDate></ServerSection>";
    // "none" drops the whole section, so the reply lacks FromDate too.
    if (eventLog_ == "none") server.clear();
    auto reply = [&](const std::string& type, const std::string& data) {
        return Envelope("reply", server + "<ResponseSection><ResponseType>" + type + "</ResponseType><ResponseData>" + data +
                                     "</ResponseData></ResponseSection>");
    };
    if (m.type == "catalogue") {
        std::vector<std::string> asked;
        for (std::istringstream in(m.models); in.good();) {
            std::string v;
            std::getline(in, v, ',');
            if (!v.empty()) asked.push_back(v);
        }
        std::string lists[3];  // released, updated, obsolete
        for (const auto& s : solutions_) {
            // A request without models wants each solution. ALL has no special meaning here and
            // matches when the client names it.
            const bool wanted = asked.empty() || std::any_of(s.models.begin(), s.models.end(), [&](const std::string& model) {
                                    return std::find(asked.begin(), asked.end(), model) != asked.end();
                                });
            // Puts a solution in one list at most, trying obsolete, then released, then updated.
            // For the from-date 20260302000000, a solution released 20260301000000 and updated
            // 20260303000000 falls in list 1; with an empty from-date it falls in list 0. Once
            // obsolete, it is listed as that or not at all.
            int list = !s.obsoleted.empty() ? (s.obsoleted > m.fromDate ? 2 : -1)
                       : s.released > m.fromDate ? 0
                       : s.updated > m.fromDate  ? 1
                                                 : -1;
            if (wanted && list >= 0)
                lists[list] += "<SolutionId CollectionId=\"" + Escape(s.collection) + "\">" + Escape(s.id) + "</SolutionId>";
        }
        return reply("catalogue", "<Catalogue><ReleasedSolutions>" + lists[0] + "</ReleasedSolutions><UpdatedSolutions>" +
                                      lists[1] + "</UpdatedSolutions><ObsoleteSolutions>" + lists[2] +
                                      "</ObsoleteSolutions></Catalogue>");
    }
    if (m.type == "publicKey") {
        // Both modes sign with the other key, so both hand out the public key that fits it.
        const bool other = mode.kind == Mode::OtherKey || mode.kind == Mode::Decoy;
        return reply("publicKey", "<PublicKeyFile>" + Escape(other ? otherPublic_ : signingPublic_) + "</PublicKeyFile>");
    }
    if (m.type == "solution") {
        auto s = std::find_if(solutions_.begin(), solutions_.end(), [&](const Solution& e) { return e.id == m.solution; });
        if (s == solutions_.end()) return ErrorReply("404", "no solution " + m.solution);
        const std::string text = SolutionText(*s, mode);
        if (text.empty()) return ErrorReply("500", "solution " + m.solution + " could not be signed");
        // Taken over the unescaped text, as the client has it after parsing. The checksum mode
        // hashes one blank more, which gives a well-formed but different digest.
        std::string sum = Md5Hex(mode.kind == Mode::Checksum ? text + " " : text, mode.kind != Mode::Lowercase);
        return reply("solution",
                     "<Solution>" + Escape(text) + "</Solution><SolutionMD5Checksum>" + sum + "</SolutionMD5Checksum>");
    }
    return ErrorReply("400", m.type.empty() ? "not a support request" : "unknown request type " + m.type);
}

// Signs anew for each request, as s.text is kept unsigned. otherkey and decoy sign with the other
// key and return at once; wrapped, doctype and deep change the text after signing, hence the
// second switch. "" means that signing failed.
std::string Simulator::SolutionText(const Solution& s, const Mode& mode) {
    qvsign::SignOptions withKey;
    withKey.keyValue = true;
    switch (mode.kind) {
        case Mode::OtherKey: return qvsign::Sign(s.text, otherKey_, withKey).value_or("");
        case Mode::Decoy:
            // The pinned key's text where a reader that looks for "KeyInfo"
            // by name finds it first, beside the other key that signed.
            return qvsign::Sign(BeforeLastEndTag(s.text, "<KeyInfo>" + Escape(signingPublic_) + "</KeyInfo>"), otherKey_, withKey)
                .value_or("");
        default: break;
    }
    const std::string text = qvsign::Sign(s.text, signingKey_).value_or("");
    if (text.empty()) return text;
    switch (mode.kind) {
        case Mode::Wrapped: return Wrapped(text);
        case Mode::Doctype: return WithDoctype(text);
        case Mode::Deep: {
            size_t at = text.rfind("<Signature");
            // The levels go into the finished text, so the signature was made without them.
            return at == std::string::npos ? text : text.substr(0, at) + Nested("Not", kDeepLevels, kAtom) + text.substr(at);
        }
        default: return text;
    }
}

// Runs one control command and returns its answer, where a leading "error:" means it was refused.
// Where a branch tests the number of words or a date, a mismatch falls through to the
// unknown-command error.
std::string Simulator::Command(const std::string& body) {
    const size_t eol = body.find('\n');
    // With no line break eol is npos and substr takes the whole body, so a bare command works and
    // has an empty payload.
    std::string line = body.substr(0, eol);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string payload = eol == std::string::npos ? "" : body.substr(eol + 1);
    const std::vector<std::string> w = Words(line);
    const std::string verb = w.empty() ? "" : w[0];
    // fallback is for a missing word. A word without digits reads as 0.
    auto number = [&](size_t i, unsigned long fallback) {
        return i < w.size() ? std::strtoul(w[i].c_str(), nullptr, 10) : fallback;
    };
    std::lock_guard<std::mutex> g(lock_);
    if (verb == "put" && w.size() == 2 && IsDate(w[1])) {
        Doc doc = Parse(payload);
        xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
        const std::string id = Attribute(root, "id");
        // Also catches a payload that did not parse, as root is then null. Nothing has been
        // changed up to here.
        if (id.empty()) return "error: the document is not XML with an id on its root";
        auto s = std::find_if(solutions_.begin(), solutions_.end(), [&](const Solution& e) { return e.id == id; });
        const bool known = s != solutions_.end();
        // A new id gets the date as its release; a known one keeps its release date and has the
        // date set as its update.
        if (!known) s = solutions_.insert(solutions_.end(), Solution{id, {}, {}, {}, w[1], {}, {}});
        else s->updated = w[1];
        s->collection = Attribute(root, "collectionID");
        s->models = Values(Path(root, {"XMD", "Models"}));
        s->text = payload;
        // Putting a solution again takes back its obsolete mark.
        s->obsoleted.clear();
        return (known ? "updated " : "released ") + id;
    }
    if ((verb == "obsolete" && w.size() == 3 && IsDate(w[2])) || (verb == "remove" && w.size() == 2)) {
        auto s = std::find_if(solutions_.begin(), solutions_.end(), [&](const Solution& e) { return e.id == w[1]; });
        if (s == solutions_.end()) return "error: no solution " + w[1];
        if (verb == "remove") solutions_.erase(s);
        else s->obsoleted = w[2];
        return "ok";
    }
    if (verb == "solutions") {
        std::string out;
        for (const auto& s : solutions_)
            out += s.id + "\t" + s.collection + "\t" + Joined(s.models, ",") + "\t" + s.released + "\t" + s.updated + "\t" +
                   s.obsoleted + "\n";
        return out + "date " + ServerDate();
    }
    if (verb == "reset" && w.size() == 1) {
        solutions_.clear();
        messages_.clear();
        mode_ = Mode();
        date_.clear();
        eventLog_ = "auto";
        return "ok";
    }
    if (verb == "date" && (w.size() == 1 || (w.size() == 2 && IsDate(w[1])))) {
        // "" brings back the date that ServerDate works out from the solutions.
        date_ = w.size() == 2 ? w[1] : "";
        return "date " + ServerDate();
    }
    if (verb == "eventlog" && w.size() == 2 && (w[1] == "auto" || w[1] == "true" || w[1] == "false" || w[1] == "none")) {
        eventLog_ = w[1];
        return "ok";
    }
    if (verb == "messages") {
        std::string out;
        for (const auto& m : messages_)
            out += m.type + "\t" + m.language + "\t" + m.models + "\t" + m.os + "\t" + m.target + "\t" + m.fromDate + "\t" +
                   m.solution + "\t" + m.user + "\t" + std::to_string(m.events) + "\n";
        return out + std::to_string(messages_.size()) + " requests";
    }
    if (verb == "body" && w.size() == 2) {
        size_t n = number(1, SIZE_MAX);
        return n < messages_.size() ? messages_[n].body : "error: no request " + w[1];
    }
    if (verb == "clear") {
        messages_.clear();
        return "ok";
    }
    if (verb == "quit") {
        // Run sees this at its next round, within about 100 ms.
        stop_ = true;
        return "bye";
    }
    if (verb != "mode" || w.size() < 2) return "error: unknown command (see qvsupsim --help)";
    // Modes without arguments. An extra word after one of these makes it an unknown mode.
    static const std::pair<const char*, Mode::Kind> kPlain[] = {
        {"normal", Mode::Normal}, {"checksum", Mode::Checksum}, {"lowercase", Mode::Lowercase}, {"otherkey", Mode::OtherKey},
        {"decoy", Mode::Decoy},   {"wrapped", Mode::Wrapped},   {"doctype", Mode::Doctype},     {"huge", Mode::Huge},
        {"deep", Mode::Deep}};
    // Filled aside and stored at the end, so a refused command leaves the present mode in force
    // and no argument of an earlier mode is carried over.
    Mode m;
    const std::string& name = w[1];
    auto plain = std::find_if(std::begin(kPlain), std::end(kPlain), [&](const auto& p) { return name == p.first; });
    if (plain != std::end(kPlain) && w.size() == 2) {
        m.kind = plain->second;
    } else if (name == "slow" && (w.size() == 3 || w.size() == 4)) {
        // "slow 400 1" gives ms 400 and bytes 1. Without the byte count, 0 means a single pause
        // before the answer.
        m.kind = Mode::Slow, m.ms = static_cast<unsigned>(number(2, 0)), m.bytes = number(3, 0);
    } else if (name == "drop" && w.size() <= 3) {
        m.kind = Mode::Drop, m.bytes = number(2, 0);
    } else if (name == "redirect" && w.size() <= 4) {
        // An empty text makes Answer use the plain port's listener as the target.
        m.kind = Mode::Redirect, m.code = static_cast<int>(number(2, 307)), m.text = w.size() > 3 ? w[3] : "";
        if (m.code < 300 || m.code > 399) return "error: a redirect's status is 3xx";
    } else if (name == "status" && w.size() == 3) {
        m.kind = Mode::Status, m.code = static_cast<int>(number(2, 500));
    } else if (name == "error" && w.size() >= 4) {
        // "mode error 503 down for the night" sets text to "503" and more to "down for the night",
        // with the spacing as written.
        m.kind = Mode::Error, m.text = w[2], m.more = Rest(line, 3);
    } else if (name == "raw" && w.size() == 2) {
        m.kind = Mode::Raw, m.text = payload;
    } else {
        return "error: unknown mode (see qvsupsim --help)";
    }
    mode_ = m;
    return "mode " + name;
}

}  // namespace qvsupsim
