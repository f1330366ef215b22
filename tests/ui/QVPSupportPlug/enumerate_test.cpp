// The utility's devices as the support engine gets them, over an
// installation as scripts/setup makes it: the test's root registered by
// scripts/register-modules, the installation's configuration archive, and
// devices the test puts in its own user archive through the device list the
// content package's pages load.
#include <algorithm>
#include <atomic>
#include <thread>
#include <string>
#include <vector>

#include "AutomatedSupportManagerLib.h"
#include "QVPDDM.h"
#include "QVPDOMFX.h"
#include "SupportPlugClasses.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "com/dispatch.h"
#include "common/CPComPtr.h"
#include "common/ComText.h"
#include "installation.h"
#include "qvtest.h"
#include "sync/sync.h"
#include "ui/ui.h"

namespace {

using qv::ComPtr;

// The devices, made through the package's device list as its pages make them.
void AddDevices(const std::vector<std::u16string>& elements) {
    ComPtr<IDOMFXDocument> doc;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_DOMFXDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IDOMFXDocument, doc.put_void()));
    ASSERT_EQ(S_OK, doc->Load(qv::Bstr(qv::ToUtf16("qvpuzip:///" + qv::test::BuildDir() + "/content/QVPUContent.zip/devices.xml"))));
    ComPtr<IDOMFXObject> self, found;
    doc->QueryInterface(IID_IDOMFXObject, self.put_void());
    ASSERT_TRUE(self);
    ASSERT_EQ(S_OK, self->GetObjectById(qv::Bstr(u"AllDevices"), qv::Bstr(u""), VARIANT_FALSE, found.put()));
    ComPtr<IDSODevices> devices;
    ASSERT_EQ(S_OK, found->QueryInterface(IID_IDSODevices, devices.put_void()));
    for (const std::u16string& e : elements) {
        qv::Bstr id;
        EXPECT_TRUE(SUCCEEDED(devices->CreateDevice(qv::Bstr(e), id.put()))) << qv::ToUtf8(e);
    }
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    found = nullptr;
    self->RemoveAll();
}

std::u16string Plotter(int n, const std::u16string& supported) {
    const std::u16string i = qv::ToUtf16(std::to_string(n));
    return u"<Device model='Kestrel " + i + u"' name='Plot " + i + u"' portid='IP_127.0.0." + i + u"' serviceuri='http://127.0.0." + i +
           u":8080/' address='127.0.0." + i + u"'" + supported + u"/>";
}

// "type|id|name|model" of each device in the collection, in its order.
std::vector<std::string> Listed(IDevices* devices) {
    std::vector<std::string> out;
    LONG n = 0;
    devices->get_Count(&n);
    for (LONG i = 1; i <= n; ++i) {
        ComPtr<IDevice> d;
        if (FAILED(devices->get_Item(i, d.put())) || !d) continue;
        DeviceIDType type = UnKnown;
        qv::Bstr id, name, model;
        d->get_IDType(&type);
        d->get_ID(id.put());
        d->get_FriendlyName(name.put());
        d->get_DeviceModel(model.put());
        out.push_back(std::to_string(type) + "|" + qv::ToUtf8(qv::View(id.get())) + "|" + qv::ToUtf8(qv::View(name.get())) + "|" +
                      qv::ToUtf8(qv::View(model.get())));
    }
    return out;
}

// A device collection that notes the thread each device is added on.
class ThreadNotingDevices final : public qv::ComObject<ThreadNotingDevices, qv::DispatchImpl<ThreadNotingDevices, IDevices>> {
public:
    HRESULT get__NewEnum(IUnknown**) override { return E_NOTIMPL; }
    HRESULT get_Item(LONG, IDevice**) override { return E_NOTIMPL; }
    HRESULT get_Count(LONG* n) override { return n ? (*n = static_cast<LONG>(threads.size()), S_OK) : E_POINTER; }
    HRESULT Add(IDevice* d) override { return d ? (threads.push_back(GetCurrentThreadId()), S_OK) : E_POINTER; }
    HRESULT Remove(LONG) override { return E_NOTIMPL; }
    HRESULT Clear() override { return E_NOTIMPL; }
    std::vector<DWORD> threads;

private:
    ~ThreadNotingDevices() override = default;
};

class EnumerateTest : public qv::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        ASSERT_TRUE(qv::test::Install(root() + "/install.out"));
    }
};

// One process, one data manager: the devices go in first, then the client lists them.
TEST_F(EnumerateTest, OnlySupportedDevicesAreListedByTheirServiceAddress) {
    ASSERT_NO_FATAL_FAILURE(AddDevices({Plotter(1, u" supported='true'"), Plotter(2, u" supported='false'"),
                                        Plotter(3, u" supported='True'"), Plotter(4, u" supported='true'"), Plotter(5, u"")}));
    ComPtr<IAutomatedSupportClientApplication> client;
    ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_PUAutoSupClientApp, IID_IAutomatedSupportClientApplication, client.put_void()));
    ComPtr<IDevicesEnumerator> e;
    ASSERT_EQ(S_OK, client->GetDevicesEnumerator(e.put()));
    ComPtr<IDevices> devices;
    ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_Devices, devices));
    ASSERT_EQ(S_OK, e->Enumerate(devices.get()));
    std::vector<std::string> got = Listed(devices.get());
    std::sort(got.begin(), got.end());
    // A device whose support was never decided (as a discovered one) is listed too.
    EXPECT_EQ((std::vector<std::string>{"5|http://127.0.0.1:8080/|Plot 1|Kestrel 1", "5|http://127.0.0.4:8080/|Plot 4|Kestrel 4",
                                        "5|http://127.0.0.5:8080/|Plot 5|Kestrel 5"}),
              got);

    // A second enumeration adds to what the collection holds.
    ASSERT_EQ(S_OK, e->Enumerate(devices.get()));
    EXPECT_EQ(6u, Listed(devices.get()).size());

    // A client made and called on another thread (an action of a session)
    // reads the devices on this thread, which holds the data manager and
    // serves its messages meanwhile.
    ComPtr<ThreadNotingDevices> noted;
    ASSERT_EQ(S_OK, ThreadNotingDevices::CreateInstance(nullptr, IID_IDevices, noted.put_void()));
    std::atomic<HRESULT> result{E_PENDING};
    std::thread session([&] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        {
            ComPtr<IAutomatedSupportClientApplication> c;
            ComPtr<IDevicesEnumerator> other;
            HRESULT hr = qv::CreateByProgId(VIPROGID_PUAutoSupClientApp, IID_IAutomatedSupportClientApplication, c.put_void());
            if (SUCCEEDED(hr)) hr = c->GetDevicesEnumerator(other.put());
            if (SUCCEEDED(hr)) hr = other->Enumerate(noted.get());
            result = hr;
        }
        CoUninitialize();
    });
    EXPECT_TRUE(qv::test::WaitUntil(
        [&] {
            MSG m;
            while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
            return result.load() != E_PENDING;
        },
        30000));
    session.join();
    EXPECT_EQ(S_OK, result.load());
    EXPECT_EQ(std::vector<DWORD>(3, GetCurrentThreadId()), noted->threads);
}

}  // namespace
