// The spooler calls: printer handles with their rights, and the records
// packed into the caller's buffer the way the spooler packs them (fixed
// records first, their texts after them).
#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include "base/strconv.h"
#include "spool/spool-private.h"

namespace qv::spool {
// An empty result means the port has no known address; XcvDataWImpl turns that into
// ERROR_UNKNOWN_PORT.
std::u16string UriAddressOfPort(std::u16string_view port);
// False when the port has no TCP settings; out is used only after true.
bool TcpPortConfig(std::u16string_view port, PORT_DATA_1& out);
}  // namespace qv::spool

using namespace qv::spool;

namespace {

// What a HANDLE from OpenPrinterW points to. It holds a name and no queue data, so calls look the
// queue up again and see its present state, or an error if it has gone.
struct PrinterHandle {
    enum Kind { Server, Printer, XcvPort, XcvMonitor } kind;
    // For Printer the queue's name as the source spells it, for the Xcv kinds the text after the
    // prefix, for Server empty.
    std::u16string name;
    // The rights asked for at open. DataPath tests them before printer data is changed or deleted;
    // reading needs no particular right.
    DWORD access;
};

// Guards the set and the lifetime of the objects in it: insertion, lookup with its copy, and
// erasure with its delete all happen under this lock.
std::mutex handlesLock;
// The handles now open; callers hold handlesLock. The set is allocated once and not freed, so a
// handle closed late during process exit still finds it intact.
std::set<PrinterHandle*>& Handles() {
    static auto* s = new std::set<PrinterHandle*>;
    return *s;
}

// The live handle behind h, copied; false for anything ClosePrinter would refuse.
bool Lookup(HANDLE h, PrinterHandle& out) {
    std::lock_guard<std::mutex> guard(handlesLock);
    // The pointer is only compared with the set until it is found there, so a stale or made-up
    // handle value is refused without being dereferenced.
    auto* p = reinterpret_cast<PrinterHandle*>(h);
    if (!Handles().count(p)) return false;
    // A copy, because another thread may close the handle as soon as the lock is released.
    out = *p;
    return true;
}

}  // namespace

// Seconds since 1970 as UTC. tm counts years from 1900 and months from 0, hence the additions: t =
// 0 gives tm_year 70 and tm_mon 0, so 1970 and month 1. Milliseconds stay 0, and a time gmtime_r
// cannot express gives an all-zero result.
SYSTEMTIME qv::spool::UtcSystemTime(int64_t t) {
    SYSTEMTIME st{};
    time_t tt = static_cast<time_t>(t);
    struct tm tmv{};
    if (!gmtime_r(&tt, &tmv)) return st;
    st.wYear = static_cast<WORD>(tmv.tm_year + 1900);
    st.wMonth = static_cast<WORD>(tmv.tm_mon + 1);
    st.wDayOfWeek = static_cast<WORD>(tmv.tm_wday);
    st.wDay = static_cast<WORD>(tmv.tm_mday);
    st.wHour = static_cast<WORD>(tmv.tm_hour);
    st.wMinute = static_cast<WORD>(tmv.tm_min);
    st.wSecond = static_cast<WORD>(tmv.tm_sec);
    return st;
}

// False for a closed handle and for server and Xcv handles; queue is then left as it was.
bool qv::spool::QueueOfPrinterHandle(HANDLE printer, std::u16string& queue) {
    PrinterHandle h;
    if (!Lookup(printer, h) || h.kind != PrinterHandle::Printer) return false;
    queue = h.name;
    return true;
}

