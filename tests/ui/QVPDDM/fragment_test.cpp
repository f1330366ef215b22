// The archive-fragment data source over a secured archive in a private
// folder: by name through IDispatch as a page drives it, through the
// provider as the binding reads it, its upgrade through the merge
// stylesheet, and a shared fragment saved in one process and seen in another.
#include <unistd.h>

#include <memory>

#include "IArchives.h"
#include "dso_calls.h"
#include "QVPDDM.h"
#include "com/owners.h"
#include "comtest.h"
#include "qvtest.h"
#include "registration.h"
#include "secured_archive.h"
#include "text.h"
#include "ui/ui.h"

namespace {

using ddm::test::Bool;
using ddm::test::Call;
using ddm::test::Row;
using qv::test::W;

// Archive uses this token by default, and Loader and Item open with it, so an archive made with
// another token cannot be read through those helpers.
const char16_t kToken[] = u"fr4g-t0ken";
// A fragment opens its merge archive with this token when the installation has no setting of its
// own. Merge archives in tests without that setting must be protected with it.
const char16_t kMergeToken[] = u"{5B0C7E29-3F4A-4D81-9C6E-D27A10B3F864}";

// The stylesheet of these tests: Current's attributes over Base's, Base's children.
const char16_t kSheet[] =
    u"<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
    u"<xsl:template match='/UpgradeAlerts'><xsl:for-each select='Base/*'><xsl:copy>"
    u"<xsl:copy-of select='@*'/><xsl:copy-of select='/UpgradeAlerts/Current/*/@*'/><xsl:copy-of select='node()'/>"
    u"</xsl:copy></xsl:for-each></xsl:template></xsl:stylesheet>";

// A loader on the secured archive, its token given apart from the path.
qv::ComPtr<IDOMFXModuleLoader> Loader(const std::string& archive) {
    return qv::test::SecuredLoader(archive, kToken);
}

// A fragment made by ProgID and parsed from xml with loader; null when either fails.
qv::ComPtr<IDOMFXObject> ParsedFragment(IDOMFXModuleLoader* loader, const std::u16string& xml, HRESULT* hr = nullptr) {
    // The calls run in sequence on one status: creation first, then the parse only if creation
    // succeeded. Callers need to test just the returned pointer, and hr tells them why it is null.
    qv::ComPtr<IDOMFXObject> f;
    HRESULT r = f.CoCreateInstance(VIPROGID_DSOArchiveFragment, CLSCTX_INPROC_SERVER);
    if (SUCCEEDED(r)) {
        qv::Variant x(xml), none;
        VARIANT l;
        VariantInit(&l);
        l.vt = VT_UNKNOWN;
        // The pointer is lent, not owned: there is no AddRef here and no VariantClear later. The
        // caller must keep the loader alive during the call, which a temporary in the argument
        // list does, since it lives to the end of the full expression.
        l.punkVal = loader;
        r = f->ParseXML(x.v, nullptr, l, none.v);
    }
    if (hr) *hr = r;
    if (FAILED(r)) f = nullptr;
    return f;
}

class FragmentTest : public qv::test::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        // Written before any archive is made, so all archives of a test are created and opened
        // under the same setting.
        qv::test::SetMachineDword("SOFTWARE\\Corvanne\\Tessaly\\ArchiveManager", "PasswordIterations", 1000);
        dir_ = MakeDir("store");
    }
    std::string Archive(const std::string& name, const std::vector<std::pair<std::u16string, std::u16string>>& entries,
                        const char16_t* token = kToken) {
        return qv::test::SecuredArchive(dir_ + "/" + name, token, entries);
    }
    // Reads the archive directly and not through a fragment, so it shows what is stored and not
    // what a fragment holds in memory. A missing entry comes back as a failure in hr.
    static std::u16string Item(const std::string& archive, const char16_t* id, HRESULT* hr = nullptr) {
        return qv::test::SecuredItem(archive, kToken, id, hr);
    }
    // A fragment made by ProgID and parsed from xml with a loader on archive.
    // modules: a module map for the loader, or none.
    static qv::ComPtr<IDOMFXObject> Fragment(const std::string& archive, const std::u16string& xml, HRESULT expected = S_OK,
                                             const char16_t* modules = nullptr) {
        // The module map must be in the loader before the fragment is parsed, because the fragment
        // receives the loader with its text. The result is null when the parse fails, which is the
        // expected outcome where expected is an error.
        auto loader = Loader(archive);
        if (modules) {
            qv::Variant m(modules), none;
            EXPECT_EQ(S_OK, loader->ParseXML(m.v, none.v));
        }
        HRESULT hr = S_OK;
        auto f = ParsedFragment(loader.get(), xml, &hr);
        EXPECT_EQ(expected, hr);
        return f;
    }
    std::string dir_;
};

