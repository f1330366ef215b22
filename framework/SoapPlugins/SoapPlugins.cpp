#include "SoapTransportPlugins.h"
#include <strings.h>
#include <cstdio>
#include <cstring>
#include <cctype>
#include "ZivStream.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "common/CPComPtr.h"
#include "common/Logging.h"
#include "stdsoap2.h"

namespace soapplugins {

namespace {

constexpr char kScheme[] = "qvpudcs:";
constexpr size_t kSchemeLength = sizeof kScheme - 1;
constexpr LONG kRetryTimeOut = 0x80000;
constexpr size_t kSlice = 480;
constexpr size_t kLogCap = 1 << 20;

bool HasScheme(const std::string& url) {
    return url.size() >= kSchemeLength && strncasecmp(url.c_str(), kScheme, kSchemeLength) == 0;
}

bool EndsWithEnvelope(const std::string& buffer, size_t window) {
    size_t from = buffer.size() > window ? buffer.size() - window : 0;
    return buffer.find("</SOAP-ENV:Envelope>", from) != std::string::npos;
}

bool StartsWithXml(const char* s, size_t n) { return n >= 5 && std::memcmp(s, "<?xml", 5) == 0; }

// The data stream's own name: the address after the scheme and the slashes
// or backslashes that follow it.
std::string StreamName(const std::string& url) {
    size_t at = HasScheme(url) ? kSchemeLength : 0;
    while (at < url.size() && (url[at] == '/' || url[at] == '\\')) ++at;
    return url.substr(at);
}

// ---- direct connection --------------------------------------------------

struct DirectSettings {
    ReplaySwitch replay;
    RequestTarget target;
};

struct DirectConnect {
    explicit DirectConnect(const DirectSettings& s) : replay(s.replay), target(s.target) {}
    ReplaySwitch replay;
    RequestTarget target;
    bool open = false;
    CPComPtr<IASIDataStream> stream;
    std::string pending;
    int (*fpost)(struct soap*, const char*, const char*, int, const char*, const char*, ULONG64) = nullptr;
};

DirectConnect* DirectData(struct soap* soap) { return static_cast<DirectConnect*>(soap_lookup_plugin(soap, kDirectConnectId)); }

bool WriteStream(DirectConnect* d, const std::string& bytes) {
    if (bytes.empty()) return true;
    if (bytes.size() > 0x7FFFFFFF) return false;
    return d->stream->Write(static_cast<LONG>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())),
                            kRetryTimeOut) == S_OK;
}

SOAP_SOCKET DirectOpen(struct soap* soap, const char* endpoint, const char*, int) {
    DirectConnect* d = DirectData(soap);
    std::string url = endpoint ? endpoint : "";
    if (!d || url.empty() || !d->stream) {
        QV_LOG(1, "QVDCSPlugin::connect - error: invalid url: %s -or- data stream is null: 0x%X", url.c_str(),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(d ? d->stream.Get() : nullptr)));
        soap->error = SOAP_TCP_ERROR;
        return SOAP_INVALID_SOCKET;
    }
    if (d->open) {
        d->stream->Close();
        d->open = false;
    }
    std::string rest = StreamName(url);
    if (d->replay()) return 0;  // nothing to open: the message log answers
    QV_LOG(3, "QVDCSPlugin::connect - attempting to open data stream for url: %s", rest.c_str());
    qv::Bstr name(qv::ToUtf16(rest)), ret;
    HRESULT hr = d->stream->OpenStream(name, FALSE, 1, nullptr, ret.put());
    if (FAILED(hr)) {
        QV_LOG(1, "QVDCSPlugin::connect - error: data stream open failed!!! | hr=0x%X", static_cast<unsigned>(hr));
        soap->error = SOAP_TCP_ERROR;
        return SOAP_INVALID_SOCKET;
    }
    QV_LOG(3, "QVDCSPlugin::connect - data stream opened successfully!");
    d->open = true;
    return 0;
}

int DirectPost(struct soap* soap, const char* endpoint, const char*, int, const char*, const char* action,
               ULONG64 count) {
    QV_LOG(5, "QVDCSPlugin::fpost()");
    DirectConnect* d = DirectData(soap);
    if (!d || !d->fpost) return soap->error = SOAP_PLUGIN_ERROR;
    if (d->target == RequestTarget::Fixed) return d->fpost(soap, "http://qvpudcs", "qvpudcs", 80, "", action, count);
    // The runtime writes a head only for an http endpoint; the stream name
    // stands for the host, and the path names the service.
    std::string name = StreamName(endpoint ? endpoint : "");
    size_t cut = name.find_first_of("/\\");
    std::string host = name.substr(0, cut);
    std::string path = cut == std::string::npos ? std::string() : name.substr(cut + 1);
    std::string pseudo = "http://" + host + "/" + path;
    return d->fpost(soap, pseudo.c_str(), host.c_str(), 80, path.c_str(), action, count);
}

