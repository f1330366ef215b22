#include <openssl/bio.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <algorithm>
#include <cstring>
#include "crypto/keys.h"

namespace qv::crypto {
namespace {

std::shared_ptr<void> Own(EVP_PKEY* k) {
    if (!k) return nullptr;
    return std::shared_ptr<void>(k, [](void* p) { EVP_PKEY_free(static_cast<EVP_PKEY*>(p)); });
}

EVP_PKEY* Raw(const std::shared_ptr<void>& p) { return static_cast<EVP_PKEY*>(p.get()); }

struct Bio {
    BIO* b;
    explicit Bio(ByteView bytes) : b(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()))) {}
    Bio() : b(BIO_new(BIO_s_mem())) {}
    ~Bio() { BIO_free(b); }
    std::string Text() const {
        char* p = nullptr;
        long n = BIO_get_mem_data(b, &p);
        return n > 0 ? std::string(p, static_cast<size_t>(n)) : std::string();
    }
};

KeyType TypeOf(EVP_PKEY* k) {
    if (!k) return KeyType::Other;
    if (EVP_PKEY_is_a(k, "RSA")) return KeyType::Rsa;
    if (EVP_PKEY_is_a(k, "ED25519")) return KeyType::Ed25519;
    return KeyType::Other;
}

bool LooksPem(ByteView b) {
    static const char kMark[] = "-----BEGIN";
    for (size_t i = 0; i + sizeof(kMark) - 1 <= b.size(); ++i)
        if (std::memcmp(b.data() + i, kMark, sizeof(kMark) - 1) == 0) return true;
    return false;
}

struct PkeyCtx {
    EVP_PKEY_CTX* c;
    explicit PkeyCtx(EVP_PKEY_CTX* ctx) : c(ctx) {}
    ~PkeyCtx() { EVP_PKEY_CTX_free(c); }
};

}  // namespace

KeyType PublicKey::Type() const { return TypeOf(Raw(key_)); }

std::string PublicKey::ToPem() const {
    Bio bio;
    if (!key_ || PEM_write_bio_PUBKEY(bio.b, Raw(key_)) != 1) return std::string();
    return bio.Text();
}

PrivateKey PrivateKey::GenerateRsa(unsigned bits) {
    PrivateKey k;
    k.key_ = Own(EVP_RSA_gen(bits));
    return k;
}

PrivateKey PrivateKey::GenerateEd25519() {
    PrivateKey k;
    k.key_ = Own(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    return k;
}

PrivateKey PrivateKey::FromMemory(ByteView bytes) {
    PrivateKey k;
    if (bytes.empty()) return k;
    if (LooksPem(bytes)) {
        // The common form (an RSA key as PKCS#8, as ToPem writes it) first:
        // a decoder told what to expect is several times faster than one
        // that tries every format.
        EVP_PKEY* pkey = nullptr;
        if (OSSL_DECODER_CTX* d = OSSL_DECODER_CTX_new_for_pkey(&pkey, "PEM", "PrivateKeyInfo", "RSA", OSSL_KEYMGMT_SELECT_KEYPAIR,
                                                                nullptr, nullptr)) {
            const unsigned char* p = bytes.data();
            size_t left = bytes.size();
            if (OSSL_DECODER_from_data(d, &p, &left) != 1) pkey = nullptr;
            OSSL_DECODER_CTX_free(d);
        }
        if (pkey) {
            k.key_ = Own(pkey);
            return k;
        }
        ERR_clear_error();
        Bio bio(bytes);
        k.key_ = Own(PEM_read_bio_PrivateKey(bio.b, nullptr, [](char*, int, int, void*) { return 0; }, nullptr));
    } else {
        const unsigned char* p = bytes.data();
        k.key_ = Own(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(bytes.size())));
    }
    return k;
}

std::string PrivateKey::ToPem() const {
    Bio bio;
    if (!key_ || PEM_write_bio_PrivateKey(bio.b, Raw(key_), nullptr, nullptr, 0, nullptr, nullptr) != 1) return std::string();
    return bio.Text();
}

