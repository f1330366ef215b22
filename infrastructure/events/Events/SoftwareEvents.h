// The software event source ("SOF"): subscribers name an event; every
// SoftwareEvent posted for that name reaches each of them. A subscription
// lives only as its client key under the event's key.
#pragma once
#include "SourceBase.h"
#include "SubscriptionBase.h"

namespace events {

// (so spelled) The record of one software subscriber, read from its document.
class SoftwareSusbcription final : public SubscriptionBase {
public:
    SoftwareSusbcription() = default;
    explicit SoftwareSusbcription(const std::u16string& document);
    bool Serialize() override;
    bool Initialize(const std::u16string& shared, const std::u16string& client) override;
    const std::u16string& GetEventName() const { return eventName_; }

private:
    std::u16string eventName_;
};

class SoftwareEventManager final : public SrcManagerBase {
public:
    static SoftwareEventManager& Instance();
    const char16_t* Type() const override { return u"SOF"; }
    // Removes the subscribers that are not persistent or whose consumer is no
    // longer a registered event consumer.
    HRESULT Initialize(const std::list<std::u16string>& sharedIds) override;
    HRESULT Subscribe(const SubscribeRequest& request, std::u16string* id, std::u16string* error, LocalTime* agingEnd) override;
    HRESULT ReSubscribe(const std::u16string&, const LocalTime&, std::u16string*) override;
    HRESULT HandleCallback(const std::u16string& text, std::u16string* delivery, std::u16string* shared) override;
    HRESULT PrepareCallback(const std::u16string& text, std::u16string* delivery, std::u16string* shared,
                            qv::ComPtr<IXMLDOMDocument2>* parsed) override;
    HRESULT UnSubscribe(const std::u16string& subscriptionId, std::u16string* error) override;

private:
    // plain: a plain document stays text (no tree in *parsed).
    HRESULT Prepare(const std::u16string& text, std::u16string* delivery, std::u16string* shared,
                    qv::ComPtr<IXMLDOMDocument2>* parsed, bool plain);
};

}  // namespace events
