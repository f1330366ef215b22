// CWFDescriptionMgr: "RADIZ.WFDescriptionManager" over the plain DeviceCatalog.
#pragma once
#include "DeviceCatalog.h"
#include "WFDescriptionManager.h"
#include "WorkflowContracts.h"
#include "com/dispatch.h"
#include "common/Logging.h"

namespace flowcatalog {

class CWFDescriptionMgr final
    : public qv::ComObject<CWFDescriptionMgr, qv::DispatchImpl<CWFDescriptionMgr, IWFDescriptionManager>,
                           ILoadableModule> {
public:
    QV_DECL_IWFDescriptionManager
    QV_DECL_ILoadableModule

private:
    ~CWFDescriptionMgr() override = default;
    qv::ObjectLog log_{"RADIZ.WFDescriptionManager"};
    DeviceCatalog catalog_;
};

}  // namespace flowcatalog
