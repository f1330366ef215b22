// Custom media and profiles: creating, changing and deleting them on the
// printer, and keeping the queues' paper lists in step.
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "MediumSync.h"
#include "PaperList.h"
#include "TicketRequest.h"

namespace ticketcomm {

namespace {

// A failed conversion: its line, "ERROR", and nothing is sent.
[[noreturn]] void Invalid(const char16_t* key) {
    QV_LOG(1, "Error! Invalid value for %s", qv::ToUtf8(key).c_str());
    throw Failed{""};
}

// A whole decimal integer (surrounding blanks allowed), or nothing.
std::optional<int> Integer(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(begin, &end, 10);
    if (end == begin || errno == ERANGE || v < INT_MIN || v > INT_MAX) return std::nullopt;
    while (*end == ' ' || *end == '\t') ++end;
    if (*end) return std::nullopt;
    return static_cast<int>(v);
}

int* IntegerKey(Context& c, const Ticket& t, const char16_t* key) {
    auto v = Logged(t, key);
    if (!v) return nullptr;
    auto n = Integer(*v);
    if (!n) Invalid(key);
    return c.Own(*n);
}

template <class E>
E* EnumKey(Context& c, const Ticket& t, const char16_t* key, int (*convert)(struct soap*, const char*, E*)) {
    auto v = Logged(t, key);
    if (!v) return nullptr;
    E value{};
    if (CallerText(static_cast<struct soap*>(c), convert, v->c_str(), &value) != SOAP_OK) Invalid(key);
    return c.Own(value);
}

// One exchange on paper management: the elements are name + "-REQUEST"
// and name + "-RESPONSE", both without a prefix.
template <class Answer> struct Exchanged {
    HRESULT hr = E_FAIL;
    std::u16string text;
    Answer* answer = nullptr;
};
template <class Answer, class Request>
Exchanged<Answer> Exchange(TicketLink& link, Context& c, const char* path, const Request& request,
                           const std::string& name) {
    Exchanged<Answer> out;
    out.hr = link.Send(TicketLink::Service::Management, path, c.Write(request, (name + "-REQUEST").c_str()), out.text);
    if (FAILED(out.hr)) throw Failed{kNoData};
    out.answer = &c.Read<Answer>(out.text, (name + "-RESPONSE").c_str());
    return out;
}

// The printer's queue, required.
std::u16string Queue(const Ticket& t) {
    return qv::ToUtf16(Required(t, u"FriendlyName"));
}

void DropCachedLists(Ticket& t) {
    t.Remove(u"OriginalList");
    t.Remove(u"OriginalCategoryList");
}

// The queues' lists follow a medium the printer took out.
void ForgetPaper(const std::string& id, const std::u16string& queue) {
    if (!paperlist::RemovePaper(id, queue)) QV_LOG(3, "Could not remove paper %s from the paper list", id.c_str());
    else if (!paperlist::CopyList(queue)) QV_LOG(3, "Could not copy the paper list of the queue");
}

}  // namespace

HRESULT TicketLink::NewCustomMediumRequest(IUnknown* params) {
    Timer("Entering", "NewCustomMediumRequest");
    return Frame("CTicketComm::NewCustomMediumRequest", params, [&](Ticket& t) {
        Context c(*this);
        const std::u16string queue = Queue(t);
        _PaperManagement__NEW_CUSTOM_MEDIUM_REQUEST request;
        request.soap_default(c);
        request.donorId = Required(t, u"NewCustomMediumRequest.donorId");
        auto* localization = soap_new_EngineOperations__MediumLocalization(c);
        localization->Name = Required(t, u"Localization.name");
        localization->language = Language(c, t);
        if (auto vendor = Logged(t, u"Localization.vendor")) {
            localization->Vendor = soap_new_std__string(c, -1);
            *localization->Vendor = *vendor;
        }
        request.Localizations.push_back(localization);
        const auto x = Exchange<_PaperManagement__NEW_CUSTOM_MEDIUM_RESPONSE>(
            *this, c, "/PaperManagement/newCustomMedium", request, "NEW-CUSTOM-MEDIUM");
        auto& answer = *x.answer;
        t.Outcome(soap_EngineOperations__Outcome2s(c, answer.outcome));
        if (Succeeded(answer.outcome)) {
            DropCachedLists(t);
            // Without the created medium there is nothing to list.
            if (answer.Medium) {
                if (!paperlist::AddPaper(queue, PaperOf(*answer.Medium)))
                    QV_LOG(3, "AddPaperToRegistry could not add the paper");
                t.Set(u"MediumSeed.Id", std::string_view(answer.Medium->MediumId));
            }
        }
        Timer("Leaving", "NewCustomMediumRequest ");
        return x.hr;
    });
}

HRESULT TicketLink::DeleteCustomMediumRequest(IUnknown* params, Text& text) {
    Timer("Entering", "DeleteCustomMediumRequest");
    return Frame("CTicketComm::DeleteCustomMediumRequest", params, [&](Ticket& t) {
        Context c(*this);
        _PaperManagement__DELETE_CUSTOM_MEDIUM_REQUEST request;
        request.soap_default(c);
        request.MediumId = Required(t, u"DeleteCustomMediumRequest.MediumId");
        const std::u16string queue = Queue(t);
        const auto x = Exchange<_PaperManagement__DELETE_CUSTOM_MEDIUM_RESPONSE>(
            *this, c, "/PaperManagement/deleteCustomMedium", request, "DELETE-CUSTOM-MEDIUM");
        auto& answer = *x.answer;
        if (Succeeded(answer.outcome)) {
            DropCachedLists(t);
            ForgetPaper(request.MediumId, queue);
        }
        // A refusal is the printer's own reason ("MEDIUM-DOESNT-EXIST", ...).
        t.Outcome(soap_EngineOperations__Outcome2s(c, answer.outcome));
        text = WithoutDefaultNamespace(x.text);
        QV_LOG(5, "%s successfully executed", "DeleteCustomMediumRequest");
        Timer("Leaving", "DeleteCustomMediumRequest ");
        return x.hr;
    });
}

HRESULT TicketLink::SetMediumPropertiesRequest(IUnknown* params, Text& text) {
    Timer("Entering", "SetMediumPropertiesRequest");
    return Frame("CTicketComm::SetMediumPropertiesRequest", params, [&](Ticket& t) {
        Context c(*this);
        _PaperManagement__SET_MEDIUM_PROPERTIES_REQUEST request;
        request.soap_default(c);
        request.MediumId = Required(t, u"SetMediumPropertiesRequest.MediumId");
        Logged(t, u"FriendlyName");
        auto* p = soap_new_EngineOperations__VariableMediumProperties(c);
        p->PenToRib = EnumKey(c, t, u"VariableMediumProperties.PenToRib", soap_s2EngineOperations__PenToRib);
        p->DryTimeFactor = IntegerKey(c, t, u"VariableMediumProperties.DryTimeFactor");
        p->InkVolume = IntegerKey(c, t, u"VariableMediumProperties.InkVolume");
        p->GlossEnhancerVolume = IntegerKey(c, t, u"VariableMediumProperties.GlossEnhancerVolume");
        p->ManualAdvanceAdjustment = IntegerKey(c, t, u"VariableMediumProperties.ManualAdvanceAdjustment");
        p->VacuumPreset = IntegerKey(c, t, u"VariableMediumProperties.VacuumPreset");
        if (auto cutter = Logged(t, u"VariableMediumProperties.Cutter")) p->Cutter = c.Own(*cutter == "True");
        p->StarWheelPos = EnumKey(c, t, u"VariableMediumProperties.StarWheelPos", soap_s2EngineOperations__StarWheels);
        p->DryTimePreset =
            EnumKey(c, t, u"VariableMediumProperties.DryTimePreset", soap_s2EngineOperations__DryTimePreset);
        p->DryingSeconds = IntegerKey(c, t, u"VariableMediumProperties.DryingSeconds");
        request.Properties = p;
        const auto x = Exchange<_PaperManagement__SET_MEDIUM_PROPERTIES_RESPONSE>(
            *this, c, "/PaperManagement/setMediumProperties", request, "SET-MEDIUM-PROPERTIES");
        auto& answer = *x.answer;
        if (Succeeded(answer.outcome)) DropCachedLists(t);
        text = WithoutDefaultNamespace(x.text);
        QV_LOG(5, "%s successfully executed", "SetMediumPropertiesRequest");
        return x.hr;
    });
}

HRESULT TicketLink::InternalDeleteProfileRequest(IUnknown* params, Text& text, std::string& outcome) {
    Timer("Entering", "DeleteProfileRequest");
    return Frame("CTicketComm::InternalDeleteProfileRequest", params, [&](Ticket& t) {
        Context c(*this);
        _PaperManagement__DELETE_PROFILE_REQUEST request;
        request.soap_default(c);
        request.MediumId = Required(t, u"DeleteProfileRequest.MediumId");
        Queue(t);
        auto* key = soap_new_EngineOperations__ProfilingKey(c);
        key->Quality = EnumKey(c, t, u"ProfilingKey.Quality", soap_s2Quality__QualityEnum);
        key->GlossEnhancer = EnumKey(c, t, u"ProfilingKey.GlossEnhancer", soap_s2GlossEnhancer__GlossEnhancerEnum);
        key->MaximumDetail = EnumKey(c, t, u"ProfilingKey.MaximumDetail", soap_s2MaximumDetail__MaximumDetailEnum);
        key->ColorSpace = EnumKey(c, t, u"ProfilingKey.ColorSpace", soap_s2ColorSpaces__ColorSpacesEnum);
        request.Key = key;
        const auto x = Exchange<_PaperManagement__DELETE_PROFILE_RESPONSE>(*this, c, "/PaperManagement/deleteProfile",
                                                                           request, "DELETE-PROFILE");
        auto& answer = *x.answer;
        outcome = soap_EngineOperations__Outcome2s(c, answer.outcome);
        text = WithoutDefaultNamespace(x.text);
        QV_LOG(5, "%s successfully executed", "InternalDeleteProfileRequest");
        Timer("Leaving", "DeleteProfileRequest ");
        return x.hr;
    });
}

HRESULT TicketLink::DeleteProfileRequest(IUnknown* params) {
    return Frame("CTicketComm::DeleteProfileRequest", params, [&](Ticket& t) {
        Context c(*this);
        const std::u16string listText = t.GetW(u"OriginalList").value_or(u"");
        QV_LOG(3, listText.empty() ? "No value for OriginalList" : "Reading OriginalList from paramsContainer");
        const std::string id = Required(t, u"DeleteProfileRequest.MediumId");
        auto& list = c.Read<_PaperManagement__GET_MEDIUM_LIST_RESPONSE>(listText, "GET-MEDIUM-LIST-RESPONSE");
        const EngineOperations__Medium* medium = nullptr;
        if (Succeeded(list.outcome) && list.MediumList)
            for (const auto* m : list.MediumList->Medium)
                if (m && m->MediumId == id) {
                    medium = m;
                    break;
                }
        HRESULT hr = S_OK;
        if (!medium) return hr;
        for (const auto* ticket : medium->ProfilingTicket) {
            if (!ticket || !ticket->Key || !ticket->Key->GlossEnhancer) continue;
            t.Put(u"ProfilingKey.GlossEnhancer",
                  qv::ToUtf16(soap_GlossEnhancer__GlossEnhancerEnum2s(c, *ticket->Key->GlossEnhancer)));
            Text ignored;
            std::string outcome;
            hr = InternalDeleteProfileRequest(t.get(), ignored, outcome);
            if (FAILED(hr)) {
                t.Outcome("ERROR");
                break;
            }
            // A profile the printer did not delete is its own reason, not "OK".
            t.Outcome(outcome);
            if (outcome != "OK") break;
        }
        return hr;
    });
}

}  // namespace ticketcomm
