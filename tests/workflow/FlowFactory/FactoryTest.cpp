// The description factory: one started description per service address,
// each loaded for its device through the description manager.
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>
#include "WFDescription.h"
#include "WFDescriptionFactory.h"
#include "registration.h"
#include "workflow_fixture.h"

namespace {

using qv::Bstr;
using workflowtest::WorkflowTest;

constexpr char16_t kWfd[] =
    u"<WorkflowSynthesizer><!-- c --><Services><Service id='s'/></Services></WorkflowSynthesizer>";

class FactoryTest : public WorkflowTest {
protected:
    qv::ComPtr<IWFDescriptionFactory> NewFactory() { return qv::test::Created<IWFDescriptionFactory>(VIPROGID_WFDescriptionFactory); }
    static qv::ComPtr<IUnknown> Get(IWFDescriptionFactory* f, const char16_t* address, HRESULT expected = S_OK) {
        qv::ComPtr<IUnknown> d;
        EXPECT_EQ(expected, f->GetDescription(Bstr(address), d.put())) << qv::ToUtf8(address);
        return d;
    }
};

TEST_F(FactoryTest, RegistersByProgId) {
    qv::test::ExpectClassRegistered({.clsid = &CLSID_WFDescriptionFactory, .description = u"WFDescriptionFactory Class",
                                     .progId = u"RADIZ.WFDescriptionFactory.1",
                                     .versionIndependent = u"RADIZ.WFDescriptionFactory", .threading = u"Apartment",
                                     .appId = &APPID_WFDescriptionFactory, .typeLib = &LIBID_WFDescriptionFactoryLib,
                                     .module = "qvliFlowFactory", .programmable = true});
}

TEST_F(FactoryTest, HandsOutOneDescriptionPerServiceAddress) {
    PutDescription(u"qv5x.wfd", kWfd);
    RegisterDevice(u"QV5X", u"http://10.0.0.1/ipp", u"NET", u"qv5x.wfd");
    RegisterDevice(u"QV5X", u"10.0.0.2", u"NET", u"qv5x.wfd");
    RegisterDevice(u"qv5x", u"10.0.0.3", u"net", u"qv5x.wfd");
    auto f = NewFactory();
    auto first = Get(f.get(), u"QV5X/NET/http://10.0.0.1/ipp");
    auto again = Get(f.get(), u"QV5X/NET/http://10.0.0.1/ipp");
    auto second = Get(f.get(), u"QV5X/NET/10.0.0.2");
    auto upper = Get(f.get(), u"QV5X/NET/10.0.0.3");
    auto lower = Get(f.get(), u"qv5x/net/10.0.0.3");
    ASSERT_TRUE(first && again && second && upper && lower);
    EXPECT_EQ(first.get(), again.get());
    EXPECT_NE(first.get(), second.get());
    EXPECT_NE(upper.get(), lower.get());  // addresses compare exactly
    // Each was loaded for its device through the manager, comments removed.
    const std::u16string text = DescriptionFile(first.get());
    EXPECT_NE(std::u16string::npos, text.find(u"<Service id=\"s\"/>")) << qv::ToUtf8(text);
    EXPECT_EQ(std::u16string::npos, text.find(u"<!--")) << qv::ToUtf8(text);
    EXPECT_EQ(text, DescriptionFile(lower.get()));

    // The descriptions outlive the factory for those who hold them.
    f = nullptr;
    EXPECT_EQ(text, DescriptionFile(first.get()));
}

TEST_F(FactoryTest, ThreadsAskingAtOnceShareOneDescription) {
    PutDescription(u"qv5x.wfd", kWfd);
    RegisterDevice(u"QV5X", u"10.0.0.1", u"NET", u"qv5x.wfd");
    auto f = NewFactory();
    std::vector<IUnknown*> got(4, nullptr);
    std::vector<std::thread> threads;
    for (auto& slot : got)
        threads.emplace_back([&f, &slot] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            f->GetDescription(Bstr(u"QV5X/NET/10.0.0.1"), &slot);
            CoUninitialize();
        });
    for (auto& t : threads) t.join();
    for (IUnknown* d : got) {
        EXPECT_TRUE(d);
        EXPECT_EQ(got[0], d);
    }
    for (IUnknown* d : got)
        if (d) d->Release();
}

TEST_F(FactoryTest, AFailedInitKeepsNothing) {
    auto f = NewFactory();
    qv::ComPtr<IUnknown> none;
    EXPECT_EQ(E_FAIL, f->GetDescription(Bstr(u"QV5X/NET/10.0.0.1"), none.put()));
    EXPECT_FALSE(none);
    EXPECT_EQ(E_FAIL, f->GetDescription(Bstr(u"QV5X/NET"), none.put()));
    EXPECT_EQ(E_FAIL, f->GetDescription(nullptr, none.put()));
    // Once the device is registered with its description, the next call makes it.
    PutDescription(u"qv5x.wfd", kWfd);
    RegisterDevice(u"QV5X", u"10.0.0.1", u"NET", u"qv5x.wfd");
    auto made = Get(f.get(), u"QV5X/NET/10.0.0.1");
    ASSERT_TRUE(made);
    EXPECT_EQ(made.get(), Get(f.get(), u"QV5X/NET/10.0.0.1").get());
}

}  // namespace
