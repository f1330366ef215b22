// SrcManagerBase: the contract of the event sources (one per subscription
// type, process-wide) and the helpers they share: subscription IDs, the
// recognition of a callback text, the rewriting of a document for one
// client, named locks, and the check of a consumer address.
#pragma once
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include "EventPersistence.h"
#include "EventTime.h"
#include "Events.h"
#include "common/EventConsumers.h"
#include "com/com.h"
#include "com/object.h"
#include "common/ComGuard.h"
#include "common/Logging.h"
#include "xml/msxml.h"

namespace events {

// Result codes that never leave the module (those its callers see:
// contracts/events/Events.idl).
constexpr HRESULT kValueNotFound = static_cast<HRESULT>(0x800000CC);
constexpr HRESULT kLastClient = 0x320;  // the source itself ends the subscription
// Results of steps whose callers answer a code of their own.
constexpr HRESULT kUnreadable = static_cast<HRESULT>(0x8000019A);          // a stored XDM subscription, at start
constexpr HRESULT kNoListener = static_cast<HRESULT>(0x800000E8);          // BSI device subscription: kDeviceRefused
constexpr HRESULT kNoTicketAgent = static_cast<HRESULT>(0x800000CF);       // likewise
constexpr HRESULT kNoPrinterDocuments = static_cast<HRESULT>(0x80000132);  // likewise

// A boundary where whatever escapes answers the one code with the one line
// (a format over the method's name; null: none).
constexpr qv::Boundary AnyFailure(HRESULT code, uint32_t level = 1, const char* line = nullptr) {
    const qv::FailureCase any{.code = code, .level = level, .line = line};
    return {.to = qv::FailureTo::Nowhere, .thrown = any, .standard = any, .unknown = any};
}
// What escapes a source's handling of an orphan event: logged, and left.
constexpr qv::Boundary kOrphanBoundary = AnyFailure(E_FAIL, 1, "Encountered exception from HandleOrphanCallbacks");

// The line a source or the manager ends an operation with: its name and result.
inline constexpr char kReturnLine[] = "%s   ::Function Return value is %ld";
inline HRESULT Logged(const char* name, HRESULT hr) {
    QV_LOG(1, kReturnLine, name, static_cast<long>(hr));
    return hr;
}
// A boundary of the manager's methods: whatever escapes answers code, ends
// with the kReturnLine of it and leaves the method's text at ExceptionInfo.
constexpr qv::Boundary ReturnedFailure(HRESULT code) {
    const qv::FailureCase any{.code = code, .level = 1, .line = kReturnLine, .args = qv::LineArgs::NameSignedCode};
    return {.to = qv::FailureTo::ExceptionInfo, .thrown = any, .standard = any, .unknown = any};
}

// The request of IEventManagerEx::Subscribe as a source receives it.
struct SubscribeRequest {
    IUnknown* service = nullptr;
    std::u16string document;
};

class SrcManagerBase {
public:
    virtual ~SrcManagerBase() = default;
    // The source's type code ("SOF"...).
    virtual const char16_t* Type() const = 0;
    virtual HRESULT Initialize(const std::list<std::u16string>& sharedIds) = 0;
    virtual HRESULT Subscribe(const SubscribeRequest& request, std::u16string* id, std::u16string* error, LocalTime* agingEnd) = 0;
    virtual HRESULT ReSubscribe(const std::u16string& subscriptionId, const LocalTime& endTime, std::u16string* error) = 0;
    // S_OK when the text is this source's; then *shared names the subscription.
    virtual HRESULT HandleCallback(const std::u16string& text, std::u16string* delivery, std::u16string* shared) = 0;
    // As HandleCallback, for the notifiers: a source that parses the
    // delivery anyway hands the document over in *parsed and may then leave
    // *delivery empty (the document's own text is meant).
    virtual HRESULT PrepareCallback(const std::u16string& text, std::u16string* delivery, std::u16string* shared,
                                    qv::ComPtr<IXMLDOMDocument2>* parsed) {
        (void)parsed;
        return HandleCallback(text, delivery, shared);
    }
    virtual HRESULT ShutDown() { return S_OK; }
    virtual HRESULT UnSubscribe(const std::u16string& subscriptionId, std::u16string* error);
    virtual HRESULT GetEventCapabilities(IUnknown* service, std::u16string* capabilities, std::u16string* error);
    virtual HRESULT SubscribeForAgingEvent(const std::u16string&, const LocalTime&) { return S_OK; }
    virtual HRESULT UnSubscribeForAgingEvent(const std::u16string&) { return S_OK; }
    virtual void HandleOrphanCallbacks(const std::u16string& text);

