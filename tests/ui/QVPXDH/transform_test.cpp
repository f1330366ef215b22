// The transform handler through the XML dispatcher: the stylesheet and its
// parameters chosen per device class by the plug-in archives of the
// registry (a value named after the class, an expression over class names),
// and its failures leaving the data as it was.
#include "IArchives.h"
#include "QVPXDH.h"
#include "TicketInterfaces.h"
#include "Transform.h"
#include "com/owners.h"
#include "common/CPComPtr.h"
#include "directive_run.h"
#include "xdh_fixture.h"

using namespace xt;

namespace {

const char kSheet[] =
    "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
    "<xsl:param name='kind'>none</xsl:param><xsl:param name='size'>A4</xsl:param>"
    "<xsl:template match='/'><out kind='{$kind}' size='{$size}' name='{name(*)}'/></xsl:template></xsl:stylesheet>";
const char kOther[] =
    "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
    "<xsl:template match='/'><other/></xsl:template></xsl:stylesheet>";

class TransformTest : public XdhTest {
protected:
    void SetUp() override {
        XdhTest::SetUp();
        zip_ = Zip("sheets", {{"main.xsl", kSheet}, {"other.xsl", kOther}, {"broken.xsl", "<xsl:stylesheet"}});
        // A plug-in archive the registry names: by the class's own value and by an expression.
        std::string tree = MakeDir("plugtree");
        ASSERT_TRUE(qv::test::WriteFile(tree + "/index.html", "<p/>"));
        std::string sam = root() + "/plug.sam";
        qv::ComPtr<ISecuredArchive> s;
        ASSERT_EQ(S_OK, s.CoCreateInstance(CLSID_SecuredArchive, CLSCTX_INPROC_SERVER));
        ASSERT_EQ(S_OK, s->put_archive(qv::Bstr(W(sam))));
        ASSERT_EQ(S_OK, s->put_authorizationToken(qv::Bstr(u"tok")));
        ASSERT_EQ(S_OK, s->CreateArchive(qv::Bstr(W(tree)), qv::Bstr(u","), VARIANT_TRUE));
        HKEY key = nullptr, sub = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Corvanne\\Tessaly\\QVPDataManager\\Plugins", 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, &key, nullptr));
        // The archive handler answers a secured archive's store without an item with a failure
        // (its "index.html" is not looked for), so the locations name the item.
        std::u16string located = W(sam) + u":tok/index.html", url = u"qvpusam:///" + located;
        RegSetValueExW(key, u"Named", 0, REG_SZ, reinterpret_cast<const BYTE*>(located.c_str()), static_cast<DWORD>((located.size() + 1) * 2));
        RegSetValueExW(key, u"Gone", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"/no/such.sam"), 26);
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(key, u"QV/b+Plotara", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr));
        RegSetValueExW(sub, u"a", 0, REG_SZ, reinterpret_cast<const BYTE*>(url.c_str()), static_cast<DWORD>((url.size() + 1) * 2));
        RegCloseKey(sub);
        RegCloseKey(key);
        ASSERT_EQ(S_OK, qv::CreateByProgId(u"RADIZ.XMLDispatcher", d_));
        ASSERT_EQ(S_OK, d_->RegisterHandler(qv::Bstr(u"xform"), qv::Bstr(VIPROGID_TransformHandler), 0));
    }
    // Runs one transform directive over <doc/>; the data afterwards.
    HRESULT Run(const std::string& directive, std::string* data) {
        return xt::RunOverDoc(d_.get(), "<dispatcher:Directive handlerid='xform' " + directive + "</dispatcher:Directive>", data);
    }
    std::string Sheet(const char* name) { return "qvpuzip://" + zip_ + "/" + name; }
    std::string zip_;
    qv::ComPtr<IXMLDispatcher> d_;
};

TEST_F(TransformTest, StylesheetAndParametersPerDeviceClass) {
    struct {
        const char* cls;
        std::string stylesheet;  // the Stylesheet element's attributes
        const char* params;
        const char* expected;    // in the output
    } cases[] = {
        // A full URL in src is used whatever the default says.
        {"Other", "src='" + Sheet("main.xsl") + "' default='" + Sheet("other.xsl") + "'", "", "<out kind=\"none\" size=\"A4\" name=\"doc\"/>"},
        // A bare name applies only with a plug-in archive.
        {"Other", "src='plug.xsl' default='" + Sheet("other.xsl") + "'", "", "<other/>"},
        {"Other", "src='" + Sheet("main.xsl") + "'", "<Param name='kind' value='plug' default='plain'/>", "kind=\"plain\""},
        {"Named", "src='" + Sheet("main.xsl") + "'", "<Param name='kind' value='plug' default='plain'/>", "kind=\"plug\""},
        {"Gone", "src='" + Sheet("main.xsl") + "'", "<Param name='kind' value='plug' default='plain'/>", "kind=\"plain\""},
        {"the qv \t plotara 2", "src='" + Sheet("main.xsl") + "'", "<Param name='kind' value='plug' default='plain'/>", "kind=\"plug\""},
        {"QVPlotara", "src='" + Sheet("main.xsl") + "'", "<Param name='kind' value='plug' default='plain'/>", "kind=\"plain\""},
        // Empty value and default keep the stylesheet's own; an unknown parameter is skipped.
        {"Named", "src='" + Sheet("main.xsl") + "'", "<Param name='kind' value='' default=''/><Param name='nope' value='x'/><Param name='size' value='A0'/>",
         "kind=\"none\" size=\"A0\""},
    };
    for (const auto& c : cases) {
        std::string data;
        std::string directive = std::string("class='") + c.cls + "'><Stylesheet " + c.stylesheet + "/>" + c.params;
        ASSERT_EQ(S_OK, Run(directive, &data)) << directive;
        EXPECT_NE(std::string::npos, data.find(c.expected)) << directive << "\n" << data;
    }
}

TEST_F(TransformTest, FailuresLeaveTheDataAsItWas) {
    for (const std::string& directive : std::vector<std::string>{"class='x'>", "class='x'><Stylesheet/>", "class='x'><Stylesheet src='" + Sheet("missing.xsl") + "'/>",
                                  "class='x'><Stylesheet src='" + Sheet("broken.xsl") + "'/>"}) {
        std::string data;
        EXPECT_TRUE(FAILED(Run(directive, &data))) << directive;
        EXPECT_EQ("<doc/>", data.substr(0, 6)) << directive;
    }
}

TEST(PluginExpression, NamesOfThePluginKey) {
    EXPECT_EQ(u"QV\\b+Plotara", xdh::PluginExpression(u"QV/b+Plotara"));
    EXPECT_EQ(u"a/b\\c/d", xdh::PluginExpression(u"a//b&#092;c&#047;d"));
}

}  // namespace
