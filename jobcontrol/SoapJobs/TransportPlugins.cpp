#include "TransportPlugins.h"
#include <filesystem>
#include "SoapTransportPlugins.h"
#include "base/strconv.h"
#include "com/module.h"
#include "common/Logging.h"
#include "common/PlatformServices.h"

namespace soapjobs {

namespace {

constexpr char kSettingsKey[] = "SOFTWARE\\Corvanne\\Tessaly\\SoapJobs";
constexpr uint32_t kMessageLogBit = 0x80;

// "SoapMsgs" beside the module this code is built into.
std::string ReplyFolder() {
    std::filesystem::path module(qv::ToUtf8(qv::ModulePathOf(reinterpret_cast<const void*>(&ReplyFolder))));
    return (module.parent_path() / "SoapMsgs").string() + "/";
}

}  // namespace

bool ReplayOn() { return RegistryGetDword(kSettingsKey, "Replay", 0, HKEY_LOCAL_MACHINE) != 0; }

void AttachTransportPlugins(struct soap* soap, const std::string& serviceUrl) {
    AttachTransportPlugins(soap, serviceUrl, ReplyFolder());
}

void AttachTransportPlugins(struct soap* soap, const std::string& serviceUrl, const std::string& replyFolder) {
    soapplugins::AttachDirectConnect(soap, serviceUrl, ReplayOn, soapplugins::RequestTarget::FromUrl);
    if ((LogLevel() & kMessageLogBit) || ReplayOn()) soapplugins::AttachMessageLog(soap, replyFolder, ReplayOn);
}

}  // namespace soapjobs