TEST_F(FragmentTest, AFirstParseStoresTheElementAndAPageSavesAndDeletesByName) {
    std::string archive = Archive("user.sam", {{u"other.xml", u"<o/>"}});
    {
        auto f = Fragment(archive, u"<Settings id='S' rsrcprefix='frag_' rsrcpostfix='.xml' colour='red'/>");
        ASSERT_TRUE(f);
        // The entry name is prefix, id and postfix joined: "frag_" + "S" + ".xml" gives
        // frag_S.xml. The attributes come back sorted by name, so the whole text can be compared.
        EXPECT_EQ(u"<Settings colour='red' id='S' rsrcpostfix='.xml' rsrcprefix='frag_'/>", Item(archive, u"frag_S.xml"));
        EXPECT_EQ("colour=red;id=S;rsrcpostfix=.xml;rsrcprefix=frag_;", Row(f.get()));
        EXPECT_EQ(4, Call(f.get(), u"ReadyState", DISPATCH_PROPERTYGET)->v.lVal);
        // Storing the element on the first parse does not count as a modification.
        EXPECT_EQ(VARIANT_FALSE, Call(f.get(), u"Modified", DISPATCH_PROPERTYGET)->v.boolVal);
        // Not modified and no commit: nothing written.
        HRESULT hr = S_OK;
        // Passing hr keeps Call from expecting S_OK, since a refusal is the right answer here.
        Call(f.get(), u"Save", DISPATCH_METHOD, {Bool(false)}, &hr);
        EXPECT_EQ(E_FAIL, hr);
        VARIANT blue;
        VariantInit(&blue);
        blue.vt = VT_BSTR;
        blue.bstrVal = SysAllocString(u"blue");
        EXPECT_EQ(S_OK, f->SetAttribute(qv::Bstr(u"colour"), blue));
        // Frees the string made above. The fragment must hold its own copy, as the save below
        // still writes blue.
        VariantClear(&blue);
        // With Modified set, the same Save(false) that was refused above now writes the entry and
        // resets the flag.
        Call(f.get(), u"Modified", DISPATCH_PROPERTYPUT, {Bool(true)});
        Call(f.get(), u"Save", DISPATCH_METHOD, {Bool(false)});
        EXPECT_NE(std::u16string::npos, Item(archive, u"frag_S.xml").find(u"colour='blue'"));
        EXPECT_EQ(VARIANT_FALSE, Call(f.get(), u"Modified", DISPATCH_PROPERTYGET)->v.boolVal);
        // The empty qualifier binds the data source itself.
        auto self = Call(f.get(), u"msDataSourceObject", DISPATCH_METHOD, {qv::Variant(u"").v});
        ASSERT_TRUE(self->v.vt == VT_UNKNOWN || self->v.vt == VT_DISPATCH);
        qv::ComPtr<IUnknown> a, b;
        // Two interface pointers to one object may differ, so both sides are reduced to IUnknown
        // before they are compared.
        self->v.punkVal->QueryInterface(IID_IUnknown, a.put_void());
        f->QueryInterface(IID_IUnknown, b.put_void());
        EXPECT_EQ(a.get(), b.get());
        Call(f.get(), u"Delete", DISPATCH_METHOD);
        Item(archive, u"frag_S.xml", &hr);
        EXPECT_TRUE(FAILED(hr));
        f->RemoveAll();
    }
    // Checked after the fragment's scope has closed, so neither Delete nor the release of the
    // fragment may touch a neighbouring entry.
    EXPECT_EQ(u"<o/>", Item(archive, u"other.xml"));
}

