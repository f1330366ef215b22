// Activation and registration of the fixture component on a fresh registry:
// registered by the qvregsvr program, created by ProgID here and in a child
// process, called through IDispatch, unregistered again.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <new>
#include <string>
#include <thread>
#include <vector>
#include "com/module.h"
#include "base/strconv.h"
#include "fixture_itf.h"
#include "qvtest.h"
#include "registration.h"
#include "registry/registry.h"
#include "text.h"

namespace {

using qv::test::KeyExists;
using qv::test::ReadSz;
using qv::test::Str;

// Drives the COM activation layer from outside, mostly through a fixture module that is registered
// into a test registry and then looked up, created and called. The helpers come first: they run
// the registration program, read and write registry values, and call the fixture through
// IDispatch, reporting the first mismatch as a number. The QV_CHILD functions run in other
// processes through RunChild, so the tests can change the registry behind this process's back and
// check that its cached lookups follow. Tests that need the fixture register it themselves before
// they use it. The last test needs no registry: it builds a class table of its own to see how
// constructor failures are reported.
std::string Fixture() { return qv::test::LibDir() + "/QvComFixture.so"; }

// Runs a shell command and gives its exit code, or -1 when it did not exit normally, so a crash
// can't pass for one of the codes 0, 1 or 2 that the tests expect.
int Run(const std::string& cmd) {
    int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// The arguments go into a shell command unquoted, so one string can carry a switch and several
// module paths separated by spaces.
int RegSvr(const std::string& args) { return Run(qv::test::BinDir() + "/qvregsvr " + args + " >/dev/null 2>&1"); }

// Folds a missing key, a missing value and a value of another type into 0xDEADBEEF, so callers
// need a single comparison. A value that really held this number could not be told from a failure.
DWORD ReadDword(HKEY root, const char16_t* path, const char16_t* name) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(root, path, 0, KEY_READ, &k) != ERROR_SUCCESS) return 0xDEADBEEF;
    DWORD v = 0, cb = sizeof v, type = 0;
    LONG rc = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &cb);
    RegCloseKey(k);
    return rc == ERROR_SUCCESS && type == REG_DWORD ? v : 0xDEADBEEF;
}

// Creates the key when it is absent and overwrites the value when it is there; a null name sets
// the key's default value. The assertions need a void function, and a failing one ends this
// helper, not the test that called it.
void SetSz(HKEY root, const std::u16string& path, const char16_t* name, const std::u16string& value) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
    // The size is in bytes and includes the terminating zero: "keep" is (4 + 1) * 2 = 10.
    ASSERT_EQ(RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), static_cast<DWORD>((value.size() + 1) * 2)), ERROR_SUCCESS);
    RegCloseKey(k);
}

// The call's result is dropped on purpose: an unknown name shows as DISPID_UNKNOWN, which the
// callers' later checks reject.
DISPID IdOf(IDispatch* d, const char16_t* name) {
    LPOLESTR n = const_cast<LPOLESTR>(name);
    DISPID id = DISPID_UNKNOWN;
    d->GetIDsOfNames(IID_NULL, &n, 1, 0, &id);
    return id;
}

// Declared ahead because CreateAndCall ends by calling it, which lets one return code cover both
// halves.
int NamedAndFailing(IDispatch* d);

