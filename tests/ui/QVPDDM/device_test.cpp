// The device manager by name: a Device element in a DOMFX document whose
// loader reads the template "DeviceConfigBase.xml?JITL=true" from a
// configuration folder, the user archive a folder, plug-ins secured archives
// named in the registry. Devices are built, saved, reloaded and refused.
#include <gtest/gtest.h>
#include <chrono>
#include <filesystem>
#include <string>
#include "IArchives.h"
#include "QVPDDM.h"
#include "QVPDOMFX.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "comtest.h"
#include "qvtest.h"
#include "registry/registry.h"
#include "script.h"
#include "printer_queues.h"
#include "spool/spool.h"
#include "variant_args.h"

namespace {

using qv::ComPtr;
using qv::test::W;

// 38 characters with the braces: 32 digits, 4 dashes and 2 braces. The tests below rely on that
// length when they replace an id or check a generated one.
const char16_t kId[] = u"{5D0A6E1C-9B2F-4C3D-8E7A-1F2B3C4D5E6F}";
// Opens the plug-in archives, while kUserToken opens the user archive.
const char16_t kToken[] = u"{7C2D1B83-E6F0-4A17-B2C8-91D3A5E06B42}";
const char16_t kUserToken[] = u"user-token-of-the-test";
// Several tests insert text before "<Status" or "</Config>" of the stored document, so both parts
// have to stay in the template.
const char kTemplate[] =
    "<Device><Config><Setting id='speed' value='1'/></Config><Status state='idle'/><Panel/></Device>";
// The id has to equal kId, since Stored, Store and Registered look there unless told otherwise.
const char16_t kElement[] =
    u"<Device id='{5D0A6E1C-9B2F-4C3D-8E7A-1F2B3C4D5E6F}' model='Plotara T1200' name='Plot A' portid='IP_10.0.0.5'"
    u" serviceuri='http://10.0.0.5/svc' address='10.0.0.5'/>";

VARIANT Borrow(IUnknown* p) { return qv::test::BorrowedArg(p); }

// The paths and the archives behind them last for the whole test, while doc_ and map_ are replaced
// by NewDocument. That is how a test reloads a device: the stored data stays and the tree in
// memory starts afresh.
class DeviceManagerTest : public qv::test::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        config_ = MakeDir("config");
        plugins_ = MakeDir("plugins");
        user_ = MakeDir("user") + "/user.zip";
        // The template must exist before a device is parsed, because the document's loader reads
        // it from this folder.
        ASSERT_TRUE(qv::test::WriteFile(config_ + "/DeviceConfigBase.xml", kTemplate));
        qv::test::SetMachineDword("SOFTWARE\\Corvanne\\Tessaly\\ArchiveManager", "PasswordIterations", 1000);
        // The user archive: a secured archive with the user's token.
        ComPtr<ISecuredArchive> s = Archive(user_, kUserToken);
        ASSERT_TRUE(s);
        ASSERT_EQ(S_OK, s->AddStream(qv::Bstr(u"UserInstanceGuid.txt"), qv::Bstr(u"{00000000-0000-0000-0000-000000000001}"), 1));
        NewDocument();
    }
    // Empties and releases the document before the base class takes down its environment. doc_ is
    // null when SetUp stopped early.
    void TearDown() override {
        if (doc_) doc_->RemoveAll();
        doc_ = nullptr;
        ComTest::TearDown();
    }
    // A new owner document over the configuration folder, and a new id map of the tree.
    void NewDocument() {
        // The id map is replaced together with the document. With the old map, parsing the same
        // element again could be refused as a duplicate id.
        if (doc_) doc_->RemoveAll();
        ComPtr<IDOMFXDocument> d;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_DOMFXDocument, nullptr, CLSCTX_ALL, IID_IDOMFXDocument, d.put_void()));
        doc_ = d.As<IDOMFXObject>();
        map_ = nullptr;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_DOMFXObjectMap, nullptr, CLSCTX_ALL, IID_IDOMFXObjectMap, map_.put_void()));
        ComPtr<IDOMFXModuleLoader> templates = Loader(u"FILE:///" + W(config_));
        ASSERT_EQ(S_OK, doc_->put_ModuleLoader(templates.get()));
    }
    // A null token leaves the loader without one, as the folder and plain zip roots are used here.
    static ComPtr<IDOMFXModuleLoader> Loader(const std::u16string& root, const char16_t* token = nullptr) {
        ComPtr<IDOMFXModuleLoader> l;
        EXPECT_EQ(S_OK, CoCreateInstance(CLSID_DOMFXModuleLoader, nullptr, CLSCTX_ALL, IID_IDOMFXModuleLoader, l.put_void()));
        EXPECT_EQ(S_OK, l->put_RootPath(qv::Bstr(root)));
        if (token) {
            EXPECT_EQ(S_OK, l->put_AccessToken(qv::Bstr(token), VARIANT_FALSE));
        }
        return l;
    }
    // Opens or creates the archive at path. It gives null when the class cannot be created, and
    // reports a refused path or token without stopping the test.
    static ComPtr<ISecuredArchive> Archive(const std::string& path, const char16_t* token) {
        ComPtr<ISecuredArchive> s;
        EXPECT_EQ(S_OK, s.CoCreateInstance(CLSID_SecuredArchive, CLSCTX_INPROC_SERVER));
        if (!s) return s;
        EXPECT_EQ(S_OK, s->put_archive(qv::Bstr(W(path))));
        EXPECT_EQ(S_OK, s->put_authorizationToken(qv::Bstr(token)));
        return s;
    }
    ComPtr<IDOMFXModuleLoader> UserLoader() { return Loader(u"QVPUSAM:///" + W(user_), kUserToken); }
    // A device manager made by name and parsed as the module loader does.
    HRESULT Parse(const std::u16string& xml, ComPtr<IDeviceManager>* out = nullptr) {
        // Stays null in out when the class cannot be created, as out is not touched before the
        // end.
        ComPtr<IDeviceManager> d = qv::test::Created<IDeviceManager>(u"ZEZOD.DeviceManager");
        if (!d) return E_FAIL;
        ComPtr<IDOMFXObject> o = d.As<IDOMFXObject>();
        // Parent and owner document are set before ParseXML, since the device reaches the template
        // through its document's loader while it parses.
        o->put_Parent(doc_.get());
        o->put_OwnerDocument(doc_.get());
        ComPtr<IDOMFXModuleLoader> userLoader = UserLoader();
        VARIANT x;
        VariantInit(&x);
        x.vt = VT_BSTR;
        x.bstrVal = SysAllocString(xml.c_str());
        // The user loader carries the stored documents and map_ the ids in use. Both are borrowed,
        // so they must live until the call returns.
        HRESULT hr = o->ParseXML(x, nullptr, Borrow(userLoader.get()), Borrow(map_.get()));
        VariantClear(&x);
        // The device is handed over even when parsing failed, so that a test can look at what a
        // refusal leaves behind; the caller then has to call RemoveAll. Without out it is emptied
        // here, and what it stored stays.
        if (out) {
            *out = d;
        } else {
            o->RemoveAll();
        }
        return hr;
    }
    // Items in the archive are named with a backslash, for example "devices\{...}.xml" with the
    // braces of the id kept.
    static std::u16string DeviceItem(const std::u16string& id = kId) { return u"devices\\" + id + u".xml"; }
    // The stored device document; empty when there is none.
    std::string Stored(const std::u16string& id = kId) {
        qv::Bstr text;
        if (FAILED(UserLoader()->GetItem(qv::Bstr(DeviceItem(id)), 1, text.put()))) return {};
        return qv::ToUtf8(text.view());
    }
    // Writes the document of kId past the device, as if it had been changed between two sessions.
    void Store(const std::string& text) { ASSERT_EQ(S_OK, UserLoader()->SetItem(qv::Bstr(DeviceItem()), qv::Bstr(qv::ToUtf16(text)), 1)); }
    // Gives -1 when the count cannot be read, which no real count equals.
    LONG Entries() {
        LONG n = -1;
        Archive(user_, kUserToken)->GetEntryCount(0, &n);
        return n;
    }
    bool Registered(const std::u16string& id = kId) {
        // An id that is not in the map leaves found without an object. The pointer is tested as
        // well, because a variant may be of object type and still hold null.
        qv::Variant key(id), found;
        map_->Item(key.v, found.put());
        return (found.v.vt == VT_DISPATCH || found.v.vt == VT_UNKNOWN) && found.v.punkVal;
    }
    static bool Modified(IDeviceManager* d) {
        VARIANT_BOOL m = VARIANT_FALSE;
        d->get_Modified(&m);
        // Compared with VARIANT_TRUE itself, so another nonzero value would read as not modified.
        return m == VARIANT_TRUE;
    }
    // A secured plug-in archive holding SarvelConfig.xml, named in the Plugins key.
    std::string Plugin(const std::string& name, const std::u16string& data) {
        // The name serves twice: as the file name and as the registry value under which the
        // archive is found. It therefore has to equal the model, or the class that a model plug-in
        // names.
        std::string path = plugins_ + "/" + name + ".zip";
        ComPtr<ISecuredArchive> s = Archive(path, kToken);
        EXPECT_EQ(S_OK, s->AddStream(qv::Bstr(u"SarvelConfig.xml"), qv::Bstr(data), 1));
        HKEY k = nullptr;
        EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Corvanne\\Tessaly\\QVPDataManager\\Plugins", 0,
                                                 nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
        const std::string value = "qvpusam:///" + path;
        // The size counts the terminating null, as REG_SZ data should.
        RegSetValueExA(k, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), static_cast<DWORD>(value.size() + 1));
        RegCloseKey(k);
        return path;
    }
    // A chain of two: the model's plug-in names its class, and the class names the second archive.
    // Both set family, to different values, which shows whose value wins; classdata is set by the
    // class alone.
    void Plugins() {
        Plugin("Plotara T1200", u"<Device class='PlotClass' family='plotara'><Media kind='roll'/></Device>");
        Plugin("PlotClass", u"<Device classdata='yes' family='other'><Tools/></Device>");
    }

    std::string config_, user_, plugins_;
    ComPtr<IDOMFXObject> doc_;
    ComPtr<IDOMFXObjectMap> map_;
};

