/*
 * Stores event subscriptions in the current user's registry, so that they outlive the process.
 * Each shared ID is a key under kEventsKey holding the base values, each client ID is a subkey of
 * it, and a client's notify entries are numbered subkeys NS1, NS2 and so on below that. An empty
 * client ID means the shared key itself. The class keeps no state between calls: each method opens
 * the keys it needs and closes them on return, and IDs are checked before they become part of a
 * path.
 */
#include "EventPersistence.h"

#include <vector>
#include "base/strconv.h"
#include "common/Logging.h"
#include "registry/registry.h"

namespace events {

const char16_t kEventsKey[] = u"Software\\Corvanne\\Tessaly\\Events";

namespace {

constexpr REGSAM kReadWrite = KEY_READ | KEY_WRITE;

// An open key, closed with the object.
class Key {
public:
    // Copying is disabled because two owners would close the same handle twice. Open and Create do
    // not close a handle already held, so one object serves one key; the loops below declare a new
    // Key in each pass.
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() { if (h_) RegCloseKey(h_); }
    bool Open(HKEY parent, const std::u16string& path) {
        return RegOpenKeyExW(parent, path.c_str(), 0, kReadWrite, &h_) == ERROR_SUCCESS;
    }
    bool Create(HKEY parent, const std::u16string& path, bool* created = nullptr) {
        DWORD disp = 0;
        bool ok = RegCreateKeyExW(parent, path.c_str(), 0, nullptr, 0, kReadWrite, nullptr, &h_, &disp) == ERROR_SUCCESS;
        // True only if this call made the key. A key that was already there and a failure both
        // give false.
        if (created) *created = ok && disp == REG_CREATED_NEW_KEY;
        return ok;
    }
    HKEY get() const { return h_; }

private:
    HKEY h_ = nullptr;
};

std::u16string SubscriptionPath(const std::u16string& sharedId) { return std::u16string(kEventsKey) + u"\\" + sharedId; }

// The value's whole text, whatever its length; false when missing or empty.
bool ReadValue(HKEY key, const char16_t* name, std::u16string* out) {
    // Cleared first, so a failed read also wipes what the caller had in the variable.
    out->clear();
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
    if ((type != REG_SZ && type != REG_EXPAND_SZ) || size < sizeof(char16_t)) return false;
    // Registry strings may be stored without a terminator. The extra zeroed character supplies
    // one: "AB" stored as 4 bytes gets a buffer of 4 / 2 + 1 = 3 characters, the last of them
    // zero.
    std::vector<char16_t> buf(size / sizeof(char16_t) + 1, u'\0');
    DWORD got = static_cast<DWORD>(buf.size() * sizeof(char16_t));
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buf.data()), &got) != ERROR_SUCCESS) return false;
    out->assign(buf.data());  // up to the terminator
    // A value holding just a terminator counts as missing, which matches WriteValue, where writing
    // an empty text removes the value.
    return !out->empty();
}

// An empty text deletes the value and returns false, so false does not by itself mean that the
// registry failed. Callers use this to drop optional values.
bool WriteValue(HKEY key, const char16_t* name, const std::u16string& text) {
    if (text.empty()) {
        RegDeleteValueW(key, name);
        return false;
    }
    // The size is in bytes and includes the terminator: "BSI" is written as (3 + 1) * 2 = 8 bytes.
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(char16_t))) == ERROR_SUCCESS;
}

// Entries without a client are skipped and use up no number: of A, an empty one and B, A becomes
// NS1 and B becomes NS2. The numbers must have no gap, because the reader stops at the first one
// missing.
bool SetNotifyList(HKEY clientKey, const std::vector<NotifyEntry>& list, int32_t mode) {
    int n = 1;
    for (const NotifyEntry& e : list) {
        if (e.client.empty()) continue;
        Key k;
        if (!k.Create(clientKey, u"NS" + qv::ToUtf16(std::to_string(n)))) {
            QV_LOG(1, "EventPersistance::SetNotifyList::Function Returning FALSE");
            return false;
        }
        WriteValue(k.get(), u"CT", CallbackTypeToText(e.callbackType));
        WriteValue(k.get(), u"CC", e.client);
        WriteValue(k.get(), u"CS", e.cookie);
        // Timeout, attempts and frequency are written together or not at all, so an entry with a
        // timeout but no retry data is stored without its timeout.
        if (e.timeout.IsSet() && e.retry.attempts > 0 && e.retry.frequency.IsSet()) {
            WriteValue(k.get(), u"RAS", qv::ToUtf16(std::to_string(e.retry.attempts)));
            WriteValue(k.get(), u"TS", FormatDuration(e.timeout));
            WriteValue(k.get(), u"FS", FormatDuration(e.retry.frequency));
        }
        ++n;
    }
    // n is one more than the number of entries written, so the mode is stored only for two or
    // more. For a single entry it makes no difference, and the reader falls back to 0, sequential.
    if (n > 2) WriteValue(clientKey, u"NM", ModeToText(mode));
    QV_LOG(1, "EventPersistance::SetNotifyList ::Function Returning TRUE");
    return true;
}

}  // namespace

