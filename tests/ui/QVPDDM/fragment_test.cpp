// The archive-fragment data source over a secured archive in a private
// folder: by name through IDispatch as a page drives it, through the
// provider as the binding reads it, its upgrade through the merge
// stylesheet, and a shared fragment saved in one process and seen in another.
#include <unistd.h>

#include <memory>

#include "IArchives.h"
#include "QVPDDM.h"
#include "com/owners.h"
#include "comtest.h"
#include "qvtest.h"
#include "registration.h"
#include "text.h"
#include "ui/ui.h"

namespace {

using qv::test::W;

const char16_t kToken[] = u"fr4g-t0ken";
const char16_t kMergeToken[] = u"{5B0C7E29-3F4A-4D81-9C6E-D27A10B3F864}";

// The stylesheet of these tests: Current's attributes over Base's, Base's children.
const char16_t kSheet[] =
    u"<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
    u"<xsl:template match='/UpgradeAlerts'><xsl:for-each select='Base/*'><xsl:copy>"
    u"<xsl:copy-of select='@*'/><xsl:copy-of select='/UpgradeAlerts/Current/*/@*'/><xsl:copy-of select='node()'/>"
    u"</xsl:copy></xsl:for-each></xsl:template></xsl:stylesheet>";

std::shared_ptr<qv::Variant> Call(IUnknown* o, const char16_t* name, WORD flags, std::vector<VARIANT> args = {}, HRESULT* hr = nullptr) {
    qv::ComPtr<IDispatch> d;
    o->QueryInterface(IID_IDispatch, d.put_void());
    DISPID id = 0;
    LPOLESTR n = const_cast<LPOLESTR>(name);
    HRESULT r = d ? d->GetIDsOfNames(IID_NULL, &n, 1, 0, &id) : E_NOINTERFACE;
    auto result = std::make_shared<qv::Variant>();
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS p{args.data(), flags == DISPATCH_PROPERTYPUT ? &put : nullptr, static_cast<UINT>(args.size()),
                 flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
    if (SUCCEEDED(r)) r = d->Invoke(id, IID_NULL, 0, flags, &p, result->put(), nullptr, nullptr);
    if (hr) *hr = r;
    else EXPECT_EQ(S_OK, r) << qv::test::U8(name);
    return result;
}
VARIANT Bool(bool b) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

// The fields of the bound row, as "name=value;" in column order.
std::string Row(IUnknown* o) {
    qv::ComPtr<OLEDBSimpleProvider> p;
    o->QueryInterface(IID_OLEDBSimpleProvider, p.put_void());
    if (!p) return "<no provider>";
    LONG cols = 0;
    p->getColumnCount(&cols);
    std::string out;
    for (LONG c = 1; c < cols; ++c) {
        qv::Variant name, value;
        p->getVariant(0, c, OSPFORMAT_FORMATTED, name.put());
        p->getVariant(1, c, OSPFORMAT_FORMATTED, value.put());
        if (name.v.vt == VT_BSTR && value.v.vt == VT_BSTR)
            out += qv::test::U8(name.v.bstrVal) + "=" + qv::test::U8(value.v.bstrVal) + ";";
    }
    return out;
}

// A loader on the secured archive, its token given apart from the path.
qv::ComPtr<IDOMFXModuleLoader> Loader(const std::string& archive) {
    qv::ComPtr<IDOMFXModuleLoader> l;
    CoCreateInstance(CLSID_DOMFXModuleLoader, nullptr, CLSCTX_ALL, IID_IDOMFXModuleLoader, l.put_void());
    if (!l) return l;
    l->put_AccessToken(qv::Bstr(kToken), VARIANT_FALSE);
    l->put_RootPath(qv::Bstr(u"QVPUSAM:///" + W(archive)));
    return l;
}

class FragmentTest : public qv::test::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        qv::test::SetMachineDword("SOFTWARE\\Corvanne\\Tessaly\\ArchiveManager", "PasswordIterations", 1000);
        dir_ = MakeDir("store");
    }
    std::string Archive(const std::string& name, const std::vector<std::pair<std::u16string, std::u16string>>& entries,
                        const char16_t* token = kToken) {
        std::string path = dir_ + "/" + name;
        qv::ComPtr<ISecuredArchive> s;
        EXPECT_EQ(S_OK, s.CoCreateInstance(CLSID_SecuredArchive, CLSCTX_INPROC_SERVER));
        EXPECT_EQ(S_OK, s->put_archive(qv::Bstr(W(path))));
        EXPECT_EQ(S_OK, s->put_authorizationToken(qv::Bstr(token)));
        for (const auto& [id, text] : entries) EXPECT_EQ(S_OK, s->AddStream(qv::Bstr(id), qv::Bstr(text), 1));
        return path;
    }
    static std::u16string Item(const std::string& archive, const char16_t* id, HRESULT* hr = nullptr) {
        qv::Bstr data;
        HRESULT r = Loader(archive)->GetItem(qv::Bstr(id), 1, data.put());
        if (hr) *hr = r;
        return data.str();
    }
    // A fragment made by ProgID and parsed from xml with a loader on archive.
    static qv::ComPtr<IDOMFXObject> Fragment(const std::string& archive, const std::u16string& xml, HRESULT expected = S_OK) {
        qv::ComPtr<IDOMFXObject> f;
        EXPECT_EQ(S_OK, f.CoCreateInstance(VIPROGID_DSOArchiveFragment, CLSCTX_INPROC_SERVER));
        if (!f) return f;
        auto loader = Loader(archive);
        VARIANT x, l, none;
        VariantInit(&none);
        VariantInit(&x);
        x.vt = VT_BSTR;
        x.bstrVal = SysAllocString(xml.c_str());
        VariantInit(&l);
        l.vt = VT_UNKNOWN;
        l.punkVal = loader.get();
        EXPECT_EQ(expected, f->ParseXML(x, nullptr, l, none));
        VariantClear(&x);
        return f;
    }
    std::string dir_;
};

