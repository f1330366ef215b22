// Objects in another process: a test surrogate started on first use serves
// the fixture hub; calls carry every kind of argument both ways, call back
// into the client, survive nothing of a dead peer and never hang on one.
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "com/rpc/session.h"
#include "com/rpc/wire.h"
#include "remote_support.h"
#include "wire_client.h"

using namespace remote;

namespace {

// Creates the hub and prints "<host pid> <own pid>".
QV_CHILD(create_hub) {
    // Each failure has its own exit code, 10 for the creation and 11 for the call, so the parent's
    // check that the child exits with 0 also shows which step went wrong.
    qv::ComPtr<IRemoteHub> hub;
    if (FAILED(CreateHub(hub))) return 10;
    LONG pid = 0;
    if (FAILED(hub->ProcessId(&pid))) return 11;
    // The parent parses this line from the captured output as two numbers separated by a space,
    // the host's pid first.
    printf("%ld %d\n", static_cast<long>(pid), static_cast<int>(getpid()));
    return 0;
}

TEST_F(RemoteTest, TwoRacingProcessesShareOneHost) {
    // Both children are started before either is waited for. Waiting for the first one earlier
    // would let it finish alone, and there would be no race to start the host.
    qv::test::Child a = qv::test::StartChild("create_hub", {}, true);
    qv::test::Child b = qv::test::StartChild("create_hub", {}, true);
    ASSERT_EQ(0, a.Wait(30000));
    ASSERT_EQ(0, b.Wait(30000));
    long hostA = 0, selfA = 0, hostB = 0, selfB = 0;
    std::istringstream(a.Output()) >> hostA >> selfA;
    std::istringstream(b.Output()) >> hostB >> selfB;
    EXPECT_NE(0, hostA);
    EXPECT_EQ(hostA, hostB);
    // A host pid equal to a client's own pid would mean the hub had been created inside that
    // client.
    EXPECT_NE(hostA, selfA);
    EXPECT_NE(hostA, selfB);
    // Equal pids alone would not show a second surrogate that was launched, lost the race and went
    // away. The record of starts does, so it must hold one entry for the two creations.
    EXPECT_EQ(1u, SurrogateStarts().size());
    // This process gets the same object.
    qv::ComPtr<IRemoteHub> hub;
    // Both children have exited by now, so this also needs the host to outlive its first clients:
    // a new host would have another pid than hostA.
    ASSERT_EQ(S_OK, CreateHub(hub));
    LONG pid = 0;
    ASSERT_EQ(S_OK, hub->ProcessId(&pid));
    EXPECT_EQ(hostA, pid);
    LONG caller = 0;
    ASSERT_EQ(S_OK, hub->get_CallerPid(&caller));
    EXPECT_EQ(static_cast<LONG>(getpid()), caller);
}

// Builds a zero-based array of variants. SafeArrayPutElement stores a deep copy of each item, so
// the caller keeps ownership of the items and destroys the array separately. The const_cast is
// there because the API takes a plain pointer; the item is only read.
SAFEARRAY* VariantList(const std::vector<VARIANT>& items) {
    SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(items.size()));
    for (LONG i = 0; i < static_cast<LONG>(items.size()); ++i) SafeArrayPutElement(sa, &i, const_cast<VARIANT*>(&items[i]));
    return sa;
}

VARIANT Text(const std::u16string& s) {
    VARIANT v;
    v.vt = VT_BSTR;
    // The length is passed explicitly, so a null inside the text is kept. The string belongs to
    // the returned variant, and the caller frees it with VariantClear.
    v.bstrVal = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    return v;
}

// Declared ahead because the two comparisons call each other: an array may hold variants, and a
// variant may hold an array.
bool SameVariant(const VARIANT& a, const VARIANT& b);
bool SameArray(SAFEARRAY* a, SAFEARRAY* b) {
    // A null array equals only another null array, so null and an array without cells count as
    // different.
    if (!a || !b) return a == b;
    VARTYPE ta, tb;
    SafeArrayGetVartype(a, &ta);
    SafeArrayGetVartype(b, &tb);
    if (ta != tb || a->cDims != b->cDims || a->cbElements != b->cbElements) return false;
    // The number of cells is the product of the dimensions: a grid of 2 by 3 gives 6. One
    // dimension of zero gives 0, and the loop over the cells then does nothing.
    size_t cells = 1;
    for (int i = 0; i < a->cDims; ++i) {
        // Lower bounds must match as well as counts. A grid whose columns run from -1 to 1 must
        // not come back running from 0 to 2.
        if (a->rgsabound[i].cElements != b->rgsabound[i].cElements || a->rgsabound[i].lLbound != b->rgsabound[i].lLbound) return false;
        cells *= a->rgsabound[i].cElements;
    }
    // The cells are walked as one flat block. That is enough without computing indexes, because
    // equal bounds place the same cell at the same offset in both arrays.
    for (size_t i = 0; i < cells; ++i) {
        const char* ca = static_cast<const char*>(a->pvData) + i * a->cbElements;
        const char* cb = static_cast<const char*>(b->pvData) + i * b->cbElements;
        // Variants and strings hold pointers, which differ between two copies of the same value,
        // so they are compared by content. Other element types are compared byte by byte.
        if (ta == VT_VARIANT) {
            if (!SameVariant(*reinterpret_cast<const VARIANT*>(ca), *reinterpret_cast<const VARIANT*>(cb))) return false;
        } else if (ta == VT_BSTR) {
            if (Str(*reinterpret_cast<const BSTR*>(ca)) != Str(*reinterpret_cast<const BSTR*>(cb))) return false;
        } else if (std::memcmp(ca, cb, a->cbElements) != 0) {
            return false;
        }
    }
    return true;
}
bool SameVariant(const VARIANT& a, const VARIANT& b) {
    if (a.vt != b.vt) return false;
    if (a.vt & VT_ARRAY) return SameArray(a.parray, b.parray);
    // The second half tells a null string from an empty one, which a comparison of the texts alone
    // need not do.
    if (a.vt == VT_BSTR) return Str(a.bstrVal) == Str(b.bstrVal) && (a.bstrVal == nullptr) == (b.bstrVal == nullptr);
    // Only as many bytes as the type uses are compared. The rest of the union may hold anything:
    // setting bVal, for instance, writes one byte of it.
    if (size_t n = qv::rpc::ScalarSize(a.vt)) return std::memcmp(&a.llVal, &b.llVal, n) == 0;
    // These two types carry no value, so the equal type already settles it. A type that none of
    // the branches handles counts as different, even from itself.
    return a.vt == VT_EMPTY || a.vt == VT_NULL;
}

TEST_F(RemoteTest, EveryKindOfArgumentRoundTripsExactly) {
    qv::ComPtr<IRemoteHub> hub;
    ASSERT_EQ(S_OK, CreateHub(hub));
    // A text with an embedded null and a character outside the BMP.
    const std::u16string odd(u"a\0b\U0001F600z", 6);
    // A bound is written as count, then lower bound: rows run from 1 to 2 and columns from -1 to
    // 1. With r * 10 + c the cells hold 9, 10, 11, 19, 20 and 21, so a swapped index or a lost
    // lower bound shows up.
    SAFEARRAYBOUND grid[2] = {{2, 1}, {3, -1}};
    SAFEARRAY* ints = SafeArrayCreate(VT_I4, 2, grid);
    for (LONG r = 1; r <= 2; ++r)
        for (LONG c = -1; c <= 1; ++c) {
            LONG idx[2] = {r, c}, val = r * 10 + c;
            SafeArrayPutElement(ints, idx, &val);
        }
    // Two elements starting at index 5, so the valid indexes are 5 and 6.
    SAFEARRAY* texts = SafeArrayCreateVector(VT_BSTR, 5, 2);
    for (LONG i = 5; i <= 6; ++i) {
        BSTR b = SysAllocString(i == 5 ? u"five" : u"six");
        // The array stores its own copy of the string, which is why b is freed right after.
        SafeArrayPutElement(texts, &i, b);
        SysFreeString(b);
    }
    std::vector<VARIANT> values(9);
    for (auto& v : values) VariantInit(&v);
    values[0].vt = VT_I4, values[0].lVal = -7;
    values[1].vt = VT_R8, values[1].dblVal = 3.25;
    values[2] = Text(odd);
    values[3].vt = VT_BOOL, values[3].boolVal = VARIANT_TRUE;
    // This value needs more than 32 bits and is negative, so both a cut to 32 bits and a lost sign
    // would show.
    values[4].vt = VT_I8, values[4].llVal = -(1LL << 40);
    values[5].vt = VT_NULL;
    // From here on this variant owns the array, as the next one owns texts. Neither is destroyed
    // by name; clearing the values after the loop does it.
    values[6].vt = VT_ARRAY | VT_I4, values[6].parray = ints;
    values[7].vt = VT_ARRAY | VT_BSTR, values[7].parray = texts;
    values[8].vt = VT_BSTR, values[8].bstrVal = nullptr;
    for (size_t k = 0; k < values.size(); ++k) {
        SCOPED_TRACE(k);
        const VARIANT& value = values[k];
        // The host is expected to return the list reversed: value, last here, must come back at
        // index 0 and values[0] at index 2. The text in the middle is not compared.
        std::vector<VARIANT> listItems = {values[0], values[2], value};
        SAFEARRAY* list = VariantList(listItems);
        // The text goes in as "xyz" and must come back as "zyx", while outText is built from what
        // went in: the six units of odd followed by "xyz".
        BSTR io = SysAllocString(u"xyz");
        VARIANT vio;
        VariantInit(&vio);
        // The two variants change places: vio returns holding value, and outValue receives the
        // byte 200 that vio carried in. 200 does not fit a signed byte, so a wrong sign would
        // show.
        vio.vt = VT_UI1;
        vio.bVal = 200;
        BSTR outText = reinterpret_cast<BSTR>(0x1);  // the proxy clears pure [out] arguments
        VARIANT outValue;
        SAFEARRAY* outList = nullptr;
        // Six units go in: a, the null, b, the two halves of the surrogate pair, and z.
        // SysAllocString would stop at the null and keep one.
        BSTR text = SysAllocStringLen(odd.data(), static_cast<UINT>(odd.size()));
        ASSERT_EQ(S_OK, hub->RoundTrip(text, value, list, &io, &vio, &outText, &outValue, &outList));
        EXPECT_EQ(odd + u"xyz", Str(outText));
        EXPECT_EQ(u"zyx", Str(io));
        EXPECT_TRUE(SameVariant(vio, value));
        EXPECT_EQ(VT_UI1, outValue.vt);
        EXPECT_EQ(200, outValue.bVal);
        ASSERT_NE(nullptr, outList);
        LONG i0 = 0, i2 = 2;
        VARIANT first, last;
        // SafeArrayGetElement copies into these variants, so they must be valid before the call
        // and are cleared on their own, apart from the array.
        VariantInit(&first);
        VariantInit(&last);
        SafeArrayGetElement(outList, &i0, &first);
        SafeArrayGetElement(outList, &i2, &last);
        EXPECT_TRUE(SameVariant(first, value));
        EXPECT_TRUE(SameVariant(last, values[0]));
        VariantClear(&first);
        VariantClear(&last);
        SysFreeString(text);
        SysFreeString(io);
        SysFreeString(outText);
        // By now vio owns what the host sent back in place of the byte, possibly a string or an
        // array, so it needs clearing like a pure result.
        VariantClear(&vio);
        VariantClear(&outValue);
        SafeArrayDestroy(list);
        SafeArrayDestroy(outList);
    }
    for (auto& v : values) VariantClear(&v);
    // A null array comes back null.
    BSTR io = nullptr, outText = nullptr;
    VARIANT vio, outValue, empty;
    VariantInit(&vio);
    VariantInit(&empty);
    // A pointer that is neither null nor valid: were the argument left untouched by the call, the
    // check below would see 0x1 instead of null.
    SAFEARRAY* outList = reinterpret_cast<SAFEARRAY*>(0x1);
    ASSERT_EQ(S_OK, hub->RoundTrip(nullptr, empty, nullptr, &io, &vio, &outText, &outValue, &outList));
    EXPECT_EQ(nullptr, outList);
    SysFreeString(io);
    SysFreeString(outText);
    VariantClear(&outValue);
}

