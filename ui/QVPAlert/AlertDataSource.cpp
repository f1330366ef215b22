#include "AlertDataSource.h"

#include "common/CallByName.h"
#include "common/PlatformServices.h"

namespace alert {

qv::ComPtr<IDispatch> NewElementProxy() {
    qv::ComPtr<IDispatch> proxy;
    CLSID clsid;
    if (SUCCEEDED(CLSIDFromProgID(u"ZEZOD.DSOXMLElementProxy", &clsid)))
        CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, proxy.put_void());
    return proxy;
}

HRESULT AimProxy(IDispatch* proxy, std::u16string_view qualifier, IUnknown* target) {
    if (!proxy) return E_POINTER;
    HRESULT hr = qv::CallByName(proxy, u"TargetPath", qv::Args().Text(qualifier), DISPATCH_PROPERTYPUT);
    // The proxy declares Target as a plain property put; a by-reference put is the fallback.
    HRESULT r = qv::CallByName(proxy, u"Target", qv::Args().Object(target), DISPATCH_PROPERTYPUT);
    if (FAILED(r)) r = qv::CallByName(proxy, u"Target", qv::Args().Object(target), DISPATCH_PROPERTYPUTREF);
    return FAILED(hr) ? hr : r;
}

std::u16string ArchiveAccessToken() {
    // The installation's archives are made with this token; an installation
    // that made its own keeps it in its machine settings.
    const std::string token = RegistryGetString("Software\\Corvanne\\Tessaly\\AlertClient", "ArchiveAccessToken",
                                                "{5C3B9E21-7D4F-4B86-A1E0-93F2C7D8B614}", HKEY_LOCAL_MACHINE);
    return qv::ToUtf16(token);
}

}  // namespace alert
