// The two gSOAP plug-ins a SOAP client context takes: the direct connection
// that carries "qvpudcs:" addresses over a device data stream, and the
// message log, whose replay mode sends nothing and answers from files.
#pragma once
#include <string>
#include <string_view>

struct soap;

namespace soapplugins {

inline constexpr char kDirectConnectId[] = "QVDCSPlugin";
inline constexpr char kMessageLogId[] = "SoapMsgLogging";

// The user's replay switch, asked at every step: while it holds, the direct
// connection opens nothing and the message log answers from its folder.
using ReplaySwitch = bool (*)();

// What the request line and Host header of a direct connection name.
enum class RequestTarget {
    Fixed,    // "POST / HTTP/1.1" and "Host: qvpudcs", whatever the address
    FromUrl,  // the address's own path and stream name (services told apart by path)
};

// Attaches the direct connection when url has the "qvpudcs:" scheme; false otherwise.
bool AttachDirectConnect(struct soap* soap, const std::string& url, ReplaySwitch replay, RequestTarget target);
// Attaches the message log; in replay mode answers come from folder.
bool AttachMessageLog(struct soap* soap, const std::string& folder, ReplaySwitch replay);

// The message text as the log shows it: the values of credentials and
// session tokens (elements, attributes and HTTP header lines) blanked.
std::string Redacted(std::string_view message);
// The answer file of the replay mode for a request (HTTP header and body
// text): the last name of its SOAPAction ("urn:#GetData" gives
// "GetDataRes.txt"); empty when the action has none that is a plain name.
std::string ReplyFileName(std::string_view request);

}  // namespace soapplugins
