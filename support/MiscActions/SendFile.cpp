// Sending a file to the action's printer: offered first to the registered
// client application, else a raw job on its CUPS queue, or the bytes over a
// socket to its raw port, never a command line. What the file comes from
// (the solution's payload, a local file, a download) is made in a private
// folder that goes with the call.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fstream>
#include <sstream>

#include "ActionHandler.h"
#include "AutomatedSupportManagerLib.h"
#include "DeviceServices.h"
#include "RegisteredApplications.h"
#include "MiscActions.h"
#include "base/strconv.h"
#include "common/CPComPtr.h"
#include "com/owners.h"
#include "net/http.h"
#include "net/socket.h"
#include "spool/rawjob.h"

namespace qv::support::misc {

using namespace ::handler;
namespace h = qv::support::handler;

namespace {

constexpr DWORD kRawPort = 9100;
constexpr size_t kBlock = 10240;
constexpr int kSendTimeoutMs = 30000;

std::u16string Text(BSTR b) {
    std::u16string s = b ? std::u16string(b, SysStringLen(b)) : std::u16string();
    SysFreeString(b);
    return s;
}

}  // namespace

std::string PayloadBytes(std::u16string_view value, bool ascii) {
    std::string out;
    if (!ascii) out = "\xFF\xFE";
    auto unit = [&](uint32_t u) {
        out += static_cast<char>(u & 0xFF);
        if (!ascii) out += static_cast<char>((u >> 8) & 0xFF);
    };
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == u'&' && i + 1 < value.size() && value[i + 1] == u'#') {
            size_t j = i + 2;
            uint32_t n = 0;
            while (j < value.size() && value[j] >= u'0' && value[j] <= u'9') n = n * 10 + (value[j++] - u'0');
            if (j < value.size() && value[j] == u';') {
                unit(n);
                i = j;
                continue;
            }
        }
        if (ascii) {
            // Text beyond one byte goes as UTF-8, the workstation's own code page.
            out += qv::ToUtf8(value.substr(i, 1));
        } else {
            unit(value[i]);
        }
    }
    return out;
}

namespace {

HRESULT Send(const std::u16string& app, const std::string& host, const std::string& bytes) {
    int error = 0;
    const std::vector<qv::net::Address> to =
        qv::net::Resolve(host, std::to_string(Setting(u"SendFilePort", kRawPort)), false, &error);
    if (to.empty()) return E_FAIL;
    qv::net::Socket socket;
    if (socket.ConnectAny(to, kSendTimeoutMs) != 0) return E_FAIL;
    for (size_t at = 0; at < bytes.size(); at += kBlock) {
        if (h::CheckAndClearStop(app) == kStopSeen) return kCancelled;
        const size_t n = std::min(kBlock, bytes.size() - at);
        if (socket.SendAll(bytes.data() + at, n, kSendTimeoutMs, &error) != static_cast<long>(n)) return E_FAIL;
    }
    socket.Shutdown();
    return S_OK;
}

// A new file of the caller's alone with the bytes.
bool WriteNew(const std::string& path, const std::string& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += static_cast<size_t>(n);
    }
    return close(fd) == 0 && at == bytes.size();
}

// The registered client application may send the file its own way;
// E_NOTIMPL when it is not there or leaves the sending to us.
HRESULT OfferToClient(const std::u16string& app, IDevice* device, const std::string& path) {
    const auto found = qv::support::RegisteredApplications::Find(app);
    if (!found || found->progId.empty()) return E_NOTIMPL;
    qv::ComPtr<IAutomatedSupportClientApplication2> client;
    if (FAILED(qv::CreateByProgId(found->progId.c_str(), IID_IAutomatedSupportClientApplication2, client.put_void())) || !client)
        return E_NOTIMPL;
    return client->sendFile(device, qv::Bstr(qv::ToUtf16(path)).get());
}

}  // namespace

