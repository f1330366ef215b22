// An action of a solution's fix as the solution object model holds it,
// built from named parameters, and its handler found and run as the
// actions engine does: CLSIDFromProgID("DIZORAZU.AH" + type), one Execute.
#pragma once
#include <string>
#include <vector>

#include "IActionTypeHandler.h"
#include "SolutionsManagerLib.h"
#include "com/com.h"
#include "common/CPComPtr.h"
#include "gtest/gtest.h"
#include "registration.h"

namespace qv::test {

struct FixParameter {
    std::u16string name;
    std::vector<std::u16string> values;
    bool payload = false;
    bool ascii = false;
};

inline qv::ComPtr<IAction> FixAction(const std::vector<FixParameter>& parameters) {
    qv::ComPtr<IAction> action;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_Action, nullptr, CLSCTX_INPROC_SERVER, IID_IAction, action.put_void()));
    if (!action) return action;
    qv::ComPtr<IParameters> list;
    EXPECT_EQ(S_OK, action->get_Parameters(list.put()));
    for (const FixParameter& p : parameters) {
        qv::ComPtr<IParameter> param;
        EXPECT_EQ(S_OK, CoCreateInstance(CLSID_Parameter, nullptr, CLSCTX_INPROC_SERVER, IID_IParameter, param.put_void()));
        BSTR name = SysAllocStringLen(p.name.data(), static_cast<UINT>(p.name.size()));
        EXPECT_EQ(S_OK, param->put_Name(name));
        SysFreeString(name);
        param->put_IsPayLoad(p.payload ? VARIANT_TRUE : VARIANT_FALSE);
        param->put_IsASCII(p.ascii ? VARIANT_TRUE : VARIANT_FALSE);
        qv::ComPtr<IValues> values;
        EXPECT_EQ(S_OK, param->get_Values(values.put()));
        for (const auto& v : p.values) {
            BSTR b = SysAllocStringLen(v.data(), static_cast<UINT>(v.size()));
            EXPECT_EQ(S_OK, values->Add(b));
            SysFreeString(b);
        }
        EXPECT_EQ(S_OK, list->Add(param.get()));
    }
    return action;
}

inline qv::ComPtr<ISolution> FixSolution() {
    qv::ComPtr<ISolution> s;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_Solution, nullptr, CLSCTX_INPROC_SERVER, IID_ISolution, s.put_void()));
    return s;
}

// The handler of type ("CopyFile", "http"...) run once on the action.
inline HRESULT RunFix(const std::u16string& type, IAction* action, const char16_t* application = u"QvFixTest") {
    CLSID clsid{};
    const std::u16string progId = u"DIZORAZU.AH" + type;
    HRESULT hr = CLSIDFromProgID(reinterpret_cast<LPCOLESTR>(progId.c_str()), &clsid);
    if (FAILED(hr)) return hr;
    qv::ComPtr<IActionTypeHandler> handler;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IActionTypeHandler, handler.put_void());
    if (FAILED(hr)) return hr;
    auto solution = FixSolution();
    BSTR app = SysAllocString(application);
    hr = handler->Execute(app, nullptr, action, solution.get());
    SysFreeString(app);
    return hr;
}

inline HRESULT RunFix(const std::u16string& type, const std::vector<FixParameter>& parameters) {
    auto action = FixAction(parameters);
    return RunFix(type, action.get());
}

// One handler class as its module registers it.
struct HandlerClass {
    const CLSID* clsid;
    const char16_t *progId, *viProgId, *description;
};

// Every class of a handler module registered as the actions engine finds
// it, with the module's type library and AppID.
inline void ExpectHandlersRegistered(std::initializer_list<HandlerClass> classes, const GUID& appId, const char16_t* appName,
                                     const GUID& typeLib, const char* module) {
    for (const auto& c : classes)
        ExpectClassRegistered({.clsid = c.clsid, .description = c.description, .progId = c.progId, .versionIndependent = c.viProgId,
                               .threading = u"Apartment", .appId = &appId, .typeLib = &typeLib, .module = module,
                               .programmable = true});
    ExpectAppIdRegistered(appId, appName);
}

}  // namespace qv::test
