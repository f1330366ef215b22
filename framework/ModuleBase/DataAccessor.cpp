#include "DataAccessor.h"
#include "common/ComText.h"
#include "common/Logging.h"

namespace qv {

void DataAccessorConstructed() {
    QV_LOG(5, "%s - Entering", "DataAccessor::DataAccessor");
    QV_LOG(5, "%s - Exiting (res: %#x)", "DataAccessor::DataAccessor", 0u);
}

namespace {

std::optional<std::u16string> Name(BSTR name) {
    if (!name) return std::nullopt;
    return std::u16string(View(name));
}

ComPtr<IUnknown> Identity(IUnknown* client) {
    ComPtr<IUnknown> identity;
    if (FAILED(client->QueryInterface(IID_IUnknown, identity.put_void()))) identity.reset();
    return identity;
}

}  // namespace

HRESULT TriggerRegistry::Enable(BSTR objectID, BSTR triggerName, IUnknown* client) {
    if (!client) return E_POINTER;
    // Asked for before the lock: the client's QueryInterface is its own code.
    Client entry;
    const HRESULT hr = client->QueryInterface(IID_IPUComBaseClient, entry.consumer.put_void());
    if (FAILED(hr) || !entry.consumer) return FAILED(hr) ? hr : E_NOINTERFACE;
    entry.identity = Identity(client);
    if (!entry.identity) return E_NOINTERFACE;
    entry.name = Name(triggerName);

    std::lock_guard lock(lock_);
    const std::u16string_view id = View(objectID);
    auto it = records_.find(id);
    if (it == records_.end()) {
        Record record;
        record.id = nextId_++;
        record.objectId = std::u16string(id);
        record.clients.push_back(std::move(entry));
        records_.emplace(record.objectId, std::move(record));
        return S_OK;
    }
    for (Client& c : it->second.clients) {
        if (c.identity == entry.identity && c.name == entry.name) {
            ++c.uses;
            return S_FALSE;
        }
    }
    it->second.clients.push_back(std::move(entry));
    return S_FALSE;
}

HRESULT TriggerRegistry::Disable(BSTR objectID, BSTR triggerName, IUnknown* client) {
    const ComPtr<IUnknown> identity = client ? Identity(client) : ComPtr<IUnknown>();
    const std::optional<std::u16string> name = Name(triggerName);
    // Released after the lock is left: the last release runs the client's code.
    Record gone;
    Client dropped;
    {
        std::lock_guard lock(lock_);
        auto it = records_.find(View(objectID));
        if (it == records_.end()) return S_OK;
        auto& clients = it->second.clients;
        for (auto c = clients.begin(); identity && c != clients.end(); ++c) {
            if (c->identity == identity && c->name == name) {
                if (--c->uses == 0) {
                    dropped = std::move(*c);
                    clients.erase(c);
                }
                break;
            }
        }
        if (!clients.empty()) return S_FALSE;
        gone = std::move(it->second);
        records_.erase(it);
    }
    return S_OK;
}

std::optional<TriggerRegistry::Record> TriggerRegistry::Find(std::u16string_view objectId) const {
    std::lock_guard lock(lock_);
    auto it = records_.find(objectId);
    if (it == records_.end()) return std::nullopt;
    return it->second;
}

bool TriggerRegistry::SetValue(std::u16string_view objectId, std::u16string value) {
    std::lock_guard lock(lock_);
    auto it = records_.find(objectId);
    if (it == records_.end()) return false;
    it->second.value = std::move(value);
    return true;
}

std::vector<std::u16string> TriggerRegistry::ObjectIds() const {
    std::lock_guard lock(lock_);
    std::vector<std::u16string> ids;
    for (const auto& [id, record] : records_) ids.push_back(id);
    return ids;
}

}  // namespace qv
