// The registry calls over the hive databases.
#include "registry/registry.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <unordered_map>

#include "base/strconv.h"
#include "registry/keys.h"
#include "registry/stamp.h"

namespace qv::reg {
namespace {

constexpr size_t kMaxKeyName = 255;
constexpr uintptr_t kHkeyCurrentConfig = 0x80000005u;

// --- handle table --------------------------------------------------------------

struct Handles {
    std::mutex mu;
    std::unordered_map<uintptr_t, std::shared_ptr<KeyObj>> map;
    uintptr_t next = 0x1000;
};
Handles& handles() {
    static Handles* h = new Handles;
    return *h;
}

}  // namespace

void HandlesForkPrepare() { handles().mu.lock(); }
void HandlesForkParent() { handles().mu.unlock(); }
void HandlesForkChild() { handles().mu.unlock(); }

namespace {

HKEY Register(std::shared_ptr<KeyObj> k) {
    Handles& hs = handles();
    std::lock_guard<std::mutex> lk(hs.mu);
    uintptr_t v = hs.next;
    hs.next += 4;
    if (hs.next >= 0x80000000u && hs.next < 0x80001000u) hs.next = 0x80001000u;
    k->handle = v;
    hs.map.emplace(v, std::move(k));
    return reinterpret_cast<HKEY>(v);
}

const std::u16string& UserName() {
    static const std::u16string* name = [] {
        std::string n;
        struct passwd pw, *res = nullptr;
        char buf[4096];
        if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_name) n = res->pw_name;
        if (n.empty() && getenv("USER")) n = getenv("USER");
        if (n.empty()) n = "user";
        return new std::u16string(ToUtf16(n));
    }();
    return *name;
}

std::u16string JoinPath(const std::u16string& a, const std::u16string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return a + u"\\" + b;
}
std::string JoinFold(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return a + "\\" + b;
}


bool KeyExists(Conn* c, int64_t id) {
    Query q(c, kKeyExists);
    q.Bind(1, id);
    return q.Step() == SQLITE_ROW;
}

// Answers of this thread's cache of the hive (see ValueCache): Lookup finds
// a cached answer, or notes the header a new answer must be stored with.
struct Cached {
    Conn* c;
    std::string key;
    bool usable = false;
    unsigned char header[ValueCache::kHeaderBytes];

