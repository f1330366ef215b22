// The handler registry: registration and removal of handlers, filters and
// sequence limits, the handler list and the registry file.
#include "dispatch_fixture.h"

using namespace tt;
using namespace dt;

namespace {

class Registry : public TicketTest {
protected:
    std::string RegistryFile() { return ProductFolder() + "XMLDispatchData.xml"; }
};

const HRESULT kFailed = static_cast<HRESULT>(0xFFFFFFFF);

TEST_F(Registry, EmptyRegistryIsCreatedAndListed) {
    auto d = NewDispatcher();
    ASSERT_TRUE(d);
    EXPECT_EQ(u"<?xml version='1.0'?><XMLDispatchHandlers></XMLDispatchHandlers>", HandlerList(d.get()));
    EXPECT_NE(std::string::npos, ReadFile(RegistryFile()).find("<XMLDispatchHandlers/>"));
    EXPECT_EQ(u"", Info(d.get(), u"nothing"));
    // Dispatchers of one process share the registry: a second sees the first's change.
    ASSERT_EQ(S_OK, Register(d.get(), u"h1", u"Some.Handler", 0));
    auto d2 = NewDispatcher();
    EXPECT_NE(std::u16string::npos, HandlerList(d2.get()).find(u"<XMLDispatchHandler id='h1'/>"));
}

TEST_F(Registry, HandlersAreRegisteredReplacedAndPersisted) {
    {
        auto d = NewDispatcher();
        ASSERT_EQ(S_OK, Register(d.get(), u"", u"Default.Handler", 0));  // empty id: "?"
        ASSERT_EQ(S_OK, Register(d.get(), u"h1", u"First.Handler", 0));
        ASSERT_EQ(S_OK, Register(d.get(), u"h1", u"Second.Handler", -1));  // replaced, not doubled
        std::string before = ReadFile(RegistryFile());
        EXPECT_EQ(kFailed, Register(d.get(), u":F", u"X", 0));
        EXPECT_EQ(kFailed, Register(d.get(), u"::S", u"X", 0));
        EXPECT_EQ(before, ReadFile(RegistryFile()));
        EXPECT_EQ(u"<?xml version='1.0'?><XMLDispatchHandlers><XMLDispatchHandler id='?'/><XMLDispatchHandler id='h1'/>"
                  u"</XMLDispatchHandlers>",
                  HandlerList(d.get()));
    }
    // The last dispatcher went: a new one loads the file again; the rebuilt list is in reverse order.
    auto d = NewDispatcher();
    EXPECT_EQ(u"<?xml version='1.0'?><XMLDispatchHandlers><XMLDispatchHandler id='h1'/><XMLDispatchHandler id='?'/>"
              u"</XMLDispatchHandlers>",
              HandlerList(d.get()));
    std::u16string info = Info(d.get(), u"h1");
    EXPECT_NE(std::u16string::npos, info.find(u"progid=\"Second.Handler\"")) << U8(info);
    EXPECT_NE(std::u16string::npos, info.find(u"xmlformat=\"dom\"")) << U8(info);
    EXPECT_EQ(0u, info.find(u"<?xml version='1.0'?><XMLDispatchHandler"));
}

TEST_F(Registry, FiltersKeepTheirOrderAndPlace) {
    auto d = NewDispatcher();
    ASSERT_EQ(S_OK, Register(d.get(), u"h", u"H.Handler", 0));
    ASSERT_EQ(S_OK, Register(d.get(), u"h:r1", u"R1", 5));
    ASSERT_EQ(S_OK, Register(d.get(), u"h:r2", u"R2", 1));
    ASSERT_EQ(S_OK, Register(d.get(), u"h:r3", u"R3", 5));
    ASSERT_EQ(S_OK, Register(d.get(), u"h:d1", u"D1", -2));  // the first data filter goes in front
    ASSERT_EQ(S_OK, Register(d.get(), u"h:r1", u"R1b", 7));  // new sequence, same place
    ASSERT_EQ(S_OK, Register(d.get(), u"h:r1", u"R1c", -4));  // other sign: a data filter of the same id
    std::string info = U8(Info(d.get(), u"h"));
    size_t d1 = info.find("id=\"d1\""), dr1 = info.find("<DataFilter id=\"r1\""), r2 = info.find("id=\"r2\""),
           r1 = info.find("<ResultFilter id=\"r1\""), r3 = info.find("id=\"r3\"");
    ASSERT_NE(std::string::npos, d1) << info;
    ASSERT_NE(std::string::npos, dr1) << info;
    EXPECT_TRUE(d1 < dr1 && dr1 < r2 && r2 < r1 && r1 < r3) << info;
    EXPECT_NE(std::string::npos, info.find("<ResultFilter id=\"r1\" progid=\"R1b\" sequence=\"7\"")) << info;

    // A filter named before its handler creates the handler with only its id.
    ASSERT_EQ(S_OK, Register(d.get(), u"later:f:seq1", u"F", 3));
    std::string later = U8(Info(d.get(), u"later"));
    EXPECT_NE(std::string::npos, later.find("<XMLDispatchHandler id=\"later\"><ResultFilter id=\"f\" progid=\"F\" sequence=\"3\">"
                                            "<DirectiveSequence id=\"seq1\"/>")) << later;
    EXPECT_NE(std::u16string::npos, HandlerList(d.get()).find(u"id='later'"));
    EXPECT_EQ(u"", Info(d.get(), u"later:f"));  // not split
}

TEST_F(Registry, UnregistrationFollowsTheIdForm) {
    auto d = NewDispatcher();
    ASSERT_EQ(S_OK, Register(d.get(), u"h", u"H", 0));
    ASSERT_EQ(S_OK, Register(d.get(), u"h:f:s1", u"F", 1));
    ASSERT_EQ(S_OK, Register(d.get(), u"h:f:s2", u"F", 1));
    ASSERT_EQ(S_OK, Register(d.get(), u":g:seq", u"G", -1));

    EXPECT_EQ(S_OK, Unregister(d.get(), u"h"));  // still has a filter: stays
    EXPECT_NE(u"", Info(d.get(), u"h"));
    EXPECT_EQ(S_OK, Unregister(d.get(), u"h:f:s1"));  // only the limit goes
    std::string info = U8(Info(d.get(), u"h"));
    EXPECT_EQ(std::string::npos, info.find("s1"));
    EXPECT_NE(std::string::npos, info.find("s2"));
    std::string before = ReadFile(RegistryFile());
    EXPECT_EQ(S_OK, Unregister(d.get(), u"::"));  // nothing
    EXPECT_EQ(before, ReadFile(RegistryFile()));
    EXPECT_EQ(S_OK, Unregister(d.get(), u"h:f"));
    EXPECT_EQ(S_OK, Unregister(d.get(), u"h"));
    EXPECT_EQ(u"", Info(d.get(), u"h"));
    EXPECT_EQ(std::u16string::npos, HandlerList(d.get()).find(u"id='h'"));

    EXPECT_NE(std::string::npos, ReadFile(RegistryFile()).find("XMLDirectiveSequence id=\"seq\""));
    EXPECT_EQ(S_OK, Unregister(d.get(), u":g:seq"));  // last filter: the sequence goes too
    EXPECT_EQ(std::string::npos, ReadFile(RegistryFile()).find("XMLDirectiveSequence"));
}

TEST_F(Registry, IdsAreComparedAsLiteralText) {
    auto d = NewDispatcher();
    const std::u16string odd[] = {u"it's", u"say \"hi\"", u"a' or '1'='1", u"x]|//*[@id='y", u"<&>"};
    ASSERT_EQ(S_OK, Register(d.get(), u"y", u"Y", 0));
    for (const auto& id : odd) ASSERT_EQ(S_OK, Register(d.get(), id, u"Odd", 0)) << U8(id);
    for (const auto& id : odd) {
        std::u16string info = Info(d.get(), id);
        EXPECT_NE(std::u16string::npos, info.find(u"progid=\"Odd\"")) << U8(id);
    }
    // The list stays well-formed XML.
    int status = 0;
    std::string list = U8(HandlerList(d.get()));
    Shell("printf '%s' " + Sh(list) + " | xmllint --noout - 2>&1", &status);
    EXPECT_EQ(0, status) << list;
    for (const auto& id : odd) EXPECT_EQ(S_OK, Unregister(d.get(), id));
    for (const auto& id : odd) EXPECT_EQ(u"", Info(d.get(), id)) << U8(id);
    EXPECT_NE(u"", Info(d.get(), u"y"));  // untouched by the injected ids
    EXPECT_EQ(u"<?xml version='1.0'?><XMLDispatchHandlers><XMLDispatchHandler id='y'/></XMLDispatchHandlers>", HandlerList(d.get()));
}

TEST_F(Registry, ScriptsReachTheRegistryByName) {
    auto d = NewDispatcher();
    qv::ComPtr<IDispatch> disp;
    ASSERT_EQ(S_OK, d->QueryInterface(IID_IDispatch, disp.put_void()));
    LPOLESTR name = const_cast<LPOLESTR>(u"handlerList");
    DISPID id = 0;
    ASSERT_EQ(S_OK, disp->GetIDsOfNames(IID_NULL, &name, 1, 0, &id));
    EXPECT_EQ(3, id);
    VARIANT out;
    VariantInit(&out);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    ASSERT_EQ(S_OK, disp->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &out, nullptr, nullptr));
    EXPECT_EQ(VT_BSTR, out.vt);
    VariantClear(&out);
}

}  // namespace