// Creates by the given ProgID and calls Split through IDispatch by name with
// out arguments; 0 when everything matched.
int CreateAndCall(const char16_t* progId) {
    CLSID clsid;
    // Code 10 means the ProgID did not resolve to the expected class. The registration test relies
    // on exactly this number after it has unregistered the fixture.
    if (CLSIDFromProgID(progId, &clsid) != S_OK || clsid != CLSID_QvTestCalc) return 10;
    qv::ComPtr<IDispatch> d;
    if (FAILED(d.CoCreateInstance(progId))) return 11;
    // Written in lower case although the member is Split, since names are matched without regard
    // to case.
    DISPID id = IdOf(d.get(), u"split");
    if (id != DISPID_CALC_SPLIT) return 12;
    BSTR head = nullptr;
    VARIANT tail, r;
    VariantInit(&tail);
    VariantInit(&r);
    VARIANT args[3];
    // IDispatch takes arguments last to first, so args[2] is the text to split, args[1] receives
    // the head and args[0] the tail.
    args[2].vt = VT_BSTR;
    args[2].bstrVal = SysAllocString(u"alpha beta");
    args[1].vt = VT_BYREF | VT_BSTR;
    args[1].pbstrVal = &head;
    args[0].vt = VT_BYREF | VT_VARIANT;
    args[0].pvarVal = &tail;
    DISPPARAMS dp{args, nullptr, 3, 0};
    HRESULT hr = d->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &dp, &r, nullptr, nullptr);
    // Just the input string is released here. The other two arguments are references to head and
    // tail, which are freed after they have been compared.
    VariantClear(&args[2]);
    int rc = 0;
    if (hr != S_OK) rc = 13;
    else if (Str(head) != u"alpha" || tail.vt != VT_BSTR || Str(tail.bstrVal) != u"beta" || r.lVal != 2) rc = 14;
    SysFreeString(head);
    VariantClear(&tail);
    // The second half runs only when the first matched, so a code from 10 to 14 points here and
    // one from 20 to 23 to NamedAndFailing.
    return rc ? rc : NamedAndFailing(d.get());
}

// Runs the whole sequence in a process that starts without this process's lookups. RunChild hands
// the returned number back to the test, 0 meaning success.
QV_CHILD(create_by_progid) {
    int rc = CreateAndCall(PROGID_QvTestCalc);
    if (!rc) rc = CreateAndCall(u"qvtest.calc");  // version independent, any case
    return rc;
}

// Named arguments and a failure with its error object, across the module boundary.
int NamedAndFailing(IDispatch* d) {
    // The first name is the member and the ones after it are its parameters, so both can be
    // resolved in one call.
    LPOLESTR names[2] = {const_cast<LPOLESTR>(u"Repeat"), const_cast<LPOLESTR>(u"COUNT")};
    DISPID ids[2];
    // Parameter IDs are zero-based positions: count is the second parameter of Repeat and must
    // come back as 1.
    if (d->GetIDsOfNames(IID_NULL, names, 2, 0, ids) != S_OK || ids[1] != 1) return 20;
    VARIANT args[2];
    args[0].vt = VT_BSTR;
    args[0].bstrVal = SysAllocString(u"3");  // count, by name, converted from text
    args[1].vt = VT_BSTR;
    args[1].bstrVal = SysAllocString(u"xy");
    DISPID named = ids[1];
    // Two arguments, one of them named. Named ones lead the array, so args[0] pairs with the ID in
    // named, and args[1] fills the first parameter by position.
    DISPPARAMS dp{args, &named, 2, 1};
    VARIANT r;
    VariantInit(&r);
    HRESULT hr = d->Invoke(ids[0], IID_NULL, 0, DISPATCH_METHOD, &dp, &r, nullptr, nullptr);
    // Both strings are released before the result is judged, so the early return below leaks
    // nothing.
    VariantClear(&args[0]);
    VariantClear(&args[1]);
    bool ok = hr == S_OK && r.vt == VT_BSTR && Str(r.bstrVal) == u"xyxyxy";
    VariantClear(&r);
    if (!ok) return 21;
    VARIANT div[2];
    // Again last to first: div[1] is the dividend 1 and div[0] the divisor 0. They are sent as
    // integers, so they must be converted before the division can fail.
    div[0].vt = VT_I4;
    div[0].lVal = 0;
    div[1].vt = VT_I4;
    div[1].lVal = 1;
    DISPPARAMS dd{div, nullptr, 2, 0};
    EXCEPINFO ex;
    hr = d->Invoke(IdOf(d, u"Divide"), IID_NULL, 0, DISPATCH_METHOD, &dd, &r, &ex, nullptr);
    // With an EXCEPINFO supplied, a failing member is reported by this general code, and its own
    // code moves to ex.scode.
    if (hr != DISP_E_EXCEPTION) return 22;
    ok = ex.scode == E_INVALIDARG && Str(ex.bstrDescription) == u"division by zero";
    // The strings in EXCEPINFO belong to the caller. SysFreeString accepts null, so unset ones
    // need no test.
    SysFreeString(ex.bstrSource);
    SysFreeString(ex.bstrDescription);
    SysFreeString(ex.bstrHelpFile);
    return ok ? 0 : 23;
}

// Removes the registration from another process, so the parent learns of it only through the
// registry.
QV_CHILD(unregister) { return qv::test::UnregisterModule(Fixture()) ? 0 : 1; }

