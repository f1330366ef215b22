// CWFDescriptionWrapper: "RADIZ.WFDescription" over the plain FlowDescription.
#pragma once
#include "FlowDescription.h"
#include "WFDescription.h"
#include "WorkflowContracts.h"
#include "com/dispatch.h"
#include "common/Logging.h"

namespace flowspec {

// The COM object around one FlowDescription, which it owns. Its constructor registers the object
// as the description's event client, and that has to happen before Start, where the event triggers
// are enabled with that client.
class CWFDescriptionWrapper final
    : public qv::ComObject<CWFDescriptionWrapper, qv::DispatchImpl<CWFDescriptionWrapper, IWFDescription>,
                           ILoadableModule, IXDMAccess, IPUComBaseClient, IWSSEventAccess, IJobDetection, IJobListener,
                           IWFSessionBinding, IWFDescriptionVersion> {
public:
    QV_DECL_IWFDescription
    QV_DECL_ILoadableModule
    QV_DECL_IXDMAccess
    QV_DECL_IPUComBaseClient
    QV_DECL_IWSSEventAccess
    QV_DECL_IJobDetection
    QV_DECL_IJobListener
    QV_DECL_IWFSessionBinding
    QV_DECL_IWFDescriptionVersion

    CWFDescriptionWrapper() { description_.SetEventClient(static_cast<IPUComBaseClient*>(this)); }

private:
    // Private, so the object goes by its reference count and cannot be deleted or put on the stack
    // from outside.
    ~CWFDescriptionWrapper() override = default;
    FlowDescription description_;
    qv::ObjectLog log_{"RADIZ.WFDescription"};
};

}  // namespace flowspec
