// The XML-file and telemetry adapters by their ProgIDs over documents of
// the test's own: the locations accepted, reads below the allowed roots
// only, a changed file read again, namespaces, large answers and limits.
#include <unistd.h>

#include "DataTelemetryClasses.h"
#include "DataXmlClasses.h"
#include "adaptor_calls.h"
#include "common/CPComPtr.h"
#include "fs/fs.h"
#include "qvtest.h"
#include "tls_peer.h"

namespace {

using qv::test::Read;
using Texts = std::vector<std::u16string>;

// Every test starts with one good document, printer.xml, in data_. An adapter from Make has only
// been given its address; the document is first asked for by Read, so that is where a bad file
// shows.
class XmlAdaptorTest : public qv::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        data_ = qv::fs::AppDataFolder() + "/docs";
        ASSERT_TRUE(qv::test::WriteFile(data_ + "/printer.xml", "<p><model>Plotara 5</model><fw>1.2</fw></p>"));
    }
    // Without a file the location stays unset, which the first test needs. With one, put_Location
    // must succeed even for a missing or forbidden file, because only the form of the address is
    // judged there. The checks are EXPECT, as the ASSERT macros cannot be used in a function that
    // returns a value.
    qv::ComPtr<IDataAdaptor> Make(const std::string& file = {}) {
        qv::ComPtr<IDataAdaptor> a;
        EXPECT_EQ(S_OK, qv::CreateByProgId(VIPROGID_DAXMLFile, a));
        if (!file.empty()) {
            EXPECT_EQ(S_OK, a->put_Location(qv::Bstr(Url(file)).get()));
        }
        return a;
    }
    static std::u16string Url(const std::string& file) { return u"file://" + qv::ToUtf16(file); }
    std::string data_;
};

TEST_F(XmlAdaptorTest, LocationsOtherThanFilesAndHttpsAreRefused) {
    struct Case {
        std::u16string url;
        HRESULT hr;
    } cases[] = {
        {u"http://127.0.0.1/doc.xml", E_INVALIDARG},
        {u"ftp://127.0.0.1/doc.xml", E_INVALIDARG},
        {u"gopher://host/x", E_INVALIDARG},
        {u"mailto:a@b", E_INVALIDARG},
        {u"C:\\data\\x.xml", E_INVALIDARG},
        {u"/plain/path.xml", E_INVALIDARG},
        {u"", E_INVALIDARG},
        {u"https://" + std::u16string(300, u'h') + u"/x", E_INVALIDARG},
        {u"file:///" + std::u16string(2100, u'p'), E_INVALIDARG},
        {u"file:///C:/data/x.xml", S_OK},
        {u"https://localhost/doc.xml", S_OK},
    };
    // One adapter takes all the rows in turn, so their order matters: the https row is the last
    // accepted one and is what get_Location must return at the end.
    auto a = Make();
    EXPECT_EQ(adaptor::kLocationUnset, Read(a.get(), u"/p").hr);
    for (const auto& c : cases) EXPECT_EQ(c.hr, a->put_Location(qv::Bstr(c.url).get())) << qv::ToUtf8(c.url);
    BSTR kept = nullptr;
    EXPECT_EQ(S_OK, a->get_Location(&kept));
    EXPECT_EQ(u"https://localhost/doc.xml", qv::test::Str(kept));  // refused texts left it as it was
    SysFreeString(kept);
    EXPECT_EQ(E_POINTER, a->put_Location(nullptr));
}

