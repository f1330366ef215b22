// The usage-data uploader's settings, packet, servers and run.
#include "Uploader.h"

#include <sys/stat.h>
#include <algorithm>
#include <cctype>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include "UiLog.h"
#include "UploadScheduler.h"
#include "crypto/crypto.h"
#include "crypto/protected.h"
#include "fs/fs.h"
#include "net/curl-lazy.h"
#include "registry/registry.h"

namespace tray {
namespace {

// The result of a send without an open session.
constexpr LONG kNoSession = 5023;
constexpr DWORD kBusinessLimit = 20;

// libcurl, loaded with the first upload: the tray starts without the
// transfer library and the TLS stack below it. Null (logged) when it cannot be loaded.
const qv::net::CurlApi* CurlApi() {
    std::string why;
    const qv::net::CurlApi* api = qv::net::LazyCurl(&why);
    if (!api) QV_LOG(1, "Zunder::CZUCommunication - error: no transfer library | %s", why.c_str());
    return api;
}

struct Key {
    HKEY h = nullptr;
    ~Key() {
        if (h) RegCloseKey(h);
    }
};

bool ReadDword(HKEY key, const char* name, uint32_t& value) {
    DWORD type = 0, v = 0, size = sizeof v;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof v)
        return false;
    value = v;
    return true;
}

LONG OpenForWriting(Key& key) {
    return RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKejKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key.h, nullptr);
}

// A Business value as the header can carry it: at most 20 bytes, up to its
// first NUL, no control characters (they would start header lines of their own).
bool ReadBusiness(HKEY key, const char* name, std::string& value) {
    char data[kBusinessLimit];
    DWORD type = 0, size = sizeof data;
    if (!key || RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return false;
    std::string text(data, size);
    text = text.substr(0, text.find('\0'));
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return false;
    value = text;
    return true;
}

// An administrator's path: REG_SZ, absolute; anything else is no setting.
std::string MachinePath(const char* name) {
    Key key;
    char data[4096];
    DWORD type = 0, size = sizeof data - 1;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKejKey, 0, KEY_READ, &key.h) != ERROR_SUCCESS ||
        RegQueryValueExA(key.h, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    std::string path(data, size);
    path = path.substr(0, path.find('\0'));
    return path.compare(0, 1, "/") == 0 ? path : std::string();
}

std::string Between(const std::string& text, const std::string& open, const std::string& close, size_t from,
                    size_t* start = nullptr, size_t* end = nullptr) {
    size_t a = text.find(open, from);
    if (a == std::string::npos) return {};
    a += open.size();
    size_t b = text.find(close, a);
    if (b == std::string::npos) return {};
    if (start) *start = a;
    if (end) *end = b;
    return text.substr(a, b - a);
}

// The ">" that ends a start tag begun before from, outside its quoted values.
size_t TagEnd(const std::string& doc, size_t from) {
    char quote = 0;
    for (size_t i = from; i < doc.size(); ++i) {
        const char c = doc[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i;
        }
    }
    return std::string::npos;
}

// The text span of the next element named tag from from on, whatever its
// start tag declares ("<dd:SerialNumber xmlns:dd=...>", as the device data
// facades write every node they answer); false when there is none.
bool NextElementText(const std::string& doc, const std::string& tag, size_t from, size_t& a, size_t& b) {
    const std::string open = "<" + tag, close = "</" + tag + ">";
    for (size_t at = doc.find(open, from); at != std::string::npos; at = doc.find(open, at + 1)) {
        const size_t after = at + open.size();
        if (after >= doc.size() || !(doc[after] == '>' || std::isspace(static_cast<unsigned char>(doc[after])))) continue;
        const size_t gt = TagEnd(doc, after);
        if (gt == std::string::npos) return false;
        if (doc[gt - 1] == '/') continue;  // empty: no text to replace
        const size_t end = doc.find(close, gt + 1);
        if (end == std::string::npos) return false;
        a = gt + 1;
        b = end;
        return true;
    }
    return false;
}

// The text of the first element named tag; empty when there is none.
std::string FirstElementText(const std::string& doc, const std::string& tag) {
    size_t a = 0, b = 0;
    return NextElementText(doc, tag, 0, a, b) ? doc.substr(a, b - a) : std::string();
}

// Replaces the text of every element named tag by what make gives for it.
template <class Make>
void ReplaceTexts(std::string& doc, const std::string& tag, Make make) {
    size_t a = 0, b = 0;
    for (size_t at = 0; NextElementText(doc, tag, at, a, b);) {
        std::string text = make(doc.substr(a, b - a));
        doc.replace(a, b - a, text);
        at = a + text.size();
    }
}

void RemoveIoComponent(std::string& doc) {
    size_t at = 0;
    for (;;) {
        size_t a = doc.find("<xdm:Component", at);
        if (a == std::string::npos) return;
        size_t gt = doc.find('>', a);
        if (gt == std::string::npos) return;
        if (doc.substr(a, gt - a).find("componentType=\"io\"") != std::string::npos) {
            size_t close = doc.find("</xdm:Component", gt);
            if (close == std::string::npos) return;
            size_t end = doc.find('>', close);
            if (end == std::string::npos) return;
            doc.erase(a, end + 1 - a);
            return;
        }
        at = gt;
    }
}

// The attributes of a start tag's text (after its name): name="value" or name=value.
std::vector<std::pair<std::string, std::string>> Attributes(const std::string& tag) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t i = 0;
    while (i < tag.size()) {
        while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t' || tag[i] == '\r' || tag[i] == '\n')) ++i;
        size_t eq = tag.find('=', i);
        if (eq == std::string::npos) break;
        std::string name = tag.substr(i, eq - i);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        i = eq + 1;
        std::string value;
        if (i < tag.size() && tag[i] == '"') {
            size_t q = tag.find('"', i + 1);
            if (q == std::string::npos) q = tag.size();
            value = tag.substr(i + 1, q - i - 1);
            i = q + 1;
        } else {
            size_t sp = tag.find(' ', i);
            if (sp == std::string::npos) sp = tag.size();
            value = tag.substr(i, sp - i);
            i = sp;
        }
        out.emplace_back(name, value);
    }
    return out;
}

