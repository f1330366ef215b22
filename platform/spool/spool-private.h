// What the spool calls share inside the layer: the plain queue and job
// records, the back-end interface and small registry helpers.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include "registry/registry.h"
#include "spool/spool.h"

namespace qv::spool {

struct Queue {
    std::u16string name, server, share, port, driver, comment, location;
    DWORD attributes = 0;
    DWORD status = 0;
    DWORD jobs = 0;
};

struct Job {
    DWORD id = 0;
    std::u16string printer, machine, user, document, datatype, statusText;
    DWORD status = 0;
    DWORD priority = 1;
    DWORD position = 0;
    DWORD totalPages = 0;
    DWORD pagesPrinted = 0;
    int64_t submitted = 0;  // seconds since 1970, UTC
};

// A back end answers with Win32 error codes (0 on success).
class QueueSource {
public:
    virtual ~QueueSource() = default;
    virtual DWORD List(std::vector<Queue>& out) = 0;
    virtual DWORD Find(std::u16string_view name, Queue& out) = 0;
    virtual DWORD Jobs(std::u16string_view name, std::vector<Job>& out) = 0;
};

QueueSource& StoreSource();
QueueSource& CupsSource();
QueueSource& Source();

// --- registry helpers (HKLM) ---------------------------------------------------
class Key {
public:
    Key() = default;
    ~Key() { if (h_) RegCloseKey(h_); }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    LONG Open(std::u16string_view path, REGSAM sam = KEY_READ);
    LONG Create(std::u16string_view path);
    HKEY get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    std::optional<std::u16string> Text(const char16_t* name) const;
    std::optional<DWORD> Dword(const char16_t* name) const;
    LONG SetText(const char16_t* name, std::u16string_view value);
    LONG SetDword(const char16_t* name, DWORD value);
    std::vector<std::u16string> Subkeys() const;
private:
    HKEY h_ = nullptr;
};

std::u16string Join(std::u16string_view a, std::u16string_view b);

// HKLM kSettingsKey "PollInterval" in ms (5,000 when missing or 0).
DWORD PollInterval();
// The queue behind a printer handle (not a server or transceiver handle).
bool QueueOfPrinterHandle(HANDLE printer, std::u16string& queue);

// Before a libcups call: a changed CUPS_SERVER starts libcups afresh.
void FollowServerSetting();

}  // namespace qv::spool
