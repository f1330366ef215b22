// A handler called by its ProgID as the actions engine calls it, a
// solution with messages, and the stop event of an application.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "IActionTypeHandler.h"
#include "action_params.h"
#include "common/CPComPtr.h"
#include "common/Component.h"
#include "qvtest.h"
#include "sync/sync.h"
#include "ui/dialogs.h"

namespace qv::test {

using Param = ActionParam;

// A solution with these named messages.
inline ComPtr<ISolution> SolutionWith(const std::vector<std::pair<std::u16string, std::u16string>>& messages) {
    ComPtr<ISolution> solution = MakeSolution();
    ComPtr<IInformation> info;
    EXPECT_EQ(S_OK, solution->get_information(info.put()));
    ComPtr<IMessages> list;
    EXPECT_EQ(S_OK, info->get_Messages(list.put()));
    for (const auto& [name, text] : messages) {
        ComPtr<IMessage> m;
        EXPECT_EQ(S_OK, CreateByProgId(u"DIZORAZU.Message", m));
        m->put_Name(Bstr(name).get());
        m->put_Value(Bstr(text).get());
        EXPECT_EQ(S_OK, list->Add(m.get()));
    }
    return solution;
}

inline HRESULT Execute(const char16_t* progId, const std::u16string& app, const std::vector<Param>& params,
                   ISolution* solution = nullptr, IDevice* device = nullptr) {
    ComPtr<IActionTypeHandler> handler;
    const HRESULT hr = CreateByProgId(progId, handler);
    if (FAILED(hr)) return hr;
    ComPtr<ISolution> own = solution ? ComPtr<ISolution>(solution) : MakeSolution();
    return handler->Execute(Bstr(app).get(), device, MakeAction(params).get(), own.get());
}

// The stop event of an application, as the session manager makes it.
class StopEvent {
public:
    explicit StopEvent(const std::u16string& app) {
        const std::u16string name = u"ZephraInfrastructure_StopAction_" + app;
        event_ = CreateEventW(nullptr, TRUE, FALSE, reinterpret_cast<LPCWSTR>(name.c_str()));
    }
    ~StopEvent() { CloseHandle(event_); }
    void Set() { SetEvent(event_); }
    bool IsSet() { return WaitForSingleObject(event_, 0) == WAIT_OBJECT_0; }

private:
    HANDLE event_;
};

}  // namespace qv::test
