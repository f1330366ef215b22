// Objects that travel by value (the fixture's value and its stray, left off
// the allow-list) and plain objects: between threads through a stream and
// the global interface table, and to the test surrogate and back.
#include <thread>
#include "com/owners.h"
#include "remote_support.h"

using namespace remote;

namespace {

qv::ComPtr<IRemoteValue> NewValue(REFCLSID cls, const char16_t* text) {
    qv::ComPtr<IRemoteValue> v;
    EXPECT_EQ(S_OK, CoCreateInstance(cls, nullptr, CLSCTX_INPROC_SERVER, IID_IRemoteValue, v.put_void()));
    if (v) v->put_Text(qv::Bstr(text));
    return v;
}

std::u16string TextOf(IRemoteValue* v) {
    qv::Bstr t;
    v->get_Text(t.put());
    return t.str();
}

LONG CopiesOf(IRemoteValue* v) {
    LONG n = -1;
    v->get_Copies(&n);
    return n;
}

// Runs f on a thread of its own in the multithreaded apartment.
template <class F> void OnAnotherThread(F&& f) {
    std::thread([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        f();
        CoUninitialize();
    }).join();
}

using ByValueTest = qv::test::ComTest;

TEST_F(ByValueTest, AnotherThreadGetsTheObjectItselfOrACopyOfWhatTravelsByValue) {
    qv::ComPtr<IStream> plain;
    plain.attach(SHCreateMemStream(nullptr, 0));
    auto value = NewValue(CLSID_QvRemoteValue, u"abc");
    auto stray = NewValue(CLSID_QvRemoteStray, u"xyz");
    IStream *forPlain = nullptr, *forValue = nullptr, *forStray = nullptr;
    ASSERT_EQ(S_OK, CoMarshalInterThreadInterfaceInStream(IID_IStream, plain.get(), &forPlain));
    ASSERT_EQ(S_OK, CoMarshalInterThreadInterfaceInStream(IID_IRemoteValue, value.get(), &forValue));
    ASSERT_EQ(S_OK, CoMarshalInterThreadInterfaceInStream(IID_IRemoteValue, stray.get(), &forStray));
    value->put_Text(qv::Bstr(u"later"));
    qv::ComPtr<IStream> gotPlain;
    qv::ComPtr<IRemoteValue> gotValue, gotStray;
    HRESULT hrPlain = E_FAIL, hrValue = E_FAIL, hrStray = S_OK;
    OnAnotherThread([&] {
        hrPlain = CoGetInterfaceAndReleaseStream(forPlain, IID_IStream, gotPlain.put_void());
        hrValue = CoGetInterfaceAndReleaseStream(forValue, IID_IRemoteValue, gotValue.put_void());
        hrStray = CoGetInterfaceAndReleaseStream(forStray, IID_IRemoteValue, gotStray.put_void());
    });
    EXPECT_EQ(S_OK, hrPlain);
    EXPECT_EQ(plain.get(), gotPlain.get());
    ASSERT_EQ(S_OK, hrValue);
    EXPECT_NE(value.get(), gotValue.get());
    EXPECT_EQ(u"abc", TextOf(gotValue.get()));
    EXPECT_EQ(1, CopiesOf(gotValue.get()));
    // A class its module did not put on the allow-list is never made from a stream.
    EXPECT_EQ(CO_E_CLASS_DISALLOWED, hrStray);
    EXPECT_FALSE(gotStray);
    EXPECT_EQ(E_INVALIDARG, CoMarshalInterThreadInterfaceInStream(IID_IStream, nullptr, &forPlain));
}

TEST_F(ByValueTest, TheGlobalTableHandsOutItsEntriesOnAnyThreadUntilRevoked) {
    qv::ComPtr<IGlobalInterfaceTable> git;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable,
                                     git.put_void()));
    qv::ComPtr<IStream> plain;
    plain.attach(SHCreateMemStream(nullptr, 0));
    auto value = NewValue(CLSID_QvRemoteValue, u"kept");
    DWORD plainCookie = 0, valueCookie = 0, none = 0;
    ASSERT_EQ(S_OK, git->RegisterInterfaceInGlobal(plain.get(), IID_IStream, &plainCookie));
    ASSERT_EQ(S_OK, git->RegisterInterfaceInGlobal(value.get(), IID_IRemoteValue, &valueCookie));
    EXPECT_EQ(E_NOINTERFACE, git->RegisterInterfaceInGlobal(plain.get(), IID_IRemoteValue, &none));
    EXPECT_NE(plainCookie, valueCookie);
    value->put_Text(qv::Bstr(u"changed"));
    qv::ComPtr<IStream> gotPlain;
    qv::ComPtr<IRemoteValue> first, second;
    OnAnotherThread([&] {
        qv::ComPtr<IGlobalInterfaceTable> same;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable,
                                         same.put_void()));
        EXPECT_EQ(S_OK, same->GetInterfaceFromGlobal(plainCookie, IID_IStream, gotPlain.put_void()));
        EXPECT_EQ(S_OK, same->GetInterfaceFromGlobal(valueCookie, IID_IRemoteValue, first.put_void()));
        EXPECT_EQ(S_OK, same->GetInterfaceFromGlobal(valueCookie, IID_IRemoteValue, second.put_void()));
    });
    EXPECT_EQ(plain.get(), gotPlain.get());
    // Each fetch is a new copy of what was registered.
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(u"kept", TextOf(first.get()));
    EXPECT_EQ(u"kept", TextOf(second.get()));

    EXPECT_EQ(S_OK, git->RevokeInterfaceFromGlobal(plainCookie));
    EXPECT_EQ(E_INVALIDARG, git->RevokeInterfaceFromGlobal(plainCookie));
    EXPECT_EQ(E_INVALIDARG, git->GetInterfaceFromGlobal(plainCookie, IID_IStream, gotPlain.put_void()));
    EXPECT_EQ(S_OK, git->RevokeInterfaceFromGlobal(valueCookie));
}

TEST_F(RemoteTest, AValueCrossesToTheHostAndBackAsCopiesAndAStrayAsNothing) {
    qv::ComPtr<IRemoteHub> hub;
    ASSERT_EQ(S_OK, CreateHub(hub));
    auto value = NewValue(CLSID_QvRemoteValue, u"across");
    auto stray = NewValue(CLSID_QvRemoteStray, u"lost");
    for (bool isStray : {false, true}) {
        SCOPED_TRACE(isStray ? "stray" : "value");
        qv::Variant in = qv::Variant::Dispatch(qv::ComPtr<IDispatch>((isStray ? stray : value).As<IDispatch>()).get());
        qv::Variant back;
        ASSERT_EQ(S_OK, hub->Echo(in.v, back.put()));
        qv::ComPtr<IRemoteValue> got;
        if (back.v.vt == VT_DISPATCH && back.v.pdispVal) back.v.pdispVal->QueryInterface(IID_IRemoteValue, got.put_void());
        if (isStray) {
            EXPECT_FALSE(got);
            continue;
        }
        ASSERT_TRUE(got);
        // Made in the host from the client's bytes, then here from the host's.
        EXPECT_EQ(2, CopiesOf(got.get()));
        EXPECT_EQ(u"across", TextOf(got.get()));
        EXPECT_NE(value.get(), got.get());
    }
}

}  // namespace