    // The document for one client: its subscription ID in the first
    // SubscriptionID and its cookie in the first ClientCookie (made under
    // Properties or EventPayload when missing). False, text as it came,
    // when the document does not parse or has no place for them.
    static bool MakeProperCallbackString(std::u16string* text, const std::u16string& subscriptionId,
                                         const std::u16string& cookie);
};

// When text holds "<PayloadData>" and a "<Payload " start tag: removes the
// 108 characters from the blank after its name when they are whole
// attributes of that tag (true); otherwise the text stays whole (logged).
bool CutPayloadAttributes(std::u16string* text);

// Whether the tree writes text back as it stands (besides what it writes
// around every document): elements without attributes, text of printable
// ASCII with nothing escaped, no empty text, nothing else. Such a document
// is prepared for its clients without a tree.
bool PlainXml(const std::u16string& text);
// In a plain document: the first Properties element, when there is one,
// gets an EventName of name as its first child unless it has one. False
// (text untouched) when the document or name is not plain.
bool PlainAddEventName(std::u16string* text, const std::u16string& name);

// One notification made ready once for all the clients it goes to: parsed,
// with its SubscriptionID and ClientCookie places found (the cookie element
// made under Properties or EventPayload when there is none).
class ClientDocument {
public:
    explicit ClientDocument(const std::u16string& text);
    // The same from the document text parses to (text may then be empty:
    // the document's own text is kept for the clients it has no place for).
    // A null document: text is parsed.
    ClientDocument(qv::ComPtr<IXMLDOMDocument2> parsed, const std::u16string& text);
    // The document for one client (MakeProperCallbackString); false, the
    // text as it came, when it has no place for the client's identity.
    // Safe to call from several threads at once.
    bool ForClient(const std::u16string& subscriptionId, const std::u16string& cookie, std::u16string* out) const;

private:
    struct TreeOnly {};
    // Always through the tree, for values the plain form's join cannot take.
    ClientDocument(TreeOnly, const std::u16string& text);
    // Finds the places in text_ itself when the tree would write it as it
    // stands (PlainXml); false leaves everything for the tree.
    bool PreparePlain();
    // Finds (or makes) the places of the client's identity; false, doc_ left null, when there are none.
    bool Prepare(qv::ComPtr<IXMLDOMDocument2> doc);
    // Cuts the document's text at the two places, for ForClient to join; false (kept whole) when it cannot.
    bool Split();
    // The same cut of the written text with the two marks in place.
    bool SplitText(const std::u16string& text);
    // The document's text with the two values joined in; false for a value the cut text cannot take.
    bool Join(const std::u16string& subscriptionId, const std::u16string& cookie, std::u16string* out) const;

    std::u16string text_;
    qv::ComPtr<IXMLDOMDocument2> doc_;
    qv::ComPtr<IXMLDOMNode> id_, cookie_;
    mutable std::mutex treeLock_;  // doc_ is rewritten per client where the cut text cannot serve
    // The text around the two values (split_): head, first value, middle, second value, tail.
    bool split_ = false;
    bool plain_ = false;  // split from text_ without a tree: doc_ stays null
    bool idFirst_ = true;
    std::u16string head_, middle_, tail_;
    size_t firstClose_ = 0, secondClose_ = 0;  // the lengths of the end tags after each value
};

// shared "_" client, or shared alone (client empty or the same).
bool CreateClientId(const std::u16string& shared, const std::u16string& client, std::u16string* subscriptionId);
// Splits at "_" (runs count as one, leading ones skipped); the client is the
// shared ID when there is no second part. False for an empty first part.
bool ExtractIds(const std::u16string& subscriptionId, std::u16string* shared, std::u16string* client);
// The text between the first "<tag>" and the first "</tag>".
bool ExtractValueFromXml(const std::u16string& text, const std::u16string& tag, std::u16string* value);
// S_OK when text contains rootTag and a SubscriptionID whose first part is
// the shared ID; *delivery the cookie element (cookieTag given) or the text.
HRESULT HandleGenericCallback(const char16_t* rootTag, const std::u16string& text, std::u16string* delivery,
                              std::u16string* shared, const char16_t* cookieTag);
// A new lower-case GUID text without braces; empty on failure.
std::u16string NewGuidText();

using qv::RegisteredConsumer;
// Whether every consumer a client names (its notification targets and its
// aging target) is a registered event consumer; each one that is not is logged.
bool ConsumersRegistered(const ClientSubscriptionInfo& client);
// Removes the stored clients of a subscription that name a consumer no longer
// registered; the number of clients left.
int DropUnregisteredClients(const std::u16string& sharedId);

// A named lock across threads and processes, held for the object's life.
class NamedLock {
public:
    explicit NamedLock(const std::u16string& name);
    ~NamedLock();
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;
    bool held() const { return handle_ != nullptr; }

private:
    HANDLE handle_ = nullptr;
};

// The source of a type code; null for any other text and for sources this
// build does not have.
SrcManagerBase* GetSourceManager(const std::u16string& type);

// The port of a service object (IPUService::portID); kNoPortId when it has none.
HRESULT ServicePortId(IUnknown* service, std::u16string* portId);
// The type codes in the order notifications are offered to sources.
extern const char16_t* const kSourceOrder[4];

}  // namespace events
