// Generic objects: elements kept by name and attributes, read through a data
// source; Object elements making allowed classes only, with properties set
// from attributes and event handlers reaching script as data.
#include "ScriptHost.h"
#include "common/ComText.h"
#include "domfx_test.h"
#include "dso_fixture.h"
#include "registry/registry.h"

namespace domfx::test {
namespace {

// Loads elements whose names have no class mapped to them and checks the generic objects that
// stand in the tree for them. SetUp gives the loader a script host and maps only Printer, so the
// other elements are reached through its rowset, as its children, or by id with Generic_. Object
// elements may also create an inner COM object, which the tests fetch with get_Object. Allow
// writes the registry list that can refuse a class, and the test that uses it does so before
// loading.
class Generic : public TreeTest {
protected:
    void SetUp() override {
        TreeTest::SetUp();
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ScriptHost, nullptr, CLSCTX_INPROC_SERVER, IID_IScriptHost, host_.put_void()));
        ASSERT_EQ(S_OK, loader_->put_ScriptHost(host_.get()));
        VARIANT m = Text(u"<Modules><Module id='Printer' progid='QvDOMFX.FixtureDataSource'/></Modules>");
        ASSERT_EQ(S_OK, loader_->ParseXML(m, Empty()));
        VariantClear(&m);
    }
    // The base empties the document and releases the loader first, so the host is shut down only
    // after the tree that used it has been taken apart.
    void TearDown() override {
        TreeTest::TearDown();
        if (host_) host_->Shutdown();
        host_.reset();
    }
    // Writes one value per class name, where 0 refuses it. A failed ASSERT in here leaves only
    // this function, not the test that called it.
    static void Allow(const char16_t* name, DWORD allowed) {
        HKEY k = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, kAllowedObjects, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
        RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&allowed), sizeof allowed);
        RegCloseKey(k);
    }
    // Wrapping the expression in String() makes numbers comparable as text; a script that fails
    // gives an empty string.
    std::string Eval(const std::u16string& expr) {
        qv::Variant r;
        if (FAILED(host_->EvaluateScript(qv::Bstr(u"String(" + expr + u")"), qv::Bstr(u""), qv::Bstr(u""), r.put())) || r.v.vt != VT_BSTR)
            return "";
        return qv::test::U8(r.v.bstrVal);
    }
    qv::ComPtr<IDOMFXGenericObject> Generic_(const char16_t* id) { return ById(id).As<IDOMFXGenericObject>(); }

    static constexpr char16_t kAllowedObjects[] = u"Software\\Corvanne\\Tessaly\\DOMFX\\AllowedObjects";
    qv::ComPtr<IScriptHost> host_;
};

TEST_F(Generic, ElementsAreReadThroughTheDataSource) {
    Write("t.xml", "<Printer Name='P1'><Model _x_='1'>X100</Model><Tray/><Tray/><![CDATA[a<b]]></Printer>");
    ASSERT_EQ(S_OK, Load(u"t.xml"));
    qv::ComPtr<IDOMFXObject> printer = Child(doc_.get(), 0);
    qv::ComPtr<OLEDBSimpleProvider> rowset = printer.As<OLEDBSimpleProvider>();
    LONG n = 0;
    ASSERT_EQ(S_OK, rowset->getColumnCount(&n));
    // Both Tray elements share the one recordset column, which puts Model at 2 and ^Tray^ at 4,
    // the columns read below.
    ASSERT_EQ(5, n);  // #cdata-section, Model, Name, ^Tray^, $Text
    qv::Variant model, header;
    ASSERT_EQ(S_OK, rowset->getVariant(1, 2, OSPFORMAT_RAW, &model.v));
    EXPECT_EQ(u"X100", std::u16string(qv::View(model.v.bstrVal)));
    ASSERT_EQ(S_OK, rowset->getVariant(0, 4, OSPFORMAT_RAW, &header.v));
    EXPECT_EQ(u"^Tray^", std::u16string(qv::View(header.v.bstrVal)));
    // Generic objects write their element back; a CDATA section as it was.
    qv::ComPtr<IDOMFXObject> m = Child(printer.get(), 0);
    ASSERT_TRUE(m);
    EXPECT_EQ(u"Object", TypeOf(m.get()));
    // Generic objects write double quotes and line ends, unlike the data source's own XML. Without
    // eRecurse the content is dropped and the tag closes itself.
    EXPECT_EQ(u"<Model _x_=\"1\">\nX100</Model>\n", Xml(m.get()));
    EXPECT_EQ(u"<Model _x_=\"1\"/>\n", Xml(m.get(), 0));
    // The CDATA section is child 3, after Model and the two Trays; the Name attribute is not a
    // child.
    EXPECT_EQ(u"<![CDATA[a<b]]>", Xml(Child(printer.get(), 3).get()));
    // Starting from VARIANT_TRUE makes a call that writes nothing fail the check.
    VARIANT_BOOL has = VARIANT_TRUE;
    m.As<IDOMFXGenericObject>()->get_HasInnerObject(&has);
    EXPECT_EQ(VARIANT_FALSE, has);
}