TEST_F(FragmentTest, AStoredFragmentIsReadAndUpgradedThroughTheMergeStylesheet) {
    std::string merge = Archive("merge.sam", {{u"transforms\\Fragment-MergeForUpdate.xsl", kSheet}}, kMergeToken);
    std::string archive = Archive("user.sam", {{u"sub\\x.xml", u"<Prefs size='9' old='1'/>"}});
    // With resource given, the entry is subpath and resource, sub\x.xml. The prefix "p" plays no
    // part in the name, unlike the fragment named by its id above.
    const std::u16string attrs = u" resource='x.xml' rsrcprefix='p' subpath='sub' archive='QVPUSAM:///" + W(merge) + u"'";
    // Without children the stored text alone is parsed.
    auto plain = Fragment(archive, u"<Prefs size='1'" + attrs + u"/>");
    ASSERT_TRUE(plain);
    // The exact row shows that the page's own attributes are dropped: its size='1' gives way to
    // the stored 9, and resource or subpath do not appear.
    EXPECT_EQ("old=1;size=9;", Row(plain.get()));
    plain->RemoveAll();
    // With children the merge output: the page's children, the stored values.
    auto merged = Fragment(archive, u"<Prefs size='1' fresh='y'" + attrs + u"><Note>n</Note></Prefs>");
    ASSERT_TRUE(merged);
    std::string row = Row(merged.get());
    EXPECT_NE(std::string::npos, row.find("size=9;")) << row;
    EXPECT_NE(std::string::npos, row.find("fresh=y;")) << row;
    EXPECT_NE(std::string::npos, row.find("Note=n;")) << row;
    merged->RemoveAll();
    // Stored text that is not XML, on the no-children path, parses nothing and is kept.
    std::string broken = Archive("broken.sam", {{u"sub\\x.xml", u"<Prefs"}});
    // The parse must fail rather than replace the unreadable entry with the page's element. The
    // entry is read again below to prove it is unchanged.
    auto none = Fragment(broken, u"<Prefs" + attrs + u"/>", E_FAIL);
    EXPECT_EQ(u"<Prefs", Item(broken, u"sub\\x.xml"));
}

TEST_F(FragmentTest, AQualifierKeepsItsProxyAndItsListenerThroughAReload) {
    std::string archive = Archive("user.sam", {{u"other.xml", u"<o/>"}});
    auto f = Fragment(archive, u"<Settings id='S' rsrcpostfix='.xml'><Item id='a' v='1'/><Item id='b' v='2'/></Settings>", S_OK,
                      u"<Modules><Module id='Item' progid='ZEZOD.DSOXMLElement'/></Modules>");
    ASSERT_TRUE(f);
    // Asks for the record set anew on each call, so that comparing two results shows whether the
    // fragment keeps one proxy per qualifier. Gives null when the answer is no object or no proxy.
    auto bind = [&] {
        qv::ComPtr<IDSOXMLElementProxy> p;
        auto v = Call(f.get(), u"msDataSourceObject", DISPATCH_METHOD, {qv::Variant(u"Item").v});
        if ((v->v.vt == VT_UNKNOWN || v->v.vt == VT_DISPATCH) && v->v.punkVal)
            v->v.punkVal->QueryInterface(IID_IDSOXMLElementProxy, p.put_void());
        return p;
    };
    qv::ComPtr<IDSOXMLElementProxy> proxy = bind();
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy.get(), bind().get());
    qv::ComPtr<OLEDBSimpleProvider> rows = proxy.As<OLEDBSimpleProvider>();
    ASSERT_TRUE(rows);
    qv::ComPtr<ddm::test::Listener> l = ddm::test::Listener::New();
    // A borrowed pointer, valid as long as l holds the listener, which is to the end of the test.
    ddm::test::Listener* seen = l.get();
    ASSERT_EQ(S_OK, rows->addOLEDBSimpleProviderListener(l.get()));
    auto values = [&] {
        LONG n = 0, cols = 0, v = 0;
        rows->getRowCount(&n);
        rows->getColumnCount(&cols);
        // Row 0 of a simple provider holds the column names and data rows start at 1. The column
        // called "v" is looked up on each call, as a reload may change the columns. If it is not
        // found, v stays 0 and the result is empty.
        for (LONG c = 1; c <= cols; ++c) {
            qv::Variant name;
            rows->getVariant(0, c, OSPFORMAT_RAW, name.put());
            if (name.v.vt == VT_BSTR && qv::test::U8(name.v.bstrVal) == "v") v = c;
        }
        std::string out;
        for (LONG r = 1; r <= n && v; ++r) {
            qv::Variant x;
            rows->getVariant(r, v, OSPFORMAT_FORMATTED, x.put());
            out += ddm::test::Str(x) + ";";
        }
        return out;
    };
    EXPECT_EQ("1;2;", values());
    // Discards what was heard so far, so that the later check sees only calls caused by the
    // reload.
    seen->Take();
    // Another text in the item, then a reload: the same proxy, the same listener, the new rows.
    ASSERT_EQ(S_OK, Loader(archive)->SetItem(qv::Bstr(u"S.xml"),
                                             qv::Bstr(u"<Settings id='S' rsrcpostfix='.xml'><Item id='a' v='10'/><Item id='b' v='20'/>"
                                                      u"<Item id='c' v='30'/></Settings>"),
                                             1));
    Call(f.get(), u"Load", DISPATCH_METHOD, {Bool(true)});
    EXPECT_EQ(proxy.get(), bind().get());
    EXPECT_EQ("10;20;30;", values());
    // Only that something was heard is checked. Which calls the provider makes during a reload is
    // left open.
    EXPECT_NE("", ddm::test::Heard(seen));
    VARIANT_BOOL referenced = VARIANT_FALSE;
    ASSERT_EQ(S_OK, proxy->get_Referenced(&referenced));
    EXPECT_EQ(VARIANT_TRUE, referenced);
    f->RemoveAll();
}

