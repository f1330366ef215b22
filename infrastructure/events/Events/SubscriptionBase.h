// SubscriptionBase: what every subscription record holds: its identifiers,
// the first failure of its checks and the two persisted halves.
#pragma once
#include <string>
#include "EventPersistence.h"
#include "SourceBase.h"
#include "com/com.h"

namespace events {

class SubscriptionBase {
public:
    virtual ~SubscriptionBase() = default;
    virtual bool Serialize() { return true; }
    virtual bool Initialize(const std::u16string&, const std::u16string&) { return false; }

    // Each non-empty text replaces its identifier.
    void SetIdentifiers(const std::u16string& shared, const std::u16string& client, const std::u16string& internal) {
        if (!shared.empty()) sharedId_ = shared;
        if (!client.empty()) clientId_ = client;
        if (!internal.empty()) base_.internalId = internal;
    }
    const std::u16string& SharedId() const { return sharedId_; }
    const std::u16string& ClientId() const { return clientId_; }
    // shared "_" client (shared alone without a client); false when both are empty.
    bool SubscriptionId(std::u16string* out) const {
        if (sharedId_.empty() && clientId_.empty()) return false;
        *out = clientId_.empty() ? sharedId_ : sharedId_ + u"_" + clientId_;
        return true;
    }
    enum IdentifierMask : unsigned { kShared = 1, kClient = 2, kInternal = 4 };
    // Gives each identifier the mask names a new GUID text; false when one cannot be made.
    bool CompleteIdentifiers(unsigned mask);
    HRESULT ErrorCode() const { return error_; }
    const std::u16string& ErrorText() const { return errorText_; }
    const BaseSubscriptionInfo& Base() const { return base_; }
    const ClientSubscriptionInfo& Client() const { return client_; }

protected:
    void Fail(HRESULT code, const char16_t* text) {
        error_ = code;
        errorText_ = text ? text : u"";
    }
    HRESULT error_ = S_OK;
    std::u16string errorText_;
    BaseSubscriptionInfo base_;
    ClientSubscriptionInfo client_;
    std::u16string sharedId_, clientId_;
};

inline bool SubscriptionBase::CompleteIdentifiers(unsigned mask) {
    std::u16string* fields[] = {&sharedId_, &clientId_, &base_.internalId};
    for (unsigned bit = 0; bit < 3; ++bit) {
        if (!(mask & (1u << bit))) continue;
        std::u16string guid = NewGuidText();
        if (guid.empty()) return false;
        *fields[bit] = guid;
    }
    return true;
}

}  // namespace events
