// Hive databases, per-thread connections and write transactions.
#include "registry/store.h"

#include <locale.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "base/strconv.h"

namespace qv::reg {

// Defined by the watcher and the handle table; called around fork.
void WatcherForkPrepare();
void WatcherForkParent();
void WatcherForkChild();
void HandlesForkPrepare();
void HandlesForkParent();
void HandlesForkChild();

namespace {

// Bumped in a forked child: connections inherited from the parent must not be used there.
std::atomic<unsigned> g_gen{1};
// Bumped when the registry folder changes (a test's new QV_ROOT): threads then
// close their connections to databases that are gone.
std::atomic<unsigned> g_epoch{1};

// The mutex guards byFile, current and the ready flag of each Hive. current holds the database
// path last set up for a kind, at index 0 for machine and 1 for user, the same numbering HiveFor
// uses.
struct Hives {
    std::mutex mu;
    std::map<std::string, std::unique_ptr<Hive>> byFile;
    std::string current[2];
};
Hives& hives() {
    static Hives* h = new Hives;  // outlives every thread, exit included
    return *h;
}

// The locks are taken in the order hives, handles, watcher and released in reverse after the fork.
// Without this a fork could copy hives().mu while another thread holds it, and the child, which
// lacks that thread, would wait on it forever.
void ForkPrepare() {
    hives().mu.lock();
    HandlesForkPrepare();
    WatcherForkPrepare();
}
void ForkParent() {
    WatcherForkParent();
    HandlesForkParent();
    hives().mu.unlock();
}
void ForkChild() {
    WatcherForkChild();
    HandlesForkChild();
    hives().mu.unlock();
    // Each Conn keeps the generation it was opened in. After a first fork the child counts 2, so
    // ConnFor drops a Conn marked 1 from its list and Close refuses to touch it.
    g_gen.fetch_add(1);
}
std::once_flag g_atfork;

// Indexed by Stmt, so the order must follow the enum: kGetValue is 3 and picks the fourth
// statement. The upsert is one entry made of two joined literals. It replaces type and data but
// not id or name, so an overwritten value keeps its first spelling and its place in kEnumValues.
const char* const kSql[kStmtCount] = {
    "SELECT id FROM keys WHERE path=?1",
    "SELECT id FROM keys WHERE path=?1 AND EXISTS(SELECT 1 FROM keys WHERE id=?2)",
    "SELECT 1 FROM keys WHERE id=?1",
    "SELECT type, data FROM vals WHERE key=?1 AND fold=?2",
    "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
    "ON CONFLICT(key, fold) DO UPDATE SET type=excluded.type, data=excluded.data",
    "DELETE FROM vals WHERE key=?1 AND fold=?2",
    "INSERT INTO keys(parent, name, fold, path, class, mtime) VALUES(?1, ?2, ?3, ?4, ?5, ?6)",
    "UPDATE keys SET mtime=?2 WHERE id=?1",
    "SELECT count(*) FROM keys WHERE parent=?1",
    "SELECT name, class, mtime, id FROM keys WHERE parent=?1 ORDER BY fold",
    "SELECT name, type, data FROM vals WHERE key=?1 ORDER BY id",
    "SELECT class, mtime FROM keys WHERE id=?1",
    "SELECT v FROM meta WHERE k='seq'",
    "UPDATE meta SET v=v+1 WHERE k='seq' RETURNING v",
    "INSERT INTO log(seq, path, kind, t) VALUES(?1, ?2, ?3, ?4)",
    "SELECT seq, path, kind FROM log WHERE seq>?1 ORDER BY seq",
    "SELECT v FROM meta WHERE k='pruned'",
};

// Running this on a filled database changes nothing that exists: IF NOT EXISTS passes over the
// tables and indexes, and OR IGNORE keeps the counters at their present values. AUTOINCREMENT
// keeps the id of a deleted key from being given to a later one.
const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL,"
    " name TEXT NOT NULL, fold TEXT NOT NULL, path TEXT NOT NULL UNIQUE, class TEXT, mtime INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS keys_parent ON keys(parent, fold);"
    "CREATE TABLE IF NOT EXISTS vals(id INTEGER PRIMARY KEY, key INTEGER NOT NULL, name TEXT NOT NULL,"
    " fold TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, fold));"
    "CREATE TABLE IF NOT EXISTS meta(k TEXT PRIMARY KEY, v INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS log(seq INTEGER NOT NULL, path TEXT NOT NULL, kind INTEGER NOT NULL, t INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS log_seq ON log(seq);"
    "INSERT OR IGNORE INTO meta(k, v) VALUES('seq', 0), ('pruned', 0), ('version', 1);";

// Makes each prefix in turn: "/a/b" gives an empty prefix, which is skipped, then "/a", then
// "/a/b". EEXIST is accepted, so two processes may do this at once, but it is also the answer for
// a plain file of that name, hence the stat at the end.
bool MakeDirs(const std::string& path) {
    std::string cur;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        cur = path.substr(0, j);
        if (!cur.empty() && mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return false;
        i = j + 1;
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// A variable set to the empty string counts as unset. QV_ROOT=/t gives "/t/registry"; with just
// HOME=/home/u the result is "/home/u/.local/share/qv/registry".
void RegistryFolder(std::string& out) {
    const char* root = getenv("QV_ROOT");
    if (root && *root) {
        out.assign(root).append("/registry");
        return;
    }
    const char* data = getenv("XDG_DATA_HOME");
    if (data && *data) {
        out.assign(data);
    } else {
        const char* home = getenv("HOME");
        out.assign(home && *home ? home : "/tmp").append("/.local/share");
    }
    out.append("/qv/registry");
}

namespace {

// The hive this thread found last, per kind, and the folder it is in.
struct LastHive {
    // The pointer counts only for this folder. When the environment names another one, HiveFor
    // misses here and goes to the shared table.
    std::string folder;
    Hive* hive = nullptr;
};
struct LastHives {
    LastHive kind[2];
};

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool Busy(int rc) {
    // The low byte is the primary result code, so extended codes match too: SQLITE_BUSY_SNAPSHOT
    // is 517, and 517 & 0xFF is 5, SQLITE_BUSY.
    rc &= 0xFF;
    return rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
}

// Busy answers the busy handler did not wait out (a snapshot conflict,
// recovery by another process) are retried this long before giving up.
constexpr auto kBusyRetryFor = std::chrono::seconds(15);

template <typename Fn>
int RetryBusy(Fn fn) {
    // The deadline is looked at after each try, so fn runs at least once, and a last try begun
    // just before the deadline may still wait out the connection's own busy timeout. fn must be
    // fit to run again from its start.
    auto deadline = std::chrono::steady_clock::now() + kBusyRetryFor;
    for (;;) {
        int rc = fn();
        if (!Busy(rc) || std::chrono::steady_clock::now() >= deadline) return rc;
        SleepMs(10);
    }
}

// Creates the tables and the keys every installation has, once per process and file.
bool InitSchema(Conn* c) {
    // The journal mode has to change before the transaction begins, as SQLite does not switch to
    // WAL inside one.
    if (Exec(c, "PRAGMA journal_mode=WAL") != SQLITE_OK) return false;
    WriteTx tx(c);
    if (tx.Begin() != ERROR_SUCCESS) return false;
    // Each early return from here on leaves tx uncommitted, and its destructor rolls back, so
    // other processes see either the whole schema with its keys or none of it.
    if (sqlite3_exec(c->db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    const bool machine = c->hive->kind == HiveKind::Machine;
    const char* sw = machine ? "SOFTWARE" : "Software";
    char sql[512];
    // The root key takes id 1 with an empty path, and SOFTWARE hangs below it. Classes looks its
    // parent's id up by path, since that row may have been there already under another id. The
    // unique path turns a repeated insert into nothing. Only the shown name differs by hive kind;
    // the folded one is the same.
    snprintf(sql, sizeof sql,
             "INSERT OR IGNORE INTO keys(id, parent, name, fold, path, mtime) VALUES(1, 0, '', '', '', %lld);"
             "INSERT OR IGNORE INTO keys(parent, name, fold, path, mtime) VALUES(1, '%s', 'SOFTWARE', 'SOFTWARE', %lld);"
             "INSERT OR IGNORE INTO keys(parent, name, fold, path, mtime) "
             " SELECT id, 'Classes', 'CLASSES', 'SOFTWARE\\CLASSES', %lld FROM keys WHERE path='SOFTWARE';",
             (long long)NowFileTime(), sw, (long long)NowFileTime(), (long long)NowFileTime());
    if (sqlite3_exec(c->db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    return tx.Commit() == ERROR_SUCCESS;
}

// True when InitSchema would change nothing in the database: in WAL mode,
// every table and index there, the counters and the keys every
// installation has present. Only reads, so a start takes no write lock.
bool SchemaComplete(Conn* c) {
    const char* sql =
        "SELECT (SELECT count(*) FROM sqlite_master WHERE (type='table' AND name IN ('keys', 'vals', 'meta', 'log'))"
        " OR (type='index' AND name IN ('keys_parent', 'log_seq'))) = 6"
        " AND (SELECT count(*) FROM meta WHERE k IN ('seq', 'pruned', 'version')) = 3"
        " AND EXISTS(SELECT 1 FROM keys WHERE id=1 OR path='')"
        " AND EXISTS(SELECT 1 FROM keys WHERE path='SOFTWARE')"
        " AND EXISTS(SELECT 1 FROM keys WHERE path='SOFTWARE\\CLASSES')";
    sqlite3_stmt* st = nullptr;
    bool complete = false;
    if (sqlite3_prepare_v2(c->db, "PRAGMA journal_mode", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
        const unsigned char* mode = sqlite3_column_text(st, 0);
        complete = mode && strcmp(reinterpret_cast<const char*>(mode), "wal") == 0;
    }
    sqlite3_finalize(st);
    st = nullptr;
    if (complete) {
        // A missing table makes the prepare itself fail, because the query names meta and keys
        // directly. That counts as incomplete, just like a wrong count, and Open then runs
        // InitSchema.
        complete = sqlite3_prepare_v2(c->db, sql, -1, &st, nullptr) == SQLITE_OK &&
                   RetryBusy([&] {
                       int rc = sqlite3_step(st);
                       if (Busy(rc)) sqlite3_reset(st);
                       return rc;
                   }) == SQLITE_ROW &&
                   sqlite3_column_int(st, 0) == 1;
        sqlite3_finalize(st);
    }
    return complete;
}

// Statements are finalized before the connection: sqlite3_close_v2 would otherwise keep the
// database open behind the scenes until the last of them is gone.
void Close(Conn* c) {
    if (c->gen != g_gen.load()) return;  // a parent's connection after fork: leave it alone
    for (auto* s : c->st)
        if (s) sqlite3_finalize(s);
    sqlite3_close_v2(c->db);
    delete c;
}

// Owned by one thread and reached through ThreadObject, so the list needs no lock. epoch starts at
// 0 while g_epoch starts at 1, so a thread's first ConnFor sweeps an empty list.
struct ThreadConns {
    std::vector<Conn*> list;
    unsigned epoch = 0;
    ~ThreadConns() {
        for (Conn* c : list) Close(c);
    }
    // Closes connections to databases whose file has been removed.
    void Sweep() {
        for (size_t i = 0; i < list.size();) {
            struct stat st;
            // Erasing moves the next connection into slot i, so i advances only when the entry
            // stays.
            if (stat(list[i]->hive->file.c_str(), &st) != 0) {
                Close(list[i]);
                list.erase(list.begin() + i);
            } else {
                ++i;
            }
        }
    }
};

// SQLite's page cache starts each connection with a block of pages made up
// front, which a start pays for page by page though a registry read needs
// a few; without it pages are allocated as they are read.
void ConfigureLibrary() {
    static std::once_flag once;
    // sqlite3_config works only before the library is initialized, which opening a database does,
    // so Open calls this first. The result is ignored: a refusal just leaves the default cache.
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0); });
}

Conn* Open(Hive* h) {
    struct stat before;
    // Must be asked before sqlite3_open_v2, which creates the file. A Hive outlives its file, so
    // ready may still be true from a database since deleted; fresh then forces the schema to be
    // built again.
    const bool fresh = stat(h->file.c_str(), &before) != 0;
    ConfigureLibrary();
    sqlite3* db = nullptr;
    // NOMUTEX turns off SQLite's own locking of the connection. That holds up because each Conn
    // sits in one thread's list and is handed out to that thread by ConnFor.
    int rc = sqlite3_open_v2(h->file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite may hand back a handle even when opening fails, and it has to be closed as well.
        sqlite3_close_v2(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    auto* c = new Conn;
    c->db = db;
    c->hive = h;
    c->gen = g_gen.load();
    bool ready;
    {
        std::lock_guard<std::mutex> lk(hives().mu);
        ready = h->ready;
    }
    // The check runs outside the lock, as it may wait on the database. Two threads can therefore
    // both check, or both run InitSchema, which is harmless since its statements can be repeated.
    if (!ready && !fresh && SchemaComplete(c)) {
        std::lock_guard<std::mutex> lk(hives().mu);
        ready = h->ready = true;
    }
    if (!ready || fresh) {
        if (!InitSchema(c)) {
            sqlite3_close_v2(db);
            delete c;
            return nullptr;
        }
        std::lock_guard<std::mutex> lk(hives().mu);
        h->ready = true;
    }
    // A first read opens the WAL index, which the value cache then watches.
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
        const unsigned char* mode = sqlite3_column_text(st, 0);
        c->cache.wal = mode && strcmp(reinterpret_cast<const char*>(mode), "wal") == 0;
    }
    sqlite3_finalize(st);
    if (c->cache.wal) {
        // The query's scope ends before Open returns, which resets the statement and ends its read
        // transaction. If the read fails, wal goes back to false and ReadChangeHeader reports no
        // header.
        Query q(c, kSeq);
        c->cache.wal = q.Step() == SQLITE_ROW;
    }
    return c;
}

}  // namespace

Hive* HiveFor(HiveKind kind) {
    // The tag type gives this string its own slot per thread, apart from other ThreadObject
    // strings, so its storage is reused from call to call.
    std::string& folder = ThreadObject<std::string, struct HiveForFolder>();
    RegistryFolder(folder);
    return HiveFor(kind, folder);
}

Hive* HiveFor(HiveKind kind, const std::string& folder) {
    std::call_once(g_atfork, [] { pthread_atfork(ForkPrepare, ForkParent, ForkChild); });
    const int slotKind = kind == HiveKind::Machine ? 0 : 1;
    // Hives are never freed: the one found for the same folder before is the one the table holds.
    LastHive& last = ThreadObject<LastHives>().kind[slotKind];
    // The usual path takes no lock; only a new folder or a thread's first request gets past this
    // line.
    if (last.hive && last.folder == folder) return last.hive;
    std::string file = folder + (kind == HiveKind::Machine ? "/machine.db" : "/user.db");
    Hives& hs = hives();
    {
        std::lock_guard<std::mutex> lk(hs.mu);
        auto it = hs.byFile.find(file);
        if (it != hs.byFile.end()) {
            last = {folder, it->second.get()};
            return last.hive;
        }
    }
    // Folders are made with the lock released, so slow disk work holds up no other thread. Another
    // thread may add the same file meanwhile, which is why the table is asked again below and a
    // filled slot is kept.
    if (!MakeDirs(folder)) return nullptr;
    std::lock_guard<std::mutex> lk(hs.mu);
    if (hs.current[slotKind] != file) {
        hs.current[slotKind] = file;
        // The first hive of each kind bumps the epoch too, since current starts empty. That costs
        // each thread one sweep, which closes only connections whose file is gone.
        g_epoch.fetch_add(1);
    }
    auto& slot = hs.byFile[file];
    if (!slot) {
        slot = std::make_unique<Hive>();
        slot->file = file;
        slot->kind = kind;
    }
    last = {folder, slot.get()};
    return slot.get();
}

Conn* ConnFor(Hive* h) {
    // Lets a null result of HiveFor be passed straight in.
    if (!h) return nullptr;
    unsigned gen = g_gen.load(std::memory_order_relaxed);
    unsigned epoch = g_epoch.load(std::memory_order_relaxed);
    ThreadConns& conns = ThreadObject<ThreadConns>();
    if (conns.epoch != epoch) {
        conns.epoch = epoch;
        conns.Sweep();
    }
    auto& list = conns.list;
    for (size_t i = 0; i < list.size(); ++i) {
        Conn* c = list[i];
        if (c->hive != h) continue;
        // At most one connection per hive is in the list, so the search stops at the first match,
        // whether it is returned or dropped and replaced by a new one.
        if (c->gen == gen) return c;
        list.erase(list.begin() + i);  // inherited across fork: abandon without closing
        break;
    }
    Conn* c = Open(h);
    if (c) list.push_back(c);
    return c;
}

// --- case folding ----------------------------------------------------------

namespace {
// Maps each UTF-16 unit to one unit. Surrogates map to themselves, so characters beyond U+FFFF
// compare exactly, and a result that needs more than 16 bits is ignored. If the locale cannot be
// made, only a to z are folded.
struct UpperTable {
    char16_t map[0x10000];
    UpperTable() {
        locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
        for (uint32_t c = 0; c < 0x10000; ++c) {
            uint32_t u = c;
            if (c >= 'a' && c <= 'z') u = c - 32;
            else if (c >= 0x80 && (c < 0xD800 || c > 0xDFFF) && loc) {
                wint_t w = towupper_l((wint_t)c, loc);
                if (w < 0x10000) u = (uint32_t)w;
            }
            map[c] = (char16_t)u;
        }
        if (loc) freelocale(loc);
    }
};
const UpperTable& upper() {
    static const UpperTable* t = new UpperTable;
    return *t;
}
}  // namespace

std::u16string Fold(std::u16string_view s) {
    // The table costs a 64K-character pass to make: ASCII names, nearly all
    // of them, never need it.
    const UpperTable* t = nullptr;
    // Folding never changes the length, as each unit is replaced in place: "Aé" becomes "AÉ", the
    // second unit going from 0xE9 to 0xC9 by the table.
    std::u16string out(s);
    for (auto& ch : out) {
        if (ch < 0x80) {
            if (ch >= u'a' && ch <= u'z') ch = static_cast<char16_t>(ch - 32);
        } else {
            if (!t) t = &upper();
            ch = t->map[ch];
        }
    }
    return out;
}

std::string FoldUtf8(std::u16string_view s) { return ToUtf8(Fold(s)); }

// --- statements --------------------------------------------------------------

Query::Query(Conn* c, Stmt s) {
    // Prepared on first use and kept in the Conn for later queries. Two live Query objects for the
    // same Stmt on one connection would share a statement, and the end of one would reset the
    // other. A failed prepare leaves st_ null, which Step answers with SQLITE_ERROR.
    if (!c->st[s]) sqlite3_prepare_v3(c->db, kSql[s], -1, SQLITE_PREPARE_PERSISTENT, &c->st[s], nullptr);
    st_ = c->st[s];
}
Query::~Query() {
    if (st_) {
        // The reset also ends the read the statement holds open; left pending, it would pin an old
        // snapshot of the database.
        sqlite3_reset(st_);
        sqlite3_clear_bindings(st_);
    }
}
Query& Query::Bind(int i, int64_t v) {
    if (st_) sqlite3_bind_int64(st_, i, v);
    return *this;
}
Query& Query::Bind(int i, const std::string& v) {
    if (st_) sqlite3_bind_text(st_, i, v.data(), (int)v.size(), SQLITE_TRANSIENT);
    return *this;
}
Query& Query::BindBlob(int i, const void* p, size_t n) {
    static const char empty = 0;
    // A null pointer would bind SQL NULL, which the data column refuses, so an empty value is
    // bound as zero bytes at a valid address.
    if (st_) sqlite3_bind_blob(st_, i, n ? p : &empty, (int)n, SQLITE_TRANSIENT);
    return *this;
}
int Query::Step() {
    if (!st_) return SQLITE_ERROR;
    return RetryBusy([this] {
        int rc = sqlite3_step(st_);
        // Reset lets the next try start the statement over; the bindings survive it.
        if (Busy(rc)) sqlite3_reset(st_);
        return rc;
    });
}
int64_t Query::Int(int col) { return sqlite3_column_int64(st_, col); }
std::string Query::Text(int col) {
    const unsigned char* p = sqlite3_column_text(st_, col);
    int n = sqlite3_column_bytes(st_, col);
    return p ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
}
std::string Query::Blob(int col) {
    const void* p = sqlite3_column_blob(st_, col);
    int n = sqlite3_column_bytes(st_, col);
    // SQLite gives a null pointer for a blob of zero length, so an empty value comes back as an
    // empty string here.
    return p ? std::string(static_cast<const char*>(p), n) : std::string();
}

int Exec(Conn* c, const char* sql) {
    return RetryBusy([&] { return sqlite3_exec(c->db, sql, nullptr, nullptr, nullptr); });
}

// --- transactions ------------------------------------------------------------

WriteTx::~WriteTx() {
    // Runs after a failed Commit as well, since open_ is cleared only once COMMIT has succeeded.
    if (open_) sqlite3_exec(c_->db, "ROLLBACK", nullptr, nullptr, nullptr);
}

LONG WriteTx::Begin() {
    // IMMEDIATE takes the write lock at the start, so what the transaction reads cannot be changed
    // by another writer before it writes.
    int rc = Exec(c_, "BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) return MapSqlError(rc, true);
    open_ = true;
    return ERROR_SUCCESS;
}

LONG WriteTx::Commit() {
    // The log rows join the same transaction as the changes, so a reader sees both or neither. One
    // bump serves the whole transaction: three logged changes share one seq. With nothing logged,
    // the counter stays and the watcher is not woken.
    if (!log_.empty()) {
        int64_t seq = 0;
        {
            // The block ends the query before COMMIT: the statement has returned its row but not
            // finished, and SQLite refuses to commit while a writing statement is pending.
            Query q(c_, kSeqBump);
            if (q.Step() != SQLITE_ROW) return ERROR_CANTWRITE;
            seq = q.Int(0);
        }
        int64_t now = (int64_t)time(nullptr);
        for (auto& e : log_) {
            Query q(c_, kLogInsert);
            q.Bind(1, seq).Bind(2, e.path).Bind(3, (int64_t)e.kind).Bind(4, now);
            if (q.Step() != SQLITE_DONE) return ERROR_CANTWRITE;
        }
        // Watchers poll every few tens of milliseconds; a few thousand changes of history is plenty.
        if (seq % 256 == 0 && seq > 4096) {
            char sql[200];
            // At seq 4352, the first multiple of 256 above 4096, rows up to 256 go and pruned
            // becomes 256. The newest 4096 numbers stay, and pruned tells how far the history has
            // been cut.
            snprintf(sql, sizeof sql, "DELETE FROM log WHERE seq<=%lld; UPDATE meta SET v=%lld WHERE k='pruned';",
                     (long long)(seq - 4096), (long long)(seq - 4096));
            if (sqlite3_exec(c_->db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return ERROR_CANTWRITE;
        }
    }
    int rc = Exec(c_, "COMMIT");
    if (rc != SQLITE_OK) return MapSqlError(rc, true);
    open_ = false;
    // Comes after the commit, so a watcher that wakes at once can already read the new rows.
    if (!log_.empty()) PokeWatcher();
    return ERROR_SUCCESS;
}

bool ReadChangeHeader(Conn* c, unsigned char* out) {
    ValueCache& vc = c->cache;
    if (!vc.shm) {
        if (!vc.wal) return false;
        // The WAL index exists once the connection has read in WAL mode; map it through the VFS,
        // which hands back the connection's own mapping.
        sqlite3_file* f = nullptr;
        if (sqlite3_file_control(c->db, "main", SQLITE_FCNTL_FILE_POINTER, &f) != SQLITE_OK || !f || !f->pMethods ||
            f->pMethods->iVersion < 2 || !f->pMethods->xShmMap)
            return false;
        void volatile* p = nullptr;
        // The 0 asks for the region without creating it, so p stays null while there is no index.
        // Nothing is stored then, and a later call tries again.
        if (f->pMethods->xShmMap(f, 0, 32768, 0, &p) != SQLITE_OK || !p) return false;
        vc.shm = static_cast<const volatile unsigned char*>(p);
    }
    // In whole words (the mapping is page-aligned).
    static_assert(ValueCache::kHeaderBytes % 8 == 0);
    const volatile uint64_t* words = reinterpret_cast<const volatile uint64_t*>(vc.shm);
    uint64_t copy[ValueCache::kHeaderBytes / 8];
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    for (size_t i = 0; i < ValueCache::kHeaderBytes / 8; ++i) copy[i] = words[i];
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    std::memcpy(out, copy, sizeof copy);
    return out[12] == 1;  // isInit
}

int64_t NowFileTime() {
    using namespace std::chrono;
    int64_t us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    // Ten units per microsecond make steps of 100 ns. At the Unix epoch us is 0 and the result is
    // 116444736000000000; one second later it is 10000000 more.
    return us * 10 + 116444736000000000LL;
}

LONG MapSqlError(int rc, bool writing) {
    // Extended codes fold into their primary one here as well. Codes without a case of their own,
    // busy among them, become a general read or write error as writing says.
    switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE: return ERROR_SUCCESS;
    case SQLITE_NOMEM: return ERROR_OUTOFMEMORY;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return ERROR_BADDB;
    case SQLITE_CANTOPEN: return ERROR_CANTOPEN;
    default: return writing ? ERROR_CANTWRITE : ERROR_CANTREAD;
    }
}

}  // namespace qv::reg