namespace {

// Lays out records and their texts in one buffer.
class Packer {
public:
    // Works in two passes over the same texts: Count adds up the size, the caller checks its
    // buffer against size(), then Start and Put write. Put checks no bounds, so every text put
    // must have been counted with the same nullWhenEmpty value. The order of the texts may differ
    // between the passes.
    explicit Packer(size_t recordSize, size_t count) : fixed_(recordSize * count) { size_ = fixed_; }
    // First pass: count a text's bytes.
    void Count(const std::u16string& s, bool nullWhenEmpty = false) {
        // Bytes with the closing NUL: "PDF" takes (3 + 1) * 2 = 8. An empty text takes 2, or
        // nothing when it is to become a null pointer.
        if (!(nullWhenEmpty && s.empty())) size_ += (s.size() + 1) * sizeof(char16_t);
    }
    size_t size() const { return size_; }
    void Start(LPBYTE buffer) {
        buf_ = buffer;
        // Texts begin right after the last fixed record, so the records stay one plain array at
        // the start of the buffer.
        next_ = fixed_;
    }
    // Copies the text with its NUL and returns its place in the caller's buffer, which the record
    // then points to. The pointer is valid as long as that buffer is.
    LPWSTR Put(const std::u16string& s, bool nullWhenEmpty = false) {
        if (nullWhenEmpty && s.empty()) return nullptr;
        auto* p = reinterpret_cast<LPWSTR>(buf_ + next_);
        std::memcpy(p, s.c_str(), (s.size() + 1) * sizeof(char16_t));
        next_ += (s.size() + 1) * sizeof(char16_t);
        return p;
    }
private:
    size_t fixed_;
    size_t size_;
    LPBYTE buf_ = nullptr;
    // Byte offset from the start of the buffer at which the next text goes.
    size_t next_ = 0;
};

const std::u16string kProcessor = u"winprint";
// The key of GetPrinterData / SetPrinterData.
const char16_t kDriverDataKey[] = u"PrinterDriverData";

// The texts of one PRINTER_INFO_2W record, with true for those that become null when empty. This
// list sizes the buffer for PackQueues, so a text or flag changed there must be changed here too;
// a Put with no matching entry would write past the counted size.
template <class F>
void ForQueueTexts(const Queue& q, F&& f) {
    f(q.server, true);
    f(q.name, false);
    f(q.share, true);
    f(q.port, false);
    f(q.driver, false);
    f(q.comment, true);
    f(q.location, true);
    f(kProcessor, false);
    f(std::u16string(u"RAW"), false);
}

// Packs queues as PRINTER_INFO_4W (the name and, for a connection, its
// server) or PRINTER_INFO_5W (the name and port); false with
// ERROR_INSUFFICIENT_BUFFER when short.
BOOL PackBriefQueues(const std::vector<Queue>& qs, DWORD level, LPBYTE buffer, DWORD cbBuf, LPDWORD needed) {
    // Any level but 4 is laid out as level 5, so callers check the level first.
    const bool four = level == 4;
    Packer pk(four ? sizeof(PRINTER_INFO_4W) : sizeof(PRINTER_INFO_5W), qs.size());
    for (const auto& q : qs) {
        pk.Count(q.name);
        // Level 4 carries the server, null for a queue without one; level 5 carries the port,
        // which is an empty string rather than null. The Put calls below use the same flags.
        pk.Count(four ? q.server : q.port, four);
    }
    // Set before the size test, so a caller can ask with a null buffer, read the size and call
    // again.
    if (needed) *needed = static_cast<DWORD>(pk.size());
    // With no queues the size is 0, and even a null buffer of length 0 succeeds.
    if (cbBuf < pk.size() || (!buffer && pk.size())) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    pk.Start(buffer);
    for (size_t i = 0; i < qs.size(); ++i) {
        const Queue& q = qs[i];
        if (four) {
            auto& r = reinterpret_cast<PRINTER_INFO_4W*>(buffer)[i];
            std::memset(&r, 0, sizeof r);
            r.pPrinterName = pk.Put(q.name);
            r.pServerName = pk.Put(q.server, true);
            r.Attributes = q.attributes;
        } else {
            auto& r = reinterpret_cast<PRINTER_INFO_5W*>(buffer)[i];
            std::memset(&r, 0, sizeof r);
            r.pPrinterName = pk.Put(q.name);
            r.pPortName = pk.Put(q.port);
            r.Attributes = q.attributes;
            // Both timeouts are fixed values, the same for each queue, and are not read from it.
            r.DeviceNotSelectedTimeout = 15000;
            r.TransmissionRetryTimeout = 45000;
        }
    }
    return TRUE;
}

// Packs queues as PRINTER_INFO_2W; false with ERROR_INSUFFICIENT_BUFFER when short.
BOOL PackQueues(const std::vector<Queue>& qs, LPBYTE buffer, DWORD cbBuf, LPDWORD needed) {
    Packer pk(sizeof(PRINTER_INFO_2W), qs.size());
    // Counts through the shared text list; the Put calls below must stay in step with it.
    for (const auto& q : qs) ForQueueTexts(q, [&](const std::u16string& s, bool n) { pk.Count(s, n); });
    if (needed) *needed = static_cast<DWORD>(pk.size());
    if (cbBuf < pk.size() || (!buffer && pk.size())) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    pk.Start(buffer);
    auto* rec = reinterpret_cast<PRINTER_INFO_2W*>(buffer);
    for (size_t i = 0; i < qs.size(); ++i) {
        const Queue& q = qs[i];
        PRINTER_INFO_2W& r = rec[i];
        // Fields not set below, such as pDevMode and pSecurityDescriptor, reach the caller as null
        // or 0 instead of whatever its buffer held.
        std::memset(&r, 0, sizeof r);
        r.pServerName = pk.Put(q.server, true);
        r.pPrinterName = pk.Put(q.name);
        r.pShareName = pk.Put(q.share, true);
        r.pPortName = pk.Put(q.port);
        r.pDriverName = pk.Put(q.driver);
        r.pComment = pk.Put(q.comment, true);
        r.pLocation = pk.Put(q.location, true);
        r.pPrintProcessor = pk.Put(kProcessor);
        r.pDatatype = pk.Put(u"RAW");
        r.Attributes = q.attributes;
        r.Priority = 1;
        r.DefaultPriority = 1;
        r.Status = q.status;
        r.cJobs = q.jobs;
    }
    return TRUE;
}

// Picks the layout for a level that KnownLevel has accepted; levels 4 and 5 share PackBriefQueues.
BOOL PackQueues(const std::vector<Queue>& qs, DWORD level, LPBYTE buffer, DWORD cbBuf, LPDWORD needed) {
    return level == 2 ? PackQueues(qs, buffer, cbBuf, needed) : PackBriefQueues(qs, level, buffer, cbBuf, needed);
}

// The levels PackQueues can lay out. A new level needs a layout there as well, or it would be
// packed as level 5.
bool KnownLevel(DWORD level) { return level == 2 || level == 4 || level == 5; }

// Lets an error path of the BOOL calls be a single return. The printer-data calls return their
// code directly and do not use it.
BOOL Fail(DWORD err) {
    SetLastError(err);
    return FALSE;
}

// The printer-data key of a queue: the given key path without trailing "\".
bool DataKeyPath(const std::u16string& queue, LPCWSTR keyName, std::u16string& out) {
    // A null key name counts as empty and is refused below.
    std::u16string key = keyName ? std::u16string(keyName) : std::u16string();
    while (!key.empty() && key.back() == u'\\') key.pop_back();
    // After trimming, "A\B\" is accepted as "A\B", while "\A", "A\\B" and a lone "\" are refused.
    // Refusing an empty key matters most to DeletePrinterKeyWImpl, which deletes the whole tree at
    // the path built here.
    if (key.empty() || key.front() == u'\\' || key.find(u"\\\\") != std::u16string::npos) return false;
    out = Join(Join(kPrintersKey, queue), key);
    return true;
}


}  // namespace