int DirectSend(struct soap* soap, const char* s, size_t n) {
    DirectConnect* d = DirectData(soap);
    if (!d || !d->stream) {
        QV_LOG(1, "QVDCSPlugin::send - error: data stream is null!!!");
        if (d) d->pending.clear();
        return SOAP_EOF;
    }
    auto flush = [&] {
        bool ok = WriteStream(d, d->pending);
        if (!ok) QV_LOG(1, "QVDCSPlugin::send - error: writing data failed!!!");
        d->pending.clear();
        return ok;
    };
    if (StartsWithXml(s, n) && !d->pending.empty() && !flush()) return SOAP_EOF;
    d->pending.append(s, n);
    if ((d->pending.size() > 20 && EndsWithEnvelope(d->pending, 21)) || d->pending.size() > 4091) {
        if (!flush()) return SOAP_EOF;
    }
    return SOAP_OK;
}

size_t DirectRecv(struct soap* soap, char* s, size_t n) {
    DirectConnect* d = DirectData(soap);
    if (!d || !d->stream) {
        QV_LOG(1, "QVDCSPlugin::recv - error: data stream is null!!!");
        return 0;
    }
    if (!d->pending.empty()) {
        bool ok = WriteStream(d, d->pending);
        d->pending.clear();
        if (!ok) {
            QV_LOG(1, "QVDCSPlugin::recv - error: writing remaining data failed!!!");
            QV_LOG(1, "QVDCSPlugin::recv - error: read data failed!!!");
            return 0;
        }
    }
    LONG count = 0;
    LONG size = n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<LONG>(n);
    HRESULT hr = d->stream->Read(size, reinterpret_cast<BYTE*>(s), &count, kRetryTimeOut);
    if (FAILED(hr) || count < 0 || count > size) {
        QV_LOG(1, "QVDCSPlugin::recv - error: read data failed!!!");
        return 0;
    }
    return static_cast<size_t>(count);
}

int DirectClose(struct soap* soap) {
    DirectConnect* d = DirectData(soap);
    if (d && d->stream && d->open) {
        QV_LOG(3, "QVDCSPlugin::close - closing data stream!");
        d->stream->Close();
        d->open = false;
    }
    return SOAP_OK;
}

void DirectDelete(struct soap* soap, struct soap_plugin* p) {
    QV_LOG(5, "QVDCSPlugin::Delete()");
    auto* d = static_cast<DirectConnect*>(p->data);
    if (d && d->stream && d->open) d->stream->Close();
    delete d;
    p->data = nullptr;
    (void)soap;
}

int DirectCreate(struct soap* soap, struct soap_plugin* p, void* arg) {
    auto* d = new (std::nothrow) DirectConnect(*static_cast<const DirectSettings*>(arg));
    if (!d) return SOAP_EOM;
    if (FAILED(qv::CreateByProgId(VIPROGID_ZIVDataStreamImp, d->stream)) || !d->stream) {
        d->stream = nullptr;
        QV_LOG(1, "QVDCSPlugin::Constructor - error: data stream object creation failed!!!");
    } else {
        QV_LOG(3, "QVDCSPlugin::Constructor - data stream object creation succeeded!");
    }
    p->id = kDirectConnectId;
    p->data = d;
    p->fcopy = nullptr;
    p->fdelete = DirectDelete;
    d->fpost = soap->fpost;
    soap->fopen = DirectOpen;
    soap->fclose = DirectClose;
    soap->fpost = DirectPost;
    soap->fsend = DirectSend;
    soap->frecv = DirectRecv;
    return SOAP_OK;
}

// ---- message log --------------------------------------------------------

struct LogSettings {
    std::string folder;
    ReplaySwitch replay;
};

struct MessageLog {
    explicit MessageLog(const LogSettings& s) : folder(s.folder), replay(s.replay) {}
    std::string folder;
    ReplaySwitch replay;
    std::string out;
    std::string in;
    std::string head;  // the HTTP header of the request under way (offline)
    bool decided = false;
    std::string replyPath;
    FILE* reply = nullptr;
    bool direct = false;
    int (*fsend)(struct soap*, const char*, size_t) = nullptr;
    size_t (*frecv)(struct soap*, char*, size_t) = nullptr;
    int (*fclose)(struct soap*) = nullptr;
    SOAP_SOCKET (*fopen)(struct soap*, const char*, const char*, int) = nullptr;
};

MessageLog* LogData(struct soap* soap) { return static_cast<MessageLog*>(soap_lookup_plugin(soap, kMessageLogId)); }