TEST_F(DeviceManagerTest, BuiltFromTemplateAndPluginsSavedAndReloadedFromItsStoredDocument) {
    Plugins();
    ComPtr<IDeviceManager> d;
    ASSERT_EQ(S_OK, Parse(kElement, &d));
    EXPECT_TRUE(Registered());
    // A first build writes its result during parsing, which is why the stored document can be read
    // on the next line without a Save.
    EXPECT_FALSE(Modified(d.get()));  // saved at once
    const std::string stored = Stored();
    // Template, model plug-in (wins at root level) and its class (adds only) merged.
    for (const char* part : {"<Config>", "<Setting id=\"speed\" value=\"1\"/>", "<Media kind=\"roll\"/>", "<Tools/>",
                             "family='plotara'", "classdata='yes'", "<PluginRegistry", "id=\"Plotara T1200\"", "type=\"device\"",
                             "id=\"PlotClass\"", "type=\"class\"", "<Status state=\"idle\"/>"})
        EXPECT_NE(std::string::npos, stored.find(part)) << part << " in " << stored;
    LONG state = 0;
    EXPECT_EQ(S_OK, d->get_ReadyState(&state));
    EXPECT_EQ(4, state);
    EXPECT_EQ(S_OK, d->Save());  // not modified: nothing to write
    // The device's own loader has the model as its script context.
    ComPtr<IDOMFXModuleLoader> own;
    // The blank in the model becomes an underscore in the context's name.
    ASSERT_EQ(S_OK, d.As<IDOMFXObject>()->get_ModuleLoader(own.put()));
    qv::Bstr context;
    own->get_ScriptContext(context.put());
    EXPECT_EQ(u"Plotara_T1200", context.str());
    d.As<IDOMFXObject>()->RemoveAll();
    d = nullptr;

    // Reloaded: the stored document stands, so what was added to it is there.
    std::string edited = stored;
    // Marker comes from neither the template nor a plug-in, so finding it after the reload proves
    // that the stored document was used and not a new build.
    edited.insert(edited.find("<Status"), "<Marker note='kept'/>");
    Store(edited);
    NewDocument();
    ASSERT_EQ(S_OK, Parse(kElement, &d));
    EXPECT_FALSE(Modified(d.get()));  // kept, not rebuilt
    qv::Bstr xml;
    ASSERT_EQ(S_OK, d.As<IDOMFXObject>()->ToXML(eRecurse | eResolveReferences, xml.put()));
    EXPECT_NE(std::u16string::npos, xml.view().find(u"Marker")) << qv::ToUtf8(xml.view());
    // Saved by name once modified, as a page does: the stored text is the device's XML.
    VARIANT on;
    VariantInit(&on);
    on.vt = VT_BOOL;
    on.boolVal = VARIANT_TRUE;
    // Set through script and not through put_Modified, to cover the call by name with a property
    // put.
    ASSERT_EQ(S_OK, qv::test::ScriptCall(d.get(), u"Modified", {on}, nullptr, DISPATCH_PROPERTYPUT));
    ASSERT_EQ(S_OK, qv::test::ScriptCall(d.get(), u"Save", {}));
    EXPECT_FALSE(Modified(d.get()));
    // The search text stops before the quotation mark, as a document may be written with either
    // kind.
    EXPECT_NE(std::string::npos, Stored().find("<Marker note=")) << Stored();
    d.As<IDOMFXObject>()->RemoveAll();
}

