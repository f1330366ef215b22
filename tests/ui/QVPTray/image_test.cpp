// Tray images and the element reading they share with the other tray
// classes, in documents loaded through the real module loader.
#include "tray_test.h"
#include "ui/ui.h"

namespace tray::test {
namespace {

using ImageTest = TrayTest;

// Returns 0 when the getter fails without writing, as h starts at 0. The HRESULT is checked with
// EXPECT because gtest's ASSERT macros need a void function, so a mismatch is recorded and the
// calling test goes on.
ULONGLONG Handle(ITTMImage* image, HRESULT expected = S_OK) {
    ULONGLONG h = 0;
    EXPECT_EQ(expected, image->get_HANDLE(&h));
    return h;
}

TEST_F(ImageTest, AnIconFileLoadsOnceThroughTheLoaderAndAgainOnlyWhenItsSizeChanges) {
    ASSERT_EQ(S_OK, Load(u"<Tray><Image id='icon' src='icons/tray.ico' tip='Hi &amp; bye'/>"
                         u"<IMAGE ID='sized' SRC='icons/tray.ico' Width='16' HEIGHT='16' type='ICON' transparent='TRUE'/></Tray>"));
    auto icon = ById<ITTMImage>(u"icon");
    auto sized = ById<ITTMImage>(u"sized");
    ASSERT_TRUE(icon && sized);
    // This first handle is the reference for the checks below: a second read and a new transparent
    // flag must both give it back, while a width of 32 must give another.
    ULONGLONG h = Handle(icon.get());
    ASSERT_NE(0u, h);
    // The interface passes handles as 64-bit numbers, so the cast goes through uintptr_t to reach
    // pointer size first. The path that comes back shows that src was resolved against the test's
    // folder.
    EXPECT_EQ(dir_ + "/icons/tray.ico", qv::ui::IconFile(reinterpret_cast<HICON>(static_cast<uintptr_t>(h))));
    EXPECT_EQ(h, Handle(icon.get()));
    EXPECT_EQ(S_OK, icon->put_Transparent(VARIANT_TRUE));
    EXPECT_EQ(h, Handle(icon.get()));
    EXPECT_EQ(S_OK, icon->put_Width(32));
    ULONGLONG wider = Handle(icon.get());
    EXPECT_NE(0u, wider);
    EXPECT_NE(h, wider);

    // Each variable starts with a value the element doesn't have, so a getter that writes nothing
    // fails the comparisons below.
    ULONG w = 0, ht = 0;
    VARIANT_BOOL transparent = VARIANT_FALSE;
    TTMImageType type = eUnintialized;
    sized->get_Width(&w), sized->get_Height(&ht), sized->get_Transparent(&transparent), sized->get_ImageType(&type);
    EXPECT_EQ(16u, w);
    EXPECT_EQ(16u, ht);
    EXPECT_EQ(VARIANT_TRUE, transparent);
    EXPECT_EQ(eIcon, type);
    EXPECT_NE(0u, Handle(sized.get()));

    qv::ComPtr<IDOMFXObject> o = icon.As<IDOMFXObject>();
    // The type comes from the extension; the escapes are the XML ones.
    EXPECT_EQ(u"<Image id='icon' src='icons/tray.ico' type='icon' tip='Hi &amp; bye' width='32' transparent='true'/>", Xml(o.get()));
    // Whatever case the source used, the writer gives its own spelling: IMAGE becomes Image,
    // 'ICON' becomes icon, 'TRUE' becomes true.
    EXPECT_EQ(u"<Image id='sized' src='icons/tray.ico' type='icon' width='16' height='16' transparent='true'/>",
              Xml(sized.As<IDOMFXObject>().get()));
}

TEST_F(ImageTest, WhatCannotBeLoadedFailsAndTheCopyTakesAnIcon) {
    // The file has to exist, so that the "resource" case fails on its content and not on a missing
    // path.
    ASSERT_TRUE(qv::test::WriteFile(dir_ + "/lib/res.dll", "not a module"));
    ASSERT_EQ(S_OK, Load(u"<Tray><Image id='module' src='lib/res.dll' imageid='101'/><Image id='resource' src='lib/res.dll' type='icon' imageid='101'/>"
                         u"<Image id='missing' src='icons/none.ico'/><Image id='nopath'/><Image id='icon' src='icons/tray.ico'/></Tray>"));
    struct Case {
        const char16_t* id;
        HRESULT hr;
    } cases[] = {
        {u"module", E_INVALIDARG},  // no type and no image extension
        {u"resource", E_FAIL},      // a file that is no module
        {u"missing", E_FAIL},
        {u"nopath", E_FAIL},
    };
    // Load has already succeeded with these images in it: a bad source shows only when the handle
    // is asked for, and the element itself can still be found.
    for (const Case& c : cases) {
        auto image = ById<ITTMImage>(c.id);
        ASSERT_TRUE(image) << U8(c.id);
        EXPECT_EQ(0u, Handle(image.get(), c.hr)) << U8(c.id);
    }

    auto icon = ById<ITTMImage>(u"icon");
    ULONGLONG source = Handle(icon.get());
    qv::ComPtr<ITTMImage> copy;
    ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_TTMImage, copy));
    EXPECT_EQ(E_FAIL, copy->CopyImage(source));  // no type yet
    // Neither a number outside the enumeration nor the uninitialized value can be set as a type.
    // The refused calls leave the object usable, as the copy below succeeds.
    EXPECT_EQ(E_INVALIDARG, copy->put_ImageType(static_cast<TTMImageType>(4)));
    EXPECT_EQ(E_INVALIDARG, copy->put_ImageType(eUnintialized));
    EXPECT_EQ(E_INVALIDARG, copy->put_Tip(qv::Bstr(u"")));
    ASSERT_EQ(S_OK, copy->put_ImageType(eIcon));
    EXPECT_EQ(E_FAIL, copy->CopyImage(0));
    ASSERT_EQ(S_OK, copy->CopyImage(source));
    ULONGLONG copied = Handle(copy.get());
    EXPECT_NE(0u, copied);
    EXPECT_NE(source, copied);
    // The copied picture leaves no src, width or height behind; only the type is written out.
    EXPECT_EQ(u"<Image type='icon'/>", Xml(copy.As<IDOMFXObject>().get()));
}

