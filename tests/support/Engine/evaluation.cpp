/*
 * Turns signed documents or a manager's cached list into solution objects and puts each of them to
 * one rules engine for each device. ReadSolutions or CachedSolutions fills the vector that
 * Evaluate takes, and NewDevice makes devices to pass with it. The two readers report trouble as
 * an HRESULT, whereas Evaluate records the engine's answer in each Outcome.
 */
#include "evaluation.h"

#include "DocumentReader.h"
#include "SolutionsEngineLib.h"
#include "common/CPComPtr.h"
#include "common/ComText.h"

namespace engine::test {

using qv::Bstr;
using qv::ComPtr;

HRESULT ReadSolutions(const std::vector<std::string>& documents, const qv::support::SignatureCheck& check,
                      std::vector<ComPtr<ISolution>>& out, size_t* failed) {
    // Gathered in a local and moved out at the end, so a failing document leaves the caller's
    // vector as it was.
    std::vector<ComPtr<ISolution>> read;
    for (size_t i = 0; i < documents.size(); ++i) {
        ComPtr<ISolution> s;
        if (HRESULT hr = solutions::LoadSolutionDocument(documents[i], &check, s.put()); FAILED(hr)) {
            if (failed) *failed = i;
            return hr;
        }
        read.push_back(s);
    }
    out = std::move(read);
    return S_OK;
}

HRESULT CachedSolutions(const std::u16string& application, const std::u16string& model, std::vector<ComPtr<ISolution>>& out) {
    out.clear();
    ComPtr<ISolutionsManager> manager;
    HRESULT hr = qv::CreateByProgId(VIPROGID_SolutionsManager, manager);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = manager->put_Application(Bstr(application).get()))) return hr;
    ComPtr<ISolutions> list;
    if (FAILED(hr = manager->get_CachedSolutions(Bstr(model).get(), list.put()))) return hr;
    if (!list) return S_OK;  // nothing to evaluate
    LONG n = 0;
    list->get_Count(&n);
    // The collection counts from 1, so n itself is a valid index. An item that cannot be fetched
    // is skipped, and out may hold fewer than n.
    for (LONG i = 1; i <= n; ++i) {
        ComPtr<ISolution> s;
        qv::Variant index = qv::Variant::I4(i);
        if (SUCCEEDED(list->get_Item(index.v, s.put())) && s) out.push_back(s);
    }
    return S_OK;
}

std::vector<Outcome> Evaluate(const std::u16string& application, const std::vector<ComPtr<ISolution>>& solutions,
                              const std::vector<ComPtr<IDevice>>& devices) {
    std::vector<Outcome> out;
    ComPtr<IRulesEngine> engine;
    if (FAILED(qv::CreateByProgId(VIPROGID_SolutionsEngine, engine))) return out;
    for (const auto& d : devices) {
        Bstr deviceId;
        // For a null device the ID stays empty, which becomes the Outcome's empty device text.
        if (d) d->get_ID(deviceId.put());
        for (const auto& s : solutions) {
            Bstr id;
            s->get_ID(id.put());
            VARIANT_BOOL holds = VARIANT_FALSE;
            Outcome o{std::u16string(qv::View(id.get())), std::u16string(qv::View(deviceId.get()))};
            // A failure is kept in this Outcome and the loop goes on with the next pair.
            o.hr = engine->EvaluateSolution(Bstr(application).get(), d.get(), s.get(), &holds);
            o.holds = holds != VARIANT_FALSE;
            out.push_back(std::move(o));
        }
    }
    return out;
}

ComPtr<IDevice> NewDevice(const char16_t* id, LONG type, const char16_t* model, const char16_t* name) {
    ComPtr<IDevice> d;
    // Callers get a null pointer here and must test for it.
    if (FAILED(qv::CreateByProgId(VIPROGID_Device, d))) return d;
    if (id) d->put_ID(Bstr(id).get());
    if (model) d->put_DeviceModel(Bstr(model).get());
    if (name) d->put_FriendlyName(Bstr(name).get());
    d->put_IDType(static_cast<DeviceIDType>(type));
    return d;
}

}  // namespace engine::test
