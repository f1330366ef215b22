// The archive facades as pages reach them: by name through IDispatch, with
// the facades' own identities, numbering and registration, and the inner
// components' results passed through unchanged, and page scripts kept to
// the files they may reach.
#include <unistd.h>

#include <filesystem>
#include <functional>
#include "IZivArchives.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "common/PlatformServices.h"
#include "comtest.h"
#include "fs/fs.h"
#include "qvtest.h"
#include "registration.h"
#include "script.h"
#include "text.h"
#include "registry/registry.h"

namespace {

using qv::Bstr;

// A script's view of an object: members by name, arguments as variants.
class Script {
public:
    // The reference is kept in disp_, so the object stays alive as long as the Script does, even
    // after the caller drops its own pointer.
    explicit Script(IUnknown* obj) { obj->QueryInterface(IID_IDispatch, disp_.put_void()); }
    // Answers DISPID_UNKNOWN for a name the object does not have, which is how SecureFacadeByName
    // shows that LockArchive is absent. No failure is raised here.
    DISPID Id(const char16_t* name) {
        // GetIDsOfNames takes pointers to writable text, so the constant name is copied first.
        std::u16string n = name;
        LPOLESTR names[] = {n.data()};
        DISPID id = DISPID_UNKNOWN;
        last_ = disp_->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
        return id;
    }
    // Calls name with text (VT_BSTR) or number (VT_UI4) arguments in call order.
    HRESULT Call(const char16_t* name, std::vector<qv::Variant*> args, VARIANT* result = nullptr, WORD kind = DISPATCH_METHOD) {
        // These are plain struct copies: a BSTR in vars is the same pointer that the qv::Variant
        // behind it holds, so the Variants must outlive the call. The arguments stay in call order
        // here, although DISPPARAMS wants the last one first.
        std::vector<VARIANT> vars;
        for (qv::Variant* a : args) vars.push_back(a->v);
        qv::Variant ignored;
        return qv::test::ScriptCallOn(disp_.get(), name, std::move(vars), result ? result : ignored.put(), kind);
    }
    IDispatch* get() { return disp_.get(); }

private:
    qv::ComPtr<IDispatch> disp_;
    HRESULT last_ = S_OK;
};

// Returns a pointer that stays good until the process ends and must not be deleted. Each Variant
// has its own heap block, so the growth of keep moves only the unique_ptrs and several calls can
// stand in one argument list.
qv::Variant* Text(const std::u16string& s) {
    static std::vector<std::unique_ptr<qv::Variant>> keep;
    keep.push_back(std::make_unique<qv::Variant>(s));
    return keep.back().get();
}
// Kept alive in the same way as the results of Text. The type is set by hand to VT_UI4: Number(65)
// gives vt VT_UI4 and ulVal 65.
qv::Variant* Number(ULONG n) {
    static std::vector<std::unique_ptr<qv::Variant>> keep;
    keep.push_back(std::make_unique<qv::Variant>());
    keep.back()->v.vt = VT_UI4;
    keep.back()->v.ulVal = n;
    return keep.back().get();
}

// Shared ground for the tests by name and, through ScriptPaths, for the tests of the path rules.
class FacadeTest : public qv::test::ComTest {
protected:
    // The user's product folder, where scripts may write (with a final "/").
    std::string Product() {
        // Callers append a file name directly, hence the final slash. Folders that already exist
        // are no error to create_directories, so Product() may be called any number of times.
        std::string p = qv::fs::AppDataFolder() + "/QV/Tessaly/";
        std::filesystem::create_directories(p);
        return p;
    }
    // The check is an EXPECT because an ASSERT cannot be used in a function that returns a value.
    // On failure the pointer comes back null, so callers test it before they use it.
    template <class I> qv::ComPtr<I> Make(const char16_t* progId) {
        qv::ComPtr<I> p;
        EXPECT_EQ(S_OK, p.CoCreateInstance(progId, CLSCTX_INPROC_SERVER));
        return p;
    }
};

// Looks at the registry twice: every entry must be there first, then gone after the module is
// unregistered. The second half would prove little without the first.
TEST_F(FacadeTest, Registration) {
    qv::test::ExpectAppIdRegistered(APPID_ZIVArchiveManager, u"ZIVArchiveManager", "qvliZivArchives");
    struct Row {
        const CLSID* clsid;
        const char16_t *progId, *vi, *desc;
    } rows[] = {
        {&CLSID_ArchiveManager, u"RADIZ.ZIVArchiveManager.1", u"RADIZ.ZIVArchiveManager", u"ArchiveManager Class"},
        {&CLSID_SecureArchiveManager, u"RADIZ.ZIVSecureArchiveManager.1", u"RADIZ.ZIVSecureArchiveManager",
         u"SecureArchiveManager Class"},
    };
    for (const Row& r : rows)
        qv::test::ExpectClassRegistered({.clsid = r.clsid, .description = r.desc, .progId = r.progId, .versionIndependent = r.vi,
                                         .threading = u"Apartment", .appId = &APPID_ZIVArchiveManager,
                                         .typeLib = &LIBID_ZIVArchivesLib, .module = "qvliZivArchives", .programmable = true});
    // From here on the facades cannot be created by name in this test, so anything that needs the
    // registration has to come before this line.
    ASSERT_TRUE(qv::test::UnregisterModule("qvliZivArchives"));
    for (const Row& r : rows) {
        EXPECT_FALSE(qv::test::ClassesRootKeyExists(qv::test::ClassKey(*r.clsid)));
        EXPECT_FALSE(qv::test::ClassesRootKeyExists(r.vi));
    }
    // COM finds an AppID by two keys, one named by the GUID and one by the module's file name.
    // Both have to go.
    EXPECT_FALSE(qv::test::ClassesRootKeyExists(qv::test::AppIdKey(APPID_ZIVArchiveManager)));
    EXPECT_FALSE(qv::test::ClassesRootKeyExists(u"AppID\\qvliZivArchives.DLL"));
}

// Runs one archive through a single facade object. The open archive and the place in the file
// listing live in that object between calls, so the order of the calls matters.
TEST_F(FacadeTest, ZipFacadeByName) {
    auto zip = Make<IArchiveManager>(VIPROGID_ArchiveManager);
    ASSERT_TRUE(zip);
    Script s(zip.get());
    // The facade's own numbering: one less than the inner interface's.
    EXPECT_EQ(0, s.Id(u"OpenArchive"));
    EXPECT_EQ(6, s.Id(u"ExtractStream"));
    EXPECT_EQ(10, s.Id(u"GetFileInfoItem"));
    std::string path = Product() + "page.zip";
    ASSERT_EQ(S_OK, s.Call(u"NewArchive", {Text(qv::ToUtf16(path))}));
    ASSERT_EQ(S_OK, s.Call(u"AddStream", {Text(u"index.html"), Text(u"<html/>")}));
    // The entry is stored with a backslash and lower case. The listing must give the name back
    // exactly so, while the lookups further down find it as "IMG/A.PNG" and "img/a.png". The
    // number and the text "pic" are what items 1 and 5 must return.
    ASSERT_EQ(S_OK, s.Call(u"AddStream", {Text(u"img\\a.png"), Text(u"PNG"), Number(0x5A2E6B3D), Text(u"pic")}));
    qv::Variant r;
    ASSERT_EQ(S_OK, s.Call(u"GetFileCount", {}, r.put()));
    EXPECT_EQ(2, r.v.lVal);
    ASSERT_EQ(S_OK, s.Call(u"FindFirstArchiveFile", {}, r.put()));
    EXPECT_EQ(u"index.html", std::u16string(r.v.bstrVal));
    ASSERT_EQ(S_OK, s.Call(u"FindNextArchiveFile", {}, r.put()));
    EXPECT_EQ(u"img\\a.png", std::u16string(r.v.bstrVal));
    // Two entries were added, so the third step of the listing finds nothing. That is S_FALSE, a
    // success code: a caller that tests only for failure would loop on.
    EXPECT_EQ(S_FALSE, s.Call(u"FindNextArchiveFile", {}, r.put()));
    ASSERT_EQ(S_OK, s.Call(u"GetFileInfoItem", {Text(u"IMG/A.PNG"), Number(1)}, r.put()));
    EXPECT_EQ(0x5A2E6B3Du, r.v.ulVal);
    ASSERT_EQ(S_OK, s.Call(u"GetFileInfoItem", {Text(u"img/a.png"), Number(5)}, r.put()));
    EXPECT_EQ(u"pic", std::u16string(r.v.bstrVal));
    ASSERT_EQ(S_OK, s.Call(u"ExtractStream", {Text(u"index.html")}, r.put()));
    // The text crossed as UTF-16: the 7 characters of "<html/>" take 2 bytes each, which makes 14.
    // SysStringByteLen counts bytes, where SysStringLen would say 7.
    EXPECT_EQ(14u, SysStringByteLen(r.v.bstrVal));
    // The inner component's failure reaches the caller unchanged.
    EXPECT_EQ(E_FAIL, s.Call(u"OpenArchive", {Text(qv::ToUtf16(Product() + "missing.zip"))}));
    // The failed OpenArchive also ended the use of the archive that was open before it: index.html
    // could be extracted a moment ago and now cannot.
    EXPECT_EQ(E_FAIL, s.Call(u"ExtractStream", {Text(u"index.html")}, r.put()));
    // Only its own interface and IDispatch.
    qv::ComPtr<IZipArchive> inner;
    // The inner interface must not leak out of the facade, or a caller could go round the facade's
    // own numbering and path rules.
    EXPECT_EQ(E_NOINTERFACE, zip.As(inner));
}

// The archive path and the token are properties that stay with the object. They are put first, and
// the entry calls after them work on that archive with that token.
TEST_F(FacadeTest, SecureFacadeByName) {
    auto sec = Make<ISecureArchiveManager>(VIPROGID_SecureArchiveManager);
    ASSERT_TRUE(sec);
    Script s(sec.get());
    std::string path = Product() + "user.zip";
    ASSERT_EQ(S_OK, s.Call(u"archive", {Text(qv::ToUtf16(path))}, nullptr, DISPATCH_PROPERTYPUT));
    ASSERT_EQ(S_OK, s.Call(u"authorizationToken", {Text(u"token")}, nullptr, DISPATCH_PROPERTYPUT));
    ASSERT_EQ(S_OK, s.Call(u"AddStream", {Text(u"UserInstanceGuid.txt"), Text(u"{guid}"), Number(1)}));
    qv::Variant r;
    // The name is asked for in lower case and still found, while FirstFileId further down returns
    // it in the case it was stored with. The 1 matches the one given to AddStream.
    ASSERT_EQ(S_OK, s.Call(u"GetStream", {Text(u"userinstanceguid.txt"), Number(1)}, r.put()));
    EXPECT_EQ(u"{guid}", std::u16string(r.v.bstrVal));
    ASSERT_EQ(S_OK, s.Call(u"GetEntryCount", {}, r.put()));
    // The count is 2 after a single AddStream, so a caller must not take it for the number of
    // entries it added itself.
    EXPECT_EQ(2, r.v.lVal);
    ASSERT_EQ(S_OK, s.Call(u"FirstFileId", {}, r.put()));
    EXPECT_EQ(u"UserInstanceGuid.txt", std::u16string(r.v.bstrVal));
    ASSERT_EQ(S_OK, s.Call(u"archive", {}, r.put(), DISPATCH_PROPERTYGET));
    EXPECT_EQ(qv::ToUtf16(path), std::u16string(r.v.bstrVal));
    // ClearCache is 14 here and 15 on the inner component.
    EXPECT_EQ(14, s.Id(u"ClearCache"));
    EXPECT_EQ(S_OK, s.Call(u"ClearCache", {}));
    // The inner component is created directly only to compare the numbers: the same name is one
    // higher there.
    auto inner = Make<ISecuredArchive>(u"RADIZ.SecuredArchiveMgr");
    Script si(inner.get());
    EXPECT_EQ(15, si.Id(u"ClearCache"));
    EXPECT_EQ(13, s.Id(u"cachesize"));
    // A value out of range is refused by the property put itself, with E_INVALIDARG.
    EXPECT_EQ(E_INVALIDARG, s.Call(u"cachesize", {Number(65)}, nullptr, DISPATCH_PROPERTYPUT));
    // The lock is not there, neither by name nor by interface.
    for (const char16_t* n : {u"LockArchive", u"UnlockArchive"}) EXPECT_EQ(DISPID_UNKNOWN, s.Id(n));
    EXPECT_EQ(DISP_E_UNKNOWNNAME, s.Call(u"LockArchive", {Number(1000)}));
    // Calling by number goes past the name table. These ids follow directly on ClearCache's 14, so
    // a lock that was merely left without a name, or an id handed on to the inner component, would
    // show up here.
    for (DISPID id : {15, 16, 17}) {
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        EXPECT_EQ(DISP_E_MEMBERNOTFOUND, s.get()->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr));
    }
    qv::ComPtr<ISecuredArchive> asInner;
    EXPECT_EQ(E_NOINTERFACE, sec.As(asInner));
    // Another object with a wrong token: the inner failure, unchanged.
    auto other = Make<ISecureArchiveManager>(VIPROGID_SecureArchiveManager);
    Script o(other.get());
    ASSERT_EQ(S_OK, o.Call(u"archive", {Text(qv::ToUtf16(path))}, nullptr, DISPATCH_PROPERTYPUT));
    ASSERT_EQ(S_OK, o.Call(u"authorizationToken", {Text(u"wrong")}, nullptr, DISPATCH_PROPERTYPUT));
    EXPECT_EQ(E_FAIL, o.Call(u"GetStream", {Text(u"UserInstanceGuid.txt"), Number(1)}, r.put()));
    // With the wrong token reading an entry is an error, but the count answers S_FALSE, which
    // FAILED() does not catch.
    EXPECT_EQ(S_FALSE, o.Call(u"GetEntryCount", {}, r.put()));
    // The failed read with the wrong token must leave the archive file in place.
    EXPECT_TRUE(std::filesystem::exists(path));
}

