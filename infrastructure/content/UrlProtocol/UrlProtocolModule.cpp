// The qvliUrlProto manifest and entry points; registration also names the
// handler of the "qvpudcs:" scheme.
#include "CAsynchPluginProtocolHandler.h"
#include "com/module.h"

namespace {

HRESULT Create(IUnknown* outer, REFIID riid, void** ppv) {
    return urlproto::CAsynchPluginProtocolHandler::CreateInstance(outer, riid, ppv);
}

const qv::ClassEntry kClasses[] = {
    {&CLSID_CAsynchPluginProtocolHandler, u"RADIZ.CAsynchPluginProtocol.1", u"RADIZ.CAsynchPluginProtocolHa",
     u"CAsynchPluginProtocolHandler Class", u"Apartment", &Create, qv::kAppId | qv::kProgrammable | qv::kTypeLib},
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

const qv::ModuleInfo kModule{u"qvliUrlProto", kClasses, &APPID_ProtocolHandlerApp, u"ProtocolHandler",
                             &LIBID_AsynchPluginProtocolLib, nullptr, kScript};

}  // namespace

QV_MODULE(kModule)