TEST_F(Generic, ObjectElementsSetPropertiesAndPassHandlersAsData) {
    // Quotes, a backslash, a line end and U+2028 in the handler: it arrives
    // as written and all three statements run.
    Write("t.xml",
          "<Printer><OBJECT id='w' progid='QvDOMFX.FixtureWidget' Caption='He said \"hi\"' Count='42x' "
          "OnPing=\"pinged = 'yes'; // it's &quot;q&quot; \\&#10;tail = 1;&#x2028;more = 2;\"/>"
          "<object id='c' clsid='{4D6E7A32-D91B-4F0A-ABF1-7C4BC77D66F4}' Caption='by clsid'/>"
          "<Thing id='t' progid='QvDOMFX.FixtureWidget'/></Printer>");
    ASSERT_EQ(S_OK, Load(u"t.xml"));
    ASSERT_EQ(S_OK, host_->ConnectEvents(VARIANT_FALSE));
    qv::ComPtr<IUnknown> inner;
    // The element is spelled OBJECT here and object for c, and both make an inner object, so the
    // case of the name does not matter.
    ASSERT_EQ(S_OK, Generic_(u"w")->get_Object(inner.put()));
    qv::ComPtr<IFixtureWidget> w = inner.As<IFixtureWidget>();
    ASSERT_TRUE(w);
    qv::Bstr caption;
    w->get_Caption(caption.put());
    EXPECT_EQ(u"He said \"hi\"", caption.str());
    LONG count = 0;
    w->get_Count(&count);
    // "42x" is converted by its leading digits, and the rest is ignored without an error.
    EXPECT_EQ(42, count);
    // The line feed must arrive as a real line end: the // comment runs up to it, so as a space it
    // would swallow tail = 1. The bytes E2 80 A8 are U+2028 in UTF-8.
    EXPECT_EQ("pinged = 'yes'; // it's \"q\" \\\ntail = 1;\xE2\x80\xA8more = 2;",
              Eval(u"(function(){for (var k in EventHandlerProxyList) return EventHandlerProxyList[k][0].callback;})()"));
    ASSERT_EQ(S_OK, w->Fire(qv::Bstr(u"x")));
    // One event sets all three globals, so each statement of the handler ran.
    EXPECT_EQ("yes|1|2", Eval(u"pinged + '|' + tail + '|' + more"));
    // By CLSID too; another element name never makes an object.
    inner = nullptr;
    ASSERT_EQ(S_OK, Generic_(u"c")->get_Object(inner.put()));
    w->get_Caption(caption.put());
    inner.As<IFixtureWidget>()->get_Caption(caption.put());
    EXPECT_EQ(u"by clsid", caption.str());
    EXPECT_EQ(E_FAIL, Generic_(u"t")->get_Object(inner.put()));
}

TEST_F(Generic, ObjectsTheInstallationRefusesAreNotMade) {
    // Refusing the ProgID refuses the class under its CLSID as well.
    Allow(u"QvDOMFX.FixtureWidget", 0);
    Write("t.xml",
          "<Printer><Object id='w' progid='QvDOMFX.FixtureWidget' Caption='x'/>"
          "<Object id='c' clsid='{4D6E7A32-D91B-4F0A-ABF1-7C4BC77D66F4}'/>"
          "<Object id='s' progid='ZEZOD.DOMFXObjectMap'/></Printer>");
    ASSERT_EQ(S_OK, Load(u"t.xml"));
    for (const char16_t* id : {u"w", u"c"}) {
        VARIANT_BOOL has = VARIANT_TRUE;
        // Refusing the class does not drop the element: its generic object is still found by id,
        // only without an inner object.
        ASSERT_TRUE(Generic_(id));
        Generic_(id)->get_HasInnerObject(&has);
        EXPECT_EQ(VARIANT_FALSE, has);
        qv::ComPtr<IUnknown> inner;
        EXPECT_EQ(E_FAIL, Generic_(id)->get_Object(inner.put()));
    }
    // The installation's own classes stay allowed without a list entry.
    qv::ComPtr<IUnknown> map;
    EXPECT_EQ(S_OK, Generic_(u"s")->get_Object(map.put()));
}

}  // namespace
}  // namespace domfx::test
