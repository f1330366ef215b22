// QvTicketAgentFixture: "RADIZ.TicketAgent", registered over the real agent's
// class (the real parent makes it by its class), and "RADIZ.TicketAgentFactory",
// registered over the real factory's ProgID. Every call is recorded and
// answered as the test's AgentScript says; a method without an answer
// answers E_NOTIMPL (InitByParent S_OK), and a factory without one hands
// the call to the real factory. Its event access keeps subscriptions as a
// device does ("{new}" in an answer, AgentScript::Ends).
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include "Discovery.h"
#include "TicketAgentFixture.h"
#include "agent_script.h"
#include "com/module.h"
#include "com/owners.h"
#include "common/ComText.h"

namespace {

using qv::test::AgentScript;

// Stands in for a ticket agent and its factory, taking behaviour from AgentScript instead of a
// device. Nearly every Agent method passes its name and text arguments to Serve, which records the
// call, looks up an answer, expands its placeholders and returns its result. Factory decides per
// service id between a fixture Agent and the real factory. An agent gets its id and address either
// from Factory through the constructor or later through InitByParent, and both values feed the
// script lookup and the placeholders.
std::string Field(BSTR b) { return b ? qv::ToUtf8(qv::View(b)) : "(null)"; }

// The search resumes behind the inserted value, so a value that itself contains the name is not
// expanded again and the loop ends. Replacing "{1}" by "x{1}" in "a{1}b" gives "ax{1}b".
std::u16string Replace(std::u16string text, std::u16string_view name, std::u16string_view value) {
    for (size_t at = text.find(name); at != std::u16string::npos; at = text.find(name, at + value.size()))
        text.replace(at, name.size(), value);
    return text;
}

// One object carries all these interfaces, so a caller can move between them by QueryInterface and
// still meet the same id and address. Those two are its only state of its own; subscriptions are
// kept by AgentScript and outlive a single call.
class Agent final : public qv::ComObject<Agent, qv::DispatchImpl<Agent, ITicketAgent>, qv::DispatchImpl<Agent, IFixtureTicketAgent>,
                                         ITAInitByParent, ITAXDMAccess, ITAEventAccess, IPUComBaseEvent, IJobControl> {
public:
    Agent() = default;
    Agent(std::u16string id, std::u16string address) : id_(std::move(id)), address_(std::move(address)) {}

    HRESULT get_ServiceID(BSTR* pVal) override { return qv::ReturnText(Id(), pVal); }
    HRESULT get_ServiceAddress(BSTR* pVal) override {
        std::lock_guard l(lock_);
        return qv::ReturnText(address_, pVal);
    }

    HRESULT GetCapabilitiesTicket(BSTR* pTicket) override { return Serve(u"GetCapabilitiesTicket", {}, pTicket); }
    HRESULT SendIntentTicket(BSTR Ticket, IUnknown** ppITransportDesc) override {
        // Cleared here because Serve gets no out text for this method: the caller sees a null
        // description whatever the script answers, and only the result code varies.
        if (ppITransportDesc) *ppITransportDesc = nullptr;
        return Serve(u"SendIntentTicket", {Ticket}, nullptr);
    }
    HRESULT InitByParent(IUnknown* pISD, IUnknown*) override {
        qv::ComPtr<IServiceDescription> d;
        // A parent that is null or offers no IServiceDescription is turned away before Serve, so
        // such a call leaves no record and cannot be scripted.
        if (!pISD || FAILED(pISD->QueryInterface(IID_IServiceDescription, d.put_void()))) return E_NOINTERFACE;
        qv::Bstr id, address;
        d->get_ID(id.put());
        d->get_address(address.put());
        {
            // The new identity is stored before Serve runs, since Serve reads it back for the
            // lookup and for "{id}" and "{address}". The braces release the lock first; Serve
            // takes the same non-recursive mutex and would otherwise deadlock.
            std::lock_guard l(lock_);
            id_ = id.str();
            address_ = address.str();
        }
        return Serve(u"InitByParent", {id.get()}, nullptr, nullptr, S_OK);
    }
    HRESULT GetData(BSTR xdmPath, BSTR xdmPrefixes, BSTR* ExceptionInfo, BSTR* xdmDocument) override {
        // Checked ahead of Serve, which itself accepts null outputs and would simply skip them. A
        // call refused here is not recorded.
        if (!ExceptionInfo || !xdmDocument) return E_POINTER;
        return Serve(u"GetData", {xdmPath, xdmPrefixes}, xdmDocument, ExceptionInfo);
    }
    HRESULT SetData(BSTR xdmSetDocument, LONG, BSTR* ExceptionInfo) override {
        return Serve(u"SetData", {xdmSetDocument}, nullptr, ExceptionInfo);
    }
    HRESULT GetSettable(BSTR* setCapabilities) override { return Serve(u"GetSettable", {}, setCapabilities); }
    HRESULT GetEventCapabilities(BSTR* ExceptionInfo, BSTR* ticket) override {
        return Serve(u"GetEventCapabilities", {}, ticket, ExceptionInfo);
    }
    HRESULT SubscribeForEvents(BSTR subscription, BSTR* ExceptionInfo, BSTR* results) override {
        return Serve(u"SubscribeForEvents", {subscription}, results, ExceptionInfo);
    }
    HRESULT Resubscribe(BSTR id, BSTR duration, BSTR* ExceptionInfo) override {
        return Serve(u"Resubscribe", {id, duration}, nullptr, ExceptionInfo);
    }
    HRESULT UnsubscribeForEvents(BSTR id, BSTR* ExceptionInfo) override {
        return Serve(u"UnsubscribeForEvents", {id}, nullptr, ExceptionInfo);
    }
    // A printer posts its events to the listener the event manager names in
    // its process's environment.
    HRESULT Subscribe(BSTR info, BSTR filters, BSTR consumer, BSTR session, BSTR* ExceptionInfo, BSTR* id) override {
        const char* listener = std::getenv("PUVELK_SOAP_SERVICE_PORT");
        // E_NOTIMPL is the default spelled out to reach the listener parameter behind it. The
        // variable is read on each call, so a later change counts for the next subscription; unset
        // gives an empty listener.
        return Serve(u"Subscribe", {info, filters, consumer, session}, id, ExceptionInfo, E_NOTIMPL, qv::ToUtf16(listener ? listener : ""));
    }
    HRESULT Unsubscribe(BSTR id, BSTR session, BSTR* ExceptionInfo) override {
        return Serve(u"Unsubscribe", {id, session}, nullptr, ExceptionInfo);
    }
    HRESULT GetSupportedEvents(BSTR session, BSTR* ExceptionInfo, BSTR* list) override {
        return Serve(u"GetSupportedEvents", {session}, list, ExceptionInfo);
    }
    HRESULT GetSubscriptionIDList(BSTR session, BSTR* ExceptionInfo, BSTR* list) override {
        return Serve(u"GetSubscriptionIDList", {session}, list, ExceptionInfo);
    }
    HRESULT GetSubscriptionDetails(BSTR id, BSTR session, BSTR* ExceptionInfo, BSTR* details) override {
        return Serve(u"GetSubscriptionDetails", {id, session}, details, ExceptionInfo);
    }
    HRESULT GetEventProperties(BSTR name, BSTR session, BSTR* ExceptionInfo, BSTR* list) override {
        return Serve(u"GetEventProperties", {name, session}, list, ExceptionInfo);
    }
    HRESULT GetEventSystemCapabilities(BSTR session, BSTR* ExceptionInfo, BSTR* caps) override {
        return Serve(u"GetEventSystemCapabilities", {session}, caps, ExceptionInfo);
    }
    HRESULT CancelJobWithMessage(BSTR jobURI, BSTR cancelMessage) override {
        return Serve(u"CancelJobWithMessage", {jobURI, cancelMessage}, nullptr);
    }
    HRESULT CancelJob(BSTR jobURI) override { return Serve(u"CancelJob", {jobURI}, nullptr); }
    HRESULT QueryJobStatus(BSTR jobURI, BSTR* intentTicket) override { return Serve(u"QueryJobStatus", {jobURI}, intentTicket); }
    HRESULT SubmitJob(BSTR intentTicket, BSTR* ResponseTicket) override { return Serve(u"SubmitJob", {intentTicket}, ResponseTicket); }

private:
    ~Agent() override = default;
    std::u16string Id() {
        std::lock_guard l(lock_);
        return id_;
    }
    // Records the call and answers it from the script (`unscripted` when it
    // names nothing for the method); a subscription it opens sends its
    // events to `listener`.
    HRESULT Serve(std::u16string_view method, std::initializer_list<BSTR> args, BSTR* out, BSTR* exception = nullptr,
                  HRESULT unscripted = E_NOTIMPL, std::u16string_view listener = {}) {
        // Outputs are cleared before anything can return, so an unscripted or failing call hands
        // back null and never a stale pointer.
        if (out) *out = nullptr;
        if (exception) *exception = nullptr;
        std::vector<std::string> fields{qv::ToUtf8(method)};
        for (BSTR a : args) fields.push_back(Field(a));
        // Recorded before the delay, so a test can see that a call has arrived while its caller is
        // still waiting.
        AgentScript::Record(fields);
        if (DWORD ms = AgentScript::DelayOf(method)) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        std::u16string id, address;
        {
            // Copies are taken so the lock is not held during the script calls and the late sleep
            // below, and the whole answer uses one consistent id and address.
            std::lock_guard l(lock_);
            id = id_;
            address = address_;
        }
        // The first argument doubles as lookup key and as the value of "{1}". A null one, or a
        // method without arguments, counts as empty text.
        const std::u16string first = args.size() && *args.begin() ? std::u16string(qv::View(*args.begin())) : u"";
        const auto answer = AgentScript::Find(method, first, id);
        if (!answer) return unscripted;
        std::u16string made;
        // Expands "{id}", "{address}" and "{1}", then opens a subscription only if "{new}" occurs.
        // The id is kept in made, so "{new}" in both the exception and the out text names the same
        // subscription.
        auto fill = [&](std::u16string text) {
            text = Replace(Replace(Replace(std::move(text), u"{id}", id), u"{address}", address), u"{1}", first);
            if (text.find(u"{new}") == std::u16string::npos) return text;
            if (made.empty()) made = AgentScript::Subscribe(id, listener);
            return Replace(std::move(text), u"{new}", made);
        };
        // The exception text is filled even when the scripted result is a failure, while the out
        // text needs a success. An empty scripted text leaves the output null.
        if (exception && !answer->exception.empty()) qv::ReturnText(fill(answer->exception), exception);
        if (out && SUCCEEDED(answer->hr) && !answer->out.empty()) qv::ReturnText(fill(answer->out), out);
        // This second wait comes after the texts are filled, so a subscription opened by "{new}"
        // already exists while the caller still waits for the result.
        if (DWORD ms = AgentScript::LateOf(method)) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        if (SUCCEEDED(answer->hr))
            if (const auto unknown = AgentScript::EndsOf(method)) {
                // For a method scripted to end subscriptions, the first argument is the
                // subscription id. If AgentScript knew it, the scripted result stands, otherwise
                // the value from EndsOf replaces it. With S_OK scripted and E_INVALIDARG for
                // unknown ids, a second unsubscribe of the same id returns E_INVALIDARG and Ended
                // is not called.
                const HRESULT hr = AgentScript::Unsubscribe(first) ? answer->hr : *unknown;
                if (SUCCEEDED(hr)) AgentScript::Ended(id, first);
                return hr;
            }
        return answer->hr;
    }
    // Guards id_ and address_, which InitByParent may replace while another thread is in a call;
    // the class is registered for both threading models.
    std::mutex lock_;
    std::u16string id_, address_;
};

class Factory final : public qv::ComObject<Factory, qv::DispatchImpl<Factory, ITicketAgentFactory>> {
public:
    HRESULT CreateTicketAgent(BSTR serviceId, BSTR serviceAddress, IUnknown** ppTicketAgent) override {
        if (!ppTicketAgent) return E_POINTER;
        *ppTicketAgent = nullptr;
        const std::u16string id(qv::View(serviceId));
        // No agent exists yet, so the service id serves both as first argument and as agent id in
        // the lookup.
        const auto answer = AgentScript::Find(u"CreateTicketAgent", id, id);
        if (!answer) {
            qv::ComPtr<ITicketAgentFactory> real;
            // Created by class id on purpose: the fixture has taken over the ProgID, so asking by
            // ProgID would lead back to this class.
            HRESULT hr = CoCreateInstance(CLSID_TicketAgentFactory, nullptr, CLSCTX_INPROC_SERVER, IID_ITicketAgentFactory,
                                          real.put_void());
            return FAILED(hr) ? hr : real->CreateTicketAgent(serviceId, serviceAddress, ppTicketAgent);
        }
        // A scripted failure is returned as it is and the output stays null. A scripted success
        // only selects the fixture agent; the result then comes from creating it.
        if (FAILED(answer->hr)) return answer->hr;
        return Agent::CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(ppTicketAgent), id,
                                     std::u16string(qv::View(serviceAddress)));
    }

private:
    ~Factory() override = default;
};

// The agent entry reuses the real class id, while the factory entry has a class id of its own and
// takes only the ProgIDs. That keeps the real factory reachable by class id for ids without an
// answer.
const qv::ClassEntry kClasses[] = {
    {.clsid = &CLSID_TicketAgent, .progId = PROGID_TicketAgent, .viProgId = VIPROGID_TicketAgent,
     .description = u"Fixture ticket agent", .threading = qv::Threading::Both, .create = &Agent::CreateInstance},
    {.clsid = &CLSID_QvTicketAgentFactoryFixture, .progId = PROGID_TicketAgentFactory,
     .viProgId = VIPROGID_TicketAgentFactory, .description = u"Fixture ticket-agent factory", .threading = qv::Threading::Both,
     .create = &Factory::CreateInstance},
};

}  // namespace

QV_MODULE(.name = u"QvTicketAgentFixture", .classes = kClasses)