// Points the ProgID QvTest.Calc.1 at the class args[0] names.
QV_CHILD(repoint) {
    // Code 2 marks wrong use, apart from 1 for a failed registry call.
    if (args.size() != 1) return 2;
    // Any argument other than "counter" selects the calculator class.
    std::u16string text = qv::test::GuidText(args[0] == "counter" ? CLSID_QvTestCounter : CLSID_QvTestCalc);
    HKEY k = nullptr;
    // This opens the key if it already exists, so only its default value, the class ID, is
    // replaced.
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, u"QvTest.Calc.1\\CLSID", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS)
        return 1;
    LONG rc = RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), static_cast<DWORD>((text.size() + 1) * 2));
    RegCloseKey(k);
    return rc == ERROR_SUCCESS ? 0 : 1;
}

class Activation : public qv::test::RootTest {};

// Follows one registration through its whole life: register, check the entries, create, register
// again over changed entries, unregister, and check what is left. The order matters, as the later
// checks depend on what the earlier steps wrote.
TEST_F(Activation, RegisterCreateCallUnregister) {
    ASSERT_EQ(RegSvr(Fixture()), 0);

    // Class entries from the class table.
    const std::u16string clsid = qv::test::ClassKey(CLSID_QvTestCalc);
    qv::test::ExpectClassRegistered({.clsid = &CLSID_QvTestCalc, .description = u"Calc Class", .progId = u"QvTest.Calc.1",
                                     .versionIndependent = u"QvTest.Calc", .threading = u"Both"});
    // The module's path exactly as the program was given it.
    EXPECT_EQ(qv::ToUtf8(ReadSz(HKEY_CLASSES_ROOT, (clsid + u"\\InprocServer32").c_str(), nullptr)), Fixture());
    EXPECT_EQ(ReadSz(HKEY_CLASSES_ROOT, u"QvTest.Counter.1\\CLSID", nullptr), qv::test::GuidText(CLSID_QvTestCounter));
    // Entries from the script.
    const char16_t* fk = u"SOFTWARE\\Corvanne\\Tessaly\\QvComFixture";
    EXPECT_EQ(ReadSz(HKEY_LOCAL_MACHINE, fk, nullptr), u"Fixture");
    EXPECT_EQ(qv::ToUtf8(ReadSz(HKEY_LOCAL_MACHINE, fk, u"Module")), Fixture());
    // A missing value or one of another type would read as 0xDEADBEEF, so this checks the
    // REG_DWORD type as well as the number.
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, fk, u"Build"), 7u);
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, fk, u"Mask"), 0x1Fu);
    // The apostrophe, the percent sign and the spaces must arrive in the registry unchanged.
    EXPECT_EQ(ReadSz(HKEY_LOCAL_MACHINE, fk, u"Note"), u"it's 100% done");
    // The key name itself contains spaces and must stay one key.
    EXPECT_EQ(ReadSz(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvanne\\Tessaly\\QvComFixture\\Settings and More", nullptr), u"default text");
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvanne\\Tessaly\\QvComFixture\\Settings and More", u"Level"), 3u);

    // Created here by both ProgIDs, and in another process.
    EXPECT_EQ(CreateAndCall(PROGID_QvTestCalc), 0);
    EXPECT_EQ(CreateAndCall(u"QVTEST.CALC"), 0);
    EXPECT_EQ(qv::test::RunChild("create_by_progid"), 0);

    // The returned string is allocated for the caller, who frees it with CoTaskMemFree. The
    // versioned name is expected, not the shorter QvTest.Counter.
    LPOLESTR progId = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(CLSID_QvTestCounter, &progId), S_OK);
    EXPECT_EQ(std::u16string(progId), u"QvTest.Counter.1");
    CoTaskMemFree(progId);

    // Someone else's value below a NoRemove key survives; a ForceRemove key is re-created clean.
    SetSz(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvanne\\Tessaly", u"Other", u"keep");
    SetSz(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvanne\\Tessaly\\QvComFixture\\Stale", nullptr, u"old");
    // Registering over an existing registration must succeed, and it is this second run that has
    // to clear the planted Stale key.
    ASSERT_EQ(RegSvr(Fixture()), 0);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvanne\\Tessaly\\QvComFixture\\Stale"));

    ASSERT_EQ(RegSvr("/u " + Fixture()), 0);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, clsid.c_str()));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"QvTest.Calc"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"QvTest.Calc.1"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"QvTest.Counter"));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, fk));
    // Unregistering removes the fixture's own key but leaves its parent, along with the value that
    // was planted there.
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvanne\\Tessaly"));
    EXPECT_EQ(ReadSz(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvanne\\Tessaly", u"Other"), u"keep");
    // The shared key outlives the module, while the value Keep and the subkey Owned below it must
    // be absent.
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"QvTest.Shared"));
    EXPECT_EQ(ReadSz(HKEY_CLASSES_ROOT, u"QvTest.Shared", u"Keep"), u"<no value>");
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"QvTest.Shared\\Owned"));

    // The lookups this process cached are gone with the registration.
    CLSID c;
    EXPECT_EQ(CLSIDFromProgID(u"QvTest.Calc.1", &c), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromProgID(u"QvTest.Calc", &c), CO_E_CLASSSTRING);
    qv::ComPtr<IUnknown> u;
    EXPECT_EQ(CoCreateInstance(CLSID_QvTestCalc, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, u.put_void()), REGDB_E_CLASSNOTREG);
    // The child fails at its very first step, resolving the ProgID, hence 10 and not a later code.
    EXPECT_EQ(qv::test::RunChild("create_by_progid"), 10);
}

