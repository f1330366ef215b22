// The wrapper's use of the shared gSOAP plug-ins: the direct connection that
// carries "qvpudcs:" addresses over a device data stream, and the message
// log (with its offline mode that answers from files), both switched by the
// module's log level.
#pragma once
#include <string>
#include "SoapTransportPlugins.h"

namespace soapwrap {

using soapplugins::kDirectConnectId;
using soapplugins::kMessageLogId;
using soapplugins::Redacted;
using soapplugins::ReplyFileName;

// Whether the module's log level asks for the message log, and for the offline mode.
bool MessageLoggingOn(unsigned level);
bool OfflineMode(unsigned level);

// Attaches the direct connection when url has the "qvpudcs:" scheme; false otherwise.
bool AttachDirectConnect(struct soap* soap, const std::string& url);
// Attaches the message log; in the offline mode answers come from folder.
bool AttachMessageLog(struct soap* soap, const std::string& folder);

}  // namespace soapwrap
