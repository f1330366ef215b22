// The registry's storage: one SQLite database per hive, one connection per
// thread and hive with its prepared statements, and the write transaction
// that records every change for the change watcher.
#pragma once
#include <sqlite3.h>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>
#include "base/types.h"

namespace qv::reg {

// This thread's T. A call after the thread's own copy was destroyed (an exit
// handler, or another thread-local's destructor, running after it) gets a
// second copy, made then, instead of freed storage; the thread's end
// destroys that one too, and a call after that keeps a last one.
template <class T, class Tag = T>
T& ThreadObject() {
    thread_local int ended = 0;
    struct First {
        T obj{};
        ~First() { ended = 1; }
    };
    struct Second {
        T obj{};
        ~Second() { ended = 2; }
    };
    if (ended == 0) [[likely]] {
        thread_local First first;
        return first.obj;
    }
    if (ended == 1) {
        thread_local Second second;
        return second.obj;
    }
    thread_local T* last = nullptr;
    if (!last) last = new T{};
    return *last;
}

enum class HiveKind { Machine, User };

struct Hive {
    std::string file;  // absolute path of the database
    HiveKind kind;
    bool ready = false;  // schema checked by this process
};

// The hive database of the folder the environment names now (QV_ROOT or
// XDG_DATA_HOME); cached per path, never freed. Null when the folder cannot be made.
Hive* HiveFor(HiveKind kind);
// The same for the folder RegistryFolder gave.
Hive* HiveFor(HiveKind kind, const std::string& folder);
// The registry folder the environment names now, into out (its storage reused).
void RegistryFolder(std::string& out);

// Names compare by their upper-cased UTF-16 code units (case-insensitive,
// case-preserving); the folded form is what the database indexes.
std::u16string Fold(std::u16string_view s);
std::string FoldUtf8(std::u16string_view s);

enum Stmt {
    kFindKey,        // id by folded path
    kFindKeyUnder,   // id by folded path, only when parent id ?2 still exists
    kKeyExists,      // 1 when id exists
    kGetValue,       // type, data by key and folded name
    kSetValue,       // upsert
    kDelValue,
    kInsertKey,
    kTouchKey,       // mtime
    kCountChildren,
    kEnumKeys,       // name, class, mtime of children in name order
    kEnumValues,     // name, type, data in insertion order
    kKeyInfo,        // class, mtime
    kSeq,            // current change counter
    kSeqBump,
    kLogInsert,
    kLogSince,
    kPruned,
    kStmtCount
};

// Values this thread read lately, valid while the database is unchanged.
// SQLite's shared WAL index header changes with every commit of any
// process, so an identical header means the cached answers still hold.
struct ValueCache {
    static constexpr size_t kHeaderBytes = 48;  // the first copy of the WAL index header
    struct Entry {
        LONG rc;  // ERROR_SUCCESS or ERROR_FILE_NOT_FOUND (on a live key)
        DWORD type;
        std::string data;
    };
    const volatile unsigned char* shm = nullptr;  // region 0 of the connection's WAL index
    bool wal = false;                             // the database is in WAL mode and has been read
    bool valid = false;
    unsigned char tag[kHeaderBytes] = {};
    std::unordered_map<std::string, Entry> entries;
};

struct Conn {
    sqlite3* db = nullptr;
    Hive* hive = nullptr;
    unsigned gen = 0;
    sqlite3_stmt* st[kStmtCount] = {};
    ValueCache cache;
};

// Reads the WAL index header of the connection into out; false when it has none (yet).
bool ReadChangeHeader(Conn* c, unsigned char* out);

// This thread's connection to the hive (opened and prepared on first use).
// Null when the database cannot be opened.
Conn* ConnFor(Hive* h);

// A prepared statement, reset and cleared for new bindings; reset again on scope exit.
class Query {
public:
    Query(Conn* c, Stmt s);
    ~Query();
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;
    Query& Bind(int i, int64_t v);
    Query& Bind(int i, const std::string& v);
    Query& BindBlob(int i, const void* p, size_t n);
    // SQLITE_ROW, SQLITE_DONE or an error (busy is retried).
    int Step();
    int64_t Int(int col);
    std::string Text(int col);
    std::string Blob(int col);
    sqlite3_stmt* raw() { return st_; }
private:
    sqlite3_stmt* st_;
};

// Kinds of change recorded for the watcher (the notify filter bits, and a key's removal).
constexpr int kChangeName = 0x1;
constexpr int kChangeValue = 0x4;
constexpr int kChangeDeleted = 0x100;

// One write transaction (BEGIN IMMEDIATE, waiting for other writers).
class WriteTx {
public:
    explicit WriteTx(Conn* c) : c_(c) {}
    ~WriteTx();
    LONG Begin();
    void Log(const std::string& foldedPath, int kind) { log_.push_back({foldedPath, kind}); }
    LONG Commit();
private:
    Conn* c_;
    bool open_ = false;
    struct Entry { std::string path; int kind; };
    std::vector<Entry> log_;
};

int64_t NowFileTime();
LONG MapSqlError(int rc, bool writing);
// Runs sql (no results) on the connection, retrying while busy.
int Exec(Conn* c, const char* sql);

// Wakes this process's change watcher at once (after a local commit).
void PokeWatcher();

}  // namespace qv::reg