TEST_F(DeviceManagerTest, APluginWhoseArchiveFailsItsCheckIsRefusedAndStoredConfigSurvives) {
    Plugins();
    ASSERT_EQ(S_OK, Parse(kElement));
    std::string stored = Stored();
    // Nine characters are replaced, the length of value="1", and the new text is just as long. The
    // template still says 1, so a 7 after the rebuild can have come from the stored document
    // alone.
    stored.replace(stored.find("value=\"1\""), 9, "value=\"7\"");  // the user's setting
    Store(stored);
    // The class plug-in's archive is replaced by another one beside the old
    // signature, which does not sign it: it is not read, and the device is
    // built without it.
    const std::string archive = plugins_ + "/PlotClass.zip";
    const std::string other = plugins_ + "/Other.zip";
    ASSERT_EQ(S_OK, Archive(other, kToken)->AddStream(qv::Bstr(u"SarvelConfig.xml"), qv::Bstr(u"<Device><Forged/></Device>"), 1));
    // Copies the zip file alone, so what lies beside the old archive stays and no longer belongs
    // to it. The copied archive was made with the right token, so the refusal does not hang on the
    // token.
    std::filesystem::copy_file(other, archive, std::filesystem::copy_options::overwrite_existing);
    // Moves the write time an hour on, so the change is seen even if both files were written
    // within one tick of the clock.
    std::filesystem::last_write_time(archive, std::filesystem::last_write_time(archive) + std::chrono::hours(1));
    NewDocument();
    ComPtr<IDeviceManager> d;
    ASSERT_EQ(S_OK, Parse(kElement, &d));  // rebuilt: the plug-in changed
    const std::string rebuilt = Stored();
    // Neither the old class data nor the replacement's may be in the result, nor the class's entry
    // in the plug-in registry. The model's own plug-in still counts, and the user's setting is
    // carried over into the new build.
    EXPECT_EQ(std::string::npos, rebuilt.find("<Tools/>")) << rebuilt;
    EXPECT_EQ(std::string::npos, rebuilt.find("Forged")) << rebuilt;
    EXPECT_EQ(std::string::npos, rebuilt.find("id=\"PlotClass\"")) << rebuilt;
    EXPECT_NE(std::string::npos, rebuilt.find("<Media kind=\"roll\"/>")) << rebuilt;
    EXPECT_NE(std::string::npos, rebuilt.find("<Setting id=\"speed\" value=\"7\"/>")) << rebuilt;
    d.As<IDOMFXObject>()->RemoveAll();
}

