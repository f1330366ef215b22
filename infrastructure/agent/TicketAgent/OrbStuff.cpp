#include "OrbStuff.h"
#include <cstdlib>
#include <utility>
#include "base/strconv.h"
#include "common/CPException.h"
#include "common/Logging.h"
#include "common/Utf8Streams.h"
#include "common/XmlText.h"

namespace agent {
namespace {

constexpr unsigned kTraceSize = 63488;

// Request texts go out as UTF-8, a surrogate pair as one character.
std::string Narrow(std::u16string_view text) {
    std::string out(text.size(), '\0');
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] >= 0x80) return qv::ToUtf8(text);
        out[i] = static_cast<char>(text[i]);
    }
    return out;
}
std::u16string Wide(const std::string& text) { return qv::ToUtf16(text); }

const char* Loggable(const std::string& text) { return text.size() < kTraceSize - 100 ? text.c_str() : "(too big to log)"; }

bool Empty(const std::string& s) { return s.empty(); }
bool Empty(bool ok) { return !ok; }
bool Empty(const RemoteArray* list) { return !list; }

// Runs one transport operation; what it throws is logged and becomes the
// empty outcome. An empty outcome clears sound.
template <class R, class F> R Shielded(bool& sound, int level, const char* failure, F&& op) {
    try {
        R r = op();
        if (Empty(r)) sound = false;
        return r;
    } catch (...) {
        QV_LOG(level, "%s", failure);
        sound = false;
        return R{};
    }
}

// One job-control call: its connection lines, the call shielded, and the
// line for an empty answer; the answer, or empty.
template <class F>
std::string Answer(bool& sound, const std::optional<std::string>& address, const char* establishing, const char* calling,
                   const char* failure, F&& call) {
    QV_LOG(3, establishing, address ? address->c_str() : "");
    QV_LOG(3, "%s", calling);
    std::string result = Shielded<std::string>(sound, 3, failure, std::forward<F>(call));
    if (result.empty()) QV_LOG(2, "result: NULL!\n\n");
    return result;
}

// A device's answer as the decoder stream reads it; plain ASCII (no zero
// byte, so neither UTF-16 nor a byte-order mark) reads as itself.
std::u16string DecodeResult(const std::string& bytes) {
    std::u16string text(bytes.size(), u'\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (b == 0 || b >= 0x80) {
            UTF8ToWideDecoderStream decoder;
            decoder.Write(bytes.data(), bytes.size());
            decoder.DecodeUTF8();
            return decoder.Decoded();
        }
        text[i] = b;
    }
    return text;
}

std::vector<std::u16string> TakeList(RemoteArray* list) {
    std::vector<std::u16string> out;
    if (!list) return out;
    for (int32_t i = 0; i < list->Count(); ++i) {
        const std::string& item = list->Strings()[i];
        QV_LOG(3, "Element is %s\n", item.c_str());
        QV_LOG(3, "  Item %u: %s\n", static_cast<unsigned>(i), item.c_str());
        out.push_back(Wide(item));
    }
    delete list;
    return out;
}

}  // namespace

std::string CapabilitiesRequest(std::string_view workflowId) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><capabilitiesRequest><workflowId>" +
           Narrow(qv::EscapeXml(qv::ToUtf16(workflowId))) + "</workflowId></capabilitiesRequest>";
}

OrbStuff::OrbStuff() { QV_LOG(3, "OrbStuff::TRACESIZE=%u\n", kTraceSize); }

OrbStuff::~OrbStuff() {
    address_.reset();
    DropTransport();
    factory_.reset();
}

void OrbStuff::DropTransport() {
    if (transport_ && factory_) factory_->Delete(transport_);
    transport_ = nullptr;
}

bool OrbStuff::SetServiceURI(std::u16string_view address, bool keep) {
    renewed_ = false;
    if (address.empty()) {
        address_.reset();
        wideAddress_.clear();
        return false;
    }
    const bool same = address_ && wideAddress_ == address;
    if (!same) {
        address_ = Narrow(address);
        wideAddress_ = address;
    }
    QV_LOG(3, "Entering SetServiceURIbrap\n");
    // Making the object again costs the service's lookup on every call.
    if (keep && same && sound_ && transport_ && factory_ && factory_->Renew(transport_, *address_)) {
        renewed_ = true;
        return true;
    }
    return MakeTransport();
}

bool OrbStuff::MakeTransport() {
    DropTransport();
    try {
        if (!factory_) {
            auto made = std::make_unique<JobControlFactory>();
            made->Initialize();
            factory_ = std::move(made);
        }
        transport_ = factory_->Create(*address_);
        if (!transport_) return false;
        QV_LOG(3, "Create() call on factory succeeded\n");
        transport_->Initialize(*address_, RmtSessionInfo{});
    } catch (...) {
        QV_LOG(3, "Create() call on factory failed\n");
        DropTransport();
        return false;
    }
    sound_ = true;
    return true;
}

