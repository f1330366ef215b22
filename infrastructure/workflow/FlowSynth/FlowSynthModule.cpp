// qvliFlowSynth: the workflow synthesizer "RADIZ.WFSynthesizer". Its class
// runs in the component host (the shared AppID and the out-of-process
// switch), and the class is a singleton there, so the user session has one.
#include <string>
#include "CWFSynthesizerWrapper.h"
#include "HostServices.h"
#include "WFService.h"
#include "common/Component.h"

namespace {
const qv::ClassEntry kClasses[] = {
    {QV_CLASS_WFSynthesizer, .threading = qv::Threading::Apartment, .create = &flowsynth::CWFSynthesizerWrapper::CreateInstance,
     .flags = qv::kProgrammable | qv::kTypeLib | qv::kSingleton},
};

const std::u16string kScript =
    PlatformServices::OutOfProcClassScript(APPID_ComponentHost, u"qvliFlowSynth.DLL", VIPROGID_WFSynthesizer);
}  // namespace

QV_MODULE(.name = u"qvliFlowSynth", .classes = kClasses, .typeLib = &LIBID_WFSynthesizerLib, .script = kScript.c_str())