void WriteLog(const char* format, const std::string& text) {
    if (text.empty()) return;
    std::string shown = Redacted(text);
    for (size_t at = 0; at < shown.size(); at += kSlice) QV_LOG(6, format, shown.substr(at, kSlice).c_str());
}

void FlushIncoming(MessageLog* m) {
    WriteLog("SoapIn <<\n%s", m->in);
    m->in.clear();
}

void CloseReply(MessageLog* m) {
    if (m->reply) std::fclose(m->reply);
    m->reply = nullptr;
}

int LogSend(struct soap* soap, const char* s, size_t n) {
    MessageLog* m = LogData(soap);
    if (!m) return SOAP_PLUGIN_ERROR;
    FlushIncoming(m);
    if (!m->out.empty() && StartsWithXml(s, n)) {
        WriteLog("SoapOut >>\n%s", m->out);
        m->out.clear();
    }
    m->out.append(s, n);
    // Logged whole (in slices) once complete, so no value is cut in two
    // before it is blanked; a huge message goes in parts.
    if (EndsWithEnvelope(m->out, 25) || m->out.size() > kLogCap) {
        WriteLog("SoapOut >>\n%s", m->out);
        m->out.clear();
    }
    if (!m->replay()) return m->fsend(soap, s, n);
    if (!m->decided) {
        m->head.append(s, n);
        if (m->head.find("\r\n\r\n") != std::string::npos) {
            std::string name = ReplyFileName(m->head);
            m->replyPath = name.empty() ? std::string() : m->folder + name;
            m->decided = true;
            m->head.clear();
        }
    }
    CloseReply(m);
    return SOAP_OK;
}

size_t LogRecv(struct soap* soap, char* s, size_t n) {
    MessageLog* m = LogData(soap);
    if (!m || n == 0) return 0;
    if (m->replay()) {
        if (!m->reply && !m->replyPath.empty()) m->reply = std::fopen(m->replyPath.c_str(), "rb");
        if (!m->reply) return 0;
        return std::fread(s, 1, n < 4096 ? n : 4096, m->reply);
    }
    if (!m->out.empty()) {
        WriteLog("SoapOut >>\n%s", m->out);
        m->out.clear();
    }
    size_t got = m->frecv(soap, s, n > 1 ? n - 1 : n);
    m->in.append(s, got);
    if (got == 0 || m->in.size() > kLogCap) FlushIncoming(m);
    return got;
}

int LogClose(struct soap* soap) {
    MessageLog* m = LogData(soap);
    if (!m) return SOAP_OK;
    FlushIncoming(m);
    m->decided = false;
    m->head.clear();
    m->replyPath.clear();
    if (m->replay() && !m->direct) return SOAP_OK;  // nothing was opened
    return m->fclose ? m->fclose(soap) : SOAP_OK;
}

// The offline mode connects nowhere.
SOAP_SOCKET LogOpen(struct soap* soap, const char* endpoint, const char* host, int port) {
    MessageLog* m = LogData(soap);
    if (m && m->direct) return m->fopen(soap, endpoint, host, port);
    return 0;
}

void LogDelete(struct soap*, struct soap_plugin* p) {
    auto* m = static_cast<MessageLog*>(p->data);
    if (m) {
        FlushIncoming(m);
        CloseReply(m);
    }
    delete m;
    p->data = nullptr;
}

int LogCreate(struct soap* soap, struct soap_plugin* p, void* arg) {
    auto* m = new (std::nothrow) MessageLog(*static_cast<const LogSettings*>(arg));
    if (!m) return SOAP_EOM;
    QV_LOG(3, "SoapMsgLogging::Attach - attaching SoapMsgLogging plugin.");
    if (!m->folder.empty() && m->folder.back() != '/') m->folder += '/';
    p->id = kMessageLogId;
    p->data = m;
    p->fcopy = nullptr;
    p->fdelete = LogDelete;
    m->fsend = soap->fsend;
    m->frecv = soap->frecv;
    m->fclose = soap->fclose;
    soap->fsend = LogSend;
    soap->frecv = LogRecv;
    soap->fclose = LogClose;
    m->direct = soap_lookup_plugin(soap, kDirectConnectId) != nullptr;
    if (m->replay()) {
        m->fopen = soap->fopen;
        soap->fopen = LogOpen;
    }
    return SOAP_OK;
}

bool IsNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
}

// Whether an element or attribute name (its local part) speaks of a secret.
bool SecretName(std::string_view qname) {
    size_t colon = qname.rfind(':');
    std::string local(colon == std::string_view::npos ? qname : qname.substr(colon + 1));
    for (char& c : local) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (local == "xmlns") return false;
    for (const char* word : {"password", "passwd", "pwd", "secret", "token", "credential", "session", "auth"})
        if (local.find(word) != std::string::npos) return true;
    return false;
}

}  // namespace