std::optional<std::u16string> OrbStuff::StartSession() {
    if (!transport_) return std::nullopt;
    auto start = [&] {
        return Shielded<std::string>(sound_, 1, "Got EXCEPTION calling RmtJobControl->StartSession\n",
                                     [&] { return transport_->StartSession(); });
    };
    std::string id = start();
    // A kept object whose service is gone: a new one asks as it would have.
    if (id.empty() && renewed_) {
        renewed_ = false;
        if (!MakeTransport()) return std::nullopt;
        id = start();
    }
    return Wide(id);
}

void OrbStuff::EndSession() {
    if (!transport_) return;
    try {
        transport_->EndSession();
    } catch (...) {
        QV_LOG(1, "ORBStuff::EndSession failed!");
        sound_ = false;
    }
}

bool OrbStuff::SessionUsable() { return transport_ && factory_ && sound_ && address_ && factory_->StillChosen(*address_); }

long OrbStuff::GetCapTicket(std::u16string_view workflowId, std::optional<std::u16string>& out) {
    out.reset();
    std::string id = Narrow(workflowId);
    if (id.empty()) {
        const char* env = getenv("WF_DESTINATION");
        id = env ? env : "";
    }
    QV_LOG(3, "WF Destination: '%s'\n", id.c_str());
    // Without a workflow the request names nothing: ask for nothing.
    if (id.empty() || !transport_) return 0;
    std::string result = Answer(sound_, address_, "OrbStuff::Establishing GetCap connection to %s.\n",
                                "calling wf.GetWorkflowCapabilities\n",
                                "Exception thrown when attempting to call GetWorkflowCapabilities().\n",
                                [&] { return transport_->GetWorkflowCapabilities(CapabilitiesRequest(id), true); });
    if (result.empty()) return 0;
    out = Wide(result);
    return static_cast<long>(result.size());
}

long OrbStuff::SubmitJob(const char16_t* ticket, std::optional<std::u16string>* out) {
    if (!ticket) {
        QV_LOG(3, "OrbStuff::SubmitJob Parameter \"szTicket\" is NULL!");
        return -12;
    }
    if (!out) {
        QV_LOG(3, "OrbStuff::SubmitJob Parameter \"pszResp\" is NULL!");
        return -13;
    }
    out->reset();
    if (!transport_) return 0;
    std::string result = Answer(sound_, address_, "OrbStuff::Establishing SubmitJob connection to %s\n",
                                "calling SubmitJob on mJobControl\n",
                                "Exception thrown calling SubmitJob().\n",
                                [&] { return transport_->SubmitJob(Narrow(ticket), true); });
    if (result.empty()) return 0;
    QV_LOG(3, "result (%lu): --%s--\n", static_cast<unsigned long>(result.size()), Loggable(result));
    *out = Wide(result);
    return static_cast<long>(result.size());
}

std::u16string OrbStuff::Subscribe(std::u16string_view info, std::u16string_view filter, std::u16string_view consumer) {
    if (!transport_) return {};
    std::string id = Shielded<std::string>(sound_, 2, "Failed mJobControl->Subscribe method call",
        [&] { return transport_->Subscribe(Narrow(info), Narrow(filter), Narrow(consumer)); });
    QV_LOG(3, "New subID='%s'\n", id.empty() ? "failed" : id.c_str());
    return Wide(id);
}

bool OrbStuff::Unsubscribe(std::u16string_view subscriptionId) {
    if (subscriptionId.empty()) {
        QV_LOG(1, "Unsub called with NULL!\n");
        return false;
    }
    if (!transport_) return false;
    try {
        transport_->Unsubscribe(Narrow(subscriptionId));
        return true;
    } catch (...) {
        QV_LOG(1, "ORBStuff::mJobControl->Unsubscribe failed!");
        sound_ = false;
        return false;
    }
}

std::vector<std::u16string> OrbStuff::GetSupportedEvents() {
    if (!transport_) return {};
    RemoteArray* list = Shielded<RemoteArray*>(sound_, 1, "OrbStuff::GetSupportedEvents exception\n",
        [&] { return transport_->GetSupportedEvents(); });
    if (list) {
        QV_LOG(3, "OrbStuff::About to display rArray contents");
        for (int32_t i = 0; i < list->Count(); ++i) QV_LOG(4, "ORBBase::Init() list element is %s", list->Strings()[i].c_str());
    }
    return TakeList(list);
}

std::vector<std::u16string> OrbStuff::GetEventProperties(const char* eventName) {
    if (!transport_) return {};
    RemoteArray* list = Shielded<RemoteArray*>(sound_, 1, "OrbStuff::GetEventProperties exception\n",
        [&] { return transport_->GetEventProperties(eventName ? eventName : "all"); });
    return TakeList(list);
}