TEST_F(RemoteTest, ErrorObjectSetInTheHostReachesTheCaller) {
    qv::ComPtr<IRemoteHub> hub;
    ASSERT_EQ(S_OK, CreateHub(hub));
    BSTR d = SysAllocString(u"the widget is missing");
    // Fail returns its code and also leaves an error object behind in the host. The text, the
    // source and the interface must then be found on this thread, as if the hub were local.
    EXPECT_EQ(E_INVALIDARG, hub->Fail(d));
    SysFreeString(d);
    IErrorInfo* ei = nullptr;
    // GetErrorInfo takes the error object away from the thread, so it can be fetched once, and the
    // reference received here is released below.
    ASSERT_EQ(S_OK, GetErrorInfo(0, &ei));
    BSTR src = nullptr, desc = nullptr;
    GUID g;
    ei->GetSource(&src);
    ei->GetDescription(&desc);
    ei->GetGUID(&g);
    EXPECT_EQ(u"QvRemote.Hub", Str(src));
    EXPECT_EQ(u"the widget is missing", Str(desc));
    EXPECT_EQ(IID_IRemoteHub, g);
    SysFreeString(src);
    SysFreeString(desc);
    ei->Release();
    // Through IDispatch the same failure is an exception with the text.
    qv::ComPtr<IDispatch> disp;
    ASSERT_EQ(S_OK, hub.As(disp));
    // The method is Fail, yet its name is asked for in lower case: looking up names ignores case.
    LPOLESTR name = const_cast<LPOLESTR>(u"fail");
    DISPID id = 0;
    ASSERT_EQ(S_OK, disp->GetIDsOfNames(IID_NULL, &name, 1, 0, &id));
    EXPECT_EQ(DISPID_IRemoteHub_Fail, id);
    VARIANT arg = Text(u"by name");
    DISPPARAMS dp{&arg, nullptr, 1, 0};
    EXCEPINFO ex;
    // Invoke reports that the method failed with DISP_E_EXCEPTION; the method's own code,
    // E_INVALIDARG, travels in scode and its text in bstrDescription.
    EXPECT_EQ(DISP_E_EXCEPTION, disp->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &dp, nullptr, &ex, nullptr));
    EXPECT_EQ(E_INVALIDARG, ex.scode);
    EXPECT_EQ(u"by name", Str(ex.bstrDescription));
    // The three strings of a filled EXCEPINFO belong to the caller. SysFreeString accepts null, so
    // strings that were not set need no check.
    SysFreeString(ex.bstrSource);
    SysFreeString(ex.bstrDescription);
    SysFreeString(ex.bstrHelpFile);
    VariantClear(&arg);
}

TEST_F(RemoteTest, ObjectsCrossBothWaysAndReferencesFollow) {
    qv::ComPtr<IRemoteHub> hub;
    ASSERT_EQ(S_OK, CreateHub(hub));
    qv::ComPtr<IRemoteToken> token;
    ASSERT_EQ(S_OK, hub->MakeToken(42, token.put()));
    LONG n = 0, v = 0;
    ASSERT_EQ(S_OK, hub->get_LiveTokens(&n));
    EXPECT_EQ(1, n);
    ASSERT_EQ(S_OK, token->get_Value(&v));
    EXPECT_EQ(42, v);
    // Handed back to its own process, the proxy is the object itself there.
    v = 0;
    // A proxy is passed as the argument here. The zero put into v just before makes sure that 42
    // comes from this call and not from get_Value above.
    ASSERT_EQ(S_OK, hub->TokenValue(token.get(), &v));
    EXPECT_EQ(42, v);
    // One identity however it is reached.
    qv::ComPtr<IUnknown> u1, u2;
    // COM's identity rule: asking any interface of one object for IUnknown gives the same pointer.
    // One way goes straight from the token, the other through IDispatch, and both must end at one
    // proxy.
    token.As(u1);
    qv::ComPtr<IDispatch> d;
    token.As(d);
    d.As(u2);
    EXPECT_EQ(u1.get(), u2.get());
    // Each of these pointers keeps the proxy alive, so all of them have to go before the count of
    // live tokens in the host can fall to 0.
    u1.reset();
    u2.reset();
    d.reset();
    token.reset();  // the last proxy goes: the host releases the token
    // The host may learn of the release after reset has returned, so the count is polled instead
    // of read once. It is looked at only when the call succeeded.
    EXPECT_TRUE(qv::test::WaitUntil([&] { return SUCCEEDED(hub->get_LiveTokens(&n)) && n == 0; }, 3000));
}

TEST_F(RemoteTest, HostCallsTheSinkDuringTheCallAndFromAnotherThread) {
    qv::ComPtr<IRemoteHub> hub;
    ASSERT_EQ(S_OK, CreateHub(hub));
    qv::ComPtr<IRemoteSink> sink = Sink::Make<IRemoteSink>();
    // A plain pointer for reaching the counters. It holds no reference and stays valid because
    // sink keeps the object alive to the end of the test.
    auto* s = static_cast<Sink*>(sink.get());
    LONG sum = 0;
    // The host calls the sink three times inside this call, with 0, 1 and 2. Each answer is n +
    // 100, so the sum is 303.
    ASSERT_EQ(S_OK, hub->Subscribe(sink.get(), 3, &sum));
    EXPECT_EQ(100 + 101 + 102, sum);
    EXPECT_EQ(3, s->calls.load());
    EXPECT_EQ(u"during", s->lastText);
    EXPECT_EQ(std::this_thread::get_id(), s->lastThread);  // served on the waiting thread
    BSTR t = SysAllocString(u"later");
    ASSERT_EQ(S_OK, hub->FireFromThread(t, &sum));
    SysFreeString(t);
    // The sink was called once with n = 1, which it answers with 101.
    EXPECT_EQ(101, sum);
    EXPECT_EQ(4, s->calls.load());
    EXPECT_EQ(u"later", s->lastText);
    // This call comes from a thread of the host that is not serving our call, so it is not served
    // on the thread that waits here.
    EXPECT_NE(std::this_thread::get_id(), s->lastThread);
    // The host's proxy held a reference; letting go of it gives that back.
    EXPECT_GT(s->Refs(), 1);
    ASSERT_EQ(S_OK, hub->Unsubscribe());
    // The one reference left is the test's own; the host's goes back some time after Unsubscribe
    // returns.
    EXPECT_TRUE(qv::test::WaitUntil([&] { return s->Refs() == 1; }, 3000));
}

