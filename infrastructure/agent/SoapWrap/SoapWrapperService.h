#include "common/NonCopyable.h"
// The wrapper's gSOAP side: one gSOAP context, its endpoint, HTTP version
// and time-stamp switch, and the call that writes one literal request and
// reads the answer's envelope back as self-contained text.
//
// Settings, read at every call: every connect, send and receive waits at
// most the data streams' "DefaultTimeout" (HKLM
// SOFTWARE\Corvanne\Tessaly\DataStream, ms, 30 s); an answer, its HTTP
// head included, longer than "MaxAnswerMB" megabytes (HKLM
// SOFTWARE\Corvanne\Tessaly\SoapWrapper, 1 to 4096; 256 without it, as
// for the HTTP engine's bodies) fails the call, announced or not.
#pragma once
#include <ctime>
#include <string>

struct soap;

namespace soapwrap {

// gSOAP's results are passed on as they are; this one means nothing was sent.
inline constexpr int kInvalidParameter = -1;
// The answer passed the cap (MaxAnswerMB); nothing of it is kept.
inline constexpr int kAnswerTooLong = -2;

class SoapWrapperService : qv::NonCopyable {
public:
    // replyFolder: where the offline mode reads its answers ("<token>Res.txt").
    explicit SoapWrapperService(std::string replyFolder);
    ~SoapWrapperService();

    // A new endpoint detaches the plug-ins and attaches them again for it.
    void SetServiceUrl(const std::string& url);
    const std::string& Endpoint() const { return endpoint_; }
    const std::string& HttpVersion() const { return httpVersion_; }
    // "1.0" or "1.1"; false (and no change) for anything else.
    bool SetHttpVersion(const std::string& version);
    bool TimeStamp() const { return stamp_ != 0; }
    void SetTimeStamp(bool on) { stamp_ = on ? std::time(nullptr) : 0; }

    // Sends request (UTF-8 XML) with the literal headers; answer gets the
    // envelope read back. 0, kInvalidParameter, or gSOAP's error code.
    int SendSoapRequest(const std::string& action, const std::string& headers, const std::string& request,
                        std::string& answer);

private:
    int Call(const std::string& action, const std::string& headers, const std::string& request, std::string& answer);
    void ApplyTimeouts();
    // The longest answer a call takes, in bytes.
    static size_t MaxAnswer();

    struct soap* soap_;
    std::string replyFolder_;
    std::time_t stamp_ = 0;
    std::string endpoint_;
    std::string httpVersion_ = "1.1";
};

}  // namespace soapwrap
