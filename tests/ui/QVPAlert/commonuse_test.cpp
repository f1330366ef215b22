// The alert client's XML helpers against real DOM documents, the transform
// checked against xsltproc running the same stylesheet, and the debug dumps
// in the user's private folder.
#include <sys/stat.h>

#include <regex>

#include "AlertDataSource.h"
#include "CommonUse.h"
#include "XmlInterfaces.h"
#include "com/owners.h"
#include "comtest.h"
#include "fs/fs.h"
#include "qvtest.h"
#include "registration.h"
#include "text.h"

namespace {

using qv::test::U8;

class CommonUseTest : public qv::test::ComTest {
protected:
    static qv::ComPtr<IXMLDOMDocument2> Doc(const char16_t* xml) {
        qv::ComPtr<IXMLDOMDocument2> d;
        EXPECT_EQ(S_OK, CoCreateInstance(CLSID_DOMDocument40, nullptr, CLSCTX_ALL, IID_IXMLDOMDocument2, d.put_void()));
        VARIANT_BOOL ok = VARIANT_FALSE;
        if (d) {
            EXPECT_EQ(S_OK, d->loadXML(qv::Bstr(xml), &ok));
        }
        EXPECT_EQ(VARIANT_TRUE, ok);
        return d;
    }
    static std::string Xml(IXMLDOMNode* n) {
        qv::Bstr x;
        n->get_xml(x.put());
        return U8(x.get());
    }
    static std::string Xml(IXMLDOMDocument2* d) {
        qv::ComPtr<IXMLDOMElement> e;
        d->get_documentElement(e.put());
        return Xml(e.get());
    }
};

TEST_F(CommonUseTest, NodeTextIsTheSelectedTextOrANewEmptyString) {
    auto d = Doc(u"<r><a>one<b>two</b></a><e/></r>");
    const struct {
        const char16_t* xpath;
        const char* text;
    } cases[] = {{u"/r/a", "onetwo"}, {u"/r/a/b", "two"}, {u"/r/e", ""}, {u"/r/none", ""}};
    for (const auto& c : cases) {
        BSTR t = alert::GetNodeText(d.get(), c.xpath);
        ASSERT_NE(nullptr, t) << U8(c.xpath);
        EXPECT_EQ(c.text, U8(t)) << U8(c.xpath);
        SysFreeString(t);
    }
    BSTR none = alert::GetNodeText(nullptr, u"/r");
    ASSERT_NE(nullptr, none);
    EXPECT_EQ(0u, SysStringLen(none));
    SysFreeString(none);
}

TEST_F(CommonUseTest, SelectorsGetACopyOfTheNodeTheyNameAgainOnEverySecondPass) {
    auto d = Doc(u"<Dev><Data><v id='1'>x</v><w>y</w></Data>"
                 u"<S>/Dev/Data/v</S><S>/Dev/None</S><S></S><S>/Dev/Data/w</S></Dev>");
    ASSERT_EQ(S_OK, alert::DereferenceChild(d.get(), u"/Dev/S"));
    EXPECT_EQ("<Dev><Data><v id=\"1\">x</v><w>y</w></Data>"
              "<S>/Dev/Data/v<PayloadNode><v id=\"1\">x</v></PayloadNode></S>"
              "<S>/Dev/None<PayloadNode/></S><S/>"
              "<S>/Dev/Data/w<PayloadNode><w>y</w></PayloadNode></S></Dev>",
              Xml(d.get()));
    // The path is the selector's own text, not the copies below it.
    ASSERT_EQ(S_OK, alert::DereferenceChild(d.get(), u"/Dev/S"));
    auto second = alert::GetNodeText(d.get(), u"/Dev/S[1]/PayloadNode[2]/v");
    EXPECT_EQ("x", U8(second));
    SysFreeString(second);
    // An empty selection is the selection's own result; a bad path its failure.
    EXPECT_EQ(S_OK, alert::DereferenceChild(d.get(), u"/Dev/Nothing"));
    EXPECT_TRUE(FAILED(alert::DereferenceChild(d.get(), u"/Dev/[")));
}

TEST_F(CommonUseTest, AppendChildAddsACopyOfTheSourceRootAfterTheTargetsChildren) {
    auto target = Doc(u"<t><a/></t>"), source = Doc(u"<s k='v'><c>1</c></s>");
    ASSERT_EQ(S_OK, alert::AppendChild(target.get(), source.get()));
    EXPECT_EQ("<t><a/><s k=\"v\"><c>1</c></s></t>", Xml(target.get()));
    EXPECT_EQ("<s k=\"v\"><c>1</c></s>", Xml(source.get()));
    EXPECT_EQ(E_POINTER, alert::AppendChild(target.get(), nullptr));
}

TEST_F(CommonUseTest, TheTransformMatchesXsltprocAndABrokenTextLeavesTheResult) {
    const std::string sheet =
        "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
        "<xsl:output method='xml' omit-xml-declaration='yes'/>"
        "<xsl:template match='/LocalAlertQueue'><Merged n='{count(Alert)}'>"
        "<xsl:for-each select='Alert'><xsl:sort select='@id'/><A id='{@id}' sev='{translate(@severity,\"abc\",\"ABC\")}'/>"
        "</xsl:for-each></Merged></xsl:template></xsl:stylesheet>";
    const std::string xml = "<LocalAlertQueue><Alert id='b' severity='cab'/><Alert id='a' severity='a'/></LocalAlertQueue>";
    const std::string dir = MakeDir("xslt");
    ASSERT_TRUE(qv::test::WriteFile(dir + "/s.xsl", sheet));
    ASSERT_TRUE(qv::test::WriteFile(dir + "/d.xml", xml));
    int rc = -1;
    std::string expected = qv::test::RunCommand("xsltproc " + dir + "/s.xsl " + dir + "/d.xml", &rc);
    ASSERT_EQ(0, rc) << expected;
    while (!expected.empty() && expected.back() == '\n') expected.pop_back();

    BSTR out = nullptr;
    ASSERT_EQ(S_OK, alert::ApplyXSLTransform(qv::Bstr(qv::test::W(sheet)), qv::Bstr(qv::test::W(xml)), &out));
    std::string got = U8(out);
    SysFreeString(out);
    while (!got.empty() && got.back() == '\n') got.pop_back();
    EXPECT_EQ(expected, got);

    BSTR kept = SysAllocString(u"kept");
    EXPECT_EQ(S_FALSE, alert::ApplyXSLTransform(qv::Bstr(qv::test::W(sheet)), qv::Bstr(u"<LocalAlertQueue>"), &kept));
    EXPECT_EQ("kept", U8(kept));
    EXPECT_EQ(S_FALSE, alert::ApplyXSLTransform(qv::Bstr(u"<xsl:stylesheet"), qv::Bstr(qv::test::W(xml)), &kept));
    EXPECT_EQ("kept", U8(kept));
    SysFreeString(kept);
}

TEST_F(CommonUseTest, DumpsGoToThePrivateFolderUnderNamesThatStayInIt) {
    const std::string folder = alert::DebugDumpFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(0u, folder.rfind(qv::fs::LocalAppDataFolder(), 0)) << folder;
    struct stat st {};
    ASSERT_EQ(0, stat(folder.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);

    const std::regex stamp("\n\n[0-9]{1,2}/[0-9]{1,2}/[0-9]{2}-[0-9]{2}:[0-9]{2}:[0-9]{2}\n");
    qv::Bstr text(u"<Alert/>");
    alert::WriteDebugDump(u"LAQ;{1234}", ";Event", ".txt", text.get());
    alert::WriteDebugDump(u"LAQ;{1234}", ";Event", ".txt", nullptr);
    const std::string first = qv::test::ReadFile(folder + "/LAQ;{1234};Event.txt");
    EXPECT_TRUE(std::regex_match(first, std::regex("\n\n[0-9/:-]+\n<Alert/>\n\n\n[0-9/:-]+\n\n"))) << first;
    EXPECT_TRUE(std::regex_search(first, stamp)) << first;
    ASSERT_EQ(0, stat((folder + "/LAQ;{1234};Event.txt").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);

    // A name that climbs out or names a hidden file is kept inside, in plain characters.
    const struct {
        const char16_t* name;
        const char* file;
    } cases[] = {{u"../../etc/x", "_.._.._etc_x;T.txt"}, {u"c:\\dump", "c__dump;T.txt"}, {u".hidden", "_.hidden;T.txt"}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.file, alert::DebugDumpName(c.name, ";T", ".txt"));
        alert::WriteDebugDump(c.name, ";T", ".txt", text.get());
        EXPECT_NE(std::string::npos, qv::test::ReadFile(folder + "/" + c.file).find("<Alert/>")) << c.file;
    }
}

TEST_F(CommonUseTest, TheArchiveTokenIsTheInstallationsSetting) {
    EXPECT_EQ(u"{5C3B9E21-7D4F-4B86-A1E0-93F2C7D8B614}", alert::ArchiveAccessToken());
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Corvanne\\Tessaly\\AlertClient", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &k, nullptr));
    const char value[] = "{0D8C3A5E-2B61-4F7A-9E44-1C7B5D3A2F90}";
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, "ArchiveAccessToken", 0, REG_SZ, reinterpret_cast<const BYTE*>(value), sizeof value));
    RegCloseKey(k);
    EXPECT_EQ(u"{0D8C3A5E-2B61-4F7A-9E44-1C7B5D3A2F90}", alert::ArchiveAccessToken());
}

}  // namespace