PublicKey PrivateKey::Public() const {
    PublicKey pub;
    if (!key_) return pub;
    // A copy without the private parts, through the key's parameters (a
    // trip through DER costs a decoder lookup, far slower).
    OSSL_PARAM* params = nullptr;
    if (EVP_PKEY_todata(Raw(key_), EVP_PKEY_PUBLIC_KEY, &params) == 1) {
        EVP_PKEY* copy = nullptr;
        PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, Raw(key_), nullptr));
        if (ctx.c && EVP_PKEY_fromdata_init(ctx.c) == 1 && EVP_PKEY_fromdata(ctx.c, &copy, EVP_PKEY_PUBLIC_KEY, params) == 1)
            pub.key_ = Own(copy);
        OSSL_PARAM_free(params);
        if (pub.key_) return pub;
    }
    ERR_clear_error();
    unsigned char* der = nullptr;
    int n = i2d_PUBKEY(Raw(key_), &der);
    if (n > 0) {
        const unsigned char* p = der;
        pub.key_ = Own(d2i_PUBKEY(nullptr, &p, n));
    }
    OPENSSL_free(der);
    return pub;
}

KeyType PrivateKey::Type() const { return TypeOf(Raw(key_)); }

Certificate Certificate::FromMemory(ByteView bytes) {
    Certificate c;
    if (bytes.empty()) return c;
    X509* x = nullptr;
    if (LooksPem(bytes)) {
        Bio bio(bytes);
        x = PEM_read_bio_X509(bio.b, nullptr, nullptr, nullptr);
    } else {
        const unsigned char* p = bytes.data();
        x = d2i_X509(nullptr, &p, static_cast<long>(bytes.size()));
    }
    if (x) c.cert_ = std::shared_ptr<void>(x, [](void* q) { X509_free(static_cast<X509*>(q)); });
    return c;
}

std::vector<Certificate> Certificate::AllFromPem(ByteView bytes) {
    std::vector<Certificate> out;
    Bio bio(bytes);
    while (X509* x = PEM_read_bio_X509(bio.b, nullptr, nullptr, nullptr)) {
        Certificate c;
        c.cert_ = std::shared_ptr<void>(x, [](void* q) { X509_free(static_cast<X509*>(q)); });
        out.push_back(c);
    }
    return out;
}

Certificate Certificate::SelfSigned(const PrivateKey& key, const std::string& commonName, unsigned days) {
    Certificate c;
    EVP_PKEY* k = static_cast<EVP_PKEY*>(key.native());
    if (!k) return c;
    X509* x = X509_new();
    if (!x) return c;
    c.cert_ = std::shared_ptr<void>(x, [](void* q) { X509_free(static_cast<X509*>(q)); });
    Bytes serial = RandomBytes(16);
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr);
    bool ok = bn && X509_set_version(x, 2) == 1 && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x)) &&
              X509_gmtime_adj(X509_getm_notBefore(x), -3600) && X509_gmtime_adj(X509_getm_notAfter(x), long(days) * 86400) &&
              X509_set_pubkey(x, k) == 1;
    BN_free(bn);
    X509_NAME* name = X509_get_subject_name(x);
    ok = ok && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) == 1 &&
         X509_set_issuer_name(x, name) == 1;
    const EVP_MD* md = TypeOf(k) == KeyType::Ed25519 ? nullptr : EVP_sha256();
    ok = ok && X509_sign(x, k, md) > 0;
    if (!ok) c.cert_.reset();
    return c;
}

std::string Certificate::ToPem() const {
    Bio bio;
    if (!cert_ || PEM_write_bio_X509(bio.b, static_cast<X509*>(cert_.get())) != 1) return std::string();
    return bio.Text();
}

Bytes Certificate::ToDer() const {
    if (!cert_) return {};
    unsigned char* der = nullptr;
    int n = i2d_X509(static_cast<X509*>(cert_.get()), &der);
    Bytes out;
    if (n > 0) out.assign(der, der + n);
    OPENSSL_free(der);
    return out;
}