    Cached(Conn* conn, std::string k) : c(conn), key(std::move(k)) {
        ValueCache& vc = c->cache;
        // Inside a transaction reads may see its own uncommitted work: no caching there.
        usable = sqlite3_get_autocommit(c->db) && ReadChangeHeader(c, header);
        if (usable && (!vc.valid || memcmp(header, vc.tag, sizeof header) != 0)) {
            vc.entries.clear();
            memcpy(vc.tag, header, sizeof header);
            vc.valid = true;
        }
    }
    const ValueCache::Entry* Find() const {
        if (!usable) return nullptr;
        auto it = c->cache.entries.find(key);
        return it == c->cache.entries.end() ? nullptr : &it->second;
    }
    // Keeps an answer read from the database when nothing changed while it was read.
    void Store(LONG rc, DWORD type, const std::string& data) {
        unsigned char after[ValueCache::kHeaderBytes];
        if (!usable || !ReadChangeHeader(c, after) || memcmp(header, after, sizeof after) != 0) return;
        ValueCache& vc = c->cache;
        if (vc.entries.size() >= 4096) vc.entries.clear();
        vc.entries[key] = {rc, type, data};
    }
};

std::string IdKey(char kind, int64_t id, const std::string& fold) {
    std::string k(1, kind);
    k.append(reinterpret_cast<const char*>(&id), sizeof id);
    return k + fold;
}

// The key a part names, looked up by path (0: none).
int64_t LookUp(Conn* c, const std::string& fold) {
    Cached cache(c, "k" + fold);
    if (const auto* e = cache.Find()) {
        int64_t id = 0;
        if (e->rc == ERROR_SUCCESS) memcpy(&id, e->data.data(), sizeof id);
        return id;
    }
    Query q(c, kFindKey);
    q.Bind(1, fold);
    int rc = q.Step();
    if (rc != SQLITE_ROW) {
        if (rc == SQLITE_DONE) cache.Store(ERROR_FILE_NOT_FOUND, 0, std::string());
        return 0;
    }
    int64_t id = q.Int(0);
    cache.Store(ERROR_SUCCESS, REG_NONE, std::string(reinterpret_cast<const char*>(&id), sizeof id));
    return id;
}

LONG MakePart(HiveKind kind, const std::u16string& path, Part& p) {
    p.hive = HiveFor(kind);
    Conn* c = ConnFor(p.hive);
    if (!c) return ERROR_CANTOPEN;
    p.path = path;
    p.fold = FoldUtf8(path);
    p.id = path.empty() ? 1 : LookUp(c, p.fold);
    return ERROR_SUCCESS;
}

LONG Predefined(uintptr_t v, std::shared_ptr<KeyObj>& out) {
    auto k = std::make_shared<KeyObj>();
    k->predefined = true;
    k->handle = v;
    LONG rc = ERROR_SUCCESS;
    switch (v) {
    case 0x80000000u:  // classes: the user's entries over the machine's
        k->merged = true;
        k->nparts = 2;
        rc = MakePart(HiveKind::User, u"Software\\Classes", k->parts[0]);
        if (rc == ERROR_SUCCESS) rc = MakePart(HiveKind::Machine, u"SOFTWARE\\Classes", k->parts[1]);
        break;
    case 0x80000001u:
        k->nparts = 1;
        rc = MakePart(HiveKind::User, u"", k->parts[0]);
        break;
    case 0x80000002u:
        k->nparts = 1;
        rc = MakePart(HiveKind::Machine, u"", k->parts[0]);
        break;
    case 0x80000003u:
        k->kind = KeyObj::kUsersRoot;
        break;
    case kHkeyCurrentConfig:
        k->nparts = 1;
        rc = MakePart(HiveKind::Machine, u"SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current", k->parts[0]);
        break;
    default: return ERROR_INVALID_HANDLE;
    }
    if (rc != ERROR_SUCCESS) return rc;
    out = std::move(k);
    return ERROR_SUCCESS;
}

LONG Resolve(HKEY key, std::shared_ptr<KeyObj>& out) {
    uintptr_t v = reinterpret_cast<uintptr_t>(key);
    if (v >= 0x80000000u && v <= 0x80000005u) return Predefined(v, out);
    Handles& hs = handles();
    std::lock_guard<std::mutex> lk(hs.mu);
    auto it = hs.map.find(v);
    if (it == hs.map.end()) return ERROR_INVALID_HANDLE;
    out = it->second;
    return ERROR_SUCCESS;
}

REGSAM NormaliseSam(REGSAM sam) {
    REGSAM out = sam & 0x0001FFFFu;
    if (sam & 0x80000000u) out |= KEY_READ;        // GENERIC_READ
    if (sam & 0x40000000u) out |= KEY_WRITE;       // GENERIC_WRITE
    if (sam & 0x20000000u) out |= KEY_EXECUTE;     // GENERIC_EXECUTE
    if (sam & 0x10000000u) out |= KEY_ALL_ACCESS;  // GENERIC_ALL
    if (sam & 0x02000000u) out |= KEY_ALL_ACCESS;  // MAXIMUM_ALLOWED
    return out;
}

bool Allowed(const KeyObj& k, REGSAM need) { return (k.sam & need) == need; }

// A handle's key, refused when the handle was opened without `need`.
LONG ResolveFor(HKEY key, REGSAM need, std::shared_ptr<KeyObj>& out) {
    LONG rc = Resolve(key, out);
    if (rc != ERROR_SUCCESS) return rc;
    return Allowed(*out, need) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// Splits a relative key path. A leading "\" is refused (one is tolerated
// where the caller allows it); trailing and doubled separators are ignored.
LONG SplitPath(std::u16string_view sub, bool allowLeading, std::vector<std::u16string>& out) {
    out.clear();
    if (!sub.empty() && sub[0] == u'\\') {
        if (!allowLeading) return ERROR_BAD_PATHNAME;
        sub.remove_prefix(1);
    }
    size_t i = 0;
    while (i < sub.size()) {
        size_t j = sub.find(u'\\', i);
        if (j == std::u16string_view::npos) j = sub.size();
        if (j > i) {
            if (j - i > kMaxKeyName) return ERROR_INVALID_PARAMETER;
            out.emplace_back(sub.substr(i, j - i));
        }
        i = j + 1;
    }
    return ERROR_SUCCESS;
}

std::u16string JoinComps(const std::vector<std::u16string>& comps, size_t from = 0) {
    std::u16string s;
    for (size_t i = from; i < comps.size(); ++i) s = JoinPath(s, comps[i]);
    return s;
}

// Opens the key at comps below base into out.
LONG OpenBelow(const KeyObj& base, const std::vector<std::u16string>& compsIn, KeyObj& out) {
    std::vector<std::u16string> comps = compsIn;
    out = KeyObj{};
    if (base.kind == KeyObj::kEmpty) {
        if (!comps.empty()) return ERROR_FILE_NOT_FOUND;
        out.kind = KeyObj::kEmpty;
        return ERROR_SUCCESS;
    }
    KeyObj start = base;
    if (base.kind == KeyObj::kUsersRoot) {
        if (comps.empty()) {
            out.kind = KeyObj::kUsersRoot;
            return ERROR_SUCCESS;
        }
        std::u16string first = Fold(comps[0]);
        if (first == u".DEFAULT" && comps.size() == 1) {
            out.kind = KeyObj::kEmpty;
            return ERROR_SUCCESS;
        }
        if (first != Fold(UserName())) return ERROR_FILE_NOT_FOUND;
        start = KeyObj{};
        start.predefined = true;
        start.nparts = 1;
        LONG rc = MakePart(HiveKind::User, u"", start.parts[0]);
        if (rc != ERROR_SUCCESS) return rc;
        comps.erase(comps.begin());
    }
    std::u16string rel = JoinComps(comps);
    std::string relFold = FoldUtf8(rel);
    out.merged = start.merged;
    out.nparts = start.nparts;
    bool found = false, parentAlive = false;
    for (int i = 0; i < start.nparts; ++i) {
        const Part& bp = start.parts[i];
        Part& p = out.parts[i];
        p.hive = bp.hive;
        p.path = JoinPath(bp.path, rel);
        p.fold = JoinFold(bp.fold, relFold);
        Conn* c = ConnFor(bp.hive);
        if (!c) return ERROR_CANTOPEN;
        if (rel.empty()) {
            p.id = bp.id;
            if (bp.id && (start.predefined || KeyExists(c, bp.id))) found = parentAlive = true;
            continue;
        }
        if (start.predefined) {
            // A root's key may appear after the handle was made: look it up by path.
            p.id = LookUp(c, p.fold);
            parentAlive = true;
        } else if (bp.id) {
            Query q(c, kFindKeyUnder);
            q.Bind(1, p.fold).Bind(2, bp.id);
            p.id = q.Step() == SQLITE_ROW ? q.Int(0) : 0;
            if (p.id || KeyExists(c, bp.id)) parentAlive = true;
        } else {
            p.id = LookUp(c, p.fold);
        }
        if (p.id) found = true;
    }
    if (!found) {
        bool anyBaseId = false;
        for (int i = 0; i < start.nparts; ++i) anyBaseId |= start.parts[i].id != 0;
        return (!start.predefined && anyBaseId && !parentAlive) ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
    }
    return ERROR_SUCCESS;
}

// The part that receives new keys: in the merged view the machine's, unless
// only the user has the key.
int WritePart(const KeyObj& k) {
    if (!k.merged) return 0;
    if (k.parts[1].id == 0 && k.parts[0].id != 0) return 0;
    return 1;
}
// The part that receives values: in the merged view the user's key when it has one.
int ValuePart(const KeyObj& k) {
    if (!k.merged) return 0;
    return k.parts[0].id != 0 ? 0 : 1;
}

// Creates every missing key on the way to part path (base part + comps).
LONG CreatePath(const Part& base, bool baseChecked, const std::vector<std::u16string>& comps, const std::u16string& cls,
                Part& out, bool& createdLast) {
    Conn* c = ConnFor(base.hive);
    if (!c) return ERROR_CANTOPEN;
    WriteTx tx(c);
    LONG rc = tx.Begin();
    if (rc != ERROR_SUCCESS) return rc;
    int64_t id = base.id;
    std::u16string path = base.path;
    std::string fold = base.fold;
    std::vector<std::u16string> walk;
    if (id == 0 || !KeyExists(c, id)) {
        if (baseChecked) return ERROR_KEY_DELETED;
        // The base itself is missing (a view's absent half): build it from the hive root.
        SplitPath(base.path, false, walk);
        id = 1;
        path.clear();
        fold.clear();
    }
    walk.insert(walk.end(), comps.begin(), comps.end());
    createdLast = false;
    int64_t now = NowFileTime();
    for (size_t i = 0; i < walk.size(); ++i) {
        std::u16string childPath = JoinPath(path, walk[i]);
        std::string childFold = JoinFold(fold, FoldUtf8(walk[i]));
        int64_t child = LookUp(c, childFold);
        createdLast = false;
        if (!child) {
            Query q(c, kInsertKey);
            q.Bind(1, id).Bind(2, ToUtf8(walk[i])).Bind(3, FoldUtf8(walk[i])).Bind(4, childFold);
            if (i + 1 == walk.size() && !cls.empty()) q.Bind(5, ToUtf8(cls));
            q.Bind(6, now);
            int src = q.Step();
            if (src != SQLITE_DONE) return MapSqlError(src, true);
            child = sqlite3_last_insert_rowid(c->db);
            Query t(c, kTouchKey);
            t.Bind(1, id).Bind(2, now);
            t.Step();
            tx.Log(fold, kChangeName);
            createdLast = true;
        }
        id = child;
        path = childPath;
        fold = childFold;
    }
    rc = tx.Commit();
    if (rc != ERROR_SUCCESS) return rc;
    out.hive = base.hive;
    out.id = id;
    out.path = path;
    out.fold = fold;
    return ERROR_SUCCESS;
}

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

std::string Utf16BytesToUtf8(const std::string& data) {
    std::u16string w(data.size() / 2, u'\0');
    if (!w.empty()) memcpy(w.data(), data.data(), w.size() * 2);
    return ToUtf8(w);
}
std::string Utf8ToUtf16Bytes(const char* p, size_t n) {
    std::u16string w = ToUtf16(std::string_view(p, n));
    return std::string(reinterpret_cast<const char*>(w.data()), w.size() * 2);
}

// One key's value.
LONG ReadPart(Conn* c, const Part& p, bool predefined, const std::string& fold, DWORD& type, std::string& data) {
    Cached cache(c, IdKey('v', p.id, fold));
    if (const auto* e = cache.Find()) {
        type = e->type;
        data = e->data;
        return e->rc;
    }
    Query q(c, kGetValue);
    q.Bind(1, p.id).Bind(2, fold);
    int src = q.Step();
    if (src == SQLITE_ROW) {
        type = (DWORD)q.Int(0);
        data = q.Blob(1);
        cache.Store(ERROR_SUCCESS, type, data);
        return ERROR_SUCCESS;
    }
    if (src != SQLITE_DONE) return MapSqlError(src, false);
    if (!predefined && !KeyExists(c, p.id)) return ERROR_KEY_DELETED;
    cache.Store(ERROR_FILE_NOT_FOUND, REG_NONE, std::string());
    return ERROR_FILE_NOT_FOUND;
}

// Finds a value in the key's parts (user's first in the merged view).
LONG ReadValue(const KeyObj& k, const std::u16string& name, DWORD& type, std::string& data) {
    if (k.kind != KeyObj::kNormal) return ERROR_FILE_NOT_FOUND;
    std::string fold = FoldUtf8(name);
    bool anyAlive = false;
    for (int i = 0; i < k.nparts; ++i) {
        const Part& p = k.parts[i];
        if (!p.id) continue;
        Conn* c = ConnFor(p.hive);
        if (!c) return ERROR_CANTOPEN;
        LONG rc = ReadPart(c, p, k.predefined, fold, type, data);
        if (rc == ERROR_SUCCESS) return rc;
        if (rc == ERROR_FILE_NOT_FOUND) anyAlive = true;
        else if (rc != ERROR_KEY_DELETED) return rc;
    }
    return anyAlive ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
}

LONG CopyOut(DWORD type, const std::string& data, LPDWORD typeOut, LPBYTE buf, LPDWORD cb) {
    if (typeOut) *typeOut = type;
    if (!cb) return ERROR_SUCCESS;
    DWORD size = (DWORD)data.size();
    if (!buf) {
        *cb = size;
        return ERROR_SUCCESS;
    }
    if (*cb < size) {
        *cb = size;
        return ERROR_MORE_DATA;
    }
    if (size) memcpy(buf, data.data(), size);
    *cb = size;
    return ERROR_SUCCESS;
}

LONG WriteValue(const KeyObj& k, const std::u16string& name, DWORD type, const std::string& data) {
    if (k.kind != KeyObj::kNormal) return ERROR_ACCESS_DENIED;
    if (!Allowed(k, KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    const Part& p = k.parts[ValuePart(k)];
    if (!p.id) return k.predefined ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
    Conn* c = ConnFor(p.hive);
    if (!c) return ERROR_CANTOPEN;
    WriteTx tx(c);
    LONG rc = tx.Begin();
    if (rc != ERROR_SUCCESS) return rc;
    if (!KeyExists(c, p.id)) return ERROR_KEY_DELETED;
    {
        Query q(c, kSetValue);
        q.Bind(1, p.id).Bind(2, ToUtf8(name)).Bind(3, FoldUtf8(name)).Bind(4, (int64_t)type).BindBlob(5, data.data(), data.size());
        int src = q.Step();
        if (src != SQLITE_DONE) return MapSqlError(src, true);
    }
    Query t(c, kTouchKey);
    t.Bind(1, p.id).Bind(2, NowFileTime());
    t.Step();
    tx.Log(p.fold, kChangeValue);
    return tx.Commit();
}

struct Child {
    std::u16string name;
    std::u16string cls;
    int64_t mtime;
    std::u16string fold;
};
struct Val {
    std::u16string name;
    DWORD type;
    std::string data;
    std::u16string fold;
};

// Collects the rows of sql (bound to each part's key id) over every hive part
// of the key; a name already listed by an earlier part (the user's side of a
// merged key) hides the later ones. ERROR_KEY_DELETED when no part exists any more.
template <class T, class Make>
LONG ListParts(const KeyObj& k, Stmt sql, std::vector<T>& out, Make make) {
    bool anyAlive = false;
    for (int i = 0; i < k.nparts; ++i) {
        const Part& p = k.parts[i];
        if (!p.id) continue;
        Conn* c = ConnFor(p.hive);
        if (!c) return ERROR_CANTOPEN;
        if (k.predefined || KeyExists(c, p.id)) anyAlive = true;
        Query q(c, sql);
        q.Bind(1, p.id);
        int rc;
        while ((rc = q.Step()) == SQLITE_ROW) {
            std::u16string name = ToUtf16(q.Text(0));
            std::u16string fold = Fold(name);
            if (i > 0 && std::any_of(out.begin(), out.end(), [&](const T& e) { return e.fold == fold; })) continue;
            out.push_back(make(q, std::move(name), std::move(fold)));
        }
        if (rc != SQLITE_DONE) return MapSqlError(rc, false);
    }
    return anyAlive ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

LONG ListChildren(const KeyObj& k, std::vector<Child>& out) {
    out.clear();
    if (k.kind == KeyObj::kUsersRoot) {
        out.push_back({u".DEFAULT", u"", NowFileTime(), Fold(u".DEFAULT")});
        out.push_back({UserName(), u"", NowFileTime(), Fold(UserName())});
        std::sort(out.begin(), out.end(), [](const Child& a, const Child& b) { return a.fold < b.fold; });
        return ERROR_SUCCESS;
    }
    if (k.kind == KeyObj::kEmpty) return ERROR_SUCCESS;
    LONG rc = ListParts(k, kEnumKeys, out, [](Query& q, std::u16string name, std::u16string fold) {
        return Child{std::move(name), ToUtf16(q.Text(1)), q.Int(2), std::move(fold)};
    });
    if (rc != ERROR_SUCCESS) return rc;
    if (k.merged) std::stable_sort(out.begin(), out.end(), [](const Child& a, const Child& b) { return a.fold < b.fold; });
    return ERROR_SUCCESS;
}

LONG ListValues(const KeyObj& k, std::vector<Val>& out) {
    out.clear();
    if (k.kind != KeyObj::kNormal) return ERROR_SUCCESS;
    return ListParts(k, kEnumValues, out, [](Query& q, std::u16string name, std::u16string fold) {
        return Val{std::move(name), (DWORD)q.Int(1), q.Blob(2), std::move(fold)};
    });
}

// Runs one statement with the given text/int bindings inside a transaction.
int Run(Conn* c, const char* sql, const std::string& a, int64_t n = 0) {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(c->db, sql, -1, &st, nullptr);
    if (rc != SQLITE_OK) return rc;
    sqlite3_bind_text(st, 1, a.data(), (int)a.size(), SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 2, n);
    rc = sqlite3_step(st);
    sqlite3_finalize(st);
    return rc == SQLITE_ROW ? SQLITE_DONE : rc;
}

// The one number a query of one id answers; 0 when it gives no row.
int64_t IntOf(Conn* c, const char* sql, int64_t id) {
    int64_t out = 0;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(c->db, sql, -1, &st, nullptr);
    sqlite3_bind_int64(st, 1, id);
    if (sqlite3_step(st) == SQLITE_ROW) out = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return out;
}

// Deletes a key's whole subtree in one hive; keepSelf leaves the key itself (emptied).
LONG DeleteSubtree(const Part& p, bool keepSelf, bool onlyIfLeaf) {
    Conn* c = ConnFor(p.hive);
    if (!c) return ERROR_CANTOPEN;
    WriteTx tx(c);
    LONG rc = tx.Begin();
    if (rc != ERROR_SUCCESS) return rc;
    if (!KeyExists(c, p.id)) return ERROR_KEY_DELETED;
    int64_t children;
    {
        Query q(c, kCountChildren);
        q.Bind(1, p.id);
        q.Step();
        children = q.Int(0);
    }
    if (onlyIfLeaf && children > 0) return ERROR_ACCESS_DENIED;
    // Descendants are the paths in [key\, key]): "]" follows "\".
    const std::string lo = p.fold + "\\";
    const std::string hi = p.fold + "]";
    int src;
    if (keepSelf) {
        // Each child's removal, for watches on the children.
        std::vector<std::string> kids;
        {
            Query q(c, kEnumKeys);
            q.Bind(1, p.id);
            while (q.Step() == SQLITE_ROW) kids.push_back(JoinFold(p.fold, FoldUtf8(ToUtf16(q.Text(0)))));
        }
        for (auto& k : kids) tx.Log(k, kChangeDeleted);
        if (!kids.empty()) tx.Log(p.fold, kChangeName);
        const int64_t nvals = IntOf(c, "SELECT count(*) FROM vals WHERE key=?1", p.id);
        if (nvals) tx.Log(p.fold, kChangeValue);
        src = Run(c, "DELETE FROM vals WHERE key=?2", "", p.id);
        if (src != SQLITE_DONE) return MapSqlError(src, true);
    } else {
        const int64_t parent = IntOf(c, "SELECT parent FROM keys WHERE id=?1", p.id);
        src = Run(c, "DELETE FROM vals WHERE key=?2", "", p.id);
        if (src != SQLITE_DONE) return MapSqlError(src, true);
        src = Run(c, "DELETE FROM keys WHERE id=?2", "", p.id);
        if (src != SQLITE_DONE) return MapSqlError(src, true);
        size_t cut = p.fold.rfind('\\');
        tx.Log(cut == std::string::npos ? std::string() : p.fold.substr(0, cut), kChangeName);
        tx.Log(p.fold, kChangeDeleted);
        Query t(c, kTouchKey);
        t.Bind(1, parent).Bind(2, NowFileTime());
        t.Step();
    }
    if (children > 0) {
        if (p.fold.empty()) {
            src = Run(c, "DELETE FROM vals WHERE key<>1", "");
            if (src == SQLITE_DONE) src = Run(c, "DELETE FROM keys WHERE id<>1", "");
        } else {
            sqlite3_stmt* st = nullptr;
            const char* qs[2] = {"DELETE FROM vals WHERE key IN (SELECT id FROM keys WHERE path>=?1 AND path<?2)",
                                 "DELETE FROM keys WHERE path>=?1 AND path<?2"};
            src = SQLITE_DONE;
            for (const char* q : qs) {
                if (sqlite3_prepare_v2(c->db, q, -1, &st, nullptr) != SQLITE_OK) return ERROR_CANTWRITE;
                sqlite3_bind_text(st, 1, lo.data(), (int)lo.size(), SQLITE_TRANSIENT);
                sqlite3_bind_text(st, 2, hi.data(), (int)hi.size(), SQLITE_TRANSIENT);
                src = sqlite3_step(st);
                sqlite3_finalize(st);
                if (src != SQLITE_DONE) break;
            }
        }
        if (src != SQLITE_DONE) return MapSqlError(src, true);
        if (keepSelf) {
            Query t(c, kTouchKey);
            t.Bind(1, p.id).Bind(2, NowFileTime());
            t.Step();
        }
    }
    return tx.Commit();
}

bool IsHiveRoot(const KeyObj& k) {
    if (k.kind != KeyObj::kNormal) return true;
    for (int i = 0; i < k.nparts; ++i)
        if (k.parts[i].id == 1) return true;
    return false;
}

// --- shared bodies of the W and A forms ----------------------------------------

LONG OpenKey(HKEY key, const std::u16string* sub, REGSAM sam, PHKEY result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::shared_ptr<KeyObj> base;
    LONG rc = Resolve(key, base);
    if (rc != ERROR_SUCCESS) return rc;
    std::vector<std::u16string> comps;
    rc = SplitPath(sub ? *sub : std::u16string(), base->merged && base->predefined, comps);
    if (rc != ERROR_SUCCESS) return rc;
    auto k = std::make_shared<KeyObj>();
    rc = OpenBelow(*base, comps, *k);
    if (rc != ERROR_SUCCESS) return rc;
    k->sam = NormaliseSam(sam);
    *result = Register(std::move(k));
    return ERROR_SUCCESS;
}

LONG CreateKey(HKEY key, const std::u16string& sub, const std::u16string& cls, REGSAM sam, PHKEY result, LPDWORD disposition) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::shared_ptr<KeyObj> base;
    LONG rc = Resolve(key, base);
    if (rc != ERROR_SUCCESS) return rc;
    std::vector<std::u16string> comps;
    rc = SplitPath(sub, false, comps);
    if (rc != ERROR_SUCCESS) return rc;
    auto k = std::make_shared<KeyObj>();
    rc = OpenBelow(*base, comps, *k);
    if (rc == ERROR_SUCCESS) {
        if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
    } else if (rc == ERROR_FILE_NOT_FOUND) {
        if (!Allowed(*base, KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
        const KeyObj* from = base.get();
        KeyObj usersRoot;
        if (base->kind == KeyObj::kUsersRoot) {
            if (comps.empty() || Fold(comps[0]) != Fold(UserName())) return ERROR_ACCESS_DENIED;
            usersRoot.predefined = true;
            usersRoot.nparts = 1;
            rc = MakePart(HiveKind::User, u"", usersRoot.parts[0]);
            if (rc != ERROR_SUCCESS) return rc;
            comps.erase(comps.begin());
            from = &usersRoot;
        } else if (base->kind == KeyObj::kEmpty) {
            return ERROR_ACCESS_DENIED;
        }
        int wp = WritePart(*from);
        bool createdLast = false;
        Part made;
        rc = CreatePath(from->parts[wp], !from->predefined && from->parts[wp].id != 0, comps, cls, made, createdLast);
        if (rc != ERROR_SUCCESS) return rc;
        *k = KeyObj{};
        k->merged = from->merged;
        k->nparts = from->nparts;
        std::u16string rel = JoinComps(comps);
        for (int i = 0; i < from->nparts; ++i) {
            if (i == wp) {
                k->parts[i] = made;
                continue;
            }
            k->parts[i].hive = from->parts[i].hive;
            k->parts[i].path = JoinPath(from->parts[i].path, rel);
            k->parts[i].fold = FoldUtf8(k->parts[i].path);
        }
        if (disposition) *disposition = createdLast ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    } else {
        return rc;
    }
    k->sam = NormaliseSam(sam);
    *result = Register(std::move(k));
    return ERROR_SUCCESS;
}

LONG QueryValue(HKEY key, const std::u16string& name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD cbData, bool ansi) {
    if (reserved || (data && !cbData)) return ERROR_INVALID_PARAMETER;
    std::shared_ptr<KeyObj> k;
    LONG rc = ResolveFor(key, KEY_QUERY_VALUE, k);
    if (rc != ERROR_SUCCESS) return rc;
    DWORD t = REG_NONE;
    std::string bytes;
    rc = ReadValue(*k, name, t, bytes);
    if (rc != ERROR_SUCCESS) return rc;
    if (ansi && IsStringType(t)) bytes = Utf16BytesToUtf8(bytes);
    return CopyOut(t, bytes, type, data, cbData);
}

LONG SetValue(HKEY key, const std::u16string& name, DWORD type, const BYTE* data, DWORD cbData, bool ansi) {
    if (!data && cbData) return ERROR_NOACCESS;
    std::shared_ptr<KeyObj> k;
    LONG rc = Resolve(key, k);
    if (rc != ERROR_SUCCESS) return rc;
    std::string bytes = cbData ? std::string(reinterpret_cast<const char*>(data), cbData) : std::string();
    if (ansi && IsStringType(type)) bytes = Utf8ToUtf16Bytes(bytes.data(), bytes.size());
    return WriteValue(*k, name, type, bytes);
}

// A key's subkeys and values as this thread last listed them, kept while
// the hives are unchanged, so enumerating by index stays linear.
struct ListSnap {
    Hive* hive[2] = {};
    int64_t id[2] = {};
    unsigned char header[2][ValueCache::kHeaderBytes] = {};
    bool haveKids = false, haveVals = false;
    std::vector<Child> kids;
    std::vector<Val> vals;
    bool Same(const ListSnap& o) const {
        for (int i = 0; i < 2; ++i)
            if (hive[i] != o.hive[i] || id[i] != o.id[i] || memcmp(header[i], o.header[i], sizeof header[i]) != 0) return false;
        return true;
    }
};
using ListSnaps = std::unordered_map<uintptr_t, ListSnap>;

// Fills the parts and change headers of k; false when they cannot be watched.
bool SnapHeaders(const KeyObj& k, ListSnap& s) {
    if (k.kind != KeyObj::kNormal) return false;
    for (int i = 0; i < k.nparts; ++i) {
        Conn* c = ConnFor(k.parts[i].hive);
        if (!c || !sqlite3_get_autocommit(c->db) || !ReadChangeHeader(c, s.header[i])) return false;
        s.hive[i] = k.parts[i].hive;
        s.id[i] = k.parts[i].id;
    }
    return true;
}

ListSnap* SnapFor(const KeyObj& k) {
    ListSnap cur;
    if (!SnapHeaders(k, cur)) return nullptr;
    ListSnaps& lists = ThreadObject<ListSnaps>();
    auto it = lists.find(k.handle);
    if (it != lists.end() && it->second.Same(cur)) return &it->second;
    if (lists.size() >= 64) lists.clear();
    return &(lists[k.handle] = std::move(cur));
}

// Lists through the snapshot when there is one; scratch holds the list otherwise.
// The fresh list is kept in the snapshot only when the key did not change meanwhile.
template <class T>
LONG Listed(const KeyObj& k, std::vector<T>& scratch, const std::vector<T>*& out, std::vector<T> ListSnap::*list,
            bool ListSnap::*have, LONG (*fill)(const KeyObj&, std::vector<T>&)) {
    ListSnap* s = SnapFor(k);
    if (s && s->*have) {
        out = &(s->*list);
        return ERROR_SUCCESS;
    }
    LONG rc = fill(k, scratch);
    out = &scratch;
    if (rc != ERROR_SUCCESS || !s) return rc;
    ListSnap after;
    if (SnapHeaders(k, after) && after.Same(*s)) {
        s->*list = scratch;
        s->*have = true;
    }
    return rc;
}

LONG Children(const KeyObj& k, std::vector<Child>& scratch, const std::vector<Child>*& out) {
    return Listed(k, scratch, out, &ListSnap::kids, &ListSnap::haveKids, &ListChildren);
}

LONG Values(const KeyObj& k, std::vector<Val>& scratch, const std::vector<Val>*& out) {
    return Listed(k, scratch, out, &ListSnap::vals, &ListSnap::haveVals, &ListValues);
}

template <typename T>
LONG EntryAt(HKEY key, REGSAM need, DWORD index, LONG (*listed)(const KeyObj&, std::vector<T>&, const std::vector<T>*&),
             T& out) {
    std::shared_ptr<KeyObj> k;
    LONG rc = ResolveFor(key, need, k);
    if (rc != ERROR_SUCCESS) return rc;
    std::vector<T> scratch;
    const std::vector<T>* list = nullptr;
    rc = listed(*k, scratch, list);
    if (rc != ERROR_SUCCESS) return rc;
    if (index >= list->size()) return ERROR_NO_MORE_ITEMS;
    out = (*list)[index];
    return ERROR_SUCCESS;
}

LONG EnumKey(HKEY key, DWORD index, std::u16string& name, std::u16string& cls, FILETIME* lastWrite) {
    Child ch;
    LONG rc = EntryAt(key, KEY_ENUMERATE_SUB_KEYS, index, &Children, ch);
    if (rc != ERROR_SUCCESS) return rc;
    name = ch.name;
    cls = ch.cls;
    if (lastWrite) {
        lastWrite->dwLowDateTime = (DWORD)ch.mtime;
        lastWrite->dwHighDateTime = (DWORD)((uint64_t)ch.mtime >> 32);
    }
    return ERROR_SUCCESS;
}

LONG EnumValue(HKEY key, DWORD index, Val& v) { return EntryAt(key, KEY_QUERY_VALUE, index, &Values, v); }

struct Info {
    std::u16string cls;
    DWORD subKeys = 0, maxSubKeyLen = 0, maxClassLen = 0, values = 0, maxValueNameLen = 0, maxValueLen = 0;
    int64_t mtime = 0;
};

LONG KeyInfo(HKEY key, Info& info, bool ansi) {
    std::shared_ptr<KeyObj> k;
    LONG rc = ResolveFor(key, KEY_QUERY_VALUE, k);
    if (rc != ERROR_SUCCESS) return rc;
    std::vector<Child> kidScratch;
    const std::vector<Child>* kidList = nullptr;
    rc = Children(*k, kidScratch, kidList);
    if (rc != ERROR_SUCCESS) return rc;
    const std::vector<Child> kids = *kidList;
    std::vector<Val> valScratch;
    const std::vector<Val>* valList = nullptr;
    rc = Values(*k, valScratch, valList);
    if (rc != ERROR_SUCCESS) return rc;
    const std::vector<Val>& vals = *valList;
    auto len = [ansi](const std::u16string& s) { return (DWORD)(ansi ? ToUtf8(s).size() : s.size()); };
    info.subKeys = (DWORD)kids.size();
    for (auto& c : kids) {
        info.maxSubKeyLen = std::max(info.maxSubKeyLen, len(c.name));
        info.maxClassLen = std::max(info.maxClassLen, len(c.cls));
    }
    info.values = (DWORD)vals.size();
    for (auto& v : vals) {
        info.maxValueNameLen = std::max(info.maxValueNameLen, len(v.name));
        DWORD size = (DWORD)(ansi && IsStringType(v.type) ? Utf16BytesToUtf8(v.data).size() : v.data.size());
        info.maxValueLen = std::max(info.maxValueLen, size);
    }
    info.mtime = NowFileTime();
    for (int i = 0; i < k->nparts; ++i) {
        const Part& p = k->parts[i];
        if (!p.id) continue;
        Conn* c = ConnFor(p.hive);
        if (!c) return ERROR_CANTOPEN;
        Query q(c, kKeyInfo);
        q.Bind(1, p.id);
        if (q.Step() == SQLITE_ROW) {
            info.cls = ToUtf16(q.Text(0));
            info.mtime = q.Int(1);
            break;
        }
    }
    return ERROR_SUCCESS;
}

LONG DeleteKey(HKEY key, const std::u16string& sub, bool tree, bool subGiven) {
    std::shared_ptr<KeyObj> base;
    LONG rc = Resolve(key, base);
    if (rc != ERROR_SUCCESS) return rc;
    std::vector<std::u16string> comps;
    rc = SplitPath(sub, false, comps);
    if (rc != ERROR_SUCCESS) return rc;
    KeyObj target;
    rc = OpenBelow(*base, comps, target);
    if (rc != ERROR_SUCCESS) return rc;
    bool keepSelf = tree && !subGiven;
    if (target.kind != KeyObj::kNormal) return ERROR_ACCESS_DENIED;
    if (IsHiveRoot(target) || (base->predefined && comps.empty())) return ERROR_ACCESS_DENIED;
    if (keepSelf && !Allowed(*base, KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    if (!tree) {
        // The original refuses to remove a key that still has subkeys.
        for (int i = 0; i < target.nparts; ++i) {
            const Part& p = target.parts[i];
            if (!p.id) continue;
            Conn* c = ConnFor(p.hive);
            if (!c) return ERROR_CANTOPEN;
            Query q(c, kCountChildren);
            q.Bind(1, p.id);
            if (q.Step() == SQLITE_ROW && q.Int(0) > 0) return ERROR_ACCESS_DENIED;
        }
    }
    bool any = false;
    for (int i = 0; i < target.nparts; ++i) {
        const Part& p = target.parts[i];
        if (!p.id) continue;
        rc = DeleteSubtree(p, keepSelf, !tree);
        if (rc == ERROR_KEY_DELETED) continue;
        if (rc != ERROR_SUCCESS) return rc;
        any = true;
    }
    return any ? ERROR_SUCCESS : (comps.empty() ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND);
}

LONG DeleteValue(HKEY key, const std::u16string& name) {
    std::shared_ptr<KeyObj> k;
    LONG rc = Resolve(key, k);
    if (rc != ERROR_SUCCESS) return rc;
    if (k->kind != KeyObj::kNormal) return ERROR_FILE_NOT_FOUND;
    if (!Allowed(*k, KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    std::string fold = FoldUtf8(name);
    bool found = false, alive = false;
    for (int i = 0; i < k->nparts; ++i) {
        const Part& p = k->parts[i];
        if (!p.id) continue;
        Conn* c = ConnFor(p.hive);
        if (!c) return ERROR_CANTOPEN;
        WriteTx tx(c);
        rc = tx.Begin();
        if (rc != ERROR_SUCCESS) return rc;
        if (!KeyExists(c, p.id)) continue;
        alive = true;
        {
            Query q(c, kDelValue);
            q.Bind(1, p.id).Bind(2, fold);
            int src = q.Step();
            if (src != SQLITE_DONE) return MapSqlError(src, true);
        }
        if (sqlite3_changes(c->db) == 0) continue;
        found = true;
        Query t(c, kTouchKey);
        t.Bind(1, p.id).Bind(2, NowFileTime());
        t.Step();
        tx.Log(p.fold, kChangeValue);
        rc = tx.Commit();
        if (rc != ERROR_SUCCESS) return rc;
    }
    if (found) return ERROR_SUCCESS;
    return alive || k->predefined ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
}

// Copies a name into a caller's buffer of *cch units (terminator included).
template <typename Ch>
LONG CopyName(const std::basic_string<Ch>& s, Ch* buf, LPDWORD cch) {
    if (!buf || !cch) return ERROR_INVALID_PARAMETER;
    if (s.size() + 1 > *cch) return ERROR_MORE_DATA;
    memcpy(buf, s.data(), s.size() * sizeof(Ch));
    buf[s.size()] = 0;
    *cch = (DWORD)s.size();
    return ERROR_SUCCESS;
}

std::u16string W(LPCWSTR s) { return s ? std::u16string(s) : std::u16string(); }
std::u16string A(LPCSTR s) { return s ? ToUtf16(s) : std::u16string(); }

void ToFileTime(int64_t t, FILETIME* ft) {
    if (!ft) return;
    ft->dwLowDateTime = (DWORD)t;
    ft->dwHighDateTime = (DWORD)((uint64_t)t >> 32);
}

// Expands %NAME% from the environment; unknown names stay as written.
std::u16string ExpandEnv(const std::u16string& s) {
    std::u16string out;
    size_t i = 0;
    while (i < s.size()) {
        size_t a = s.find(u'%', i);
        if (a == std::u16string::npos) break;
        size_t b = s.find(u'%', a + 1);
        if (b == std::u16string::npos) break;
        out += s.substr(i, a - i);
        std::string name = ToUtf8(s.substr(a + 1, b - a - 1));
        const char* v = name.empty() ? nullptr : getenv(name.c_str());
        if (v) {
            out += ToUtf16(v);
            i = b + 1;
        } else {
            out += s.substr(a, b - a);
            i = b;
        }
    }
    out += s.substr(i);
    return out;
}

// A name in the caller's units: UTF-16 for the wide calls, UTF-8 for the narrow ones.
template <typename Ch>
std::basic_string<Ch> InUnits(const std::u16string& s) {
    if constexpr (std::is_same_v<Ch, char>) return ToUtf8(s);
    else return s;
}

template <typename Ch>
LONG EnumKeyInto(HKEY key, DWORD index, Ch* name, LPDWORD cchName, LPDWORD reserved, Ch* cls, LPDWORD cchClass,
                 FILETIME* lastWrite) {
    if (reserved || !name || !cchName) return ERROR_INVALID_PARAMETER;
    std::u16string n, c;
    FILETIME ft;
    LONG rc = EnumKey(key, index, n, c, &ft);
    if (rc != ERROR_SUCCESS) return rc;
    rc = CopyName(InUnits<Ch>(n), name, cchName);
    if (rc != ERROR_SUCCESS) return rc;
    const std::basic_string<Ch> cn = InUnits<Ch>(c);
    if (cls && cchClass && (rc = CopyName(cn, cls, cchClass)) != ERROR_SUCCESS) return rc;
    if (!cls && cchClass) *cchClass = (DWORD)cn.size();
    if (lastWrite) *lastWrite = ft;
    return ERROR_SUCCESS;
}

template <typename Ch>
LONG QueryInfoInto(HKEY key, Ch* cls, LPDWORD cchClass, LPDWORD reserved, LPDWORD subKeys, LPDWORD maxSubKeyLen,
                   LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen, LPDWORD maxValueLen,
                   LPDWORD securityDescriptor, FILETIME* lastWrite) {
    if (reserved || (cls && !cchClass)) return ERROR_INVALID_PARAMETER;
    Info info;
    LONG rc = KeyInfo(key, info, std::is_same_v<Ch, char>);
    if (rc != ERROR_SUCCESS) return rc;
    const std::basic_string<Ch> cn = InUnits<Ch>(info.cls);
    if (cls && (rc = CopyName(cn, cls, cchClass)) != ERROR_SUCCESS) return rc;
    if (!cls && cchClass) *cchClass = (DWORD)cn.size();
    if (subKeys) *subKeys = info.subKeys;
    if (maxSubKeyLen) *maxSubKeyLen = info.maxSubKeyLen;
    if (maxClassLen) *maxClassLen = info.maxClassLen;
    if (values) *values = info.values;
    if (maxValueNameLen) *maxValueNameLen = info.maxValueNameLen;
    if (maxValueLen) *maxValueLen = info.maxValueLen;
    if (securityDescriptor) *securityDescriptor = 0;
    ToFileTime(info.mtime, lastWrite);
    return ERROR_SUCCESS;
}


}  // namespace

// Called by the watcher side for a handle's watch targets.
LONG WatchTargetsFor(HKEY key, BOOL subtree, DWORD filter, std::vector<WatchTarget>& out, uintptr_t& id) {
    std::shared_ptr<KeyObj> k;
    LONG rc = ResolveFor(key, KEY_NOTIFY, k);
    if (rc != ERROR_SUCCESS) return rc;
    id = k->handle;
    out.clear();
    KeyObj user;
    const KeyObj* src = k.get();
    if (k->kind == KeyObj::kUsersRoot) {
        if (!subtree) return ERROR_SUCCESS;
        user.nparts = 1;
        rc = MakePart(HiveKind::User, u"", user.parts[0]);
        if (rc != ERROR_SUCCESS) return rc;
        src = &user;
    } else if (k->kind == KeyObj::kEmpty) {
        return ERROR_SUCCESS;
    }
    for (int i = 0; i < src->nparts; ++i) {
        const Part& p = src->parts[i];
        Conn* c = ConnFor(p.hive);
        if (!c) return ERROR_CANTOPEN;
        if (i == 0 && !k->predefined && k->kind == KeyObj::kNormal && !k->merged && p.id && !KeyExists(c, p.id))
            return ERROR_KEY_DELETED;
        Query q(c, kSeq);
        if (q.Step() != SQLITE_ROW) return ERROR_CANTREAD;
        out.push_back({p.hive, p.fold, subtree != FALSE, filter, q.Int(0)});
    }
    return ERROR_SUCCESS;
}

static_assert(sizeof(Stamp::header[0]) == ValueCache::kHeaderBytes);
static_assert(sizeof(Stamp) == sizeof(Stamp::hive) + sizeof(Stamp::header), "compared as bytes: no padding");

// The WAL index headers change with every commit of any process (see ValueCache).
bool ReadStamp(Stamp* out) {
    std::string& folder = ThreadObject<std::string, struct StampFolder>();
    RegistryFolder(folder);
    const HiveKind kinds[2] = {HiveKind::Machine, HiveKind::User};
    for (int i = 0; i < 2; ++i) {
        Hive* h = HiveFor(kinds[i], folder);
        Conn* c = ConnFor(h);
        if (!c || !sqlite3_get_autocommit(c->db) || !ReadChangeHeader(c, out->header[i])) return false;
        out->hive[i] = h;
    }
    return true;
}

}  // namespace qv::reg

using namespace qv::reg;
using qv::ToUtf8;

extern "C" {

LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM sam, PHKEY result) {
    std::u16string sub = W(subKey);
    return OpenKey(key, &sub, sam, result);
}
LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM sam, PHKEY result) {
    std::u16string sub = A(subKey);
    return OpenKey(key, &sub, sam, result);
}

LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR cls, DWORD, REGSAM sam, LPSECURITY_ATTRIBUTES, PHKEY result,
                     LPDWORD disposition) {
    if (!subKey) return ERROR_INVALID_PARAMETER;
    return CreateKey(key, W(subKey), W(cls), sam, result, disposition);
}
LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR cls, DWORD, REGSAM sam, LPSECURITY_ATTRIBUTES, PHKEY result,
                     LPDWORD disposition) {
    if (!subKey) return ERROR_INVALID_PARAMETER;
    return CreateKey(key, A(subKey), A(cls), sam, result, disposition);
}

LONG RegCloseKey(HKEY key) {
    uintptr_t v = reinterpret_cast<uintptr_t>(key);
    if (v >= 0x80000000u && v <= 0x80000005u) return ERROR_SUCCESS;
    {
        Handles& hs = handles();
        std::lock_guard<std::mutex> lk(hs.mu);
        if (hs.map.erase(v) == 0) return ERROR_INVALID_HANDLE;
    }
    EndWatches(v);
    return ERROR_SUCCESS;
}

LONG RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD cbData) {
    return QueryValue(key, W(name), reserved, type, data, cbData, false);
}
LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD cbData) {
    return QueryValue(key, A(name), reserved, type, data, cbData, true);
}

LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD cbData) {
    return SetValue(key, W(name), type, data, cbData, false);
}
LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE* data, DWORD cbData) {
    return SetValue(key, A(name), type, data, cbData, true);
}

LONG RegGetValueW(HKEY key, LPCWSTR subKey, LPCWSTR name, DWORD flags, LPDWORD typeOut, LPVOID data, LPDWORD cbData) {
    if ((flags & RRF_RT_ANY) == 0 || (data && !cbData)) return ERROR_INVALID_PARAMETER;
    if ((flags & RRF_RT_ANY & ~RRF_RT_REG_EXPAND_SZ) == 0 && !(flags & RRF_NOEXPAND)) return ERROR_INVALID_PARAMETER;
    HKEY k = key;
    HKEY opened = nullptr;
    if (subKey && *subKey) {
        LONG rc = RegOpenKeyExW(key, subKey, 0, KEY_QUERY_VALUE, &opened);
        if (rc != ERROR_SUCCESS) return rc;
        k = opened;
    }
    std::shared_ptr<KeyObj> obj;
    LONG rc = Resolve(k, obj);
    DWORD type = REG_NONE;
    std::string bytes;
    if (rc == ERROR_SUCCESS) rc = Allowed(*obj, KEY_QUERY_VALUE) ? ReadValue(*obj, W(name), type, bytes) : ERROR_ACCESS_DENIED;
    if (opened) RegCloseKey(opened);
    if (rc != ERROR_SUCCESS) return rc;
    if (type == REG_EXPAND_SZ && !(flags & RRF_NOEXPAND)) {
        std::u16string s(bytes.size() / 2, u'\0');
        if (!s.empty()) memcpy(s.data(), bytes.data(), s.size() * 2);
        while (!s.empty() && s.back() == 0) s.pop_back();
        s = ExpandEnv(s);
        bytes.assign(reinterpret_cast<const char*>(s.data()), s.size() * 2);
        type = REG_SZ;
    }
    static const DWORD kBits[12] = {0x01, RRF_RT_REG_SZ, RRF_RT_REG_EXPAND_SZ, RRF_RT_REG_BINARY, RRF_RT_REG_DWORD, 0, 0,
                                    RRF_RT_REG_MULTI_SZ, 0, 0, 0, RRF_RT_REG_QWORD};
    DWORD bit = type < 12 ? kBits[type] : 0;
    if (!(flags & bit)) return ERROR_UNSUPPORTED_TYPE;
    if ((type == REG_DWORD && bytes.size() != 4) || (type == REG_QWORD && bytes.size() != 8)) return ERROR_DATATYPE_MISMATCH;
    // Binary data stands in for a number only when it has the number's size.
    if (type == REG_BINARY && (flags & RRF_RT_ANY) == RRF_RT_DWORD && bytes.size() != 4) return ERROR_DATATYPE_MISMATCH;
    if (type == REG_BINARY && (flags & RRF_RT_ANY) == RRF_RT_QWORD && bytes.size() != 8) return ERROR_DATATYPE_MISMATCH;
    if (IsStringType(type)) {
        if (bytes.size() % 2) bytes.pop_back();
        auto endsZero = [&](size_t at) { return bytes.size() >= at + 2 && bytes[bytes.size() - 2 - at] == 0 && bytes[bytes.size() - 1 - at] == 0; };
        if (!endsZero(0)) bytes.append(2, '\0');
        if (type == REG_MULTI_SZ && bytes.size() >= 4 && !endsZero(2)) bytes.append(2, '\0');
        if (type == REG_MULTI_SZ && bytes.size() == 2) bytes.append(2, '\0');
    }
    return CopyOut(type, bytes, typeOut, static_cast<LPBYTE>(data), cbData);
}

LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD cchName, LPDWORD reserved, LPWSTR cls, LPDWORD cchClass,
                   FILETIME* lastWrite) {
    return EnumKeyInto(key, index, name, cchName, reserved, cls, cchClass, lastWrite);
}
LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD cchName, LPDWORD reserved, LPSTR cls, LPDWORD cchClass,
                   FILETIME* lastWrite) {
    return EnumKeyInto(key, index, name, cchName, reserved, cls, cchClass, lastWrite);
}

LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD cchName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                   LPDWORD cbData) {
    if (reserved || !name || !cchName || (data && !cbData)) return ERROR_INVALID_PARAMETER;
    Val v;
    LONG rc = EnumValue(key, index, v);
    if (rc != ERROR_SUCCESS) return rc;
    rc = CopyName(v.name, name, cchName);
    if (rc != ERROR_SUCCESS) return rc;
    return CopyOut(v.type, v.data, type, data, cbData);
}
LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD cchName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                   LPDWORD cbData) {
    if (reserved || !name || !cchName || (data && !cbData)) return ERROR_INVALID_PARAMETER;
    Val v;
    LONG rc = EnumValue(key, index, v);
    if (rc != ERROR_SUCCESS) return rc;
    rc = CopyName(ToUtf8(v.name), name, cchName);
    if (rc != ERROR_SUCCESS) return rc;
    if (IsStringType(v.type)) v.data = Utf16BytesToUtf8(v.data);
    return CopyOut(v.type, v.data, type, data, cbData);
}

LONG RegQueryInfoKeyW(HKEY key, LPWSTR cls, LPDWORD cchClass, LPDWORD reserved, LPDWORD subKeys, LPDWORD maxSubKeyLen,
                      LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen, LPDWORD maxValueLen, LPDWORD securityDescriptor,
                      FILETIME* lastWrite) {
    return QueryInfoInto(key, cls, cchClass, reserved, subKeys, maxSubKeyLen, maxClassLen, values, maxValueNameLen, maxValueLen,
                         securityDescriptor, lastWrite);
}
LONG RegQueryInfoKeyA(HKEY key, LPSTR cls, LPDWORD cchClass, LPDWORD reserved, LPDWORD subKeys, LPDWORD maxSubKeyLen,
                      LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen, LPDWORD maxValueLen, LPDWORD securityDescriptor,
                      FILETIME* lastWrite) {
    return QueryInfoInto(key, cls, cchClass, reserved, subKeys, maxSubKeyLen, maxClassLen, values, maxValueNameLen, maxValueLen,
                         securityDescriptor, lastWrite);
}

LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey) { return DeleteKey(key, W(subKey), false, subKey && *subKey); }
LONG RegDeleteKeyA(HKEY key, LPCSTR subKey) { return DeleteKey(key, A(subKey), false, subKey && *subKey); }
LONG RegDeleteValueW(HKEY key, LPCWSTR name) { return DeleteValue(key, W(name)); }
LONG RegDeleteValueA(HKEY key, LPCSTR name) { return DeleteValue(key, A(name)); }
LONG RegDeleteTreeW(HKEY key, LPCWSTR subKey) { return DeleteKey(key, W(subKey), true, subKey && *subKey); }
LONG RegDeleteTreeA(HKEY key, LPCSTR subKey) { return DeleteKey(key, A(subKey), true, subKey && *subKey); }

LONG RegFlushKey(HKEY key) {
    std::shared_ptr<KeyObj> k;
    LONG rc = Resolve(key, k);
    if (rc != ERROR_SUCCESS) return rc;
    // Commits are already durable against a process crash; a checkpoint moves them into the main file.
    for (int i = 0; i < k->nparts; ++i) {
        Conn* c = ConnFor(k->parts[i].hive);
        if (c) sqlite3_wal_checkpoint_v2(c->db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
    return ERROR_SUCCESS;
}

LONG RegNotifyChangeKeyValue(HKEY key, BOOL watchSubtree, DWORD filter, HANDLE event, BOOL asynchronous) {
    const DWORD all = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES | REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_SECURITY;
    const DWORD threadAgnostic = 0x10000000u;
    if ((filter & ~(all | threadAgnostic)) || !(filter & all)) return ERROR_INVALID_PARAMETER;
    if (asynchronous && !event) return ERROR_INVALID_PARAMETER;
    std::vector<WatchTarget> targets;
    uintptr_t id = 0;
    LONG rc = WatchTargetsFor(key, watchSubtree, filter & all, targets, id);
    if (rc != ERROR_SUCCESS) return rc;
    return AddWatch(id, std::move(targets), asynchronous ? event : nullptr, asynchronous != FALSE);
}

LONG RegConnectRegistryW(LPCWSTR machine, HKEY key, PHKEY result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::u16string m = W(machine);
    while (!m.empty() && m[0] == u'\\') m.erase(0, 1);
    if (!m.empty()) {
        char host[256] = {};
        gethostname(host, sizeof host - 1);
        std::u16string h = qv::ToUtf16(host);
        std::u16string shortHost = h.substr(0, h.find(u'.'));
        std::u16string fm = Fold(m);
        if (fm != Fold(h) && fm != Fold(shortHost) && fm != u"LOCALHOST" && fm != u"127.0.0.1") return ERROR_BAD_NETPATH;
    }
    if (key != HKEY_LOCAL_MACHINE && key != HKEY_USERS) return ERROR_INVALID_HANDLE;
    *result = key;
    return ERROR_SUCCESS;
}
LONG RegConnectRegistryA(LPCSTR machine, HKEY key, PHKEY result) {
    std::u16string m = A(machine);
    return RegConnectRegistryW(machine ? m.c_str() : nullptr, key, result);
}

}  // extern "C"