std::string FormEncode(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3 / 2);
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace

UploaderSettings ReadUploaderSettings() {
    UploaderSettings s;
    Key key;
    bool read = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKejKey, 0, KEY_READ, &key.h) == ERROR_SUCCESS &&
                ReadDword(key.h, "MainLapse", s.mainLapse) && ReadDword(key.h, "ErrorLapse", s.errorLapse) &&
                ReadDword(key.h, "ErrorMaxLapse", s.errorMaxLapse) &&
                ReadDword(key.h, "AnonymousStatus", s.anonymous);
    if (read) return s;
    QV_LOG(2, "Zunder::CTTMZunder::CTTMZunder loading default configuration");
    s = UploaderSettings();
    Key w;
    const std::pair<const char*, DWORD> values[] = {{"MainLapse", s.mainLapse},
                                                    {"ErrorLapse", s.errorLapse},
                                                    {"ErrorMaxLapse", s.errorMaxLapse},
                                                    {"AnonymousStatus", s.anonymous}};
    bool written = OpenForWriting(w) == ERROR_SUCCESS;
    for (const auto& [name, value] : values) {
        if (!written) break;
        written = RegSetValueExA(w.h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
                  ERROR_SUCCESS;
    }
    if (!written) QV_LOG(1, "Zunder::CTTMZunder::CTTMZunder error setting default configuration");
    return s;
}

bool UploadsAgreed() {
    Key key;
    uint32_t state = 0;
    return RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKejKey, 0, KEY_READ, &key.h) == ERROR_SUCCESS &&
           ReadDword(key.h, "KEJState", state) && state != 0;
}

std::string ServerListPath() {
    const std::string set = MachinePath("ServerList");
    return set.empty() ? qv::fs::InstallFolder() + "/XMLKejServers.xml" : set;
}

std::string ServerAuthorities() { return MachinePath("ServerAuthorities"); }

bool ReadServerList(std::vector<std::string>& servers) {
    servers.clear();
    const std::string path = ServerListPath();
    struct stat st {};
    FILE* f = nullptr;
    // Only a file that nobody but its owner can change names where the data goes.
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        f = fopen(path.c_str(), "rb");
    if (f) {
        std::string text;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0 && text.size() < (1u << 20)) text.append(buf, n);
        fclose(f);
        size_t at = 0, a = 0, b = 0;
        for (;;) {
            b = 0;
            std::string url = Between(text, "<URL>", "</URL>", at, &a, &b);
            if (b == 0) break;
            at = b;
            if (url.compare(0, 8, "https://") == 0 && url.size() > 8) servers.push_back(url);
        }
    }
    if (!servers.empty()) return true;
    servers = {"https://ews.corvanne.com/post-embed/ewspost", "https://kej.corvanne.com/xdm/upl.ashx"};
    return false;
}

