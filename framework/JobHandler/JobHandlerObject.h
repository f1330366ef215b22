// The COM class of a print handler over JobHandler: its own dispatch
// interface beside the module, job, event-source and client interfaces
// every print handler answers.
//
//   class CFoo final : public JobHandlerObject<CFoo, IFoo>, public JobHandler {
//   public:
//       QV_DECL_IFoo
//       QV_DECL_JOB_HANDLER_OBJECT
#pragma once
#include "ITicketAgent.h"
#include "WFService.h"
#include "WorkflowContracts.h"
#include "com/dispatch.h"

template <class C, class I>
using JobHandlerObject =
    qv::ComObject<C, qv::DispatchImpl<C, I>, ILoadableModule, IJobHandler, IPUComBaseEvent, IPUComBaseClient>;

#define QV_DECL_JOB_HANDLER_OBJECT \
    QV_DECL_ILoadableModule        \
    QV_DECL_IJobHandler            \
    QV_DECL_IPUComBaseEvent        \
    QV_DECL_IPUComBaseClient
