// The qvliUrlProto manifest and entry points; registration also names the
// handler of the "qvpudcs:" scheme.
#include "CAsynchPluginProtocolHandler.h"
#include "com/module.h"

namespace {

const qv::ClassEntry kClasses[] = {
    {QV_CLASS_CAsynchPluginProtocolHandler, .threading = qv::Threading::Apartment,
     .create = &urlproto::CAsynchPluginProtocolHandler::CreateInstance, .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib},
};

const char16_t kScript[] = uR"(
HKCR
{
    NoRemove PROTOCOLS
    {
        NoRemove Handler
        {
            ForceRemove QVPUDCS
            {
                val CLSID = s '%CLSID:RADIZ.CAsynchPluginProtocolHa%'
            }
        }
    }
}
)";

}  // namespace

QV_MODULE(.name = u"qvliUrlProto", .classes = kClasses, .appId = &APPID_ProtocolHandlerApp,
          .appName = u"ProtocolHandler", .typeLib = &LIBID_AsynchPluginProtocolLib, .script = kScript)
