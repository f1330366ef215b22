// The protected folder and the installation's key pair: private modes, no
// links followed, one key pair for processes that make it at the same time.
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include "crypto/protected.h"
#include "qvtest.h"

namespace {

using qv::crypto::View;

class ProtectedTest : public qv::test::RootTest {
protected:
    ProtectedTest() { shareInstallationKey_ = false; }
};

unsigned ModeOf(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0xFFFF;
}

TEST_F(ProtectedTest, FolderAndFilesArePrivate) {
    std::string dir = qv::crypto::ProtectedFolder();
    EXPECT_EQ(0700u, ModeOf(dir));
    ASSERT_TRUE(qv::crypto::WriteProtectedFile("a.bin", View("one")));
    EXPECT_EQ(0600u, ModeOf(dir + "/a.bin"));
    EXPECT_EQ("one", qv::test::ReadFile(dir + "/a.bin"));
    // Exclusive writes never replace; plain ones do.
    EXPECT_FALSE(qv::crypto::WriteProtectedFile("a.bin", View("two"), true));
    EXPECT_TRUE(qv::crypto::WriteProtectedFile("a.bin", View("three")));
    auto back = qv::crypto::ReadProtectedFile("a.bin");
    ASSERT_TRUE(back);
    EXPECT_EQ("three", std::string(back->begin(), back->end()));
    EXPECT_FALSE(qv::crypto::ReadProtectedFile("missing"));
    // A folder opened to others is closed again.
    chmod(dir.c_str(), 0755);
    qv::crypto::ProtectedFolder();
    EXPECT_EQ(0700u, ModeOf(dir));
    // A file that is a link is not followed.
    qv::test::WriteFile(root() + "/elsewhere", "outside");
    ASSERT_EQ(0, symlink((root() + "/elsewhere").c_str(), (dir + "/link.bin").c_str()));
    EXPECT_FALSE(qv::crypto::ReadProtectedFile("link.bin"));
}

TEST_F(ProtectedTest, AFolderLinkIsRefused) {
    std::string dir = qv::crypto::ProtectedFolder();
    std::filesystem::remove_all(dir);
    std::string other = MakeDir("other");
    ASSERT_EQ(0, symlink(other.c_str(), dir.c_str()));
    EXPECT_THROW(qv::crypto::ProtectedFolder(), std::runtime_error);
    EXPECT_FALSE(qv::crypto::WriteProtectedFile("x", View("y")));
}

QV_CHILD(make_identity) {
    qv::crypto::Identity id = qv::crypto::LoadOrCreateInstallationIdentity();
    std::string fp = qv::crypto::HexText(id.certificate.Fingerprint());
    return qv::test::WriteFile(args.at(0), fp) ? 0 : 1;
}

TEST_F(ProtectedTest, InstallationIdentityIsMadeOnceAndShared) {
    // Two processes that both find no key agree on one.
    std::vector<qv::test::Child> kids;
    for (int i = 0; i < 2; ++i) kids.push_back(qv::test::StartChild("make_identity", {root() + "/fp" + std::to_string(i)}));
    for (auto& k : kids) EXPECT_EQ(0, k.Wait(120000));
    std::string a = qv::test::ReadFile(root() + "/fp0"), b = qv::test::ReadFile(root() + "/fp1");
    EXPECT_EQ(64u, a.size());
    EXPECT_EQ(a, b);
    qv::crypto::Identity id = qv::crypto::LoadOrCreateInstallationIdentity();
    EXPECT_EQ(a, qv::crypto::HexText(id.certificate.Fingerprint()));
    EXPECT_EQ("QV Vandu Runtime", id.certificate.CommonName());
    EXPECT_EQ(qv::crypto::KeyType::Rsa, id.key.Type());
    EXPECT_EQ(0600u, ModeOf(qv::crypto::ProtectedFolder() + "/installation.pem"));
    // The key alone is the identity's key.
    EXPECT_TRUE(id.certificate.IsFor(qv::crypto::LoadOrCreateInstallationKey()));
    EXPECT_FALSE(id.certificate.IsFor(qv::crypto::PrivateKey::GenerateEd25519()));
    // A damaged key file is reported, not silently replaced; so is a certificate of another key.
    ASSERT_TRUE(qv::crypto::WriteProtectedFile("installation.pem", View("garbage")));
    EXPECT_THROW(qv::crypto::LoadOrCreateInstallationIdentity(), std::runtime_error);
    EXPECT_THROW(qv::crypto::LoadOrCreateInstallationKey(), std::runtime_error);
    qv::crypto::PrivateKey other = qv::crypto::PrivateKey::GenerateRsa(2048);
    std::string mixed = id.key.ToPem() + qv::crypto::Certificate::SelfSigned(other, "QV Vandu Runtime", 30).ToPem();
    ASSERT_TRUE(qv::crypto::WriteProtectedFile("installation.pem", View(mixed)));
    EXPECT_THROW(qv::crypto::LoadOrCreateInstallationIdentity(), std::runtime_error);
    // The certificate may come first.
    std::string certFirst = id.certificate.ToPem() + id.key.ToPem();
    ASSERT_TRUE(qv::crypto::WriteProtectedFile("installation.pem", View(certFirst)));
    EXPECT_EQ(a, qv::crypto::HexText(qv::crypto::LoadOrCreateInstallationIdentity().certificate.Fingerprint()));
}

TEST_F(ProtectedTest, TheKeyAloneIsMadeOnFirstUseToo) {
    qv::crypto::PrivateKey key = qv::crypto::LoadOrCreateInstallationKey();
    ASSERT_TRUE(key);
    EXPECT_EQ(0600u, ModeOf(qv::crypto::ProtectedFolder() + "/installation.pem"));
    EXPECT_TRUE(qv::crypto::LoadOrCreateInstallationIdentity().certificate.IsFor(key));
    EXPECT_EQ(key.Public().ToPem(), qv::crypto::LoadOrCreateInstallationKey().Public().ToPem());
}

}  // namespace