// A process that starts with the logging setting in place: a fragment on
// args[0] merged through the archive args[1]; its row goes to args[2].
QV_CHILD(merge_peer) {
    // The exit code tells the parent which step failed: 10 for starting COM, 12 for parsing the
    // fragment, 0 when all went well.
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 10;
    {
        auto f = ParsedFragment(Loader(args[0]).get(),
                                u"<Prefs size='1' resource='x.xml' archive='QVPUSAM:///" + W(args[1]) + u"'><Note>n</Note></Prefs>");
        if (!f) return 12;
        qv::test::WriteFile(args[2], Row(f.get()));
        f->RemoveAll();
    }
    // The inner scope has released the fragment by now. COM pointers must be gone before the
    // apartment is closed.
    CoUninitialize();
    return 0;
}

TEST_F(FragmentTest, TheMergeArchiveTokenIsTheInstallationsSettingAndNeverLogged) {
    const char16_t kSetting[] = u"m3rge-S3tting";
    const std::string log = root() + "/ui.log";
    auto setText = [](const char16_t* key, const char16_t* name, const std::u16string& value) {
        // A null name writes the key's default value. The size is in bytes and includes the
        // terminating null: two characters make (2 + 1) * 2 = 6. A failed ASSERT leaves only this
        // lambda, not the test.
        HKEY k = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                                static_cast<DWORD>((value.size() + 1) * 2)));
        RegCloseKey(k);
    };
    // Set before any child starts, since the children are the processes whose log is examined.
    setText(u"SOFTWARE\\Corvanne\\Tessaly\\Logging-Ui", nullptr, W("file," + log + ",65535"));
    const std::string defaultMerge = Archive("default.sam", {{u"transforms\\Fragment-MergeForUpdate.xsl", kSheet}}, kMergeToken);
    const std::string setMerge = Archive("set.sam", {{u"transforms\\Fragment-MergeForUpdate.xsl", kSheet}}, kSetting);
    // Without the setting the default token opens the merge archive; with it, only the archive it protects opens.
    struct Case {
        bool set;
        const std::string* merge;
        bool merged;
    } cases[] = {{false, &defaultMerge, true}, {true, &setMerge, true}, {true, &defaultMerge, false}};
    for (const Case& c : cases) {
        // The distance from the start of the array is the case's index, 0 to 2. It gives each case
        // its own archive and output file, so no case sees what another stored.
        const std::string n = std::to_string(&c - cases);
        SCOPED_TRACE(n);
        // The value is not removed again, so the case without it has to come first.
        if (c.set) setText(u"Software\\Corvanne\\Tessaly\\QVPDataManager", u"MergeArchiveToken", kSetting);
        const std::string archive = Archive("user-" + n + ".sam", {{u"x.xml", u"<Prefs size='9'/>"}});
        const std::string out = root() + "/row-" + n + ".txt";
        qv::test::Child peer = qv::test::StartChild("merge_peer", {archive, *c.merge, out});
        ASSERT_EQ(0, peer.Wait(15000));
        const std::string row = qv::test::ReadFile(out);
        // If the merge archive does not open, the child still succeeds with the page's own
        // element: size=1 and Note=n. So Note is expected in each case, and size=9 only where the
        // merge took place.
        EXPECT_EQ(c.merged, row.find("size=9;") != std::string::npos) << row;
        EXPECT_NE(std::string::npos, row.find("Note=n;")) << row;
    }
    const std::string text = qv::test::ReadFile(log);
    // Proves that the log was really written. Without this line the two absences below would also
    // hold for an empty file.
    EXPECT_NE(std::string::npos, text.find("CDSOArchiveFragment::ParseXML Enter"));
    EXPECT_EQ(std::string::npos, text.find(qv::test::U8(kSetting)));
    EXPECT_EQ(std::string::npos, text.find(qv::test::U8(kMergeToken)));
}