TEST_F(RemoteTest, AConnectionPointCallsTheAdvisedSinkBackAcrossProcesses) {
    qv::ComPtr<IRemoteHub> hub;
    ASSERT_EQ(S_OK, CreateHub(hub));
    qv::ComPtr<IConnectionPointContainer> cpc;
    ASSERT_EQ(S_OK, hub.As(cpc));
    qv::ComPtr<IConnectionPoint> cp;
    // IRemoteToken is not an interface the hub fires, so there is no connection point for it and
    // the out pointer must stay empty.
    EXPECT_EQ(CONNECT_E_NOCONNECTION, cpc->FindConnectionPoint(IID_IRemoteToken, cp.put()));
    EXPECT_FALSE(cp);
    ASSERT_EQ(S_OK, cpc->FindConnectionPoint(IID_IRemoteSink, cp.put()));
    IID iid = GUID_NULL;
    ASSERT_EQ(S_OK, cp->GetConnectionInterface(&iid));
    EXPECT_EQ(IID_IRemoteSink, iid);
    qv::ComPtr<IConnectionPointContainer> back;
    ASSERT_EQ(S_OK, cp->GetConnectionPointContainer(back.put()));
    qv::ComPtr<IUnknown> a, b;
    cpc.As(a);
    back.As(b);
    EXPECT_EQ(a.get(), b.get());  // the same object, as one proxy
    // The enumerators stay in their process: asking for one fails plainly.
    qv::ComPtr<IEnumConnections> en;
    EXPECT_EQ(REGDB_E_IIDNOTREG, cp->EnumConnections(en.put()));
    EXPECT_FALSE(en);

    qv::ComPtr<IRemoteSink> sink = Sink::Make<IRemoteSink>();
    auto* s = static_cast<Sink*>(sink.get());
    DWORD cookie = 0;
    ASSERT_EQ(S_OK, cp->Advise(sink.get(), &cookie));
    // Zero must not be given out as a cookie, since callers use it to mean that nothing is
    // advised.
    EXPECT_NE(0u, cookie);
    LONG n = 0;
    EXPECT_EQ(S_OK, hub->get_Advised(&n));
    EXPECT_EQ(1, n);
    struct Case {
        const char16_t* text;
        VARIANT_BOOL fromThread;
    };
    for (const Case& c : {Case{u"during", VARIANT_FALSE}, Case{u"from a thread", VARIANT_TRUE}}) {
        BSTR t = SysAllocString(c.text);
        LONG answer = 0;
        EXPECT_EQ(S_OK, hub->FireAdvised(cookie, t, c.fromThread, &answer));
        SysFreeString(t);
        // The hub passes 7, and the sink answers 7 + 100.
        EXPECT_EQ(107, answer);
        EXPECT_EQ(c.text, s->lastText);
        // Inside the call: served on the thread that waits for its answer.
        EXPECT_EQ(c.fromThread == VARIANT_FALSE, s->lastThread == std::this_thread::get_id());
    }
    EXPECT_EQ(2, s->calls.load());
    LONG answer = 0;
    // A cookie that was never handed out is refused. The sink's calls were counted just above,
    // before this attempt.
    EXPECT_EQ(CONNECT_E_NOCONNECTION, hub->FireAdvised(cookie + 1000, nullptr, VARIANT_FALSE, &answer));
    EXPECT_GT(s->Refs(), 1);
    ASSERT_EQ(S_OK, cp->Unadvise(cookie));
    // The first Unadvise ended the connection, so the same cookie is unknown the second time
    // instead of quietly succeeding.
    EXPECT_EQ(CONNECT_E_NOCONNECTION, cp->Unadvise(cookie));
    EXPECT_EQ(S_OK, hub->get_Advised(&n));
    EXPECT_EQ(0, n);
    // The host's proxy of the sink went with the connection.
    EXPECT_TRUE(qv::test::WaitUntil([&] { return s->Refs() == 1; }, 3000));
}

// The client's echo: hands back a plain copy of what it is given.
class Echoer final : public qv::ComObject<Echoer, qv::DispatchImpl<Echoer, IRemoteEcho>> {
public:
    HRESULT Echo(VARIANT value, VARIANT* back) override {
        if (!back) return E_POINTER;
        // For an object VariantCopy adds a reference to the copy, so back owns one of its own
        // whatever becomes of value. It clears the target first, so back must be a valid variant
        // on entry.
        return VariantCopy(back, &value);
    }
    // Adding a reference and releasing it again yields the current count. References held by the
    // host can go at any moment, so tests poll this for an expected value.
    long Refs() { AddRef(); return static_cast<long>(Release()); }

private:
    ~Echoer() override = default;
};

// Whether v holds the object whose identity is self.
bool Holds(const VARIANT& v, IUnknown* self) {
    // Both kinds of object share the same place in the union, so punkVal serves for either. A null
    // pointer counts as not holding the object.
    if ((v.vt != VT_DISPATCH && v.vt != VT_UNKNOWN) || !v.punkVal) return false;
    qv::ComPtr<IUnknown> id;
    v.punkVal->QueryInterface(IID_IUnknown, id.put_void());
    // Only the IUnknown pointers can be compared: interface pointers of one object may differ from
    // each other. The reference taken for the comparison goes with id.
    return id.get() == self;
}

