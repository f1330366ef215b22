// The two gSOAP plug-ins of the wrapper's context: the direct connection
// that carries "qvpudcs:" addresses over a device data stream, and the
// message log (with its offline mode that answers from files).
#pragma once
#include <string>
#include <string_view>

struct soap;

namespace soapwrap {

inline constexpr char kDirectConnectId[] = "QVDCSPlugin";
inline constexpr char kMessageLogId[] = "SoapMsgLogging";

// Whether the module's log level asks for the message log, and for the offline mode.
bool MessageLoggingOn(unsigned level);
bool OfflineMode(unsigned level);

// Attaches the direct connection when url has the "qvpudcs:" scheme; false otherwise.
bool AttachDirectConnect(struct soap* soap, const std::string& url);
// Attaches the message log; in the offline mode answers come from folder.
bool AttachMessageLog(struct soap* soap, const std::string& folder);

// The message text as the log shows it: the values of credentials and
// session tokens (elements, attributes and HTTP header lines) blanked.
std::string Redacted(std::string_view message);
// The answer file of the offline mode for a request (HTTP header and body
// text): the last name of its SOAPAction ("urn:#GetData" gives
// "GetDataRes.txt"); empty when the action has none that is a plain name.
std::string ReplyFileName(std::string_view request);

}  // namespace soapwrap