// Once read, a document changed on disk is read again at the next call.
TEST_F(XmlAdaptorTest, ReadsTheDocumentAndAgainOnceItChanged) {
    // The same adapter serves both reads. A new one would have to read the file anyway and would
    // show nothing about noticing a change.
    auto a = Make(data_ + "/printer.xml");
    EXPECT_EQ((Texts{u"Plotara 5"}), Read(a.get(), u"/p/model").texts);
    // The new text also differs in length, so the change can be seen even if both writes fall
    // within one tick of the file's clock.
    ASSERT_TRUE(qv::test::WriteFile(data_ + "/printer.xml", "<p><model>Plotara 6 with a longer name</model></p>"));
    EXPECT_EQ((Texts{u"Plotara 6 with a longer name"}), Read(a.get(), u"/p/model").texts);
    HRESULT hr = E_FAIL;
    // An XPath without a match is no error here: the document still comes back whole. The expected
    // text is 50 characters long, so whatever follows it, such as a line end, is not compared.
    EXPECT_EQ(u"<p><model>Plotara 6 with a longer name</model></p>", qv::test::Document(a.get(), u"/p/none", &hr)
                                                                          .substr(0, 50));
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(adaptor::kBadXPath, Read(a.get(), u"/p[").hr);
}

TEST_F(XmlAdaptorTest, FilesOutsideTheAllowedRootsAreNotRead) {
    const std::string outside = MakeDir("outside") + "/secret.xml";
    ASSERT_TRUE(qv::test::WriteFile(outside, "<secret>x</secret>"));
    // The link lies below the allowed root and only its target does not, so the path's text alone
    // cannot decide the case.
    ASSERT_EQ(0, symlink(outside.c_str(), (data_ + "/link.xml").c_str()));
    ASSERT_TRUE(qv::test::WriteFile(data_ + "/broken.xml", "<p><unclosed></p>"));
    struct Case {
        std::string file;
        HRESULT hr;
    } cases[] = {
        {outside, adaptor::kSourceUnread},
        {data_ + "/link.xml", adaptor::kSourceUnread},
        {data_ + "/../../outside/secret.xml", adaptor::kSourceUnread},
        {data_ + "/missing.xml", adaptor::kSourceUnread},
        {data_ + "/broken.xml", adaptor::kSourceUnread},
        {data_ + "/printer.xml", S_OK},
    };
    // The expression matches the root element of whatever document is read, so a failure comes
    // from the source and not from the XPath. The row with /../../ starts with data_ but leaves
    // docs at the first step and the application data folder at the second.
    for (const auto& c : cases) EXPECT_EQ(c.hr, Read(Make(c.file).get(), u"/*").hr) << c.file;
}

TEST_F(XmlAdaptorTest, PrefixesOfTheDocumentNeedNoDeclaration) {
    ASSERT_TRUE(qv::test::WriteFile(data_ + "/ns.xml",
                                    "<r xmlns:p='urn:n' xmlns='urn:d'><p:item>1</p:item><p:item>2</p:item><plain>3</plain></r>"));
    auto a = Make(data_ + "/ns.xml");
    EXPECT_EQ((Texts{u"1", u"2"}), Read(a.get(), u"//p:item").texts);
    // The element is in urn:d, while an unprefixed name in XPath 1.0 means no namespace. The
    // expression is valid and simply finds nothing.
    EXPECT_TRUE(Read(a.get(), u"//plain").texts.empty());  // a default namespace gets no prefix
}

TEST_F(XmlAdaptorTest, LargeAnswersAndTheSizeLimit) {
    std::string doc = "<list>";
    // The remainder keeps each value to one digit, so each element takes 8 bytes and the whole
    // file 800013 with the list tags.
    for (int i = 0; i < 100000; ++i) doc += "<i>" + std::to_string(i % 10) + "</i>";
    doc += "</list>";
    ASSERT_TRUE(qv::test::WriteFile(data_ + "/large.xml", doc));
    auto got = Read(Make(data_ + "/large.xml").get(), u"/list/i");
    EXPECT_EQ(S_OK, got.hr);
    EXPECT_EQ(100000u, got.texts.size());
    // The file that was just read is now eight times the limit. A new adapter reads it, so no
    // document kept from the first read can answer.
    qv::test::SetLimit(u"XmlFileMaxBytes", 100000);
    EXPECT_EQ(adaptor::kSourceUnread, Read(Make(data_ + "/large.xml").get(), u"/list/i").hr);
}

