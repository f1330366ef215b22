// qvliListener: "RADIZ.Listener", one object per process, so a later
// creation reaches the running listener to stop it.
#include "CListener.h"
#include "HostServices.h"

namespace {

const qv::ClassEntry kClasses[] = {
    {QV_CLASS_Listener, .threading = qv::Threading::Free, .create = &listener::CListener::CreateInstance,
     .flags = qv::kAppId | qv::kTypeLib | qv::kSingleton},
};

}  // namespace

QV_MODULE(.name = u"qvliListener", .classes = kClasses, .appId = &APPID_ComponentHost, .typeLib = &LIBID_ListenerLib)
