// qvpsEngine: "DIZORAZU.SolutionsEngine" (IRulesEngine over the plain
// engine, with its events) and the Device value object "DIZORAZU.Device".
// Apartment-bound classes: one thread calls an object.
#include "Device.h"
#include "SolutionsEngine.h"
#include "SolutionsEngineLib.h"
#include "ActiveScript.h"
#include "com/connpoint.h"
#include "common/CallByName.h"
#include "common/Component.h"

namespace {

const qv::ErrorSource kErrors{VIPROGID_SolutionsEngine, &IID_IRulesEngine, 1, {}};

const qv::disp::ImplType kEngineTypes[] = {
    {&qv::disp::table_of<IRulesEngine>, IMPLTYPEFLAG_FDEFAULT},
    {&qv::disp::table_of<IRulesEngineEvents>, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE},
};
const qv::disp::ClassDesc kEngineClass{u"SolutionsEngine", CLSID_SolutionsEngine, kEngineTypes};

class CSolutionsEngine final
    : public qv::AggregatableComObject<CSolutionsEngine, qv::DispatchImpl<CSolutionsEngine, IRulesEngine>,
                                       qv::ConnectionPointContainerImpl<CSolutionsEngine>, IProvideClassInfo> {
public:
    CSolutionsEngine() : events_(this, IID_IRulesEngineEvents) { AddConnectionPoint(&events_); }
    HRESULT EvaluateSolution(BSTR app, IDevice* device, ISolution* solution, VARIANT_BOOL* result) override {
        return qv::Guard(kErrors, [&] {
            return engine_.EvaluateSolution(
                app, device, solution, result, [&] { Fire(DISPID_IRulesEngineEvents_OnEvaluateSolutionStart, device, solution, nullptr); },
                [&](VARIANT_BOOL r) { Fire(DISPID_IRulesEngineEvents_OnEvaluateSolutionEnd, device, solution, &r); });
        });
    }
    HRESULT GetClassInfo(ITypeInfo** out) override { return qv::disp::GetClassTypeInfo(kEngineClass, out); }

private:
    ~CSolutionsEngine() override = default;
    void Fire(DISPID id, IDevice* device, ISolution* solution, const VARIANT_BOOL* result) {
        qv::Args args;
        args.Dispatch(device).Dispatch(solution);
        if (result) args.Bool(*result != VARIANT_FALSE);
        for (auto& sink : events_.Sinks()) {
            qv::Variant ignored;
            sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, args.Params(), ignored.put(), nullptr, nullptr);
        }
    }
    engine::SolutionsEngine engine_;
    qv::ConnectionPoint<IDispatch> events_;
};

constexpr unsigned kFlags = qv::kProgrammable | qv::kTypeLib | qv::kAggregatable;
const qv::ClassEntry kClasses[] = {
    {QV_CLASS_SolutionsEngine, .threading = qv::Threading::Apartment, .create = &CSolutionsEngine::CreateInstance,
     .flags = kFlags},
    {QV_CLASS_Device, .threading = qv::Threading::Apartment, .create = &engine::CreateDeviceInstance,
     .flags = kFlags | qv::kByValue},
};
}  // namespace

QV_MODULE(.name = u"qvpsEngine", .classes = kClasses, .typeLib = &LIBID_SolutionsEngineLib)