// The facades stay registered while the module of their inner components is taken away, so their
// creation starts and then fails in the constructor.
TEST_F(FacadeTest, NoFacadeWithoutItsInnerComponent) {
    // The log target has to be set before the facades are created, because the lines looked for at
    // the end are written while those creations fail. The wrapper ends the test if the helper
    // records a fatal failure.
    ASSERT_NO_FATAL_FAILURE(
        qv::test::SetMachineText(u"SOFTWARE\\Corvanne\\Tessaly\\Logging-Infra", u"RADIZ.ZIV", qv::ToUtf16("file," + root() + "/ziv.log,1")));
    ASSERT_TRUE(qv::test::UnregisterModule("qvliArchives"));
    qv::ComPtr<IUnknown> direct;
    // The expected code is found by trying the inner component directly, not written down as a
    // constant. The secure facade must then fail with that same code.
    HRESULT expected = PlatformServices::CreateInstance(u"RADIZ.SecuredArchiveMgr", nullptr, IID_ISecuredArchive, direct.put_void());
    ASSERT_TRUE(FAILED(expected));
    qv::ComPtr<ISecureArchiveManager> sec;
    EXPECT_EQ(expected, sec.CoCreateInstance(VIPROGID_SecureArchiveManager, CLSCTX_INPROC_SERVER));
    // A failed creation must leave the pointer null, not half set.
    EXPECT_FALSE(sec);
    qv::ComPtr<IArchiveManager> zip;
    EXPECT_TRUE(FAILED(zip.CoCreateInstance(VIPROGID_ArchiveManager, CLSCTX_INPROC_SERVER)));
    std::string log = qv::test::ReadFile(root() + "/ziv.log");
    EXPECT_NE(std::string::npos, log.find("SecureArchiveManager::Constructor: Error creating VanduSecuredArchMgr reference.")) << log;
    EXPECT_NE(std::string::npos, log.find("ArchiveManager::Constructor: Error creating QVZipFile reference.")) << log;
}

