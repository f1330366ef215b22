// Digests, Base64, key derivation, authenticated encryption, signatures and
// envelopes against published vectors and against each other.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdexcept>
#include <string>
#include "common/CSHA1.h"
#include "common/SecuredArchiveName.h"
#include "crypto/keys.h"

namespace {

using qv::crypto::Bytes;
using qv::crypto::ByteView;
using qv::crypto::View;

std::string Hex(ByteView b) { return qv::crypto::HexText(b); }

TEST(Digest, PublishedVectors) {
    struct Case {
        std::string input, sha1, sha256, md5;
    } cases[] = {
        {"", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855",
         "D41D8CD98F00B204E9800998ECF8427E"},
        {"abc", "A9993E364706816ABA3E25717850C26C9CD0D89D", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD",
         "900150983CD24FB0D6963F7D28E17F72"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983E441C3BD26EBAAE4AA1F95129E5E54670F1",
         "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1", "8215EF0796A20BCAAAE116D3876C664A"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.sha1, Hex(qv::crypto::Sha1Of(View(c.input)))) << c.input;
        EXPECT_EQ(c.sha256, Hex(qv::crypto::Sha256Of(View(c.input)))) << c.input;
        EXPECT_EQ(c.md5, Hex(qv::crypto::Md5Of(View(c.input)))) << c.input;
    }
    // A million "a" in pieces of odd sizes.
    qv::crypto::Sha1 h;
    std::string piece(977, 'a');
    size_t left = 1000000;
    while (left) {
        size_t n = std::min(left, piece.size());
        h.Update(View(piece.data(), n));
        left -= n;
    }
    EXPECT_EQ("34AA973CD4C4DAA4F61EEB2BDBAD27316534016F", Hex(h.Finish()));
    EXPECT_EQ(0xCBF43926u, qv::crypto::Crc32(View("123456789")));
    EXPECT_EQ(qv::crypto::Crc32(View("123456789")), qv::crypto::Crc32(View("6789"), qv::crypto::Crc32(View("12345"))));
}

TEST(Digest, CSHA1TextAndRestart) {
    CSHA1 sha;
    sha.Update("ab", 2);
    sha.Update(nullptr, 5);
    sha.Update("xyz", 0);
    sha.Update("c", 1);
    sha.Final();
    const std::string abc = "A9 99 3E 36 47 06 81 6A BA 3E 25 71 78 50 C2 6C 9C D0 D8 9D";
    EXPECT_EQ(abc, sha.ReportHash());
    EXPECT_EQ(59u, sha.ReportHash().size());
    EXPECT_EQ(std::u16string(abc.begin(), abc.end()), sha.ReportHashWide());
    // Adding after Final begins a new message.
    sha.Update("abc", 3);
    sha.Final();
    EXPECT_EQ(abc, sha.ReportHash());
    EXPECT_EQ(abc, Sha1Text("abc", 3));
}

TEST(Digest, ArchiveLockName) {
    // The prefix keeps its slashes; the path's slashes become backslashes; all lower case.
    EXPECT_EQ(u"qvpusam:///c:\\data\\portinfoarchive:mutex", SecuredArchiveLockText(u"C:/Data\\PortInfoArchive"));
    // SHA-1 of the UTF-16LE text, as Python's hashlib computes it.
    EXPECT_EQ(u"0B A1 5C 43 D5 FD FD AD BD 44 6F D0 9C 82 D1 96 2D DD 34 03",
              SecuredArchiveLockName(u"C:/Data\\PortInfoArchive"));
    EXPECT_EQ(SecuredArchiveLockName(u"/home/u/A.zip"), SecuredArchiveLockName(u"\\HOME\\U\\a.ZIP"));
}

TEST(Base64, VectorsAndStrictDecoding) {
    const char* plain[] = {"", "f", "fo", "foo", "foob", "fooba", "foobar"};
    const char* coded[] = {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy"};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(coded[i], qv::crypto::Base64Encode(View(plain[i])));
        auto back = qv::crypto::Base64Decode(coded[i]);
        ASSERT_TRUE(back) << coded[i];
        EXPECT_EQ(plain[i], std::string(back->begin(), back->end()));
    }
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[i] = uint8_t(i);
    EXPECT_EQ(all, *qv::crypto::Base64Decode(qv::crypto::Base64Encode(all)));
    for (const char* bad : {"Zg=", "Zh==", "Zm9v\n", "Z===", "Zm 9", "Zm9v====", "=Zm9"})
        EXPECT_FALSE(qv::crypto::Base64Decode(bad)) << bad;
}

// The derivation runs its own loop over the hash: it answers what the
// library's own derivation answers, across the key's block size, several
// output blocks and partial ones, and refuses what the library refuses.
TEST(Keys, Pbkdf2AnswersAsTheLibrary) {
    const std::string longKey(200, 'k');
    struct Case {
        std::string password, salt;
        uint32_t iterations;
        size_t length;
    } cases[] = {
        {"passwd", "salt", 1, 32},
        {"passwd", "salt", 2, 32},
        {"", "salt", 3, 32},
        {"pw", "", 3, 32},
        {"", "", 1, 32},
        {std::string(63, 'p'), "NaCl", 5, 32},
        {std::string(64, 'p'), "NaCl", 5, 32},
        {std::string(65, 'p'), "NaCl", 5, 32},
        {longKey, std::string(100, 's'), 7, 32},
        {std::string("a\0b", 3), std::string("\0\1\2", 3), 4, 32},
        {"pw", "salt", 1000, 1},
        {"pw", "salt", 10, 31},
        {"pw", "salt", 10, 33},
        {"pw", "salt", 10, 64},
        {"pw", "salt", 10, 100},
        {"pw", "salt", 0, 32},
        {"pw", "salt", 10, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.password.size() << "-byte password, " << c.salt.size() << "-byte salt, "
                                        << c.iterations << " rounds, " << c.length << " bytes");
        Bytes expected(c.length);
        bool refused = PKCS5_PBKDF2_HMAC(c.password.data(), static_cast<int>(c.password.size()),
                                         reinterpret_cast<const uint8_t*>(c.salt.data()), static_cast<int>(c.salt.size()),
                                         static_cast<int>(c.iterations), EVP_sha256(), static_cast<int>(c.length),
                                         expected.data()) != 1;
        std::string got;
        try {
            got = Hex(qv::crypto::Pbkdf2Sha256(c.password, View(c.salt), c.iterations, c.length));
        } catch (const std::runtime_error&) {
            got = "(refused)";
        }
        EXPECT_EQ(refused ? std::string("(refused)") : Hex(expected), got);
    }
}

TEST(Keys, Pbkdf2AndGcm) {
    // Values from Python's hashlib.pbkdf2_hmac.
    EXPECT_EQ("55AC046E56E3089FEC1691C22544B605F94185216DDE0465E68B9D57C20DACBC",
              Hex(qv::crypto::Pbkdf2Sha256("passwd", View("salt"), 1, 32)));
    EXPECT_EQ("4DDCD8F60B98BE21830CEE5EF22701F9641A4418D04C0414AEFF08876B34AB56",
              Hex(qv::crypto::Pbkdf2Sha256("Password", View("NaCl"), 80000, 32)));

    Bytes key = qv::crypto::RandomBytes(32), nonce = qv::crypto::RandomBytes(12);
    Bytes sealed = qv::crypto::AesGcmSeal(key, nonce, View("aad"), View("secret text"));
    ASSERT_EQ(11u + 16u, sealed.size());
    EXPECT_EQ("secret text", [&] {
        auto p = qv::crypto::AesGcmOpen(key, nonce, View("aad"), sealed);
        return p ? std::string(p->begin(), p->end()) : std::string("(refused)");
    }());
    EXPECT_FALSE(qv::crypto::AesGcmOpen(key, nonce, View("aaD"), sealed));
    for (size_t i = 0; i < sealed.size(); ++i) {
        Bytes t = sealed;
        t[i] ^= 0x01;
        EXPECT_FALSE(qv::crypto::AesGcmOpen(key, nonce, View("aad"), t)) << i;
        // In place, the unchecked plaintext is wiped.
        std::span<uint8_t> data(t.data(), 11);
        EXPECT_FALSE(qv::crypto::AesGcmOpenInPlace(key, nonce, View("aad"), data, qv::crypto::ByteView(t).subspan(11))) << i;
        EXPECT_EQ(Bytes(11, 0), Bytes(t.begin(), t.begin() + 11)) << i;
    }
    Bytes inPlace = sealed;
    ASSERT_TRUE(qv::crypto::AesGcmOpenInPlace(key, nonce, View("aad"), std::span<uint8_t>(inPlace.data(), 11),
                                              qv::crypto::ByteView(inPlace).subspan(11)));
    EXPECT_EQ("secret text", std::string(inPlace.begin(), inPlace.begin() + 11));
    ASSERT_TRUE(qv::crypto::AesGcmSealInPlace(key, nonce, View("aad"), std::span<uint8_t>(inPlace.data(), 11),
                                              std::span<uint8_t>(inPlace.data() + 11, 16)));
    EXPECT_EQ(sealed, inPlace);
    EXPECT_TRUE(qv::crypto::EqualConstantTime(View("same"), View("same")));
    EXPECT_FALSE(qv::crypto::EqualConstantTime(View("same"), View("samE")));
    EXPECT_FALSE(qv::crypto::EqualConstantTime(View("same"), View("sam")));
}

class KeyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        rsa_ = new qv::crypto::PrivateKey(qv::crypto::PrivateKey::GenerateRsa(2048));
        other_ = new qv::crypto::PrivateKey(qv::crypto::PrivateKey::GenerateRsa(2048));
    }
    static void TearDownTestSuite() {
        delete rsa_;
        delete other_;
    }
    static qv::crypto::PrivateKey* rsa_;
    static qv::crypto::PrivateKey* other_;
};
qv::crypto::PrivateKey* KeyTest::rsa_;
qv::crypto::PrivateKey* KeyTest::other_;

