// Secured archives against outside tools: openssl checks a signature and
// opens an envelope with the installation key, unzip and Python's zipfile
// read the archives, and a zip made by zip with a long comment is signed
// and verified.
#include <filesystem>
#include "ArchiveFixture.h"
#include "base/strconv.h"

namespace archtest {
namespace {

class PeerTest : public ArchiveTest {
protected:
    // Python's cryptography package checks GCM independently; without it those checks are skipped.
    static bool HavePythonCryptography() {
        int code = -1;
        qv::test::RunCommand("python3 -c 'import cryptography.hazmat.primitives.ciphers.aead' 2>/dev/null", &code);
        return code == 0;
    }
    // What a signature covers, made by Python (not by the component): the
    // directory data, then the SHA-256 of every entry's data in directory order.
    void CutDirectory(const std::string& zip, const std::string& out) {
        int code = -1;
        std::string r = Shell("python3 -c \"import sys,zipfile,hashlib; d=open(sys.argv[1],'rb').read(); i=d.rfind(b'PK\\x05\\x06', max(0,len(d)-256)); "
                              "o=int.from_bytes(d[i+16:i+20],'little') if i>=0 else 0; z=zipfile.ZipFile(sys.argv[1]); "
                              "open(sys.argv[2],'wb').write(d[o:]+b''.join(hashlib.sha256(z.read(e)).digest() for e in z.infolist()))\" '" +
                                  zip + "' '" + out + "'",
                              &code);
        ASSERT_EQ(0, code) << r;
    }
    void WriteKeys() {
        qv::test::WriteFile(Path("installation.pem"), InstallationPem());
        int code = -1;
        std::string r = Shell("openssl x509 -pubkey -noout -in '" + Path("installation.pem") + "' > '" + Path("pub.pem") + "'", &code);
        ASSERT_EQ(0, code) << r;
    }
    std::string VerifyWithOpenssl(const std::string& zip) {
        CutDirectory(zip, Path("dir.bin"));
        return Shell("openssl dgst -sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32 -sigopt rsa_mgf1_md:sha256 -verify '" +
                     Path("pub.pem") + "' -signature '" + zip + ".sig' '" + Path("dir.bin") + "'");
    }
};

TEST_F(PeerTest, OpensslVerifiesTheSignature) {
    std::string path = Path("signed.zip");
    auto s = NewSecured(path);
    Bstr id(u"sub\\page.html"), d(u"<html/>");
    ASSERT_EQ(S_OK, s->AddStream(id, d, kArchiveUtf8));
    WriteKeys();
    EXPECT_EQ("Verified OK\n", VerifyWithOpenssl(path));
    // The signature binds the entries: after another entry it no longer fits.
    std::string sig = qv::test::ReadFile(path + ".sig");
    Bstr more(u"more"), text(u"x");
    ASSERT_EQ(S_OK, s->AddStream(more, text, 0));
    qv::test::WriteFile(path + ".sig", sig);
    std::string refused = VerifyWithOpenssl(path);
    EXPECT_NE(std::string::npos, refused.find("Verification failure")) << refused;
    EXPECT_EQ(std::string::npos, refused.find("Verified OK"));
}

TEST_F(PeerTest, OpensslOpensAnEnvelope) {
    std::string path = Path("env.zip");
    auto s = NewSecured(path);
    const std::u16string content = u"enveloped content for openssl \x00e9\x4e2d";
    Bstr id(u"data.txt"), d(content);
    ASSERT_EQ(S_OK, s->AddStream(id, d, kArchiveUtf8));
    Bstr file;
    ASSERT_EQ(S_OK, s->ExtractFile(id, 0, file.put()));
    WriteKeys();
    // Split the envelope: 4-byte length, wrapped key, 12-byte nonce, ciphertext, 16-byte tag.
    int code = -1;
    std::string r = Shell("python3 -c \"import sys; e=open(sys.argv[1],'rb').read(); L=int.from_bytes(e[:4],'little'); "
                          "open(sys.argv[2]+'/wrapped.bin','wb').write(e[4:4+L]); open(sys.argv[2]+'/nonce.hex','w').write(e[4+L:16+L].hex()); "
                          "open(sys.argv[2]+'/ct.bin','wb').write(e[16+L:-16]); open(sys.argv[2]+'/aad.bin','wb').write(e[:4+L]); "
                          "open(sys.argv[2]+'/tag.bin','wb').write(e[-16:])\" '" + file.utf8() + "' '" + root() + "'",
                          &code);
    ASSERT_EQ(0, code) << r;
    r = Shell("openssl pkeyutl -decrypt -inkey '" + Path("installation.pem") +
                  "' -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256 -pkeyopt rsa_mgf1_md:sha256 -in '" + Path("wrapped.bin") +
                  "' -out '" + Path("session.bin") + "'",
              &code);
    ASSERT_EQ(0, code) << r;
    ASSERT_EQ(32u, qv::test::ReadFile(Path("session.bin")).size());
    // AES-256-GCM is CTR from the counter block nonce || 00000002; openssl's enc has no GCM.
    std::string key = Shell("od -An -tx1 -v '" + Path("session.bin") + "' | tr -d ' \\n'");
    std::string nonce = qv::test::ReadFile(Path("nonce.hex"));
    std::string plain = Shell("openssl enc -d -aes-256-ctr -K " + key + " -iv " + nonce + "00000002 -in '" + Path("ct.bin") + "'", &code);
    EXPECT_EQ(0, code);
    EXPECT_EQ(qv::ToUtf8(content), plain);
    // The tag and the bound header check out with an independent GCM.
    if (!HavePythonCryptography()) GTEST_SKIP() << "python3 has no cryptography package";
    r = Shell("python3 -c \"import sys; from cryptography.hazmat.primitives.ciphers.aead import AESGCM; d=sys.argv[1]; "
              "r=lambda n: open(d+'/'+n,'rb').read(); "
              "print(AESGCM(r('session.bin')).decrypt(bytes.fromhex(open(d+'/nonce.hex').read()), r('ct.bin')+r('tag.bin'), r('aad.bin')).decode())\" '" +
                  root() + "'",
              &code);
    EXPECT_EQ(0, code) << r;
    EXPECT_EQ(qv::ToUtf8(content) + "\n", r);
}

TEST_F(PeerTest, UnzipAndZipfileReadSecuredArchives) {
    std::string path = Path("pages.zip");
    auto s = NewSecured(path, u"pw");
    Bstr page(u"sub\\page.html"), html(u"<p>plain</p>"), secret(u"secret.txt"), text(u"hidden");
    ASSERT_EQ(S_OK, s->AddStream(page, html, kArchiveUtf8 | kArchiveNoEnvelope));
    ASSERT_EQ(S_OK, s->AddStream(secret, text, kArchiveUtf8));
    int code = -1;
    std::string list = Shell("unzip -Z1 '" + path + "'", &code);
    EXPECT_EQ(0, code);
    EXPECT_EQ("secret.txt\nsub\\page.html\nauthorization.xml\n", list);
    Shell("unzip -tq '" + path + "'", &code);
    EXPECT_EQ(0, code);
    std::string py = Shell("python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); print([(i.filename, i.comment.decode()) for i in z.infolist()]); "
                           "print(z.read('sub\\\\\\\\page.html').decode()); print(z.testzip())\" '" + path + "'",
                           &code);
    EXPECT_EQ(0, code) << py;
    EXPECT_EQ("[('secret.txt', 'enveloped'), ('sub\\\\page.html', ''), ('authorization.xml', 'enveloped')]\n<p>plain</p>\nNone\n", py);
    // unzip writes the plain entry out; the enveloped one stays an envelope.
    std::string out = MakeDir("unzipped");
    Shell("cd '" + out + "' && unzip -q '" + path + "'", &code);
    EXPECT_EQ("<p>plain</p>", qv::test::ReadFile(out + "/sub/page.html"));
    EXPECT_EQ(std::string::npos, qv::test::ReadFile(out + "/secret.txt").find("hidden"));
}

TEST_F(PeerTest, AZipWithALongCommentIsSignedAndVerified) {
    std::string dir = MakeDir("src");
    qv::test::WriteFile(dir + "/index.html", "<html>zip made</html>");
    int code = -1;
    std::string comment(1500, 'k');
    std::string r = Shell("cd '" + dir + "' && printf '%s' '" + comment + "' | zip -q -z '" + Path("made.zip") + "' index.html", &code);
    ASSERT_EQ(0, code) << r;
    auto s = NewSecured(Path("made.zip"));
    Bstr own(u"");
    ASSERT_EQ(S_OK, s->SignArchive(own));
    Bstr id(u"index.html"), d;
    ASSERT_EQ(S_OK, NewSecured(Path("made.zip"))->GetStream(id, 0, d.put())) << LastError();
    EXPECT_EQ("<html>zip made</html>", BstrBytes(d));
    // The end record is out of the last 256 bytes: the whole file is what is signed, with the entry's digest.
    WriteKeys();
    EXPECT_EQ("Verified OK\n", VerifyWithOpenssl(Path("made.zip")));
    EXPECT_EQ(qv::test::ReadFile(Path("made.zip")).size() + 32, qv::test::ReadFile(Path("dir.bin")).size());
    // Any change of the file is noticed.
    std::string bytes = qv::test::ReadFile(Path("made.zip"));
    bytes[bytes.size() - 5] = 'X';
    qv::test::WriteFile(Path("made.zip"), bytes);
    ASSERT_EQ(S_OK, s->ClearCache());
    EXPECT_EQ(E_FAIL, NewSecured(Path("made.zip"))->GetStream(id, 0, d.put()));
}

TEST_F(PeerTest, ATimestampTokenMadeByPython) {
    UseTheDefaultPasswordCost();
    std::string path = Path("ts.zip");
    auto s = NewSecured(path, u"<?xml version='1.0'?><SecuredArchive><Authorization type='timestamp' algorithm='AES' keylength='256' >"
                              u"<Password>page secret</Password></Authorization></SecuredArchive>");
    Bstr id(u"page.html"), d(u"<p/>");
    ASSERT_EQ(S_OK, s->AddStream(id, d, kArchiveUtf8));
    if (!HavePythonCryptography()) GTEST_SKIP() << "python3 has no cryptography package";
    // The token as a page's own code would make it: PBKDF2-SHA256 with the fixed salt, AES-256-GCM of the seconds.
    int code = -1;
    std::string token = Shell("python3 -c \"import os,time,base64,hashlib; from cryptography.hazmat.primitives.ciphers.aead import AESGCM; "
                              "k=hashlib.pbkdf2_hmac('sha256', b'page secret', b'QV secured archive timestamp', 310000, 32); n=os.urandom(12); "
                              "print(base64.b64encode(n+AESGCM(k).encrypt(n, str(int(time.time())).encode(), None)).decode(), end='')\"",
                              &code);
    ASSERT_EQ(0, code) << token;
    Bstr out;
    EXPECT_EQ(S_OK, NewSecured(path, W(token).c_str())->GetStream(id, kArchiveUtf8, out.put())) << token;
    EXPECT_EQ("<p/>", out.utf8());
}

}  // namespace
}  // namespace archtest