// Shows that a registration removed by another process stops resolving here, even though this
// process has looked it up before.
TEST_F(Activation, CacheSeesAnotherProcessUnregister) {
    ASSERT_TRUE(qv::test::RegisterModule(Fixture()));
    qv::ComPtr<IDispatch> d;
    // Fills this process's lookups for the class, so that the check below can't pass merely
    // because nothing was kept. The object also stays alive while its class is unregistered.
    ASSERT_EQ(d.CoCreateInstance(VIPROGID_QvTestCounter), S_OK);
    ASSERT_EQ(qv::test::RunChild("unregister"), 0);
    // Change notification reaches this process; allow it a moment.
    CLSID c;
    EXPECT_TRUE(qv::test::WaitUntil([&] { return CLSIDFromProgID(u"QvTest.Counter", &c) == CO_E_CLASSSTRING; }, 5000));
    qv::ComPtr<IUnknown> u;
    EXPECT_EQ(CoCreateInstance(CLSID_QvTestCounter, nullptr, CLSCTX_ALL, IID_IUnknown, u.put_void()), REGDB_E_CLASSNOTREG);
}

// What the lookups keep never outlives a change by another process, nor the
// registry folder it came from: each answer below follows at once.
TEST_F(Activation, CachedLookupsFollowEveryChangeAtOnce) {
    ASSERT_TRUE(qv::test::RegisterModule(Fixture()));
    CLSID c;
    qv::ComPtr<IUnknown> u;
    // Turns a failed lookup into GUID_NULL, so that success and failure can be compared with one
    // expected value.
    auto resolves = [&] { return CLSIDFromProgID(u"QvTest.Calc.1", &c) == S_OK ? c : GUID_NULL; };
    // Creates by class ID, not through the ProgID, so it tests a lookup separate from the one in
    // resolves.
    auto creates = [&] { return CoCreateInstance(CLSID_QvTestCalc, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, u.put_void()); };
    ASSERT_EQ(resolves(), CLSID_QvTestCalc);
    ASSERT_EQ(creates(), S_OK);
    // One change made by a child and what must hold after it. The created field is about the
    // calculator class itself, so it stays S_OK while the ProgID points at the counter.
    struct Step {
        const char* child;
        std::vector<std::string> args;
        GUID resolved;
        HRESULT created;
    };
    // The steps build on one another: the ProgID is moved to the counter, moved back, and then
    // everything is unregistered.
    const Step steps[] = {
        {"repoint", {"counter"}, CLSID_QvTestCounter, S_OK},
        {"repoint", {"calc"}, CLSID_QvTestCalc, S_OK},
        {"unregister", {}, GUID_NULL, REGDB_E_CLASSNOTREG},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.child + (s.args.empty() ? std::string() : " " + s.args[0]));
        ASSERT_EQ(qv::test::RunChild(s.child, s.args), 0);
        for (int again = 0; again < 2; ++again) {  // the second from what the first kept
            // No waiting here: the first lookup after the child has ended must already give the
            // new answer.
            EXPECT_EQ(resolves(), s.resolved);
            EXPECT_EQ(creates(), s.created);
        }
    }
    ASSERT_TRUE(qv::test::RegisterModule(Fixture()));
    // Fills the caches from this registry, so that an answer leaking into the other root below
    // would show.
    ASSERT_EQ(resolves(), CLSID_QvTestCalc);
    {
        qv::test::ScopedRoot other;  // nothing registered there
        EXPECT_EQ(resolves(), GUID_NULL);
        EXPECT_EQ(creates(), REGDB_E_CLASSNOTREG);
    }
    // Once the inner root is gone the first registry must answer again, not the failures just seen
    // in the empty one.
    EXPECT_EQ(resolves(), CLSID_QvTestCalc);
    EXPECT_EQ(creates(), S_OK);
}