namespace {

BOOL EnumPrintersWImpl(DWORD flags, LPWSTR name, DWORD level, LPBYTE buffer, DWORD cbBuf, LPDWORD needed, LPDWORD returned) {
    // Both counts are required and are zeroed before the other checks, so a call that fails later
    // does not leave old values in them.
    if (!needed || !returned) return Fail(ERROR_INVALID_PARAMETER);
    *needed = 0;
    *returned = 0;
    if (!KnownLevel(level)) return Fail(ERROR_INVALID_LEVEL);
    if (name && *name) return Fail(ERROR_INVALID_NAME);  // other servers are not reached
    std::vector<Queue> all, qs;
    DWORD err = Source().List(all);
    if (err != ERROR_SUCCESS) return Fail(err);
    for (auto& q : all) {
        bool connection = (q.attributes & PRINTER_ATTRIBUTE_NETWORK) != 0;
        // Each queue is either a connection or local and needs the flag of its own kind. With
        // neither flag set the call succeeds and returns no queues.
        if ((connection && (flags & PRINTER_ENUM_CONNECTIONS)) || (!connection && (flags & PRINTER_ENUM_LOCAL)))
            qs.push_back(std::move(q));
    }
    // When the buffer is short, needed holds the size for the selected queues and returned stays
    // 0.
    if (!PackQueues(qs, level, buffer, cbBuf, needed)) return FALSE;
    *returned = static_cast<DWORD>(qs.size());
    return TRUE;
}

BOOL OpenPrinterWImpl(LPWSTR name, HANDLE* printer, LPPRINTER_DEFAULTSW defaults) {
    if (!printer) return Fail(ERROR_INVALID_PARAMETER);
    *printer = nullptr;
    // With no defaults, or a DesiredAccess of 0, the handle gets PRINTER_ACCESS_USE. That lacks
    // PRINTER_ACCESS_ADMINISTER, so setting or deleting printer data through it ends in
    // ERROR_ACCESS_DENIED.
    DWORD access = defaults && defaults->DesiredAccess ? defaults->DesiredAccess : PRINTER_ACCESS_USE;
    auto h = std::make_unique<PrinterHandle>();
    h->access = access;
    std::u16string n = name ? std::u16string(name) : std::u16string();
    // The prefixes are matched exactly, with case, comma and closing space: ",XcvPort LPT1:" opens
    // the port "LPT1:". They are tested before the queue lookup, so such a name is not taken for a
    // queue.
    static const std::u16string xport = u",XcvPort ", xmon = u",XcvMonitor ";
    if (n.empty()) {
        // A null or empty name opens the server itself. The calls here that need a queue or a port
        // refuse such a handle with ERROR_INVALID_HANDLE; ClosePrinter accepts it.
        h->kind = PrinterHandle::Server;
    } else if (n.compare(0, xport.size(), xport) == 0) {
        h->kind = PrinterHandle::XcvPort;
        h->name = n.substr(xport.size());
    } else if (n.compare(0, xmon.size(), xmon) == 0) {
        h->kind = PrinterHandle::XcvMonitor;
        h->name = n.substr(xmon.size());
    } else if (n.compare(0, 2, u"\\\\") == 0) {
        return Fail(ERROR_INVALID_PRINTER_NAME);  // other print servers are not reached
    } else {
        Queue q;
        DWORD err = Source().Find(n, q);
        if (err != ERROR_SUCCESS) return Fail(err);
        h->kind = PrinterHandle::Printer;
        // Keeps the name Find returned and not the caller's text, so later lookups and registry
        // paths use the queue's own spelling.
        h->name = q.name;
    }
    if ((h->kind == PrinterHandle::XcvPort || h->kind == PrinterHandle::XcvMonitor) && h->name.empty())
        return Fail(ERROR_INVALID_PRINTER_NAME);
    if (h->kind == PrinterHandle::XcvPort && CurrentBackend() == Backend::Cups) {
        // The port tables follow CUPS's queues: bring them up to date first.
        std::vector<Queue> qs;
        // The list and its error code are both dropped. A failed refresh still opens the handle,
        // and XcvDataW answers ERROR_UNKNOWN_PORT if the port is not known then.
        Source().List(qs);
    }
    std::lock_guard<std::mutex> guard(handlesLock);
    // Inserted while h still owns the object, so if the insertion throws, the object is freed and
    // the caller keeps a null handle. Ownership passes to the set only with the release below.
    Handles().insert(h.get());
    *printer = reinterpret_cast<HANDLE>(h.release());
    return TRUE;
}

BOOL ClosePrinterImpl(HANDLE printer) {
    std::lock_guard<std::mutex> guard(handlesLock);
    auto* p = reinterpret_cast<PrinterHandle*>(printer);
    // Erasing decides whether the handle was live: a second close of the same handle finds nothing
    // to erase and fails instead of deleting twice.
    if (!Handles().erase(p)) return Fail(ERROR_INVALID_HANDLE);
    delete p;
    return TRUE;
}

BOOL GetPrinterWImpl(HANDLE printer, DWORD level, LPBYTE buffer, DWORD cbBuf, LPDWORD needed) {
    PrinterHandle h;
    if (!Lookup(printer, h) || h.kind != PrinterHandle::Printer) return Fail(ERROR_INVALID_HANDLE);
    if (!needed) return Fail(ERROR_INVALID_PARAMETER);
    if (!KnownLevel(level)) return Fail(ERROR_INVALID_LEVEL);
    Queue q;
    // The queue is read anew on each call, so a queue removed since the open gives Find's error
    // even though the handle is still open.
    DWORD err = Source().Find(h.name, q);
    if (err != ERROR_SUCCESS) return Fail(err);
    return PackQueues({q}, level, buffer, cbBuf, needed);
}

// The environment argument is ignored, and the answer names "Linux" whatever was asked for.
BOOL GetPrinterDriverWImpl(HANDLE printer, LPWSTR, DWORD level, LPBYTE buffer, DWORD cbBuf, LPDWORD needed) {
    PrinterHandle h;
    if (!Lookup(printer, h) || h.kind != PrinterHandle::Printer) return Fail(ERROR_INVALID_HANDLE);
    if (!needed) return Fail(ERROR_INVALID_PARAMETER);
    if (level != 2) return Fail(ERROR_INVALID_LEVEL);
    Queue q;
    DWORD err = Source().Find(h.name, q);
    if (err != ERROR_SUCCESS) return Fail(err);
    if (q.driver.empty()) return Fail(ERROR_UNKNOWN_PRINTER_DRIVER);
    const std::u16string env = u"Linux", empty;
    Packer pk(sizeof(DRIVER_INFO_2W), 1);
    // The three file paths are counted as empty texts, 2 bytes each, so their pointers lead to
    // empty strings and not to null. For a driver "PDF" the texts take 8 + 12 + 6 = 26 bytes after
    // the record. The texts put below must match this list.
    for (const std::u16string* s : std::initializer_list<const std::u16string*>{&q.driver, &env, &empty, &empty, &empty}) pk.Count(*s);
    *needed = static_cast<DWORD>(pk.size());
    if (!buffer || cbBuf < pk.size()) return Fail(ERROR_INSUFFICIENT_BUFFER);
    pk.Start(buffer);
    auto* r = reinterpret_cast<DRIVER_INFO_2W*>(buffer);
    r->cVersion = 3;
    r->pName = pk.Put(q.driver);
    r->pEnvironment = pk.Put(env);
    r->pDriverPath = pk.Put(empty);
    r->pDataFile = pk.Put(empty);
    r->pConfigFile = pk.Put(empty);
    return TRUE;
}

DWORD GetPrinterDataExWImpl(HANDLE printer, LPCWSTR keyName, LPCWSTR valueName, LPDWORD type, LPBYTE data, DWORD cbData,
                        LPDWORD needed) {
    PrinterHandle h;
    if (!Lookup(printer, h) || h.kind != PrinterHandle::Printer) return ERROR_INVALID_HANDLE;
    if (!needed) return ERROR_INVALID_PARAMETER;
    std::u16string path;
    if (!DataKeyPath(h.name, keyName, path)) return ERROR_INVALID_PARAMETER;
    Key k;
    // Whatever keeps the key from opening is reported as a missing value.
    if (k.Open(path) != ERROR_SUCCESS) return ERROR_FILE_NOT_FOUND;
    // cb goes in as the buffer's size and comes back as the value's size, which is what needed
    // receives.
    DWORD t = 0, cb = cbData;
    LONG rc = RegQueryValueExW(k.get(), valueName, nullptr, &t, data, &cb);
    if (type) *type = t;
    *needed = cb;
    // The registry call reports success when asked only for a size. Here a null buffer of length 0
    // gives ERROR_MORE_DATA, as a short buffer does, unless the value is empty.
    if (rc == ERROR_SUCCESS && !data && cbData == 0 && cb > 0) return ERROR_MORE_DATA;
    return static_cast<DWORD>(rc);
}

// The registry path of a handle's printer-data key; a Win32 code.
DWORD DataPath(HANDLE printer, LPCWSTR keyName, bool administer, std::u16string& path) {
    PrinterHandle h;
    if (!Lookup(printer, h) || h.kind != PrinterHandle::Printer) return ERROR_INVALID_HANDLE;
    if (administer && !(h.access & PRINTER_ACCESS_ADMINISTER)) return ERROR_ACCESS_DENIED;
    return DataKeyPath(h.name, keyName, path) ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}

DWORD SetPrinterDataExWImpl(HANDLE printer, LPCWSTR keyName, LPCWSTR valueName, DWORD type, const BYTE* data, DWORD cbData) {
    std::u16string path;
    if (DWORD rc = DataPath(printer, keyName, true, path)) return rc;
    Key k;
    // Creates the key rather than opening it, so the first value set under a key name does not
    // need the key to exist beforehand.
    LONG rc = k.Create(path);
    if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
    return static_cast<DWORD>(RegSetValueExW(k.get(), valueName, 0, type, data, cbData));
}

// The printer-data key of a handle, opened with sam; a Win32 code.
DWORD OpenDataKey(HANDLE printer, LPCWSTR keyName, REGSAM sam, bool administer, Key& k) {
    std::u16string path;
    if (DWORD rc = DataPath(printer, keyName, administer, path)) return rc;
    return k.Open(path, sam) == ERROR_SUCCESS ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

DWORD EnumPrinterDataExWImpl(HANDLE printer, LPCWSTR keyName, LPBYTE buffer, DWORD cbBuf, LPDWORD needed, LPDWORD returned) {
    if (!needed || !returned) return ERROR_INVALID_PARAMETER;
    *needed = *returned = 0;
    Key k;
    if (DWORD rc = OpenDataKey(printer, keyName, KEY_READ, false, k)) return rc;
    struct Value {
        std::u16string name;
        DWORD type;
        std::vector<BYTE> data;
    };
    // All values are read into memory first, because the total size must be known before anything
    // is placed in the caller's buffer.
    std::vector<Value> values;
    for (DWORD i = 0;; ++i) {
        char16_t name[16384];
        DWORD cchName = 16384, type = 0, cb = 0;
        // The first call has no data buffer and only learns the type and size; the second fetches
        // the bytes into a vector of that size.
        LONG rc = RegEnumValueW(k.get(), i, name, &cchName, nullptr, &type, nullptr, &cb);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        // An error part way drops what was gathered; needed and returned are still 0 at this
        // point.
        if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
        Value v{std::u16string(name, cchName), type, std::vector<BYTE>(cb)};
        // The first call replaced the capacity in cchName with the name's length, so it must be
        // set again or the name may not fit the second time.
        cchName = 16384;
        if ((rc = RegEnumValueW(k.get(), i, name, &cchName, nullptr, &type, v.data.data(), &cb)) != ERROR_SUCCESS)
            return static_cast<DWORD>(rc);
        // The second call reports how much it really wrote, which can be less than first
        // announced.
        v.data.resize(cb);
        values.push_back(std::move(v));
    }
    size_t size = values.size() * sizeof(PRINTER_ENUM_VALUESW);
    // Data is rounded up to an even length, 3 bytes taking 4, so that the next value's name starts
    // at an even offset as UTF-16 text needs. The copying loop must advance by the same amounts.
    for (const Value& v : values) size += (v.name.size() + 1) * sizeof(char16_t) + (v.data.size() + 1) / 2 * 2;
    *needed = static_cast<DWORD>(size);
    if (!buffer || cbBuf < size) return ERROR_MORE_DATA;
    auto* records = reinterpret_cast<PRINTER_ENUM_VALUESW*>(buffer);
    size_t next = values.size() * sizeof(PRINTER_ENUM_VALUESW);
    for (size_t i = 0; i < values.size(); ++i) {
        const Value& v = values[i];
        records[i].pValueName = reinterpret_cast<LPWSTR>(buffer + next);
        // A size in bytes with the NUL included: the name "Dpi" gives 8.
        records[i].cbValueName = static_cast<DWORD>((v.name.size() + 1) * sizeof(char16_t));
        std::memcpy(buffer + next, v.name.c_str(), records[i].cbValueName);
        next += records[i].cbValueName;
        records[i].dwType = v.type;
        records[i].cbData = static_cast<DWORD>(v.data.size());
        // A value without data gets a null pointer; its name is still listed.
        records[i].pData = v.data.empty() ? nullptr : buffer + next;
        if (!v.data.empty()) std::memcpy(buffer + next, v.data.data(), v.data.size());
        next += (v.data.size() + 1) / 2 * 2;
    }
    *returned = static_cast<DWORD>(values.size());
    return ERROR_SUCCESS;
}

DWORD EnumPrinterKeyWImpl(HANDLE printer, LPCWSTR keyName, LPWSTR subkeys, DWORD cbSubkey, LPDWORD needed) {
    if (!needed) return ERROR_INVALID_PARAMETER;
    *needed = 0;
    Key k;
    if (DWORD rc = OpenDataKey(printer, keyName, KEY_READ, false, k)) return rc;
    std::u16string list;
    // Builds a list of names each closed by a NUL, with one more NUL at the end. Subkeys "A" and
    // "BC" make 2 + 3 + 1 = 6 units, so needed is 12 bytes; with no subkeys it is 4.
    for (const std::u16string& name : k.Subkeys()) list += name + u'\0';
    list += u'\0';
    if (list.size() == 1) list += u'\0';  // an empty list is two NULs
    const size_t size = list.size() * sizeof(char16_t);
    *needed = static_cast<DWORD>(size);
    if (!subkeys || cbSubkey < size) return ERROR_MORE_DATA;
    std::memcpy(subkeys, list.data(), size);
    return ERROR_SUCCESS;
}

DWORD DeletePrinterDataExWImpl(HANDLE printer, LPCWSTR keyName, LPCWSTR valueName) {
    Key k;
    if (DWORD rc = OpenDataKey(printer, keyName, KEY_ALL_ACCESS, true, k)) return rc;
    const LONG rc = RegDeleteValueW(k.get(), valueName);
    // Any failure to delete is reported as a missing value.
    return rc == ERROR_SUCCESS ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

DWORD DeletePrinterKeyWImpl(HANDLE printer, LPCWSTR keyName) {
    std::u16string path;
    if (DWORD rc = DataPath(printer, keyName, true, path)) return rc;
    Key k;
    // The open checks that the key exists, so a missing one gives ERROR_FILE_NOT_FOUND whatever
    // RegDeleteTreeW would say.
    if (k.Open(path) != ERROR_SUCCESS) return ERROR_FILE_NOT_FOUND;
    // Removes the key with all its values and subkeys. The path is relative to HKEY_LOCAL_MACHINE.
    const LONG rc = RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str());
    return rc == ERROR_SUCCESS ? ERROR_SUCCESS : static_cast<DWORD>(rc);
}

// Text data in the ANSI code page as the UTF-16 the key keeps; other types as they are.
DWORD SetPrinterDataAImpl(HANDLE printer, LPCSTR valueName, DWORD type, const BYTE* data, DWORD cbData) {
    // A length without data is refused here because the text conversion below would read from the
    // null pointer.
    if (cbData && !data) return ERROR_INVALID_PARAMETER;
    const std::u16string name = valueName ? qv::ToUtf16(valueName) : std::u16string();
    if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ)
        return SetPrinterDataExWImpl(printer, kDriverDataKey, name.c_str(), type, data, cbData);
    const std::u16string text = qv::ToUtf16(std::string_view(reinterpret_cast<const char*>(data), cbData));
    // The length is taken from the converted text, not from cbData: the 3 bytes "abc" become 3
    // units, so 6 bytes are stored. Handle and rights are checked in the call made here.
    return SetPrinterDataExWImpl(printer, kDriverDataKey, name.c_str(), type, reinterpret_cast<const BYTE*>(text.data()),
                                 static_cast<DWORD>(text.size() * sizeof(char16_t)));
}

BOOL EnumJobsWImpl(HANDLE printer, DWORD firstJob, DWORD count, DWORD level, LPBYTE buffer, DWORD cbBuf, LPDWORD needed,
               LPDWORD returned) {
    PrinterHandle h;
    if (!Lookup(printer, h) || h.kind != PrinterHandle::Printer) return Fail(ERROR_INVALID_HANDLE);
    if (!needed || !returned) return Fail(ERROR_INVALID_PARAMETER);
    *needed = 0;
    *returned = 0;
    if (level != 1) return Fail(ERROR_INVALID_LEVEL);
    std::vector<Job> all;
    DWORD err = Source().Jobs(h.name, all);
    if (err != ERROR_SUCCESS) return Fail(err);
    std::vector<Job> js;
    // firstJob is a 0-based index into the source's list, not a job id. Of 5 jobs, firstJob 3 and
    // count 10 give the last two; a firstJob past the end gives none, and the call still succeeds.
    for (size_t i = firstJob; i < all.size() && js.size() < count; ++i) js.push_back(all[i]);
    Packer pk(sizeof(JOB_INFO_1W), js.size());
    // All six texts become null when empty. The Put calls below must cover the same six with the
    // same flag.
    for (const auto& j : js)
        for (const std::u16string* s : std::initializer_list<const std::u16string*>{&j.printer, &j.machine, &j.user, &j.document, &j.datatype, &j.statusText}) pk.Count(*s, true);
    *needed = static_cast<DWORD>(pk.size());
    if (cbBuf < pk.size() || (!buffer && pk.size())) return Fail(ERROR_INSUFFICIENT_BUFFER);
    pk.Start(buffer);
    auto* rec = reinterpret_cast<JOB_INFO_1W*>(buffer);
    for (size_t i = 0; i < js.size(); ++i) {
        const Job& j = js[i];
        JOB_INFO_1W& r = rec[i];
        std::memset(&r, 0, sizeof r);
        r.JobId = j.id;
        r.pPrinterName = pk.Put(j.printer, true);
        r.pMachineName = pk.Put(j.machine, true);
        r.pUserName = pk.Put(j.user, true);
        r.pDocument = pk.Put(j.document, true);
        r.pDatatype = pk.Put(j.datatype, true);
        r.pStatus = pk.Put(j.statusText, true);
        r.Status = j.status;
        r.Priority = j.priority;
        // The position the source gives, not the index within the returned part of the list.
        r.Position = j.position;
        r.TotalPages = j.totalPages;
        r.PagesPrinted = j.pagesPrinted;
        // Submission time in UTC; it is not converted to local time.
        r.Submitted = UtcSystemTime(j.submitted);
    }
    *returned = static_cast<DWORD>(js.size());
    return TRUE;
}

BOOL XcvDataWImpl(HANDLE xcv, LPCWSTR dataName, LPBYTE input, DWORD cbInput, LPBYTE output, DWORD cbOutput, LPDWORD needed,
              LPDWORD status) {
    PrinterHandle h;
    // Results come on two levels. FALSE means the request itself was unusable: a wrong handle or a
    // missing pointer. Otherwise the call returns TRUE and the command's own outcome, failure
    // included, is in status, so a caller must check both.
    if (!Lookup(xcv, h) || (h.kind != PrinterHandle::XcvPort && h.kind != PrinterHandle::XcvMonitor))
        return Fail(ERROR_INVALID_HANDLE);
    if (!dataName || !needed || !status) return Fail(ERROR_INVALID_PARAMETER);
    *needed = 0;
    std::u16string cmd(dataName);
    // Monitor handles can be opened, but each command on them is answered with
    // ERROR_NOT_SUPPORTED.
    if (h.kind != PrinterHandle::XcvPort) {
        *status = ERROR_NOT_SUPPORTED;
        return TRUE;
    }
    if (cmd == u"GetUriAddress") {
        std::u16string addr = UriAddressOfPort(h.name);
        if (addr.empty()) {
            *status = ERROR_UNKNOWN_PORT;
            return TRUE;
        }
        std::u16string answer = u"PORT://./" + addr;
        // Size in bytes with the NUL: the prefix has 9 characters, so an address of 8 gives (9 + 8
        // + 1) * 2 = 36. It is stored in needed before the buffer test, so a first call can ask
        // for the size.
        DWORD cb = static_cast<DWORD>((answer.size() + 1) * sizeof(char16_t));
        *needed = cb;
        if (!output || cbOutput < cb) {
            *status = ERROR_INSUFFICIENT_BUFFER;
            return TRUE;
        }
        std::memcpy(output, answer.c_str(), cb);
        *status = ERROR_SUCCESS;
        return TRUE;
    }
    if (cmd == u"GetConfigInfo") {
        CONFIG_INFO_DATA_1 in{};
        // The request structure must be there in full; bytes beyond it are ignored.
        if (!input || cbInput < sizeof in) {
            *status = ERROR_INVALID_PARAMETER;
            return TRUE;
        }
        // Copied out instead of read through a cast pointer, as the caller's byte buffer need not
        // be aligned for the structure.
        std::memcpy(&in, input, sizeof in);
        if (in.dwVersion != 1) {
            *status = ERROR_INVALID_LEVEL;
            return TRUE;
        }
        PORT_DATA_1 pd;
        if (!TcpPortConfig(h.name, pd)) {
            *status = ERROR_UNKNOWN_PORT;
            return TRUE;
        }
        *needed = sizeof pd;
        // By now needed holds the structure's size; the refusals above leave it 0.
        if (!output || cbOutput < sizeof pd) {
            *status = ERROR_INSUFFICIENT_BUFFER;
            return TRUE;
        }
        std::memcpy(output, &pd, sizeof pd);
        *status = ERROR_SUCCESS;
        return TRUE;
    }
    *status = ERROR_INVALID_FUNCTION;
    return TRUE;
}

}  // namespace