bool AttachDirectConnect(struct soap* soap, const std::string& url, ReplaySwitch replay, RequestTarget target) {
    if (!HasScheme(url)) {
        QV_LOG(3, "QVDCSPlugin::Attach - skipping plugin attach for service url: %s", url.c_str());
        return false;
    }
    DirectSettings settings{replay, target};
    if (soap_register_plugin_arg(soap, DirectCreate, &settings) != SOAP_OK) return false;
    QV_LOG(3, "QVDCSPlugin::Attach - attaching direct connect plugin for service url: %s", url.c_str());
    return true;
}

bool AttachMessageLog(struct soap* soap, const std::string& folder, ReplaySwitch replay) {
    LogSettings settings{folder, replay};
    return soap_register_plugin_arg(soap, LogCreate, &settings) == SOAP_OK;
}

std::string Redacted(std::string_view message) {
    std::string s(message);
    // HTTP header lines that carry credentials keep their name only.
    for (const char* name : {"Authorization:", "Proxy-Authorization:", "Cookie:", "Set-Cookie:"}) {
        size_t len = std::strlen(name);
        for (size_t at = 0; at + len <= s.size(); ++at) {
            if ((at == 0 || s[at - 1] == '\n') && strncasecmp(s.c_str() + at, name, len) == 0) {
                size_t end = s.find_first_of("\r\n", at + len);
                if (end == std::string::npos) end = s.size();
                s.replace(at + len, end - at - len, " ***");
            }
        }
    }
    // An element or attribute whose local name speaks of a secret keeps its
    // name and loses its value.
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] != '<' || i + 1 >= s.size() || !IsNameChar(s[i + 1])) {
            out += s[i++];
            continue;
        }
        size_t nameEnd = i + 1;
        while (nameEnd < s.size() && (IsNameChar(s[nameEnd]) || s[nameEnd] == ':')) ++nameEnd;
        bool secretElement = SecretName(std::string_view(s).substr(i + 1, nameEnd - i - 1));
        size_t tagEnd = s.find('>', nameEnd);
        if (tagEnd == std::string::npos) tagEnd = s.size();
        out.append(s, i, nameEnd - i);
        // Attributes: name = "value" or 'value'.
        size_t j = nameEnd;
        while (j < tagEnd) {
            if (!IsNameChar(s[j])) {
                out += s[j++];
                continue;
            }
            size_t attrEnd = j;
            while (attrEnd < tagEnd && (IsNameChar(s[attrEnd]) || s[attrEnd] == ':')) ++attrEnd;
            size_t k = attrEnd;
            while (k < tagEnd && (s[k] == ' ' || s[k] == '\t' || s[k] == '\r' || s[k] == '\n')) ++k;
            if (k < tagEnd && s[k] == '=') {
                size_t q = k + 1;
                while (q < tagEnd && (s[q] == ' ' || s[q] == '\t' || s[q] == '\r' || s[q] == '\n')) ++q;
                if (q < tagEnd && (s[q] == '"' || s[q] == '\'')) {
                    size_t close = s.find(s[q], q + 1);
                    if (close == std::string::npos || close > tagEnd) close = tagEnd;
                    out.append(s, j, q + 1 - j);
                    if (SecretName(std::string_view(s).substr(j, attrEnd - j))) out += "***";
                    else out.append(s, q + 1, close - q - 1);
                    if (close < tagEnd) out += s[close++];
                    j = close;
                    continue;
                }
            }
            out.append(s, j, attrEnd - j);
            j = attrEnd;
        }
        if (tagEnd < s.size()) out += '>';
        i = tagEnd < s.size() ? tagEnd + 1 : tagEnd;
        if (secretElement && tagEnd > 0 && s[tagEnd - 1] != '/') {
            size_t next = s.find('<', i);
            if (next == std::string::npos) next = s.size();
            if (next > i) out += "***";
            i = next;
        }
    }
    return out;
}

std::string ReplyFileName(std::string_view request) {
    size_t at = request.find("SOAPAction:");
    if (at == std::string_view::npos) return {};
    at += 11;
    while (at < request.size() && (request[at] == ' ' || request[at] == '\t' || request[at] == '"' || request[at] == '\''))
        ++at;
    size_t end = request.find_first_of("\"'\r\n", at);
    if (end == std::string_view::npos) return {};
    std::string_view action = request.substr(at, end - at);
    while (!action.empty() && (action.back() == ' ' || action.back() == '\t')) action.remove_suffix(1);
    // The action's last name: after its scheme, path and fragment marks.
    size_t cut = action.find_last_of(":#/\\");
    std::string_view name = cut == std::string_view::npos ? action : action.substr(cut + 1);
    if (name.empty() || name == "." || name == "..") return {};
    for (char c : name)
        if (!IsNameChar(c)) return {};
    return std::string(name) + "Res.txt";
}

}  // namespace soapplugins
