// The support family's HTTP client against a TLS peer on loopback with a
// certificate of the test's own: trust anchors, the status and size rules,
// and downloads with progress and cancel.
#include <atomic>
#include <filesystem>
#include "HttpClient.h"
#include "crypto/keys.h"
#include "peer.h"
#include "qvtest.h"

namespace {

using qv::support::HttpClient;

// Runs HttpClient against a Python TLS server that is started anew for each test of the fixture,
// which needs openssl and python3 on the machine. SetUp makes a self-signed certificate, starts
// the peer with it and writes two public keys, one the server's and one unrelated. Client then
// builds a client for a path with the chosen trust anchors, and the tests look at the result, the
// reason given, the reply or the file on disk. The form encoding test at the end needs no peer.
class HttpTest : public qv::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        dir_ = MakeDir("tls");
        int rc = -1;
        // The certificate names localhost because the clients connect by that name. It is
        // self-signed, so the same file serves as the server's certificate and as the CA file.
        qv::test::RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -addext subjectAltName=DNS:localhost -days 1 -keyout '" +
                                 dir_ + "/key.pem' -out '" + dir_ + "/cert.pem' 2>/dev/null",
                             &rc);
        // rc starts at -1, so a command that never reported a result does not pass for a success.
        ASSERT_EQ(0, rc);
        ASSERT_TRUE(peer_.Start({"python3", "-u", qv::test::SourceDir() + "/tests/peers/http_peer.py", "--tls", dir_ + "/cert.pem",
                                 dir_ + "/key.pem"}));
        // The port is asked of the running peer, so the address can only be built after Start.
        base_ = "https://localhost:" + std::to_string(peer_.port());
        auto cert = qv::crypto::Certificate::FromMemory(qv::crypto::View(qv::test::ReadFile(dir_ + "/cert.pem")));
        ASSERT_TRUE(qv::test::WriteFile(dir_ + "/server-key.pem", cert.Key().ToPem()));
        // A freshly generated Ed25519 key cannot match the server's RSA key, which makes it a
        // valid pin that must be refused.
        ASSERT_TRUE(qv::test::WriteFile(dir_ + "/other-key.pem", qv::crypto::PrivateKey::GenerateEd25519().Public().ToPem()));
    }
    HttpClient Client(const std::string& path, const std::string& ca, const std::string& key = {}) {
        HttpClient c(base_ + path);
        c.SetTrustAnchor(ca.empty() ? "" : dir_ + "/" + ca, key.empty() ? "" : dir_ + "/" + key);
        c.SetTimeouts(5000, 5000);
        return c;
    }
    std::string dir_, base_;
    qv::test::PeerProcess peer_;
};