// Both devices are parsed against the same map, with no NewDocument between them; that is what
// makes the second id a duplicate.
TEST_F(DeviceManagerTest, ADuplicateIdIsRefusedAndTheFirstDeviceKeepsItsData) {
    ComPtr<IDeviceManager> first, second;
    ASSERT_EQ(S_OK, Parse(kElement, &first));
    const std::string stored = Stored();
    ASSERT_FALSE(stored.empty());
    EXPECT_TRUE(FAILED(Parse(kElement, &second)));
    // The refused device is left without children, so it has no content that a later save could
    // write over the first one's document.
    EXPECT_EQ(0u, [&] {
        ULONG n = 0;
        second.As<IDOMFXObject>()->get_Count(&n);
        return n;
    }());
    EXPECT_EQ(stored, Stored());
    qv::Variant key{std::u16string(kId)}, found;
    ASSERT_EQ(S_OK, map_->Item(key.v, found.put()));
    // Two interface pointers to one COM object may differ. Just the IUnknown pointers obtained by
    // QueryInterface can be compared to tell whether the map still holds the first device.
    ComPtr<IUnknown> a, b;
    found.v.punkVal->QueryInterface(IID_IUnknown, a.put_void());
    first->QueryInterface(IID_IUnknown, b.put_void());
    EXPECT_EQ(a.get(), b.get());
    first.As<IDOMFXObject>()->RemoveAll();
}

TEST_F(DeviceManagerTest, AFailedRequiredPropertyCheckLeavesNothingRegisteredOrSaved) {
    // No address anywhere: the check fails after the properties are read.
    const std::u16string element =
        u"<Device id='{5D0A6E1C-9B2F-4C3D-8E7A-1F2B3C4D5E6F}' model='Plotara T1200' name='Plot A' portid='IP_1' serviceuri='x'/>";
    ComPtr<IDeviceManager> d;
    // Parsed with out, so RemoveAll has not run when the map is checked: the missing entry is the
    // work of the failed parse and not of the clean-up.
    EXPECT_EQ(E_FAIL, Parse(element, &d));
    EXPECT_FALSE(Registered());
    EXPECT_EQ("", Stored());
    d.As<IDOMFXObject>()->RemoveAll();
}

