// An action and a solution for calling a handler's Execute directly, as
// the actions engine does, built with the object model's own classes.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "SolutionsManagerLib.h"
#include "common/ComText.h"
#include "common/Component.h"

namespace qv::test {

// A parameter's name and its values (none: a parameter without a value).
using ActionParam = std::pair<std::u16string, std::vector<std::u16string>>;

inline qv::ComPtr<IAction> MakeAction(const std::vector<ActionParam>& params) {
    qv::ComPtr<IAction> action;
    if (FAILED(qv::CreateByProgId(VIPROGID_Action, action))) return nullptr;
    qv::ComPtr<IParameters> list;
    action->get_Parameters(list.put());
    for (const auto& [name, values] : params) {
        qv::ComPtr<IParameter> p;
        qv::CreateByProgId(VIPROGID_Parameter, p);
        p->put_Name(qv::Bstr(name));
        qv::ComPtr<IValues> vs;
        p->get_Values(vs.put());
        for (const auto& v : values) vs->Add(qv::Bstr(v));
        list->Add(p.get());
    }
    return action;
}

inline qv::ComPtr<ISolution> MakeSolution() {
    qv::ComPtr<ISolution> s;
    qv::CreateByProgId(VIPROGID_Solution, s);
    return s;
}

}  // namespace qv::test
