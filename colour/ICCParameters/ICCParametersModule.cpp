// qvlcIccParams: "RAZAD.ICCParameters", IICCParametersContainer over the plain
// ParameterStore, whose lock lets any thread call.
#include "ICCParameters.h"
#include "ParameterStore.h"
#include "common/Component.h"

namespace {
const qv::ErrorSource kErrors{VIPROGID_ICCParametersContainerImpl, &IID_IICCParametersContainer, 1, {}};

class CICCParameters final
    : public qv::ComObject<CICCParameters, qv::DispatchImpl<CICCParameters, IICCParametersContainer>> {
public:
    HRESULT Set(BSTR key, BSTR value) override {
        // The guarded lambda does all the work, so a failure while copying the text is dealt with
        // by qv::Guard rather than passing through the COM call.
        return qv::Guard(kErrors, [&] {
            store_.Set(qv::View(key), qv::View(value));
            return S_OK;
        });
    }
    HRESULT Get(BSTR key, BSTR* value) override {
        return qv::Guard(kErrors, [&] {
            if (!value) return E_POINTER;
            auto found = store_.Get(qv::View(key));
            // A key that is not in the store gives E_FAIL and leaves *value unwritten, so a caller
            // must check the result before using the text.
            return found ? qv::ReturnText(*found, value) : E_FAIL;
        });
    }
    HRESULT Remove(BSTR key) override {
        return qv::Guard(kErrors, [&] {
            // Removing a key that is absent changes nothing and still gives S_OK.
            store_.Remove(qv::View(key));
            return S_OK;
        });
    }
    HRESULT Clear() override {
        return qv::Guard(kErrors, [&] {
            store_.Clear();
            return S_OK;
        });
    }

private:
    ~CICCParameters() override = default;
    iccparams::ParameterStore store_;
};

// Both lets the object live in either kind of apartment, so calls can arrive on several threads at
// once. That rests on store_ locking each of its operations; a field added beside it would need
// its own protection.
const qv::ClassEntry kClasses[] = {{QV_CLASS_ICCParametersContainerImpl, .threading = qv::Threading::Both,
                                    .create = &CICCParameters::CreateInstance,
                                    .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib}};
}  // namespace

QV_MODULE(.name = u"qvlcIccParams", .classes = kClasses, .appId = &APPID_ICCParametersContainer,
          .appName = u"ICCParametersContainer", .typeLib = &LIBID_ICCParametersLib)
