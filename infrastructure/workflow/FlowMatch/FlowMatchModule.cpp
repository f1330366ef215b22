// qvliFlowMatch: "RADIZ.WFDMatch", IWFDMatch over the plain DeviceMatcher.
#include "DeviceMatcher.h"
#include "FlowMatch.h"
#include "IWFDMatch.h"
#include "common/Component.h"

namespace flowmatch {
namespace {

// Goes to the class entry's creator below, so it words failures to make the object; the methods
// report through kBoundary instead.
const qv::ErrorSource kCreateErrors{u"RADIZ.WFDMatch", &IID_IWFDMatch, 2, {}};

// Every failure answers E_FAIL, whatever its code.
const qv::Boundary kBoundary{
    .to = qv::FailureTo::Nowhere,
    .entry = qv::kEnteringLine,
    .exit = qv::kExitingLine,
    .thrown = {.line = qv::kCPExceptionLine, .showThrown = true},
    .standard = {.line = qv::kMappingLine, .args = qv::LineArgs::NameWhatCode, .shown = static_cast<HRESULT>(0x80004401)},
    .unknown = {.level = 0, .line = qv::kUnexpectedLine},
};

// Puts the COM interface over one DeviceMatcher that lives as long as the object. The three
// lookups share Matched, and the other methods guard their own call, so an exception from the
// matcher is turned into a result before it reaches the COM caller.
class CWFDMatchWrapper final : public qv::ComObject<CWFDMatchWrapper, qv::DispatchImpl<CWFDMatchWrapper, IWFDMatch>> {
public:
    QV_DECL_IWFDMatch

private:
    ~CWFDMatchWrapper() override = default;
    using Lookup = HRESULT (DeviceMatcher::*)(std::u16string_view, std::u16string_view, std::u16string_view, Match&);
    // The lookups differ in nothing but the DeviceMatcher method they run, so that comes in as a
    // member pointer and the checks and output rules stay in one place.
    HRESULT Matched(const char* method, Lookup lookup, BSTR model, BSTR address, BSTR type, BSTR* serviceID,
                    BSTR* serviceAddress) {
        return qv::Guard(kBoundary, method, [&] {
            // A null BSTR is refused here, although COM lets it stand for an empty text; an
            // allocated empty one passes.
            if (!model || !address || !type || !serviceID || !serviceAddress) {
                QV_LOG(3, "Incorrect parameters");
                return E_FAIL;
            }
            *serviceID = *serviceAddress = nullptr;
            // The outputs are already null at this point, so a throw or a plain failure from the
            // lookup leaves the caller nothing to free.
            Match m;
            HRESULT hr = (matcher_.*lookup)(qv::View(model), qv::View(address), qv::View(type), m);
            // E_NOINTERFACE is a failure code, yet it hands out the texts in the match just as
            // S_OK does. With other codes both outputs stay null.
            if (hr == S_OK || hr == E_NOINTERFACE) {
                // Both strings are made before either is handed over: should the second throw, the
                // first is still owned here and no output is half set.
                qv::Bstr id(m.serviceID), where(m.serviceAddress);
                *serviceID = id.detach();
                *serviceAddress = where.detach();
            }
            return hr;
        });
    }

    DeviceMatcher matcher_;
    qv::ObjectLog log_{"RADIZ.WFDMatch"};
};

HRESULT CWFDMatchWrapper::IsDeviceRegistered(BSTR model, BSTR address, BSTR type, BSTR* id, BSTR* where) {
    return Matched("CWFDMatchWrapper::IsDeviceRegistered", &DeviceMatcher::IsDeviceRegistered, model, address, type,
                   id, where);
}

HRESULT CWFDMatchWrapper::HasDeviceModelMatch(BSTR model, BSTR address, BSTR type, BSTR* id, BSTR* where) {
    return Matched("CWFDMatchWrapper::HasDeviceModelMatch", &DeviceMatcher::HasDeviceModelMatch, model, address,
                   type, id, where);
}

HRESULT CWFDMatchWrapper::HasDeviceClassMatch(BSTR model, BSTR address, BSTR type, BSTR* id, BSTR* where) {
    return Matched("CWFDMatchWrapper::HasDeviceClassMatch", &DeviceMatcher::HasDeviceClassMatch, model, address,
                   type, id, where);
}

HRESULT CWFDMatchWrapper::RegisterDefaultDevice(BSTR, BSTR, BSTR, BSTR, BSTR) { return E_NOTIMPL; }

HRESULT CWFDMatchWrapper::UpdateMatchInfo(BSTR url) {
    return qv::Guard(kBoundary, "CWFDMatchWrapper::UpdateMatchInfo", [&] { return matcher_.UpdateMatchInfo(qv::View(url)); });
}

HRESULT CWFDMatchWrapper::GetRawDeviceInfo(BSTR serviceID, BSTR serviceAddress, BSTR* rawID, BSTR* rawAddress) {
    return qv::Guard(kBoundary, "CWFDMatchWrapper::GetRawDeviceInfo", [&] {
        // The address alone goes to the matcher; the ID is checked for null and not used further.
        if (!serviceID || !serviceAddress || !rawID || !rawAddress) {
            QV_LOG(3, "Incorrect parameters");
            return E_FAIL;
        }
        *rawID = *rawAddress = nullptr;
        return matcher_.GetRawDeviceInfo(qv::View(serviceAddress));
    });
}

// Apartment threading lets COM run an object's calls on the thread of its apartment, which matters
// because the wrapper takes no lock around matcher_.
const qv::ClassEntry kClasses[] = {
    {QV_CLASS_WFDMatchWrapper, .threading = qv::Threading::Apartment, .create = &qv::GuardedCreate<CWFDMatchWrapper, kCreateErrors>,
     .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib},
};

}  // namespace
}  // namespace flowmatch

QV_MODULE(.name = u"qvliFlowMatch", .classes = flowmatch::kClasses, .appId = &APPID_WFDMatch, .appName = u"WFDMatch",
          .typeLib = &LIBID_WFDMatchLib)