// A backslash would turn an ID into a path to some other key. 255 characters is the registry's
// limit for a key name, and the 256-character buffers used for enumeration rely on it.
bool IsValidKeyName(const std::u16string& text) {
    return !text.empty() && text.size() <= 255 && text.find(u'\\') == std::u16string::npos;
}

// Makes sure the parent key exists. The result is not kept; if this fails, the later opens fail
// and report it themselves.
EventPersistance::EventPersistance() {
    Key k;
    k.Create(HKEY_CURRENT_USER, kEventsKey);
}

// Either pointer may be null to write only the other half. The writes are not undone on failure,
// so false can leave a shared key behind without its client.
bool EventPersistance::AddSubscription(const std::u16string& sharedId, const std::u16string& clientId,
                                       const BaseSubscriptionInfo* base, const ClientSubscriptionInfo* client) {
    auto result = [](bool ok) {
        QV_LOG(1, ok ? "EventPersistance::AddSubscription ::Function Returning TRUE"
                     : "EventPersistance::AddSubscription::Function Returning FALSE");
        return ok;
    };
    if (!IsValidKeyName(sharedId) || (!clientId.empty() && !IsValidKeyName(clientId))) return result(false);
    Key sub;
    bool created = false;
    if (!sub.Create(HKEY_CURRENT_USER, SubscriptionPath(sharedId), &created)) return result(false);
    if (base) {
        std::u16string existing;
        // Another source's subscription of the same name is never taken over.
        if (!created && ReadValue(sub.get(), u"EventType", &existing) && existing != base->eventType) return result(false);
        WriteValue(sub.get(), u"EventType", base->eventType);
        WriteValue(sub.get(), u"ISID", base->internalId);
        // The persisted flag sits on the shared key for "XDM" but on the client's key for "SOF",
        // as written further down.
        if (base->eventType == u"XDM" && base->persisted) WriteValue(sub.get(), u"PER", u"1");
        // Source-specific values are written once, with the key's creation; a client joining later
        // cannot change what the others share.
        if (created)
            for (const auto& [name, value] : base->values) WriteValue(sub.get(), name.c_str(), value);
    }
    if (!client) return result(true);
    Key clientKey;
    // Without a client ID the client's values go beside the base values in the shared key.
    HKEY target = sub.get();
    if (!clientId.empty()) {
        if (!clientKey.Create(sub.get(), clientId)) return result(false);
        target = clientKey.get();
    }
    WriteValue(target, u"SDT", FormatDateTime(client->start));
    // An unset end yields an empty text, which makes WriteValue remove an end stored earlier.
    WriteValue(target, u"AD", client->agingEnd.IsSet() ? FormatDateTime(client->agingEnd) : std::u16string());
    // Only the first aging entry is stored. "CC" and "CS" directly on this key belong to the aging
    // notice; the same names inside an NS subkey belong to that notify entry.
    if (!client->agingNotify.empty() && !client->agingNotify.front().client.empty()) {
        WriteValue(target, u"CC", client->agingNotify.front().client);
        if (!client->agingNotify.front().cookie.empty()) WriteValue(target, u"CS", client->agingNotify.front().cookie);
    }
    if (!SetNotifyList(target, client->notify, client->mode)) return result(false);
    if (base && base->eventType == u"SOF" && base->persisted) WriteValue(target, u"PER", u"1");
    for (const auto& [name, value] : client->values) WriteValue(target, name.c_str(), value);
    return result(true);
}