// A child forked while another thread refills the lookups' caches starts
// with caches it can drop: they were never caught half changed.
TEST_F(Activation, AForkDuringCacheChangesGivesASoundChild) {
    // Many IDs make a refill take longer, which gives the forks below more chance to land in the
    // middle of one.
    constexpr int kIds = 200;
    std::vector<std::u16string> ids;
    for (int i = 0; i < kIds; ++i) {
        ids.push_back(u"QvTest.Fork" + qv::ToUtf16(std::to_string(i)));
        SetSz(HKEY_CLASSES_ROOT, ids.back() + u"\\CLSID", nullptr, u"{00000000-0000-0000-0000-0000000000AA}");
    }
    std::atomic<bool> stop{false};
    // The thread uses ids and stop by reference, so it is joined before they go out of scope.
    std::thread churn([&] {
        for (int n = 0; !stop; ++n) {
            // Each change of the registry makes the next lookup drop the caches.
            SetSz(HKEY_CURRENT_USER, u"Software\\QvTest\\Fork", u"n", qv::ToUtf16(std::to_string(n)));
            CLSID c;
            for (const auto& id : ids) CLSIDFromProgID(id.c_str(), &c);
        }
    });
    int bad = 0;
    for (int i = 0; i < 80; ++i) {
        // Only the forking thread exists in the child. A lock that the other thread held at this
        // moment would stay locked there, and a container it was changing would stay half changed.
        pid_t pid = fork();
        // _exit skips exit handlers and the test framework's cleanup, so the child must not report
        // results or undo what the parent still uses.
        if (pid == 0) _exit(0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // Counts children ended by a signal as well as those with a non-zero code.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++bad;
        // The pause runs through 200, 350 and so on up to 1100 microseconds and starts again every
        // seventh round, so the forks don't fall into step with the thread.
        std::this_thread::sleep_for(std::chrono::microseconds(200 + i % 7 * 150));
    }
    // This has to come before the join, because the thread loops until it sees the flag.
    stop = true;
    churn.join();
    EXPECT_EQ(bad, 0);
}

// Checks the COM rules for QueryInterface on a real object from the module, then what its class
// object refuses, and finally that a module in use is not unloaded.
TEST_F(Activation, QueryInterfaceRules) {
    ASSERT_TRUE(qv::test::RegisterModule(Fixture()));
    qv::ComPtr<ICalc> calc;
    ASSERT_EQ(CoCreateInstance(CLSID_QvTestCalc, nullptr, CLSCTX_INPROC_SERVER, IID_ICalc, calc.put_void()), S_OK);
    qv::ComPtr<IUnknown> u1, u2;
    qv::ComPtr<IDispatch> disp;
    qv::ComPtr<ISupportErrorInfo> sei;
    // The second IUnknown is reached by way of IDispatch and ISupportErrorInfo, so the comparison
    // below covers a chain of interfaces, not one repeated query.
    ASSERT_EQ(calc->QueryInterface(IID_IUnknown, u1.put_void()), S_OK);
    ASSERT_EQ(calc->QueryInterface(IID_IDispatch, disp.put_void()), S_OK);
    ASSERT_EQ(disp->QueryInterface(IID_ISupportErrorInfo, sei.put_void()), S_OK);
    ASSERT_EQ(sei->QueryInterface(IID_IUnknown, u2.put_void()), S_OK);
    EXPECT_EQ(u1.get(), u2.get());  // identity
    qv::ComPtr<ICalc> back;
    ASSERT_EQ(sei->QueryInterface(IID_ICalc, back.put_void()), S_OK);  // transitivity and symmetry
    EXPECT_EQ(back.get(), calc.get());
    qv::ComPtr<ICalc> self;
    ASSERT_EQ(calc->QueryInterface(IID_ICalc, self.put_void()), S_OK);  // reflexivity
    EXPECT_EQ(self.get(), calc.get());
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_ICalc), S_OK);
    qv::ComPtr<ICounter> no;
    EXPECT_EQ(calc->QueryInterface(IID_ICounter, no.put_void()), E_NOINTERFACE);
    // A refused query must also leave the out pointer null.
    EXPECT_EQ(no.get(), nullptr);
    EXPECT_EQ(calc->QueryInterface(IID_ICalc, nullptr), E_POINTER);

    qv::ComPtr<IUnknown> other;
    ASSERT_EQ(CoCreateInstance(CLSID_QvTestCalc, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, other.put_void()), S_OK);
    EXPECT_NE(other.get(), u1.get());  // a new object per creation

    // Class objects: no aggregation, unknown classes, the unload question.
    qv::ComPtr<IClassFactory> cf;
    ASSERT_EQ(CoGetClassObject(CLSID_QvTestCalc, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, cf.put_void()), S_OK);
    qv::ComPtr<IUnknown> agg;
    EXPECT_EQ(cf->CreateInstance(u1.get(), IID_IUnknown, agg.put_void()), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(CoCreateInstance(CLSID_QvTestCalc, u1.get(), CLSCTX_INPROC_SERVER, IID_IUnknown, agg.put_void()), CLASS_E_NOAGGREGATION);
    // The factory is released first, so that what keeps the module loaded is its objects.
    cf.reset();
    CoFreeUnusedLibraries();  // objects still live: nothing may go
    // The call runs code inside the module, so it would crash had the module been unloaded. The
    // null out pointer gives a result that is easy to recognize.
    EXPECT_EQ(calc->Add(1, 2, nullptr), E_POINTER);
}