// An https document through the authority the machine setting names,
// within the size limit; a server of another authority, or a redirect to
// http, gives no document.
TEST_F(XmlAdaptorTest, HttpsDocumentsWithTheirAuthorityAndLimit) {
    const std::string dir = MakeDir("tls");
    ASSERT_TRUE(qv::test::MakeTestAuthority(dir));
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, qv::support::adaptor::kLimitsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                    nullptr);
    const std::u16string ca = qv::ToUtf16(dir + "/ca.pem");
    // The size of a REG_SZ value is in bytes and includes the closing zero: a path of 10
    // characters gives (10 + 1) * 2 = 22.
    RegSetValueExW(key, u"XmlFileCAFile", 0, REG_SZ, reinterpret_cast<const BYTE*>(ca.c_str()),
                   static_cast<DWORD>((ca.size() + 1) * 2));
    RegCloseKey(key);
    qv::test::SetLimit(u"XmlFileMaxBytes", 100000);
    qv::test::PeerProcess good, rogue;
    ASSERT_TRUE(qv::test::StartTlsPeer(good, dir, "srv", dir + "/good.log"));
    ASSERT_TRUE(qv::test::StartTlsPeer(rogue, dir, "rogue", dir + "/rogue.log"));
    auto at = [](const qv::test::PeerProcess& p, const std::string& path) {
        return qv::ToUtf16("https://localhost:" + std::to_string(p.port()) + path);
    };
    // The rogue row asks for the same path as the first, so only the authority differs. The length
    // of 200000 is twice the limit set above, and the redirect leads to plain http on the good
    // server's own port.
    struct Case {
        std::u16string url;
        HRESULT hr;
        Texts texts;
    } cases[] = {
        {at(good, "/plain.htm"), S_OK, {u"plain \u00e9"}},
        {at(rogue, "/plain.htm"), adaptor::kSourceUnread, {}},
        {at(good, "/big-length?n=200000"), adaptor::kSourceUnread, {}},
        {at(good, "/moved.htm?to=http%3A%2F%2Flocalhost%3A" + std::to_string(good.port()) + "%2Fplain.htm"),
         adaptor::kSourceUnread, {}},
        {at(good, "/missing.htm"), adaptor::kSourceUnread, {}},
    };
    for (const auto& c : cases) {
        qv::ComPtr<IDataAdaptor> a;
        ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_DAXMLFile, a));
        ASSERT_EQ(S_OK, a->put_Location(qv::Bstr(c.url).get()));
        auto got = Read(a.get(), u"/html/body");
        EXPECT_EQ(c.hr, got.hr) << qv::ToUtf8(c.url);
        // The texts are compared for refused documents too: a failure must not hand out part of an
        // answer.
        EXPECT_EQ(c.texts, got.texts) << qv::ToUtf8(c.url);
    }
}

TEST_F(XmlAdaptorTest, TelemetryReadsItsDocumentWhenThereIsOne) {
    qv::ComPtr<IDataAdaptor> t;
    ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_DATelemetry, t));
    // No location is set for this adapter; it looks for its document in a fixed place below the
    // temporary folder. The same object reads again once the file is there, so the first failure
    // must not stick.
    EXPECT_EQ(adaptor::kSourceUnread, Read(t.get(), u"/d/state").hr);
    ASSERT_TRUE(qv::test::WriteFile(qv::fs::TempFolder() + "/QVSitePrinters/DiagnosePrinter.xml", "<d><state>ok</state></d>"));
    EXPECT_EQ((Texts{u"ok"}), Read(t.get(), u"/d/state").texts);
    BSTR x = nullptr;
    EXPECT_EQ(adaptor::kNoConversion, t->GetXpath(qv::Bstr(u"x").get(), &x));
}

}  // namespace