bool EventPersistance::GetBaseSubscriptionInfo(const std::u16string& sharedId, BaseSubscriptionInfo* base) {
    Key sub;
    if (!IsValidKeyName(sharedId) || !sub.Open(HKEY_CURRENT_USER, SubscriptionPath(sharedId))) {
        QV_LOG(1, "EventPersistance::GetBaseSubscriptionInfo::Function Returning FALSE");
        return false;
    }
    // Fields whose value is missing come back empty, and the result is still true: it says only
    // that the key could be opened. base->values is not filled, so callers fetch those by name
    // through GetBaseValue.
    ReadValue(sub.get(), u"EventType", &base->eventType);
    ReadValue(sub.get(), u"ISID", &base->internalId);
    ReadValue(sub.get(), u"LNT", &base->lastNotification);
    std::u16string per;
    base->persisted = ReadValue(sub.get(), u"PER", &per) && per == u"1";
    QV_LOG(1, "EventPersistance::GetBaseSubscriptionInfo ::Function Returning TRUE");
    return true;
}

// The result is true if at least one notify entry was found, or if the aging entry has both client
// and cookie. Other missing values are only logged. Entries are appended to the lists, so the
// caller should pass a fresh record.
bool EventPersistance::GetClientSpecificSubscriptionInfo(const std::u16string& sharedId, const std::u16string& clientId,
                                                         ClientSubscriptionInfo* client) {
    auto result = [](bool ok) {
        QV_LOG(1, ok ? "EventPersistance::GetClientSpecificSubscriptionInfo ::Function Returning TRUE"
                     : "EventPersistance::GetClientSpecificSubscriptionInfo::Function Returning FALSE");
        return ok;
    };
    if (!IsValidKeyName(sharedId) || (!clientId.empty() && !IsValidKeyName(clientId))) return result(false);
    Key sub, cli;
    if (!sub.Open(HKEY_CURRENT_USER, SubscriptionPath(sharedId))) return result(false);
    HKEY k = sub.get();
    if (!clientId.empty()) {
        if (!cli.Open(sub.get(), clientId)) return result(false);
        k = cli.get();
    }
    std::u16string text;
    if (ReadValue(k, u"SDT", &text)) ParseDateTime(text, &client->start);
    else QV_LOG(4, "Failed to get start date and time from registry");
    // Absent for a single entry, because SetNotifyList stores the mode only for two or more.
    if (ReadValue(k, u"NM", &text)) client->mode = IsParallelMode(text);
    else {
        client->mode = 0;
        QV_LOG(4, "Failed to get Notify mode from registry,Setting it to default.");
    }
    if (ReadValue(k, u"AD", &text)) ParseDateTime(text, &client->agingEnd);
    else QV_LOG(4, "Failed to get Aging information from registry");
    bool ok = false;
    if (ReadValue(k, u"CC", &text)) {
        NotifyEntry e;
        e.client = text;
        bool cookie = ReadValue(k, u"CS", &e.cookie);
        client->agingNotify.push_back(e);
        ok = cookie;
    } else {
        QV_LOG(4, "Failed to get Notify Callback Client from registry");
    }
    for (int n = 1;; ++n) {
        Key ns;
        // The first number without a key ends the list; this is the loop's only way out.
        if (!ns.Open(k, u"NS" + qv::ToUtf16(std::to_string(n)))) break;
        NotifyEntry e;
        if (ReadValue(ns.get(), u"CT", &text)) e.callbackType = CallbackTypeFromText(text);
        else QV_LOG(4, "Failed to get Notify Callback Type from registry");
        if (!ReadValue(ns.get(), u"CC", &e.client)) QV_LOG(4, "Failed to get Notify Callback Client from registry");
        if (!ReadValue(ns.get(), u"CS", &e.cookie)) QV_LOG(4, "Failed to get Notify Client Cookie from registry");
        // The timeout decides whether retry data is looked for at all, since SetNotifyList writes
        // the three values together.
        if (ReadValue(ns.get(), u"TS", &text)) {
            ParseDuration(text, &e.timeout);
            RetryInfo r;
            if (ReadValue(ns.get(), u"RAS", &text)) r.attempts = static_cast<int32_t>(std::strtol(qv::ToUtf8(text).c_str(), nullptr, 10));
            else QV_LOG(4, "Failed to get Retry Attempts from registry");
            if (ReadValue(ns.get(), u"FS", &text)) {
                ParseDuration(text, &r.frequency);
                // The retry data is taken over only when a frequency was stored; otherwise the
                // entry keeps its default, even if attempts were read.
                e.retry = r;
            } else {
                QV_LOG(4, "Failed to get Retry Frequency from registry");
                QV_LOG(4, "Failed to fill Retry information into notify node");
            }
        } else {
            QV_LOG(4, "Failed to get Notify TimeOut from registry");
        }
        client->notify.push_back(e);
        ok = true;
    }
    return result(ok);
}

