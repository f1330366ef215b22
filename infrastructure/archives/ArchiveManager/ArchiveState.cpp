/*
 * Keeps the process-wide state of the archive module: the key store, and for each archive the last
 * digest seen with the signature and entries that belong to it. Callers report the current digest
 * through NoteDigest, which drops what was kept for older content, and then look up or store
 * results. lock_ guards the key pointer and the archive map, while keyLock_ lets one thread at a
 * time load keys. Sealing, signing and verifying get their keys through Keys, which loads them on
 * first need.
 */
#include "ArchiveState.h"
#include <cwctype>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include "base/strconv.h"
#include "common/ComGuard.h"
#include "fs/fs.h"
#include "registry/registry.h"

namespace archives {
namespace {

// The trusted signer files named by the setting.
std::vector<std::string> TrustedSignerFiles() {
    std::vector<std::string> files;
    // The first call asks for the size in bytes and the second fetches the data. If either fails
    // the list is empty, which leaves the installation's own key as the sole signer accepted.
    DWORD type = 0, size = 0;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kSettingsKey, kTrustedSignersValue, RRF_RT_REG_SZ | RRF_RT_REG_MULTI_SZ, &type,
                     nullptr, &size) != ERROR_SUCCESS || size == 0)
        return files;
    std::u16string buf(size / sizeof(char16_t) + 1, u'\0');
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kSettingsKey, kTrustedSignersValue, RRF_RT_REG_SZ | RRF_RT_REG_MULTI_SZ, &type,
                     buf.data(), &size) != ERROR_SUCCESS)
        return files;
    buf.resize(size / sizeof(char16_t));
    size_t start = 0;
    // Handles both value types: a plain string gives one file, and a multi-string is cut at its
    // NULs. "a", NUL, "b", NUL, NUL gives a and b, as empty pieces are skipped.
    while (start < buf.size()) {
        size_t end = buf.find(u'\0', start);
        if (end == std::u16string::npos) end = buf.size();
        if (end > start) files.push_back(qv::ToUtf8(buf.substr(start, end - start)));
        start = end + 1;
    }
    return files;
}

}  // namespace

// Makes different spellings of a path share one entry: "C:/Zip/A.zip" and "c:\zip\a.ZIP" both
// become "c:\zip\a.zip". It works on the text alone, so relative paths and links are not resolved.
std::u16string ArchiveKey(const std::u16string& path) {
    std::u16string k = path;
    for (char16_t& c : k) c = c == u'/' ? u'\\' : static_cast<char16_t>(std::towlower(c));
    return k;
}

ArchiveState& ArchiveState::Get() {
    static ArchiveState* state = new ArchiveState();  // lives as long as the process
    return *state;
}

std::shared_ptr<const KeyStore> ArchiveState::Keys() {
    {
        std::lock_guard<std::mutex> g(lock_);
        if (keys_) {
            QV_LOG(3, "CSecuredArchive::LoadCertStore - using existing cert store.");
            return keys_;
        }
    }
    // keyLock_ is taken before lock_, and lock_ is not held during the slow load, so archive
    // lookups go on meanwhile. The second look at keys_ catches a load that finished while this
    // thread waited; without it the keys would be loaded twice.
    std::lock_guard<std::mutex> load(keyLock_);
    {
        std::lock_guard<std::mutex> g(lock_);
        if (keys_) return keys_;
    }
    auto store = std::make_shared<KeyStore>();
    try {
        store->own = qv::crypto::LoadOrCreateInstallationKey();
        store->ownPublic = store->own.Public();
        if (!store->ownPublic) throw std::runtime_error("the installation key has no public part");
    } catch (const std::exception& e) {
        QV_LOG(1, "CSecuredArchive::LoadCertStore - error: unable to load the installation key: %s", e.what());
        qv::Fail(E_FAIL, "the installation key cannot be loaded");
    }
    for (const std::string& file : TrustedSignerFiles()) {
        std::ifstream in(qv::fs::NativePath(file), std::ios::binary);
        std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<qv::crypto::Certificate> certs = qv::crypto::Certificate::AllFromPem(qv::crypto::View(pem));
        // A file without certificates is logged and passed over, so one bad path does not take
        // away the other signers.
        if (certs.empty()) QV_LOG(2, "CSecuredArchive::LoadCertStore - warning: no certificate in trusted signer file %s", file.c_str());
        store->trusted.insert(store->trusted.end(), certs.begin(), certs.end());
    }
    std::lock_guard<std::mutex> g(lock_);
    // Set only once the store is complete, so other threads cannot see a half-filled one and a
    // failed load leaves nothing behind.
    keys_ = store;
    return keys_;
}