TEST_F(KeyTest, SignAndVerify) {
    qv::crypto::PrivateKey ed = qv::crypto::PrivateKey::GenerateEd25519();
    ASSERT_TRUE(*rsa_);
    ASSERT_TRUE(ed);
    for (const qv::crypto::PrivateKey* k : {rsa_, &ed}) {
        Bytes sig = qv::crypto::Sign(*k, View("directory data"));
        ASSERT_FALSE(sig.empty());
        EXPECT_TRUE(qv::crypto::Verify(k->Public(), View("directory data"), sig));
        EXPECT_FALSE(qv::crypto::Verify(k->Public(), View("directory datA"), sig));
        EXPECT_FALSE(qv::crypto::Verify(other_->Public(), View("directory data"), sig));
        sig[sig.size() / 2] ^= 0x80;
        EXPECT_FALSE(qv::crypto::Verify(k->Public(), View("directory data"), sig));
    }
    // Keys and certificates come back from their PEM text in memory.
    std::string pem = rsa_->ToPem();
    qv::crypto::PrivateKey again = qv::crypto::PrivateKey::FromMemory(View(pem));
    ASSERT_TRUE(again);
    EXPECT_EQ(rsa_->Public().ToPem(), again.Public().ToPem());
    qv::crypto::Certificate cert = qv::crypto::Certificate::SelfSigned(*rsa_, "QV Vandu Runtime", 10);
    ASSERT_TRUE(cert);
    qv::crypto::Certificate back = qv::crypto::Certificate::FromMemory(cert.ToDer());
    EXPECT_EQ("QV Vandu Runtime", back.CommonName());
    EXPECT_EQ(rsa_->Public().ToPem(), back.Key().ToPem());
    EXPECT_EQ(2u, qv::crypto::Certificate::AllFromPem(View(cert.ToPem() + pem + cert.ToPem())).size());
    EXPECT_FALSE(qv::crypto::PrivateKey::FromMemory(View("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n")));
}

