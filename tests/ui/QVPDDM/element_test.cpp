// The element data source by name, as a page or a configuration script drives
// it: identity before and after ParseXML, the id map, an element node given
// directly, text that does not parse; and the registration of the classes.
#include "common/CPComPtr.h"
#include "common/XMLDomHelpers.h"
#include "registration.h"
#include "com/connpoint.h"
#include "script/script.h"
#include "tree.h"

namespace ddm::test {
namespace {

using qv::test::Args;
using Element = TreeTest;

// EXPECT is used because a fatal gtest assertion cannot stand in a function that returns a value.
// A failed creation is recorded and the caller goes on with whatever pointer it got.
qv::ComPtr<IUnknown> NewElement() {
    qv::ComPtr<IUnknown> e;
    EXPECT_EQ(S_OK, qv::CreateByProgId(VIPROGID_DSOXMLElement, e));
    return e;
}

TEST_F(Element, ParsedFromTextByName) {
    auto e = NewElement();
    // The script calls members by name through IDispatch, while d below reaches the same object
    // through its own interface, so the test covers both ways in.
    qv::test::Script s(e.get());
    // Made but not parsed: the class's own type, no id, no loader, no children.
    EXPECT_EQ(u"DSOXMLElement", s.Text(u"Type"));
    EXPECT_EQ(u"", s.Text(u"Id"));
    qv::ComPtr<IDSOXMLElement> d = e.As<IDSOXMLElement>();
    qv::ComPtr<IDOMFXModuleLoader> loader;
    // S_FALSE is a success code, so a SUCCEEDED test could not tell "nothing there" from a
    // returned object. The exact value is compared for that reason.
    EXPECT_EQ(S_FALSE, d->get_ModuleLoader(loader.put()));
    qv::ComPtr<IDOMFXObject> child;
    EXPECT_EQ(S_FALSE, d->get_FirstChild(child.put()));
    EXPECT_EQ(S_FALSE, d->get_LastChild(child.put()));
    EXPECT_EQ(4, NumberProperty(s, u"ReadyState"));

    // Parsed with an id map: the id registers, the fields and record sets come from the element.
    qv::ComPtr<IDOMFXObjectMap> map;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_DOMFXObjectMap, nullptr, CLSCTX_ALL, IID_IDOMFXObjectMap, map.put_void()));
    qv::ComPtr<IDOMFXModuleLoader> given;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_DOMFXModuleLoader, nullptr, CLSCTX_ALL, IID_IDOMFXModuleLoader, given.put_void()));
    // The loader's map names the class to create for an Alert child. Without this ParseXML the
    // loader handed to the element would know no module called Alert.
    qv::Variant modules(u"<Modules><Module id='Alert' progid='ZEZOD.DSOXMLElement'/></Modules>"), none;
    ASSERT_EQ(S_OK, given->ParseXML(modules.v, none.v));
    // The attribute Alert='[Text]' declares a record set named Alert with the field Text, and the
    // two Alert children are its rows. Column 1 therefore reads "a,b" below.
    ASSERT_EQ(S_OK, s.Call(u"ParseXML", Args()
                                            .Text(u"<Printer id='p1' Name='P' Alert='[Text]'><Alert Text='a'/><Alert Text='b'/></Printer>")
                                            .Text(u"")
                                            .Object(given.get())
                                            .Object(map.get())));
    EXPECT_EQ(u"Printer", s.Text(u"Type"));
    EXPECT_EQ(u"p1", s.Text(u"Id"));
    EXPECT_EQ(S_OK, d->get_ModuleLoader(loader.put()));
    // The element must hand back the very loader it was given. Both pointers have the same
    // interface type, so comparing them directly is enough.
    EXPECT_EQ(given.get(), loader.get());
    EXPECT_EQ(u"P", s.Text(u"GetAttribute", Args().Text(u"Name"), nullptr, DISPATCH_METHOD));
    qv::Variant found;
    ASSERT_EQ(S_OK, map->Item(qv::Variant(u"p1").v, found.put()));
    // IDispatch derives from IUnknown and both pointers share the VARIANT's union, so punkVal can
    // be read for either type. For any other type it would be meaningless, hence the fatal check.
    ASSERT_TRUE(found.v.vt == VT_DISPATCH || found.v.vt == VT_UNKNOWN);
    // COM promises a stable pointer per object only for IUnknown, so identity is compared after
    // asking for that interface.
    EXPECT_EQ(e.get(), qv::ComPtr<IUnknown>(found.v.punkVal).As<IUnknown>().get());
    // The one-row provider of the element, and its declared record set by name.
    auto row = e.As<OLEDBSimpleProvider>();
    EXPECT_EQ(1, Rows(row.get()));
    qv::ComPtr<IUnknown> alerts = s.Object(u"msDataSourceObject", Args().Text(u"Alert"));
    ASSERT_TRUE(alerts);
    auto rows = alerts.As<OLEDBSimpleProvider>();
    ASSERT_TRUE(rows);
    EXPECT_EQ(u"a,b", Column(rows.get(), 1));
    // An empty record-set name stands for the element itself, not for a record set.
    EXPECT_EQ(e.get(), s.Object(u"msDataSourceObject", Args().Text(u"")).get());
    // Sorting by record-set name: a record set the element does not declare changes nothing.
    HRESULT hr = S_OK;
    // The status of this call is not checked. What counts is that the rows keep their order.
    s.Call(u"Sort", Args().Text(u"Trays").Text(u"Text").I4(1).Number(eDesending));
    EXPECT_EQ(u"a,b", Column(rows.get(), 1));
    EXPECT_EQ(S_OK, s.Call(u"Sort", Args().Text(u"Alert").Text(u"Text").I4(1).Number(eDesending)));
    // rows was obtained before the sort and still shows the new order, so sorting acts on the
    // provider that is already bound.
    EXPECT_EQ(u"b,a", Column(rows.get(), 1));
    EXPECT_EQ(u"Text", s.Text(u"SortField", Args().Text(u"Alert"), &hr, DISPATCH_METHOD));
    EXPECT_EQ(S_OK, hr);
    // Runs while the map and the loader are still held. As locals declared after e, they would
    // otherwise be released before it.
    d.As<IDOMFXObject>()->RemoveAll();
}