TEST_F(FragmentTest, AFirstParseStoresTheElementAndAPageSavesAndDeletesByName) {
    std::string archive = Archive("user.sam", {{u"other.xml", u"<o/>"}});
    {
        auto f = Fragment(archive, u"<Settings id='S' rsrcprefix='frag_' rsrcpostfix='.xml' colour='red'/>");
        ASSERT_TRUE(f);
        EXPECT_EQ(u"<Settings colour='red' id='S' rsrcpostfix='.xml' rsrcprefix='frag_'/>", Item(archive, u"frag_S.xml"));
        EXPECT_EQ("colour=red;id=S;rsrcpostfix=.xml;rsrcprefix=frag_;", Row(f.get()));
        EXPECT_EQ(4, Call(f.get(), u"ReadyState", DISPATCH_PROPERTYGET)->v.lVal);
        EXPECT_EQ(VARIANT_FALSE, Call(f.get(), u"Modified", DISPATCH_PROPERTYGET)->v.boolVal);
        // Not modified and no commit: nothing written.
        HRESULT hr = S_OK;
        Call(f.get(), u"Save", DISPATCH_METHOD, {Bool(false)}, &hr);
        EXPECT_EQ(E_FAIL, hr);
        VARIANT blue;
        VariantInit(&blue);
        blue.vt = VT_BSTR;
        blue.bstrVal = SysAllocString(u"blue");
        EXPECT_EQ(S_OK, f->SetAttribute(qv::Bstr(u"colour"), blue));
        VariantClear(&blue);
        Call(f.get(), u"Modified", DISPATCH_PROPERTYPUT, {Bool(true)});
        Call(f.get(), u"Save", DISPATCH_METHOD, {Bool(false)});
        EXPECT_NE(std::u16string::npos, Item(archive, u"frag_S.xml").find(u"colour='blue'"));
        EXPECT_EQ(VARIANT_FALSE, Call(f.get(), u"Modified", DISPATCH_PROPERTYGET)->v.boolVal);
        // The empty qualifier binds the data source itself.
        auto self = Call(f.get(), u"msDataSourceObject", DISPATCH_METHOD, {qv::Variant(u"").v});
        ASSERT_TRUE(self->v.vt == VT_UNKNOWN || self->v.vt == VT_DISPATCH);
        qv::ComPtr<IUnknown> a, b;
        self->v.punkVal->QueryInterface(IID_IUnknown, a.put_void());
        f->QueryInterface(IID_IUnknown, b.put_void());
        EXPECT_EQ(a.get(), b.get());
        Call(f.get(), u"Delete", DISPATCH_METHOD);
        Item(archive, u"frag_S.xml", &hr);
        EXPECT_TRUE(FAILED(hr));
        f->RemoveAll();
    }
    EXPECT_EQ(u"<o/>", Item(archive, u"other.xml"));
}

