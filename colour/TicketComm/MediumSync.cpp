// The queues' paper lists brought in step with the printer's medium list:
// the request that checks the versions and starts the worker, and the
// worker's body.
#include "MediumSync.h"

#include <algorithm>

#include "FreshWorker.h"
#include "ProfileFiles.h"
#include "TicketRequest.h"
#include "common/CPComPtr.h"
#include "fs/fs.h"

namespace ticketcomm {

paperlist::Paper::Profile ProfileOf(const EngineOperations__ProfilingTicket& ticket) {
    paperlist::Paper::Profile p{ticket.uuid ? *ticket.uuid : "", ticket.iccName, ticket.date ? *ticket.date : "", {}};
    if (ticket.Key && ticket.Key->GlossEnhancer) p.gloss = *ticket.Key->GlossEnhancer != GlossEnhancer__GlossEnhancerEnum__OFF;
    return p;
}

paperlist::Paper PaperOf(const EngineOperations__Medium& m) {
    paperlist::Paper p;
    p.id = m.MediumId;
    p.name = m.Localization ? m.Localization->Name : "";
    p.category = m.CategoryId;
    p.donor = m.DonorId ? *m.DonorId : "";
    p.version = m.Version;
    p.cutter = m.Properties.Variable && m.Properties.Variable->Cutter && *m.Properties.Variable->Cutter;
    for (const auto* ticket : m.ProfilingTicket)
        if (ticket) p.profiles.push_back(ProfileOf(*ticket));
    return p;
}

namespace {

// Whether the queue's entry already had the profile.
bool Had(const paperlist::StoredPaper* known, const EngineOperations__ProfilingTicket& ticket) {
    if (!known) return false;
    return std::any_of(known->profiles.begin(), known->profiles.end(), [&](const paperlist::Paper::Profile& p) {
        return ticket.uuid && !ticket.uuid->empty() ? p.uuid == *ticket.uuid : p.iccName == ticket.iccName;
    });
}

// The ticket's key values as the download's "ProfilingKey." keys; a value
// the key lacks keeps what the container held.
void PutKey(Context& c, Ticket& t, const EngineOperations__ProfilingKey* key) {
    if (!key) return;
    if (key->Quality) t.Put(u"ProfilingKey.Quality", qv::ToUtf16(soap_Quality__QualityEnum2s(c, *key->Quality)));
    if (key->GlossEnhancer)
        t.Put(u"ProfilingKey.GlossEnhancer",
              qv::ToUtf16(soap_GlossEnhancer__GlossEnhancerEnum2s(c, *key->GlossEnhancer)));
    if (key->MaximumDetail)
        t.Put(u"ProfilingKey.MaximumDetail",
              qv::ToUtf16(soap_MaximumDetail__MaximumDetailEnum2s(c, *key->MaximumDetail)));
    if (key->ColorSpace)
        t.Put(u"ProfilingKey.ColorSpace", qv::ToUtf16(soap_ColorSpaces__ColorSpacesEnum2s(c, *key->ColorSpace)));
}

}  // namespace

HRESULT TicketLink::InternalSynchMediumList(IUnknown* params) {
    return Frame("CTicketComm::InternalSynchMediumList", params, [&](Ticket& t) -> HRESULT {
        Context c(*this);
        _PaperManagement__GET_MEDIUM_LIST_REQUEST request;
        request.soap_default(c);
        request.language = c.Own(Language(c, t));
        std::u16string text;
        if (FAILED(Send(Service::Management, "/PaperManagement/getMediumList",
                        c.Write(request, "PaperManagement:GET-MEDIUM-LIST-REQUEST"), text)))
            throw Failed{kNoData};
        auto& answer = c.Read<_PaperManagement__GET_MEDIUM_LIST_RESPONSE>(text, "GET-MEDIUM-LIST-RESPONSE");
        if (!Succeeded(answer.outcome)) throw Failed{"Outcome != OK"};
        std::vector<const EngineOperations__Medium*> media;
        if (answer.MediumList)
            for (const auto* m : answer.MediumList->Medium)
                if (m) media.push_back(m);
        const std::string listVersion = answer.MediumList ? answer.MediumList->Version : "";
        t.Set(u"internalTotal", std::to_string(media.size()));

        const std::u16string queue = t.GetW(u"FriendlyName").value_or(u"");
        if (queue.empty()) QV_LOG(1, "No value for FriendlyName!");
        else QV_LOG(3, "FriendlyName=%s", qv::ToUtf8(queue).c_str());
        {
            // A second synchronisation of the queue waits for this one.
            paperlist::QueueLock lock(queue);
            const paperlist::StoredList stored = paperlist::ReadList(queue);
            if (!stored.opened) {
                QV_LOG(3, "updateRegistry could not open printer handle!");
                return E_FAIL;
            }
            if (stored.version && *stored.version == listVersion && stored.updated) {
                QV_LOG(3, "Mustupdate is false, lists in printer and registry are consistent");
            } else {
                const std::string folder = profiles::ColourFolder();
                std::vector<paperlist::Paper> papers;
                size_t handled = 0;
                for (const EngineOperations__Medium* m : media) {
                    t.Set(u"internalActual", std::to_string(++handled));
                    const int status = InternalStatus(t.get(), kFailed - 1);
                    if (status == kFailed - 1) {
                        QV_LOG(1, "Error! No value for %s", "internalStatus");
                        t.Outcome("ERROR");
                        return E_FAIL;
                    }
                    // Cancelled: the queue keeps its old list whole.
                    if (status == kCancelSync) {
                        SetKey(t.get(), u"internalStatus", u"-2");
                        return S_OK;
                    }
                    const paperlist::StoredPaper* known = nullptr;
                    for (const auto& p : stored.papers)
                        if (p.id == m->MediumId) known = &p;
                    if (!known || known->version != m->Version)
                        for (const auto* ticket : m->ProfilingTicket) {
                            if (!ticket || !(m->DonorId || (ticket->custom && *ticket->custom)) || Had(known, *ticket))
                                continue;
                            const std::string file = profiles::FileName(ticket->iccName);
                            if (file.empty() || folder.empty()) throw Failed{"Error in GetProfile"};
                            t.Put(u"GetProfileRequest.CompletePath", qv::ToUtf16(folder + "/" + file));
                            t.Put(u"GetProfileRequest.MediumId", qv::ToUtf16(m->MediumId));
                            PutKey(c, t, ticket->Key);
                            if (FAILED(InternalGetProfile(t.get()))) throw Failed{"Error in GetProfile"};
                        }
                    papers.push_back(PaperOf(*m));
                }
                if (!paperlist::ReplaceList(queue, listVersion, papers))
                    throw Failed{"Error! The paper list could not be written"};
            }
        }
        if (!paperlist::CopyList(queue)) throw Failed{"Error!! CopyPrinterList could not copy the paper list"};
        QV_LOG(3, "SynchMediumList successfully executed operation!");
        return S_OK;
    });
}

HRESULT TicketLink::SynchronizeMediumList(IUnknown* params) {
    Timer("Entering", "SynchronizeMediumList");
    const HRESULT checked = Frame("CTicketComm::SynchronizeMediumList", params, [&](Ticket& t) -> HRESULT {
        Required(t, u"host");
        Logged(t, u"ProfilingKey.Quality");
        Logged(t, u"ProfilingKey.MaximumDetail");
        Context c(*this);
        _PaperManagement__GET_MEDIUM_LIST_VERSION_REQUEST request;
        request.soap_default(c);
        std::u16string text;
        if (FAILED(Send(Service::Management, "/PaperManagement/getMediumListVersion",
                        c.Write(request, "PaperManagement:GET-MEDIUM-LIST-VERSION-REQUEST"), text)))
            throw Failed{kNoData};
        auto& answer = c.Read<_PaperManagement__GET_MEDIUM_LIST_VERSION_RESPONSE>(text, "GET-MEDIUM-LIST-VERSION-RESPONSE");
        if (!Succeeded(answer.outcome)) throw Failed{"Couldn't retrieve Medium List Version"};
        const std::u16string queue = qv::ToUtf16(Required(t, u"FriendlyName"));
        // Every queue of the device must hold the printer's version and be
        // marked current; the worker is the only one that marks a list.
        bool current = true;
        for (const std::u16string& q : paperlist::InstalledQueues(queue)) {
            const paperlist::StoredList stored = paperlist::ReadList(q);
            const bool same = stored.version == answer.Version ||
                              "MEDIUM_LIST_VERSION_" + paperlist::ListVersion(q) == answer.Version;
            current = current && same && stored.updated;
        }
        if (current) {
            t.Outcome("UP-TO-DATE", 5, "Registry is UP-TO-DATE");
            return S_FALSE;
        }
        Language(c, t);
        return S_OK;
    });
    if (checked != S_OK) return checked == S_FALSE ? S_OK : checked;
    const HRESULT hr = StartWorker(params, "CTicketComm::SynchronizeMediumList", "SynchronizeMediumList",
                                   {u"FriendlyName", u"ProfilingKey.Quality", u"ProfilingKey.MaximumDetail", u"language"},
                                   OnFreshObject(true, [](TicketLink& link, IUnknown* c) {
                                       return link.InternalSynchMediumList(c);
                                   }));
    Timer("Leaving", "SynchronizeMediumList ");
    return hr;
}

void TicketLink::FollowCatalogue(IUnknown* params) {
    Ticket t(params);
    const auto queue = t.GetW(u"FriendlyName");
    if (!queue) return;
    qv::ComPtr<IICCParametersContainer> own;
    if (FAILED(qv::CreateByProgId(VIPROGID_ICCParametersContainerImpl, own))) return;
    Ticket sync(own.get());
    sync.Put(u"FriendlyName", *queue);
    if (auto language = t.GetW(u"language")) sync.Put(u"language", *language);
    sync.Put(u"internalStatus", u"0");
    qv::ComPtr<IUnknown> unknown;
    own->QueryInterface(IID_IUnknown, unknown.put_void());
    if (FAILED(InternalSynchMediumList(unknown.get()))) QV_LOG(3, "Could not bring the paper lists in step");
}

}  // namespace ticketcomm
