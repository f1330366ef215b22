// The local alert queue's subscriptions against the real event manager, its
// facades, the service list and the port map; the device is the scripted
// fixture ticket agent of every port, which counts the subscriptions open
// at the printer.
#include <unistd.h>

#include "QVPAlert.h"
#include "laq_printer.h"

namespace alert::test {
namespace {

// The installation's transform, as the tests need it: alerts enabled
// subscribe the device's status, otherwise nothing is subscribed.
const std::u16string kCreateSubscription =
    u"<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
    u"<xsl:output method='xml' omit-xml-declaration='yes'/>"
    u"<xsl:template match='/AlertSettings'><EventSubscription><Notification><Input><URI>progID:ZEZOD.AlertReceiver</URI></Input>"
    u"</Notification><ClientCookie>alerts</ClientCookie>"
    u"<xsl:if test=\"@AlertsEnabled='true'\"><Event><XPath pollingRate='5'>/Device/Status</XPath></Event></xsl:if>"
    u"</EventSubscription></xsl:template></xsl:stylesheet>";

// The tests drive the queue's Start and Stop and compare places that have to agree: the id fields
// on the queue, the subscriptions counted at the printer, the event manager's registry records and
// the stored alerts.xml. A subscription ended in one place but left in another shows up as a
// mismatch.
class Subscriptions : public PrinterTest {
protected:
    std::string NewArchive() { return Archive("user.sam", {{u"transforms\\LAQ-CreateSubscription.xsl", kCreateSubscription}}); }
    // What the event manager holds: its subscription records in the user's
    // settings, every key's name and text value in one string.
    static std::u16string Held() {
        // A missing key gives empty text, so a search for a record that should be gone reads the
        // same whether the record or the whole key was removed.
        std::u16string out;
        HKEY root = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Corvanne\\Tessaly\\Events", 0, KEY_READ, &root) != ERROR_SUCCESS) return out;
        HeldBelow(root, out);
        RegCloseKey(root);
        return out;
    }
    // Writes depth first: the text values of the key, then each subkey's name in brackets followed
    // by what lies below it. A subkey A with the value x and a child B with the value y gives
    // [A]x;[B]y; while value names are left out.
    static void HeldBelow(HKEY key, std::u16string& out) {
        char16_t value[256], data[2048];
        for (DWORD j = 0;; ++j) {
            // The call overwrites both lengths with what it found, so they are set anew for each
            // value. One character of the buffer is held back for the terminator added below.
            DWORD vn = 256, size = sizeof data - sizeof(char16_t), type = 0;
            if (RegEnumValueW(key, j, value, &vn, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) != ERROR_SUCCESS) break;
            // A REG_SZ value may be stored without its terminator. The size is in bytes, at most
            // 4096 - 2 = 4094, so the index is at most 2047, the last element.
            data[size / sizeof(char16_t)] = 0;
            if (type == REG_SZ) out += std::u16string(data) + u";";
        }
        char16_t name[256];
        for (DWORD i = 0;; ++i) {
            // Overwritten with the length of the name found, so it is reset before each call.
            DWORD n = 256;
            if (RegEnumKeyExW(key, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            HKEY k = nullptr;
            if (RegOpenKeyExW(key, name, 0, KEY_READ, &k) != ERROR_SUCCESS) continue;
            out += u"[" + std::u16string(name) + u"]";
            HeldBelow(k, out);
            RegCloseKey(k);
        }
    }
};

TEST_F(Subscriptions, StartSubscribesAlertsAndJobEventsStoresTheIdsAndStopEndsThem) {
    const std::string archive = NewArchive();
    ASSERT_TRUE(SUCCEEDED(LoadPage(archive, u"alertclient", u"AlertsEnabled='true' JobAlertsAvailable='true' JobAlertsActive='true'")));
    ASSERT_EQ(S_OK, Act(u"Start"));
    const std::string device = Field(u"subscriptionID"), jobs = Field(u"subscriptionIDJobEvents");
    // The length also rules out an empty id, for which find returns 0 and the searches for it
    // below would match any text.
    EXPECT_EQ(36u, device.size()) << device;
    EXPECT_NE("", jobs);
    // One for the device's status and one for the job events.
    EXPECT_EQ(2, AtPrinter());
    const std::u16string held = Held();
    EXPECT_NE(std::u16string::npos, held.find(u"progID:ZEZOD.AlertReceiver")) << qv::test::U8(held);
    EXPECT_NE(std::u16string::npos, held.find(W(device))) << qv::test::U8(held);
    EXPECT_NE(std::u16string::npos, Item(archive, u"alerts.xml").find(W(device)));

    // Reloaded from the stored list, the queue still knows what to end.
    Unload(doc_);
    // The first queue went with its document, so the new one learns the ids from these attributes.
    ASSERT_TRUE(SUCCEEDED(LoadPage(archive, u"alertclient", u"AlertsEnabled='true' JobAlertsAvailable='true' JobAlertsActive='true'",
                                   u"subscriptionID='" + W(device) + u"' subscriptionIDJobEvents='" + W(jobs) + u"'")));
    EXPECT_EQ(S_OK, Act(u"Stop"));
    // Stop leaves the attribute present but empty, unlike a queue that never subscribed, whose
    // field does not read as text at all.
    EXPECT_EQ("", Field(u"subscriptionID"));
    EXPECT_EQ("", Field(u"subscriptionIDJobEvents"));
    EXPECT_EQ(0, AtPrinter());
    EXPECT_EQ(std::u16string::npos, Held().find(u"progID:ZEZOD.AlertReceiver"));
    EXPECT_EQ(std::u16string::npos, Item(archive, u"alerts.xml").find(W(device)));
    // Nothing left: a second Stop does nothing.
    EXPECT_EQ(S_OK, Act(u"Stop"));
}

TEST_F(Subscriptions, WhatStartDoesNotSubscribe) {
    // Each row spoils one condition. With alerts disabled the transform writes no Event element,
    // and the job events are then not subscribed either, although they are available and active.
    // The last two rows keep the device's subscription, hence 1 at the printer. 'TRUE' is not
    // 'true': the comparison minds case.
    const struct {
        const char* what;
        const char16_t* supported;
        const char16_t* settings;
        HRESULT start;
        long atPrinter;
        const char* jobs;
    } cases[] = {
        {"an unsupported device", u"false", u"AlertsEnabled='true' JobAlertsAvailable='true' JobAlertsActive='true'", S_OK, 0, "<not text>"},
        {"an empty subscription", u"true", u"AlertsEnabled='false' JobAlertsAvailable='true' JobAlertsActive='true'", S_OK, 0, "<not text>"},
        {"job events not available", u"true", u"AlertsEnabled='true' JobAlertsAvailable='TRUE' JobAlertsActive='true'", S_OK, 1, "<not text>"},
        {"job events not active", u"true", u"AlertsEnabled='true' JobAlertsAvailable='true' JobAlertsActive='false'", S_OK, 1, "<not text>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archive = NewArchive();
        ASSERT_TRUE(SUCCEEDED(LoadPage(archive, u"toolbox", c.settings, u"", c.supported)));
        EXPECT_EQ(c.start, Act(u"Start"));
        EXPECT_EQ(c.atPrinter, AtPrinter());
        EXPECT_EQ(c.jobs, Field(u"subscriptionIDJobEvents"));
        // Stop succeeds as well where Start subscribed nothing.
        EXPECT_EQ(S_OK, Act(u"Stop"));
        EXPECT_EQ(0, AtPrinter());
        // The page is unloaded before its archive is deleted, and the next row makes a new archive
        // under the same name.
        Unload(doc_);
        unlink(archive.c_str());
    }
}

TEST_F(Subscriptions, ASecondStartReplacesTheFirstSubscriptions) {
    ASSERT_TRUE(SUCCEEDED(LoadPage(NewArchive(), u"toolbox", u"AlertsEnabled='true' JobAlertsAvailable='true' JobAlertsActive='true'")));
    ASSERT_EQ(S_OK, Act(u"Start"));
    const std::string first = Field(u"subscriptionID");
    ASSERT_EQ(S_OK, Act(u"Start"));
    EXPECT_NE(first, Field(u"subscriptionID"));
    // Still two and not four: the first pair was ended at the printer too, not just forgotten by
    // the queue.
    EXPECT_EQ(2, AtPrinter());
    EXPECT_EQ(std::u16string::npos, Held().find(W(first)));
    EXPECT_EQ(S_OK, Act(u"Stop"));
    EXPECT_EQ(0, AtPrinter());
}

TEST_F(Subscriptions, AStartThatFailsAfterSubscribingStoresWhatItSubscribed) {
    // Settings that do not say whether job events are available fail the start.
    const std::string archive = NewArchive();
    ASSERT_TRUE(SUCCEEDED(LoadPage(archive, u"alertclient", u"AlertsEnabled='true'")));
    // S_FALSE counts as success for SUCCEEDED and FAILED, so the code itself is compared.
    EXPECT_EQ(S_FALSE, Act(u"Start"));
    const std::string device = Field(u"subscriptionID");
    ASSERT_EQ(36u, device.size());
    EXPECT_EQ(1, AtPrinter());
    // The id has to be stored even now, since a queue loaded later can end the subscription just
    // by knowing its id.
    EXPECT_NE(std::u16string::npos, Item(archive, u"alerts.xml").find(W(device)));
}

TEST_F(Subscriptions, StopKeepsWhatItCouldNotEndAndEndsJobEventsWithoutADeviceSubscription) {
    ASSERT_TRUE(SUCCEEDED(LoadPage(NewArchive(), u"toolbox", u"AlertsEnabled='true' JobAlertsAvailable='true' JobAlertsActive='true'")));
    ASSERT_EQ(S_OK, Act(u"Start"));
    const std::string device = Field(u"subscriptionID"), jobs = Field(u"subscriptionIDJobEvents");
    // The printer refuses to end a subscription: Stop says so and keeps its id.
    for (const char16_t* refused : {u"UnsubscribeForEvents", u"Unsubscribe"}) {
        SCOPED_TRACE(qv::test::U8(refused));
        // One call is refused per round and answered normally again at its end, so the rounds do
        // not mix.
        AgentScript::Answer(refused, E_FAIL);
        EXPECT_TRUE(FAILED(Act(u"Stop")));
        // Index 11 is the F of UnsubscribeForEvents and the terminator of Unsubscribe. Refusing
        // the first keeps the device's id; in the second round that call works again and the
        // device's id goes. The job events' id stays in both rounds.
        EXPECT_EQ(refused[1] == u'n' && refused[11] == u'F' ? device : "", Field(u"subscriptionID"));
        EXPECT_EQ(jobs, Field(u"subscriptionIDJobEvents"));
        AgentScript::Answer(refused, S_OK);
    }
    // Once the manager holds nothing of them, the ids go.
    EXPECT_EQ(S_OK, Act(u"Stop"));
    EXPECT_EQ("", Field(u"subscriptionIDJobEvents"));

    // Job events alone are still ended (the refused ones stay open at the printer).
    const long before = AtPrinter();
    ASSERT_EQ(S_OK, Act(u"Start"));
    SetField(u"subscriptionID", u"");
    EXPECT_EQ(S_OK, Act(u"Stop"));
    EXPECT_EQ("", Field(u"subscriptionIDJobEvents"));
    // Start opened two and Stop ended the one whose id it still had: before + 2 - 1.
    EXPECT_EQ(before + 1, AtPrinter());  // the device subscription whose id was taken away
    EXPECT_EQ(std::u16string::npos, Held().find(u"|Job|"));
}

// Records the master queue's calls by name.
class Master final : public qv::ComObject<Master, IDispatch> {
public:
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    // The queue reaches the master by name through IDispatch. MergeQueue is the one name known
    // here, so a call to another method fails at this lookup.
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* id) override {
        if (std::u16string_view(names[0]) != u"MergeQueue") return DISP_E_UNKNOWNNAME;
        *id = 0x66;
        return S_OK;
    }
    // IDispatch passes arguments last to first: rgvarg[1] is the queue's XML, the first argument,
    // and rgvarg[0] the notify flag, the second.
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
        if (id != 0x66 || p->cArgs != 2 || p->rgvarg[1].vt != VT_BSTR) return DISP_E_BADPARAMCOUNT;
        merged.push_back(qv::test::U8(p->rgvarg[1].bstrVal));
        notify = p->rgvarg[0].lVal;
        return S_OK;
    }
    std::vector<std::string> merged;
    // Starts at a value the test does not expect, so a 0 proves that a call set it.
    LONG notify = -1;

private:
    ~Master() override = default;
};

TEST_F(Subscriptions, RemoveLAQEndsTheSubscriptionsAndMergesTheEmptiedQueueQuietly) {
    const std::string archive = NewArchive();
    ASSERT_TRUE(SUCCEEDED(LoadPage(archive, u"toolbox", u"AlertsEnabled='true' JobAlertsAvailable='true' JobAlertsActive='true'", u"")));
    qv::ComPtr<Master> master(new Master());
    VARIANT m;
    VariantInit(&m);
    m.vt = VT_DISPATCH;
    m.pdispVal = master.get();
    master->AddRef();
    // Outside the tray nothing is removed.
    EXPECT_EQ(S_OK, Act(u"RemoveLAQ", {m}));
    EXPECT_TRUE(master->merged.empty());
    Unload(doc_);

    ASSERT_TRUE(SUCCEEDED(LoadPage(archive, u"alertclient", u"AlertsEnabled='true' JobAlertsAvailable='true' JobAlertsActive='true'")));
    ASSERT_EQ(S_OK, Act(u"Start"));
    EXPECT_EQ(2, AtPrinter());
    // The variant is handed over a second time and needs a reference of its own again, beside the
    // one master holds.
    m.pdispVal->AddRef();
    EXPECT_EQ(S_OK, Act(u"RemoveLAQ", {m}));
    EXPECT_EQ(0, AtPrinter());
    ASSERT_EQ(1u, master->merged.size());
    // Zero tells the master queue not to notify.
    EXPECT_EQ(0, master->notify);
    EXPECT_NE(std::string::npos, master->merged[0].find("<LocalAlertQueue")) << master->merged[0];
    // This rules out alerts and settings elements alike, but does not match the queue's own tag,
    // where Alert follows Local.
    EXPECT_EQ(std::string::npos, master->merged[0].find("<Alert")) << master->merged[0];
    EXPECT_EQ(std::string::npos, master->merged[0].find("subscriptionID='{")) << master->merged[0];
}

}  // namespace
}  // namespace alert::test
