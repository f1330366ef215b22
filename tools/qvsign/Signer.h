// Signing of solution documents: one enveloped XML signature, a child of
// the root, over the whole document (Reference URI=""), exclusive
// canonicalisation, SHA-256 digest and RSA-SHA-256 value.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace qvsign {

struct SignOptions {
    // Puts the signing key's public value into KeyInfo (a verifier that
    // pins its key ignores it).
    bool keyValue = false;
};

// The UTF-8 document signed with the PEM RSA private key. Nothing, with why,
// when the key or the document cannot be read or the document already
// holds a signature.
std::optional<std::string> Sign(std::string_view document, std::string_view privateKeyPem, const SignOptions& options = {},
                                std::string* why = nullptr);

}  // namespace qvsign
