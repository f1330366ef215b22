// qvliWssJobs: the WSS job-control transport, loaded by name by the ticket
// agent's job-control factory through maker, demaker and renew, and the
// session-info wrapper "RADIZ.SessionInfoWrapper" it keeps sessions in.
#include <new>
#include "SessionInfoWrapper.h"
#include "WSSJobControl.h"
#include "common/Component.h"

namespace {
const qv::ClassEntry kClasses[] = {
    {QV_CLASS_SessionInfoWrapper, .threading = qv::Threading::Both, .create = &SessionInfoWrapper::CreateInstance}};
}  // namespace

QV_MODULE(.name = u"qvliWssJobs", .classes = kClasses)

QV_EXPORT RmtJobControl* maker() {
    try {
        return new (std::nothrow) wssjobs::WSSJobControl();
    } catch (...) {
        return nullptr;
    }
}

QV_EXPORT void demaker(RmtJobControl* object) {
    delete static_cast<wssjobs::WSSJobControl*>(object);
}

QV_EXPORT bool renew(RmtJobControl* object) {
    return object && static_cast<wssjobs::WSSJobControl*>(object)->Renew();
}
