// qvlcActions: "RAZAD.ActionMapper", IActionMapper over the plain action map
// and run. Apartment-bound, as the pages call it from their one thread.
#include "ActionMap.h"
#include "ActionRun.h"
#include "IActionMapper.h"
#include "TicketComm.h"
#include "common/Component.h"

namespace {
// Publishes a COM object that runs named actions from the installed action map. Its constructor
// creates the ticket object, loads the map only if that worked, and creates a context container,
// without which construction fails. ExecuteAction looks up the action, empties the context unless
// told to keep it, runs the calls through RunAction and hands back the context as the result.
// SetContext puts a caller's container in place of the current one, and later actions then use
// that.
const qv::ErrorSource kErrors{VIPROGID_ActionMapperImpl, &IID_IActionMapper, 1, {}};

// The mapper's entry and exit lines around a body that answers a code;
// anything thrown is logged and answers what the body had reached.
template <class F> HRESULT Traced(const char* name, F&& body) noexcept {
    QV_LOG(5, "%s - Entering", name);
    HRESULT hr = E_FAIL;
    try {
        // The body gets hr by reference and also returns a code. One that stores its progress in
        // the reference leaves it there when it throws; one that ignores the reference answers
        // E_FAIL on a throw.
        hr = body(hr);
    } catch (...) {
        QV_LOG(1, "Unknown exception thrown!");
    }
    QV_LOG(5, "%s - Exiting ( res: %#x)", name, static_cast<unsigned>(hr));
    return hr;
}

class CActionMapper final
    : public qv::AggregatableComObject<CActionMapper, qv::DispatchImpl<CActionMapper, IActionMapper>> {
public:
    CActionMapper() {
        const HRESULT hr = Traced("CActionMapperImpl::FinalConstruct", [&](HRESULT& status) {
            // A ticket object that cannot be created does not stop construction: the action list
            // stays empty, and ExecuteAction then finds no action.
            if (SUCCEEDED(qv::CreateByProgId(VIPROGID_TicketComm, ticket_)))
                actions_ = actionmapper::LoadActionMap(actionmapper::InstalledMapPath());
            qv::ComPtr<IUnknown> context;
            status = qv::CreateByProgId(VIPROGID_ICCParametersContainerImpl, context);
            if (SUCCEEDED(status)) status = context->QueryInterface(IID_IICCParametersContainer, context_.put_void());
            if (FAILED(status)) QV_LOG(1, "Could not create ICCParameters instance!");
            return status;
        });
        // Traced is noexcept, so the failure has to be passed on out here, after the exit line is
        // logged.
        if (FAILED(hr)) qv::Fail(hr, "Could not create ICCParameters instance!");
    }

    HRESULT SetContext(IUnknown* container) override {
        return Traced("CActionMapperImpl::SetContext", [&](HRESULT&) {
            if (!container) return E_POINTER;
            qv::ComPtr<IICCParametersContainer> next;
            const HRESULT hr = container->QueryInterface(IID_IICCParametersContainer, next.put_void());
            // The context is replaced only once the new container has answered the interface, so a
            // failed call leaves the current one in use.
            if (SUCCEEDED(hr)) context_ = std::move(next);
            return hr;
        });
    }

    HRESULT ExecuteAction(BSTR actionName, VARIANT_BOOL keepContext, IUnknown** actionResult) override {
        if (!actionResult) return E_POINTER;
        const actionmapper::Action* found = actionmapper::FindAction(actions_, qv::View(actionName));
        // An unknown name returns before Traced is entered: the context is not cleared and no exit
        // line is logged.
        if (!found) {
            QV_LOG(5, "%s - Entering", "CActionMapperImpl::ExecuteAction");
            QV_LOG(1, "Could not locate action!");
            return E_FAIL;
        }
        return Traced("CActionMapperImpl::ExecuteAction", [&](HRESULT&) {
            const actionmapper::Action action = *found;  // the stored list stays untouched while it runs
            if (keepContext == VARIANT_FALSE) context_->Clear();
            qv::ComPtr<IDispatch> ticket;
            HRESULT hr = ticket_ ? ticket_->QueryInterface(IID_IDispatch, ticket.put_void()) : E_FAIL;
            if (SUCCEEDED(hr)) hr = actionmapper::RunAction(action, ticket.get(), context_.get());
            *actionResult = nullptr;
            // Only an exact S_OK hands out the context; with another success code such as S_FALSE
            // the result stays null. QueryInterface adds the reference that the caller has to
            // release.
            if (hr == S_OK) hr = context_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(actionResult));
            return hr;
        });
    }

private:
    // The body only logs. The references go after it, as the members are destroyed in reverse
    // order, ticket_ last.
    ~CActionMapper() override { Traced("CActionMapperImpl::FinalRelease", [](HRESULT&) { return S_OK; }); }
    qv::ComPtr<IUnknown> ticket_;
    qv::ComPtr<IICCParametersContainer> context_;
    actionmapper::ActionList actions_;
    qv::ObjectLog log_{"RAZAD.ActionMapper"};
};

const qv::ClassEntry kClasses[] = {{QV_CLASS_ActionMapperImpl, .threading = qv::Threading::Apartment,
                                    .create = &CActionMapper::CreateInstance,
                                    .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib | qv::kAggregatable}};
}  // namespace

QV_MODULE(.name = u"qvlcActions", .classes = kClasses, .appId = &APPID_ActionMapper, .appName = u"ActionMapper",
          .typeLib = &LIBID_ActionMapperLib)