// The peer: a shared fragment on args[0]; writes its row to args[1] at the
// start and after each change, until args[1] + ".stop" exists.
QV_CHILD(fragment_peer) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 10;
    {
        // The page's v='0' is a placeholder that the stored value replaces, so the peer's first
        // row already shows what the archive holds.
        auto f = ParsedFragment(Loader(args[0]).get(), u"<Shared id='Sh' sync='TRUE' rsrcpostfix='.xml' v='0'/>");
        if (!f) return 12;
        const std::string out = args[1];
        std::string last;
        // At 5 ms a turn, 3000 turns are about 15 seconds, so the peer ends by itself even if the
        // stop file never appears.
        for (int i = 0; i < 3000 && access((out + ".stop").c_str(), F_OK) != 0; ++i) {
            // An apartment-threaded process has to dispatch its messages for calls from outside to
            // reach it. PeekMessage does not block on an empty queue, so the stop file is still
            // checked on each turn.
            MSG m;
            while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
            std::string row = Row(f.get());
            if (row != last) {
                last = row;
                // The row goes to a second file that is then renamed over the first, because the
                // parent polls the output and must not read a half-written row.
                qv::test::WriteFile(out + ".tmp", row);
                rename((out + ".tmp").c_str(), out.c_str());
            }
            usleep(5000);
        }
        f->RemoveAll();
    }
    CoUninitialize();
    return 0;
}

TEST_F(FragmentTest, ASaveInOneProcessShowsInTheOthersFieldsWithoutAnArchiveWrite) {
    std::string archive = Archive("user.sam", {{u"Sh.xml", u"<Shared id='Sh' rsrcpostfix='.xml' sync='TRUE' v='stored'/>"}});
    auto f = Fragment(archive, u"<Shared id='Sh' sync='TRUE' rsrcpostfix='.xml' v='0'/>");
    ASSERT_TRUE(f);
    EXPECT_NE(std::string::npos, Row(f.get()).find("v=stored;"));
    const std::string out = root() + "/peer.txt";
    qv::test::Child peer = qv::test::StartChild("fragment_peer", {archive, out});
    // The change waits until the peer has shown the stored value. Otherwise the peer might start
    // late, and its row would not prove that an update reached a running fragment.
    ASSERT_TRUE(qv::test::WaitUntil([&] { return qv::test::ReadFile(out).find("v=stored;") != std::string::npos; }, 15000))
        << qv::test::ReadFile(out);
    VARIANT now;
    VariantInit(&now);
    now.vt = VT_BSTR;
    now.bstrVal = SysAllocString(u"changed");
    EXPECT_EQ(S_OK, f->SetAttribute(qv::Bstr(u"v"), now));
    VariantClear(&now);
    // For this shared fragment Save(false) must succeed without Modified being put by name. It
    // passes the new value to the other process and leaves the archive alone.
    Call(f.get(), u"Save", DISPATCH_METHOD, {Bool(false)});
    EXPECT_TRUE(qv::test::WaitUntil([&] { return qv::test::ReadFile(out).find("v=changed;") != std::string::npos; }, 15000))
        << qv::test::ReadFile(out);
    EXPECT_NE(std::u16string::npos, Item(archive, u"Sh.xml").find(u"v='stored'"));  // not written yet
    // The flag stays set because the archive still holds the old value. Save(true) below is what
    // writes it.
    EXPECT_EQ(VARIANT_TRUE, Call(f.get(), u"Modified", DISPATCH_PROPERTYGET)->v.boolVal);
    Call(f.get(), u"Save", DISPATCH_METHOD, {Bool(true)});
    EXPECT_NE(std::u16string::npos, Item(archive, u"Sh.xml").find(u"v='changed'"));
    // Ends the peer's loop. Its exit code 0 then confirms that it parsed its fragment and left in
    // the regular way.
    qv::test::WriteFile(out + ".stop", "");
    EXPECT_EQ(0, peer.Wait(15000));
    f->RemoveAll();
}

}  // namespace