TEST_F(Element, AnElementNodeIsTakenAsItIs) {
    auto doc = qv::dom::CreateDocument();
    ASSERT_TRUE(doc);
    ASSERT_TRUE(qv::dom::LoadXml(doc.get(), u"<Tray Size='A4'/>"));
    auto node = qv::dom::DocumentElement(doc.get());
    qv::ComPtr<IDOMFXObjectMap> map;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_DOMFXObjectMap, nullptr, CLSCTX_ALL, IID_IDOMFXObjectMap, map.put_void()));
    auto e = NewElement();
    qv::test::Script s(e.get());
    // The arguments are the source, the namespace, the loader and the id map. The loader is left
    // out, but the map is given so that its count can show that an element without an id adds no
    // entry.
    ASSERT_EQ(S_OK, s.Call(u"ParseXML", Args().Object(node.get()).Text(u"ns").Missing().Object(map.get())));
    EXPECT_EQ(u"Tray", s.Text(u"Type"));
    EXPECT_EQ(u"ns", s.Text(u"Namespace"));
    EXPECT_EQ(u"", s.Text(u"Id"));  // no id: nothing registers
    qv::Variant count;
    ASSERT_EQ(S_OK, qv::test::Script(map.get()).Call(u"Count", Args(), count.put(), DISPATCH_PROPERTYGET));
    EXPECT_EQ(0, count.v.lVal);
    EXPECT_EQ(u"A4", s.Text(u"GetAttribute", Args().Text(u"Size"), nullptr, DISPATCH_METHOD));
}

TEST_F(Element, TextThatDoesNotParseLeavesTheElementAsMade) {
    auto e = NewElement();
    qv::test::Script s(e.get());
    // The text breaks off after a complete id attribute, so the empty Id below shows that nothing
    // is taken from the part that could be read.
    EXPECT_EQ(E_FAIL, s.Call(u"ParseXML", Args().Text(u"<Printer id='p1'")));
    EXPECT_EQ(u"DSOXMLElement", s.Text(u"Type"));
    EXPECT_EQ(u"", s.Text(u"Id"));
    qv::Variant none;
    // An absent attribute is reported with S_FALSE, not with an error code.
    EXPECT_EQ(S_FALSE, e.As<IDOMFXObject>()->GetAttribute(qv::Bstr(u"id"), 0, none.put()));
}

TEST_F(Element, ClassesAreRegisteredAsTheirCreatorsNameThem) {
    const struct {
        const CLSID* clsid;
        const char16_t *description, *progId, *viProgId;
    } classes[] = {
        {&CLSID_DSOXMLElement, u"DSOXMLElement Class", u"ZEZOD.DSOXMLElement.1", u"ZEZOD.DSOXMLElement"},
        {&CLSID_DSOXMLElementCollection, u"DSOXMLElementCollection Class", u"ZEZOD.DSOXMLElementCollection.1",
         u"ZEZOD.DSOXMLElementCollection"},
        {&CLSID_DSOXMLElementProxy, u"DSOXMLElementProxy Class", u"ZEZOD.DSOXMLElementProxy.1", u"ZEZOD.DSOXMLElementProxy"},
    };
    // Both ProgIDs are checked for each class: the one ending in ".1" and the version-independent
    // one that CreateByProgId is given in these tests.
    for (const auto& c : classes)
        qv::test::ExpectClassRegistered({.clsid = c.clsid, .description = c.description, .progId = c.progId,
                                         .versionIndependent = c.viProgId, .threading = u"Apartment", .module = "qvluDevData"});
    // The element and the collection name their (silent) event interfaces.
    for (const auto& [progId, events] : {std::pair{VIPROGID_DSOXMLElement, &IID__IDSOXMLElementEvents},
                                         std::pair{VIPROGID_DSOXMLElementCollection, &IID__IDSOXMLElementCollectionEvents}}) {
        qv::ComPtr<IUnknown> o;
        ASSERT_EQ(S_OK, qv::CreateByProgId(progId, o));
        GUID g = GUID_NULL;
        // A script host asks here which event interface to listen on, then looks for a connection
        // point with that id. The two answers must agree, or its handlers could not be attached.
        ASSERT_EQ(S_OK, o.As<IProvideClassInfo2>()->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &g));
        EXPECT_TRUE(g == *events);
        qv::ComPtr<IConnectionPoint> cp;
        EXPECT_EQ(S_OK, o.As<IConnectionPointContainer>()->FindConnectionPoint(*events, cp.put()));
    }
}

}  // namespace
}  // namespace ddm::test
