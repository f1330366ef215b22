// The simulator's test authority and TLS: a folder made once holds the
// authority and the support server's signing keys; each start issues a
// certificate for the address it listens on.
#pragma once
#include <string>

typedef struct ssl_ctx_st SSL_CTX;

namespace qvsupsim {

// The files of an authority folder.
inline constexpr const char* kAuthorityCert = "ca.pem";   // what a client trusts
inline constexpr const char* kAuthorityKey = "ca.key";
inline constexpr const char* kSigningKey = "signing.key";  // signs the solutions served
inline constexpr const char* kSigningPublic = "signing.pem";  // the key a client pins
inline constexpr const char* kOtherKey = "other.key";    // signs them in the "another key" modes
inline constexpr const char* kOtherPublic = "other.pem";

// Makes dir (when missing) and the files above in it: a fresh EC P-256
// authority valid for 30 days and two fresh RSA-2048 key pairs. Private
// keys are written for the user alone.
bool MakeAuthority(const std::string& dir, std::string* why);

// A server context whose certificate, made now and signed by dir's
// authority, names host (an address or a name) and, unless host is
// another's, localhost.
SSL_CTX* ServerContext(const std::string& dir, const std::string& host, bool others, std::string* why);

}  // namespace qvsupsim
