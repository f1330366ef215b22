// qvliWssConsumer: "RADIZ.EventConsumer", which passes each delivered event
// to the workflow service its client cookie names. No state between calls.
#include <string>
#include "ServiceAddress.h"
#include "WFService.h"
#include "WorkflowContracts.h"
#include "WssConsumer.h"
#include "com/dispatch.h"
#include "common/Component.h"
#include "common/XMLDomHelpers.h"

namespace {

class CEventConsumer final
    : public qv::ComObject<CEventConsumer, qv::DispatchImpl<CEventConsumer, IEventConsumer>, IPUComBaseClient> {
public:
    QV_DECL_IEventConsumer

    HRESULT Deliver(BSTR EventInfo, BSTR* ExceptionInfo) override {
        std::u16string message = ExceptionInfo && *ExceptionInfo ? std::u16string(qv::View(*ExceptionInfo)) : u"";
        HRESULT hr = E_FAIL;
        if (!EventInfo) {
            message = u"Null parameter passed in";
            hr = static_cast<HRESULT>(0x80004402);
        } else {
            try {
                hr = Pass(EventInfo, message);
            } catch (...) {
                message = u"Couldn't deliver incoming event to the WFService";
                hr = E_FAIL;
            }
        }
        if (!message.empty() && ExceptionInfo) {
            SysFreeString(*ExceptionInfo);
            *ExceptionInfo = qv::MakeBstr(message).detach();
        }
        return hr;
    }

private:
    ~CEventConsumer() override = default;

    static HRESULT Pass(BSTR EventInfo, std::u16string& message) {
        auto doc = qv::dom::CreateDocument();
        auto cookie = doc && qv::dom::LoadXml(doc.get(), qv::View(EventInfo))
                          ? qv::dom::SelectSingle(doc.get(), u"//ClientCookie")
                          : nullptr;
        if (!cookie) {
            message = u"Couldn't deliver incoming event to the WFService";
            return E_FAIL;
        }
        const workflow::ServiceUrn urn = workflow::SplitServiceUrn(qv::dom::Text(cookie.get()));
        const std::u16string& id = urn.serviceId;
        const std::u16string& address = urn.serviceAddress;
        qv::ComPtr<IWFSynthesizer> synthesizer;
        if (FAILED(qv::CreateByProgId(VIPROGID_WFSynthesizer, synthesizer))) {
            message = u"Could not create WFSynthesizer component";
            return E_FAIL;
        }
        qv::ComPtr<IUnknown> service;
        if (FAILED(synthesizer->GetService(qv::MakeBstr(id).get(), qv::MakeBstr(address).get(), service.put())) ||
            !service) {
            message = u"Could not get WFService";
            return E_FAIL;
        }
        qv::ComPtr<IPUComBaseClient> client;
        if (FAILED(service.As(client))) {
            message = u"Could not acquire IPUComBaseClient interface";
            return E_FAIL;
        }
        // The service's own text stands only when the caller gave none.
        qv::Bstr answer;
        HRESULT hr = client->Deliver(EventInfo, answer.put());
        if (message.empty()) message = answer.str();
        return hr;
    }
};

const qv::ClassEntry kClasses[] = {
    {QV_CLASS_EventConsumer, .threading = qv::Threading::Apartment, .create = &CEventConsumer::CreateInstance,
     .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib},
};
}  // namespace

QV_MODULE(.name = u"qvliWssConsumer", .classes = kClasses, .appId = &APPID_WSSEventConsumer,
          .appName = u"WSSEventConsumer", .typeLib = &LIBID_WSSEventConsumerLib)