LONG MakeHeader(std::string& header) {
    header.clear();
    const char* names[] = {"BusinessType", "BusinessEmployees", "BusinessRegion"};
    std::string values[3];
    Key key;
    RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKejKey, 0, KEY_READ, &key.h);
    for (int i = 0; i < 3; ++i) {
        if (ReadBusiness(key.h, names[i], values[i])) continue;
        // Only the value that cannot be used is reset.
        values[i] = "none";
        Key w;
        LONG rc = OpenForWriting(w);
        if (rc == ERROR_SUCCESS)
            rc = RegSetValueExA(w.h, names[i], 0, REG_SZ, reinterpret_cast<const BYTE*>("none"), 4);
        if (rc != ERROR_SUCCESS) return rc;
    }
    header = "Content-Type: application/x-www-form-urlencoded\r\nCache-Control: no-cache\r\n"
             "Accept-Language: en-us\r\nAccept-Encoding: gzip,deflate\r\n"
             "Accept-Charset: ISO-8859-1,utf-8,q=0.66,*;q=0.66\r\nOS_type: windows\r\n"
             "business_type: " + values[0] + "\r\nbusiness_size: " + values[1] + "\r\nbusiness_region: " + values[2];
    QV_LOG(128, "Zunder::CZUCommunication::MakeHeader POST HEADER: %s", header.c_str());
    return ERROR_SUCCESS;
}

std::string SerialHash(const std::string& serial, const std::string& hardwareAddress, const std::string& secret) {
    // PBKDF2 of one round is HMAC-SHA-256 keyed with the secret.
    qv::crypto::Bytes mac = qv::crypto::Pbkdf2Sha256(secret, qv::crypto::View(serial + hardwareAddress), 1, 20);
    return qv::crypto::HexText(mac, ' ');
}

std::string InstallationSecret() {
    static std::mutex mu;
    std::lock_guard<std::mutex> lk(mu);
    const char* name = "kej-secret";
    auto read = qv::crypto::ReadProtectedFile(name);
    if (!read || read->size() != 32) {
        qv::crypto::WriteProtectedFile(name, qv::crypto::RandomBytes(32), true);
        read = qv::crypto::ReadProtectedFile(name);
    }
    if (!read || read->size() != 32) throw std::runtime_error("the uploader's secret cannot be kept");
    return std::string(read->begin(), read->end());
}

std::string MakePacket(const std::string& document, const std::string& secret) {
    std::string doc = document;
    const std::string hw = FirstElementText(doc, "dd:HardwareAddress");
    ReplaceTexts(doc, "dd:SerialNumber", [&](const std::string& serial) { return SerialHash(serial, hw, secret); });
    ReplaceTexts(doc, "dd:HardwareAddress", [](const std::string&) { return std::string(); });
    RemoveIoComponent(doc);
    return "XML_string=" + FormEncode(doc);
}

bool HasInternalKej(const std::string& doc) {
    std::string id;
    for (size_t at = 0; id.empty();) {
        size_t a = doc.find("<xdm:Component", at);
        if (a == std::string::npos) return false;
        size_t gt = doc.find('>', a);
        if (gt == std::string::npos) return false;
        std::string type, tagId;
        for (const auto& [name, value] : Attributes(doc.substr(a + 14, gt - a - 14))) {
            if (name == "componentType") type = value;
            if (name == "id") tagId = value;
        }
        if (type == "sensor" && !tagId.empty() && Between(doc, "<dd:Description>", "</dd:Description>", gt) == "KEJEnabled")
            id = tagId;
        at = gt;
    }
    for (size_t at = 0;;) {
        size_t a = doc.find("<xdm:StatusCollection", at);
        if (a == std::string::npos) return false;
        size_t gt = doc.find('>', a);
        if (gt == std::string::npos) return false;
        if (doc.substr(a, gt - a).find(id) != std::string::npos)
            return Between(doc, "<dd:DataString>", "</dd:DataString>", gt) == "true";
        at = gt;
    }
}

CZUCommunication::CZUCommunication(std::string caBundle, long timeoutMs)
    : caBundle_(std::move(caBundle)), timeoutMs_(timeoutMs) {}

CZUCommunication::~CZUCommunication() {
    if (session_) CurlApi()->easyCleanup(static_cast<CURL*>(session_));
}

