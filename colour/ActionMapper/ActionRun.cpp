// Running one action against the ticket object.
#include "ActionRun.h"

#include "common/CallByName.h"
#include "common/ComText.h"
#include "common/Logging.h"
#include "common/XMLDomHelpers.h"

namespace actionmapper {
namespace {

// The context's calls, each answering the container's code.
class Context {
public:
    // Borrows the container without adding a reference, so RunAction's caller must keep it alive
    // for the whole run.
    explicit Context(IICCParametersContainer* c) : c_(c) {}
    HRESULT Set(const std::u16string& key, const std::u16string& value) const {
        return c_->Set(qv::Bstr(key).get(), qv::Bstr(value).get());
    }
    HRESULT Get(const std::u16string& key, std::u16string& value) const {
        qv::Bstr v;
        const HRESULT hr = c_->Get(qv::Bstr(key).get(), v.put());
        // Written only on S_OK; after any other code the caller's string is unchanged.
        if (hr == S_OK) value = qv::View(v.get());
        return hr;
    }

private:
    IICCParametersContainer* c_;
};

// The inputs of one call into the context; the last container code, or
// the failure that ends the action.
HRESULT ApplyInputs(const ActionCall& call, const Context& context, bool& ended) {
    // A call without inputs returns this E_FAIL. It does not end the run, because RunAction looks
    // at ended and then overwrites the code.
    HRESULT hr = E_FAIL;
    for (const auto& in : call.inputs) {
        std::u16string value = in.value;
        if (value.empty()) {
            // An empty value means that the text comes from the context, under mapping if there is
            // one and otherwise under the input's own key. With key "a" and mapping "b", what "b"
            // holds is copied to "a"; without a mapping, "a" is read and written back.
            const bool mapped = !in.mapping.empty();
            hr = context.Get(mapped ? in.mapping : in.key, value);
            if (hr != S_OK) {
                // A mapped key has to be there. A code such as S_FALSE becomes E_FAIL, so that a
                // run ended here cannot look like a success.
                if (mapped) return ended = true, FAILED(hr) ? hr : E_FAIL;
                continue;  // a key the caller was to give, absent: nothing to do
            }
        }
        hr = context.Set(in.key, value);
        if (FAILED(hr)) return ended = true, hr;
    }
    return hr;
}

// The outputs of a call whose result text is result; S_OK, or the failure
// that ends the action.
HRESULT ApplyOutputs(const ActionCall& call, const std::u16string& result, const Context& context) {
    auto doc = qv::dom::CreateDocument();
    bool loaded = false;
    try {
        // A throw while loading leaves loaded false, so the check below handles it like a refused
        // text.
        loaded = doc && qv::dom::LoadXml(doc.get(), result);
    } catch (const CPException&) {
    }
    if (!loaded) {
        QV_LOG(1, "Could not load return ticket!");
        return E_FAIL;
    }
    QV_LOG(10, "Successfully loaded ticket: %S", result.c_str());
    for (const auto& out : call.outputs) {
        std::u16string text;
        // Selecting needs both a key and an xpath; with either one empty, the whole document is
        // stored under the key.
        if (!out.key.empty() && !out.xpath.empty()) {
            auto node = qv::dom::SelectSingle(doc.get(), out.xpath);
            if (!node) {
                QV_LOG(3, "Could not select xpath:%S", out.xpath.c_str());
                // A path without a match is no failure: the key keeps whatever it held before, and
                // the next output is tried.
                continue;
            }
            text = qv::dom::Text(node.get());
            QV_LOG(3, "%S = %S", out.key.c_str(), text.c_str());
        } else {
            QV_LOG(3, "No xpath provided. Saving whole returned ticket under the key: %S", out.key.c_str());
            text = qv::dom::Xml(qv::dom::SelectSingle(doc.get(), u"/").get());
        }
        const HRESULT hr = context.Set(out.key, text);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

}  // namespace

HRESULT RunAction(const Action& action, IDispatch* ticket, IICCParametersContainer* context) {
    HRESULT status = E_FAIL;
    if (!ticket || !context) return status;
    const Context ctx(context);
    qv::ComPtr<IDispatch> contextDispatch;
    try {
        for (const auto& call : action.calls) {
            bool ended = false;
            status = ApplyInputs(call, ctx, ended);
            if (ended) return status;
            // Asked for on the first call and reused by the later ones, since the same container
            // is the argument each time.
            if (!contextDispatch) {
                status = context->QueryInterface(IID_IDispatch, contextDispatch.put_void());
                if (FAILED(status)) return status;
            }
            DISPID id = DISPID_UNKNOWN;
            // GetIDsOfNames takes a pointer to non-const text but only reads the name, hence the
            // cast.
            LPOLESTR name = const_cast<LPOLESTR>(call.name.c_str());
            status = ticket->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_SYSTEM_DEFAULT, &id);
            if (FAILED(status)) return status;
            qv::Args args;
            args.Dispatch(contextDispatch.get());
            qv::Variant result;
            status = ticket->Invoke(id, IID_NULL, LOCALE_SYSTEM_DEFAULT, DISPATCH_METHOD, args.Params(), result.put(),
                                    nullptr, nullptr);
            if (FAILED(status)) {
                // The calls after a failed one would act on a printer or
                // state the failure left undefined: the action ends here.
                const HRESULT set = ctx.Set(u"outcome", u"ERROR");
                if (FAILED(set)) return set;
                QV_LOG(3, "outcome = ERROR");
                // S_OK rather than the call's failure, because ExecuteAction hands out the context
                // only on S_OK and the caller reads "outcome" from it.
                return S_OK;
            }
            // Without outputs the result is not looked at, so it may be of any type and need not
            // be XML.
            if (call.outputs.empty()) continue;
            std::u16string text;
            if (result.v.vt == VT_BSTR) {
                text = qv::View(result.v.bstrVal);
            } else {
                qv::Variant asText;
                // If the conversion fails, text stays empty and goes to ApplyOutputs like that.
                if (SUCCEEDED(VariantChangeType(asText.put(), &result.v, 0, VT_BSTR))) text = qv::View(asText.v.bstrVal);
            }
            // Success here is not copied into status, so a finished run answers the code of its
            // last Invoke.
            const HRESULT kept = ApplyOutputs(call, text, ctx);
            if (FAILED(kept)) return kept;
        }
    } catch (...) {
        QV_LOG(1, "Unknown exception thrown!");
    }
    return status;
}

}  // namespace actionmapper
