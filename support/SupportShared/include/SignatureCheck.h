// The signature check of solution documents: an enveloped XML signature,
// verified over xmlsec1 with the support server's key that ships with the
// installation. Key data the document carries is never used; the signature
// must have one form only (see Check), and what is verified is the tree the
// caller then reads.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct _xmlDoc;

namespace qv::support {

struct XmlDocFree {
    void operator()(_xmlDoc* doc) const;
};
// A parsed document (libxml2's tree), freed with it.
using XmlDocument = std::unique_ptr<_xmlDoc, XmlDocFree>;

enum class SignatureVerdict {
    Valid = 0,
    BadSignature = 1,  // no signature of the accepted form, or the signed content changed
    KeyMismatch = 2,   // the content is as signed, but not by the pinned key
};

class SignatureCheck {
public:
    SignatureCheck(SignatureCheck&&) noexcept;
    SignatureCheck& operator=(SignatureCheck&&) noexcept;
    ~SignatureCheck();

    // The pinned key from PEM text: a public key or a certificate. Nothing
    // when the text holds neither.
    static std::optional<SignatureCheck> FromPem(std::string_view pem);
    // The same from a file that only root may write: owned by root (or by
    // this user when not running as root) and writable by nobody else.
    static std::optional<SignatureCheck> FromTrustedFile(const std::string& path);
    // The key the installation names: the file of HKLM kSettingsKey's value
    // kKeyFileValue, read as FromTrustedFile reads it. Nothing, and why in
    // *error, when the value is missing or the file cannot be read or
    // trusted: there is no other key to fall back on.
    static constexpr char16_t kSettingsKey[] = u"SOFTWARE\\Corvanne\\Aurnell";
    static constexpr char16_t kKeyFileValue[] = u"ServerKeyFile";
    static std::optional<SignatureCheck> FromInstalledKey(std::string* error = nullptr);

    // Verifies the UTF-8 document. Accepted: a document without a DOCTYPE
    // whose root holds the only ds:Signature as a direct child, holding
    // SignedInfo, SignatureValue and at most KeyInfo; exactly one Reference,
    // with URI="", transformed by the enveloped-signature transform and
    // canonicalisation only; SHA-256 digests and RSA-SHA-256 signatures.
    // tree, when given, receives the verified tree on success.
    SignatureVerdict Check(std::string_view document, XmlDocument* tree = nullptr) const;

    // Signs the UTF-8 document in the accepted form with a PEM private key
    // (the simulated support server's side). Nothing when the document or
    // the key cannot be read.
    static std::optional<std::string> Sign(std::string_view document, std::string_view privateKeyPem);

private:
    struct Key;
    explicit SignatureCheck(std::unique_ptr<Key> key);
    std::unique_ptr<Key> key_;
};

}  // namespace qv::support
