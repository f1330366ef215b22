// The master queue's pop-up from the installation's content package: a
// queue whose "content" is the package opens the package's "popup.htm" on
// the alert asked for, in a real browser window on the rig's display.
#include "QVPAlert.h"
#include "QVPDOMFX.h"
#include "package_rig.h"
#include "script.h"

QV_TEST_DESKTOP(qv::test::kDisplay | qv::test::kSessionBus);

namespace content::test {
namespace {

class PopupTest : public PackageTest {
protected:
    void TearDown() override {
        if (doc_) {
            qv::ComPtr<IDOMFXObject> top;
            doc_->get_DocumentObject(top.put());
            if (auto q = Queue()) qv::test::ScriptCall(q.get(), u"PrepareForShutdown", {});
            if (top) top->RemoveAll();
        }
        doc_ = nullptr;
        PackageTest::TearDown();
    }
    qv::ComPtr<IDOMFXObject> Queue() {
        qv::ComPtr<IDOMFXObject> self, found;
        if (doc_) doc_->QueryInterface(IID_IDOMFXObject, self.put_void());
        if (self) self->GetObjectById(qv::Bstr(u"MasterAlertQueue"), nullptr, VARIANT_FALSE, found.put());
        return found;
    }
    qv::ComPtr<IDOMFXDocument> doc_;
};

TEST_F(PopupTest, TheQueueOpensThePackagesPopupOnTheAlert) {
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_DOMFXDocument, nullptr, CLSCTX_ALL, IID_IDOMFXDocument, doc_.put_void()));
    doc_->put_Properties(eResolveIdRefs);
    ASSERT_EQ(S_OK, doc_->put_ModuleMappings(qv::Bstr(u"<Modules><Module id='Tray' progid='ZEZOD.DOMFXGenericObject'/>"
                                                      u"<Module id='AllDevices' progid='ZEZOD.DOMFXGenericObject'/>"
                                                      u"<Module id='MasterAlertQueue' progid='ZEZOD.DSOMasterAlertQueue'/></Modules>")));
    // The queue's configuration names the package as its content, with a final "/" (docs/content-package.md).
    ASSERT_EQ(S_OK, doc_->Load(qv::Bstr(u"<Tray id='tray'><MasterAlertQueue id='MasterAlertQueue' content='" + qv::ToUtf16(PackageUrl()) + u"/" +
                                        u"' popupParms='id=alertspopup;width=480;height=240'/><AllDevices id='AllDevices'/></Tray>")));
    auto queue = Queue();
    ASSERT_TRUE(queue);
    const std::u16string alert = u"PaperOut;{0E4F3C2A-1B5D-4E6F-8A9B-C0D1E2F3A4B5}";
    qv::Variant id(alert), mode(u"show");
    ASSERT_EQ(S_OK, qv::test::ScriptCall(queue.get(), u"LaunchAlertsPopup", {id.v, mode.v}));

    qv::ComPtr<IBrowserWindow> finder, popup;
    ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_BrowserWindow, finder));
    ASSERT_EQ(S_OK, finder->GetBrowserWindow(qv::Variant(u"alertspopup").v, popup.put()));
    ASSERT_TRUE(popup);
    std::string shown;
    EXPECT_TRUE(WaitFor(popup.get(), "location.href.indexOf('popup.htm?id=') > 0 && document.readyState == 'complete' && "
                                     "document.getElementById('alert').textContent",
                        "\"Alert " + qv::ToUtf8(alert) + "\"", 20000, &shown))
        << shown << " " << Eval(popup.get(), "location.href + ' ' + document.body.innerText").value_or("<none>");
}

}  // namespace
}  // namespace content::test