HRESULT ArchiveState::Envelope(ByteView content, Bytes& out) {
    out.clear();
    // Empty content is not an error: the result is S_FALSE with out empty, and no key is loaded.
    if (content.empty()) return S_FALSE;
    std::shared_ptr<const KeyStore> keys = Keys();
    out = qv::crypto::Seal(keys->ownPublic, content);
    return out.empty() ? E_FAIL : S_OK;
}

HRESULT ArchiveState::OpenEnvelope(Bytes& envelope) {
    if (envelope.empty()) return S_FALSE;
    std::shared_ptr<const KeyStore> keys = Keys();
    // The envelope is replaced by its content in the same buffer, so a caller that still needs the
    // sealed bytes must copy them first. The counter below also goes up when opening fails.
    bool opened = qv::crypto::OpenInPlace(keys->own, envelope);
    ++envelopesOpened;
    return opened ? S_OK : E_FAIL;
}

Bytes ArchiveState::Sign(ByteView directoryData, const qv::crypto::PrivateKey& key) {
    // A signature made with a key passed in passes Verify only if that key is the installation's
    // own or its certificate is among the trusted signers.
    if (key) return qv::crypto::Sign(key, directoryData);
    return qv::crypto::Sign(Keys()->own, directoryData);
}

bool ArchiveState::Verify(ByteView directoryData, ByteView signature) {
    std::shared_ptr<const KeyStore> keys = Keys();
    // The installation's own key is tried first, then each trusted certificate in turn, so a
    // signature that matches none costs one check per key.
    if (qv::crypto::Verify(keys->ownPublic, directoryData, signature)) return true;
    for (const qv::crypto::Certificate& c : keys->trusted)
        if (qv::crypto::Verify(c.Key(), directoryData, signature)) return true;
    return false;
}

bool ArchiveState::NoteDigest(const std::u16string& archiveKey, const std::string& digest) {
    std::lock_guard<std::mutex> g(lock_);
    Known& k = known_[archiveKey];
    // True means that the digest is new or has changed, and the signature and entries kept for the
    // old content are dropped with it.
    if (k.digest == digest) return false;
    k.digest = digest;
    k.signature.reset();
    k.entries.reset();
    return true;
}

// Takes no digest to compare, unlike KnownEntries, so call NoteDigest with the current digest
// first or the signature may belong to earlier content.
std::optional<Bytes> ArchiveState::KnownSignature(const std::u16string& archiveKey) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = known_.find(archiveKey);
    if (it == known_.end()) return std::nullopt;
    return it->second.signature;
}

void ArchiveState::KeepSignature(const std::u16string& archiveKey, const std::string& digest, Bytes signature) {
    std::lock_guard<std::mutex> g(lock_);
    Known& k = known_[archiveKey];
    // Entries kept under another digest describe other content and must go before the new digest
    // is set, or KnownEntries would return them as current.
    if (k.digest != digest) k.entries.reset();
    k.digest = digest;
    k.signature = std::move(signature);
}

ArchiveState::Entries ArchiveState::KnownEntries(const std::u16string& archiveKey, const std::string& digest) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = known_.find(archiveKey);
    if (it == known_.end() || it->second.digest != digest) return nullptr;
    return it->second.entries;
}

void ArchiveState::KeepEntries(const std::u16string& archiveKey, const std::string& digest, Entries entries) {
    std::lock_guard<std::mutex> g(lock_);
    Known& k = known_[archiveKey];
    // Entries are silently discarded when the archive's digest has moved on while they were being
    // read.
    if (k.digest == digest) k.entries = std::move(entries);
}

void ArchiveState::Clear() {
    {
        std::lock_guard<std::mutex> g(lock_);
        // Drops only this reference: a caller that still holds the pointer from Keys can finish
        // its work with the old store. The next call of Keys loads afresh.
        keys_.reset();
        known_.clear();
    }
    contents_.Clear();
}

}  // namespace archives
