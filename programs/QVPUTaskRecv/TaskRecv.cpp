// QVPUTaskRecv: a scheduled task's five words as a software event, handed
// to the tray's icon window as the alert client's delivery call. The
// message goes over the user's own session channel (the platform finds
// only the user's windows and checks the peer), so no window station or
// desktop is attached.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "base/hresult.h"
#include "base/strconv.h"
#include "common/Logging.h"
#include "common/ScriptletText.h"
#include "ui/ui.h"

namespace {

constexpr char kMain[] = "WinMain";

std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        size_t end = i;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
        if (end > i) words.push_back(line.substr(i, end - i));
        i = end;
    }
    return words;
}

std::u16string Document(const std::vector<std::string>& w) {
    const std::string doc = "<SoftwareEvent><Properties><EventName>" + w[0] + "</EventName><SubscriptionID>" + w[1] +
                            "</SubscriptionID><ClientCookie>" + w[2] + "</ClientCookie></Properties><Payload><Plugin>" +
                            w[3] + "</Plugin><Action>" + w[4] + "</Action></Payload></SoftwareEvent>";
    return qv::ToUtf16(doc);
}

HRESULT Deliver(const std::string& line) {
    const std::vector<std::string> words = Words(line);
    if (words.size() < 5) {
        QV_LOG(1, "%s - *error* one of the parameters was missing (expecting 5, we had '%s')", kMain, line.c_str());
        fprintf(stderr, "QVPUTaskRecv: expecting five words (EventName SubscriptionID ClientCookie Plugin Action), got %zu\n",
                words.size());
        return E_INVALIDARG;
    }
    const std::u16string script = qv::AlertDeliverScript(Document(words));
    HWND tray = FindWindowW(u"QVPU:ttmicon", nullptr);
    if (!tray) {
        QV_LOG(1, "%s - *error* unable to find TTM window for SendMessage", kMain);
        fprintf(stderr, "QVPUTaskRecv: the tray is not running; the event is dropped\n");
        return E_FAIL;
    }
    COPYDATASTRUCT data{0, static_cast<DWORD>(script.size() * sizeof(char16_t)), const_cast<char16_t*>(script.c_str())};
    const LRESULT reply = SendMessageW(tray, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
    if (reply < 0) {
        QV_LOG(1, "%s - *error* problem with SendMessage %#x", kMain, static_cast<unsigned>(reply));
        fprintf(stderr, "QVPUTaskRecv: the tray refused the event (%#x)\n", static_cast<unsigned>(reply));
        return E_FAIL;
    }
    return static_cast<HRESULT>(reply);
}

// A scheduler reads any non-zero exit as failure, so every success (the
// tray answers 1 for a handled call) is 0; a failure keeps its HRESULT's
// low byte, never 0.
int ExitCode(HRESULT hr) {
    if (SUCCEEDED(hr)) return 0;
    const int low = static_cast<int>(static_cast<unsigned>(hr) & 0xFF);
    return low ? low : 1;
}

}  // namespace

int main(int argc, char** argv) {
    HRESULT hr = S_OK;
    {
        qv::ObjectLog log("QVPTSRec");
        QV_LOG(0x10, "%s - Entering", kMain);
        std::string line;
        for (int i = 1; i < argc; ++i) line += (i > 1 ? " " : "") + std::string(argv[i]);
        if (argc < 2) {
            QV_LOG(1, "%s - *error* eventInfo was NULL", kMain);
            fprintf(stderr, "usage: QVPUTaskRecv EventName SubscriptionID ClientCookie Plugin Action\n");
            hr = E_INVALIDARG;
        } else if (line != "/regserver") {
            try {
                hr = Deliver(line);
            } catch (const std::exception& e) {
                hr = E_FAIL;
                QV_LOG(1, "%s - *Exception* '%s', mapping to %#08x", kMain, e.what(), static_cast<unsigned>(hr));
            } catch (...) {
                hr = E_UNEXPECTED;
                QV_LOG(1, "%s - *Exception* unexpected exception", kMain);
            }
        }
        QV_LOG(0x10, "%s - Exiting ( res: %#08x)", kMain, static_cast<unsigned>(hr));
    }
    return ExitCode(hr);
}
