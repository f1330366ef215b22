// The prescriptions inbox by its ProgID, as the engine and the session
// manager use it: two processes adding at once, the listings, the events
// an advised sink hears (only once written, with the store's mutex free)
// and the result codes, with a device of the test's own.
#include <sys/resource.h>
#include <csignal>
#include <optional>
#include <thread>
#include "ActiveScript.h"
#include "IDevice.h"
#include "IPrescriptionsInbox.h"
#include "PrescriptionsStore.h"
#include "RegisteredApplications.h"
#include "SupportStores.h"
#include "base/strconv.h"
#include "com/connpoint.h"
#include "comtest.h"
#include "com/owners.h"
#include "common/CPComPtr.h"
#include "common/ComText.h"
#include "event_sink.h"
#include "qvtest.h"
#include "registration.h"
#include "script.h"
#include "test_device.h"
#include "text.h"

namespace {

using qv::test::Str;
// The parent test, its child processes and the plain store in the unreadable-file test all use
// this name, which is how they reach the same stored prescriptions.
constexpr char16_t kApp[] = u"QvInboxClient";

using qv::test::Device;

// Plain copies of what a device answers, so the tests can compare text without handling BSTR
// ownership.
struct DeviceText {
    std::u16string id, model, name;
    LONG type = -1;
};
// Uses EXPECT rather than ASSERT, so one failing getter is recorded and the remaining ones still
// run.
DeviceText Read(IDevice* d) {
    DeviceText t;
    qv::Bstr id, model, name;
    DeviceIDType type{};
    EXPECT_EQ(S_OK, d->get_ID(id.put()));
    EXPECT_EQ(S_OK, d->get_DeviceModel(model.put()));
    EXPECT_EQ(S_OK, d->get_FriendlyName(name.put()));
    // A device handed back by the inbox answers S_OK with a null friendly name, although adding
    // one with an empty name is refused with E_INVALIDARG.
    EXPECT_EQ(nullptr, name.get());
    EXPECT_EQ(S_OK, d->get_IDType(&type));
    return {Str(id), Str(model), Str(name), type};
}

// Whether another thread could take the inbox's mutex while an event was
// being delivered: the sink's reader asks, per argument.
std::string LockFree(const VARIANT& a) {
    bool free = false;
    // The question is asked on a new thread because the mutex is re-entrant: the delivering thread
    // could take it again even while holding it, and the answer would be "free" either way. The
    // join must come before the return, since the thread writes to a local by reference.
    std::thread([&] { free = qv::support::StoreLock(qv::support::PrescriptionsStore::kMutex, 200).result() == S_OK; }).join();
    // A removal of A1 delivered with the mutex free thus reads "free:A1 free:object" after the
    // event's number, and a held mutex shows up as "held:" in the compared line.
    return (free ? "free:" : "held:") + qv::test::ArgText(a);
}

// One client: an inbox object with a sink advised on it. The fixture, both child processes and the
// test for missing applications each make their own.
struct Inbox {
    qv::ComPtr<IPrescriptionsInbox2> inbox;
    qv::ComPtr<qv::test::EventSink> sink = qv::test::EventSink::New(IID__IPrescriptionsInboxEvents, LockFree);
    DWORD cookie = 0;
    // Creates the object, advises the sink and sets the application last. A refused application
    // therefore still leaves a usable object behind, and its result code is what the caller gets.
    // A null app skips that step and gives S_OK.
    HRESULT Open(const char16_t* app = kApp) {
        HRESULT hr = qv::CreateByProgId(VIPROGID_PrescriptionsInbox, inbox);
        if (FAILED(hr)) return hr;
        qv::ComPtr<IConnectionPointContainer> c;
        qv::ComPtr<IConnectionPoint> point;
        // Each operand assigns hr before testing it and the chain stops at the first failure, so
        // hr holds the code of the call that failed.
        if (FAILED(hr = inbox.As(c)) || FAILED(hr = c->FindConnectionPoint(IID__IPrescriptionsInboxEvents, point.put())) ||
            FAILED(hr = point->Advise(sink.get(), &cookie)))
            return hr;
        return app ? inbox->put_Application(qv::Bstr(app)) : S_OK;
    }
    // Returns one ID per prescription in listing order, so a solution prescribed for three devices
    // appears three times.
    std::vector<std::u16string> Ids(IPrescriptions* list) {
        std::vector<std::u16string> ids;
        // Stays -1 if get_Count fails without writing it, and the loop below then does not run.
        LONG n = -1;
        EXPECT_EQ(S_OK, list->get_Count(&n));
        // The collection counts from 1, as automation collections do.
        for (LONG i = 1; i <= n; ++i) {
            qv::ComPtr<IPrescription> p;
            qv::Bstr sol;
            EXPECT_EQ(S_OK, list->get_Item(i, p.put()));
            EXPECT_EQ(S_OK, p->get_solutionID(sol.put()));
            ids.push_back(Str(sol));
        }
        return ids;
    }
};

// The mixed case and the trailing blank are deliberate input: "Model X" and "model x " must count
// as one model, while "Model Y" stays apart.
const struct {
    const char16_t *id, *model;
} kDevices[] = {{u"Dev-1", u"Model X"}, {u"DEV-2", u"model x "}, {u"dev-3", u"Model Y"}};

// A second client process: its own object by ProgID adds ten solutions for
// each device and hears each addition on its own sink.
QV_CHILD(client) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
    // The lambda's scope destroys the inbox and its sink before CoUninitialize runs; releasing
    // them afterwards would call into COM after it has shut down. The exit code tells the parent
    // which step failed: 1 for COM, 2 for opening or initializing, 3 for an addition, 4 for the
    // event count.
    int rc = [&] {
        Inbox in;
        if (in.Open() != S_OK || in.inbox->Initialize() != S_OK) return 2;
        for (int i = 0; i < 10; ++i)
            for (const auto& d : kDevices)
                if (in.inbox->AddPrescription(qv::Bstr(qv::ToUtf16(args.at(0) + std::to_string(i))),
                                              Device(d.id, HostName, d.model).get()) != S_OK)
                    return 3;
        // Ten solutions for three devices make 30. Events for the other process's additions would
        // push the count past that.
        return in.sink->Count() == 30 ? 0 : 4;
    }();
    CoUninitialize();
    return rc;
}