TEST_F(HttpTest, TrustStatusAndSize) {
    // A cap of 0 leaves the client's default in place. The limit is inclusive: 300000 bytes pass
    // and 300001 do not, with a declared length as well as in chunks. A pinned key suffices
    // without a CA file, but if both are given both must match. Size 5 is the length of the echoed
    // body.
    struct Case {
        const char* name;
        std::string path, ca, key;
        size_t cap;
        bool ok;
        size_t size;
    } cases[] = {
        {"the CA file", "/echo", "cert.pem", "", 0, true, 5},
        {"the pinned key", "/echo", "", "server-key.pem", 0, true, 5},
        {"another pinned key", "/echo", "", "other-key.pem", 0, false, 0},
        {"the CA file and another pinned key", "/echo", "cert.pem", "other-key.pem", 0, false, 0},
        {"the system's store", "/echo", "", "", 0, false, 0},
        {"not found", "/missing.htm", "cert.pem", "", 0, false, 0},
        {"a server error", "/error.htm", "cert.pem", "", 0, false, 0},
        {"within the cap", "/big-length?n=300000", "cert.pem", "", 300000, true, 300000},
        {"past the cap", "/big-length?n=300001", "cert.pem", "", 300000, false, 0},
        {"past the cap in chunks", "/big-chunked?n=300001", "cert.pem", "", 300000, false, 0},
        {"the default cap", "/big-chunked?n=1000000", "cert.pem", "", 0, true, 1000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpClient client = Client(c.path, c.ca, c.key);
        if (c.cap) client.SetCap(c.cap);
        std::string reply, why;
        EXPECT_EQ(c.ok, client.Post("a=b&c", "application/x-www-form-urlencoded", reply, &why)) << why;
        // The reason has to be empty on success and filled on failure, so callers can rely on it
        // either way.
        EXPECT_EQ(c.ok, why.empty()) << why;
        if (c.ok) {
            EXPECT_EQ(c.size, reply.size());
        }
        if (c.ok && c.path == "/echo") {
            EXPECT_EQ("a=b&c", reply);
        }
    }
    std::string reply, why;
    // The same peer addressed over plain http: the client must refuse, and its reason must mention
    // https.
    HttpClient plain("http://127.0.0.1:" + std::to_string(peer_.port()) + "/echo");
    EXPECT_FALSE(plain.Post("x", "text/plain", reply, &why));
    EXPECT_NE(std::string::npos, why.find("https"));
}

TEST_F(HttpTest, DownloadsStreamToAFileWithProgressAndCancel) {
    const std::string target = root() + "/solution.xml";
    uint64_t last = 0, total = 0;
    HttpClient client = Client("/big-length?n=600000", "cert.pem");
    std::string why;
    // The callback overwrites both numbers on each call, so the checks below see the last report,
    // where the bytes received equal the total.
    ASSERT_TRUE(client.Download(target, [&](uint64_t got, uint64_t all) { last = got, total = all; }, nullptr, &why)) << why;
    EXPECT_EQ(600000u, std::filesystem::file_size(target));
    EXPECT_EQ(600000u, last);
    EXPECT_EQ(600000u, total);
    // A cancelled or refused download leaves the file there before and nothing beside it.
    std::atomic<bool> cancel{false};
    HttpClient chunked = Client("/big-chunked?n=600000", "cert.pem");
    // The flag is raised from within the progress callback once data has arrived, so the cancel
    // takes effect during the transfer and not before it.
    EXPECT_FALSE(chunked.Download(target, [&](uint64_t got, uint64_t) { if (got > 0) cancel = true; }, &cancel, &why));
    HttpClient capped = Client("/big-chunked?n=600000", "cert.pem");
    capped.SetCap(1000);
    EXPECT_FALSE(capped.Download(target, {}, nullptr, &why));
    HttpClient missing = Client("/missing.htm", "cert.pem");
    EXPECT_FALSE(missing.Download(target, {}, nullptr, &why));
    // The size of the first download must survive the three failures, so a new download may not
    // write over the target before it has succeeded.
    EXPECT_EQ(600000u, std::filesystem::file_size(target));
    size_t entries = 0;
    // Counts each name that begins with solution.xml, so a partial file left beside the target
    // under a longer name would be noticed.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(root()))
        if (e.path().filename().string().rfind("solution.xml", 0) == 0) ++entries;
    EXPECT_EQ(1u, entries);
}

TEST(HttpFormTest, FieldsAreEncoded) {
    // A space becomes a plus sign, and separators inside names and values are escaped so that they
    // cannot split a field. The accented letter is escaped byte by byte in UTF-8, while the tilde,
    // dash, underscore and dot stay. Fields keep their order, and one without a value keeps its
    // equals sign.
    EXPECT_EQ("a+b=c%26d%3De&x=%2F%C3%A9~-_.&empty=",
              HttpClient::FormEncode({{"a b", "c&d=e"}, {"x", "/\xC3\xA9~-_."}, {"empty", ""}}));
    EXPECT_EQ("", HttpClient::FormEncode({}));
}

}  // namespace
