// Per-user protected data: a private folder (0700, files 0600) below the
// user's application-data folder, and the installation's own key pair kept
// there, made on first use. In place of the platform's data-protection API.
#pragma once
#include <string>
#include "crypto/keys.h"

namespace qv::crypto {

// The user's protected folder, created 0700 when missing. Throws
// std::runtime_error when it cannot be made or is not a private folder of
// this user (a link, another owner, or open to others).
std::string ProtectedFolder();
// Where the user's protected folder is for the environment now; nothing is
// checked or made.
std::string ProtectedFolderPath();

// Writes a file of the protected folder atomically with mode 0600; false
// also when the folder is not private.
// exclusive: fail (false) when the file already exists.
bool WriteProtectedFile(const std::string& name, ByteView data, bool exclusive = false);
// Reads a file of the protected folder; nothing when missing or unreadable.
std::optional<Bytes> ReadProtectedFile(const std::string& name);

struct Identity {
    PrivateKey key;
    Certificate certificate;
};

// The installation's key pair and self-signed certificate, from the
// protected file "installation.pem", made there on first use (RSA 3072,
// common name "QV Vandu Runtime"). Several processes making it at once
// agree on one. Throws std::runtime_error when it can be neither read nor made.
Identity LoadOrCreateInstallationIdentity();
// The installation's private key alone, from the same file (made there on
// first use like the identity), without reading its certificate: what
// signing, verifying and envelopes need. Throws like the identity.
PrivateKey LoadOrCreateInstallationKey();

}  // namespace qv::crypto
