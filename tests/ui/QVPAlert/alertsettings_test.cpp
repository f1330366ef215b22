// The alert settings below a real archive fragment of a tray document over a
// secured archive: parsed, read by name and through the provider, changed
// and saved into the fragment's item; the device entry's checks; settings
// that cannot be had.
#include "QVPAlert.h"
#include "alert_test.h"

namespace alert::test {
namespace {

constexpr char16_t kDevice[] = u"{0E4F3C2A-1B5D-4E6F-8A9B-C0D1E2F3A4B5}";
const std::u16string kSettingsModule = u"<Module id='AlertSettings' progid='ZEZOD.DSOAlertSettings'/>";

std::u16string Tray(const std::u16string& deviceAttrs, const std::u16string& settings) {
    return u"<Tray id='tray'><Device " + deviceAttrs + u"><Fragment id='frag' resource='alerts.xml'>" + settings +
           u"</Fragment></Device></Tray>";
}

using AlertSettingsTest = ArchiveTest;

TEST_F(AlertSettingsTest, ParsedSettingsKeepTheirNotificationsAndSaveThroughTheFragment) {
    const std::string archive = Archive("user.sam", {{u"other.xml", u"<o/>"}});
    ASSERT_EQ(S_OK, Load(archive,
                         Tray(u"id='" + std::u16string(kDevice) + u"' supported='true' printersfolder='false'",
                              u"<AlertSettings AlertsEnabled='true' AlertsJobOnly='true' NotifyPopup='false' NotifyRollup='true'>"
                              u"<Levels id='lv' a='1'/></AlertSettings>"),
                         kSettingsModule + u"<Module id='Levels' progid='QvDOMFX.FixtureDataSource'/>"));
    auto s = ById((u"AlertSettings;" + std::u16string(kDevice)).c_str());
    ASSERT_TRUE(s);
    EXPECT_EQ(u"AlertSettings", qv::test::W(TextOf(*Call(s.get(), u"Type", DISPATCH_PROPERTYGET))));
    // By name as a page reads it.
    const struct {
        const char16_t* field;
        const char* value;
    } fields[] = {{u"NotifyPopup", "false"},
                  {u"NotifyRollup", "true"},
                  {u"AlertsJobOnly", "false"},
                  {u"AlertsEnabled", "true"},
                  {u"id", "AlertSettings;{0E4F3C2A-1B5D-4E6F-8A9B-C0D1E2F3A4B5}"}};
    for (const auto& f : fields)
        EXPECT_EQ(f.value, TextOf(*Call(s.get(), u"GetAttribute", DISPATCH_METHOD, {Text(f.field), Long(1)}))) << qv::test::U8(f.field);
    EXPECT_EQ(4, Call(s.get(), u"ReadyState", DISPATCH_PROPERTYGET)->v.lVal);
    Call(s.get(), u"VerifySettings", DISPATCH_METHOD, {});
    // Through the provider as the binding reads it.
    EXPECT_EQ("AlertsEnabled=true;AlertsJobOnly=false;NotifyPopup=false;NotifyRollup=true;"
              "id=AlertSettings;{0E4F3C2A-1B5D-4E6F-8A9B-C0D1E2F3A4B5};",
              Row(s.get()));
    // The empty qualifier binds the settings themselves.
    auto self = Call(s.get(), u"msDataSourceObject", DISPATCH_METHOD, {Text(u"")});
    ASSERT_TRUE(self->v.vt == VT_UNKNOWN || self->v.vt == VT_DISPATCH);
    qv::ComPtr<IUnknown> a, b;
    self->v.punkVal->QueryInterface(IID_IUnknown, a.put_void());
    s->QueryInterface(IID_IUnknown, b.put_void());
    EXPECT_EQ(a.get(), b.get());
    // A named member is handed out through its proxy, the same one for the same qualifier.
    auto member = Call(s.get(), u"msDataSourceObject", DISPATCH_METHOD, {Text(u"Levels")});
    ASSERT_EQ(VT_UNKNOWN, member->v.vt);
    auto again = Call(s.get(), u"msDataSourceObject", DISPATCH_METHOD, {Text(u"Levels")});
    ASSERT_EQ(VT_UNKNOWN, again->v.vt);
    EXPECT_EQ(member->v.punkVal, again->v.punkVal);
    auto target = Call(member->v.punkVal, u"Target", DISPATCH_PROPERTYGET);
    ASSERT_TRUE((target->v.vt == VT_UNKNOWN || target->v.vt == VT_DISPATCH) && target->v.punkVal) << target->v.vt;
    qv::ComPtr<IUnknown> m, lv;
    target->v.punkVal->QueryInterface(IID_IUnknown, m.put_void());
    if (auto levels = ById(u"lv")) levels->QueryInterface(IID_IUnknown, lv.put_void());
    EXPECT_TRUE(lv && m.get() == lv.get());

    // A page changes a field and saves: the fragment's item holds it.
    Call(s.get(), u"SetAttribute", DISPATCH_METHOD, {Text(u"AlertsEnabled"), Text(u"false")});
    Call(s.get(), u"DoSave", DISPATCH_METHOD, {});
    const std::u16string stored = Item(archive, u"alerts.xml");
    EXPECT_NE(std::u16string::npos, stored.find(u"<AlertSettings AlertsEnabled='false'")) << qv::test::U8(stored);
    EXPECT_NE(std::u16string::npos, stored.find(u"NotifyPopup='false'")) << qv::test::U8(stored);
    EXPECT_EQ(u"<o/>", Item(archive, u"other.xml"));
    qv::ComPtr<IDOMFXObject> top;
    doc_->get_DocumentObject(top.put());
    if (top) top->RemoveAll();
}

TEST_F(AlertSettingsTest, TheDeviceEntryDecidesTheIdAndJobOnly) {
    const std::string archive = Archive("user.sam", {{u"other.xml", u"<o/>"}});
    const struct {
        const char16_t* device;
        const char16_t* id;
        const char* jobOnly;
    } cases[] = {
        {u"id='D1' printersfolder='false' supported='true'", u"AlertSettings;D1", "false"},
        {u"id='D2' printersfolder='FALSE' supported='True'", u"AlertSettings;D2", "true"},
        {u"id='D3'", u"AlertSettings;D3", "true"},
        {u"printersfolder='false'", u"AlertSettings;", "false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qv::test::U8(c.device));
        // Without "printersfolder" the parse passes on the read's S_FALSE.
        ASSERT_TRUE(SUCCEEDED(Load(archive, Tray(c.device, u"<AlertSettings AlertsJobOnly='true'/>"), kSettingsModule)));
        auto s = ById(c.id);
        ASSERT_TRUE(s);
        EXPECT_EQ(qv::test::U8(c.id), TextOf(*Call(s.get(), u"GetAttribute", DISPATCH_METHOD, {Text(u"id"), Long(1)})));
        EXPECT_EQ(c.jobOnly, TextOf(*Call(s.get(), u"GetAttribute", DISPATCH_METHOD, {Text(u"AlertsJobOnly"), Long(1)})));
        // Settings that name no notification get the defaults.
        EXPECT_EQ("true", TextOf(*Call(s.get(), u"GetAttribute", DISPATCH_METHOD, {Text(u"NotifyPopup"), Long(1)})));
        EXPECT_EQ("false", TextOf(*Call(s.get(), u"GetAttribute", DISPATCH_METHOD, {Text(u"NotifyRollup"), Long(1)})));
        qv::ComPtr<IDOMFXObject> top;
        doc_->get_DocumentObject(top.put());
        if (top) top->RemoveAll();
    }
}

// An object made by ProgID and parsed under a parent of the test's choice.
qv::ComPtr<IDOMFXObject> Made(const char16_t* progId, const char16_t* xml, IDOMFXObject* parent) {
    qv::ComPtr<IDOMFXObject> o;
    EXPECT_EQ(S_OK, o.CoCreateInstance(progId, CLSCTX_INPROC_SERVER));
    if (!o) return o;
    VARIANT x = Text(xml), none;
    VariantInit(&none);
    if (parent) o->put_Parent(parent);
    EXPECT_EQ(S_OK, o->ParseXML(x, nullptr, none, none));
    VariantClear(&x);
    return o;
}

TEST_F(AlertSettingsTest, SettingsThatCannotBeHadFailAndSaveNothing) {
    auto device = Made(u"QvDOMFX.FixtureDataSource", u"<Device id='D' supported='true'/>", nullptr);
    auto plain = Made(u"ZEZOD.DOMFXGenericObject", u"<Holder id='H'/>", device.get());
    ASSERT_TRUE(device && plain);
    const struct {
        const char16_t* xml;
        IDOMFXObject* parent;
        HRESULT parse;
    } cases[] = {
        {u"<AlertSettings id='S' a='1'/>", plain.get(), S_FALSE},  // no printersfolder: the read's S_FALSE
        {u"<AlertSettings id='S'", plain.get(), E_FAIL},           // text that does not load is no success
        {u"<AlertSettings a='1'/>", nullptr, E_UNEXPECTED},        // no parent: no device entry
        {u"<AlertSettings a='1'/>", device.get(), E_UNEXPECTED},   // a parent without one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qv::test::U8(c.xml));
        qv::ComPtr<IDOMFXObject> s;
        ASSERT_EQ(S_OK, s.CoCreateInstance(VIPROGID_DSOAlertSettings, CLSCTX_INPROC_SERVER));
        if (c.parent) s->put_Parent(c.parent);
        VARIANT x = Text(c.xml), none;
        VariantInit(&none);
        EXPECT_EQ(c.parse, s->ParseXML(x, nullptr, none, none));
        VariantClear(&x);
        // No archive fragment above: the save is refused, nothing claimed.
        HRESULT hr = S_OK;
        Call(s.get(), u"DoSave", DISPATCH_METHOD, {}, &hr);
        EXPECT_EQ(c.parent ? E_NOINTERFACE : E_UNEXPECTED, hr);
        s->put_Parent(nullptr);
    }
    plain->put_Parent(nullptr);
}

}  // namespace
}  // namespace alert::test
