// The base of the data accessors: a loadable module that also answers
// IDataAccess. Every member refuses with E_NOTIMPL until the accessor
// replaces it, except the triggers, which the base keeps in a registry of
// object ids and their clients.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include "LoadableModule.h"

// The answer of an accessor to a member it does not support.
inline constexpr HRESULT QV_E_NOTSUPPORTED = static_cast<HRESULT>(0x80004404);

namespace qv {

// Logs the construction of a data accessor.
void DataAccessorConstructed();

// The clients that asked to hear of changes to an object id. A client is the
// same when it is the same COM object under the same trigger name; asking
// again counts up, disabling counts down. Safe from any thread; no client is
// called or released under the registry's lock.
class TriggerRegistry {
public:
    struct Client {
        uint32_t uses = 1;
        std::optional<std::u16string> name;  // a null name stays apart from ""
        ComPtr<IPUComBaseClient> consumer;
        ComPtr<IUnknown> identity;
    };
    struct Record {
        uint16_t id = 0;
        std::u16string objectId;
        std::u16string value;  // kept by the accessor
        std::vector<Client> clients;  // in the order of their first registration
    };

    TriggerRegistry() = default;
    TriggerRegistry(const TriggerRegistry&) = delete;
    TriggerRegistry& operator=(const TriggerRegistry&) = delete;

    // S_OK for a new object id, S_FALSE for one already held; the client's
    // refusal of IPUComBaseClient (or E_POINTER) when it cannot be called.
    HRESULT Enable(BSTR objectID, BSTR triggerName, IUnknown* client);
    // S_OK when the object id is no longer held, S_FALSE while other clients remain.
    HRESULT Disable(BSTR objectID, BSTR triggerName, IUnknown* client);

    // A copy of the record, or none for an unknown object id.
    std::optional<Record> Find(std::u16string_view objectId) const;
    // Sets the value kept for an object id: false when it is not held.
    bool SetValue(std::u16string_view objectId, std::u16string value);
    std::vector<std::u16string> ObjectIds() const;

private:
    mutable std::mutex lock_;
    std::map<std::u16string, Record, std::less<>> records_;
    uint16_t nextId_ = 0;
};

template <class Derived, class... Itfs>
class DataAccessorObject : public LoadableModuleObject<Derived, IDataAccess, Itfs...> {
public:
    HRESULT GetData(BSTR, BSTR* data) override { return Refuse(data); }
    HRESULT SetData(BSTR, BSTR) override { return E_NOTIMPL; }
    HRESULT EnableTrigger(BSTR objectID, BSTR triggerName, IUnknown* client) override {
        return triggers_.Enable(objectID, triggerName, client);
    }
    HRESULT DisableTrigger(BSTR objectID, BSTR triggerName, IUnknown* client) override {
        return triggers_.Disable(objectID, triggerName, client);
    }
    HRESULT GetDataBlock(BSTR, IUnknown** block) override { return Refuse(block); }
    HRESULT SetConfiguration(BSTR) override { return E_NOTIMPL; }

protected:
    DataAccessorObject() { DataAccessorConstructed(); }
    ~DataAccessorObject() override = default;
    TriggerRegistry& Triggers() { return triggers_; }

private:
    template <class T> static HRESULT Refuse(T** out) {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    TriggerRegistry triggers_;
};

}  // namespace qv