TEST_F(KeyTest, EnvelopeRoundTripAndTampering) {
    for (size_t size : {size_t(1), size_t(65536), size_t(200001)}) {
        Bytes content(size);
        for (size_t i = 0; i < size; ++i) content[i] = uint8_t(i * 7);
        Bytes env = qv::crypto::Seal(rsa_->Public(), content);
        ASSERT_EQ(4 + 256 + 12 + size + 16, env.size());
        EXPECT_EQ(256u, env[0] | (env[1] << 8) | (env[2] << 16) | (env[3] << 24));
        auto opened = qv::crypto::Open(*rsa_, env);
        ASSERT_TRUE(opened);
        EXPECT_EQ(content, *opened);
        EXPECT_FALSE(qv::crypto::Open(*other_, env));
        Bytes inPlace = env;
        ASSERT_TRUE(qv::crypto::OpenInPlace(*rsa_, inPlace));
        EXPECT_EQ(content, inPlace);
        inPlace = env;
        EXPECT_FALSE(qv::crypto::OpenInPlace(*other_, inPlace));
        EXPECT_TRUE(inPlace.empty());
    }
    Bytes env = qv::crypto::Seal(rsa_->Public(), View("content"));
    // One flipped byte anywhere: the length, the wrapped key, the nonce, the data, the tag.
    // Opened in place, a refused envelope leaves nothing behind, no unchecked plaintext either.
    for (size_t at : {size_t(0), size_t(3), size_t(4), size_t(200), size_t(260), size_t(265), size_t(272), env.size() - 1}) {
        Bytes t = env;
        t[at] ^= 0x01;
        EXPECT_FALSE(qv::crypto::Open(*rsa_, t)) << at;
        EXPECT_FALSE(qv::crypto::OpenInPlace(*rsa_, t)) << at;
        EXPECT_TRUE(t.empty()) << at;
    }
    Bytes zero = env;
    zero[0] = zero[1] = zero[2] = zero[3] = 0;
    EXPECT_FALSE(qv::crypto::Open(*rsa_, zero));
    Bytes huge = env;
    uint32_t n = static_cast<uint32_t>(env.size());
    for (int i = 0; i < 4; ++i) huge[i] = uint8_t(n >> (8 * i));
    EXPECT_FALSE(qv::crypto::Open(*rsa_, huge));
    EXPECT_FALSE(qv::crypto::Open(*rsa_, Bytes(env.begin(), env.begin() + 3)));
    EXPECT_FALSE(qv::crypto::Open(*rsa_, Bytes(env.begin(), env.end() - 1)));
    EXPECT_TRUE(qv::crypto::Seal(qv::crypto::PrivateKey::GenerateEd25519().Public(), View("x")).empty());
}

}  // namespace
