// The qvliJobWatch manifest and entry points.
#include "CJobDetectionWrapper.h"

namespace {

const qv::ClassEntry kClasses[] = {
    {.clsid = &CLSID_JobDetection, .progId = PROGID_JobDetection, .viProgId = VIPROGID_JobDetection,
     .description = u"JobDetection Class", .threading = qv::Threading::Apartment,
     .create = &jobwatch::CJobDetectionWrapper::CreateInstance, .flags = qv::kProgrammable | qv::kTypeLib},
};

}  // namespace

QV_MODULE(.name = u"qvliJobWatch", .classes = kClasses, .typeLib = &LIBID_JobWatchLib)