TEST_F(RemoteTest, TheClientsOwnObjectHandedBackIsNeverLost) {
    qv::ComPtr<IRemoteHub> hub;
    ASSERT_EQ(S_OK, CreateHub(hub));
    qv::ComPtr<IDispatch> disp;
    ASSERT_EQ(S_OK, hub.As(disp));
    qv::ComPtr<IRemoteEcho> mine = Echoer::Make<IRemoteEcho>();
    qv::ComPtr<IUnknown> self;
    mine.As(self);
    struct Case {
        const char* name;
        std::function<HRESULT(VARIANT&, VARIANT*)> call;
    };
    const Case cases[] = {
        {"through the vtable", [&](VARIANT& v, VARIANT* back) { return hub->Echo(v, back); }},
        {"through IDispatch::Invoke",
         [&](VARIANT& v, VARIANT* back) {
             DISPPARAMS dp{&v, nullptr, 1, 0};
             return disp->Invoke(DISPID_IRemoteHub_Echo, IID_NULL, 0, DISPATCH_METHOD, &dp, back, nullptr, nullptr);
         }},
        {"kept by an earlier call and let go of as it returns",
         [&](VARIANT& v, VARIANT* back) {
             // Swap leaves v in the host and returns what it kept before. The first call must
             // therefore return empty, and the second, given an empty variant, gets the object
             // back and leaves the host with nothing for the next round.
             VARIANT none, before;
             VariantInit(&none);
             VariantInit(&before);
             HRESULT hr = hub->Swap(v, &before);
             bool empty = before.vt == VT_EMPTY;
             VariantClear(&before);
             // Finding something kept means an earlier round left it behind. It is reported as a
             // failure of its own, so the round counts as lost.
             if (FAILED(hr) || !empty) return FAILED(hr) ? hr : E_UNEXPECTED;
             return hub->Swap(none, back);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int lost = 0;
        // The rounds follow one another without a pause, so a new round may send the object while
        // the host's releases from the round before are still on their way.
        for (int i = 0; i < 1000; ++i) {
            VARIANT v, back;
            VariantInit(&back);
            v.vt = VT_DISPATCH;
            // The variant only borrows the pointer: no reference is added, so v must not be
            // cleared, unlike back.
            v.pdispVal = mine.get();
            HRESULT hr = c.call(v, &back);
            // A round is lost when the call fails, and also when it succeeds with something other
            // than this very object.
            lost += hr != S_OK || !Holds(back, self.get());
            VariantClear(&back);
        }
        EXPECT_EQ(0, lost);
    }
    // Every reference the host held goes back.
    auto* echo = static_cast<Echoer*>(mine.get());
    // This pointer is a reference too. It has to go first, or the count could never fall to the
    // single one held by mine.
    self.reset();
    EXPECT_TRUE(qv::test::WaitUntil([&] { return echo->Refs() == 1; }, 3000)) << echo->Refs();
}

TEST_F(RemoteTest, TheHostsObjectEchoedByACallbackIsNeverLost) {
    qv::ComPtr<IRemoteHub> hub;
    ASSERT_EQ(S_OK, CreateHub(hub));
    qv::ComPtr<IRemoteEcho> echo = Echoer::Make<IRemoteEcho>();
    for (VARIANT_BOOL byName : {VARIANT_FALSE, VARIANT_TRUE}) {
        SCOPED_TRACE(byName ? "by name" : "through the vtable");
        // Starts at a value no count can have, so a result that was never written is not taken for
        // zero losses.
        LONG lost = -1;
        // The roles are turned round here: the host's own tokens travel to the client's echo and
        // back, a thousand times, called through the vtable or by name.
        ASSERT_EQ(S_OK, hub->EchoToken(echo.get(), 1000, byName, &lost));
        EXPECT_EQ(0, lost);
    }
    // Neither side keeps what the other handed back.
    LONG n = -1;
    EXPECT_TRUE(qv::test::WaitUntil([&] { return SUCCEEDED(hub->get_LiveTokens(&n)) && n == 0; }, 3000)) << n;
    EXPECT_TRUE(qv::test::WaitUntil([&] { return static_cast<Echoer*>(echo.get())->Refs() == 1; }, 3000));
}

// Holds five tokens and a sink, says so, and waits to be killed.
QV_CHILD(hold_tokens) {
    qv::ComPtr<IRemoteHub> hub;
    if (FAILED(CreateHub(hub))) return 10;
    std::vector<qv::ComPtr<IRemoteToken>> tokens(5);
    for (auto& t : tokens)
        if (FAILED(hub->MakeToken(1, t.put()))) return 11;
    qv::ComPtr<IRemoteSink> sink = Sink::Make<IRemoteSink>();
    LONG sum;
    // A count of 0 registers the sink without calling it, so the host holds a reference into this
    // process when it is killed.
    if (FAILED(hub->Subscribe(sink.get(), 0, &sum))) return 12;
    printf("ready\n");
    // Output to a pipe is held in a buffer, and this process never exits by itself to flush it.
    // Without this the parent would wait in vain for "ready".
    fflush(stdout);
    for (;;) pause();
}

TEST_F(RemoteTest, KilledClientsReferencesAreReleased) {
    qv::ComPtr<IRemoteHub> hub;
    ASSERT_EQ(S_OK, CreateHub(hub));
    qv::test::Child c = qv::test::StartChild("hold_tokens", {}, true);
    LONG n = 0;
    ASSERT_TRUE(qv::test::WaitUntil([&] { return c.Output() == "ready\n"; }, 20000));
    ASSERT_EQ(S_OK, hub->get_LiveTokens(&n));
    // All five belong to the child; this process has made none.
    EXPECT_EQ(5, n);
    // The child gets no chance to release anything, so the host has to notice the lost connection
    // and give back the five tokens itself.
    c.Kill();
    EXPECT_TRUE(qv::test::WaitUntil([&] { return SUCCEEDED(hub->get_LiveTokens(&n)) && n == 0; }, 5000)) << n;
    // The dead client's sink fails at once and is dropped.
    LONG sum = -1;
    BSTR t = SysAllocString(u"anyone?");
    // A dead sink is no failure of the call: it adds no answer to the sum, which is why that must
    // be 0 and not the initial -1.
    EXPECT_EQ(S_OK, hub->FireFromThread(t, &sum));
    SysFreeString(t);
    EXPECT_EQ(0, sum);
    ASSERT_EQ(S_OK, hub->get_Sinks(&n));
    EXPECT_EQ(0, n);
}

TEST_F(RemoteTest, DeadHostFailsCallsWithinASecondAndTheNextCreationStartsANewOne) {
    qv::ComPtr<IRemoteHub> hub;
    ASSERT_EQ(S_OK, CreateHub(hub));
    LONG pid = 0;
    ASSERT_EQ(S_OK, hub->ProcessId(&pid));
    HRESULT inCall = S_OK;
    std::chrono::steady_clock::time_point killed, failed;
    // The call would take 20 seconds. The host is killed about 200 ms into it, so an early return
    // can only come from the loss of the connection.
    std::thread caller([&] {
        inCall = hub->Sleep(20000);
        failed = std::chrono::steady_clock::now();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    killed = std::chrono::steady_clock::now();
    ASSERT_EQ(0, kill(pid, SIGKILL));
    // Joining comes before the reads of inCall and failed, which the other thread writes without a
    // lock.
    caller.join();
    EXPECT_EQ(RPC_E_DISCONNECTED, inCall);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(failed - killed).count(), 1000);
    auto t0 = std::chrono::steady_clock::now();
    // The old proxy stays tied to the dead host: it fails at once again and does not move over to
    // a new host. Only a new creation does that.
    EXPECT_EQ(RPC_E_DISCONNECTED, hub->ProcessId(&pid));
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count(), 1000);
    qv::ComPtr<IRemoteHub> again;
    ASSERT_EQ(S_OK, CreateHub(again));
    LONG pid2 = 0;
    ASSERT_EQ(S_OK, again->ProcessId(&pid2));
    EXPECT_NE(pid, pid2);
    // One start for the first creation and one for the creation after the kill.
    EXPECT_EQ(2u, SurrogateStarts().size());
}

QV_CHILD(concat_once) {
    qv::ComPtr<IRemoteHub> hub;
    if (FAILED(CreateHub(hub))) return 10;
    BSTR a = SysAllocString(u"a"), b = SysAllocString(u"b"), r = nullptr;
    HRESULT hr = hub->Concat(a, b, &r);
    int rc = hr == S_OK && Str(r) == u"ab" ? 0 : 11;
    SysFreeString(a);
    SysFreeString(b);
    SysFreeString(r);
    return rc;
}

TEST_F(RemoteTest, ACallThatDoesNotReturnBlocksNoOtherCall) {
    qv::ComPtr<IRemoteHub> hub;
    ASSERT_EQ(S_OK, CreateHub(hub));
    // The slow call outlasts the bound by far, so a child started slowly on a
    // loaded machine is not taken for a blocked call; it ends at the wake.
    std::thread slow([&] { hub->Sleep(20000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto t0 = std::chrono::steady_clock::now();
    // The child creates the hub in the same host and needs an answer from it while the slow call
    // is still held there. Its creation and its call both have to get through.
    EXPECT_EQ(0, qv::test::RunChild("concat_once", {}, 20000));
    LONG pid;
    EXPECT_EQ(S_OK, hub->ProcessId(&pid));  // this process, another thread
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count(), 5000);
    // Ends the sleep early, so the join returns soon instead of after the rest of the 20 seconds.
    EXPECT_EQ(S_OK, hub->Wake());
    slow.join();
}

// ---- the wire, straight on the socket ------------------------------------------------
std::string SocketPath() { return qv::rpc::ServerFolder() + "/7A3C2B10-5D4E-4F60-8A1B-2C3D4E5F6002.sock"; }

// The path is a parameter so that a caller can work it out beforehand, as the test that forks
// does. A negative result means no connection.
int RawConnect(const std::string& p = SocketPath()) { return qv::test::WireConnect(p); }

// The ids are checked for the exact values because the requests below are written by hand and name
// the hub as object 2.
bool HelloWithObject(int fd) {
    // The hub's class object is the session's object 1; the hub it makes, object 2.
    return qv::test::WireHello(fd) && qv::test::WireActivate(fd, CLSID_QvRemoteHub, 7) == 1 &&
           qv::test::WireCreate(fd, 1, IID_IRemoteHub, 8) == 2;
}

// True when the server closed the connection (rather than answering or waiting).
bool ClosedByServer(int fd) {
    char b[64];
    for (;;) {
        // Bytes the server sent before closing are read and dropped. A result of 0 is an orderly
        // end; ECONNRESET is what a close looks like when the other side still had unread bytes.
        ssize_t n = recv(fd, b, sizeof b, 0);
        if (n == 0) return true;
        if (n < 0) return errno == ECONNRESET;
    }
}

TEST_F(RemoteTest, MalformedMessagesCloseOnlyTheirConnection) {
    qv::ComPtr<IRemoteHub> hub;
    ASSERT_EQ(S_OK, CreateHub(hub));
    // Builds a whole frame: the body first, then Finish completes it with the kind and call id 1.
    // The bytes are copied out because the writer goes away with the lambda.
    auto request = [](const std::function<void(qv::rpc::Writer&)>& body, uint8_t kind = qv::rpc::kRequest) {
        qv::rpc::Writer w;
        body(w);
        w.Finish(kind, 1);
        return std::vector<uint8_t>(w.data(), w.data() + w.size());
    };
    // The start of a well-formed request: object, interface, slot and a 32-bit zero. Cases that
    // use it go wrong in the arguments after it, not in the head.
    auto call = [](qv::rpc::Writer& w, uint16_t slot) {
        w.U64(2);  // the hub, as HelloWithObject made it
        w.Guid(IID_IRemoteHub);
        w.U16(slot);
        w.U32(0);
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    {
        // Just a header that announces one byte over the limit. No body follows, so the server has
        // to decide from the header alone.
        qv::rpc::FrameHeader h{qv::rpc::kMaxMessage + 1, qv::rpc::kRequest, 0, 0, 1};
        const auto* p = reinterpret_cast<const uint8_t*>(&h);
        cases.push_back({"larger than the limit", std::vector<uint8_t>(p, p + sizeof h)});
    }
    cases.push_back({"unknown kind", request([](qv::rpc::Writer& w) { w.U32(0); }, 99)});
    // A reply with call id 1 on a connection where the host has no call waiting for an answer.
    cases.push_back({"an answer nobody asked for", request([](qv::rpc::Writer& w) { w.U32(0); }, qv::rpc::kReply)});
    // Ends after 10 bytes, inside the interface identifier that should follow the object id.
    cases.push_back({"truncated request", request([](qv::rpc::Writer& w) { w.U64(1); w.U16(9); })});
    // Announces five entries but carries one bare object id. An entry is an id and a count, 12
    // bytes, so five would need 60 bytes after the announcement and 8 are there.
    cases.push_back({"truncated release", request([](qv::rpc::Writer& w) { w.U32(5); w.U64(1); }, qv::rpc::kRelease)});
    cases.push_back({"text longer than the message", request([&](qv::rpc::Writer& w) {
                         call(w, 15);  // Concat
                         w.U16(VT_BSTR);
                         w.U32(1000);
                     })});
    cases.push_back({"bad value type", request([&](qv::rpc::Writer& w) {
                         call(w, 15);
                         w.U16(VT_USERDEFINED);
                     })});
    // Each value here is well formed, but Concat takes two texts. A type that does not match the
    // declared argument also costs the connection.
    cases.push_back({"argument of the wrong type", request([&](qv::rpc::Writer& w) {
                         call(w, 15);
                         w.U16(VT_I4);
                         w.U32(1);
                         w.U16(VT_I4);
                         w.U32(2);
                     })});
    // The byte after the type says which kind of reference follows. The requests and answers
    // written in these tests use 1 and 2 there; 7 is neither.
    cases.push_back({"bad interface reference", request([&](qv::rpc::Writer& w) {
                         call(w, 17);  // TokenValue
                         w.U16(VT_DISPATCH);
                         w.U8(7);
                     })});
    // Two dimensions of 0x10000 elements make 2^32 cells, or 16 GB of 4-byte values, and none of
    // them is in the message. A product kept in 32 bits would wrap to 0 and look harmless, so the
    // check must count wider.
    cases.push_back({"array of more cells than bytes", request([&](qv::rpc::Writer& w) {
                         call(w, 8);  // RoundTrip
                         w.U16(VT_BSTR);
                         w.U32(0xFFFFFFFFu);
                         w.U16(VT_EMPTY);
                         w.U16(VT_ARRAY);
                         w.U16(VT_I4);
                         w.U16(2);
                         w.U32(0x10000);
                         w.U32(0);
                         w.U32(0x10000);
                         w.U32(0);
                     })});
    // The identifier is sent as 3 bytes where a GUID takes 16. Reading it as a GUID would run past
    // the value.
    cases.push_back({"an interface identifier of the wrong size", request([&](qv::rpc::Writer& w) {
                         w.U64(2);
                         w.Guid(IID_IConnectionPointContainer);
                         w.U16(4);  // FindConnectionPoint
                         w.U32(0);
                         w.U16(VT_BSTR);
                         w.U32(3);
                         w.U8(1);
                         w.U8(2);
                         w.U8(3);
                     })});
    // Each array has one cell, a variant that holds the next array. A level costs just 14 bytes,
    // so the size of a message says little about its depth, and the depth needs a limit of its
    // own.
    cases.push_back({"arrays nested too deeply", request([&](qv::rpc::Writer& w) {
                         call(w, 8);
                         w.U16(VT_BSTR);
                         w.U32(0xFFFFFFFFu);
                         for (int i = 0; i < 12; ++i) {
                             w.U16(VT_ARRAY);
                             w.U16(VT_VARIANT);
                             w.U16(1);
                             w.U32(1);
                             w.U32(0);
                         }
                     })});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets a new connection because the one before has been closed. It says hello
        // first, so that what closes it is the bad message and not a missing greeting.
        int fd = RawConnect();
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(HelloWithObject(fd));
        ASSERT_TRUE(qv::rpc::SendAll(fd, c.bytes.data(), c.bytes.size()));
        EXPECT_TRUE(ClosedByServer(fd));
        close(fd);
        // Every other client goes on as before.
        LONG pid = 0;
        // The proxy's connection is a different one, and it must not notice what happened to the
        // raw one.
        EXPECT_EQ(S_OK, hub->ProcessId(&pid));
    }
    // A peer that never says hello is dropped too (after the handshake time).
}

// A request naming an object as an interface of another of the host's
// objects: refused, and the connection serves on.
TEST_F(RemoteTest, AnObjectSentAsAnotherInterfaceIsRefused) {
    qv::ComPtr<IRemoteHub> hub;
    ASSERT_EQ(S_OK, CreateHub(hub));
    int fd = RawConnect();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(HelloWithObject(fd));
    // Increased before each request, so these ids do not repeat the 7 and 8 that HelloWithObject
    // used on this connection.
    uint32_t callId = 20;
    auto head = [](qv::rpc::Writer& w, uint16_t slot) {
        w.U64(2);  // the hub
        w.Guid(IID_IRemoteHub);
        w.U16(slot);
        w.U32(0);
    };
    // A token of this connection's, for the host to be handed back.
    qv::rpc::Writer make;
    head(make, 14);  // MakeToken
    make.U16(VT_I4);
    make.U32(5);
    std::vector<uint8_t> body;
    ASSERT_TRUE(qv::test::WireSend(fd, make, qv::rpc::kRequest, ++callId));
    ASSERT_EQ(S_OK, qv::test::WireAnswer(fd, &body));
    // The answer is laid out as a 4-byte code, a mark, a 2-byte type and a reference mark, which
    // puts the reference mark at offset 7. The 8-byte object id follows at 8, so at least 16 bytes
    // are needed.
    ASSERT_GE(body.size(), 16u);
    ASSERT_EQ(1, body[7]);  // code, values' mark, VARIANT type, then a reference to the host's object
    uint64_t token;
    std::memcpy(&token, body.data() + 8, 8);
    struct Case {
        const char* name;
        uint16_t slot;
        uint64_t oid;
        const IID* sentAs;
        bool withCount;  // Subscribe's count follows the sink
        HRESULT expect;
    };
    // What counts is whether the object really has the interface the method declares, not which
    // one the reference names. The hub is no token and a token is no sink, but a token sent as
    // IDispatch is still a token.
    const Case cases[] = {
        {"the hub as the token TokenValue reads", 17, 2, &IID_IRemoteHub, false, E_NOINTERFACE},
        {"a token as the sink Subscribe calls", 10, token, &IID_IRemoteToken, true, E_NOINTERFACE},
        {"a token sent as IDispatch where a token is declared", 17, token, &IID_IDispatch, false, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qv::rpc::Writer w;
        head(w, c.slot);
        w.U16(VT_UNKNOWN);
        w.U8(2);  // the host's own object
        w.U64(c.oid);
        w.Guid(*c.sentAs);
        // Subscribe takes a second argument. Without it the request would be truncated, which
        // closes the connection instead of giving the refusal expected here.
        if (c.withCount) {
            w.U16(VT_I4);
            w.U32(1);
        }
        ASSERT_TRUE(qv::test::WireSend(fd, w, qv::rpc::kRequest, ++callId));
        EXPECT_EQ(c.expect, qv::test::WireAnswer(fd, &body));
        // The connection goes on: a plain call works.
        qv::rpc::Writer concat;
        // Slot 15, Concat, with two proper texts. An answer of S_OK shows that the refused request
        // was read to its end and left the stream at a frame boundary.
        head(concat, 15);
        concat.U16(VT_BSTR);
        concat.Text(u"a");
        concat.U16(VT_BSTR);
        concat.Text(u"b");
        ASSERT_TRUE(qv::test::WireSend(fd, concat, qv::rpc::kRequest, ++callId));
        EXPECT_EQ(S_OK, qv::test::WireAnswer(fd, &body));
    }
    // Closing the connection is what gives back the token made over it; nothing here releases it
    // by a message.
    close(fd);
    LONG n = -1;
    EXPECT_EQ(S_OK, hub->get_Sinks(&n));
    // The refused Subscribe must not have stored the token as a sink.
    EXPECT_EQ(0, n);
    EXPECT_TRUE(qv::test::WaitUntil([&] { return SUCCEEDED(hub->get_LiveTokens(&n)) && n == 0; }, 3000)) << n;
}

// A server answering MakeToken with a reference sent as iid: the object
// behind it has only the interfaces it was sent as.
struct LyingServer {
    int fd;
    IID sentAs;
    // Answers requests until the connection ends, which is how the test stops the thread that runs
    // it. The descriptor is closed by the test, not here.
    void Serve() {
        for (;;) {
            qv::rpc::FrameHeader h;
            std::vector<uint8_t> body;
            if (!qv::rpc::RecvFrame(fd, &h, &body)) return;
            // Other messages, such as releases, expect no answer and are passed over.
            if (h.kind != qv::rpc::kRequest) continue;
            qv::rpc::Reader r(body.data(), body.size());
            r.U64();
            GUID iid = r.Guid();
            uint16_t slot = r.U16();
            qv::rpc::Writer w;
            // Slot 0 is the question whether the object has an interface. It is affirmed for
            // sentAs alone, with no values in the answer.
            if (slot == 0) {
                w.U32(static_cast<uint32_t>(iid == sentAs ? S_OK : E_NOINTERFACE));
                w.U8(0);
            } else {
                // Any other slot is answered as a successful MakeToken: one result, an object
                // reference with id 9 that claims the interface sentAs.
                w.U32(S_OK);
                w.U8(1);
                w.U16(VT_DISPATCH);
                w.U8(1);
                w.U64(9);
                w.Guid(sentAs);
            }
            w.U8(0);  // no error object
            qv::test::WireSend(fd, w, qv::rpc::kReply, h.callId);
        }
    }
};

// This process's end of a multiplexed connection over a socket pair, its
// reader running; the test plays the peer on `peer`.
struct Wire {
    int peer = -1;
    std::shared_ptr<qv::rpc::Session> session;
    std::shared_ptr<qv::rpc::Channel> channel;
    // Must be joined before the Wire goes away: destroying a thread that is still joinable ends
    // the whole process.
    std::thread reader;
};

// Returns nothing because the ASSERT macros need a void function. They leave only this function,
// so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
void OpenWire(Wire& w) {
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
    w.peer = sv[1];
    w.session = std::make_shared<qv::rpc::Session>(true, getpid());
    w.channel = std::make_shared<qv::rpc::Channel>(sv[0], w.session, true);
    // The session knows its channel before the reader starts, so the first message that arrives
    // already finds the two joined.
    w.session->SetMain(w.channel);
    // The thread holds its own reference to the channel, which therefore lives as long as Serve
    // runs.
    w.reader = std::thread([ch = w.channel] { ch->Serve(); });
}

TEST(RemoteWire, AnOutInterfaceTheObjectLacksFailsTheCall) {
    struct Case {
        const char* name;
        const IID* sentAs;
        HRESULT expect;
    };
    const Case cases[] = {
        {"sent as the declared interface", &IID_IRemoteToken, S_OK},
        {"sent as another interface", &IID_IRemoteHub, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Wire wire;
        ASSERT_NO_FATAL_FAILURE(OpenWire(wire));
        auto& s = wire.session;
        const int peerFd = wire.peer;
        LyingServer peer{peerFd, *c.sentAs};
        std::thread server([&] { peer.Serve(); });
        // The server's hub, as a reference to it reads here.
        qv::rpc::Writer ref;
        ref.U8(1);
        ref.U64(1);
        ref.Guid(IID_IRemoteHub);
        // The writer keeps room for a frame header in front of the body, so the reader is placed
        // behind it.
        qv::rpc::Reader r(ref.data() + sizeof(qv::rpc::FrameHeader), ref.bodySize());
        IUnknown* p = s->Get(r);
        ASSERT_NE(nullptr, p);
        qv::ComPtr<IRemoteHub> hub;
        // Takes over the reference that Get returned without adding another; one more would never
        // be released.
        hub.attach(static_cast<IRemoteHub*>(p));
        qv::ComPtr<IRemoteToken> token;
        // In the second case the reference claims IRemoteHub where a token is declared. The object
        // is asked for IRemoteToken, the peer denies it, and the call has to fail instead of
        // handing out a pointer of the wrong type.
        EXPECT_EQ(c.expect, hub->MakeToken(1, token.put()));
        EXPECT_EQ(c.expect == S_OK, static_cast<bool>(token));
        // The proxies go while the session still runs and the peer still reads, so letting go of
        // them meets a working connection.
        token.reset();
        hub.reset();
        s->End();
        wire.reader.join();
        ::shutdown(peerFd, SHUT_RDWR);
        server.join();
        // Closed only after the server thread has ended. Otherwise the number could be reused by
        // another descriptor while that thread still reads from it.
        close(peerFd);
    }
}

// Callers waiting at once on one multiplexed connection: each gets its own
// answer however the peer orders them, and all are let go when it leaves.
TEST(RemoteWire, ManyCallersOnOneConnectionEachGetTheirOwnAnswer) {
    enum class Peer { kAnswersInReverse, kAnswersAsTheyCome, kLeavesUnanswered };
    struct Case {
        const char* name;
        Peer peer;
    };
    const Case cases[] = {
        {"answered last first", Peer::kAnswersInReverse},
        {"answered as they come", Peer::kAnswersAsTheyCome},
        {"the peer leaves", Peer::kLeavesUnanswered},
    };
    constexpr int kCallers = 6;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Wire wire;
        ASSERT_NO_FATAL_FAILURE(OpenWire(wire));
        auto& s = wire.session;
        auto& ch = wire.channel;
        const int peerFd = wire.peer;
        // The peer echoes each request's body back under its call id.
        std::thread peer([&] {
            std::vector<std::pair<uint32_t, std::vector<uint8_t>>> asked;
            auto answer = [&](const std::pair<uint32_t, std::vector<uint8_t>>& a) {
                qv::rpc::Writer w;
                w.Raw(a.second.data(), a.second.size());
                qv::test::WireSend(peerFd, w, qv::rpc::kReply, a.first);
            };
            // Except when answering as they come, the peer says nothing until it holds all six
            // requests. That makes sure six callers wait at the same moment before the answers, or
            // the end, arrive.
            while (asked.size() < static_cast<size_t>(kCallers)) {
                qv::rpc::FrameHeader h;
                std::vector<uint8_t> body;
                if (!qv::rpc::RecvFrame(peerFd, &h, &body)) return;
                asked.emplace_back(h.callId, std::move(body));
                if (c.peer == Peer::kAnswersAsTheyCome) answer(asked.back());
            }
            if (c.peer == Peer::kAnswersInReverse)
                for (auto it = asked.rbegin(); it != asked.rend(); ++it) answer(*it);
            if (c.peer == Peer::kLeavesUnanswered) ::shutdown(peerFd, SHUT_RDWR);
        });
        // Sized before the threads start and not resized, so each caller writes its own element
        // without a lock. E_FAIL stands for a call that never reported.
        std::vector<HRESULT> results(kCallers, E_FAIL);
        std::vector<std::vector<uint8_t>> replies(kCallers);
        std::vector<std::thread> callers;
        for (int i = 0; i < kCallers; ++i)
            callers.emplace_back([&, i] {
                qv::rpc::Writer w;
                // Each caller sends a different number, and the peer echoes it, so an answer
                // delivered to the wrong caller is seen by its value.
                w.U32(0xC0DE0000u + static_cast<uint32_t>(i));
                results[i] = ch->Call(w, qv::rpc::kRequest, &replies[i]);
            });
        for (auto& t : callers) t.join();
        peer.join();
        for (int i = 0; i < kCallers; ++i) {
            SCOPED_TRACE(i);
            if (c.peer == Peer::kLeavesUnanswered) {
                EXPECT_EQ(RPC_E_DISCONNECTED, results[i]);
                continue;
            }
            ASSERT_EQ(S_OK, results[i]);
            // The reply is the body without the frame header: just the four bytes that were sent.
            ASSERT_EQ(4u, replies[i].size());
            uint32_t got = 0;
            std::memcpy(&got, replies[i].data(), 4);
            EXPECT_EQ(0xC0DE0000u + static_cast<uint32_t>(i), got);
        }
        // The session ends and the channel is shut down first, so that the reader's Serve returns
        // and the join does not block.
        s->End();
        ch->Shutdown();
        wire.reader.join();
        close(peerFd);
    }
}

TEST(RemoteWire, CallersServeWhatThePeerSendsBeforeTheirAnswers) {
    // Before each answer the peer releases nothing and calls an object that
    // is not there, and answers only once that call came back: callers that
    // read their own answers still serve both.
    constexpr int kCallers = 6;
    // Round 0 starts the callers together. Later rounds spread them by i * round * 5 ms, so the
    // last one starts after 25 ms in round 1 and after 50 ms in round 2.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Wire wire;
        ASSERT_NO_FATAL_FAILURE(OpenWire(wire));
        const int peerFd = wire.peer;
        std::atomic<int> callbacks{0};
        std::thread peer([&] {
            std::vector<std::pair<uint32_t, std::vector<uint8_t>>> todo;
            uint32_t waitingFor = 0;
            for (int answered = 0; answered < kCallers;) {
                // One callback is out at a time: the next starts only when the previous came back
                // and a request is waiting for its answer.
                if (!waitingFor && !todo.empty()) {
                    // One entry: object 999, one reference. No such object was ever given to the
                    // peer, and the release must pass without ending the connection.
                    qv::rpc::Writer rel;
                    rel.U32(1);
                    rel.U64(999);
                    rel.U32(1);
                    qv::test::WireSend(peerFd, rel, qv::rpc::kRelease, 0);
                    qv::rpc::Writer cb;
                    cb.U64(999);
                    cb.Guid(IID_IRemoteHub);
                    cb.U16(3);
                    cb.U32(0);
                    // Ids from 0x7000 to 0x7005, never 0, because 0 means that no callback is
                    // awaited.
                    waitingFor = 0x7000u + static_cast<uint32_t>(answered);
                    qv::test::WireSend(peerFd, cb, qv::rpc::kRequest, waitingFor);
                }
                qv::rpc::FrameHeader h;
                std::vector<uint8_t> body;
                if (!qv::rpc::RecvFrame(peerFd, &h, &body)) return;
                if (h.kind == qv::rpc::kRequest) {
                    // Further requests may arrive while a callback is still out. They queue here
                    // and are answered in the order they came.
                    todo.emplace_back(h.callId, std::move(body));
                } else if (h.kind == qv::rpc::kReply && h.callId == waitingFor) {
                    ++callbacks;
                    waitingFor = 0;
                    qv::rpc::Writer w;
                    w.Raw(todo.front().second.data(), todo.front().second.size());
                    qv::test::WireSend(peerFd, w, qv::rpc::kReply, todo.front().first);
                    todo.erase(todo.begin());
                    ++answered;
                }
            }
        });
        std::vector<HRESULT> results(kCallers, E_FAIL);
        std::vector<std::vector<uint8_t>> replies(kCallers);
        std::vector<std::thread> callers;
        for (int i = 0; i < kCallers; ++i)
            callers.emplace_back([&, i] {
                // Some come after others got their answers, when none reads.
                if (round > 0) std::this_thread::sleep_for(std::chrono::milliseconds(i * round * 5));
                qv::rpc::Writer w;
                w.U32(0xC0DE0000u + static_cast<uint32_t>(i));
                results[i] = wire.channel->Call(w, qv::rpc::kRequest, &replies[i]);
            });
        for (auto& t : callers) t.join();
        peer.join();
        // Each of the six answers was sent only after one callback had returned.
        EXPECT_EQ(kCallers, callbacks.load());
        for (int i = 0; i < kCallers; ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(S_OK, results[i]);
            ASSERT_EQ(4u, replies[i].size());
            uint32_t got = 0;
            std::memcpy(&got, replies[i].data(), 4);
            EXPECT_EQ(0xC0DE0000u + static_cast<uint32_t>(i), got);
        }
        wire.session->End();
        wire.channel->Shutdown();
        wire.reader.join();
        close(peerFd);
    }
}

// A caller writing a large frame to a peer that reads slowly holds the
// connection's writing for seconds; the thread that gathers started calls'
// answers (and writes what they left queued) keeps serving the others.
TEST(RemoteWire, AWriterWaitingOnASlowPeerHoldsUpNoOtherConnectionsAnswers) {
    Wire slow, fast;
    ASSERT_NO_FATAL_FAILURE(OpenWire(slow));
    ASSERT_NO_FATAL_FAILURE(OpenWire(fast));
    std::atomic<bool> done{false};
    // 8 KB every 10 ms: the socket drains to writable now and then, long
    // before the caller's frame is through.
    std::thread slowPeer([&] {
        // At this pace about 800 KB pass in a second, so the 2 MB and 4 MB frames together take
        // over 7 seconds. The 50 calls on the other connection need little more than one.
        std::vector<uint8_t> buf(8 << 10);
        while (!done.load() && ::recv(slow.peer, buf.data(), buf.size(), 0) > 0) usleep(10000);
    });
    std::thread fastPeer([&] {
        qv::rpc::FrameHeader h;
        std::vector<uint8_t> body;
        while (qv::rpc::RecvFrame(fast.peer, &h, &body)) {
            qv::rpc::Writer w;
            w.Raw(body.data(), body.size());
            if (!qv::test::WireSend(fast.peer, w, qv::rpc::kReply, h.callId)) return;
        }
    });
    // A started call more than the socket holds (the rest queued for the
    // gathering thread), then a caller's larger frame behind it.
    std::vector<uint8_t> big(2u << 20, 0x5A);
    qv::rpc::Writer started;
    started.Raw(big.data(), big.size());
    std::atomic<int> slowAnswers{0};
    // Start returns without waiting for the answer. The callback counts an end without an answer
    // too, so it must run exactly once even though this peer never replies.
    EXPECT_TRUE(slow.channel->Start(started, qv::rpc::kRequest, [&](std::vector<uint8_t>*) { ++slowAnswers; }));
    std::atomic<bool> called{false};
    std::thread caller([&] {
        std::vector<uint8_t> larger(4u << 20, 0xA5), reply;
        qv::rpc::Writer w;
        w.Raw(larger.data(), larger.size());
        // The outcome is left unchecked: the peer goes away under this call. The flag set after it
        // only tells whether the call had returned.
        slow.channel->Call(w, qv::rpc::kRequest, &reply);
        called = true;
    });
    std::mutex mu;
    std::condition_variable cv;
    int answered = 0;
    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE(i);
        qv::rpc::Writer w;
        w.U32(static_cast<uint32_t>(i));
        // The callback runs on another thread, hence the lock. A null reply means that the
        // connection ended, so it wakes the waiter without counting as an answer.
        const bool sent = fast.channel->Start(w, qv::rpc::kRequest, [&](std::vector<uint8_t>* reply) {
            std::lock_guard<std::mutex> l(mu);
            if (reply) ++answered;
            cv.notify_all();
        });
        std::unique_lock<std::mutex> l(mu);
        // The count runs over the whole loop, so round i waits for i + 1. If the call was not
        // sent, the wait is skipped.
        const bool ok = sent && cv.wait_for(l, std::chrono::seconds(2), [&] { return answered == i + 1; });
        // Released before the check and the pause, so a late callback is not held up by this
        // thread.
        l.unlock();
        EXPECT_TRUE(ok);
        if (!ok) break;  // the rest of the test lets everything go
        // Spreads the calls over about a second, so some of them fall at moments when the slow
        // socket has just become writable.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(called.load()) << "the slow peer took the frame before the other connection was tried";
    // The flag is set before the shutdown, which wakes the slow peer from its read and makes the
    // blocked writer fail. Only then can the two joins return.
    done = true;
    ::shutdown(slow.peer, SHUT_RDWR);
    caller.join();
    slowPeer.join();
    EXPECT_TRUE(qv::test::WaitUntil([&] { return slowAnswers.load() == 1; }, 5000));  // told of its end
    for (Wire* w : {&slow, &fast}) {
        w->session->End();
        w->channel->Shutdown();
        w->reader.join();
    }
    // Joined after the channels are shut down, because this peer reads until its connection ends.
    fastPeer.join();
    close(slow.peer);
    close(fast.peer);
}

TEST_F(RemoteTest, MessagesOverTheLimitAreRefusedAndTheConnectionStays) {
    qv::ComPtr<IRemoteHub> hub;
    ASSERT_EQ(S_OK, CreateHub(hub));
    // Filled in place: a text built first and copied costs the megabytes twice.
    auto text = [](size_t bytes, char16_t c) {
        // With a null source the string gets its length but no contents. The size is given in
        // bytes and a character takes 2, so 17 MB are 8,912,896 characters.
        BSTR b = SysAllocStringLen(nullptr, static_cast<UINT>(bytes / 2));
        if (b) std::fill_n(b, bytes / 2, c);
        return b;
    };
    constexpr size_t kMB = 1 << 20;
    // A call larger than the limit does not leave.
    BSTR a = text(17 * kMB, u'a'), b = text(17 * kMB, u'b'), r = nullptr;
    // Two texts of 17 MB make a request of 34 MB. It is refused on this side before anything is
    // sent, so the connection is as good as before.
    EXPECT_EQ(E_OUTOFMEMORY, hub->Concat(a, b, &r));
    EXPECT_EQ(nullptr, r);
    SysFreeString(a);
    SysFreeString(b);
    LONG pid = 0;
    EXPECT_EQ(S_OK, hub->ProcessId(&pid));
    // A call within it whose answer would not be: the call fails, the connection stays.
    BSTR t = text(10 * kMB, u't'), io = text(10 * kMB, u'i'), out = nullptr;
    VARIANT value, vio, outValue;
    VariantInit(&value);
    VariantInit(&vio);
    VariantInit(&outValue);
    vio.vt = VT_BSTR;
    vio.bstrVal = text(5 * kMB, u'v');
    SAFEARRAY* list = nullptr;
    // The request carries 10 + 10 + 5 = 25 MB and fits. The answer would hold the joined text of
    // 20 MB, the reversed one of 10 MB and the old value of 5 MB, 35 MB in all, which is over the
    // limit.
    EXPECT_EQ(E_OUTOFMEMORY, hub->RoundTrip(t, value, nullptr, &io, &vio, &out, &outValue, &list));
    SysFreeString(t);
    SysFreeString(io);
    SysFreeString(out);
    VariantClear(&vio);
    VariantClear(&outValue);
    EXPECT_EQ(S_OK, hub->ProcessId(&pid));
    EXPECT_EQ(0, hub->get_LiveTokens(&pid));
}

TEST(RemoteWire, AnEmptyArrayDecodesWhateverFollowsIt) {
    // 34 x 0 cells as the message's last value: nothing follows, and nothing need.
    SAFEARRAYBOUND b[2] = {{0, 3}, {34, 0x20000}};
    // One dimension has no elements, so there are 34 x 0 = 0 cells, whatever the lower bounds are.
    SAFEARRAY* sa = SafeArrayCreate(VT_I4, 2, b);
    ASSERT_NE(nullptr, sa);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_I4;
    v.parray = sa;
    qv::rpc::Writer w;
    // No session is passed: it matters for object references, and an array of integers has none.
    ASSERT_EQ(S_OK, qv::rpc::PutVariant(w, v, nullptr));
    qv::rpc::Reader r(w.data() + sizeof(qv::rpc::FrameHeader), w.bodySize());
    VARIANT back;
    VariantInit(&back);
    ASSERT_NO_THROW(qv::rpc::GetVariant(r, &back, nullptr));
    // The reader must stand exactly at the end: nothing left over and nothing read beyond.
    EXPECT_TRUE(r.done());
    ASSERT_EQ(VT_ARRAY | VT_I4, back.vt);
    // Both dimensions survive even though there is not a single cell.
    EXPECT_EQ(2u, SafeArrayGetDim(back.parray));
    VariantClear(&back);
    VariantClear(&v);
}

// Frames of every size around the reader's buffer and the body's growth
// step, sent back to back in one write or a few bytes at a time: each is
// read whole, in order, with nothing of its neighbours; then the end. The
// small ones after a large one also bring more of the stream than the
// buffer holds.
TEST(RemoteWire, FramesReadThroughTheBufferKeepTheirBounds) {
    const size_t sizes[] = {0, 1, 100, (16u << 10) - 12, 16u << 10, (16u << 10) + 1, 3, 70000, 200000, 5, 70000, 1, 40000, 5};
    std::vector<uint8_t> stream;
    for (size_t i = 0; i < std::size(sizes); ++i) {
        qv::rpc::Writer w;
        // The pattern depends on the frame and on the position: frame 1 starts at 31, frame 2 at
        // 62. A byte from a neighbour or from a shifted position therefore does not match.
        for (size_t k = 0; k < sizes[i]; ++k) w.U8(static_cast<uint8_t>(i * 31 + k));
        w.Finish(qv::rpc::kRequest, static_cast<uint32_t>(100 + i));
        stream.insert(stream.end(), w.data(), w.data() + w.size());
    }
    // Once everything in a single write, then two odd sizes whose cuts fall at ever different
    // places, inside headers as well as bodies.
    for (size_t piece : {stream.size(), size_t{7}, size_t{4093}}) {
        SCOPED_TRACE("sent " + std::to_string(piece) + " bytes at a time");
        int sv[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
        // Sending needs a thread of its own. The bodies alone come to about 429 KB, and a write
        // larger than the socket can hold blocks until somebody reads.
        std::thread sender([&] {
            for (size_t at = 0; at < stream.size(); at += piece)
                if (!qv::rpc::SendAll(sv[0], stream.data() + at, std::min(piece, stream.size() - at))) break;
            ::shutdown(sv[0], SHUT_WR);
        });
        // One reader for the whole stream: it may already hold bytes of the next frames, which a
        // new reader for each frame would lose.
        qv::rpc::FrameReader reader(sv[1]);
        for (size_t i = 0; i < std::size(sizes); ++i) {
            qv::rpc::FrameHeader h{};
            std::vector<uint8_t> body;
            ASSERT_TRUE(reader.Next(&h, &body)) << "frame " << i;
            EXPECT_EQ(100 + i, h.callId);
            ASSERT_EQ(sizes[i], body.size()) << "frame " << i;
            // Wrong bytes are counted and checked once per frame, so a shifted body gives one
            // failure instead of thousands.
            size_t wrong = 0;
            for (size_t k = 0; k < body.size(); ++k) wrong += body[k] != static_cast<uint8_t>(i * 31 + k);
            EXPECT_EQ(0u, wrong) << "frame " << i;
        }
        qv::rpc::FrameHeader h{};
        std::vector<uint8_t> body;
        // The sender has shut down its side and nothing is left, so the end of the stream reads as
        // no frame and not as an error.
        EXPECT_FALSE(reader.Next(&h, &body));
        sender.join();
        ::close(sv[0]);
        ::close(sv[1]);
    }
}

// A head over the limit is refused before any of its body is read; a body
// the stream ends inside of is no frame.
TEST(RemoteWire, TheBufferedReaderKeepsTheLimitsAndTheEnd) {
    struct Case {
        const char* name;
        uint32_t announced;
        size_t sent;  // body bytes before the end
        uint32_t limit;
        bool throws;
    };
    // The second case passes the largest possible limit and still must throw, so a caller's limit
    // can lower the message limit but not raise it. The last two stop after 40 of 100 and 100000
    // of 300000 bytes.
    const Case cases[] = {
        {"over the given limit", qv::rpc::kHelloSize + 1, 0, qv::rpc::kHelloSize, true},
        {"over the message limit", qv::rpc::kMaxMessage + 1, 0, UINT32_MAX, true},
        {"ends inside a small body", 100, 40, qv::rpc::kMaxMessage, false},
        {"ends inside a large body", 300000, 100000, qv::rpc::kMaxMessage, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int sv[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
        std::thread sender([&] {
            qv::rpc::FrameHeader h{c.announced, qv::rpc::kRequest, 0, 0, 1};
            std::vector<uint8_t> part(c.sent, 0x5A);
            if (qv::rpc::SendAll(sv[0], &h, sizeof h)) qv::rpc::SendAll(sv[0], part.data(), part.size());
            ::shutdown(sv[0], SHUT_WR);
        });
        qv::rpc::FrameReader reader(sv[1]);
        qv::rpc::FrameHeader h{};
        std::vector<uint8_t> body;
        // The two endings differ on purpose: a size over the limit breaks the protocol and throws,
        // while a stream that stops early just returns false.
        if (c.throws) EXPECT_THROW(reader.Next(&h, &body, c.limit), qv::rpc::WireError);
        else EXPECT_FALSE(reader.Next(&h, &body, c.limit));
        sender.join();
        ::close(sv[0]);
        ::close(sv[1]);
    }
}

TEST_F(RemoteTest, APeerOfAnotherUserIsRefused) {
    // The rule itself is checked for any user. What follows needs a real peer with another uid,
    // which only root can start.
    EXPECT_TRUE(qv::rpc::PeerAllowed(geteuid()));
    EXPECT_FALSE(qv::rpc::PeerAllowed(geteuid() + 1));
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer under another uid";
    qv::ComPtr<IRemoteHub> hub;
    ASSERT_EQ(S_OK, CreateHub(hub));
    // Open the folder so that the other user reaches the socket at all.
    std::string folder = qv::rpc::ServerFolder();
    std::string path = SocketPath();
    // With the folders and the socket open to everyone, the file permissions no longer keep the
    // other user out, so the refusal has to come from the check of the peer's uid.
    chmod(root().c_str(), 0755);
    chmod((root() + "/run").c_str(), 0755);
    chmod(folder.c_str(), 0777);
    chmod(path.c_str(), 0777);
    pid_t p = fork();
    if (p == 0) {
        // The group changes first: after the uid is given up the process may no longer change its
        // group.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(20);
        int fd = RawConnect(path);
        if (fd < 0) _exit(21);
        // Connecting has to work, and it is the hello that must go unanswered. The exit codes keep
        // these apart: 20 for no change of user, 21 for no connection, 22 for a hello that was
        // accepted.
        bool refused = !qv::test::WireHello(fd);
        // _exit leaves without running the exit handlers and flushing the buffers copied from the
        // parent test process.
        _exit(refused ? 0 : 22);
    }
    int st = 0;
    ASSERT_EQ(p, waitpid(p, &st, 0));
    chmod(folder.c_str(), 0700);
    EXPECT_TRUE(WIFEXITED(st));
    EXPECT_EQ(0, WEXITSTATUS(st));
}

TEST(RemoteProcesses, DescendantsAreRecognised) {
    DWORD self = static_cast<DWORD>(getpid());
    // The first argument is the process in question and the second the possible ancestor; a
    // process counts as its own descendant.
    EXPECT_TRUE(qv::rpc::IsSameOrDescendant(self, self));
    EXPECT_FALSE(qv::rpc::IsSameOrDescendant(self, static_cast<DWORD>(getppid()) + 100000));
    EXPECT_TRUE(qv::rpc::IsSameOrDescendant(self, static_cast<DWORD>(getppid())));
    pid_t c = fork();
    if (c == 0) {
        // The child stays alive until it is killed, so its place below this process can be looked
        // up.
        pause();
        _exit(0);
    }
    EXPECT_TRUE(qv::rpc::IsSameOrDescendant(static_cast<DWORD>(c), self));
    EXPECT_FALSE(qv::rpc::IsSameOrDescendant(self, static_cast<DWORD>(c)));
    kill(c, SIGKILL);
    // Collects the killed child, which would otherwise stay behind as a zombie.
    waitpid(c, nullptr, 0);
}

// Calls with callbacks from four threads for the given seconds; 0 when
// every call came back right.
QV_CHILD(stress) {
    // The run time comes from the first argument, with 2 seconds when there is none.
    int seconds = args.empty() ? 2 : std::atoi(args[0].c_str());
    qv::ComPtr<IRemoteHub> hub;
    if (FAILED(CreateHub(hub))) return 10;
    std::atomic<int> bad{0};
    std::atomic<long> calls{0};
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([&, t] {
            // Each thread has its own sink and connection point, but all four share the one hub
            // proxy, so their calls overlap on it.
            qv::ComPtr<IRemoteSink> sink = Sink::Make<IRemoteSink>();
            qv::ComPtr<IConnectionPointContainer> cpc;
            qv::ComPtr<IConnectionPoint> cp;
            if (FAILED(hub.As(cpc)) || FAILED(cpc->FindConnectionPoint(IID_IRemoteSink, cp.put()))) ++bad;
            for (long i = 0; std::chrono::steady_clock::now() < until; ++i) {
                // The text carries the thread's number: thread 2 must get back "t2!", so an answer
                // meant for another thread is counted as wrong.
                std::u16string x = u"t" + std::u16string(1, static_cast<char16_t>(u'0' + t));
                BSTR a = SysAllocString(x.c_str()), b = SysAllocString(u"!"), r = nullptr;
                if (hub->Concat(a, b, &r) != S_OK || Str(r) != x + u"!") ++bad;
                SysFreeString(a);
                SysFreeString(b);
                SysFreeString(r);
                LONG sum = 0;
                // Callbacks are mixed in on every sixteenth round, starting with the first, so
                // that even a slow run makes some.
                if (i % 16 == 0) {
                    // One call with n = 0 is answered with 100.
                    if (hub->Subscribe(sink.get(), 1, &sum) != S_OK || sum != 100) ++bad;
                    BSTR f = SysAllocString(u"x");
                    if (FAILED(hub->FireFromThread(f, &sum))) ++bad;
                    // The same through the connection point: inside the call and from the host's thread.
                    DWORD cookie = 0;
                    // A connection point that could not be found at the start is counted here
                    // again, not called through.
                    if (!cp || cp->Advise(sink.get(), &cookie) != S_OK) {
                        ++bad;
                    } else {
                        for (VARIANT_BOOL fromThread : {VARIANT_FALSE, VARIANT_TRUE})
                            if (hub->FireAdvised(cookie, f, fromThread, &sum) != S_OK || sum != 107) ++bad;
                        if (cp->Unadvise(cookie) != S_OK) ++bad;
                    }
                    SysFreeString(f);
                }
                ++calls;
            }
        });
    for (auto& t : ts) t.join();
    // The threads' own references to their sinks are gone by now; this lets go of the ones the
    // host still holds from Subscribe.
    hub->Unsubscribe();
    printf("%ld\n", calls.load());
    // The count of calls is printed in either case; the exit code says whether any went wrong,
    // apart from the 10 for a failed creation.
    return bad.load() ? 11 : 0;
}

TEST_F(RemoteTest, FourClientsWithFourThreadsLoseNoCall) {
    qv::ComPtr<IRemoteHub> hub;
    ASSERT_EQ(S_OK, CreateHub(hub));  // the host runs before the clients start
    std::vector<qv::test::Child> kids;
    // All four are started before the first is waited for, so that their calls meet in the host.
    for (int i = 0; i < 4; ++i) kids.push_back(qv::test::StartChild("stress", {"3"}, true));
    for (auto& k : kids) {
        EXPECT_EQ(0, k.Wait(60000));
        // A client that made no call at all would also report no wrong one, so the printed count
        // has to be above zero.
        EXPECT_GT(std::atol(k.Output().c_str()), 0);
    }
}

}  // namespace
