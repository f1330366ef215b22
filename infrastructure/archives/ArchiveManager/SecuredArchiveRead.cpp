// Reading entries: the extraction cache on disk, the content cache of
// decrypted entries in memory, and ExtractFile/GetStream over them.
#include <cwctype>
#include "ArchiveState.h"
#include "CacheFolder.h"
#include "DosTime.h"
#include "IArchives.h"
#include "SecuredArchiveCore.h"
#include "SecuredLog.h"
#include "base/strconv.h"
#include "common/Utf8Streams.h"

namespace archives {
namespace {

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

bool IsEnveloped(const EntryInfo& info) {
    return SameText(info.comment, "enveloped") || SameText(info.name, "authorization.xml");
}

EntryStamp StampOf(const EntryInfo& info) {
    return EntryStamp{info.crc, info.dosDate, info.compressedSize, info.uncompressedSize};
}

std::u16string Decode(const Bytes& bytes) {
    QV_LOG(3, "CSecuredArchive::GetStreamAux - UTF8 decoding enabled.");
    UTF8ToWideDecoderStream decoder(true);
    decoder.Write(bytes.data(), bytes.size());
    decoder.DecodeUTF8();
    return decoder.Decoded();
}

// The extracted file when it is current: its date and its data's digest match the entry's.
std::optional<Bytes> VerifyCachedFile(const std::string& folder, const std::string& relative, const EntryInfo& info) {
    qv::Trace t(kStepTrace, kTraceOwner, "VerifyCachedFile");
    time_t mtime = 0;
    std::optional<Bytes> bytes = CacheFolder::ReadFile(folder, relative, &mtime);
    if (bytes && DosFromTime(mtime) != info.dosDate) {
        QV_LOG(2, "CSecuredArchive::VerifyCachedFile - warning: cached file modified date does not match archive file: %s", relative.c_str());
        bytes.reset();
    } else if (bytes && (bytes->size() != info.uncompressedSize || qv::crypto::Sha256Of(*bytes) != info.sha256)) {
        QV_LOG(2, "CSecuredArchive::VerifyCachedFile - warning: cached file digest does not match archive file: %s", relative.c_str());
        bytes.reset();
    }
    if (!bytes) QV_LOG(3, "CSecuredArchive::VerifyCachedFile - file not in cache or invalid pulling from original archive: %s", relative.c_str());
    return bytes;
}

}  // namespace

HRESULT SecuredArchiveCore::GetStreamAux(const std::string& fileId, ULONG options, Content* bytes, std::u16string* text) {
    qv::Trace t(kStepTrace, kTraceOwner, "GetStreamAux");
    if (!open_) {
        QV_LOG(1, "CSecuredArchive::GetStreamAux - error: mZipArchive is uninitalized!!!");
        return E_FAIL;
    }
    ArchiveState& state = ArchiveState::Get();
    const EntryInfo* found = Find(fileId);
    if (!found) return E_FAIL;
    const EntryInfo info = *found;
    const bool enveloped = IsEnveloped(info);
    std::u16string key = archive_ + u"\\" + qv::ToUtf16(fileId);
    for (char16_t& c : key) c = static_cast<char16_t>(std::towlower(c));
    Content content;
    if (enveloped) content = state.contents().Get(key, StampOf(info));
    if (!content) {
        // The stored bytes: the extracted file when it is current, else from the zip.
        std::string relative = BackslashName(info.name);
        bool onDisk = IsSafeEntryName(info.name);
        std::string folder = onDisk ? ExtractionFolder() : std::string();
        onDisk = !folder.empty();
        std::optional<Bytes> raw = onDisk ? VerifyCachedFile(folder, relative, info) : std::nullopt;
        if (!raw) {
            state.contents().Drop(key);
            Bytes fresh;
            if (!ReadEntry(info, fresh)) {
                QV_LOG(2, "CSecuredArchive::GetStreamAux - warning: file extraction failed: %s (%s)", fileId.c_str(),
                       zip_.lastError().c_str());
                return E_FAIL;
            }
            if (onDisk && !CacheFolder::WriteFile(folder, relative, fresh, TimeFromDos(info.dosDate)))
                QV_LOG(2, "CSecuredArchive::GetStreamAux - warning: file extraction failed: %s", relative.c_str());
            raw = std::move(fresh);
        }
        if (enveloped) {
            qv::Trace e(kStepTrace, kTraceOwner, "EnvelopedFile");
            QV_LOG(5, "CSecuredArchive::EnvelopedFile Enter | %s", "Decrypting");
            if (state.OpenEnvelope(*raw) != S_OK) {
                QV_LOG(1, "CSecuredArchive::EnvelopedFile - error: enveloping operation failed!!!");
                return E_FAIL;
            }
            content = std::make_shared<const Bytes>(std::move(*raw));
            state.contents().Put(key, StampOf(info), content);
        } else {
            content = std::make_shared<const Bytes>(std::move(*raw));
        }
    }
    if (options & kArchiveUtf8) {
        if (text) *text = Decode(*content);
    } else if (bytes) {
        *bytes = std::move(content);
    }
    return S_OK;
}

HRESULT SecuredArchiveCore::ExtractFile(const std::u16string& fileId, ULONG options, std::u16string* path) {
    qv::Trace t(kStepTrace, kTraceOwner, "ExtractFile");
    path->clear();
    HRESULT hr = LoadValidateArchive(options & kArchiveAuthorizationRequired);
    if (FAILED(hr)) return hr;
    std::string id = qv::ToUtf8(fileId);
    const EntryInfo* found = Find(id);
    EntryInfo info = found ? *found : EntryInfo();
    hr = E_FAIL;
    if (!found) {
        QV_LOG(2, "CSecuredArchive::ExtractFile - warning: file extraction failed: %S", fileId.c_str());
    } else if (!IsSafeEntryName(info.name)) {
        QV_LOG(2, "CSecuredArchive::ExtractFile - warning: file extraction failed: %S (the name leaves the cache folder)", fileId.c_str());
    } else {
        std::string folder = ExtractionFolder(), relative = BackslashName(info.name);
        bool current = !folder.empty() && VerifyCachedFile(folder, relative, info).has_value();
        Bytes raw;
        if (!current && !folder.empty() && ReadEntry(info, raw))
            current = CacheFolder::WriteFile(folder, relative, raw, TimeFromDos(info.dosDate));
        if (current) {
            std::string full = folder + "/" + relative;
            for (char& c : full)
                if (c == '\\') c = '/';
            *path = qv::ToUtf16(full);
            hr = S_OK;
        } else {
            QV_LOG(2, "CSecuredArchive::ExtractFile - warning: file extraction failed: %S", fileId.c_str());
        }
    }
    if (!(options & kArchiveKeepOpen)) Close();
    return hr;
}

HRESULT SecuredArchiveCore::GetStream(const std::u16string& fileId, ULONG options, Content* bytes, std::u16string* text,
                                      bool* isText) {
    qv::Trace t(kStepTrace, kTraceOwner, "GetStream");
    *isText = (options & kArchiveUtf8) != 0;
    HRESULT hr = LoadValidateArchive(options & kArchiveAuthorizationRequired);
    if (FAILED(hr)) return hr;
    hr = GetStreamAux(qv::ToUtf8(fileId), options, bytes, text);
    if (!(options & kArchiveKeepOpen)) Close();
    return hr;
}

}  // namespace archives
