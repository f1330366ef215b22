// The module loader's maps and handler choice, the folder handler's reads
// and listings with the paths it refuses, and the object map's values.
#include "ValueKey.h"
#include "domfx_test.h"

namespace domfx::test {
namespace {

// Drives a module loader through its COM interface against files written to disk, then the object
// map by itself. The Loader fixture wraps the calls: Map installs a module map, Make asks for an
// object, and Get reads one item through the current protocol handler. State stays in loader_
// between calls, so a map, root path or context path set early in a test shapes the later calls of
// that test. The ObjectMap fixture makes its own map and counts what sits under an id with Values,
// which the tests use to tell one value from a nested list of several.
class Loader : public TreeTest {
protected:
    HRESULT Map(const char16_t* xml) {
        VARIANT m = Text(xml);
        HRESULT hr = loader_->ParseXML(m, Empty());
        VariantClear(&m);
        return hr;
    }
    // The first argument goes to LoadModule as it is, so the tests pass either a bare name or a
    // whole element. A null ns asks outside any namespace context.
    HRESULT Make(const char16_t* xml, BSTR ns, qv::ComPtr<IUnknown>& made) {
        VARIANT x = Text(xml);
        HRESULT hr = loader_->LoadModule(x, ns, Empty(), Empty(), made.put());
        VariantClear(&x);
        return hr;
    }
    // The status goes out through hr so that the text can be compared in the same statement. Each
    // call overwrites it, so it has to be checked before the next Get.
    qv::Bstr Get(const char16_t* item, ULONG options, HRESULT* hr) {
        qv::Bstr id(item), data;
        *hr = loader_->GetItem(id.get(), options, data.put());
        return data;
    }
};

TEST_F(Loader, MapsMatchNamesWithoutCaseAndFollowAliases) {
    qv::ComPtr<IUnknown> made;
    ASSERT_EQ(S_OK, Make(u"#ObjectCollection", nullptr, made));
    EXPECT_TRUE(made.As<IDOMFXObjectCollection>());
    EXPECT_FALSE(made.As<IDOMFXObject>());
    // Case of element names, map elements and attribute names does not matter.
    ASSERT_EQ(S_OK, Map(u"<MODULES><module ID='Bag' PROGID='Holder'/><Module id='Holder' progid='ZEZOD.DOMFXObjectCollection'/>"
                        u"<Module id='Loop1' progid='loop2'/><Module id='Loop2' progid='loop1'/>"
                        u"<Module id='Skipped'/><Module id='Button' namespace='ui' progid='ZEZOD.DOMFXObjectCollection'/></MODULES>"));
    // The name is followed from bAG to Bag, from there to Holder, and from Holder to the
    // collection's class, with letter case ignored at each step.
    ASSERT_EQ(S_OK, Make(u"bAG", nullptr, made));
    EXPECT_TRUE(made.As<IDOMFXObjectCollection>());
    // An alias cycle ends at the entry seen again, whose class cannot be made.
    EXPECT_TRUE(FAILED(Make(u"loop1", nullptr, made)));
    // A namespaced entry serves only under its namespace context.
    qv::Bstr ui(u"ui");
    ASSERT_EQ(S_OK, Make(u"<Button/>", ui.get(), made));
    EXPECT_TRUE(made.As<IDOMFXObjectCollection>());
    ASSERT_EQ(S_OK, Make(u"<Button id='x'/>", nullptr, made));
    EXPECT_TRUE(made.As<IDOMFXObject>());  // through "*"
    qv::Bstr xml;
    ASSERT_EQ(S_OK, loader_->ToXML(VARIANT_FALSE, xml.put()));
    // The map is written back in lower case, so Button and its ProgID come out changed. That is
    // also why the next check looks for "skipped" and not "Skipped": the entry without a ProgID is
    // left out.
    EXPECT_NE(std::u16string::npos, xml.str().find(u"<Module id='button' namespace='ui' progid='zezod.domfxobjectcollection'/>"));
    EXPECT_EQ(std::u16string::npos, xml.str().find(u"skipped"));
    // The clone carries the map.
    qv::ComPtr<IDOMFXModuleLoader> copy;
    ASSERT_EQ(S_OK, loader_->Clone(copy.put()));
    qv::Bstr copied;
    copy->ToXML(VARIANT_FALSE, copied.put());
    EXPECT_EQ(xml.str(), copied.str());
    // Bad maps change nothing.
    EXPECT_EQ(E_FAIL, Map(u"<Other><Module id='Bag' progid='x'/></Other>"));
    EXPECT_EQ(E_FAIL, Map(u"<Modules>"));
    EXPECT_EQ(E_FAIL, Make(u"not a name <", nullptr, made));
}

TEST_F(Loader, TheRootPathChoosesTheHandlerByScheme) {
    qv::ComPtr<IDOMFXProtocolHandler> first, second;
    ASSERT_EQ(S_OK, loader_->get_ProtocolHandler(first.put()));
    qv::Bstr plain(u"qvpufile:///" + qv::test::W(folder_));
    ASSERT_EQ(S_OK, loader_->put_RootPath(plain.get()));
    ASSERT_EQ(S_OK, loader_->get_ProtocolHandler(second.put()));
    // first still holds its handler here, so the second one cannot have been made at the same
    // address and the pointers can be compared.
    EXPECT_NE(first.get(), second.get());  // "QVPUFILE:///" is not "FILE:///"
    qv::Bstr noColon(u"no colon");
    EXPECT_EQ(E_INVALIDARG, loader_->put_RootPath(noColon.get()));
    ASSERT_EQ(S_OK, loader_->get_ProtocolHandler(first.put()));
    // A path without a scheme is refused before the handler is replaced, so the loader still gives
    // out the one chosen by the last good path.
    EXPECT_EQ(second.get(), first.get());
    qv::Bstr unknown(u"NOSUCH:///x");
    EXPECT_TRUE(FAILED(loader_->put_RootPath(unknown.get())));
}

TEST_F(Loader, TheFolderHandlerDecodesUtf8AndUtf16) {
    Write("utf8.txt", "\xEF\xBB\xBFline \xC3\xA9\r\nnext");
    // The length is given because the text holds null bytes: two for the byte order mark and eight
    // for four UTF-16 characters. The literal is split after the mark because the letter a is a
    // hex digit and would be read as part of the escape.
    Write("utf16.txt", std::string("\xFF\xFE" "a\0\r\0\n\0b\0", 10));
    Write("sub/.hidden.xml", "<x/>");
    Write("sub/deeper/c.xml", "<c/>");
    Write("b.xml", "<b/>");
    HRESULT hr = E_FAIL;
    EXPECT_EQ(u"line \u00e9\nnext", Get(u"utf8.txt", eDecodeUTF8ToUnicode, &hr).str());
    EXPECT_EQ(S_OK, hr);
    // The byte order mark decides the encoding, so the UTF-8 option reads this UTF-16 file too.
    // The mark is dropped and the line end becomes a single \n.
    EXPECT_EQ(u"a\nb", Get(u"utf16.txt", eDecodeUTF8ToUnicode, &hr).str());
    qv::Bstr raw = Get(u"b.xml", 0, &hr);
    // Without the decode option the BSTR carries the file's bytes as they are. Its length must be
    // taken in bytes: four here, where decoded text would have eight.
    EXPECT_EQ(4u, SysStringByteLen(raw.get()));
    EXPECT_EQ(0, memcmp(raw.get(), "<b/>", 4));
    // Items with a query and through the context path.
    EXPECT_EQ(u"<b/>", Get(u"b.xml?Lang=en", eDecodeUTF8ToUnicode, &hr).str());
    qv::Bstr ctx(u"sub/deeper/");
    ASSERT_EQ(S_OK, loader_->put_ContextPath(ctx.get()));
    EXPECT_EQ(u"<c/>", Get(u"c.xml", eDecodeUTF8ToUnicode, &hr).str());
    ASSERT_EQ(S_OK, loader_->put_ContextPath(nullptr));
    // Listings: relative to the root, hidden names left out, filters without case.
    qv::Bstr filter(u"\\.XML$"), list;
    // S_FALSE comes back both with matches and without, as the ^nothing$ filter shows below. Only
    // a null list tells that nothing matched.
    EXPECT_EQ(S_FALSE, loader_->GetItemList(filter.get(), list.put()));
    std::u16string l = list.str();
    EXPECT_NE(std::u16string::npos, l.find(u"b.xml"));
    EXPECT_NE(std::u16string::npos, l.find(u"sub\\deeper\\c.xml"));
    // .hidden.xml matches the filter, so it is the rule on hidden names that keeps it out, while
    // utf8.txt fails the filter itself.
    EXPECT_EQ(std::u16string::npos, l.find(u"hidden"));
    EXPECT_EQ(std::u16string::npos, l.find(u"utf8"));
    qv::Bstr none(u"^nothing$"), empty;
    EXPECT_EQ(S_FALSE, loader_->GetItemList(none.get(), empty.put()));
    EXPECT_TRUE(empty.null());
    qv::Bstr bad(u"(");
    EXPECT_EQ(E_INVALIDARG, loader_->GetItemList(bad.get(), empty.put()));
}

TEST_F(Loader, ItemPathsThatLeaveTheRootAreRefused) {
    Write("inside/a.txt", "a");
    // The file has to exist, because GetItem gives E_FAIL for a missing file as well and the
    // refusals below would then prove nothing.
    ASSERT_TRUE(qv::test::WriteFile(root() + "/secret.txt", "secret"));
    qv::Bstr inner(u"FILE:///" + qv::test::W(folder_ + "/inside"));
    ASSERT_EQ(S_OK, loader_->put_RootPath(inner.get()));
    const std::u16string outside = qv::test::W(folder_);
    // The forms differ in how they climb: with either slash, after first going down, with the dots
    // or the slashes percent-encoded, or by a full path. sub/../../../secret.txt goes down one and
    // up three, so it ends two levels above the root. The last one starts with the root's own
    // path, so comparing prefixes before the dots are resolved would let it through.
    const std::u16string refused[] = {
        u"../../secret.txt",
        u"..\\..\\secret.txt",
        u"sub/../../../secret.txt",
        u"%2e%2e/%2e%2e/secret.txt",
        u"..%2f..%2fsecret.txt",
        u"QVPUFILE:///" + qv::test::W(root()) + u"/secret.txt",
        u"c:\\secret.txt",
        u"QVPUFILE:///" + outside + u"/inside/../../secret.txt",
    };
    for (const std::u16string& item : refused) {
        qv::Bstr id(item), data, path;
        EXPECT_EQ(E_FAIL, loader_->GetItem(id.get(), 0, data.put())) << qv::ToUtf8(item);
        EXPECT_EQ(E_INVALIDARG, loader_->GetItemFilePath(id.get(), path.put())) << qv::ToUtf8(item);
        EXPECT_TRUE(data.null());
    }
    // A link inside the root that points out of it is refused too.
    ASSERT_EQ(0, symlink((root() + "/secret.txt").c_str(), (folder_ + "/inside/link.txt").c_str()));
    qv::Bstr link(u"link.txt"), data;
    EXPECT_EQ(E_FAIL, loader_->GetItem(link.get(), 0, data.put()));
    // A full path inside the root is served.
    qv::Bstr full(u"QVPUFILE:///" + outside + u"/inside/a.txt");
    EXPECT_EQ(S_OK, loader_->GetItem(full.get(), 0, data.put()));
    // A context path that climbs is refused and the old one stays.
    for (const char16_t* ctx : {u"..", u"a/../..", u"/abs", u"c:x"}) {
        qv::Bstr c(ctx);
        EXPECT_EQ(E_INVALIDARG, loader_->put_ContextPath(c.get())) << qv::ToUtf8(ctx);
    }
    qv::Bstr missing(u"missing.txt");
    EXPECT_EQ(E_FAIL, loader_->GetItem(missing.get(), 0, data.put()));
}

class ObjectMap : public qv::test::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_DOMFXObjectMap, nullptr, CLSCTX_ALL, IID_IDOMFXObjectMap, map_.put_void()));
    }
    // Gives 0 when Item leaves the variant empty, 1 for a plain value, and the nested map's count
    // when several values share the id. A stored value that is itself an object map would be
    // counted by its contents.
    LONG Values(const char16_t* id) {
        VARIANT v = Empty(), key = Text(id);
        map_->Item(key, &v);
        VariantClear(&key);
        qv::ComPtr<IDOMFXObjectMap> nested;
        LONG n = v.vt == VT_EMPTY ? 0 : 1;
        if (v.vt == VT_DISPATCH && SUCCEEDED(v.pdispVal->QueryInterface(IID_IDOMFXObjectMap, nested.put_void())))
            nested->get_Count(&n);
        VariantClear(&v);
        return n;
    }
    qv::ComPtr<IDOMFXObjectMap> map_;
};