HRESULT SendFile(const Call& call) {
    HRESULT hr = h::CheckArguments(call.applicationName, call.action, call.solution);
    if (FAILED(hr)) return hr;
    if (!call.device) return E_POINTER;
    BSTR b = nullptr;
    DeviceIDType type = UnKnown;
    std::u16string id, model, name;
    if (FAILED(hr = call.device->get_ID(&b))) return hr;
    id = Text(b);
    if (FAILED(hr = call.device->get_DeviceModel(&b))) return hr;
    model = Text(b);
    if (FAILED(hr = call.device->get_FriendlyName(&b))) return hr;
    name = Text(b);
    if (FAILED(hr = call.device->get_IDType(&type))) return hr;
    if (id.empty() || model.empty() || name.empty() || type == UnKnown) return E_INVALIDARG;

    qv::ComPtr<IParameters> params;
    if (FAILED(hr = call.action->get_Parameters(params.put()))) return hr;
    if (!params) return E_POINTER;
    qv::ComPtr<IParameter> file;
    {
        VARIANT index;
        VariantInit(&index);
        index.vt = VT_BSTR;
        index.bstrVal = SysAllocString(u"File");
        hr = params->get_Item(index, file.put());
        VariantClear(&index);
        if (FAILED(hr) || !file) return kMissingParameter;
    }
    std::optional<std::u16string> value;
    if (FAILED(hr = h::FirstValue(call.action, u"File", value))) return hr;
    if (!value || value->empty()) return kBadParameter;
    VARIANT_BOOL payload = VARIANT_FALSE, ascii = VARIANT_FALSE;
    if (FAILED(hr = file->get_IsPayLoad(&payload)) || FAILED(hr = file->get_IsASCII(&ascii))) return hr;

    // Whatever the file comes from, it is a file of ours for the client to take.
    PrivateFolder folder;
    std::string bytes, path;
    if (payload) {
        bytes = PayloadBytes(*value, ascii != VARIANT_FALSE);
        if (bytes.size() > CapBytes() || folder.path().empty()) return E_FAIL;
        path = folder.path() + "/payload";
        if (!WriteNew(path, bytes)) return E_FAIL;
    } else {
        WebAddress web;
        const bool isWeb = SplitWebAddress(*value, web);
        path = isWeb ? std::string() : FilePath(*value);
        if (!isWeb && path.empty()) return kBadParameter;
        if (isWeb) {
            if (folder.path().empty()) return E_FAIL;
            path = folder.path() + "/download";
            qv::net::HttpRequest request;
            Limit(request);
            request.url = qv::ToUtf8(*value);
            hr = Fetch(call.App(), request, path);
            if (hr == kCancelled || hr == kDiskFull) return hr;
            if (FAILED(hr)) return kNoFile;
        }
        struct stat st;
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return kNoFile;
        if (static_cast<uint64_t>(st.st_size) > CapBytes()) return E_FAIL;
    }
    if (h::CheckAndClearStop(call.App()) == kStopSeen) return kCancelled;
    if ((hr = OfferToClient(call.App(), call.device, path)) != E_NOTIMPL) return hr;
    if (!payload) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return kNoFile;
        std::ostringstream all;
        all << in.rdbuf();
        if (!in && !in.eof()) return E_FAIL;
        bytes = std::move(all).str();
    }
    if (bytes.empty() || bytes.size() > CapBytes()) return E_FAIL;
    if (type == PrinterInPrintersFolder) {
        std::string error;
        return qv::spool::PrintRaw(qv::ToUtf8(id), qv::ToUtf8(name), bytes, &error) > 0 ? S_OK : E_FAIL;
    }
    std::u16string address;
    if (FAILED(qv::support::adaptor::DeviceIPAddress(call.device, address)) || address.empty()) return E_FAIL;
    return Send(call.App(), qv::ToUtf8(address), bytes);
}

}  // namespace qv::support::misc