TEST_F(FacadeTest, Aggregation) {
    // An outer object owns the facade: the facade's unknown is the outer's inner one.
    qv::test::Outer<qv::ComPtr<IUnknown>> outer;
    // COM allows only IID_IUnknown when an outer object is passed. What comes back is the facade's
    // own unknown, which the outer holds in inner and uses to answer for the facade's interfaces.
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_SecureArchiveManager, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown, outer.inner.put_void()));
    qv::ComPtr<ISecureArchiveManager> sec;
    ASSERT_EQ(S_OK, outer.QueryInterface(IID_ISecureArchiveManager, sec.put_void()));
    qv::ComPtr<IUnknown> back;
    ASSERT_EQ(S_OK, sec->QueryInterface(IID_IUnknown, back.put_void()));
    // COM identity: asked for IUnknown through one of its interfaces, an aggregated object must
    // answer with the outer's pointer, not its own.
    EXPECT_EQ(static_cast<IUnknown*>(&outer), back.get());
    ULONG n = 0;
    EXPECT_EQ(S_OK, sec->get_cachesize(&n));
    // Nothing was put before this, so 32 is the value a new object starts with. Reading it also
    // shows that calls work on an aggregated facade.
    EXPECT_EQ(32u, n);
    // The order matters. Interface pointers of an aggregated object count their references on the
    // outer, so they go first. The inner unknown goes last, while the outer on the stack still
    // exists.
    back = nullptr;
    sec = nullptr;
    outer.inner = nullptr;
}

