#include "HostRegistration.h"

#include <map>
#include <string>
#include "HostServices.h"
#include "com/module.h"
#include "fs/fs.h"

namespace componenthouse {
namespace {

// The shared AppID belongs to the host: no component writes its key.
const char16_t kScript[] =
    u"HKCR\n{\n"
    u"  NoRemove AppID\n  {\n"
    u"    ForceRemove '%APPID%' = s 'QVPUHost'\n    {\n"
    u"      val DllSurrogate = s '%MODULE%'\n"
    u"    }\n  }\n"
    u"}\n";

}  // namespace

HRESULT RegisterHost(bool doRegister) {
    char16_t path[4096] = {};
    DWORD n = GetModuleFileNameW(nullptr, path, 4095);
    if (n == 0) return E_FAIL;
    OLECHAR app[40];
    StringFromGUID2(APPID_ComponentHost, app, 40);
    return qv::RunRegistrationScript(kScript, doRegister, {{u"APPID", app}, {u"MODULE", std::u16string(path, n)}});
}

}  // namespace componenthouse
