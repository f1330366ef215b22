// SubscriptionBase: what every subscription record holds: its identifiers,
// the first failure of its checks and the two persisted halves.
#pragma once
#include <string>
#include "EventPersistence.h"
#include "SourceBase.h"
#include "com/com.h"
#include "common/Logging.h"
#include "common/XMLDomHelpers.h"
#include "xml/msxml.h"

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
    // The result line of a record's operation ("X::Serialize"), ok as it came.
    static bool LoggedResult(const char* method, bool ok) {
        QV_LOG(1, ok ? "%s ::Function Returning TRUE" : "%s::Function Returning FALSE", method);
        return ok;
    }
    // The parsed document and its root's name; null after Fail with the
    // code of the step that failed (loadLog is logged when it does not parse).
    qv::ComPtr<IXMLDOMDocument2> LoadDocument(const std::u16string& text, const char* loadLog, std::u16string* rootName);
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

inline qv::ComPtr<IXMLDOMDocument2> SubscriptionBase::LoadDocument(const std::u16string& text, const char* loadLog,
                                                                   std::u16string* rootName) {
    auto doc = qv::dom::CreateDocument();
    if (!doc) {
        QV_LOG(1, "Create Instance of XMLSIMPLEACCESSOR failed");
        Fail(kNoAccessor, u"Create Instance of XMLSIMPLEACCESSOR failed");
        return nullptr;
    }
    if (!qv::dom::LoadXml(doc.get(), text)) {
        QV_LOG(1, "%s", loadLog);
        Fail(kNotWellFormed, u"Input XML not properly formatted");
        return nullptr;
    }
    auto root = qv::dom::DocumentElement(doc.get());
    qv::ComPtr<IXMLDOMNode> rootNode;
    if (!root || FAILED(root.As(rootNode))) {
        QV_LOG(1, "Failed to get XML Root Node");
        Fail(kNoRoot, u"Failed to get XML Root Node");
        return nullptr;
    }
    *rootName = qv::dom::NodeName(rootNode.get());
    return doc;
}

}  // namespace events