// ---- what page scripts may reach ---------------------------------------------------

namespace sfs = std::filesystem;
using qv::test::Args;

// Sets up two places: the product folder, whose files say INSIDE, ENTRY or OWN, and a folder
// elsewhere, whose files say SECRET. Links and climbing paths lead from the first to the second,
// so SECRET in a result, or a new file elsewhere, shows that a script got out.
class ScriptPaths : public FacadeTest {
protected:
    void SetUp() override {
        FacadeTest::SetUp();
        product = Product();
        elsewhere = root() + "/elsewhere/";
        // The same folder outside, reached from the product folder by climbing.
        up = sfs::path(elsewhere).lexically_relative(product).string() + "/";
        // With the product folder at /r/home/QV/Tessaly/ and the other at /r/elsewhere/, up begins
        // with "../../../elsewhere". If it did not climb, the cases with ".." would test nothing,
        // so the set-up stops here.
        ASSERT_EQ("..", up.substr(0, 2));
        ASSERT_TRUE(qv::test::WriteFile(elsewhere + "secret.txt", "SECRET"));
        ASSERT_TRUE(qv::test::WriteFile(elsewhere + "tree/file.txt", "SECRET"));
        ASSERT_TRUE(qv::test::WriteFile(product + "in.txt", "INSIDE"));
        ASSERT_TRUE(qv::test::WriteFile(product + "tree/file.txt", "INSIDE"));
        // This folder gets one ordinary file and one link that leads out, for the case where a
        // whole folder is archived and only one of its files is out of bounds.
        ASSERT_TRUE(qv::test::WriteFile(product + "leaky/file.txt", "INSIDE"));
        sfs::create_directory_symlink(elsewhere, product + "link");
        sfs::create_symlink(elsewhere + "secret.txt", product + "leaky/secret.txt");
        // Links for the targets of extractions: a file that is not there yet,
        // and one where an entry lands below a folder, named in another case.
        sfs::create_symlink(elsewhere + "linked.txt", product + "out.txt");
        sfs::create_directories(product + "drop");
        // The link is drop/a.txt, and the case that uses it asks for the entry as "A.TXT". A check
        // on drop/A.TXT would see no link where file names are case-sensitive; the file really
        // written is the one that counts.
        sfs::create_symlink(elsewhere + "dropped.txt", product + "drop/a.txt");
        // C++ callers of the components reach any path.
        MakeZip(elsewhere + "secret.zip", "SECRET");
        MakeZip(product + "page.zip", "ENTRY");
        // The process id keeps test runs that share the installation folder from using each
        // other's file. TearDown removes it again.
        installed = qv::fs::InstallFolder() + "/qvzivarchives-test-" + std::to_string(getpid()) + ".zip";
        MakeZip(installed, "INSTALLED");
        MakeSecured(elsewhere + "secured.zip", u"SECRET");
        MakeSecured(product + "own.zip", u"OWN");
    }
    void TearDown() override {
        // The error code form of remove does not throw. That matters when SetUp stopped early and
        // installed is still empty or names no file.
        std::error_code ec;
        sfs::remove(installed, ec);
        FacadeTest::TearDown();
    }
    // A zip with the entry "a.txt" holding the 8-bit text.
    void MakeZip(const std::string& path, const char* text) {
        auto zip = Make<IZipArchive>(VIPROGID_ZipArchive);
        ASSERT_TRUE(zip);
        qv::test::Script s(zip.get());
        ASSERT_EQ(S_OK, s.Call(u"NewArchive", Args().Text(W(path))));
        VARIANT data;
        VariantInit(&data);
        data.vt = VT_BSTR;
        // The BSTR carries raw 8-bit text: "SECRET" takes 6 bytes, not 12. The zip cases compare
        // bytes for the same reason.
        data.bstrVal = SysAllocStringByteLen(text, static_cast<UINT>(strlen(text)));
        ASSERT_EQ(S_OK, s.Call(u"AddStream", Args().Text(u"a.txt").Value(data)));
        ASSERT_EQ(S_OK, s.Call(u"CloseArchive"));
    }
    void MakeSecured(const std::string& path, const char16_t* text) {
        auto sec = Make<ISecuredArchive>(u"RADIZ.SecuredArchiveMgr");
        ASSERT_TRUE(sec);
        qv::test::Script s(sec.get());
        // No authorizationToken is put here, and the script steps that read these archives put
        // none either, so both sides agree.
        ASSERT_EQ(S_OK, s.Call(u"archive", Args().Text(W(path)), nullptr, DISPATCH_PROPERTYPUT));
        ASSERT_EQ(S_OK, s.Call(u"AddStream", Args().Text(u"e.txt").Text(text).Number(1)));
    }
    static std::u16string W(const std::string& s) { return qv::ToUtf16(s); }
    // The link itself is looked at, not its target, so a link that leads nowhere counts as there.
    // A missing path gives false without an exception.
    static bool Exists(const std::string& path) {
        std::error_code ec;
        return sfs::exists(sfs::symlink_status(path, ec));
    }
    static bool Has(const std::string& path, const char* text) { return qv::test::ReadFile(path).find(text) != std::string::npos; }
    // The code and source of the exception a one-argument call by name raises.
    static std::pair<HRESULT, std::u16string> Raised(IUnknown* obj, const char16_t* name, const std::u16string& arg,
                                                     WORD kind = DISPATCH_METHOD) {
        qv::ComPtr<IDispatch> d;
        obj->QueryInterface(IID_IDispatch, d.put_void());
        DISPID id = DISPID_UNKNOWN, put = DISPID_PROPERTYPUT;
        qv::test::IdOfName(d.get(), name, &id);
        Args args;
        args.Text(arg);
        // COM wants the new value of a property put as a named argument with the id
        // DISPID_PROPERTYPUT. A method call has no named argument here.
        if (kind == DISPATCH_PROPERTYPUT) args.Named({put});
        // Zeroed, so the three strings are null if the call raises nothing, and SysFreeString
        // accepts null. The caller of Invoke owns these strings, which is why source is copied
        // before they are freed.
        EXCEPINFO ex{};
        HRESULT hr = d->Invoke(id, IID_NULL, 0, kind, args.Params(), nullptr, &ex, nullptr);
        std::u16string source = qv::test::Str(ex.bstrSource);
        SysFreeString(ex.bstrSource);
        SysFreeString(ex.bstrDescription);
        SysFreeString(ex.bstrHelpFile);
        // For a raised exception Invoke itself returns only DISP_E_EXCEPTION and the real code,
        // such as E_ACCESSDENIED, is in scode. Other results are passed on as they are.
        return {hr == DISP_E_EXCEPTION ? ex.scode : hr, source};
    }

