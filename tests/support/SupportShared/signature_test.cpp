// The signature check against solutions signed by the xmlsec1 program and
// by us, and a table of forgeries that a check trusting the document's own
// key data, its layout or a second parse would let through.
#include <sys/stat.h>
#include <libxml/tree.h>
#include <functional>
#include "SignatureCheck.h"
#include "base/strconv.h"
#include "crypto/keys.h"
#include "installation.h"
#include "program_run.h"
#include "qvtest.h"
#include "registration.h"

namespace {

using qv::support::SignatureCheck;
using qv::support::SignatureVerdict;

// It signs documents for our check and verifies one of ours, so that agreement does not rest on
// our code alone.
constexpr char kXmlsec[] = "/usr/bin/xmlsec1";

// An empty uri stands for the whole document, #part for the element with that id. The enveloped
// transform leaves the signature itself out of the digest, and the signer fills in the empty
// DigestValue.
std::string Reference(const std::string& uri) {
    return "<ds:Reference URI=\"" + uri +
           "\"><ds:Transforms><ds:Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/></ds:Transforms>"
           "<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue/></ds:Reference>";
}

// The empty SignatureValue is for xmlsec1 to fill in. references may hold several in a row, which
// one of the forgeries uses.
std::string Template(const std::string& references, const std::string& keyInfo = "") {
    return "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:SignedInfo>"
           "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
           "<ds:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>" +
           references + "</ds:SignedInfo><ds:SignatureValue/>" + keyInfo + "</ds:Signature>";
}

// The signature comes last, directly below the root; extra goes before it and is covered by a
// whole-document reference. XMD carries the id that #part refers to.
std::string Solution(const std::string& signature, const std::string& extra = "") {
    return "<XSD collectionID=\"c1\"><XMD id=\"part\"><Title>Fix the tray</Title></XMD><XRD>rule</XRD>" + extra + signature + "</XSD>";
}

// Changes the first match. The ASSERT keeps a forgery from going unaltered without notice, but it
// leaves just this function: the caller goes on with the old text, and the test is marked failed.
void Replace(std::string& s, const std::string& from, const std::string& to) {
    size_t at = s.find(from);
    ASSERT_NE(std::string::npos, at) << from;
    s.replace(at, from.size(), to);
}

// The cases of the forgery table make their documents through the fixture.
class SignatureTest : public qv::test::RootTest {
public:
    void SetUp() override {
        RootTest::SetUp();
        for (auto* k : {&pinned_, &other_}) {
            *k = qv::crypto::PrivateKey::GenerateRsa(2048);
            ASSERT_TRUE(*k);
        }
        pinnedPem_ = pinned_.Public().ToPem();
        // The check gets the public half of pinned_ and knows nothing of other_.
        auto check = SignatureCheck::FromPem(pinnedPem_);
        ASSERT_TRUE(check);
        check_.emplace(std::move(*check));
    }
    // The document signed by the xmlsec1 program with key.
    std::string XmlsecSigned(const std::string& doc, const qv::crypto::PrivateKey& key) {
        // Each call gets a folder of its own, x1, x2 and so on, so that the files of one test do
        // not mix.
        std::string dir = root() + "/x" + std::to_string(++files_);
        EXPECT_TRUE(qv::test::WriteFile(dir + "/in.xml", doc));
        EXPECT_TRUE(qv::test::WriteFile(dir + "/key.pem", key.ToPem()));
        // The id-attr option declares the id attribute of XMD as an XML ID; without it xmlsec1
        // could not resolve #part, and two of the forgeries could not be signed.
        int rc = qv::test::RunProgram(kXmlsec, {"--sign", "--privkey-pem", dir + "/key.pem", "--id-attr:id", "XMD", "--output", dir + "/out.xml", dir + "/in.xml"},
                                      dir + "/err");
        EXPECT_EQ(0, rc) << qv::test::ReadFile(dir + "/err");
        return qv::test::ReadFile(dir + "/out.xml");
    }
    qv::crypto::PrivateKey pinned_, other_;
    std::string pinnedPem_;
    std::optional<SignatureCheck> check_;
    int files_ = 0;
};

TEST_F(SignatureTest, SolutionsSignedByXmlsec1AndByUsVerify) {
    std::string signedByTool = XmlsecSigned(Solution(Template(Reference(""))), pinned_);
    qv::support::XmlDocument tree;
    EXPECT_EQ(SignatureVerdict::Valid, check_->Check(signedByTool, &tree));
    // What was verified is handed out to be read.
    ASSERT_TRUE(tree);
    EXPECT_STREQ("XSD", reinterpret_cast<const char*>(xmlDocGetRootElement(tree.get())->name));

    auto ours = SignatureCheck::Sign(Solution(""), pinned_.ToPem());
    ASSERT_TRUE(ours);
    EXPECT_EQ(SignatureVerdict::Valid, check_->Check(*ours));
    std::string dir = root() + "/ours";
    ASSERT_TRUE(qv::test::WriteFile(dir + "/signed.xml", *ours));
    ASSERT_TRUE(qv::test::WriteFile(dir + "/pub.pem", pinnedPem_));
    EXPECT_EQ(0, qv::test::RunProgram(kXmlsec, {"--verify", "--pubkey-pem", dir + "/pub.pem", dir + "/signed.xml"}, dir + "/err"))
        << qv::test::ReadFile(dir + "/err");
    // Our signature by another key is not the pinned key's.
    auto theirs = SignatureCheck::Sign(Solution(""), other_.ToPem());
    ASSERT_TRUE(theirs);
    // tree still holds the document verified first; a refusal has to empty it, or a caller could
    // read content that belongs to another check.
    EXPECT_EQ(SignatureVerdict::KeyMismatch, check_->Check(*theirs, &tree));
    EXPECT_FALSE(tree);
}

// make gets the fixture for its keys and its signing. KeyMismatch is expected where the signature
// is sound but made by another key, BadSignature for the rest of the table, even for a document
// with no signature or broken XML.
struct Forgery {
    const char* name;
    std::function<std::string(SignatureTest&)> make;
    SignatureVerdict expected;
};

TEST_F(SignatureTest, ForgeriesAreRefused) {
    const std::string valueOfPinned = "<KeyInfo>" + pinnedPem_ + "</KeyInfo>";
    const std::vector<Forgery> cases = {
        {"another key, carried in the signature's KeyInfo",
         [](SignatureTest& t) { return t.XmlsecSigned(Solution(Template(Reference(""), "<ds:KeyInfo><ds:KeyValue/></ds:KeyInfo>")), t.other_); },
         SignatureVerdict::KeyMismatch},
        {"another key with a decoy unprefixed KeyInfo holding the pinned key",
         [&](SignatureTest& t) {
             // The decoy stands before the signature and is signed along with the rest. xmlsec1
             // puts the signing key into the empty KeyValue, so the document names both keys; the
             // answer has to come from the pinned key alone.
             return t.XmlsecSigned(Solution(Template(Reference(""), "<ds:KeyInfo><ds:KeyValue/></ds:KeyInfo>"), valueOfPinned), t.other_);
         },
         SignatureVerdict::KeyMismatch},
        {"altered content",
         [](SignatureTest& t) {
             std::string s = t.XmlsecSigned(Solution(Template(Reference(""))), t.pinned_);
             Replace(s, "Fix the tray", "Run this");
             return s;
         },
         SignatureVerdict::BadSignature},
        {"two references",
         [](SignatureTest& t) { return t.XmlsecSigned(Solution(Template(Reference("") + Reference("#part"))), t.pinned_); },
         SignatureVerdict::BadSignature},
        {"a reference to a sub-element",
         [](SignatureTest& t) { return t.XmlsecSigned(Solution(Template(Reference("#part"))), t.pinned_); },
         SignatureVerdict::BadSignature},
        {"a signature wrapped below the root",
         [](SignatureTest& t) {
             // The enveloped transform drops it wherever it stands, so its digest still matches.
             std::string s = t.XmlsecSigned(Solution(Template(Reference("")), "<XAD/>"), t.pinned_);
             // 15 is the length of the closing tag, so to points just past it. The first match of
             // the opening text is the signature element itself, as its SignatureMethod and
             // SignatureValue come later.
             size_t from = s.find("<ds:Signature"), to = s.find("</ds:Signature>") + 15;
             std::string sig = s.substr(from, to - from);
             s.erase(from, to - from);
             // The document was signed with an empty XAD. Once the transform has taken the
             // signature out, XAD is empty again, and canonical form writes an empty element the
             // same way in both spellings.
             Replace(s, "<XAD/>", "<XAD>" + sig + "</XAD>");
             return s;
         },
         SignatureVerdict::BadSignature},
        {"a second signature",
         [](SignatureTest& t) {
             std::string s = t.XmlsecSigned(Solution(Template(Reference("")), "<XAD/>"), t.pinned_);
             Replace(s, "<XAD/>", "<XAD>" + Template(Reference("")) + "</XAD>");
             return s;
         },
         SignatureVerdict::BadSignature},
        {"a DOCTYPE with entities and defaults before a signed solution",
         [](SignatureTest& t) {
             // Canonical form leaves the DOCTYPE out, so the signature still
             // verifies; a reader that takes the DTD sees other content.
             std::string s = t.XmlsecSigned(Solution(Template(Reference("")), "<XAD/>"), t.pinned_);
             // A DOCTYPE is legal only before the root, so it goes in front of the first XSD tag.
             // The defaulted attribute would give XAD a run of "Run this" that the signed text
             // does not contain.
             Replace(s, "<XSD", "<!DOCTYPE XSD [<!ENTITY e \"Run this\"><!ATTLIST XAD run CDATA \"&e;\">]>\n<XSD");
             return s;
         },
         SignatureVerdict::BadSignature},
        {"an object beside the signed info",
         [](SignatureTest& t) {
             std::string s = t.XmlsecSigned(Solution(Template(Reference(""))), t.pinned_);
             // The enveloped transform drops the whole signature, so an object inside it is
             // covered neither by the digest nor by SignedInfo.
             Replace(s, "</ds:Signature>", "<ds:Object><XAD>Run this</XAD></ds:Object></ds:Signature>");
             return s;
         },
         SignatureVerdict::BadSignature},
        {"no signature", [](SignatureTest&) { return Solution(""); }, SignatureVerdict::BadSignature},
        {"not XML", [](SignatureTest&) { return std::string("<XSD><unclosed></XSD>"); }, SignatureVerdict::BadSignature},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string doc = c.make(*this);
        // An empty document would be refused as BadSignature too and hide that the case was not
        // made.
        ASSERT_FALSE(doc.empty());
        qv::support::XmlDocument tree;
        EXPECT_EQ(c.expected, check_->Check(doc, &tree));
        EXPECT_FALSE(tree);
    }
}

TEST_F(SignatureTest, ThePinnedKeyComesFromAFileOnlyItsOwnerWrites) {
    std::string path = root() + "/server.pem";
    ASSERT_TRUE(qv::test::WriteFile(path, pinnedPem_));
    ASSERT_EQ(0, chmod(path.c_str(), 0644));
    auto check = SignatureCheck::FromTrustedFile(path);
    ASSERT_TRUE(check);
    auto doc = SignatureCheck::Sign(Solution(""), pinned_.ToPem());
    ASSERT_TRUE(doc);
    EXPECT_EQ(SignatureVerdict::Valid, check->Check(*doc));
    // One mode lets the group write, the other everyone else; the content is still the valid key,
    // so the refusal comes from the mode alone.
    for (mode_t open : {0664, 0646}) {
        ASSERT_EQ(0, chmod(path.c_str(), open));
        EXPECT_FALSE(SignatureCheck::FromTrustedFile(path)) << std::oct << open;
    }
    EXPECT_FALSE(SignatureCheck::FromTrustedFile(root() + "/missing.pem"));
    EXPECT_FALSE(SignatureCheck::FromPem("not a key"));
    // A certificate of the key pins the key.
    auto cert = qv::crypto::Certificate::SelfSigned(pinned_, "Support Server", 30);
    auto byCert = SignatureCheck::FromPem(cert.ToPem());
    ASSERT_TRUE(byCert);
    EXPECT_EQ(SignatureVerdict::Valid, byCert->Check(*doc));
}

// The key the installation pins: scripts/register-modules names the build's
// support-server key; what its private half signed verifies, what another
// key signed does not. No value, or a file that cannot be trusted, is no
// check at all.
TEST_F(SignatureTest, TheInstalledKeyIsTheOnlyKeyAndWithoutItThereIsNoCheck) {
    std::string why;
    // Nothing has been installed in this root yet, so the setting has no value.
    EXPECT_FALSE(SignatureCheck::FromInstalledKey(&why));
    EXPECT_NE(std::string::npos, why.find("ServerKeyFile names no key file")) << why;

    ASSERT_TRUE(qv::test::Install(root() + "/install.out"));
    auto installed = SignatureCheck::FromInstalledKey(&why);
    ASSERT_TRUE(installed) << why;
    auto bySupportServer = SignatureCheck::Sign(Solution(""), qv::test::ReadFile(qv::test::BuildDir() + "/CMakeFiles/support-server/server.key"));
    // pinned_ is the key of check_, not of installed, so here it plays the other key.
    auto byOther = SignatureCheck::Sign(Solution(""), pinned_.ToPem());
    ASSERT_TRUE(bySupportServer && byOther);
    EXPECT_EQ(SignatureVerdict::Valid, installed->Check(*bySupportServer));
    EXPECT_EQ(SignatureVerdict::KeyMismatch, installed->Check(*byOther));

    std::string open = root() + "/open.pem";
    ASSERT_TRUE(qv::test::WriteFile(open, pinnedPem_));
    ASSERT_EQ(0, chmod(open.c_str(), 0666));
    for (std::string named : {root() + "/missing.pem", open}) {
        SCOPED_TRACE(named);
        // This replaces the value that the installation wrote: a named file that cannot be used
        // must not lead back to the key installed before.
        qv::test::SetMachineText(SignatureCheck::kSettingsKey, SignatureCheck::kKeyFileValue, qv::ToUtf16(named));
        EXPECT_FALSE(SignatureCheck::FromInstalledKey(&why));
        EXPECT_NE(std::string::npos, why.find(named)) << why;
    }
}

}  // namespace
