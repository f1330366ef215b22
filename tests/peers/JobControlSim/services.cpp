// The operations of the two services, called by the generated skeletons.
#include <algorithm>

#include "envH.h"
#include "qvjcH.h"
#include "simulator.h"

using qvjcsim::Service;
using qvjcsim::Simulator;

namespace qvjc {

namespace {

int BeginBase(struct soap* soap, const char* answerTag, bool sessionBound, Service service = Service::Base) {
    return Simulator::Of(soap).Begin(soap, service, answerTag, sessionBound);
}

bsi__SessionTicket_USCOREt* Ticket(struct soap* soap, const qvjcsim::Session& s) {
    auto* t = soap_new_bsi__SessionTicket_USCOREt(soap);
    t->bsi__SessionID = soap_new_bsi__SessionID_USCOREt(soap);
    t->bsi__SessionID->__item = s.id;
    t->bsi__SessionLanguage = s.language;
    t->bsi__GrantedRole = s.roles;
    t->bsi__Name = soap_new_std__string(soap);
    *t->bsi__Name = s.user;
    return t;
}

char* Literal(struct soap* soap, const char* text) {
    return soap_strdup(soap, text);
}

const char* Header(struct soap* soap) {
    return soap->header && soap->header->bsi__SessionID ? soap->header->bsi__SessionID : "";
}

// An edit of the device-data service: SetData, AddData or RemoveData.
template <class Request>
int Edit(struct soap* soap, const char* answerTag, qvjcsim::DeviceDocument::Edit edit, Request* request,
         XML_USCORETicket_USCOREt& result) {
    auto& sim = Simulator::Of(soap);
    if (int err = sim.Begin(soap, Service::DeviceData, answerTag, true)) return err;
    const char* document = request ? request->XDM_USCOREDocument.__Ticket.__any : nullptr;
    const bool details = request && request->ResultsDetails == xsd__boolean__true;
    result.__Ticket.__any = soap_strdup(soap, sim.device().Apply(edit, document ? document : "", details).c_str());
    return SOAP_OK;
}

}  // namespace

int __bsiwsdl__StartSession(struct soap* soap, _bsi__StartSession* request, _bsi__StartSessionResponse& response) {
    if (int err = BeginBase(soap, "bsi:StartSessionResponse", false, Service::Session)) return err;
    const bsi__RequestTicket_USCOREt* ticket = request ? request->bsi__RequestTicket : nullptr;
    auto* credentials = ticket ? dynamic_cast<bsi__UserNamePassword_USCOREt*>(ticket->bsi__Credentials) : nullptr;
    if (!credentials || credentials->bsi__UserNameToken.empty())
        return soap_sender_fault(soap, "AuthenticationFailed", nullptr);
    auto session = Simulator::Of(soap).OpenSession(credentials->bsi__UserNameToken, ticket->bsi__RequestedLanguage,
                                                   ticket->bsi__RequestedRole);
    response.bsi__StartSessionResult = Ticket(soap, session);
    return SOAP_OK;
}

int __bsiwsdl__EndSession(struct soap* soap, char*, char*& response) {
    if (int err = BeginBase(soap, "bsi:EndSessionResponse", true, Service::Session)) return err;
    Simulator::Of(soap).EndSession(Header(soap));
    response = Literal(soap, "<bsi:EndSessionResponse/>");
    return SOAP_OK;
}

int __bsiwsdl__GetSessionTicket(struct soap* soap, char*, _bsi__GetSessionTicketResponse& response) {
    if (int err = BeginBase(soap, "bsi:GetSessionTicketResponse", true)) return err;
    for (const auto& s : Simulator::Of(soap).Sessions())
        if (s.id == Header(soap)) response.bsi__GetSessionTicketResult = Ticket(soap, s);
    return SOAP_OK;
}

int __bsiwsdl__GetSessionList(struct soap* soap, char*, _bsi__GetSessionListResponse& response) {
    if (int err = BeginBase(soap, "bsi:GetSessionListResponse", true)) return err;
    response.bsi__GetSessionListResult = soap_new_bsi__SessionTicketList(soap);
    for (const auto& s : Simulator::Of(soap).Sessions())
        response.bsi__GetSessionListResult->bsi__SessionTicket.push_back(Ticket(soap, s));
    return SOAP_OK;
}

int __bsiwsdl__GetEventSystemCapabilities(struct soap* soap, char*, _bsi__GetEventSystemCapabilitiesResponse&) {
    return BeginBase(soap, "bsi:GetEventSystemCapabilitiesResponse", true);
}

int __bsiwsdl__GetSubscriptionIDList(struct soap* soap, char*, _bsi__GetSubscriptionIDListResponse& response) {
    if (int err = BeginBase(soap, "bsi:GetSubscriptionIDListResponse", true)) return err;
    response.bsi__GetSubscriptionIDListResult = soap_new_bsi__SubscriptionIDList(soap);
    for (const auto& s : Simulator::Of(soap).Subscriptions()) {
        auto* id = soap_new_bsi__SubscriptionID_USCOREt(soap);
        id->__item = s.id;
        response.bsi__GetSubscriptionIDListResult->bsi__SubscriptionID.push_back(id);
    }
    return SOAP_OK;
}

int __bsiwsdl__GetSubscriptionDetails(struct soap* soap, _bsi__GetSubscriptionDetails*,
                                      _bsi__GetSubscriptionDetailsResponse&) {
    return BeginBase(soap, "bsi:GetSubscriptionDetailsResponse", true);
}

int __bsiwsdl__GetEventProperties(struct soap* soap, _bsi__GetEventProperties*, _bsi__GetEventPropertiesResponse&) {
    return BeginBase(soap, "bsi:GetEventPropertiesResponse", true);
}

int __bsiwsdl__GetSupportedEvents(struct soap* soap, char*, _bsi__GetSupportedEventsResponse& response) {
    if (int err = BeginBase(soap, "bsi:GetSupportedEventsResponse", true)) return err;
    response.bsi__GetSupportedEventsResult = soap_new_bsi__EventList(soap);
    response.bsi__GetSupportedEventsResult->bsi__Event = Simulator::SupportedEvents();
    return SOAP_OK;
}

int __bsiwsdl__Unsubscribe(struct soap* soap, _bsi__Unsubscribe* request, char*& response) {
    if (int err = BeginBase(soap, "bsi:UnsubscribeResponse", true)) return err;
    if (!request || !request->bsi__SubscriptionID ||
        !Simulator::Of(soap).Unsubscribe(request->bsi__SubscriptionID->__item))
        return soap_sender_fault(soap, "InvalidParameter", nullptr);
    response = Literal(soap, "<bsi:UnsubscribeResponse/>");
    return SOAP_OK;
}

int __bsiwsdl__EmailSubscribe(struct soap* soap, _bsi__EmailSubscribe*, _bsi__EmailSubscribeResponse&) {
    return BeginBase(soap, "bsi:EmailSubscribeResponse", true);
}

int __bsiwsdl__StreamSubscribe(struct soap* soap, _bsi__StreamSubscribe*, _bsi__StreamSubscribeResponse&) {
    return BeginBase(soap, "bsi:StreamSubscribeResponse", true);
}

int __bsiwsdl__Subscribe(struct soap* soap, _bsi__Subscribe* request, _bsi__SubscribeResponse& response) {
    if (int err = BeginBase(soap, "bsi:SubscribeResponse", true)) return err;
    const bsi__SubscriptionInfo_USCOREt* info = request ? request->bsi__SubscriptionInfo : nullptr;
    const auto events = Simulator::SupportedEvents();
    if (!info || std::find(events.begin(), events.end(), info->bsi__EventName) == events.end() ||
        request->bsi__ClientDeliveryAddress.rfind("http://", 0) != 0)
        return soap_sender_fault(soap, "InvalidParameter", nullptr);
    response.bsi__SubscribeResult = soap_new_bsi__SubscriptionID_USCOREt(soap);
    response.bsi__SubscribeResult->__item = Simulator::Of(soap).Subscribe(
        info->bsi__EventName, info->bsi__ClientCookie ? *info->bsi__ClientCookie : "", request->bsi__ClientDeliveryAddress);
    return SOAP_OK;
}

int __bsiwsdl__RunDiagnostic(struct soap* soap, _bsi__RunDiagnostic*, _bsi__RunDiagnosticResponse&) {
    return BeginBase(soap, "bsi:RunDiagnosticResponse", true);
}

int __bsiwsdl__GetSupportedDiagnostics(struct soap* soap, _bsi__GetSupportedDiagnostics*,
                                       _bsi__GetSupportedDiagnosticsResponse&) {
    return BeginBase(soap, "bsi:GetSupportedDiagnosticsResponse", false);
}

int __bsiwsdl__GetSupportedLanguages(struct soap* soap, _bsi__GetSupportedLanguages*,
                                     _bsi__GetSupportedLanguagesResponse& response) {
    if (int err = BeginBase(soap, "bsi:GetSupportedLanguagesResponse", false)) return err;
    response.bsi__GetSupportedLanguagesResult = soap_new_bsi__LanguageList(soap);
    response.bsi__GetSupportedLanguagesResult->bsi__Language = Simulator::Languages();
    return SOAP_OK;
}

int __bsiwsdl__GetSupportedSecurityTypes(struct soap* soap, _bsi__GetSupportedSecurityTypes*,
                                         _bsi__GetSupportedSecurityTypesResponse&) {
    return BeginBase(soap, "bsi:GetSupportedSecurityTypesResponse", false);
}

int __bsiwsdl__GetDependentServices(struct soap* soap, char*, _bsi__GetDependentServicesResponse&) {
    return BeginBase(soap, "bsi:GetDependentServicesResponse", false);
}

namespace {

bsi__ServiceState_USCOREt* State(struct soap* soap) {
    auto* state = soap_new_bsi__ServiceState_USCOREt(soap);
    state->bsi__ServiceInfo = soap_new_bsi__ServiceInfo_USCOREt(soap);
    state->bsi__ServiceInfo->bsi__ServiceURN = "urn:qv-imaging:service:base";
    state->bsi__ServiceInfo->bsi__Name = "BaseService";
    state->bsi__ServiceInfo->bsi__Version = "1.0";
    state->bsi__ServiceInfo->bsi__Type = "Simulated";
    state->bsi__ServiceInfo->bsi__State = bsi__StateDescriptor_USCOREt__Running;
    state->bsi__Availability = bsi__AvailabilityDescriptor_USCOREt__Normal;
    state->bsi__Load = bsi__LoadDescriptor_USCOREt__Idle;
    return state;
}

}  // namespace

int __bsiwsdl__GetDetailedState(struct soap* soap, char*, _bsi__GetDetailedStateResponse& response) {
    if (int err = BeginBase(soap, "bsi:GetDetailedStateResponse", false)) return err;
    response.bsi__GetDetailedStateResult = soap_new_bsi__ServiceStateDetailed_USCOREt(soap);
    response.bsi__GetDetailedStateResult->bsi__ServiceState = State(soap);
    return SOAP_OK;
}

int __bsiwsdl__GetState(struct soap* soap, char*, _bsi__GetStateResponse& response) {
    if (int err = BeginBase(soap, "bsi:GetStateResponse", false)) return err;
    response.bsi__GetStateResult = State(soap);
    return SOAP_OK;
}

int __bsiwsdl__Deliver(struct soap* soap, _bsi__Deliver*, char*& response) {
    // The printer sends events; it takes none.
    if (int err = BeginBase(soap, "bsi:DeliverResponse", false)) return err;
    response = Literal(soap, "<bsi:DeliverResponse/>");
    return SOAP_OK;
}

int __ixawsdl__GetData(struct soap* soap, _ixagd__GetData* request, _ixagd__GetDataResponse& response) {
    auto& sim = Simulator::Of(soap);
    const std::string path = request ? request->Path : "";
    if (int err = sim.Begin(soap, Service::DeviceData, "ixagd:GetDataResponse", true, path)) return err;
    qvjcsim::PrefixMap prefixes;
    if (request && request->Prefixes)
        for (const auto* p : request->Prefixes->PrefixMap)
            if (p) prefixes.emplace_back(p->Prefix, p->URL);
    auto read = sim.device().Get(path, prefixes);
    if (!read.ok) return qvjcsim::XPathFault(soap, path);
    response.GetDataResult = read.text;
    return SOAP_OK;
}

int __ixawsdl__SetData(struct soap* soap, _ixasd__SetData* request, _ixasd__SetDataResponse& response) {
    return Edit(soap, "ixasd:SetDataResponse", qvjcsim::DeviceDocument::Edit::Set, request, response.SetDataResult);
}

int __ixawsdl__GetSettable(struct soap* soap, char*, _ixags__GetSettableResponse& response) {
    auto& sim = Simulator::Of(soap);
    if (int err = sim.Begin(soap, Service::DeviceData, "ixags:GetSettableResponse", true)) return err;
    response.GetSettableResult.__Ticket.__any = soap_strdup(soap, sim.device().Settable().c_str());
    return SOAP_OK;
}

int __ixawsdl__AddData(struct soap* soap, _ixaad__AddData* request, _ixaad__AddDataResponse& response) {
    return Edit(soap, "ixaad:AddDataResponse", qvjcsim::DeviceDocument::Edit::Add, request, response.AddDataResult);
}

int __ixawsdl__RemoveData(struct soap* soap, _ixard__RemoveData* request, _ixard__RemoveDataResponse& response) {
    return Edit(soap, "ixard:RemoveDataResponse", qvjcsim::DeviceDocument::Edit::Remove, request,
                response.RemoveDataResult);
}

}  // namespace qvjc