// A bad ID, a missing key, a missing value and an empty value all give an empty string. Callers
// compare the text and cannot tell these cases apart.
std::u16string EventPersistance::GetBaseValue(const std::u16string& sharedId, const std::u16string& name) {
    Key sub;
    std::u16string v;
    if (IsValidKeyName(sharedId) && !name.empty() && sub.Open(HKEY_CURRENT_USER, SubscriptionPath(sharedId)))
        ReadValue(sub.get(), name.c_str(), &v);
    return v;
}

std::u16string EventPersistance::GetClientValue(const std::u16string& sharedId, const std::u16string& clientId,
                                                const std::u16string& name) {
    Key sub, cli;
    std::u16string v;
    if (!IsValidKeyName(sharedId) || name.empty() || !sub.Open(HKEY_CURRENT_USER, SubscriptionPath(sharedId))) return v;
    if (clientId.empty()) ReadValue(sub.get(), name.c_str(), &v);
    else if (IsValidKeyName(clientId) && cli.Open(sub.get(), clientId)) ReadValue(cli.get(), name.c_str(), &v);
    return v;
}

bool EventPersistance::SetBaseValue(const std::u16string& sharedId, const std::u16string& name, const std::u16string& value) {
    // The empty client ID directs the write to the shared key.
    return SetClientValue(sharedId, {}, name, value);
}

// Opens existing keys and never creates one, so a value cannot bring a removed subscription back.
// An empty value deletes the entry and returns false.
bool EventPersistance::SetClientValue(const std::u16string& sharedId, const std::u16string& clientId,
                                      const std::u16string& name, const std::u16string& value) {
    Key sub, cli;
    if (!IsValidKeyName(sharedId) || name.empty() || !sub.Open(HKEY_CURRENT_USER, SubscriptionPath(sharedId))) return false;
    if (clientId.empty()) return WriteValue(sub.get(), name.c_str(), value);
    return IsValidKeyName(clientId) && cli.Open(sub.get(), clientId) && WriteValue(cli.get(), name.c_str(), value);
}

bool EventPersistance::SetInternalSubscriptionID(const std::u16string& sharedId, const std::u16string& internalId) {
    // Refuses an empty ID, since writing it would delete the stored one.
    return !internalId.empty() && SetBaseValue(sharedId, u"ISID", internalId);
}

// Works on the client's key, not the shared one, and an empty client ID is refused. It also
// returns false if the value was not there.
bool EventPersistance::RemoveBaseValue(const std::u16string& sharedId, const std::u16string& clientId,
                                       const std::u16string& name) {
    Key sub, cli;
    if (!IsValidKeyName(sharedId) || !IsValidKeyName(clientId) || !sub.Open(HKEY_CURRENT_USER, SubscriptionPath(sharedId)) ||
        !cli.Open(sub.get(), clientId)) {
        QV_LOG(1, "EventPersistance::RemoveBaseValue::Function Returning FALSE");
        return false;
    }
    return RegDeleteValueW(cli.get(), name.c_str()) == ERROR_SUCCESS;
}