LONG CZUCommunication::Open() {
    const qv::net::CurlApi* api = CurlApi();
    if (!api) return static_cast<LONG>(E_FAIL);  // the loader said why
    LONG rc = MakeHeader(header_);
    if (rc != ERROR_SUCCESS) return rc;
    if (!session_) session_ = api->easyInit();
    return session_ ? ERROR_SUCCESS : static_cast<LONG>(E_OUTOFMEMORY);
}

LONG CZUCommunication::Send(const std::string& packet, const std::string& url) {
    why_.clear();
    if (!session_) return kNoSession;
    if (url.compare(0, 8, "https://") != 0 || url.size() <= 8 || url[8] == '/' || url[8] == ':')
        return static_cast<LONG>(E_FAIL);
    const qv::net::CurlApi& api = *qv::net::LazyCurl();  // a session was made through it
    CURL* c = static_cast<CURL*>(session_);
    api.easyReset(c);
    char error[CURL_ERROR_SIZE] = "";
    curl_slist* lines = nullptr;
    for (size_t at = 0; at < header_.size();) {
        size_t end = header_.find("\r\n", at);
        if (end == std::string::npos) end = header_.size();
        lines = api.slistAppend(lines, header_.substr(at, end - at).c_str());
        at = end + 2;
    }
    api.easySetopt(c, CURLOPT_ERRORBUFFER, error);
    api.easySetopt(c, CURLOPT_URL, url.c_str());
    api.easySetopt(c, CURLOPT_PROTOCOLS_STR, "https");
    api.easySetopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    api.easySetopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caBundle_.empty()) api.easySetopt(c, CURLOPT_CAINFO, caBundle_.c_str());
    api.easySetopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    api.easySetopt(c, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    api.easySetopt(c, CURLOPT_NOSIGNAL, 1L);
    api.easySetopt(c, CURLOPT_TIMEOUT_MS, timeoutMs_);
    api.easySetopt(c, CURLOPT_USERAGENT, "Zunder for PU/2.0");
    api.easySetopt(c, CURLOPT_HTTPHEADER, lines);
    api.easySetopt(c, CURLOPT_POST, 1L);
    api.easySetopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(packet.size()));
    api.easySetopt(c, CURLOPT_POSTFIELDS, packet.data());
    api.easySetopt(c, CURLOPT_WRITEFUNCTION, &Discard);
    CURLcode rc = api.easyPerform(c);
    long status = 0;
    api.easyGetinfo(c, CURLINFO_RESPONSE_CODE, &status);
    api.easySetopt(c, CURLOPT_HTTPHEADER, nullptr);
    api.slistFreeAll(lines);
    if (rc != CURLE_OK) {
        why_ = error[0] ? error : api.easyStrerror(rc);
        return 12000 + static_cast<LONG>(rc);
    }
    if (status < 200 || status > 299) {
        why_ = "HTTP status " + std::to_string(status);
        return status;
    }
    return ERROR_SUCCESS;
}

CTTMZunder::CTTMZunder(std::shared_ptr<UploadSource> source, Options options)
    : source_(std::move(source)), options_(std::move(options)) {
    Refresh();
}

CTTMZunder::~CTTMZunder() {
    QV_LOG(4, "Zunder::CTTMZunder::~CTTMZunder >>in");
    if (scheduler_) scheduler_->Stop();
    scheduler_.reset();
    QV_LOG(4, "Zunder::CTTMZunder::~CTTMZunder <<out");
}

void CTTMZunder::Start(unsigned passMs) {
    QV_LOG(4, "Zunder::CTTMZunder::CTTMZunder >>in");
    scheduler_ = std::make_unique<CZUScheduler>(
        [this](CZUScheduler& s, uint32_t id, bool main, const UploadTask& task, const UploadDevices& devices) {
            return Launcher(s, id, main, task, devices);
        },
        devices_, lock_, passMs);
    if (!scheduler_->mainTaskId()) {
        QV_LOG(2, "Zunder::CTTMZunder::CTTMZunder creating default main task");
        scheduler_->Schedule(UploadTask{"", "", static_cast<int64_t>(std::time(nullptr)), 0,
                                        ReadUploaderSettings().mainLapse});
    }
    if (FAILED(scheduler_->Start())) {
        scheduler_.reset();
        QV_LOG(1, "Zunder::CTTMZunder::CTTMZunder error creating scheduler");
        throw std::runtime_error("KEJ configuration failed");
    }
    QV_LOG(4, "Zunder::CTTMZunder::CTTMZunder <<out");
}

