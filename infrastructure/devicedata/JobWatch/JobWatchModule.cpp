// The qvliJobWatch manifest and entry points.
#include "CJobDetectionWrapper.h"

namespace {

const qv::ClassEntry kClasses[] = {
    {QV_CLASS_JobDetection, .threading = qv::Threading::Apartment, .create = &jobwatch::CJobDetectionWrapper::CreateInstance,
     .flags = qv::kProgrammable | qv::kTypeLib},
};

}  // namespace

QV_MODULE(.name = u"qvliJobWatch", .classes = kClasses, .typeLib = &LIBID_JobWatchLib)
