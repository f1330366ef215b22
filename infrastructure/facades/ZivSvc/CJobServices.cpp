#include "CJobServices.h"

#include <vector>
#include "JobList.h"
#include "TicketAgent.h"
#include "ZivSvcCommon.h"

namespace zivsvc {
namespace {

const qv::ErrorSource kErrors{u"RADIZ.ZIVJobServices", &IID_IJobServices, 1, {}};

// The service's ticket agent as interface I: S_OK, or the failing step's code.
template <class I>
HRESULT AgentOf(IUnknown* service, REFIID iid, qv::ComPtr<I>& out) {
    qv::ComPtr<IServiceCore> core;
    HRESULT hr = service->QueryInterface(IID_IServiceCore, core.put_void());
    if (FAILED(hr)) return hr;
    if (!core) return E_NOINTERFACE;
    qv::ComPtr<IUnknown> agent;
    hr = core->GetTicketAgent(agent.put());
    if (FAILED(hr)) return hr;
    if (!agent) return E_FAIL;
    hr = agent->QueryInterface(iid, out.put_void());
    if (SUCCEEDED(hr) && !out) hr = E_NOINTERFACE;
    return hr;
}

// The call on the service's IJobControl; a null service or a failure to
// reach the agent is returned as it is.
template <class Call>
HRESULT WithJobControl(IUnknown* service, Call call) {
    if (!service) return E_INVALIDARG;
    qv::ComPtr<IJobControl> jobs;
    HRESULT hr = AgentOf(service, IID_IJobControl, jobs);
    return FAILED(hr) ? hr : call(jobs.get());
}

// Closes the queue handle on every way out.
struct Printer {
    HANDLE handle = nullptr;
    ~Printer() {
        if (handle) ClosePrinter(handle);
    }
};

// The queue's job count from its level-2 information; false when it cannot be read.
bool JobCount(HANDLE printer, DWORD& count) {
    DWORD needed = 0;
    if (!GetPrinterW(printer, 2, nullptr, 0, &needed) && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        QV_LOG(1, "JobServices::GetNumJobs: Error - Unable to get buffer size for printer, code=%u",
               static_cast<unsigned>(GetLastError()));
        return false;
    }
    if (needed < sizeof(PRINTER_INFO_2W)) return false;
    std::vector<BYTE> buffer(needed);
    if (!GetPrinterW(printer, 2, buffer.data(), needed, &needed)) return false;
    count = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data())->cJobs;
    QV_LOG(5, "JobServices::GetNumJobs: Job count = %d\n", static_cast<int>(count));
    return true;
}

}  // namespace

CJobServices::CJobServices() = default;
CJobServices::~CJobServices() = default;

HRESULT CJobServices::GetWorkflowCapabilities(IUnknown* pService, BSTR* CapabilitiesTicket) {
    return qv::Guard(kErrors, [&] {
        if (!pService || !CapabilitiesTicket) return E_INVALIDARG;
        qv::ComPtr<ITicketAgent> agent;
        HRESULT hr = AgentOf(pService, IID_ITicketAgent, agent);
        return FAILED(hr) ? hr : agent->GetCapabilitiesTicket(CapabilitiesTicket);
    });
}

HRESULT CJobServices::SubmitJob(IUnknown* pService, BSTR IntentTicket, BSTR* ResponseTicket) {
    return qv::Guard(kErrors, [&] {
        return WithJobControl(pService, [&](IJobControl* jobs) { return jobs->SubmitJob(IntentTicket, ResponseTicket); });
    });
}

HRESULT CJobServices::QueryJobStatus(IUnknown* pService, BSTR JobID, BSTR* IntentTicket) {
    return qv::Guard(kErrors, [&] {
        return WithJobControl(pService, [&](IJobControl* jobs) { return jobs->QueryJobStatus(JobID, IntentTicket); });
    });
}

// wait is ignored: the agent's cancel does not wait for the job to end.
HRESULT CJobServices::CancelJob(IUnknown* pService, BSTR JobID, LONG) {
    return qv::Guard(kErrors, [&] {
        return WithJobControl(pService, [&](IJobControl* jobs) { return jobs->CancelJob(JobID); });
    });
}

HRESULT CJobServices::GetActiveJobList(IUnknown* pService, BSTR* jobList) {
    return qv::Guard(kErrors, [&] {
        if (!pService || !jobList) return E_INVALIDARG;
        *jobList = nullptr;
        qv::ComPtr<IPUService> service;
        HRESULT hr = pService->QueryInterface(IID_IPUService, service.put_void());
        if (SUCCEEDED(hr) && !service) hr = E_NOINTERFACE;
        if (FAILED(hr)) {
            QV_LOG(1, "JobServices::GetActiveJobList: Error querying for IService interface");
            return hr;
        }
        qv::Bstr portId;
        hr = service->get_portID(portId.put());
        if (FAILED(hr)) return hr;
        if (portId.str().empty()) {
            QV_LOG(1, "JobServices::GetActiveJobList: Warning - no Port ID for this service.  Cannot retrieve active job list.");
            return hr;
        }
        std::u16string name = portId.str();
        Printer printer;
        if (!OpenPrinterW(name.data(), &printer.handle, nullptr)) {
            printer.handle = nullptr;
            QV_LOG(1, "JobServices::GetActiveJobList: Error - OpenPrinter() call failed, code=%u",
                   static_cast<unsigned>(GetLastError()));
            return E_FAIL;
        }
        DWORD count = 0;
        if (!JobCount(printer.handle, count)) {
            QV_LOG(1, "JobServices::GetActiveJobList: Error - Failed to get the job count.");
            return E_FAIL;
        }
        std::u16string document;
        if (count == 0) {
            QV_LOG(5, "JobServices::GetActiveJobList: There are no current print jobs.");
            document = JobListDocument(nullptr, 0);
        } else {
            QV_LOG(5, "JobServices::GetActiveJobList: There are %d current print jobs.", static_cast<int>(count));
            DWORD needed = 0, returned = 0;
            if (EnumJobsW(printer.handle, 0, count, 1, nullptr, 0, &needed, &returned)) {
                QV_LOG(1, "JobServices::GetActiveJobList: Error - First EnumJobs() call failed, code=%u",
                       static_cast<unsigned>(GetLastError()));
                return E_FAIL;
            }
            if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
                QV_LOG(1, "JobServices::GetActiveJobList: Error - Unable to get the buffer size for the job list, code=%u",
                       static_cast<unsigned>(GetLastError()));
                return E_FAIL;
            }
            std::vector<BYTE> buffer(needed);
            if (!EnumJobsW(printer.handle, 0, count, 1, buffer.data(), needed, &needed, &returned)) {
                QV_LOG(1, "JobServices::GetActiveJobList: Error - Second EnumJobs() call failed, code=%u",
                       static_cast<unsigned>(GetLastError()));
                return E_FAIL;
            }
            document = JobListDocument(reinterpret_cast<const JOB_INFO_1W*>(buffer.data()), returned);
        }
        QV_LOG(5, "%S", document.c_str());
        return qv::ReturnText(document, jobList);
    });
}

}  // namespace zivsvc
