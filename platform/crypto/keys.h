// Key pairs, X.509 certificates, signatures and envelopes (hybrid
// encryption) over OpenSSL 3. Keys and certificates are read from memory
// (PEM or DER); nothing here touches the file system.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include "crypto/crypto.h"

namespace qv::crypto {

enum class KeyType { Rsa, Ed25519, Other };

// A public key, shared between copies.
class PublicKey {
public:
    PublicKey() = default;
    explicit operator bool() const { return key_ != nullptr; }
    KeyType Type() const;
    // SubjectPublicKeyInfo as PEM.
    std::string ToPem() const;
    void* native() const { return key_.get(); }  // EVP_PKEY*

private:
    friend class PrivateKey;
    friend class Certificate;
    std::shared_ptr<void> key_;
};

// A private key, shared between copies.
class PrivateKey {
public:
    PrivateKey() = default;
    explicit operator bool() const { return key_ != nullptr; }
    // A new RSA key of the given size.
    static PrivateKey GenerateRsa(unsigned bits = 3072);
    static PrivateKey GenerateEd25519();
    // A PEM or DER private key (PKCS#8 or traditional), unencrypted; empty on failure.
    static PrivateKey FromMemory(ByteView bytes);
    // Unencrypted PKCS#8 PEM.
    std::string ToPem() const;
    PublicKey Public() const;
    KeyType Type() const;
    void* native() const { return key_.get(); }

private:
    std::shared_ptr<void> key_;
};

// An X.509 certificate, shared between copies.
class Certificate {
public:
    Certificate() = default;
    explicit operator bool() const { return cert_ != nullptr; }
    // The first certificate of PEM or DER bytes; empty on failure.
    static Certificate FromMemory(ByteView bytes);
    // Every certificate of PEM text (a trust list).
    static std::vector<Certificate> AllFromPem(ByteView bytes);
    // A self-signed certificate for the key with the common name, valid for days.
    static Certificate SelfSigned(const PrivateKey& key, const std::string& commonName, unsigned days);
    std::string ToPem() const;
    Bytes ToDer() const;
    PublicKey Key() const;
    // The subject's common name.
    std::string CommonName() const;
    // SHA-256 of the DER form.
    Sha256Digest Fingerprint() const;
    // Whether the certificate's public key is key's.
    bool IsFor(const PrivateKey& key) const;

private:
    std::shared_ptr<void> cert_;  // X509*
};

// A signature over the SHA-256 digest of data: RSA-PSS (SHA-256, MGF1
// SHA-256, salt of 32 bytes) for an RSA key, Ed25519 over the 32 digest
// bytes for an Ed25519 key. Empty on failure.
Bytes Sign(const PrivateKey& key, ByteView data);
bool Verify(const PublicKey& key, ByteView data, ByteView signature);

// Envelope: the content under AES-256-GCM with a fresh key, that key
// wrapped for an RSA public key with OAEP (SHA-256, MGF1 SHA-256):
//   offset 0        4 bytes  L, little-endian: length of the wrapped key
//   offset 4        L bytes  the wrapped key
//   offset 4+L     12 bytes  the GCM nonce
//   offset 16+L    rest      the ciphertext, then the 16-byte tag
// The first 4+L bytes are the additional authenticated data, so neither the
// wrapped key nor the content can be swapped alone.
// Seal is empty on failure; Open gives nothing for a malformed or tampered
// envelope or another key.
Bytes Seal(const PublicKey& key, ByteView content);
std::optional<Bytes> Open(const PrivateKey& key, ByteView envelope);
// Open without a second buffer: envelope becomes the content. On failure it
// is wiped and emptied, and false returned.
bool OpenInPlace(const PrivateKey& key, Bytes& envelope);

}  // namespace qv::crypto
