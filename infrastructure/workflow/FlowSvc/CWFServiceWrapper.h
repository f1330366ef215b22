// CWFServiceWrapper: "RADIZ.WFService", the workflow service of one device
// service. Every operation checks the run level and the caller's session,
// then passes the call to the description of the service address or to the
// job handler the description names.
//
// The component host reaches one service from several threads: the session
// table has its own lock, and lifecycle changes and the last error take the
// service's lock.
#pragma once
#include <functional>
#include <mutex>
#include <string>
#include "ITicketAgent.h"
#include "SessionBook.h"
#include "WFService.h"
#include "WorkflowContracts.h"
#include "com/dispatch.h"
#include "common/ComGuard.h"
#include "common/Logging.h"

namespace flowsvc {

class SessionAuthority;

class CWFServiceWrapper final
    : public qv::ComObject<CWFServiceWrapper, qv::DispatchImpl<CWFServiceWrapper, IWFService>, ILoadableModule, IBase,
                           IWSSXDMAccess, IWSSJobControl, IWSSEventAccess, IPUComBaseEvent, IPUComBaseClient> {
public:
    CWFServiceWrapper();
    QV_DECL_IWFService
    QV_DECL_ILoadableModule
    QV_DECL_IBase
    QV_DECL_IWSSXDMAccess
    QV_DECL_IWSSJobControl
    QV_DECL_IWSSEventAccess
    QV_DECL_IPUComBaseEvent
    QV_DECL_IPUComBaseClient

private:
    ~CWFServiceWrapper() override;

    HRESULT Report(const char* name, HRESULT code);
    // The run-level check; false after reporting "InvalidState".
    bool Running(const char* method);
    // The session information of the ticket, or empty after reporting "InvalidSessionID".
    std::u16string Session(BSTR ticket, const char* method);
    HRESULT SessionBoundary(const char* method, const std::function<HRESULT()>& body);
    HRESULT JobBoundary(const char* method, const std::function<HRESULT()>& body);
    // Runs body in table, the failure's name reported as the last error.
    HRESULT Guarded(const qv::Boundary& table, const char* method, const std::function<HRESULT()>& body);
    HRESULT InitJobHandlers();
    HRESULT Bind(bool bind);
    // The writes of device data: the session must hold "ServiceAdmin".
    template <class F> HRESULT AdminCall(const char* method, BSTR sessionID, F&& call);
    // The job-control operations: a handler, the run level and a session first.
    template <class F> HRESULT JobCall(const char* method, BSTR sessionID, F&& body);
    // A handler's answer: anything but S_OK reported as "InternalError".
    HRESULT Handled(HRESULT hr);
    template <class F> HRESULT EventCall(const char* method, BSTR sessionID, BSTR* ExceptionInfo, F&& call);
    template <class F> HRESULT SourceCall(const char* method, BSTR sessionInfo, BSTR* ExceptionInfo, F&& call);

    std::recursive_mutex lock_;
    std::u16string serviceID_;
    std::u16string serviceAddress_;
    std::u16string connectionType_;
    SessionBook sessions_;
    qv::ComPtr<IUnknown> description_;
    qv::ComPtr<IJobHandler> jobHandler_;
    qv::ComPtr<SessionAuthority> authority_;
    bool bound_ = false;
    bool handlerStarted_ = false;
    HRESULT lastErrorCode_ = S_OK;
    std::string lastErrorName_;
    int runLevel_ = 1;
    qv::ObjectLog log_{"RADIZ.WFService"};
};

}  // namespace flowsvc
