#include "CDeviceIDAccessorWrapper.h"
#include "DeviceId.h"
#include "MethodTrace.h"
#include "base/strconv.h"
#include "common/XMLDomHelpers.h"

namespace devid {
namespace {

const qv::ErrorSource kErrors{u"RADIZ.DeviceIDAccessor", &IID_IDeviceIDAccessor, 1, {}};

// The request's four elements; false when the text does not load or one is missing.
bool ReadRequest(std::u16string_view text, Request& request) {
    auto doc = qv::dom::CreateDocument();
    if (!doc || !qv::dom::LoadXml(doc.get(), text)) return false;
    std::string* parts[] = {&request.field, &request.subfield, &request.offset, &request.length};
    const char16_t* paths[] = {u"//Field", u"//Subfield", u"//Offset", u"//Length"};
    for (size_t i = 0; i < 4; ++i) {
        auto node = qv::dom::SelectSingle(doc.get(), paths[i]);
        if (!node) return false;
        *parts[i] = qv::ToUtf8(qv::dom::Text(node.get()));
    }
    return true;
}

}  // namespace

HRESULT CDeviceIDAccessorWrapper::Init(BSTR initString) {
    qv::MethodTrace scope("CDeviceIDAccessorWrapper::Init");
    if (FAILED(LoadableModule::Init(initString))) return scope.Exit(E_FAIL);
    const std::u16string port = Property(u"DeviceAddress").value_or(std::u16string());
    if (!IsPortName(port)) {
        QV_LOG(1, "%s - Could not initialize Device on port: %s", "CDeviceIDAccessorWrapper::Init",
               qv::ToUtf8(port).c_str());
        port_.clear();
        return scope.Exit(E_FAIL);
    }
    // A port without a node is served all the same: every read then fails.
    port_ = port;
    return scope.Exit(S_OK);
}

HRESULT CDeviceIDAccessorWrapper::GetData(BSTR objectID, BSTR* data) {
    qv::MethodTrace scope("CDeviceIDAccessorWrapper::GetData");
    return scope.Exit(qv::Guard(kErrors, [&]() -> HRESULT {
        if (!data) return E_POINTER;
        *data = nullptr;
        Request request;
        if (!ReadRequest(qv::View(objectID), request)) {
            QV_LOG(1, "Invalid DeviceID element XML.");
            return E_FAIL;
        }
        std::string id;
        if (port_.empty() || FAILED(ReadDeviceId(port_, id, &lastError_))) {
            QV_LOG(1, "Could not retrieve deviceID string from device.");
            return E_FAIL;
        }
        std::string selection, why;
        if (FAILED(Select(id, request, selection, &why))) {
            QV_LOG(1, "%s", why.c_str());
            return E_FAIL;
        }
        return qv::ReturnText(HexText(selection), data);
    }));
}

}  // namespace devid