TEST_F(ObjectMap, DuplicatesNestAndLeaveByValue) {
    qv::Bstr id(u"k");
    ASSERT_EQ(S_OK, map_->Add(id.get(), Number(1)));
    ASSERT_EQ(S_OK, map_->Add(id.get(), Number(1)));
    EXPECT_EQ(1, Values(u"k"));
    ASSERT_EQ(S_OK, map_->Add(id.get(), Number(2)));
    EXPECT_EQ(2, Values(u"k"));
    LONG n = 0;
    map_->get_Count(&n);
    // get_Count counts ids and not values: k holds two values here and still counts once.
    EXPECT_EQ(1, n);
    VARIANT key = Text(u"k");
    map_->Remove(key, Number(2));
    EXPECT_EQ(1, Values(u"k"));
    map_->Remove(key, Number(1));
    EXPECT_EQ(0, Values(u"k"));
    VariantClear(&key);
    qv::Bstr type;
    map_->get_Type(type.put());
    EXPECT_EQ(u"#IdMap", type.str());
    VARIANT none = Empty();
    EXPECT_EQ(E_INVALIDARG, map_->Add(nullptr, none));
    EXPECT_EQ(S_FALSE, map_->Item(Number(0), &none));
}

// One value is one value whatever carries it: equal strings in different
// buffers, and one object through different interfaces.
TEST_F(ObjectMap, ValuesAreKeptByIdentityNotByPointer) {
    qv::Bstr id(u"k");
    VARIANT s1 = Text(u"same"), s2 = Text(u"same");
    ASSERT_EQ(S_OK, map_->Add(id.get(), s1));
    ASSERT_EQ(S_OK, map_->Add(id.get(), s2));
    EXPECT_EQ(1, Values(u"k"));
    VariantClear(&s1);
    VariantClear(&s2);
    // Empties the map so that the object checks below start with nothing under k.
    map_->Clear();
    qv::ComPtr<IDispatch> other;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_DOMFXObjectCollection, nullptr, CLSCTX_ALL, IID_IDispatch, other.put_void()));
    qv::ComPtr<IDOMFXObjectCollection> identity = other.As<IDOMFXObjectCollection>();
    VARIANT asMap = Object(other.get()), asUnknown = Object(identity.get()), third = Number(3);
    asMap.vt = VT_DISPATCH;
    ASSERT_EQ(S_OK, map_->Add(id.get(), asMap));
    // The number goes in between the two forms of the object, so the last Add has to find its
    // duplicate inside a list of two and not just against a single value.
    ASSERT_EQ(S_OK, map_->Add(id.get(), third));
    ASSERT_EQ(S_OK, map_->Add(id.get(), asUnknown));
    EXPECT_EQ(2, Values(u"k"));
    VARIANT key = Text(u"k");
    // The object went in as VT_DISPATCH and is removed through its other interface, which leaves
    // only the number.
    map_->Remove(key, asUnknown);
    EXPECT_EQ(1, Values(u"k"));
    VariantClear(&key);
    EXPECT_EQ(IdentityKey(asMap), IdentityKey(asUnknown));
    EXPECT_NE(IdentityKey(asMap), IdentityKey(third));
}

}  // namespace
}  // namespace domfx::test