PublicKey Certificate::Key() const {
    PublicKey pub;
    if (cert_) pub.key_ = Own(X509_get_pubkey(static_cast<X509*>(cert_.get())));
    return pub;
}

std::string Certificate::CommonName() const {
    if (!cert_) return std::string();
    X509_NAME* name = X509_get_subject_name(static_cast<X509*>(cert_.get()));
    int i = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (i < 0) return std::string();
    ASN1_STRING* s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i));
    unsigned char* utf8 = nullptr;
    int n = ASN1_STRING_to_UTF8(&utf8, s);
    std::string out = n > 0 ? std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(n)) : std::string();
    OPENSSL_free(utf8);
    return out;
}

Sha256Digest Certificate::Fingerprint() const { return Sha256Of(ToDer()); }

bool Certificate::IsFor(const PrivateKey& key) const {
    if (!cert_ || !key) return false;
    return EVP_PKEY_eq(X509_get0_pubkey(static_cast<X509*>(cert_.get())), static_cast<EVP_PKEY*>(key.native())) == 1;
}

Bytes Sign(const PrivateKey& key, ByteView data) {
    EVP_PKEY* k = static_cast<EVP_PKEY*>(key.native());
    if (!k) return {};
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    if (!md) return {};
    Bytes sig;
    size_t n = 0;
    bool ok;
    if (TypeOf(k) == KeyType::Ed25519) {
        Sha256Digest d = Sha256Of(data);
        ok = EVP_DigestSignInit(md, nullptr, nullptr, nullptr, k) == 1 &&
             EVP_DigestSign(md, nullptr, &n, d.data(), d.size()) == 1;
        if (ok) {
            sig.resize(n);
            ok = EVP_DigestSign(md, sig.data(), &n, d.data(), d.size()) == 1;
        }
    } else {
        EVP_PKEY_CTX* pctx = nullptr;
        ok = TypeOf(k) == KeyType::Rsa && EVP_DigestSignInit(md, &pctx, EVP_sha256(), nullptr, k) == 1 &&
             EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) > 0 &&
             EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha256()) > 0 && EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, 32) > 0 &&
             EVP_DigestSignUpdate(md, data.data(), data.size()) == 1 && EVP_DigestSignFinal(md, nullptr, &n) == 1;
        if (ok) {
            sig.resize(n);
            ok = EVP_DigestSignFinal(md, sig.data(), &n) == 1;
        }
    }
    EVP_MD_CTX_free(md);
    if (!ok) return {};
    sig.resize(n);
    return sig;
}

bool Verify(const PublicKey& key, ByteView data, ByteView signature) {
    EVP_PKEY* k = static_cast<EVP_PKEY*>(key.native());
    if (!k || signature.empty()) return false;
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    if (!md) return false;
    bool ok;
    if (TypeOf(k) == KeyType::Ed25519) {
        Sha256Digest d = Sha256Of(data);
        ok = EVP_DigestVerifyInit(md, nullptr, nullptr, nullptr, k) == 1 &&
             EVP_DigestVerify(md, signature.data(), signature.size(), d.data(), d.size()) == 1;
    } else {
        EVP_PKEY_CTX* pctx = nullptr;
        ok = TypeOf(k) == KeyType::Rsa && EVP_DigestVerifyInit(md, &pctx, EVP_sha256(), nullptr, k) == 1 &&
             EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) > 0 &&
             EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha256()) > 0 && EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, 32) > 0 &&
             EVP_DigestVerifyUpdate(md, data.data(), data.size()) == 1 &&
             EVP_DigestVerifyFinal(md, signature.data(), signature.size()) == 1;
    }
    EVP_MD_CTX_free(md);
    return ok;
}