TEST_F(DeviceManagerTest, ElementsWithoutRequiredDataOrWithIdsThatNameNoDeviceFileAreRefused) {
    // Missing data gives E_FAIL, an id unfit for a file name E_INVALIDARG. An empty id is not the
    // same as none. The id with the slash has the full 38 characters, so its length alone does not
    // admit it, and ".*" would match any item if it were read as a pattern.
    struct Case {
        const char16_t* xml;
        HRESULT hr;
    } cases[] = {
        {u"<device id='{5D0A6E1C-9B2F-4C3D-8E7A-1F2B3C4D5E6F}'/>", E_FAIL},  // the node name is exact
        {u"<Device model='m'/>", E_FAIL},                                     // neither model and name nor id
        {u"<Device id='..\\..\\..\\escape' model='m' name='n'/>", E_INVALIDARG},
        {u"<Device id='.*' model='m' name='n'/>", E_INVALIDARG},
        {u"<Device id='{5D0A6E1C-9B2F-4C3D-8E7A-1F2B3C4D5E6/}' model='m' name='n'/>", E_INVALIDARG},
        {u"<Device id='' model='m' name='n'/>", E_INVALIDARG},
        {u"not xml", E_FAIL},
    };
    // Counts the archive's entries, because an item written under an unexpected name would escape
    // a check by id.
    const LONG entries = Entries();
    for (const auto& c : cases) {
        EXPECT_EQ(c.hr, Parse(c.xml)) << qv::ToUtf8(c.xml);
    }
    EXPECT_EQ(entries, Entries());  // nothing written
}

TEST_F(DeviceManagerTest, ATenMegabyteDeviceDocumentIsReadKeptAndWrittenWhole) {
    ASSERT_EQ(S_OK, Parse(kElement));
    std::string stored = Stored();
    // 10,485,760 equal characters in one text node. They can be searched for as one piece, so a
    // cut or a break anywhere inside makes the find below fail.
    const std::string blob(10 * 1024 * 1024, 'x');
    stored.insert(stored.find("</Config>"), "<Blob>" + blob + "</Blob>");
    Store(stored);
    NewDocument();
    ComPtr<IDeviceManager> d;
    ASSERT_EQ(S_OK, Parse(kElement, &d));
    EXPECT_FALSE(Modified(d.get()));  // the stored document stands
    // Save writes nothing while the flag is clear, and a document that was just read is not
    // modified; without this line the old text would simply remain.
    ASSERT_EQ(S_OK, d->put_Modified(VARIANT_TRUE));
    ASSERT_EQ(S_OK, d->Save());
    const std::string again = Stored();
    EXPECT_GT(again.size(), blob.size());
    const size_t at = again.find(blob);
    EXPECT_NE(std::string::npos, at);
    // Searches backwards from the blob for its opening tag, which shows that the text still stands
    // behind its own element.
    EXPECT_NE(std::string::npos, again.rfind("<Blob>", at));
    d.As<IDOMFXObject>()->RemoveAll();
}

// The printers folder on the spooler's store back end.
class PrintersFolderTest : public DeviceManagerTest {
protected:
    // The back end is chosen before the first queue is added, so that the queue goes into the
    // store. Each test starts with the one queue "Plot A".
    void SetUp() override {
        DeviceManagerTest::SetUp();
        HKEY k = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, qv::spool::kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                                 &k, nullptr));
        const std::u16string store = u"store";
        // The size is in bytes: five characters and the null at two bytes each make 12.
        RegSetValueExW(k, u"Backend", 0, REG_SZ, reinterpret_cast<const BYTE*>(store.c_str()), static_cast<DWORD>((store.size() + 1) * 2));
        RegCloseKey(k);
        AddQueue(u"Plot A");
    }
    static void AddQueue(const char16_t* name) {
        qv::spool::StoreQueue q;
        q.name = name;
        q.port = qv::spool::PortForDeviceUri("socket://10.0.0.5:9100");
        q.driver = u"Plotara T1200";
        ASSERT_EQ(0u, qv::spool::StoreAddQueue(q));
    }
    static std::u16string Identity(const char16_t* queue) { return ddm::test::QueueIdentity(queue); }
    // Sets the identity value directly on the queue, as if a device had left it there. Printer
    // data can be set just through a handle opened with administer access.
    static void SetIdentity(const char16_t* queue, const std::string& text) {
        std::u16string n = queue;
        HANDLE h = nullptr;
        PRINTER_DEFAULTSW admin{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
        ASSERT_TRUE(OpenPrinterW(n.data(), &h, &admin));
        EXPECT_EQ(0u, SetPrinterDataA(h, "QVPUCID", REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), static_cast<DWORD>(text.size())));
        ClosePrinter(h);
    }
    // identity holds the attributes that differ between tests: a name, or an id and a name.
    // printersfolder='true' is what ties the device to a queue.
    static std::u16string Element(const std::u16string& identity) {
        return u"<Device " + identity + u" model='Plotara T1200' printersfolder='true' portid='IP_10.0.0.5' serviceuri='x' address='10.0.0.5'/>";
    }
    static std::u16string IdOf(IDeviceManager* d) {
        qv::Bstr id;
        d->get_Id(id.put());
        return id.str();
    }
};

