// CWFSynthesizerWrapper: "RADIZ.WFSynthesizer" over the plain ServiceHub.
// One object per process (a singleton class), made in the component host
// for every process of the user session.
#pragma once
#include "HostServices.h"
#include "ServiceHub.h"
#include "WFService.h"
#include "com/dispatch.h"
#include "common/Logging.h"

namespace flowsynth {

class CWFSynthesizerWrapper final
    : public qv::ComObject<CWFSynthesizerWrapper, qv::DispatchImpl<CWFSynthesizerWrapper, IWFSynthesizer>,
                           IGlobalSingle> {
public:
    QV_DECL_IWFSynthesizer
    QV_DECL_IGlobalSingle

private:
    ~CWFSynthesizerWrapper() override = default;
    ServiceHub hub_;
    qv::ObjectLog log_{"RADIZ.WFSynthesizer"};
};

}  // namespace flowsynth
