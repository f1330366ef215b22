/*
 * Makes a private certificate authority on disk and, from it, the TLS context of an HTTPS server.
 * MakeAuthority writes six PEM files into a folder: the authority's key and certificate, and two
 * RSA pairs. ServerContext reads the authority back, so it needs that folder filled first, and
 * issues a new server certificate in memory on each call. Both build certificates through Issue
 * and report failure by their result, with the reason in why.
 */
#include "tls.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <fstream>
#include <memory>
#include <sstream>
#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace qvsupsim {
namespace {

struct Free {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    void operator()(X509* c) const { X509_free(c); }
    void operator()(BIO* b) const { BIO_free(b); }
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;

// Returns false so that a caller can report and leave in one statement; why may be null.
bool Fail(std::string* why, const std::string& text) {
    if (why) *why = text;
    return false;
}

// The bytes still belong to the BIO, so they are copied out before it is freed.
std::string Text(BIO* bio) {
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    return std::string(data, n > 0 ? static_cast<size_t>(n) : 0);
}

bool WriteFile(const std::string& path, const std::string& text, mode_t mode) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return false;
    // open's mode is cut by the umask and ignored for a file that exists, so fchmod sets it
    // outright. A short write counts as failure.
    bool ok = fchmod(fd, mode) == 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return close(fd) == 0 && ok;
}

// A file that cannot be read gives an empty string, which ServerContext notices when no PEM parses
// from it.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string PrivatePem(EVP_PKEY* key) {
    std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    return Text(bio.get());
}

std::string PublicPem(EVP_PKEY* key) {
    std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PUBKEY(bio.get(), key);
    return Text(bio.get());
}

// The context gives "hash" and "keyid" the certificates they are computed from. X509_add_ext
// stores a copy, so the extension is freed here either way.
bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    bool ok = ext && X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// A certificate for key named cn, signed by issuerKey (itself when no issuer).
Cert Issue(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* issuerKey,
           const std::initializer_list<std::pair<int, std::string>>& extensions) {
    Cert cert(X509_new());
    unsigned char serial[16];
    if (!cert || RAND_bytes(serial, sizeof serial) != 1) return nullptr;
    // Clearing the top bit keeps the serial a positive 16-byte DER integer: a first byte of 0xff
    // becomes 0x7f and needs no zero byte before it.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    bool ok = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Versions count from zero: 2 is X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    // Starts an hour back, so a peer whose clock lags a little still accepts it.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert.get());
    ok = ok &&
         X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    ok = ok && X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    ok = ok && X509_set_pubkey(cert.get(), key);
    // Comes after the public key is set, since "hash" digests it, and before signing, since the
    // signature covers the extensions.
    for (const auto& [nid, value] : extensions)
        ok = ok && AddExtension(cert.get(), issuer ? issuer : cert.get(), nid, value.c_str());
    ok = ok && X509_sign(cert.get(), issuerKey, EVP_sha256()) > 0;
    return ok ? std::move(cert) : nullptr;
}

}  // namespace

bool MakeAuthority(const std::string& dir, std::string* why) {
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Fail(why, "cannot make " + dir);
    Key ca(EVP_EC_gen("P-256")), signing(EVP_RSA_gen(2048)), other(EVP_RSA_gen(2048));
    if (!ca || !signing || !other) return Fail(why, "cannot make keys");
    Cert cert = Issue(ca.get(), "qvsupsim test authority", nullptr, ca.get(),
                      {{NID_basic_constraints, "critical,CA:TRUE"}, {NID_key_usage, "critical,keyCertSign,cRLSign"},
                       {NID_subject_key_identifier, "hash"}});
    if (!cert) return Fail(why, "cannot make the authority's certificate");
    std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), cert.get());
    const std::string base = dir + "/";
    // Stops at the first failed write, leaving the earlier files in place. Running again on the
    // same folder replaces the authority, so certificates issued under the old one no longer
    // verify against it.
    if (!WriteFile(base + kAuthorityKey, PrivatePem(ca.get()), 0600) ||
        !WriteFile(base + kAuthorityCert, Text(bio.get()), 0644) ||
        !WriteFile(base + kSigningKey, PrivatePem(signing.get()), 0600) ||
        !WriteFile(base + kSigningPublic, PublicPem(signing.get()), 0644) ||
        !WriteFile(base + kOtherKey, PrivatePem(other.get()), 0600) ||
        !WriteFile(base + kOtherPublic, PublicPem(other.get()), 0644))
        return Fail(why, "cannot write into " + dir);
    return true;
}

// The caller owns the returned context and frees it with SSL_CTX_free.
SSL_CTX* ServerContext(const std::string& dir, const std::string& host, bool others, std::string* why) {
    const std::string certText = ReadFile(dir + "/" + kAuthorityCert), keyText = ReadFile(dir + "/" + kAuthorityKey);
    // These BIOs read the strings in place, so the strings must outlive them.
    std::unique_ptr<BIO, Free> certBio(BIO_new_mem_buf(certText.data(), static_cast<int>(certText.size())));
    std::unique_ptr<BIO, Free> keyBio(BIO_new_mem_buf(keyText.data(), static_cast<int>(keyText.size())));
    Cert ca(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
    Key caKey(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    if (!ca || !caKey) {
        Fail(why, "no authority in " + dir + " (make one with --make-ca " + dir + ")");
        return nullptr;
    }
    in6_addr ip;
    const bool numeric = inet_pton(AF_INET, host.c_str(), &ip) == 1 || inet_pton(AF_INET6, host.c_str(), &ip) == 1;
    const std::string names = (numeric ? "IP:" : "DNS:") + host + (others ? "" : ",DNS:localhost");
    Key key(EVP_EC_gen("P-256"));
    Cert cert = key ? Issue(key.get(), host, ca.get(), caKey.get(),
                            {{NID_basic_constraints, "critical,CA:FALSE"}, {NID_key_usage, "critical,digitalSignature"},
                             {NID_ext_key_usage, "serverAuth"}, {NID_subject_alt_name, names},
                             {NID_authority_key_identifier, "keyid"}})
                    : nullptr;
    std::unique_ptr<SSL_CTX, Free> ctx(SSL_CTX_new(TLS_server_method()));
    // The certificate goes in before the key, which is then checked against it. The context holds
    // its own references, so both locals may be freed on return.
    if (!cert || !ctx || SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1 ||
        SSL_CTX_use_certificate(ctx.get(), cert.get()) != 1 || SSL_CTX_use_PrivateKey(ctx.get(), key.get()) != 1) {
        Fail(why, "cannot make the server's certificate for " + host);
        return nullptr;
    }
    return ctx.release();
}

}  // namespace qvsupsim