TEST_F(PrintersFolderTest, ANewDeviceGivesItsQueueAnIdAndFollowsTheQueueWhenItIsRenamed) {
    ComPtr<IDeviceManager> d;
    ASSERT_EQ(S_OK, Parse(Element(u"name='Plot A'"), &d));
    const std::u16string id = IdOf(d.get());
    // The element brought no id, so the 38 characters are a generated one, and the same text is
    // found on the queue as its identity.
    EXPECT_EQ(38u, id.size());
    EXPECT_EQ(id, Identity(u"Plot A"));
    EXPECT_FALSE(Stored(id).empty());
    d.As<IDOMFXObject>()->RemoveAll();

    // The queue is renamed in the printers folder: it keeps its identity value.
    ASSERT_EQ(0u, qv::spool::StoreRemoveQueue(u"Plot A"));
    AddQueue(u"Plot B");
    SetIdentity(u"Plot B", qv::ToUtf8(id));
    NewDocument();
    // The element still says "Plot A", a queue that is gone. The device finds "Plot B" by the id
    // and takes over its name.
    ASSERT_EQ(S_OK, Parse(Element(u"id='" + id + u"' name='Plot A'"), &d));
    qv::Bstr xml;
    d.As<IDOMFXObject>()->ToXML(0, xml.put());
    EXPECT_NE(std::u16string::npos, xml.view().find(u"name='Plot B'")) << qv::ToUtf8(xml.view());
    EXPECT_TRUE(Modified(d.get()));  // kept, with the new name still to be saved
    d.As<IDOMFXObject>()->RemoveAll();

    // A queue that carries an id no device file may be named by is not followed.
    AddQueue(u"Plot Z");
    SetIdentity(u"Plot Z", "..\\..\\escape");
    NewDocument();
    ASSERT_EQ(S_OK, Parse(Element(u"name='Plot Z'"), &d));
    // The value on the queue is not accepted as an id; the device gets a new one of the usual
    // length instead.
    EXPECT_NE(u"..\\..\\escape", IdOf(d.get()));
    EXPECT_EQ(38u, IdOf(d.get()).size());
    d.As<IDOMFXObject>()->RemoveAll();
}

TEST_F(PrintersFolderTest, ARenameMovesTheIdentityAndDeleteClearsIt) {
    AddQueue(u"Plot B");
    ComPtr<IDeviceManager> d;
    ASSERT_EQ(S_OK, Parse(Element(u"name='Plot A'"), &d));
    const std::u16string id = IdOf(d.get());
    // This refused update must leave the device usable, since the next one has to succeed on the
    // same object.
    EXPECT_EQ(E_ABORT, d->Update(qv::Bstr(u"<Device model='Plotara T1200' printersfolder='false'/>")));
    EXPECT_EQ(S_OK, d->Update(qv::Bstr(u"<Device model='Plotara T1200' printersfolder='true' name='Plot B'/>")));
    // The identity moves and is not copied: the old queue's value is emptied, so one id does not
    // lead to two queues.
    EXPECT_EQ(id, Identity(u"Plot B"));
    EXPECT_EQ(u"", Identity(u"Plot A"));
    EXPECT_NE(std::string::npos, Stored(id).find("name='Plot B'"));
    // Delete clears the queue's value along with the stored document; a value left behind would
    // name a device that is gone.
    EXPECT_EQ(S_OK, d->Delete(VARIANT_FALSE));
    EXPECT_EQ(u"", Identity(u"Plot B"));
    EXPECT_EQ("", Stored(id));
}

