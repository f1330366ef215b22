// What every secured-archive object of the process shares: the key store
// (the installation's key pair and the trusted signers), the directory
// digests and signatures last seen per archive, and the content cache.
// All of it is safe to use from several threads; ClearCache empties it.
#pragma once
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include "ContentCache.h"
#include "ZLibWrapper.h"
#include "base/types.h"
#include "crypto/protected.h"

namespace archives {

using qv::crypto::Bytes;
using qv::crypto::ByteView;

struct KeyStore {
    // The installation's key; its public part verifies and seals.
    qv::crypto::PrivateKey own;
    qv::crypto::PublicKey ownPublic;
    // Signers whose archives verify besides the installation's own.
    std::vector<qv::crypto::Certificate> trusted;
};

// Where the trusted signer certificates are listed: HKLM
// "SOFTWARE\Corvanne\Tessaly\ArchiveManager", value "TrustedSigners", a
// REG_MULTI_SZ (or REG_SZ) of paths to PEM files of certificates.
inline constexpr char16_t kSettingsKey[] = u"SOFTWARE\\Corvanne\\Tessaly\\ArchiveManager";
inline constexpr char16_t kTrustedSignersValue[] = u"TrustedSigners";

class ArchiveState {
public:
    static ArchiveState& Get();

    // The kept key store, loaded (and the installation key made) on first
    // use; throws CPException when it cannot be had.
    std::shared_ptr<const KeyStore> Keys();

    // Envelopes content for the installation key; S_FALSE for no content.
    HRESULT Envelope(ByteView content, Bytes& out);
    // Opens an envelope with the installation key, in place: envelope
    // becomes the content. E_FAIL (envelope emptied) when it is malformed,
    // tampered with or for another key; S_FALSE when it is empty.
    HRESULT OpenEnvelope(Bytes& envelope);
    // Signs directory data with key, or with the installation key when key is empty.
    Bytes Sign(ByteView directoryData, const qv::crypto::PrivateKey& key);
    // Whether signature is the installation's or a trusted signer's over the data.
    bool Verify(ByteView directoryData, ByteView signature);

    // Notes the digest text seen for an archive key; true when it differs
    // from the last one (the archive's known signature is then forgotten).
    bool NoteDigest(const std::u16string& archiveKey, const std::string& digest);
    std::optional<Bytes> KnownSignature(const std::u16string& archiveKey);
    void KeepSignature(const std::u16string& archiveKey, const std::string& digest, Bytes signature);

    // The entries of an archive's central directory, kept with the digest they belong to.
    using Entries = std::shared_ptr<const std::vector<EntryInfo>>;
    Entries KnownEntries(const std::u16string& archiveKey, const std::string& digest);
    void KeepEntries(const std::u16string& archiveKey, const std::string& digest, Entries entries);

    ContentCache& contents() { return contents_; }

    // Drops the key store, the digests, the signatures and the contents.
    void Clear();

    // Counters for tests and benchmarks.
    std::atomic<unsigned long> envelopesOpened{0};
    std::atomic<unsigned long> signatureFilesRead{0};
    // Entries an update signed with their checked digests, without reading their data.
    std::atomic<unsigned long> digestsKept{0};

private:
    std::mutex keyLock_;  // held while the store loads (first use may make a key)
    std::mutex lock_;
    std::shared_ptr<const KeyStore> keys_;
    struct Known {
        std::string digest;
        std::optional<Bytes> signature;
        Entries entries;
    };
    std::map<std::u16string, Known> known_;
    ContentCache contents_;
};

// An archive's key in the process maps: "/" turned into "\", lower-cased.
std::u16string ArchiveKey(const std::u16string& path);

}  // namespace archives