// With a client ID it removes that client and returns how many are left; without one it removes
// the whole subscription and returns 0. -1 means refused or failed. Removing the last client also
// returns 0 but leaves the shared key in place, so the caller must call again without a client ID
// to remove that.
int EventPersistance::Remove(const std::u16string& sharedId, const std::u16string& clientId, const std::u16string& eventType) {
    if (sharedId.empty()) {
        QV_LOG(1, "EventPersistance::Remove::Function Returning FALSE");
        return 0;
    }
    if (!IsValidKeyName(sharedId) || (!clientId.empty() && !IsValidKeyName(clientId))) return -1;
    // A caller that names a type can remove only subscriptions of that type; an empty type skips
    // the check.
    if (!eventType.empty() && GetBaseValue(sharedId, u"EventType") != eventType) return -1;
    if (!clientId.empty()) {
        // Counted before the deletion, hence the subtraction below: with 3 clients, removing one
        // returns 2. A client that does not exist makes the deletion fail and gives -1.
        int count = GetClientCount(sharedId);
        Key sub;
        if (!sub.Open(HKEY_CURRENT_USER, SubscriptionPath(sharedId)) || RegDeleteTreeW(sub.get(), clientId.c_str()) != ERROR_SUCCESS) {
            QV_LOG(1, "EventPersistance::Remove::Function Returning FALSE");
            return -1;
        }
        return count - 1;
    }
    Key ev;
    if (!ev.Open(HKEY_CURRENT_USER, kEventsKey) || RegDeleteTreeW(ev.get(), sharedId.c_str()) != ERROR_SUCCESS) {
        QV_LOG(1, "EventPersistance::Remove::Function Returning FALSE");
        return -1;
    }
    return 0;
}

// Each direct subkey of the shared key counts as one client. -1 means the key could not be read,
// as opposed to 0 for no clients.
int EventPersistance::GetClientCount(const std::u16string& sharedId) {
    Key sub;
    DWORD n = 0;
    if (!IsValidKeyName(sharedId) || !sub.Open(HKEY_CURRENT_USER, SubscriptionPath(sharedId)) ||
        RegQueryInfoKeyW(sub.get(), nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr) != ERROR_SUCCESS)
        return -1;
    return static_cast<int>(n);
}

// Appends to ids without clearing it. As the names are collected first, a caller can remove
// clients afterwards without shifting the index used here.
int EventPersistance::GetClientIds(const std::u16string& sharedId, std::list<std::u16string>* ids) {
    Key sub;
    if (!IsValidKeyName(sharedId) || !sub.Open(HKEY_CURRENT_USER, SubscriptionPath(sharedId))) return -1;
    int count = 0;
    for (DWORD i = 0;; ++i) {
        char16_t name[256];
        // Set again in each pass because the call replaces it with the length of the name found.
        // 256 leaves room for a 255-character name and its terminator.
        DWORD cch = 256;
        if (RegEnumKeyExW(sub.get(), i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        ids->emplace_back(name, cch);
        ++count;
    }
    return count;
}

// Groups the stored shared IDs by event type, adding to what the map already holds.
bool EventPersistance::GetEventTypeMap(std::map<std::u16string, std::list<std::u16string>>* map) {
    Key ev;
    if (!ev.Open(HKEY_CURRENT_USER, kEventsKey)) {
        QV_LOG(1, "EventPersistance::GetEventTypeMap::Function Returning FALSE");
        return false;
    }
    for (DWORD i = 0;; ++i) {
        char16_t name[256];
        DWORD cch = 256;
        if (RegEnumKeyExW(ev.get(), i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        std::u16string id(name, cch);
        std::u16string type = GetBaseValue(id, u"EventType");
        // A key without an event type belongs to no source and is left out.
        if (!type.empty()) (*map)[type].push_back(id);
    }
    QV_LOG(1, "EventPersistance::GetEventTypeMap ::Function Returning TRUE");
    return true;
}

// Case does not matter, and a text that is not recognised counts as COM.
int32_t CallbackTypeFromText(const std::u16string& text) {
    std::u16string t = qv::LowerAscii(text);
    return t == u"dll" ? kCallbackDll : t == u"exe" ? kCallbackExe : kCallbackCom;
}

std::u16string CallbackTypeToText(int32_t type) {
    switch (type) {
    case kCallbackCom: return u"COM";
    case kCallbackDll: return u"DLL";
    case kCallbackExe: return u"EXE";
    }
    // For an unknown type the empty text makes WriteValue drop "CT", and the reader then keeps the
    // entry's default type.
    return {};
}

// Ignores case; every text other than "parallel" means sequential, 0.
int32_t IsParallelMode(const std::u16string& text) { return qv::LowerAscii(text) == u"parallel" ? 1 : 0; }

std::u16string ModeToText(int32_t mode) { return mode == 1 ? u"PARALLEL" : u"SEQUENTIAL"; }

}  // namespace events