TEST_F(PrintersFolderTest, QueuesOfOnePrinterByPortHostOrMacAddressAndNamesWithCommas) {
    auto add = [](const char16_t* name, const std::u16string& port) {
        qv::spool::StoreQueue q;
        q.name = name;
        q.port = port;
        q.driver = u"Plotara T1200";
        ASSERT_EQ(0u, qv::spool::StoreAddQueue(q));
    };
    const std::u16string own = qv::spool::PortForDeviceUri("socket://10.0.0.5:9100");
    // "IP_alias" is another port name for the device's own host, "IP_other" a port to a different
    // host. This separates a match by port name from a match by host.
    ASSERT_EQ(0u, qv::spool::StoreAddTcpPort(u"IP_alias", 1, 9100, u"", u"10.0.0.5"));
    ASSERT_EQ(0u, qv::spool::StoreAddTcpPort(u"IP_other", 1, 9100, u"", u"10.0.0.8"));
    add(u"Plot, B", own);        // the same port, a comma in its name
    add(u"Plot C", u"IP_alias");  // another port to the same host
    add(u"Plot D", u"IP_other");  // another host, the same MAC address
    add(u"Office", u"IP_other");
    auto mac = [](const char16_t* queue, const std::u16string& value) {
        std::u16string n = queue;
        HANDLE h = nullptr;
        PRINTER_DEFAULTSW admin{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
        ASSERT_TRUE(OpenPrinterW(n.data(), &h, &admin));
        // 17 characters and the null make 36 bytes.
        EXPECT_EQ(0u, SetPrinterDataExW(h, u"PrinterDriverData\\", u"PUMacAddress", REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                        static_cast<DWORD>((value.size() + 1) * 2)));
        ClosePrinter(h);
    };
    mac(u"Plot A", u"00:11:22:33:44:55");
    mac(u"Plot D", u"00:11:22:33:44:55");
    // "Office" shares its port with "Plot D" but has another MAC address. It must stay out of the
    // list even though "Plot D" is in it: a queue is measured against the device, not against
    // another match.
    mac(u"Office", u"00:11:22:33:44:66");

    ComPtr<IDeviceManager> d;
    ASSERT_EQ(S_OK, Parse(Element(u"name='Plot A'"), &d));
    qv::Bstr list;
    ASSERT_EQ(S_OK, d->PrintQueueList(list.put()));
    const std::u16string queues = list.str();
    // The device's own queue comes first. The name with a comma is put in quotation marks below,
    // or it would read as two names.
    EXPECT_EQ(0u, queues.find(u"Plot A,")) << qv::ToUtf8(queues);
    for (const char16_t* part : {u",\"Plot, B\"", u",Plot C", u",Plot D"})
        EXPECT_NE(std::u16string::npos, queues.find(part)) << qv::ToUtf8(part) << " in " << qv::ToUtf8(queues);
    EXPECT_EQ(std::u16string::npos, queues.find(u"Office"));
    // A queue that does not exist is no error: the call succeeds and answers false, just as for a
    // queue of another printer.
    struct Case {
        const char16_t* name;
        bool alias;
    } cases[] = {{u"Plot A", true}, {u"Plot, B", true}, {u"Plot C", true}, {u"Office", false}, {u"Nowhere", false}};
    for (const auto& c : cases) {
        VARIANT_BOOL valid = VARIANT_FALSE;
        EXPECT_EQ(S_OK, d->IsAlias(qv::Bstr(c.name), &valid));
        EXPECT_EQ(c.alias, valid == VARIANT_TRUE) << qv::ToUtf8(c.name);
    }
    d.As<IDOMFXObject>()->RemoveAll();
}

TEST_F(PrintersFolderTest, AConnectionGetsTheIdDerivedFromItsName) {
    ComPtr<IDeviceManager> d;
    ASSERT_EQ(S_OK, Parse(Element(u"name='\\\\server\\Plot C'"), &d));
    // The id has the length of a braced GUID, but has no dashes, so the two kinds can be told
    // apart.
    EXPECT_EQ(38u, IdOf(d.get()).size());
    EXPECT_EQ(std::u16string::npos, IdOf(d.get()).find(u'-'));  // not a GUID
    d.As<IDOMFXObject>()->RemoveAll();
}

TEST_F(DeviceManagerTest, AReplacedConfigurationArchiveMakesStoredDataStale) {
    // The template from a zip archive: its path, time and size are the registry's base.
    const std::string zip = config_ + "/QVPConfig.zip";
    int code = -1;
    qv::test::RunCommand("cd '" + config_ + "' && zip -q -X QVPConfig.zip DeviceConfigBase.xml 2>&1", &code);
    ASSERT_EQ(0, code);
    // NewDocument gives the document the loader for the folder, so the one for the zip has to be
    // put in its place afterwards, each time.
    auto zipped = [&] {
        NewDocument();
        ASSERT_EQ(S_OK, doc_->put_ModuleLoader(Loader(u"QVPUZIP:///" + W(zip)).get()));
    };
    zipped();
    ASSERT_EQ(S_OK, Parse(kElement));
    std::string stored = Stored();
    const size_t base = stored.find("base=\"");
    ASSERT_NE(std::string::npos, base) << stored;
    // The offset 6 skips base=" itself. Twenty bytes as two digits each, with 19 separators
    // between them, make 59 characters.
    EXPECT_EQ(59u, stored.find('"', base + 6) - (base + 6));  // a SHA-1 report
    // The marker stands outside Config and in no template, so it lasts just as long as the stored
    // document is kept.
    stored.insert(stored.find("<Status"), "<Marker/>");
    Store(stored);
    zipped();
    ASSERT_EQ(S_OK, Parse(kElement));
    EXPECT_NE(std::string::npos, Stored().find("<Marker/>"));  // still current
    // The content of the zip stays the same; the later write time alone makes the stored document
    // stale.
    std::filesystem::last_write_time(zip, std::filesystem::last_write_time(zip) + std::chrono::hours(1));
    zipped();
    ASSERT_EQ(S_OK, Parse(kElement));
    EXPECT_EQ(std::string::npos, Stored().find("<Marker/>"));  // rebuilt
}

TEST_F(DeviceManagerTest, UpdateTakesChangedValuesAndARenameInOtherCapitals) {
    ComPtr<IDeviceManager> d;
    ASSERT_EQ(S_OK, Parse(kElement, &d));
    // The rows build on each other and must stay in this order: the second sets the address that
    // the last three expect to find untouched. The third also shows that the attribute "Name" is
    // taken as "name".
    struct Case {
        const char16_t* element;
        HRESULT hr;
        const char* stored;  // a part of the stored document afterwards
    } cases[] = {
        // values equal but for case: nothing changes
        {u"<Device model='Plotara T1200' address='10.0.0.5' serviceuri='HTTP://10.0.0.5/SVC'/>", S_FALSE, "serviceuri='http://10.0.0.5/svc'"},
        {u"<Device model='Plotara T1200' address='10.0.0.9'/>", S_OK, "address='10.0.0.9'"},
        // a new name in other capitals is a new name
        {u"<Device model='Plotara T1200' Name='PLOT A'/>", S_OK, "name='PLOT A'"},
        {u"<Device model='Other' address='10.0.0.7'/>", E_FAIL, "address='10.0.0.9'"},
        {u"<Device model='Plotara T1200' printersfolder='true'/>", E_FAIL, "address='10.0.0.9'"},
        {u"not a device", S_FALSE, "address='10.0.0.9'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.hr, d->Update(qv::Bstr(c.element))) << qv::ToUtf8(c.element);
        EXPECT_NE(std::string::npos, Stored().find(c.stored)) << qv::ToUtf8(c.element) << ": " << Stored();
        // An accepted change is already saved when Update returns, and a refused one leaves no
        // flag behind.
        EXPECT_FALSE(Modified(d.get()));
    }
    d.As<IDOMFXObject>()->RemoveAll();
}

TEST_F(DeviceManagerTest, DeleteRemovesTheDevicesItemsOnlyWhateverItsId) {
    const std::u16string other = u"{0A0B0C0D-1111-2222-3333-444455556666}";
    std::u16string element = kElement;
    // Replaces the 38 characters of the id, so the two elements differ in nothing else.
    element.replace(element.find(kId), 38, other);
    ASSERT_EQ(S_OK, Parse(element));
    ComPtr<IDeviceManager> d;
    ASSERT_EQ(S_OK, Parse(kElement, &d));
    // With VARIANT_TRUE the stored document stays, as the checks further down show; it takes
    // VARIANT_FALSE to remove it.
    EXPECT_EQ(S_OK, d->Delete(VARIANT_TRUE));
    // An id that is a pattern is taken as itself: it matches no item.
    ComPtr<IDOMFXObject> o = d.As<IDOMFXObject>();
    // Taken as a pattern, this id would match the documents of both devices. S_FALSE tells that
    // nothing matched, and both documents are still there afterwards.
    ASSERT_EQ(S_OK, o->put_Id(qv::Bstr(u".*")));
    EXPECT_EQ(S_FALSE, d->Delete(VARIANT_TRUE));
    EXPECT_EQ(S_OK, d->Delete(VARIANT_FALSE));
    EXPECT_FALSE(Stored().empty());
    EXPECT_FALSE(Stored(other).empty());
    NewDocument();
    // The device is loaded again under its real id, because the object above now carries the
    // pattern.
    ASSERT_EQ(S_OK, Parse(kElement, &d));
    EXPECT_EQ(S_OK, d->Delete(VARIANT_FALSE));
    EXPECT_EQ("", Stored());
    EXPECT_FALSE(Stored(other).empty());
    // Nothing is left to remove, which gives S_FALSE and not an error.
    EXPECT_EQ(S_FALSE, d->Delete(VARIANT_TRUE));
    EXPECT_FALSE(Modified(d.get()));
}

TEST_F(DeviceManagerTest, ModifiedFlagAndClassInfo) {
    ComPtr<IDeviceManager> d = qv::test::Created<IDeviceManager>(u"ZEZOD.DeviceManager");
    ASSERT_TRUE(d);
    LONG state = 0;
    // A device that has parsed nothing already reports the same state as a loaded one.
    EXPECT_EQ(S_OK, d->get_ReadyState(&state));
    EXPECT_EQ(4, state);
    EXPECT_FALSE(Modified(d.get()));
    d->put_Modified(VARIANT_TRUE);
    EXPECT_TRUE(Modified(d.get()));
    // VARIANT_TRUE is -1, so 1 is a different value. It does not merely fail to set the flag but
    // clears the one set just before.
    d->put_Modified(static_cast<VARIANT_BOOL>(1));  // only VARIANT_TRUE sets it
    EXPECT_FALSE(Modified(d.get()));
    // Without children nothing is written, and the flag stays.
    d->put_Modified(VARIANT_TRUE);
    // The flag must outlast a failed save, or the change would be taken as written.
    EXPECT_EQ(E_FAIL, d->Save());
    EXPECT_TRUE(Modified(d.get()));
    qv::Bstr type;
    d.As<IDOMFXObject>()->get_Type(type.put());
    EXPECT_EQ(u"Device", type.str());
}

}  // namespace
