#include "SoapPlugins.h"
#include "common/Logging.h"

namespace soapwrap {

namespace {

bool OfflineNow() { return OfflineMode(LogLevel()); }

}  // namespace

bool MessageLoggingOn(unsigned level) { return level == 6 || level >= 128; }
bool OfflineMode(unsigned level) { return level >= 128; }

bool AttachDirectConnect(struct soap* soap, const std::string& url) {
    return soapplugins::AttachDirectConnect(soap, url, OfflineNow, soapplugins::RequestTarget::Fixed);
}

bool AttachMessageLog(struct soap* soap, const std::string& folder) {
    return soapplugins::AttachMessageLog(soap, folder, OfflineNow);
}

}  // namespace soapwrap