TEST_F(FragmentTest, AStoredFragmentIsReadAndUpgradedThroughTheMergeStylesheet) {
    std::string merge = Archive("merge.sam", {{u"transforms\\Fragment-MergeForUpdate.xsl", kSheet}}, kMergeToken);
    std::string archive = Archive("user.sam", {{u"sub\\x.xml", u"<Prefs size='9' old='1'/>"}});
    const std::u16string attrs = u" resource='x.xml' rsrcprefix='p' subpath='sub' archive='QVPUSAM:///" + W(merge) + u"'";
    // Without children the stored text alone is parsed.
    auto plain = Fragment(archive, u"<Prefs size='1'" + attrs + u"/>");
    ASSERT_TRUE(plain);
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
    auto none = Fragment(broken, u"<Prefs" + attrs + u"/>", E_FAIL);
    EXPECT_EQ(u"<Prefs", Item(broken, u"sub\\x.xml"));
}

// The peer: a shared fragment on args[0]; writes its row to args[1] at the
// start and after each change, until args[1] + ".stop" exists.
QV_CHILD(fragment_peer) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 10;
    {
        qv::ComPtr<IDOMFXObject> f;
        if (FAILED(f.CoCreateInstance(VIPROGID_DSOArchiveFragment, CLSCTX_INPROC_SERVER))) return 11;
        auto loader = Loader(args[0]);
        VARIANT x, l, none;
        VariantInit(&none);
        VariantInit(&x);
        x.vt = VT_BSTR;
        x.bstrVal = SysAllocString(u"<Shared id='Sh' sync='TRUE' rsrcpostfix='.xml' v='0'/>");
        VariantInit(&l);
        l.vt = VT_UNKNOWN;
        l.punkVal = loader.get();
        if (FAILED(f->ParseXML(x, nullptr, l, none))) return 12;
        VariantClear(&x);
        const std::string out = args[1];
        std::string last;
        for (int i = 0; i < 3000 && access((out + ".stop").c_str(), F_OK) != 0; ++i) {
            MSG m;
            while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
            std::string row = Row(f.get());
            if (row != last) {
                last = row;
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
    ASSERT_TRUE(qv::test::WaitUntil([&] { return qv::test::ReadFile(out).find("v=stored;") != std::string::npos; }, 15000))
        << qv::test::ReadFile(out);
    VARIANT now;
    VariantInit(&now);
    now.vt = VT_BSTR;
    now.bstrVal = SysAllocString(u"changed");
    EXPECT_EQ(S_OK, f->SetAttribute(qv::Bstr(u"v"), now));
    VariantClear(&now);
    Call(f.get(), u"Save", DISPATCH_METHOD, {Bool(false)});
    EXPECT_TRUE(qv::test::WaitUntil([&] { return qv::test::ReadFile(out).find("v=changed;") != std::string::npos; }, 15000))
        << qv::test::ReadFile(out);
    EXPECT_NE(std::u16string::npos, Item(archive, u"Sh.xml").find(u"v='stored'"));  // not written yet
    EXPECT_EQ(VARIANT_TRUE, Call(f.get(), u"Modified", DISPATCH_PROPERTYGET)->v.boolVal);
    Call(f.get(), u"Save", DISPATCH_METHOD, {Bool(true)});
    EXPECT_NE(std::u16string::npos, Item(archive, u"Sh.xml").find(u"v='changed'"));
    qv::test::WriteFile(out + ".stop", "");
    EXPECT_EQ(0, peer.Wait(15000));
    f->RemoveAll();
}

}  // namespace