long OrbStuff::GetData(const char16_t* path, std::u16string_view prefixes, BSTR* exceptionInfo,
                       std::optional<std::u16string>& out) {
    out.reset();
    if (!path) {
        QV_LOG(1, "OrbStuff::GetData Parameter \"szXDMPath\" is NULL!");
        return -17;
    }
    if (!transport_) return 0;
    std::string result = Answer(sound_, address_, "OrbStuff::Establishing GetData connection to %s\n",
                                "calling GetData on mJobControl\n",
                                "Exception thrown attempting the GetData() call.\n",
                                [&] { return transport_->GetData(Narrow(path), Narrow(prefixes), exceptionInfo, true); });
    if (result.empty()) return 0;
    std::u16string text = DecodeResult(result);
    if (text.empty()) return 0;
    const long length = static_cast<long>(text.size());
    out = std::move(text);
    return length;
}

bool OrbStuff::SetData(const char16_t* document, bool failureDetails, BSTR* result) {
    if (!document) {
        QV_LOG(1, "OrbStuff::SetData Parameter \"szXDMSetDocument\" is NULL!");
        return false;
    }
    if (!transport_) return false;
    QV_LOG(3, "OrbStuff::Establishing SetData connection to %s\n", address_ ? address_->c_str() : "");
    QV_LOG(3, "calling SetData on mJobControl\n");
    bool ok = Shielded<bool>(sound_, 3, "Exception thrown while attempting to call SetData().\n",
        [&] { return transport_->SetData(Narrow(document), failureDetails, result, true); });
    QV_LOG(2, ok ? "result: true!\n\n" : "result: false!\n\n");
    return ok;
}

long OrbStuff::GetSettable(std::optional<std::u16string>& out) {
    out.reset();
    if (!transport_) return 0;
    std::string result = Answer(sound_, address_, "OrbStuff::Establishing GetSettable connection to %s\n",
                                "calling GetSettable on mJobControl\n",
                                "Exception thrown while attempting to call GetSettable().\n",
                                [&] { return transport_->GetSettable(true); });
    if (result.empty()) return 0;
    QV_LOG(3, "result (%lu): --%s--\n", static_cast<unsigned long>(result.size()), Loggable(result));
    out = Wide(result);
    return static_cast<long>(result.size());
}

long OrbStuff::GetEventCapabilities(BSTR* exceptionInfo, std::optional<std::u16string>& out) {
    out.reset();
    if (!transport_) return 0;
    std::string result = Shielded<std::string>(sound_, 3, "Exception thrown while attempting to call GetEventCapabilities().\n",
        [&] { return transport_->GetEventCapabilities(exceptionInfo); });
    if (result.empty()) {
        QV_LOG(2, "result event capabilities: NULL!\n\n");
        return 0;
    }
    out = Wide(result);
    return static_cast<long>(result.size());
}

long OrbStuff::SubscribeForEvents(std::u16string_view ticket, BSTR* exceptionInfo, std::optional<std::u16string>& out) {
    out.reset();
    if (ticket.empty()) {
        QV_LOG(1, "SubEvents called with NULL event subscription ticket!\n");
        return 0;
    }
    if (!transport_) return 0;
    std::string result = Shielded<std::string>(sound_, 3, "Exception thrown while attempting to call SubscribeForEvents().\n",
        [&] { return transport_->SubscribeForEvents(Narrow(ticket), exceptionInfo); });
    if (result.empty()) QV_LOG(2, "result subscription ticket: NULL!\n\n");
    else out = Wide(result);
    return 0;
}

bool OrbStuff::Resubscribe(std::u16string_view subscriptionId, std::u16string_view duration, BSTR* exceptionInfo) {
    if (subscriptionId.empty()) {
        QV_LOG(1, "SubEvents called with NULL subscription ID!\n");
        return false;
    }
    if (!transport_) return false;
    return Shielded<bool>(sound_, 3, "Exception thrown while attempting to call Resubscribe().\n",
        [&] { return transport_->Resubscribe(Narrow(subscriptionId), Narrow(duration), exceptionInfo); });
}

bool OrbStuff::UnsubscribeForEvents(std::u16string_view subscriptionId, BSTR* exceptionInfo) {
    if (subscriptionId.empty()) {
        QV_LOG(1, "UnSubEvents called with NULL subscription ID!\n");
        return false;
    }
    if (!transport_) return false;
    return Shielded<bool>(sound_, 3, "Exception thrown while attempting to call UnsubscribeForEvents().\n",
        [&] { return transport_->UnsubscribeForEvents(Narrow(subscriptionId), exceptionInfo); });
}

}  // namespace agent
