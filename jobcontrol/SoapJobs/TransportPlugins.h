// The job-control client's transport plug-ins on its gSOAP context: the
// direct connection for a "qvpudcs:" service address, and the message log
// when bit 7 of the log level asks for it or replay is switched on. Replay
// (answers from "SoapMsgs" beside this library, nothing sent) has its own
// setting: HKLM "SOFTWARE\Corvanne\Tessaly\SoapJobs", DWORD "Replay".
#pragma once
#include <string>

struct soap;

namespace soapjobs {

// Called once the context is set to serviceUrl (after soap_done).
void AttachTransportPlugins(struct soap* soap, const std::string& serviceUrl);
// The same, answering replays from replyFolder.
void AttachTransportPlugins(struct soap* soap, const std::string& serviceUrl, const std::string& replyFolder);
// The replay setting as it is now.
bool ReplayOn();

}  // namespace soapjobs