// Gives each way a creation can fail its own setup and expects a distinct code for it, so that
// callers can tell a missing class from a missing or unsuitable module.
TEST_F(Activation, ClearErrors) {
    ASSERT_TRUE(qv::test::RegisterModule(Fixture()));
    qv::ComPtr<IUnknown> u;
    constexpr GUID unknown = qv::make_guid("0D7E5C20-0000-4000-8000-0000000000AA");
    EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_ALL, IID_IUnknown, u.put_void()), REGDB_E_CLASSNOTREG);
    // The local server comes later: an in-process-only class is not found there.
    EXPECT_EQ(CoCreateInstance(CLSID_QvTestCalc, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, u.put_void()), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CoCreateInstance(CLSID_QvTestCalc, nullptr, CLSCTX_INPROC_SERVER, IID_ICounter, u.put_void()), E_NOINTERFACE);
    EXPECT_EQ(u.get(), nullptr);

    std::u16string fixture = qv::ToUtf16(Fixture());
    constexpr GUID a = qv::make_guid("0D7E5C20-0000-4000-8000-0000000000A1");
    constexpr GUID b = qv::make_guid("0D7E5C20-0000-4000-8000-0000000000A2");
    constexpr GUID c = qv::make_guid("0D7E5C20-0000-4000-8000-0000000000A3");
    constexpr GUID d = qv::make_guid("0D7E5C20-0000-4000-8000-0000000000A4");
    // The entries are written by hand under made-up class IDs, since no module would register
    // itself in these broken states.
    SetSz(HKEY_CLASSES_ROOT, u"CLSID\\{0D7E5C20-0000-4000-8000-0000000000A1}\\InprocServer32", nullptr, u"/nonexistent/Missing.dll");
    SetSz(HKEY_CLASSES_ROOT, u"CLSID\\{0D7E5C20-0000-4000-8000-0000000000A2}\\InprocServer32", nullptr,
          qv::ToUtf16(qv::test::LibDir() + "/qvplatform.so"));  // loads, but has no DllGetClassObject
    SetSz(HKEY_CLASSES_ROOT, u"CLSID\\{0D7E5C20-0000-4000-8000-0000000000A3}\\InprocServer32", nullptr, fixture);  // not its class
    SetSz(HKEY_CLASSES_ROOT, u"CLSID\\{0D7E5C20-0000-4000-8000-0000000000A4}", nullptr, u"no server");
    EXPECT_EQ(CoCreateInstance(a, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, u.put_void()), CO_E_DLLNOTFOUND);
    EXPECT_EQ(CoCreateInstance(b, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, u.put_void()), CO_E_ERRORINDLL);
    EXPECT_EQ(CoCreateInstance(c, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, u.put_void()), CLASS_E_CLASSNOTAVAILABLE);
    // A class key without a server entry counts as not registered.
    EXPECT_EQ(CoCreateInstance(d, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, u.put_void()), REGDB_E_CLASSNOTREG);

    // "X.dll" finds X.so beside it.
    std::u16string asDll = fixture.substr(0, fixture.size() - 3) + u".dll";
    SetSz(HKEY_CLASSES_ROOT, u"CLSID\\{6B1E0F52-3C0A-4C55-9E43-0A5F2D1C7B02}\\InprocServer32", nullptr, asDll);
    EXPECT_EQ(CoCreateInstance(CLSID_QvTestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ICounter, u.put_void()), S_OK);

    CLSID out;
    EXPECT_EQ(CLSIDFromProgID(u"No.Such.1", &out), CO_E_CLASSSTRING);
    // A failed lookup clears the output, so no earlier class ID is left in it.
    EXPECT_EQ(out, GUID_NULL);
    // A registry path is not accepted as a ProgID, even in the form of a class key.
    EXPECT_EQ(CLSIDFromProgID(u"CLSID\\{6B1E0F52-3C0A-4C55-9E43-0A5F2D1C7B01}", &out), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromProgID(u"", &out), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromProgID(nullptr, &out), E_INVALIDARG);
    ASSERT_EQ(CLSIDFromString(u"QvTest.Counter.1", &out), S_OK);  // a ProgID is accepted here too
    EXPECT_EQ(out, CLSID_QvTestCounter);
    LPOLESTR p = nullptr;
    EXPECT_EQ(ProgIDFromCLSID(unknown, &p), REGDB_E_CLASSNOTREG);
}