class InboxComponentTest : public qv::test::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        // Registration has to come before Open, because setting an application that is not
        // registered returns kNotRegistered and the ASSERT below would stop the test.
        ASSERT_EQ(S_OK, qv::support::RegisteredApplications::Register({kApp, u"{0}", u"Qv.Client"}));
        ASSERT_EQ(S_OK, in.Open());
    }
    Inbox in;
};

TEST_F(InboxComponentTest, TwoProcessesAddAtOnceAndTheListingsFindEveryOne) {
    std::vector<qv::test::Child> kids;
    // Both children are started before either is waited for; waiting inside this loop would run
    // them one after the other and test no contention.
    for (const char* who : {"A", "B"}) kids.push_back(qv::test::StartChild("client", {who}));
    for (auto& k : kids) EXPECT_EQ(0, k.Wait(60000));
    // An object that initializes after the others empties nothing.
    ASSERT_EQ(S_OK, in.inbox->Initialize());
    // Being initialized belongs to the object, not to the store: the first call on this object
    // gave S_OK although both children had already initialized theirs.
    EXPECT_EQ(inbox::kAlreadyInitialized, in.inbox->Initialize());
    ASSERT_EQ(S_OK, in.inbox->AddPrescription(qv::Bstr(u"W"), nullptr));  // the workstation's own

    qv::ComPtr<IPrescriptions> all;
    ASSERT_EQ(S_OK, in.inbox->get_Prescriptions(nullptr, all.put()));
    // Two processes times ten solutions times three devices is 60, and W makes 61. A lost update
    // between the processes would show up as a smaller number.
    EXPECT_EQ(61u, in.Ids(all.get()).size());
    // The counts follow from the additions: one device has A0 to A9 and B0 to B9, so 20; B7 has
    // one entry for each of three devices; model X covers two devices, so 40. An empty device ID
    // or model selects just W, unlike the null device above, which lists everything. A bound of
    // 0.0 means no bound, whereas an upper bound of 1.0 is a real date earlier than any stamp.
    struct Case {
        const char* name;
        std::function<HRESULT(IPrescriptions**)> list;
        size_t count;
    } cases[] = {
        {"one device in any case", [&](auto out) { return in.inbox->get_Prescriptions(qv::Bstr(u"DEV-1"), out); }, 20},
        {"no device", [&](auto out) { return in.inbox->get_Prescriptions(qv::Bstr(u""), out); }, 1},
        {"one solution", [&](auto out) { return in.inbox->PrescriptionsBySolutionID(qv::Bstr(u"B7"), out); }, 3},
        {"a model trimmed and in any case", [&](auto out) { return in.inbox->PrescriptionsByModel(qv::Bstr(u" MODEL x"), out); }, 40},
        {"the empty model", [&](auto out) { return in.inbox->PrescriptionsByModel(qv::Bstr(u""), out); }, 1},
        {"no bounds", [&](auto out) { return in.inbox->PrescriptionsByFoundTS(0.0, 0.0, out); }, 61},
        {"before any", [&](auto out) { return in.inbox->PrescriptionsByFoundTS(0.0, 1.0, out); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qv::ComPtr<IPrescriptions> list;
        ASSERT_EQ(S_OK, c.list(list.put()));
        EXPECT_EQ(c.count, in.Ids(list.get()).size());
    }

    qv::ComPtr<IPrescriptions> b7;
    ASSERT_EQ(S_OK, in.inbox->PrescriptionsBySolutionID(qv::Bstr(u"B7"), b7.put()));
    qv::ComPtr<IPrescription> first;
    qv::ComPtr<IDevice> device;
    DATE found = 0;
    ASSERT_EQ(S_OK, b7->get_Item(1, first.put()));
    ASSERT_EQ(S_OK, first->get_Device(device.put()));
    ASSERT_EQ(S_OK, first->get_FoundTimeStamp(&found));
    DeviceText t = Read(device.get());
    // Added as "Dev-1" and read back in lower case: the ID is folded, while the model keeps its
    // spelling.
    EXPECT_EQ(u"dev-1", t.id);
    EXPECT_EQ(u"Model X", t.model);  // the file's root keeps the first adder's text
    EXPECT_EQ(HostName, t.type);
    // By name, as a page script reads it, the stamp is a date, and its own
    // second bounds a listing on both sides.
    qv::Variant stamp;
    ASSERT_EQ(S_OK, qv::test::Script(first.get()).Call(u"FoundTimeStamp", qv::test::Args(), stamp.put(), DISPATCH_PROPERTYGET));
    ASSERT_EQ(VT_DATE, stamp.v.vt);
    EXPECT_EQ(found, stamp.v.date);
    qv::test::Args bounds;
    // The same stamp serves as lower and upper bound, so the listing must include both ends to
    // find anything.
    bounds.Value(stamp.v).Value(stamp.v);
    stamp.v.vt = VT_EMPTY;  // the arguments own it now
    qv::ComPtr<IPrescriptions> thatSecond;
    ASSERT_EQ(S_OK, qv::test::Script(in.inbox.get()).Object(u"PrescriptionsByFoundTS", bounds).As(thatSecond));
    // Other prescriptions may have been added within the same second, so only a minimum can be
    // expected.
    EXPECT_LE(1u, in.Ids(thatSecond.get()).size());
    // B7 has three entries, so 0 and 4 are the positions just outside the valid range 1 to 3.
    for (LONG bad : {0, 4}) {
        qv::ComPtr<IPrescription> p;
        EXPECT_EQ(E_INVALIDARG, b7->get_Item(bad, p.put()));
    }
    // The enumerator hands out the same prescriptions as objects.
    qv::ComPtr<IUnknown> unknown;
    qv::ComPtr<IEnumVARIANT> items;
    ASSERT_EQ(S_OK, b7->get__NewEnum(unknown.put()));
    ASSERT_EQ(S_OK, unknown.As(items));
    VARIANT got[4];
    ULONG fetched = 0;
    // Asks for one more than there are: the enumerator delivers three, reports that number and
    // answers S_FALSE, which is not an error.
    EXPECT_EQ(S_FALSE, items->Next(4, got, &fetched));
    EXPECT_EQ(3u, fetched);
    // The array starts uninitialized, so just the elements counted in fetched may be read or
    // cleared. VariantClear releases the reference each one carries.
    for (ULONG i = 0; i < fetched; ++i) {
        EXPECT_EQ(VT_DISPATCH, got[i].vt);
        VariantClear(&got[i]);
    }

    // Lists each solution ID once however many devices it is prescribed for: 21 IDs from 61
    // prescriptions, hence an upper bound of 20 counting from 0. The caller owns the array and
    // destroys it.
    SAFEARRAY* solutions = nullptr;
    ASSERT_EQ(S_OK, in.inbox->PrescribedSolutions(&solutions));
    LONG upper = -1;
    SafeArrayGetUBound(solutions, 1, &upper);
    EXPECT_EQ(20, upper);  // A0..A9, B0..B9 and W
    SafeArrayDestroy(solutions);
    qv::Variant byName;
    ASSERT_EQ(S_OK, qv::test::Script(in.inbox.get()).Call(u"PrescribedSolutions", qv::test::Args(), byName.put()));
    EXPECT_EQ(VT_ARRAY | VT_BSTR, byName.v.vt);

    // This object's own changes are heard, after they are written, with the mutex free.
    in.sink->Clear();
    // The device ID matches in any case, so this is a duplicate of an entry made by a child. It is
    // answered with kAlreadyThere and raises no event.
    EXPECT_EQ(inbox::kAlreadyThere, in.inbox->AddPrescription(qv::Bstr(u"A1"), Device(u"dEV-1").get()));
    EXPECT_EQ(S_OK, in.inbox->RemovePrescription(qv::Bstr(u"A1"), qv::Bstr(u"DEV-1")));
    EXPECT_EQ(inbox::kNotFound, in.inbox->RemovePrescription(qv::Bstr(u"A1"), qv::Bstr(u"dev-1")));
    EXPECT_EQ(S_OK, in.inbox->RemovePrescription(qv::Bstr(u"W"), nullptr));
    EXPECT_EQ(S_OK, in.inbox->AddPrescription(qv::Bstr(u"C1"), Device(u"dev-9", IPAddress).get()));
    EXPECT_EQ(S_OK, in.inbox->Clear());
    // Six calls give four lines, since the duplicate addition and the second removal of A1 change
    // nothing. Removing W still hands out a device object although it was added with a null one,
    // and Clear sends a single event without arguments rather than one per prescription.
    EXPECT_EQ((std::vector<std::string>{"3 free:A1 free:object", "3 free:W free:object", "2 free:C1 free:object", "1"}),
              in.sink->Lines());
    ASSERT_EQ(S_OK, in.inbox->get_Prescriptions(nullptr, all.put()));
    EXPECT_TRUE(in.Ids(all.get()).empty());
}

// The removed prescription's device, as the removal event hands it out.
TEST_F(InboxComponentTest, TheRemovalEventCarriesTheStoredDevice) {
    // A minimal sink that keeps the device from a removal event. Events arrive by DISPID through
    // Invoke, so the type information and name lookup members can decline.
    struct Keeper final : qv::ComObject<Keeper, IDispatch> {
        HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
        HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
        HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
        HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
            if (id == DISPID__IPrescriptionsInboxEvents_OnPrescriptionRemoved && p->cArgs == 2)
                p->rgvarg[0].pdispVal->QueryInterface(IID_IDevice, device.put_void());
            return S_OK;
        }
        HRESULT QueryInterfaceExtra(REFIID riid, void** ppv) {
            *ppv = nullptr;
            // A connection point may ask the sink for the event interface itself. That is a
            // dispinterface, so the IDispatch pointer serves for it.
            if (riid != IID__IPrescriptionsInboxEvents) return E_NOINTERFACE;
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        qv::ComPtr<IDevice> device;

    private:
        // Private, so the object's life ends through Release and not by a direct delete or at the
        // end of a scope.
        ~Keeper() override = default;
    };
    qv::ComPtr<Keeper> keeper(new Keeper);
    qv::ComPtr<IConnectionPointContainer> c;
    qv::ComPtr<IConnectionPoint> point;
    DWORD cookie = 0;
    ASSERT_EQ(S_OK, in.inbox.As(c));
    ASSERT_EQ(S_OK, c->FindConnectionPoint(IID__IPrescriptionsInboxEvents, point.put()));
    // This is a second sink on the same object; the fixture's own remains advised beside it.
    ASSERT_EQ(S_OK, point->Advise(keeper.get(), &cookie));
    // Added as "Lab-7" and removed as "LAB-7". The leading blank of the model must survive
    // storage, although listings by model ignore such blanks.
    ASSERT_EQ(S_OK, in.inbox->AddPrescription(qv::Bstr(u"S"), Device(u"Lab-7", DrelmServiceURI, u" Model Z").get()));
    ASSERT_EQ(S_OK, in.inbox->RemovePrescription(qv::Bstr(u"S"), qv::Bstr(u"LAB-7")));
    // Stops here if no removal event arrived, since the next line would use a null pointer.
    ASSERT_TRUE(keeper->device);
    DeviceText t = Read(keeper->device.get());
    EXPECT_EQ(u"lab-7", t.id);
    EXPECT_EQ(u" Model Z", t.model);
    EXPECT_EQ(DrelmServiceURI, t.type);
    EXPECT_EQ(S_OK, point->Unadvise(cookie));
}

TEST_F(InboxComponentTest, ArgumentsAndApplicationsAreCheckedBeforeTheStore) {
    // A null string gives E_POINTER and an empty one E_INVALIDARG. A null device is valid and
    // means the workstation, but a device that is given needs an ID, a name, a model and a known
    // kind.
    struct Case {
        const char* name;
        std::function<HRESULT(IPrescriptionsInbox2*)> call;
        HRESULT want;
    } cases[] = {
        {"null solution", [](auto i) { return i->AddPrescription(nullptr, nullptr); }, E_POINTER},
        {"empty solution", [](auto i) { return i->AddPrescription(qv::Bstr(u""), nullptr); }, E_INVALIDARG},
        {"device without a name", [](auto i) { return i->AddPrescription(qv::Bstr(u"S"), Device(u"d", HostName, u"M", u"").get()); }, E_INVALIDARG},
        {"device without a model", [](auto i) { return i->AddPrescription(qv::Bstr(u"S"), Device(u"d", HostName, u"").get()); }, E_INVALIDARG},
        {"device of no kind", [](auto i) { return i->AddPrescription(qv::Bstr(u"S"), Device(u"d", UnKnown).get()); }, E_INVALIDARG},
        {"device without an ID", [](auto i) { return i->AddPrescription(qv::Bstr(u"S"), Device(u"").get()); }, E_INVALIDARG},
        {"remove a null solution", [](auto i) { return i->RemovePrescription(nullptr, nullptr); }, E_POINTER},
        {"remove from an empty inbox", [](auto i) { return i->RemovePrescription(qv::Bstr(u"S"), nullptr); }, inbox::kNotFound},
        {"list a null model", [](auto i) { qv::ComPtr<IPrescriptions> p; return i->PrescriptionsByModel(nullptr, p.put()); }, E_POINTER},
        {"list an empty solution", [](auto i) { qv::ComPtr<IPrescriptions> p; return i->PrescriptionsBySolutionID(qv::Bstr(u""), p.put()); }, E_INVALIDARG},
        {"empty application", [](auto i) { return i->put_Application(qv::Bstr(u"")); }, E_INVALIDARG},
        {"null application", [](auto i) { return i->put_Application(nullptr); }, E_POINTER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.want, c.call(in.inbox.get()));
    }
    // None of the refused calls may raise an event, including the removal that found nothing.
    EXPECT_EQ(0u, in.sink->Count());

    // Without an application, and with one never registered, every store member says so.
    for (const char16_t* app : {static_cast<const char16_t*>(nullptr), u"QvNobody"}) {
        SCOPED_TRACE(app ? "not registered" : "no application");
        Inbox other;
        HRESULT want = app ? inbox::kNotRegistered : inbox::kNoApplication;
        // With no application Open succeeds, because it sets none, and the missing name is
        // reported by the members called below. With an unregistered one Open already returns that
        // code, yet the object can still be called.
        EXPECT_EQ(app ? want : S_OK, other.Open(app));
        qv::ComPtr<IPrescriptions> list;
        SAFEARRAY* ids = nullptr;
        EXPECT_EQ(want, other.inbox->Initialize());
        EXPECT_EQ(want, other.inbox->AddPrescription(qv::Bstr(u"S"), nullptr));
        EXPECT_EQ(want, other.inbox->get_Prescriptions(nullptr, list.put()));
        EXPECT_EQ(want, other.inbox->PrescribedSolutions(&ids));
        EXPECT_EQ(want, other.inbox->Clear());
        qv::Bstr name;
        // The refused name is kept and read back as "QvNobody"; an application that was not set
        // reads as an empty string with S_OK.
        EXPECT_EQ(S_OK, other.inbox->get_Application(name.put()));
        EXPECT_EQ(app ? app : u"", Str(name));
    }
}

// A model's file that cannot be read is put aside, not overwritten, and
// the caller hears so; the new prescription is stored and heard of.
TEST_F(InboxComponentTest, AnUnreadableFileIsPutAsideAndTheCallerToldSo) {
    qv::support::PrescriptionsStore plain;
    // The same application as the fixture's, so ModelFile gives the path the component itself will
    // use for this model.
    ASSERT_EQ(S_OK, plain.SetApplication(kApp));
    const std::string path = plain.ModelFile(u"Model X");
    ASSERT_TRUE(qv::test::WriteFile(path, "not sealed"));
    // Despite the special code the addition took effect, which the event count and the listing
    // below confirm.
    EXPECT_EQ(inbox::kMovedAside, in.inbox->AddPrescription(qv::Bstr(u"S"), Device(u"d1").get()));
    // The old bytes must survive unchanged under the new name, so nothing that was in the file is
    // lost.
    EXPECT_EQ("not sealed", qv::test::ReadFile(path + ".unreadable"));
    EXPECT_EQ(1u, in.sink->Count());
    qv::ComPtr<IPrescriptions> all;
    ASSERT_EQ(S_OK, in.inbox->get_Prescriptions(nullptr, all.put()));
    EXPECT_EQ(std::vector<std::u16string>{u"S"}, in.Ids(all.get()));
}

// Runs in a process of its own because a file size limit applies to the whole process, and an
// ordinary process cannot raise a hard limit again once it is lowered.
QV_CHILD(add_without_room) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
    int rc = [] {
        Inbox in;
        if (in.Open() != S_OK) return 2;
        // The named mutex lives in a file of its own: made (and held, it is
        // re-entrant) before the cap.
        qv::support::StoreLock made(qv::support::PrescriptionsStore::kMutex);
        // Exceeding the limit raises SIGXFSZ, which ends the process by default. With the signal
        // ignored, the write fails with an error the store can report.
        signal(SIGXFSZ, SIG_IGN);
        rlimit cap{1024, 1024};
        setrlimit(RLIMIT_FSIZE, &cap);
        // An ID of 4000 characters is meant to push the file past the 1024 bytes allowed.
        HRESULT hr = in.inbox->AddPrescription(qv::Bstr(std::u16string(4000, u'x')), nullptr);
        // The silence has to be checked here, on this process's own sink, since the parent's sink
        // does not hear changes made through another object.
        return hr == inbox::kWriteFailed && in.sink->Count() == 0 ? 0 : 3;
    }();
    CoUninitialize();
    return rc;
}

TEST_F(InboxComponentTest, AWriteThatFailsIsReportedAndHeardOfByNobody) {
    // Stored before the child runs and, like the child's attempt, without a device, so the listing
    // below shows whether the failed write harmed what was already there.
    ASSERT_EQ(S_OK, in.inbox->AddPrescription(qv::Bstr(u"S1"), nullptr));
    EXPECT_EQ(0, qv::test::RunChild("add_without_room", {}, 20000));
    qv::ComPtr<IPrescriptions> all;
    ASSERT_EQ(S_OK, in.inbox->get_Prescriptions(nullptr, all.put()));
    EXPECT_EQ(std::vector<std::u16string>{u"S1"}, in.Ids(all.get()));
}

TEST_F(InboxComponentTest, RegistersAsAnApartmentClassAndNamesItsEventsToScripts) {
    qv::test::ExpectClassRegistered({.clsid = &CLSID_PrescriptionsInbox, .description = u"PrescriptionsInbox Class",
                                     .progId = PROGID_PrescriptionsInbox, .versionIndependent = VIPROGID_PrescriptionsInbox,
                                     .threading = u"Apartment", .typeLib = &LIBID_PrescriptionsInboxLib, .module = "qvpsInbox",
                                     .programmable = true});
    // A script engine finds the events a page's handlers bind to.
    qv::ComPtr<IProvideClassInfo> info;
    qv::ComPtr<ITypeInfo> cls, source;
    ASSERT_EQ(S_OK, in.inbox.As(info));
    ASSERT_EQ(S_OK, info->GetClassInfo(cls.put()));
    INT flags = 0;
    HREFTYPE ref = 0;
    TYPEATTR* attr = nullptr;
    // Implemented interfaces are indexed from 0, so this is the second one. Both flags are needed:
    // source marks it as outgoing, default makes it the set a script host binds handlers to.
    ASSERT_EQ(S_OK, cls->GetImplTypeFlags(1, &flags));
    EXPECT_EQ(IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE, flags);
    // This yields just a handle, which GetRefTypeInfo turns into the type information of the event
    // interface.
    ASSERT_EQ(S_OK, cls->GetRefTypeOfImplType(1, &ref));
    ASSERT_EQ(S_OK, cls->GetRefTypeInfo(ref, source.put()));
    ASSERT_EQ(S_OK, source->GetTypeAttr(&attr));
    EXPECT_TRUE(attr->guid == IID__IPrescriptionsInboxEvents);
    // The attributes belong to the type information and must go back through the same object that
    // handed them out.
    source->ReleaseTypeAttr(attr);
}

}  // namespace