// Nothing thrown inside (out of memory) crosses the C boundary.
template <class F> BOOL Guarded(F&& f) {
    // f runs at once, inside the caller's frame, so the lambdas may capture the arguments by
    // reference. When something is thrown, unwinding first releases locks and owned objects, and
    // then any exception, whatever its type, is reported as lack of memory.
    try {
        return f();
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}
template <class F> DWORD GuardedCode(F&& f) {
    // The same barrier for calls that return their error code; it leaves the thread's last error
    // alone.
    try {
        return f();
    } catch (...) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

extern "C" {
BOOL EnumPrintersW(DWORD flags, LPWSTR name, DWORD level, LPBYTE buffer, DWORD cbBuf, LPDWORD needed, LPDWORD returned) {
    return Guarded([&] { return EnumPrintersWImpl(flags, name, level, buffer, cbBuf, needed, returned); });
}
BOOL OpenPrinterW(LPWSTR name, HANDLE* printer, LPPRINTER_DEFAULTSW defaults) {
    return Guarded([&] { return OpenPrinterWImpl(name, printer, defaults); });
}
BOOL ClosePrinter(HANDLE printer) { return Guarded([&] { return ClosePrinterImpl(printer); }); }
BOOL GetPrinterW(HANDLE printer, DWORD level, LPBYTE buffer, DWORD cbBuf, LPDWORD needed) {
    return Guarded([&] { return GetPrinterWImpl(printer, level, buffer, cbBuf, needed); });
}
BOOL GetPrinterDriverW(HANDLE printer, LPWSTR env, DWORD level, LPBYTE buffer, DWORD cbBuf, LPDWORD needed) {
    return Guarded([&] { return GetPrinterDriverWImpl(printer, env, level, buffer, cbBuf, needed); });
}
DWORD GetPrinterDataExW(HANDLE printer, LPCWSTR keyName, LPCWSTR valueName, LPDWORD type, LPBYTE data, DWORD cbData,
                        LPDWORD needed) {
    return GuardedCode([&] { return GetPrinterDataExWImpl(printer, keyName, valueName, type, data, cbData, needed); });
}
DWORD SetPrinterDataExW(HANDLE printer, LPCWSTR keyName, LPCWSTR valueName, DWORD type, const BYTE* data, DWORD cbData) {
    return GuardedCode([&] { return SetPrinterDataExWImpl(printer, keyName, valueName, type, data, cbData); });
}
DWORD GetPrinterDataW(HANDLE printer, LPCWSTR valueName, LPDWORD type, LPBYTE data, DWORD cbData, LPDWORD needed) {
    // The form without a key name reads from the fixed key "PrinterDriverData", the one
    // SetPrinterDataA writes to, so a value set there is found here.
    return GuardedCode([&] { return GetPrinterDataExWImpl(printer, kDriverDataKey, valueName, type, data, cbData, needed); });
}
DWORD EnumPrinterDataExW(HANDLE printer, LPCWSTR keyName, LPBYTE buffer, DWORD cbBuf, LPDWORD needed, LPDWORD returned) {
    return GuardedCode([&] { return EnumPrinterDataExWImpl(printer, keyName, buffer, cbBuf, needed, returned); });
}
DWORD EnumPrinterKeyW(HANDLE printer, LPCWSTR keyName, LPWSTR subkeys, DWORD cbSubkey, LPDWORD needed) {
    return GuardedCode([&] { return EnumPrinterKeyWImpl(printer, keyName, subkeys, cbSubkey, needed); });
}
DWORD DeletePrinterDataExW(HANDLE printer, LPCWSTR keyName, LPCWSTR valueName) {
    return GuardedCode([&] { return DeletePrinterDataExWImpl(printer, keyName, valueName); });
}
DWORD DeletePrinterKeyW(HANDLE printer, LPCWSTR keyName) {
    return GuardedCode([&] { return DeletePrinterKeyWImpl(printer, keyName); });
}
DWORD SetPrinterDataA(HANDLE printer, LPCSTR valueName, DWORD type, const BYTE* data, DWORD cbData) {
    return GuardedCode([&] { return SetPrinterDataAImpl(printer, valueName, type, data, cbData); });
}
BOOL EnumJobsW(HANDLE printer, DWORD firstJob, DWORD count, DWORD level, LPBYTE buffer, DWORD cbBuf, LPDWORD needed,
               LPDWORD returned) {
    return Guarded([&] { return EnumJobsWImpl(printer, firstJob, count, level, buffer, cbBuf, needed, returned); });
}
BOOL XcvDataW(HANDLE xcv, LPCWSTR dataName, LPBYTE input, DWORD cbInput, LPBYTE output, DWORD cbOutput, LPDWORD needed,
              LPDWORD status) {
    return Guarded([&] { return XcvDataWImpl(xcv, dataName, input, cbInput, output, cbOutput, needed, status); });
}
}  // extern "C"