// A class object of this process answers before the registry is asked.
class LocalFactory final : public qv::ComObject<LocalFactory, IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
        IStream* s = SHCreateMemStream(nullptr, 0);
        // The query takes the caller's reference and the release below gives up the one from
        // creation. If the interface is refused, that release destroys the stream.
        HRESULT hr = s->QueryInterface(riid, ppv);
        s->Release();
        return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    ~LocalFactory() override = default;
};

// Registers a factory for a class ID that has no registry entries, so a creation that succeeds can
// only have come from the registered object.
TEST_F(Activation, RegisteredClassObjects) {
    constexpr GUID g = qv::make_guid("0D7E5C20-0000-4000-8000-0000000000B1");
    qv::ComPtr<IClassFactory> f = new LocalFactory;
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(g, f.get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    qv::ComPtr<IStream> s;
    EXPECT_EQ(CoCreateInstance(g, nullptr, CLSCTX_LOCAL_SERVER, IID_IStream, s.put_void()), S_OK);
    // The object was registered for the local server context alone, so an in-process request does
    // not see it, while CLSCTX_ALL below includes that context.
    EXPECT_EQ(CoCreateInstance(g, nullptr, CLSCTX_INPROC_SERVER, IID_IStream, s.put_void()), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CoCreateInstance(g, nullptr, CLSCTX_ALL, IID_IStream, s.put_void()), S_OK);
    ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
    // A cookie is good for one revocation.
    EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);
    EXPECT_EQ(CoCreateInstance(g, nullptr, CLSCTX_ALL, IID_IStream, s.put_void()), REGDB_E_CLASSNOTREG);

    ASSERT_EQ(CoRegisterClassObject(g, f.get(), CLSCTX_INPROC_SERVER, REGCLS_SINGLEUSE, &cookie), S_OK);
    EXPECT_EQ(CoCreateInstance(g, nullptr, CLSCTX_INPROC_SERVER, IID_IStream, s.put_void()), S_OK);
    // A single-use class object is spent by the first creation, yet its cookie can still be
    // revoked afterwards.
    EXPECT_EQ(CoCreateInstance(g, nullptr, CLSCTX_INPROC_SERVER, IID_IStream, s.put_void()), REGDB_E_CLASSNOTREG);
    ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
}

