// The transport descriptor: its plain class directly, its COM class by
// ProgID as a script reaches it.
#include <gtest/gtest.h>
#include <string>
#include "TransDesc.h"
#include "TransportDescriptor.h"
#include "common/CPComPtr.h"
#include "common/CPException.h"
#include "qvtest.h"
#include "script.h"

namespace {

using transdesc::TransportDescriptor;
using TransDescTest = qv::test::RootTest;

TEST(TransportDescriptor, StartsUnsetAndKeepsWhatASetterStoresFirst) {
    TransportDescriptor td;
    EXPECT_EQ(SERV_NOT_SET, td.Serv());
    EXPECT_EQ(METH_NOT_SET, td.Meth());
    for (const std::u16string* text : {&td.Address(), &td.Protocol(), &td.Session(), &td.SessionID(), &td.JobURI()})
        EXPECT_TRUE(text->empty());

    td.Set(u"http://127.0.0.1:1/a", u"soap", ISOURCE, API_PUSH);
    td.SetSession(u"s1");
    td.SetSessionID(u"id1");
    td.SetJobURI(u"job1");

    // An empty address is refused after all four are stored.
    try {
        td.Set(u"", u"raw", SIMPLE_OUT, PUSH);
        ADD_FAILURE() << "empty address accepted";
    } catch (const CPException& e) {
        EXPECT_EQ(TD_E_NULLPARAMETER, e.code());
        EXPECT_STREQ("NULL PARAMETER: mAddress", e.what());
    }
    EXPECT_EQ(u"", td.Address());
    EXPECT_EQ(u"raw", td.Protocol());
    EXPECT_EQ(SIMPLE_OUT, td.Serv());
    EXPECT_EQ(PUSH, td.Meth());

    EXPECT_THROW(td.SetSession(u""), CPException);
    EXPECT_EQ(u"", td.Session());
    EXPECT_THROW(td.SetJobURI(u""), CPException);
    EXPECT_EQ(u"", td.JobURI());
    // The session id alone is checked before it is stored.
    EXPECT_THROW(td.SetSessionID(u""), CPException);
    EXPECT_EQ(u"id1", td.SessionID());
}

TEST(TransportDescriptor, ContentsNameEveryKindAndMethod) {
    struct Case {
        int serv;
        int meth;
        const char16_t* servText;
        const char16_t* methText;
    };
    const Case cases[] = {
        {ISINK, PULL, u"ISink", u"Pull"},           {ISOURCE, PUSH, u"ISource", u"Push"},
        {SIMPLE_IN, API_PULL, u"Simple_In", u"Api_Pull"}, {SIMPLE_OUT, API_PUSH, u"Simple_Out", u"Api_Push"},
        {SERV_NOT_SET, METH_NOT_SET, u"Serv_not_set", u"Meth_not_set"}, {7, 9, u"", u""},
    };
    for (const Case& c : cases) {
        TransportDescriptor td;
        td.Set(u"addr", u"proto", static_cast<SERVTYPE>(c.serv), static_cast<DATAMETHOD>(c.meth));
        std::u16string expected = std::u16string(u"hello\nContents of TransportDescriptor are now: \n\nmAddress: addr") +
                                  u"\nmProtocol: proto\nmServType: " + c.servText + u"\nmDataMethod: " + c.methText;
        EXPECT_EQ(expected, td.Contents(u"hello")) << c.serv;
    }
}

TEST_F(TransDescTest, AScriptSetsAndReadsTheDescriptor) {
    qv::test::ExpectClassRegistered({.clsid = &CLSID_TransportDescriptorWrapper,
                                     .description = u"TransportDescriptorWrapper Class",
                                     .progId = u"RADIZ.TransportDescriptorServer.1",
                                     .versionIndependent = u"RADIZ.TransportDescriptorServer", .threading = u"Apartment",
                                     .appId = &APPID_TransDescApp, .typeLib = &LIBID_TransDescLib, .module = "qvliTransDesc"});
    qv::ComPtr<IUnknown> obj;
    ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_TransportDescriptorWrapper, obj));
    qv::test::Script s(obj.get());
    EXPECT_EQ(-1, s.Number(u"getServ"));
    EXPECT_EQ(-1, s.Number(u"getMeth"));
    EXPECT_EQ(u"", s.Text(u"getAddress", qv::test::Args(), nullptr, DISPATCH_METHOD));

    EXPECT_EQ(S_OK, s.Call(u"set", qv::test::Args().Text(u"http://127.0.0.1/x").Text(u"soap").I4(ISINK).I4(API_PULL)));
    EXPECT_EQ(u"http://127.0.0.1/x", s.Text(u"getAddress", qv::test::Args(), nullptr, DISPATCH_METHOD));
    EXPECT_EQ(u"soap", s.Text(u"getProtocol", qv::test::Args(), nullptr, DISPATCH_METHOD));
    EXPECT_EQ(ISINK, s.Number(u"getServ"));
    EXPECT_EQ(API_PULL, s.Number(u"getMeth"));
    EXPECT_EQ(S_OK, s.Call(u"display", qv::test::Args().Text(u"now")));

    // Refused values answer the descriptor's own code through the typed interface too.
    qv::ComPtr<ITransportDescriptorWrapper> td;
    ASSERT_EQ(S_OK, obj->QueryInterface(IID_ITransportDescriptorWrapper, td.put_void()));
    qv::Bstr id(u"sid"), empty(u"");
    EXPECT_EQ(S_OK, td->setSessionID(id.get()));
    EXPECT_EQ(TD_E_NULLPARAMETER, td->setSessionID(empty.get()));
    EXPECT_EQ(TD_E_NULLPARAMETER, td->setSessionID(nullptr));
    qv::Bstr got;
    EXPECT_EQ(S_OK, td->getSessionID(got.put()));
    EXPECT_EQ(u"sid", got.str());
    EXPECT_EQ(TD_E_NULLPARAMETER, td->set(nullptr, nullptr, SIMPLE_IN, PUSH));
    SERVTYPE serv = ISINK;
    EXPECT_EQ(S_OK, td->getServ(&serv));
    EXPECT_EQ(SIMPLE_IN, serv);
    EXPECT_EQ(E_POINTER, td->getServ(nullptr));
}

}  // namespace