// An image's size, from the PNG the platform writes of it.
std::pair<int, int> SizeOf(ULONGLONG handle) {
    // Bitmap and cursor handles come through here as well, cast to HICON just to fit the
    // parameter.
    return qv::test::PngSize(qv::ui::IconFile(reinterpret_cast<HICON>(static_cast<uintptr_t>(handle))));
}

TEST_F(ImageTest, ImagesAndTipsFromAModulesResources) {
    PutResourceModule();
    // Image id 201 is asked for as bitmap, cursor and icon, so the type has to pick the resource.
    // The path is also written with a backslash and with .dll, and both must reach the same
    // library. Id 202 has no icon and 103 no text, and 'tipped' has both a tip and a tipid.
    ASSERT_EQ(S_OK, Load(u"<Tray><Image id='bitmap' src='lib/QvTrayModuleFixture.so' type='bitmap' imageid='201' tipid='102'/>"
                         u"<Image id='cursor' src='lib\\QvTrayModuleFixture.so' type='cursor' imageid='201' width='16' height='16'/>"
                         u"<Image id='icon' src='lib/QvTrayModuleFixture.dll' type='icon' imageid='201'/>"
                         u"<Image id='missing' src='lib/QvTrayModuleFixture.so' type='icon' imageid='202' tipid='103'/>"
                         u"<Image id='tipped' src='lib/QvTrayModuleFixture.so' type='icon' imageid='201' tip='Eigener' tipid='102'/></Tray>"));
    struct Case {
        const char16_t* id;
        // The bitmap keeps its own 6 by 4, the cursor takes the width and height of its element,
        // and an icon without them gets the system's icon size.
        std::pair<int, int> size;  // {0, 0}: no image
        const char16_t* tip;
    } cases[] = {
        {u"bitmap", {6, 4}, u"Zeigt den Status"},
        {u"cursor", {16, 16}, u""},
        {u"icon", {GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)}, u""},
        {u"missing", {0, 0}, u""},
        {u"tipped", {GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)}, u"Eigener"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.id));
        auto image = ById<ITTMImage>(c.id);
        ASSERT_TRUE(image);
        // A width of 0 in the table selects the failure: for 'missing', {0, 0} expects E_FAIL and
        // skips the size check.
        ULONGLONG h = Handle(image.get(), c.size.first ? S_OK : E_FAIL);
        if (c.size.first) {
            EXPECT_EQ(c.size, SizeOf(h));
        }
        qv::Bstr tip;
        // Reading the tip succeeds even where the string id isn't found; the text is then empty,
        // as for 'missing'. A written tip wins over the tipid, so 'tipped' gives "Eigener".
        ASSERT_EQ(S_OK, image->get_Tip(tip.put()));
        EXPECT_EQ(std::u16string(c.tip), tip.str());
    }
    // A copy of a resource bitmap is a bitmap of its own.
    qv::ComPtr<ITTMImage> copy;
    ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_TTMImage, copy));
    ASSERT_EQ(S_OK, copy->put_ImageType(eBitMap));
    ULONGLONG source = Handle(ById<ITTMImage>(u"bitmap").get());
    ASSERT_EQ(S_OK, copy->CopyImage(source));
    EXPECT_NE(source, Handle(copy.get()));
    EXPECT_EQ(std::make_pair(6, 4), SizeOf(Handle(copy.get())));
}