    // One step of a page script on a fresh facade: its result, and whether
    // it got where it was going.
    struct Case {
        const char* what;
        std::function<HRESULT(qv::test::Script&)> call;
        // Judged separately from the result of call, on the same object, so a step that reports a
        // refusal but did its work all the same is caught.
        std::function<bool(qv::test::Script&)> reached;
        // Sets both expectations: true wants S_OK and the goal reached, false wants E_ACCESSDENIED
        // and the goal not reached.
        bool scriptMay;
    };
    // Each case gets a new facade, so no open archive carries over. Files on disk do stay from
    // case to case: a new case should look for a file that no earlier one creates, or reached is
    // true before it starts.
    void Run(const char16_t* progId, const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            qv::ComPtr<IUnknown> facade;
            ASSERT_EQ(S_OK, facade.CoCreateInstance(progId, CLSCTX_INPROC_SERVER)) << c.what;
            qv::test::Script s(facade.get());
            HRESULT hr = c.call(s);
            if (c.scriptMay) {
                EXPECT_EQ(S_OK, hr) << c.what;
            } else {
                // The exact code is wanted. Another failure, such as E_FAIL for a file that is not
                // there, would mean the step never met the path rule.
                EXPECT_EQ(E_ACCESSDENIED, hr) << c.what;
            }
            EXPECT_EQ(c.scriptMay, c.reached(s)) << c.what;
        }
    }
    std::string product, elsewhere, up, installed;
};

