// "ZEZOD.Shell": IQVPShell over the shell functions; stateless, so nothing
// is locked. Every failure is E_FAIL and nothing is logged.
#include "Classes.h"
#include "QVPUtils.h"
#include "Shell.h"
#include "com/connpoint.h"
#include "common/Component.h"

namespace utils {
namespace {

template <class F> HRESULT Failing(F&& body) {
    try {
        HRESULT hr = body();
        return FAILED(hr) ? E_FAIL : hr;
    } catch (...) {
        return E_FAIL;
    }
}

class CQVPShell final : public qv::ComObject<CQVPShell, qv::DispatchImpl<CQVPShell, IQVPShell>, ISupportErrorInfo,
                                             qv::ConnectionPointContainerImpl<CQVPShell>> {
public:
    CQVPShell() : events_(this, IID__IQVPShellEvents) { AddConnectionPoint(&events_); }
    QV_DECL_IQVPShell
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID_IQVPShell ? S_OK : S_FALSE; }

private:
    ~CQVPShell() override = default;
    qv::ConnectionPoint<IDispatch> events_;
};

HRESULT CQVPShell::Run(BSTR commandLine) {
    return Failing([&] { return shell::Run(qv::View(commandLine)); });
}
HRESULT CQVPShell::Execute(BSTR action, BSTR target, BSTR params, BSTR dir, ULONG) {
    return Failing([&] { return shell::Execute(qv::View(action), qv::View(target), qv::View(params), qv::View(dir)); });
}
HRESULT CQVPShell::RegRead(BSTR path, VARIANT* result) {
    if (!result) return E_FAIL;
    return Failing([&] { return shell::RegRead(qv::View(path), result); });
}
HRESULT CQVPShell::RegWrite(BSTR path, VARIANT value, BSTR type) {
    return Failing([&] { return shell::RegWrite(qv::View(path), value, qv::View(type)); });
}
HRESULT CQVPShell::RegDelete(BSTR path) {
    return Failing([&] { return shell::RegDelete(qv::View(path)); });
}
HRESULT CQVPShell::FindWindow(BSTR cls, BSTR name, ULONG* hwnd) {
    if (!hwnd) return E_FAIL;
    *hwnd = 0;
    return Failing([&] { return shell::FindWindow(qv::View(cls), qv::View(name), hwnd); });
}
HRESULT CQVPShell::PostMessage(VARIANT window, ULONG msg, VARIANT wParam, VARIANT lParam) {
    return Failing([&] { return shell::PostMessage(window, msg, wParam, lParam); });
}

}  // namespace

HRESULT CreateShell(IUnknown* outer, REFIID riid, void** ppv) { return CQVPShell::CreateInstance(outer, riid, ppv); }

}  // namespace utils
