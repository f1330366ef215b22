// The library's class table, registration and entry points.
#include <map>
#include <string>
#include "com/module.h"
#include "registry/registry.h"
#include "merge.h"

namespace {

const qv::ClassEntry kClasses[] = {
    {&CLSID_merge, u"RADIZ.xmlmerge.1", u"RADIZ.xmlmerge", u"merge Object", u"free", &xmlmerge::merge::CreateInstance},
};

// The class's own key is rewritten from scratch on every registration; the
// ProgID keys keep whatever other subkeys they have.
const char16_t kScript[] = uR"(
HKCR
{
    RADIZ.xmlmerge.1 = s '%FriendlyName%'
    {
        CLSID = s '{02340F9C-D2BD-450D-A4B4-4F968D0464E2}'
    }
    RADIZ.xmlmerge = s '%FriendlyName%'
    {
        CLSID = s '{02340F9C-D2BD-450D-A4B4-4F968D0464E2}'
        CurVer = s 'RADIZ.xmlmerge.1'
    }
    NoRemove CLSID
    {
        ForceRemove {02340F9C-D2BD-450D-A4B4-4F968D0464E2} = s '%FriendlyName%'
        {
            val AppID = s '%APPID%'
            ProgID = s 'RADIZ.xmlmerge.1'
            VersionIndependentProgID = s 'RADIZ.xmlmerge'
            ForceRemove Programmable
            %MODULETYPE% = s '%MODULE%'
            {
                val ThreadingModel = s 'free'
            }
            TypeLib = s '%MODULEGUID%'
        }
    }
}
)";

std::map<std::u16string, std::u16string> Replacements() {
    OLECHAR libid[40] = {};
    StringFromGUID2(LIBID_XMLMergeLib, libid, 40);
    return {
        {u"FriendlyName", kClasses[0].description},
        {u"MODULE", qv::ModulePathOf(reinterpret_cast<const void*>(&Replacements))},
        {u"MODULETYPE", u"InprocServer32"},
        {u"MODULEGUID", libid},
        // The library declares no AppID.
        {u"APPID", u""},
    };
}

HRESULT Register(bool doRegister) {
    HRESULT hr = qv::RunRegistrationScript(kScript, doRegister, Replacements());
    if (doRegister || FAILED(hr)) return hr;
    // Whatever else has been put below the class's keys goes with them.
    for (const char16_t* key : {u"RADIZ.xmlmerge.1", u"RADIZ.xmlmerge", u"CLSID\\{02340F9C-D2BD-450D-A4B4-4F968D0464E2}"}) {
        LONG rc = RegDeleteTreeW(HKEY_CLASSES_ROOT, key);
        if (rc == ERROR_SUCCESS) rc = RegDeleteKeyW(HKEY_CLASSES_ROOT, key);
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return HRESULT_FROM_WIN32(rc);
    }
    return S_OK;
}

}  // namespace

QV_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv) {
    return qv::ModuleGetClassObject(kClasses, sizeof(kClasses) / sizeof(kClasses[0]), clsid, riid, ppv);
}

QV_EXPORT HRESULT DllCanUnloadNow() { return qv::ModuleLockCount() == 0 ? S_OK : S_FALSE; }

QV_EXPORT HRESULT DllRegisterServer() { return Register(true); }

QV_EXPORT HRESULT DllUnregisterServer() { return Register(false); }