HRESULT CTTMZunder::Refresh() {
    std::unique_lock<std::recursive_mutex> lk(lock_, std::try_to_lock);
    if (!lk.owns_lock()) {
        pending_ = true;
        QV_LOG(2, "Zunder::CTTMZunder::Refresh refresh pending");
        return S_OK;
    }
    devices_.clear();
    HRESULT hr = source_->Devices(devices_);
    pending_ = false;
    return hr;
}

uint32_t CTTMZunder::Launcher(UploadTasks& tasks, uint32_t taskId, bool mainTask, const UploadTask& task,
                              const UploadDevices& devices) {
    QV_LOG(16, "Zunder::CTTMZunder::Launcher >>in");
    const UploaderSettings settings = ReadUploaderSettings();
    if (!UploadsAgreed()) {
        QV_LOG(16, "Zunder::CTTMZunder::Launcher <<out");
        return kTaskNotRun;
    }
    std::vector<std::string> servers;
    const bool listRead = ReadServerList(servers);
    if (!mainTask) {
        // A stored retry names its server itself: it goes only to one the list still has.
        if (std::find(servers.begin(), servers.end(), task.server) == servers.end()) {
            QV_LOG(1, "Zunder::CTTMZunder::Launcher %s is not in the server list, retry dropped", task.server.c_str());
            tasks.Remove(taskId);
            QV_LOG(16, "Zunder::CTTMZunder::Launcher <<out");
            return kTaskNotRun;
        }
        servers = {task.server};
        QV_LOG(32, "Zunder::CTTMZunder::Launcher sends to %s server", task.server.c_str());
    } else {
        QV_LOG(32, "Zunder::CTTMZunder::Launcher sends to all servers");
        if (!listRead) QV_LOG(2, "Zunder::CTTMZunder::Launcher can't read servers config file, use default servers");
        tasks.RemoveErrorTasks();
    }
    CZUCommunication comm(options_.caBundle.empty() ? ServerAuthorities() : options_.caBundle, options_.timeoutMs);
    HRESULT result = comm.Open();
    if (result != S_OK) QV_LOG(1, "Zunder::CTTMZunder::Launcher can not open internet session");

    std::lock_guard<std::recursive_mutex> lk(lock_);
    QV_LOG(32, "Zunder::CTTMZunder::Launcher number of devices %d", static_cast<int>(devices.size()));
    std::string secret;
    for (const UploadDevice& device : devices) {
        if (tasks.Stopping()) break;
        std::string document, packet;
        result = source_->Document(device, document);
        if (SUCCEEDED(result)) {
            try {
                if (secret.empty()) secret = InstallationSecret();
                packet = MakePacket(document, secret);
            } catch (const std::exception&) {
                result = E_FAIL;
            }
        }
        if (FAILED(result)) QV_LOG(1, "Zunder::CTTMZunder::Launcher can not make the POST packet");
        const bool internal = SUCCEEDED(result) && HasInternalKej(document);
        for (const std::string& server : servers) {
            if (tasks.Stopping()) break;
            bool sent = false;
            LONG rc = 0;
            if (FAILED(result)) {
            } else if (internal) {
                QV_LOG(32,
                        "Zunder::CTTMZunder::Launcher sending XDM from %s to %s not apply, because the device has an "
                        "internal KEJ mechanism enabled.",
                        device.serviceUri.c_str(), server.c_str());
                sent = true;
            } else {
                rc = comm.Send(packet, server);
                QV_LOG(32, "Zunder::CTTMZunder::Launcher sending XDM from %s to %s with result %d",
                        device.serviceUri.c_str(), server.c_str(), static_cast<int>(rc));
                sent = rc == 0;
            }
            if (sent && !mainTask) {
                tasks.Remove(taskId);
            } else if (!sent && mainTask) {
                UploadTask retry;
                retry.server = server;
                retry.deviceId = device.id;
                retry.next = static_cast<int64_t>(std::time(nullptr)) + settings.errorLapse;
                retry.expiry = retry.next + settings.errorMaxLapse;
                retry.interval = settings.errorLapse;
                tasks.Schedule(retry);
                if (FAILED(result))
                    QV_LOG(1, "Zunder::CTTMZunder::Launcher can not get data from %s", device.serviceUri.c_str());
                else
                    QV_LOG(1, "Zunder::CTTMZunder::Launcher can not send XDM to %s", server.c_str());
            }
        }
    }
    QV_LOG(16, "Zunder::CTTMZunder::Launcher <<out");
    return static_cast<uint32_t>(result);
}

}  // namespace tray