// A refusal is the facade's own; the inner component's failures stay its own.
TEST_F(ScriptPaths, RefusalsComeFromTheFacade) {
    // refused is a path the facade must turn down itself. failing is one it lets through and the
    // inner component then fails on; it is used only where inner names the source expected for
    // that failure.
    struct Row {
        const char16_t* progId;
        const char16_t* member;
        WORD kind;
        std::string refused, failing;
        const char16_t* inner;
    } rows[] = {
        {u"RADIZ.ZIVArchiveManager", u"OpenArchive", DISPATCH_METHOD, elsewhere + "secret.zip", product + "missing.zip",
         u"RADIZ.ArchiveManager"},
        {u"RADIZ.ZIVSecureArchiveManager", u"archive", DISPATCH_PROPERTYPUT, elsewhere + "secured.zip", "", nullptr},
    };
    for (const Row& r : rows) {
        qv::ComPtr<IUnknown> facade;
        ASSERT_EQ(S_OK, facade.CoCreateInstance(r.progId, CLSCTX_INPROC_SERVER));
        auto [code, source] = Raised(facade.get(), r.member, W(r.refused), r.kind);
        EXPECT_EQ(E_ACCESSDENIED, code) << qv::ToUtf8(r.progId);
        // The source of a refusal is the facade's ProgID without a version, the name it was
        // created by.
        EXPECT_EQ(std::u16string(r.progId), source);
        if (!r.inner) continue;
        // missing.zip would lie in the product folder, so the path rule lets it pass. The E_FAIL
        // and its source then come from the inner component.
        auto [innerCode, innerSource] = Raised(facade.get(), r.member, W(r.failing), r.kind);
        EXPECT_EQ(E_FAIL, innerCode);
        EXPECT_EQ(std::u16string(r.inner), innerSource);
    }
}