TEST_F(Activation, RegsvrReportsFailures) {
    // No module at all gives 2, which sets wrong use apart from a module that failed.
    EXPECT_EQ(RegSvr(""), 2);
    EXPECT_EQ(RegSvr("/nonexistent/Nothing.so"), 1);
    EXPECT_EQ(RegSvr(qv::test::LibDir() + "/qvplatform.so"), 1);  // no entry point
    // One bad module fails the run, the good one is still registered.
    EXPECT_EQ(RegSvr("/nonexistent/Nothing.so " + Fixture()), 1);
    CLSID c;
    // The bad module was named first, so this shows that the run went on after the failure.
    EXPECT_EQ(CLSIDFromProgID(u"QvTest.Calc.1", &c), S_OK);
}

// The class factory turns what a constructor throws into the creator's result.
struct CodedError final : qv::ResultError {
    explicit CodedError(HRESULT hr) : hr_(hr) {}
    HRESULT result() const noexcept override { return hr_; }
    HRESULT hr_;
};
// The number selects what the constructor throws. A separate class per number is needed because an
// entry in the class table holds a creation function, which takes no such choice.
template <int Kind> class Throwing final : public qv::ComObject<Throwing<Kind>, IUnknown> {
public:
    Throwing() {
        if (Kind == 0) throw CodedError(DISP_E_TYPEMISMATCH);
        if (Kind == 1) throw CodedError(S_FALSE);  // a success code is no result for a failure
        if (Kind == 2) throw std::bad_alloc();
        // An int has no common base with the exception types, so only a handler that catches
        // everything can stop it.
        if (Kind == 3) throw 42;
    }

private:
    ~Throwing() override = default;
};

TEST(ClassFactory, ConstructorFailureIsTheResult) {
    static constexpr GUID ids[] = {
        qv::make_guid("0D7E5C20-0000-4000-8000-0000000000D0"), qv::make_guid("0D7E5C20-0000-4000-8000-0000000000D1"),
        qv::make_guid("0D7E5C20-0000-4000-8000-0000000000D2"), qv::make_guid("0D7E5C20-0000-4000-8000-0000000000D3")};
    // The entries are in the order of ids and expected, and the loop uses one index for all three.
    // The third is a singleton, so that way of creating is covered too.
    static const qv::ClassEntry classes[] = {
        {.clsid = &ids[0], .progId = nullptr, .viProgId = nullptr, .description = nullptr,
         .threading = qv::Threading::Both, .create = &Throwing<0>::CreateInstance},
        {.clsid = &ids[1], .progId = nullptr, .viProgId = nullptr, .description = nullptr,
         .threading = qv::Threading::Both, .create = &Throwing<1>::CreateInstance},
        {.clsid = &ids[2], .progId = nullptr, .viProgId = nullptr, .description = nullptr,
         .threading = qv::Threading::Both, .create = &Throwing<2>::CreateInstance, .flags = qv::kSingleton},
        {.clsid = &ids[3], .progId = nullptr, .viProgId = nullptr, .description = nullptr,
         .threading = qv::Threading::Both, .create = &Throwing<3>::CreateInstance},
    };
    const qv::ModuleInfo module{.name = u"Throwing", .classes = classes};
    // Kind 1 throws S_FALSE, which would look like success to the creator, so E_FAIL must replace
    // it. The int of kind 3 becomes E_FAIL as well.
    const HRESULT expected[] = {DISP_E_TYPEMISMATCH, E_FAIL, E_OUTOFMEMORY, E_FAIL};
    for (size_t i = 0; i < std::size(ids); ++i) {
        SCOPED_TRACE(i);
        qv::ComPtr<IClassFactory> f;
        // Getting the factory must succeed for these classes too; the constructor's failure shows
        // only in CreateInstance.
        ASSERT_EQ(qv::ModuleGetClassObject(module, ids[i], IID_IClassFactory, f.put_void()), S_OK);
        // Starts from a non-null pointer, so the check for null below proves that the factory
        // cleared it.
        IUnknown* made = reinterpret_cast<IUnknown*>(1);
        EXPECT_EQ(f->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&made)), expected[i]);
        EXPECT_EQ(made, nullptr);
    }
}

}  // namespace
