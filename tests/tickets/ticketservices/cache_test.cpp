// The XML document cache (RADIZ.XMLCacheMgr): store, load, groups, ids and
// file names, expiry, clear, purge, re-adoption, the active switch, and two
// processes sharing one cache, also when a writer dies in the middle.
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <cstring>
#include <future>

#include "TicketErrors.h"
#include "base/strconv.h"
#include "sync/sync.h"
#include "ticket_fixture.h"

using namespace tt;

namespace {

const char kRegion[] = "RADIZ.XMLCacheManager9EB28106-CDB1-4B6E-A304-310E711D3248ShM";

class Cache : public TicketTest {
protected:
    std::string Meta() { return ProductFolder() + "XMLCacheMgrData.xml"; }
    std::string CacheDir() { return ProductFolder() + "cache/"; }
    bool Exists(const std::string& p) {
        struct stat st;
        return stat(p.c_str(), &st) == 0;
    }
    HRESULT Put(IXMLCacheMgr* c, const std::u16string& id, const std::u16string& xml, ULONG exp = 60, ULONG opts = 0) {
        return c->CacheDocumentXMLWithId(Bstr(id), Bstr(xml), exp, opts);
    }
    std::u16string GetXml(IXMLCacheMgr* c, const std::u16string& id, HRESULT* hr = nullptr) {
        Bstr out;
        HRESULT r = c->GetCachedDocumentXML(Bstr(id), 0, out.put());
        if (hr) *hr = r;
        return out.str();
    }
    std::string Info(IXMLCacheMgr* c, const std::u16string& id) {
        Bstr out;
        c->GetCachedDocumentInfo(Bstr(id), out.put());
        return out.utf8();
    }
    static std::string Attr(const std::string& element, const std::string& name, size_t from = 0) {
        std::string key = " " + name + "=\"";
        size_t p = element.find(key, from);
        if (p == std::string::npos) return "<none>";
        p += key.size();
        return element.substr(p, element.find('"', p) - p);
    }
    // 20 upper-case hexadecimal digits and ".xml".
    static bool IsGeneratedName(const std::string& name) {
        if (name.size() != 24 || name.compare(20, 4, ".xml") != 0) return false;
        for (int i = 0; i < 20; ++i)
            if (!isxdigit(static_cast<unsigned char>(name[i])) || islower(static_cast<unsigned char>(name[i]))) return false;
        return true;
    }
    // The group's part of a member's file name: the short digest of the group id.
    std::string GroupTag(const std::u16string& group) {
        auto t = NewTicket();
        t->put_xml(Bstr(group));
        Bstr hash;
        t->get_hash(hash.put());
        std::string spaced = hash.utf8(), tag;
        for (size_t i = 0; i + 1 < spaced.size(); i += 6) tag += spaced.substr(i, 2);
        return tag;
    }
    // Moves the time stamps of every entry of the metadata file back by seconds.
    void AgeMetadata(long seconds) {
        std::string text = qv::test::ReadFile(Meta());
        for (const char* key : {" accessed=\"", " created=\""}) {
            for (size_t p = text.find(key); p != std::string::npos; p = text.find(key, p + 1)) {
                size_t start = p + strlen(key), end = text.find('"', start);
                text.replace(start, end - start, std::to_string(std::stol(text.substr(start, end - start)) - seconds));
            }
        }
        ASSERT_TRUE(qv::test::WriteFile(Meta(), text));
    }
};

TEST_F(Cache, StoreStartsWithAFreshMetadataFile) {
    {
        auto c = NewCache();
        ASSERT_TRUE(c);
        VARIANT_BOOL active = VARIANT_FALSE;
        EXPECT_EQ(S_OK, c->get_active(&active));
        EXPECT_EQ(VARIANT_TRUE, active);
        ULONG size = 0;
        c->get_cacheSize(&size);
        EXPECT_EQ(16u, size);
        EXPECT_TRUE(Exists(CacheDir()));
        std::string meta = qv::test::ReadFile(Meta());
        EXPECT_NE(std::string::npos, meta.find("cachesize=\"16\"")) << meta;
        Bstr list;
        EXPECT_EQ(S_OK, c->get_cachedDocumentList(list.put()));
        EXPECT_NE(std::string::npos, list.utf8().find("XMLDocumentCache"));
        for (ULONG v : {0u, 1u, 16u}) {
            c->put_cacheSize(v);
            c->get_cacheSize(&size);
            EXPECT_EQ(16u, size);
        }
        c->put_cacheSize(20);
        c->get_cacheSize(&size);
        EXPECT_EQ(20u, size);
        EXPECT_EQ(E_NOTIMPL, c->SetNotification(Bstr(u"a"), 1, Bstr(u"b"), Bstr(u"c")));
    }
    // The metadata's cachesize counts when it is above 16; garbage is replaced.
    struct Case { const char* content; ULONG size; } cases[] = {
        {"<XMLDocumentCache cachesize='40'/>", 40},
        {"<XMLDocumentCache cachesize='8'/>", 16},
        {"<XMLDocumentCache cachesize='x'/>", 16},
        {"<XMLDocumentCache/>", 16},
        {"<XMLDocumentCache", 16},
    };
    for (const Case& k : cases) {
        ASSERT_TRUE(qv::test::WriteFile(Meta(), k.content));
        auto c = NewCache();
        ULONG size = 0;
        c->get_cacheSize(&size);
        EXPECT_EQ(k.size, size) << k.content;
    }
    EXPECT_NE(std::string::npos, qv::test::ReadFile(Meta()).find("cachesize=\"16\""));
}

TEST_F(Cache, StoreAndLoad) {
    auto c = NewCache();
    ASSERT_EQ(S_OK, Put(c.get(), u"doc1", u"<d>1</d>", 60));
    std::string entry = Info(c.get(), u"doc1");
    EXPECT_EQ(CacheDir() + "doc1", Attr(entry, "file")) << entry;
    EXPECT_EQ("60", Attr(entry, "expiration"));
    EXPECT_NE("<none>", Attr(entry, "accessed"));
    EXPECT_EQ("<none>", Attr(entry, "created"));
    EXPECT_EQ("<d>1</d>", qv::test::ReadFile(CacheDir() + "doc1"));
    EXPECT_EQ(u"<d>1</d>", GetXml(c.get(), u"doc1"));
    // A copy comes back bound to the id.
    qv::ComPtr<IXMLDataUnion> t;
    ASSERT_EQ(S_OK, c->GetCachedDocument(Bstr(u"doc1"), 0, t.put()));
    EXPECT_EQ(u"<d>1</d>", Xml(t.get()));
    Bstr id;
    t->get_xmlfileid(id.put());
    EXPECT_EQ(u"doc1", id.str());
    // Fixed lifetime stamps "created"; caching again without 0x10 replaces it.
    ASSERT_EQ(S_OK, Put(c.get(), u"doc1", u"<d>2</d>", 90, XMLCACHE_FIXED));
    entry = Info(c.get(), u"doc1");
    EXPECT_EQ("90", Attr(entry, "expiration"));
    EXPECT_EQ("<none>", Attr(entry, "accessed"));
    EXPECT_NE("<none>", Attr(entry, "created"));
    EXPECT_EQ(u"<d>2</d>", GetXml(c.get(), u"doc1"));
    // 0x10 keeps an existing non-zero expiration.
    ASSERT_EQ(S_OK, Put(c.get(), u"doc1", u"<d>3</d>", 500, XMLCACHE_KEEP));
    EXPECT_EQ("90", Attr(Info(c.get(), u"doc1"), "expiration"));
    EXPECT_EQ(S_OK, c->SetCachedDocumentInfo(Bstr(u"doc1"), 0));
    EXPECT_EQ("0", Attr(Info(c.get(), u"doc1"), "expiration"));
    EXPECT_EQ(E_FAIL, c->SetCachedDocumentInfo(Bstr(u"nope"), 1));
    HRESULT hr;
    EXPECT_EQ(u"", GetXml(c.get(), u"nope", &hr));
    EXPECT_EQ(E_FAIL, hr);
    // A ticket without an id gets one; a ticket cached under its own path is referenced in place.
    auto fresh = NewTicket();
    fresh->put_xml(Bstr(u"<n/>"));
    ASSERT_EQ(S_OK, c->CacheDocument(fresh.get(), 60, 0));
    fresh->get_xmlfileid(id.put());
    EXPECT_EQ(20u, id.str().size());
    std::string own = root() + "/own.xml";
    ASSERT_TRUE(qv::test::WriteFile(own, "<own/>"));
    auto bound = NewTicket();
    bound->put_xmlfileid(Bstr(W(own)));
    ASSERT_EQ(S_OK, c->CacheDocument(bound.get(), 60, 0));
    entry = Info(c.get(), W(own));
    EXPECT_EQ(own, Attr(entry, "file"));
    EXPECT_EQ("0", Attr(entry, "expiration"));
    EXPECT_EQ("<none>", Attr(entry, "accessed"));
    EXPECT_EQ(E_INVALIDARG, c->CacheDocument(nullptr, 1, 0));
    EXPECT_EQ(E_INVALIDARG, c->CacheDocumentWithId(Bstr(u"x"), nullptr, 1, 0));
}

TEST_F(Cache, IdsAndFileNames) {
    auto c = NewCache();
    Bstr id;
    ASSERT_EQ(S_OK, c->GetUniqueCacheId(id.put()));
    EXPECT_TRUE(IsGeneratedName(id.utf8() + ".xml")) << id.utf8();
    // An id ending in ':' names one fixed member; backslashes become slashes.
    ASSERT_EQ(S_OK, Put(c.get(), u"grp:", u"<m/>"));
    std::string group = Info(c.get(), u"grp");
    std::string member = Attr(group, "id", group.find("<XMLCacheDocument"));
    ASSERT_TRUE(IsGeneratedName(member)) << group;
    EXPECT_EQ(u"<m/>", GetXml(c.get(), u"grp:"));
    EXPECT_EQ(u"<m/>", GetXml(c.get(), W("grp:" + member)));
    struct Case { const char16_t* id; std::string file; } cases[] = {
        {u"plain*name", CacheDir() + "plain*name"},
        {u"g1:member-1.x", CacheDir() + GroupTag(u"g1") + "-member-1.x"},
        {u"g1:star*", ""},
        {u"g1:../../escape", ""},
        {u"..", ""},
        {u"it's", CacheDir() + "it's"},
        {u"g2:it's", ""},
        // Paths name their file, whatever colons their folders or names hold.
        {nullptr, root() + "/c:d/t.xml"},
        {nullptr, root() + "/f:1.xml"},
        {u"rel/a:b.xml", ProductFolder() + "rel/a:b.xml"},
    };
    ASSERT_EQ(0, mkdir((root() + "/c:d").c_str(), 0755));
    ASSERT_EQ(0, mkdir((ProductFolder() + "rel").c_str(), 0755));
    for (Case k : cases) {
        std::u16string path = W(k.file);
        if (!k.id) k.id = path.c_str();
        ASSERT_EQ(S_OK, Put(c.get(), k.id, u"<v/>")) << U8(k.id);
        std::u16string lookup = k.id;
        std::string entry = Info(c.get(), lookup);
        std::string file = Attr(entry, "file");
        if (k.file.empty()) {
            EXPECT_TRUE(file.compare(0, CacheDir().size(), CacheDir()) == 0 && IsGeneratedName(file.substr(CacheDir().size())))
                << U8(k.id) << " -> " << file;
        } else {
            EXPECT_EQ(k.file, file) << U8(k.id);
            EXPECT_EQ("<v/>", qv::test::ReadFile(k.file)) << U8(k.id);
        }
        EXPECT_EQ(u"<v/>", GetXml(c.get(), lookup)) << U8(k.id);
    }
    // Random names for new members with 0x10.
    ASSERT_EQ(S_OK, Put(c.get(), u"g3:named", u"<v/>", 60, XMLCACHE_KEEP));
    std::string named = Attr(Info(c.get(), u"g3:named"), "file");
    EXPECT_TRUE(named.size() > 24 && IsGeneratedName(named.substr(named.size() - 24))) << named;
    // Backslashes become slashes; a plain id with a separator is a path below the working folder.
    ASSERT_EQ(S_OK, Put(c.get(), u"cache\\bs.xml", u"<v/>"));
    EXPECT_EQ(u"<v/>", GetXml(c.get(), u"cache/bs.xml"));
    EXPECT_EQ(CacheDir() + "bs.xml", Attr(Info(c.get(), u"cache/bs.xml"), "file"));
    EXPECT_EQ(XMLTICKET_E_INVALIDFILEID, Put(c.get(), u"no-such-folder/x.xml", u"<v/>"));
}

TEST_F(Cache, Groups) {
    auto c = NewCache();
    ASSERT_EQ(S_OK, Put(c.get(), u"gg:a", u"<a/>"));
    ASSERT_EQ(S_OK, Put(c.get(), u"gg:b", u"<b/>"));
    std::string g = Info(c.get(), u"gg");
    EXPECT_NE(std::string::npos, g.find("<XMLCacheGroup id=\"gg\">")) << g;
    EXPECT_NE(std::string::npos, g.find("id=\"a\""));
    EXPECT_NE(std::string::npos, g.find("id=\"b\""));
    EXPECT_EQ(u"<b/>", GetXml(c.get(), u"gg:b"));
    // Equal member ids of two groups are two documents with a file each.
    ASSERT_EQ(S_OK, Put(c.get(), u"other:a", u"<other/>"));
    std::string fileA = Attr(Info(c.get(), u"gg:a"), "file"), fileB = Attr(Info(c.get(), u"gg:b"), "file");
    EXPECT_NE(fileA, Attr(Info(c.get(), u"other:a"), "file"));
    EXPECT_EQ(u"<a/>", GetXml(c.get(), u"gg:a"));
    EXPECT_EQ(u"<other/>", GetXml(c.get(), u"other:a"));
    EXPECT_EQ("<a/>", qv::test::ReadFile(fileA));
    // Clearing a member leaves the group; clearing the group removes all.
    EXPECT_EQ(S_OK, c->ClearCachedDocument(Bstr(u"gg:a")));
    EXPECT_FALSE(Exists(fileA));
    EXPECT_EQ(u"<other/>", GetXml(c.get(), u"other:a"));
    EXPECT_NE(std::string::npos, Info(c.get(), u"gg").find("XMLCacheGroup"));
    EXPECT_EQ(S_OK, c->ClearCachedDocument(Bstr(u"gg")));
    EXPECT_FALSE(Exists(fileB));
    Bstr out;
    EXPECT_EQ(E_FAIL, c->GetCachedDocumentInfo(Bstr(u"gg"), out.put()));
    EXPECT_EQ(S_OK, c->ClearCachedDocument(Bstr(u"unknown")));
}

TEST_F(Cache, ReadoptionTakeAndInvalidEntries) {
    auto c = NewCache();
    ASSERT_TRUE(qv::test::WriteFile(CacheDir() + "orphan", "<o/>"));
    EXPECT_EQ(u"<o/>", GetXml(c.get(), u"orphan"));
    EXPECT_EQ("0", Attr(Info(c.get(), u"orphan"), "expiration"));
    // Taken out: the entry goes, the file stays and comes back by re-adoption.
    ASSERT_EQ(S_OK, Put(c.get(), u"taken", u"<t/>"));
    qv::ComPtr<IXMLDataUnion> t;
    ASSERT_EQ(S_OK, c->GetCachedDocument(Bstr(u"taken"), XMLCACHE_TAKE, t.put()));
    EXPECT_EQ(u"<t/>", Xml(t.get()));
    EXPECT_TRUE(Exists(CacheDir() + "taken"));
    EXPECT_NE(std::string::npos, Info(c.get(), u"taken").find("expiration=\"0\""));
    // A file deleted behind the cache's back: the entry goes.
    ASSERT_EQ(S_OK, Put(c.get(), u"gone", u"<g/>"));
    unlink((CacheDir() + "gone").c_str());
    HRESULT hr;
    GetXml(c.get(), u"gone", &hr);
    EXPECT_EQ(E_FAIL, hr);
    EXPECT_EQ(std::string::npos, qv::test::ReadFile(Meta()).find("gone"));
    // A document changed on disk is read again.
    ASSERT_EQ(S_OK, Put(c.get(), u"changing", u"<v>1</v>"));
    EXPECT_EQ(u"<v>1</v>", GetXml(c.get(), u"changing"));
    ASSERT_TRUE(qv::test::WriteFile(CacheDir() + "changing", "<v>22</v>"));
    EXPECT_EQ(u"<v>22</v>", GetXml(c.get(), u"changing"));
}

TEST_F(Cache, ExpiryByTheSweep) {
    std::string fileKeptB, fileDropC;
    {
        auto c = NewCache();
        ASSERT_EQ(S_OK, Put(c.get(), u"short", u"<s/>", 60));
        ASSERT_EQ(S_OK, Put(c.get(), u"fresh", u"<f/>", 60));
        ASSERT_EQ(S_OK, Put(c.get(), u"never", u"<n/>", 0));
        ASSERT_EQ(S_OK, Put(c.get(), u"week", u"<w/>", 604800));
        ASSERT_EQ(S_OK, Put(c.get(), u"fixed", u"<x/>", 60, XMLCACHE_FIXED));
        ASSERT_EQ(S_OK, Put(c.get(), u"keep:a", u"<a/>", 604800));
        ASSERT_EQ(S_OK, Put(c.get(), u"keep:b", u"<b/>", 60));
        ASSERT_EQ(S_OK, Put(c.get(), u"drop:c", u"<c/>", 60));
        ASSERT_EQ(S_OK, Put(c.get(), u"drop:d", u"<d/>", 60));
        fileKeptB = Attr(Info(c.get(), u"keep:b"), "file");
        fileDropC = Attr(Info(c.get(), u"drop:c"), "file");
    }
    // Two days pass for everything but "fresh".
    AgeMetadata(2 * 86400);
    std::string meta = qv::test::ReadFile(Meta());
    size_t freshAt = meta.find("id=\"fresh\"");
    ASSERT_NE(std::string::npos, freshAt);
    size_t stampAt = meta.find(" accessed=\"", freshAt) + 11;
    meta.replace(stampAt, meta.find('"', stampAt) - stampAt, std::to_string(time(nullptr) - 30));
    ASSERT_TRUE(qv::test::WriteFile(Meta(), meta));
    {
        auto c = NewCache();
        // Expired documents stay available until the sweep.
        EXPECT_EQ(u"<s/>", GetXml(c.get(), u"short"));
    }
    meta = qv::test::ReadFile(Meta());
    struct Case { const char* id; const char* file; bool kept; } cases[] = {
        {"short", "short", true},  // its load just now moved "accessed"
        {"fresh", "fresh", true}, {"never", "never", true}, {"week", "week", true},
        {"fixed", "fixed", false}, {"drop", "drop:c", false},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(k.kept, meta.find("id=\"" + std::string(k.id) + "\"") != std::string::npos) << k.id << "\n" << meta;
    }
    EXPECT_FALSE(Exists(CacheDir() + "fixed"));
    EXPECT_TRUE(Exists(CacheDir() + "never"));
    // A group whose first member has not expired is kept whole.
    EXPECT_NE(std::string::npos, meta.find("<XMLCacheGroup id=\"keep\"><XMLCacheDocument id=\"a\"")) << meta;
    EXPECT_NE(std::string::npos, meta.find("id=\"b\"")) << meta;
    EXPECT_EQ(std::string::npos, meta.find("id=\"drop\""));
    EXPECT_FALSE(Exists(fileDropC));
    EXPECT_TRUE(Exists(fileKeptB));
    // Eight days later the seven-day default has run out too.
    AgeMetadata(8 * 86400);
    { auto c = NewCache(); }
    meta = qv::test::ReadFile(Meta());
    EXPECT_EQ(std::string::npos, meta.find("id=\"week\""));
    EXPECT_NE(std::string::npos, meta.find("id=\"never\""));
}

TEST_F(Cache, PurgeKeepsFilesOutsideTheCacheFolder) {
    std::string outside = root() + "/outside.xml";
    ASSERT_TRUE(qv::test::WriteFile(outside, "<keep/>"));
    {
        auto c = NewCache();
        ASSERT_EQ(S_OK, Put(c.get(), u"p1", u"<p/>", 60));
        ASSERT_EQ(S_OK, Put(c.get(), u"never", u"<n/>", 0));
    }
    // An entry that names a file elsewhere with an expiration (a hand-edited or foreign metadata file).
    std::string meta = qv::test::ReadFile(Meta());
    size_t end = meta.rfind("</XMLDocumentCache>");
    ASSERT_NE(std::string::npos, end);
    meta.insert(end, "<XMLCacheDocument id=\"ext\" file=\"" + outside + "\" accessed=\"1\" expiration=\"5\"/>");
    ASSERT_TRUE(qv::test::WriteFile(Meta(), meta));
    {
        auto c = NewCache();
        EXPECT_EQ(S_OK, c->ClearCachedDocument(Bstr(u"ext")));
        EXPECT_TRUE(Exists(outside));
        EXPECT_EQ(S_OK, c->PurgeCache());
    }
    EXPECT_TRUE(Exists(outside));
    EXPECT_FALSE(Exists(CacheDir() + "p1"));
    EXPECT_TRUE(Exists(CacheDir() + "never"));
    meta = qv::test::ReadFile(Meta());
    EXPECT_EQ(std::string::npos, meta.find("XMLCacheDocument")) << meta;
    EXPECT_NE(std::string::npos, meta.find("cachesize=\"16\""));
}

TEST_F(Cache, ActiveSwitch) {
    auto a = NewCache();
    EXPECT_EQ(S_OK, a->put_active(static_cast<VARIANT_BOOL>(1)));
    VARIANT_BOOL v = VARIANT_TRUE;
    a->get_active(&v);
    EXPECT_EQ(VARIANT_FALSE, v);
    EXPECT_NE(std::string::npos, qv::test::ReadFile(Meta()).find("mode=\"off\""));
    EXPECT_EQ(E_FAIL, Put(a.get(), u"x", u"<x/>"));
    auto b = NewCache();
    b->get_active(&v);
    EXPECT_EQ(VARIANT_FALSE, v);
    // Tickets leave the cache alone while it is off.
    auto t = NewTicket();
    std::string f = root() + "/off.xml";
    ASSERT_TRUE(qv::test::WriteFile(f, "<o/>"));
    t->put_xmlfileid(Bstr(W(f)));
    EXPECT_EQ(u"<o/>", Xml(t.get()));
    EXPECT_EQ(std::string::npos, qv::test::ReadFile(Meta()).find("off.xml"));
    EXPECT_EQ(S_OK, a->put_active(VARIANT_TRUE));
    a->get_active(&v);
    EXPECT_EQ(VARIANT_TRUE, v);
    b->get_active(&v);
    EXPECT_EQ(VARIANT_FALSE, v);
}

TEST_F(Cache, ReleasingAManagerSavesOnlyAChangedMetadataFile) {
    // Each save writes a new file renamed into place: a new inode.
    auto inode = [&] {
        struct stat st;
        return stat(Meta().c_str(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    auto c = NewCache();
    ASSERT_EQ(S_OK, Put(c.get(), u"fixed", u"<f/>", 600, XMLCACHE_FIXED));
    { auto saver = NewCache(); }
    ino_t saved = inode();
    ASSERT_NE(ino_t(0), saved);
    ASSERT_EQ(u"<f/>", GetXml(c.get(), u"fixed"));
    {
        // Reads, lookups that find nothing and the list change nothing.
        auto reader = NewCache();
        EXPECT_EQ(u"<f/>", GetXml(reader.get(), u"fixed"));
        HRESULT hr;
        GetXml(reader.get(), u"grp:missing", &hr);
        EXPECT_EQ(E_FAIL, hr);
        EXPECT_NE(std::string::npos, Info(reader.get(), u"fixed").find("created="));
        Bstr list;
        EXPECT_EQ(S_OK, reader->get_cachedDocumentList(list.put()));
    }
    EXPECT_EQ(saved, inode());
    c.reset();  // the last object: nothing expired, nothing to save
    EXPECT_EQ(saved, inode());
    // A change is saved by the next release.
    c = NewCache();
    ASSERT_EQ(S_OK, Put(c.get(), u"second", u"<s/>"));
    { auto saver = NewCache(); }
    EXPECT_NE(saved, inode());
    EXPECT_NE(std::string::npos, qv::test::ReadFile(Meta()).find("id=\"second\""));
}

TEST_F(Cache, AFailedSaveReleasesTheLock) {
    auto c = NewCache();
    ASSERT_EQ(S_OK, Put(c.get(), u"x", u"<x/>"));
    // The metadata path becomes a folder: saving it fails inside the locked purge.
    unlink(Meta().c_str());
    ASSERT_TRUE(qv::test::WriteFile(Meta() + "/blocker", "x"));
    EXPECT_TRUE(FAILED(c->PurgeCache()));
    // Another thread must get the lock.
    auto other = std::async(std::launch::async, [&] { return Put(c.get(), u"y", u"<y/>"); });
    ASSERT_EQ(std::future_status::ready, other.wait_for(std::chrono::seconds(10)));
    EXPECT_EQ(S_OK, other.get());
    unlink((Meta() + "/blocker").c_str());
    rmdir(Meta().c_str());
}

// ---- several processes --------------------------------------------------------

QV_CHILD(cache_put) {
    if (!RegisterAll()) return 10;
    auto c = Make<IXMLCacheMgr>(VIPROGID_XMLCacheMgr);
    if (!c) return 11;
    if (FAILED(c->CacheDocumentXMLWithId(Bstr(W(args[0])), Bstr(W(args[1])), 600, 0))) return 12;
    return 0;  // releasing the manager saves the metadata and publishes it
}

QV_CHILD(cache_get) {
    if (!RegisterAll()) return 10;
    auto c = Make<IXMLCacheMgr>(VIPROGID_XMLCacheMgr);
    if (!c) return 11;
    Bstr out;
    if (FAILED(c->GetCachedDocumentXML(Bstr(W(args[0])), 0, out.put()))) return 12;
    return out.utf8() == args[1] ? 0 : 13;
}

// Caches and saves without end until it is killed.
QV_CHILD(cache_writer) {
    if (!RegisterAll()) return 10;
    auto c = Make<IXMLCacheMgr>(VIPROGID_XMLCacheMgr);
    if (!c) return 11;
    for (int i = 0;; ++i) {
        std::u16string id = W("k" + std::to_string(i % 50));
        c->CacheDocumentXMLWithId(Bstr(id), Bstr(W("<k n='" + std::to_string(i) + "'>" + std::string(2000, 'x') + "</k>")), 600, 0);
        auto saver = Make<IXMLCacheMgr>(VIPROGID_XMLCacheMgr);
        if (i == 0) qv::test::WriteFile(args[0], "started");
    }
}

// Saves the metadata, then leaves a file that does not parse and dies.
QV_CHILD(cache_corrupt) {
    if (!RegisterAll()) return 10;
    auto c = Make<IXMLCacheMgr>(VIPROGID_XMLCacheMgr);
    if (!c) return 11;
    c->put_active(VARIANT_TRUE);
    qv::test::WriteFile(args[0], "<XMLDocumentCache");
    _exit(0);
}

TEST_F(Cache, TwoProcessesShareOneCache) {
    auto c = NewCache();
    ASSERT_EQ(0, qv::test::RunChild("cache_put", {"fromchild", "<c>child</c>"}));
    EXPECT_EQ(u"<c>child</c>", GetXml(c.get(), u"fromchild"));
    ASSERT_EQ(S_OK, Put(c.get(), u"fromparent", u"<p>parent</p>"));
    { auto saver = NewCache(); }  // a manager that goes saves and publishes
    EXPECT_EQ(0, qv::test::RunChild("cache_get", {"fromparent", "<p>parent</p>"}));
    // A change the child makes to a document this process has loaded.
    ASSERT_EQ(0, qv::test::RunChild("cache_put", {"fromparent", "<p>changed</p>"}));
    EXPECT_EQ(u"<p>changed</p>", GetXml(c.get(), u"fromparent"));
}

TEST_F(Cache, AKilledWriterLeavesAReadableCache) {
    std::string flag = root() + "/started";
    qv::test::Child w = qv::test::StartChild("cache_writer", {flag});
    ASSERT_TRUE(qv::test::WaitUntil([&] { return Exists(flag); }, 20000));
    usleep(300000);
    w.Kill(9);
    int status = 0;
    Shell("xmllint --noout " + Sh(Meta()), &status);
    EXPECT_EQ(0, status);
    // The mutex the writer may have held is abandoned, not lost.
    auto c = NewCache();
    ASSERT_TRUE(c);
    Bstr list;
    EXPECT_EQ(S_OK, c->get_cachedDocumentList(list.put()));
    EXPECT_NE(std::string::npos, list.utf8().find("id=\"k0\"")) << list.utf8();
    HRESULT hr;
    std::u16string k0 = GetXml(c.get(), u"k0", &hr);
    EXPECT_EQ(S_OK, hr);
    EXPECT_NE(std::u16string::npos, k0.find(u"<k n="));
}

TEST_F(Cache, AFailedReloadKeepsTheMetadata) {
    auto c = NewCache();
    ASSERT_EQ(S_OK, Put(c.get(), u"precious", u"<p/>"));
    { auto saver = NewCache(); }
    ASSERT_EQ(0, qv::test::RunChild("cache_corrupt", {Meta()}));
    // The reload of the broken file fails; the entries in memory stay and the next save restores them.
    EXPECT_EQ(u"<p/>", GetXml(c.get(), u"precious"));
    c.reset();
    EXPECT_NE(std::string::npos, qv::test::ReadFile(Meta()).find("id=\"precious\""));
}

TEST_F(Cache, AStampThatGoesBackStillReloads) {
    auto c = NewCache();
    ASSERT_EQ(S_OK, Put(c.get(), u"first", u"<f/>"));
    { auto saver = NewCache(); }
    HANDLE h = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, kRegion);
    ASSERT_TRUE(h);
    auto* stamp = static_cast<volatile uint32_t*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 4));
    ASSERT_TRUE(stamp);
    // Another writer (its clock wrapped) adds an entry and writes a smaller stamp.
    ASSERT_TRUE(qv::test::WriteFile(CacheDir() + "handmade", "<h/>"));
    std::string meta = qv::test::ReadFile(Meta());
    meta.insert(meta.rfind("</XMLDocumentCache>"),
                "<XMLCacheDocument id=\"handmade\" file=\"" + CacheDir() + "handmade\" accessed=\"1\" expiration=\"99\"/>");
    ASSERT_TRUE(qv::test::WriteFile(Meta(), meta));
    *stamp = *stamp - 5;
    EXPECT_EQ("99", Attr(Info(c.get(), u"handmade"), "expiration"));
    UnmapViewOfFile(const_cast<uint32_t*>(stamp));
    CloseHandle(h);
}

}  // namespace