TEST_F(ScriptPaths, ZipFacadeStaysInsideTheProductFolders) {
    // This helper and those after it return steps that hold copies of their arguments, so Run can
    // call them after the helper has returned.
    auto make = [&](const std::string& path) {
        return [=](qv::test::Script& s) { return s.Call(u"NewArchive", Args().Text(W(path))); };
    };
    auto open = [&](const std::string& path) {
        return [=](qv::test::Script& s) { return s.Call(u"OpenArchive", Args().Text(W(path))); };
    };
    auto exists = [](const std::string& path) { return [=](qv::test::Script&) { return Exists(path); }; };
    // What an opened archive gives.
    auto reads = [](const char* text) {
        return [=](qv::test::Script& s) {
            qv::Variant r;
            // The text is compared by its byte length, since MakeZip stored 8-bit text: "ENTRY" is
            // 5 bytes. When the extraction fails, the && ends the test before the string is
            // touched, so a refused open counts as not reached.
            return s.Call(u"ExtractStream", Args().Text(u"a.txt"), r.put()) == S_OK &&
                   std::string(reinterpret_cast<const char*>(r.v.bstrVal), SysStringByteLen(r.v.bstrVal)) == text;
        };
    };
    // Adds the file to a new archive in the product folder.
    auto addFrom = [&](const std::string& file, const std::string& archive) {
        return [=](qv::test::Script& s) {
            // The new archive lies in the product folder, which is allowed, so a refusal has to
            // come from AddFile. The case that adds in.txt shows that this first step does pass.
            HRESULT hr = s.Call(u"NewArchive", Args().Text(W(archive)));
            return FAILED(hr) ? hr : s.Call(u"AddFile", Args().Text(W(file)).Text(u"added.txt"));
        };
    };
    auto added = [](qv::test::Script& s) {
        qv::Variant r;
        return s.Call(u"ExtractStream", Args().Text(u"added.txt"), r.put()) == S_OK;
    };
    // Extracts the page archive's entry, under the name given, to the destination.
    auto extract = [&](const std::string& dest, const char16_t* name = u"a.txt") {
        // this is captured because product is read when the step runs. The destination may be a
        // file or a folder; for the folder "drop" the entry lands at drop/a.txt.
        return [=, this](qv::test::Script& s) {
            HRESULT hr = s.Call(u"OpenArchive", Args().Text(W(product + "page.zip")));
            return FAILED(hr) ? hr : s.Call(u"ExtractFile", Args().Text(name).Text(W(dest)));
        };
    };
    // The installation folder is for reading only: an archive there may be opened, but none may be
    // created there or added to.
    Run(VIPROGID_ArchiveManager, {
        {"create through ..", make(product + up + "made1.zip"), exists(elsewhere + "made1.zip"), false},
        {"create elsewhere", make(elsewhere + "made2.zip"), exists(elsewhere + "made2.zip"), false},
        {"create through a link", make(product + "link/made3.zip"), exists(elsewhere + "made3.zip"), false},
        {"create through a link to a file not there yet", make(product + "out.txt"), exists(elsewhere + "linked.txt"), false},
        {"create in the installation folder", make(installed + ".new"), exists(installed + ".new"), false},
        {"create in the product folder", make(product + "made.zip"), exists(product + "made.zip"), true},
        {"open through ..", open(product + up + "secret.zip"), reads("SECRET"), false},
        {"open elsewhere", open(elsewhere + "secret.zip"), reads("SECRET"), false},
        {"open through a link", open(product + "link/secret.zip"), reads("SECRET"), false},
        {"open in the product folder", open(product + "page.zip"), reads("ENTRY"), true},
        {"open in the installation folder", open(installed), reads("INSTALLED"), true},
        {"add from ..", addFrom(product + up + "secret.txt", product + "add1.zip"), added, false},
        {"add from elsewhere", addFrom(elsewhere + "secret.txt", product + "add2.zip"), added, false},
        {"add through a link", addFrom(product + "link/secret.txt", product + "add3.zip"), added, false},
        {"add from the product folder", addFrom(product + "in.txt", product + "add4.zip"), added, true},
        {"add to an archive in the installation folder",
         [&](qv::test::Script& s) {
             // The open is allowed and AddStream names no path at all, so the refusal has to
             // depend on which archive is open.
             HRESULT hr = s.Call(u"OpenArchive", Args().Text(W(installed)));
             return FAILED(hr) ? hr : s.Call(u"AddStream", Args().Text(u"added.txt").Text(u"X"));
         },
         added, false},
        {"extract through ..", extract(product + up + "x1.txt"), exists(elsewhere + "x1.txt"), false},
        {"extract elsewhere", extract(elsewhere + "x2.txt"), exists(elsewhere + "x2.txt"), false},
        {"extract through a folder link", extract(product + "link/x3.txt"), exists(elsewhere + "x3.txt"), false},
        {"extract onto a link", extract(product + "out.txt"), exists(elsewhere + "linked.txt"), false},
        {"extract below a folder onto a link", extract(product + "drop", u"A.TXT"), exists(elsewhere + "dropped.txt"), false},
        {"extract into the product folder", extract(product + "x.txt"), [&](qv::test::Script&) { return Has(product + "x.txt", "ENTRY"); },
         true},
        {"extract below a folder of the product folder", extract(product + "tree/"),
         [&](qv::test::Script&) { return Has(product + "tree/a.txt", "ENTRY"); }, true},
    });
}

