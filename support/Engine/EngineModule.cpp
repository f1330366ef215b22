// qvpsEngine: "DIZORAZU.SolutionsEngine" (IRulesEngine over the plain
// engine, with its events) and the Device value object "DIZORAZU.Device".
// Apartment-bound classes: one thread calls an object.
#include "ActionsEngine.h"
#include "Device.h"
#include "SolutionsEngine.h"
#include "SolutionsEngineLib.h"
#include "ActiveScript.h"
#include "com/connpoint.h"
#include "common/CallByName.h"
#include "common/Component.h"

namespace {

const qv::ErrorSource kErrors{VIPROGID_SolutionsEngine, &IID_IRulesEngine, 1, {}};
// One error source for each interface: ExecuteActions guards with this one and EvaluateSolution
// with kErrors, so a failure is tied to the interface that was called.
const qv::ErrorSource kActionErrors{VIPROGID_SolutionsEngine, &IID_IActionsEngine, 1, {}};

// The default flags decide what simple clients see: IActionsEngine is the default interface and
// IActionsEngineEvents the default event source. A client that wants the rules events has to ask
// for IRulesEngineEvents by its identifier.
const qv::disp::ImplType kEngineTypes[] = {
    {&qv::disp::table_of<IActionsEngine>, IMPLTYPEFLAG_FDEFAULT},
    {&qv::disp::table_of<IRulesEngine>, 0},
    {&qv::disp::table_of<IActionsEngineEvents>, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE},
    {&qv::disp::table_of<IRulesEngineEvents>, IMPLTYPEFLAG_FSOURCE},
};
const qv::disp::ClassDesc kEngineClass{u"SolutionsEngine", CLSID_SolutionsEngine, kEngineTypes};

class CSolutionsEngine final
    : public qv::AggregatableComObject<CSolutionsEngine, qv::DispatchImpl<CSolutionsEngine, IActionsEngine>,
                                       qv::DispatchImpl<CSolutionsEngine, IRulesEngine>,
                                       qv::ConnectionPointContainerImpl<CSolutionsEngine>, IProvideClassInfo> {
public:
    // Both event interfaces are registered here, before a client can hold the object and look for
    // a connection point.
    CSolutionsEngine() : actionEvents_(this, IID_IActionsEngineEvents), events_(this, IID_IRulesEngineEvents) {
        AddConnectionPoint(&actionEvents_);
        AddConnectionPoint(&events_);
    }
    HRESULT ExecuteActions(BSTR app, IDevice* device, ISolution* solution, VARIANT_BOOL* result) override {
        return qv::Guard(kActionErrors, [&] {
            // The callbacks capture this call's arguments by reference, and r and status are
            // passed on by address, so run must not be kept after the call returns.
            engine::ActionRun run;
            run.started = [&] { FireActions(DISPID_IActionsEngineEvents_OnExecuteActionsStart, device, solution, nullptr, nullptr); };
            run.ended = [&](VARIANT_BOOL r) {
                FireActions(DISPID_IActionsEngineEvents_OnExecuteActionsEnd, device, solution, nullptr, &r);
            };
            run.actionStarted = [&](IAction* action, const std::u16string& status) {
                FireActions(DISPID_IActionsEngineEvents_OnIndividualActionStart, device, action, &status, nullptr);
            };
            run.actionEnded = [&](IAction* action, VARIANT_BOOL r) {
                FireActions(DISPID_IActionsEngineEvents_OnIndividualActionEnd, device, action, nullptr, &r);
            };
            // Re-evaluation goes through this object's own method, so listeners on the rules
            // events also get a start and an end event when it happens inside an action run.
            run.reevaluate = [&](VARIANT_BOOL* holds) { return EvaluateSolution(app, device, solution, holds); };
            return engine::ExecuteActions(engine_, app, device, solution, result, run);
        });
    }
    // The engine receives the two events as callbacks and decides when they fire; this method only
    // adds the device and the solution to them.
    HRESULT EvaluateSolution(BSTR app, IDevice* device, ISolution* solution, VARIANT_BOOL* result) override {
        return qv::Guard(kErrors, [&] {
            return engine_.EvaluateSolution(
                app, device, solution, result, [&] { Fire(DISPID_IRulesEngineEvents_OnEvaluateSolutionStart, device, solution, nullptr); },
                [&](VARIANT_BOOL r) { Fire(DISPID_IRulesEngineEvents_OnEvaluateSolutionEnd, device, solution, &r); });
        });
    }
    // Script hosts use this class description to find the default event interface.
    HRESULT GetClassInfo(ITypeInfo** out) override { return qv::disp::GetClassTypeInfo(kEngineClass, out); }

private:
    ~CSolutionsEngine() override = default;
    // A null result means a start event with two arguments, device and solution; otherwise the
    // result follows as a third.
    void Fire(DISPID id, IDevice* device, ISolution* solution, const VARIANT_BOOL* result) {
        qv::Args args;
        args.Dispatch(device).Dispatch(solution);
        if (result) args.Bool(*result != VARIANT_FALSE);
        Deliver(events_, id, args);
    }
    // The optional pointers shape the argument list. A run's start has device and solution, and
    // its end adds the result; an action's start has device, action and status text, and its end
    // has device, action and result. The order must match the event interface, since sinks receive
    // the arguments by position.
    void FireActions(DISPID id, IDevice* device, IDispatch* subject, const std::u16string* status, const VARIANT_BOOL* result) {
        qv::Args args;
        args.Dispatch(device).Dispatch(subject);
        if (status) args.Text(*status);
        if (result) args.Bool(*result != VARIANT_FALSE);
        Deliver(actionEvents_, id, args);
    }
    // The sinks are called one after another with the same arguments. What Invoke returns is
    // ignored, so a listener that reports failure neither stops the others nor changes the outcome
    // of the run.
    static void Deliver(qv::ConnectionPoint<IDispatch>& point, DISPID id, qv::Args& args) {
        for (auto& sink : point.Sinks()) {
            qv::Variant ignored;
            sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, args.Params(), ignored.put(), nullptr, nullptr);
        }
    }
    // Both interfaces work on this one engine, so a re-evaluation during a run uses the same
    // engine state as the run itself.
    engine::SolutionsEngine engine_;
    qv::ConnectionPoint<IDispatch> actionEvents_;
    qv::ConnectionPoint<IDispatch> events_;
};

constexpr unsigned kFlags = qv::kProgrammable | qv::kTypeLib | qv::kAggregatable;
// Device alone carries kByValue, in keeping with its own IMarshal, which copies the state instead
// of referring back to the object.
const qv::ClassEntry kClasses[] = {
    {QV_CLASS_SolutionsEngine, .threading = qv::Threading::Apartment, .create = &CSolutionsEngine::CreateInstance,
     .flags = kFlags},
    {QV_CLASS_Device, .threading = qv::Threading::Apartment, .create = &engine::CreateDeviceInstance,
     .flags = kFlags | qv::kByValue},
};
}  // namespace

QV_MODULE(.name = u"qvpsEngine", .classes = kClasses, .typeLib = &LIBID_SolutionsEngineLib)