namespace {

bool SetOaep(EVP_PKEY_CTX* c) {
    return EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_OAEP_PADDING) > 0 && EVP_PKEY_CTX_set_rsa_oaep_md(c, EVP_sha256()) > 0 &&
           EVP_PKEY_CTX_set_rsa_mgf1_md(c, EVP_sha256()) > 0;
}

void PutLe32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

Bytes Seal(const PublicKey& key, ByteView content) {
    EVP_PKEY* k = static_cast<EVP_PKEY*>(key.native());
    if (!k || TypeOf(k) != KeyType::Rsa) return {};
    Bytes sessionKey = RandomBytes(32);
    PkeyCtx ctx(EVP_PKEY_CTX_new(k, nullptr));
    size_t n = 0;
    if (!ctx.c || EVP_PKEY_encrypt_init(ctx.c) != 1 || !SetOaep(ctx.c) ||
        EVP_PKEY_encrypt(ctx.c, nullptr, &n, sessionKey.data(), sessionKey.size()) != 1)
        return {};
    Bytes wrapped(n);
    if (EVP_PKEY_encrypt(ctx.c, wrapped.data(), &n, sessionKey.data(), sessionKey.size()) != 1) return {};
    wrapped.resize(n);
    Bytes out;
    out.reserve(4 + n + kGcmNonceSize + content.size() + kGcmTagSize);
    PutLe32(out, static_cast<uint32_t>(n));
    out.insert(out.end(), wrapped.begin(), wrapped.end());
    Bytes nonce = RandomBytes(kGcmNonceSize);
    Bytes sealed = AesGcmSeal(sessionKey, nonce, ByteView(out.data(), out.size()), content);
    OPENSSL_cleanse(sessionKey.data(), sessionKey.size());
    if (sealed.empty()) return {};
    out.insert(out.end(), nonce.begin(), nonce.end());
    out.insert(out.end(), sealed.begin(), sealed.end());
    return out;
}

std::optional<Bytes> Open(const PrivateKey& key, ByteView env) {
    Bytes content(env.begin(), env.end());
    if (!OpenInPlace(key, content)) return std::nullopt;
    return content;
}

bool OpenInPlace(const PrivateKey& key, Bytes& env) {
    auto refuse = [&] {
        if (!env.empty()) OPENSSL_cleanse(env.data(), env.size());
        env.clear();
        return false;
    };
    EVP_PKEY* k = static_cast<EVP_PKEY*>(key.native());
    if (!k || TypeOf(k) != KeyType::Rsa || env.size() < 4) return refuse();
    uint32_t L = uint32_t(env[0]) | (uint32_t(env[1]) << 8) | (uint32_t(env[2]) << 16) | (uint32_t(env[3]) << 24);
    if (L == 0 || L >= env.size() || env.size() - 4 - L < kGcmNonceSize + kGcmTagSize) return refuse();
    PkeyCtx ctx(EVP_PKEY_CTX_new(k, nullptr));
    Bytes sessionKey(static_cast<size_t>(std::max(EVP_PKEY_get_size(k), 0)));
    size_t n = sessionKey.size();
    bool ok = ctx.c && EVP_PKEY_decrypt_init(ctx.c) == 1 && SetOaep(ctx.c) &&
              EVP_PKEY_decrypt(ctx.c, sessionKey.data(), &n, env.data() + 4, L) == 1 && n == 32;
    const size_t start = 4 + L + kGcmNonceSize, len = env.size() - start - kGcmTagSize;
    ok = ok && AesGcmOpenInPlace(ByteView(sessionKey.data(), n), ByteView(env.data() + 4 + L, kGcmNonceSize),
                                 ByteView(env.data(), 4 + L), std::span<uint8_t>(env.data() + start, len),
                                 ByteView(env.data() + start + len, kGcmTagSize));
    if (!sessionKey.empty()) OPENSSL_cleanse(sessionKey.data(), sessionKey.size());
    if (!ok) return refuse();
    // The content moves to the front; the header and the tag go.
    std::memmove(env.data(), env.data() + start, len);
    env.resize(len);
    return true;
}

}  // namespace qv::crypto