TEST_F(ImageTest, ElementsAreReadByNameWithoutCaseAndTheirChildrenThroughTheLoader) {
    qv::ComPtr<ITTMImage> image;
    ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_TTMImage, image));
    qv::ComPtr<IDOMFXObject> o = image.As<IDOMFXObject>();
    VARIANT none;
    VariantInit(&none);
    // Parses into the same object each time, so later calls show what a failed parse leaves
    // behind. VariantClear frees the string, which is why vt must be VT_BSTR by then.
    auto parse = [&](const std::u16string& xml) {
        VARIANT x;
        VariantInit(&x);
        x.vt = VT_BSTR;
        x.bstrVal = SysAllocString(xml.c_str());
        HRESULT hr = o->ParseXML(x, nullptr, none, none);
        VariantClear(&x);
        return hr;
    };
    ASSERT_EQ(S_OK, parse(u"<image Id='a' SRC='x.ico' ImageId='7' TipId='3'/>"));
    EXPECT_EQ(u"<Image id='a' src='x.ico' imageid='7' type='icon' tipid='3'/>", Xml(o.get()));
    // Another element's name and markup that is never closed are both refused.
    EXPECT_EQ(E_FAIL, parse(u"<Menu id='b'/>"));
    EXPECT_EQ(E_FAIL, parse(u"<Image id='c'"));
    EXPECT_EQ(u"<Image id='a' src='x.ico' imageid='7' type='icon' tipid='3'/>", Xml(o.get()));  // unchanged

    // Comments make nothing, text is a child like an element, a failing
    // child stops nothing and the last child's result is the image's.
    ASSERT_EQ(S_OK, Load(u"<Tray><Image id='mixed'><!-- note --><Broken/>text<Image id='last'/></Image></Tray>"));
    auto mixed = ById<IDOMFXObject>(u"mixed");
    ASSERT_TRUE(mixed);
    ULONG n = 0;
    mixed->get_Count(&n);
    EXPECT_EQ(2u, n);
    EXPECT_EQ(u"<Image id='mixed'>text<Image id='last'/></Image>", Xml(mixed.get()));
    // The reverse of the order above: with the broken child last, its failure becomes the image's
    // result and passes up through the tray to Load.
    EXPECT_TRUE(FAILED(Load(u"<Tray><Image id='tail'><Image id='first'/><Broken/></Image></Tray>")));
}

}  // namespace
}  // namespace tray::test