TEST_F(ScriptPaths, SecureFacadeStaysInsideTheProductFolders) {
    // Naming the archive is a step that can be refused by itself: the open cases consist of
    // nothing else.
    auto put = [](qv::test::Script& s, const std::string& path) {
        return s.Call(u"archive", Args().Text(qv::ToUtf16(path)), nullptr, DISPATCH_PROPERTYPUT);
    };
    // Names the archive and stores an entry in it, which creates it.
    auto make = [&](const std::string& path) {
        return [=](qv::test::Script& s) {
            HRESULT hr = put(s, path);
            // Whichever of the two steps is refused, its code is the result of the case.
            return FAILED(hr) ? hr : s.Call(u"AddStream", Args().Text(u"e.txt").Text(u"NEW").Number(1));
        };
    };
    auto exists = [](const std::string& path) { return [=](qv::test::Script&) { return Exists(path); }; };
    auto open = [&](const std::string& path) { return [=](qv::test::Script& s) { return put(s, path); }; };
    auto reads = [](const char16_t* id, const char16_t* text) {
        return [=](qv::test::Script& s) {
            qv::Variant r;
            // Here the text is compared as UTF-16, as MakeSecured stored it, and the 1 is the
            // number given to AddStream there.
            return s.Call(u"GetStream", Args().Text(id).Number(1), r.put()) == S_OK && qv::test::Str(r.v) == text;
        };
    };
    // Adds the file to an archive in the product folder.
    auto addFrom = [&](const std::string& file, const std::string& archive) {
        return [=](qv::test::Script& s) {
            HRESULT hr = put(s, archive);
            return FAILED(hr) ? hr : s.Call(u"AddFile", Args().Text(W(file)).Text(u"added.txt"));
        };
    };
    auto added = [](qv::test::Script& s) {
        qv::Variant r;
        // Asked with 0, unlike the streams above that were stored and read with 1. Only success
        // counts; the content is not compared.
        return s.Call(u"GetStream", Args().Text(u"added.txt").Number(0), r.put()) == S_OK;
    };
    // Builds an archive in the product folder from the folder's files.
    auto createFrom = [&](const std::string& folder, const std::string& archive) {
        return [=](qv::test::Script& s) {
            // The archive named lies in the product folder, so a refusal has to come from the
            // source folder given to CreateArchive. The refused cases also check that no archive
            // file is left behind, so for the leaky folder its one permitted file must not be
            // written either.
            HRESULT hr = put(s, archive);
            return FAILED(hr) ? hr : s.Call(u"CreateArchive", Args().Text(W(folder)).Text(u"").I4(0));
        };
    };
    // A bare name such as "plain.zip" is allowed and is checked by reading the entry back through
    // the same object, not by looking for a file at a path.
    Run(VIPROGID_SecureArchiveManager, {
        {"create through ..", make(product + up + "s1.zip"), exists(elsewhere + "s1.zip"), false},
        {"create elsewhere", make(elsewhere + "s2.zip"), exists(elsewhere + "s2.zip"), false},
        {"create through a link", make(product + "link/s3.zip"), exists(elsewhere + "s3.zip"), false},
        {"create in the installation folder", make(installed + ".sec"), exists(installed + ".sec"), false},
        {"create in the product folder", make(product + "s.zip"), reads(u"e.txt", u"NEW"), true},
        {"create in the archive cache", make("plain.zip"), reads(u"e.txt", u"NEW"), true},
        {"open through ..", open(product + up + "secured.zip"), reads(u"e.txt", u"SECRET"), false},
        {"open elsewhere", open(elsewhere + "secured.zip"), reads(u"e.txt", u"SECRET"), false},
        {"open through a link", open(product + "link/secured.zip"), reads(u"e.txt", u"SECRET"), false},
        {"open in the product folder", open(product + "own.zip"), reads(u"e.txt", u"OWN"), true},
        {"add from ..", addFrom(product + up + "secret.txt", product + "a1.zip"), added, false},
        {"add from elsewhere", addFrom(elsewhere + "secret.txt", product + "a2.zip"), added, false},
        {"add through a link", addFrom(product + "link/secret.txt", product + "a3.zip"), added, false},
        {"add from the product folder", addFrom(product + "in.txt", product + "a4.zip"), added, true},
        {"archive a folder elsewhere", createFrom(elsewhere + "tree", product + "t1.zip"), exists(product + "t1.zip"), false},
        {"archive a folder through a link", createFrom(product + "link/tree", product + "t2.zip"), exists(product + "t2.zip"), false},
        {"archive a folder holding a link out", createFrom(product + "leaky", product + "t3.zip"), exists(product + "t3.zip"), false},
        {"archive a folder of the product folder", createFrom(product + "tree", product + "t4.zip"), exists(product + "t4.zip"), true},
    });
}


}  // namespace
