// The facade members that name files: each checks the script's paths, then
// passes the call on unchanged.
#include "ArchiveFacades.h"
#include "ArchivePaths.h"
#include "common/ComText.h"
#include "common/ScriptPaths.h"

namespace zivarchives {
namespace {

// A refusal leaves the calling lambda through qv::Fail, and the qv::Guard around it turns that
// into the HRESULT and error object. The check must therefore stay inside the guard and before the
// inner call.
void Require(bool allowed, const char* what) {
    if (!allowed) qv::Fail(E_ACCESSDENIED, what);
}

// The secured archive keeps an archive named without a folder in its own
// private cache.
bool InArchiveCache(const std::u16string& archive) {
    // "a.zip" passes, "sub/a.zip" does not, and "." and ".." are excluded because they name
    // folders. An empty name passes too, so calls made before an archive is set go on to the inner
    // component.
    return archive.find_first_of(u"\\/") == std::u16string::npos && archive != u"." && archive != u"..";
}

}  // namespace

HRESULT ArchiveManager::OpenArchive(BSTR FilePath) {
    return qv::Guard(kZipFacadeErrors, [&] {
        // Opening needs only the right to read; AddFile and AddStream check the right to write
        // when they are called.
        Require(qv::ScriptMayRead(qv::View(FilePath)), "a script may not open this archive");
        // Recorded before the inner call, so the path stays recorded even if that call fails, and
        // later additions are checked against it.
        archive_ = qv::View(FilePath);
        return inner_->OpenArchive(FilePath);
    });
}

HRESULT ArchiveManager::NewArchive(BSTR FilePath) {
    return qv::Guard(kZipFacadeErrors, [&] {
        Require(ScriptMayCreate(qv::View(FilePath)), "a script may not create this archive");
        archive_ = qv::View(FilePath);
        return inner_->NewArchive(FilePath);
    });
}

HRESULT ArchiveManager::AddFile(BSTR FilePath, BSTR SaveAsFilename, BSTR Comment) {
    return qv::Guard(kZipFacadeErrors, [&] {
        // Two files are involved: the one added is read, and the archive is written. With no
        // archive recorded there is no path to check, and the inner component answers the call.
        Require(qv::ScriptMayRead(qv::View(FilePath)), "a script may not add this file");
        Require(archive_.empty() || qv::ScriptMayWrite(archive_), "a script may not write to this archive");
        return inner_->AddFile(FilePath, SaveAsFilename, Comment);
    });
}

HRESULT ArchiveManager::AddStream(BSTR SaveAsFilename, BSTR Data, ULONG Modified, BSTR Comment) {
    return qv::Guard(kZipFacadeErrors, [&] {
        Require(archive_.empty() || qv::ScriptMayWrite(archive_), "a script may not write to this archive");
        return inner_->AddStream(SaveAsFilename, Data, Modified, Comment);
    });
}

HRESULT ArchiveManager::ExtractFile(BSTR FileName, BSTR SaveFilePath) {
    return qv::Guard(kZipFacadeErrors, [&] {
        // The target path and the entry's name are judged together, as both are passed to the
        // inner extraction.
        Require(ScriptMayExtractTo(qv::View(SaveFilePath), qv::View(FileName)), "a script may not extract to this path");
        return inner_->ExtractFile(FileName, SaveFilePath);
    });
}

// Shared by the members that create, sign or change the archive. It is evaluated at each call,
// against the path last accepted by put_archive.
bool SecureArchiveManager::MayRewriteArchive() const { return InArchiveCache(archive_) || ScriptMayCreate(archive_); }

HRESULT SecureArchiveManager::get_archive(BSTR* pVal) { return inner_->get_archive(pVal); }

HRESULT SecureArchiveManager::put_archive(BSTR newVal) {
    return qv::Guard(kSecureFacadeErrors, [&] {
        std::u16string path(qv::View(newVal));
        // Reading is enough to select an archive; the right to change it is checked by the members
        // that do so.
        Require(InArchiveCache(path) || qv::ScriptMayRead(path), "a script may not open this archive");
        HRESULT hr = inner_->put_archive(newVal);
        // Recorded only after the inner component took the path. After a failure archive_ keeps
        // its former value, so the later checks still concern the archive set before.
        if (SUCCEEDED(hr)) archive_ = std::move(path);
        return hr;
    });
}

HRESULT SecureArchiveManager::CreateArchive(BSTR TargetDirectory, BSTR OverrideDirectories, VARIANT_BOOL SecureFiles) {
    return qv::Guard(kSecureFacadeErrors, [&] {
        // Creation writes the archive and reads a whole folder tree, so both ends are checked
        // before the inner call starts.
        Require(MayRewriteArchive(), "a script may not create this archive");
        std::u16string from(qv::View(TargetDirectory));
        // An empty folder is the inner component's own refusal.
        Require(from.empty() || ScriptMayReadTree(from), "a script may not archive this folder");
        return inner_->CreateArchive(TargetDirectory, OverrideDirectories, SecureFiles);
    });
}

HRESULT SecureArchiveManager::SignArchive(BSTR authorizationToken) {
    return qv::Guard(kSecureFacadeErrors, [&] {
        Require(MayRewriteArchive(), "a script may not sign this archive");
        // The token is treated as the path of a key file, which the script must be allowed to
        // read. An empty one is passed on unchecked.
        std::u16string key(qv::View(authorizationToken));
        Require(key.empty() || qv::ScriptMayRead(key), "a script may not read this key");
        return inner_->SignArchive(authorizationToken);
    });
}

HRESULT SecureArchiveManager::AddFile(BSTR Filename, BSTR FileId, ULONG Options) {
    return qv::Guard(kSecureFacadeErrors, [&] {
        Require(qv::ScriptMayRead(qv::View(Filename)), "a script may not add this file");
        Require(MayRewriteArchive(), "a script may not write to this archive");
        return inner_->AddFile(Filename, FileId, Options);
    });
}

HRESULT SecureArchiveManager::AddStream(BSTR FileId, BSTR DataStream, ULONG Options) {
    return qv::Guard(kSecureFacadeErrors, [&] {
        // The data comes from the script itself and no file is read, so only the archive is
        // checked.
        Require(MayRewriteArchive(), "a script may not write to this archive");
        return inner_->AddStream(FileId, DataStream, Options);
    });
}

HRESULT SecureArchiveManager::RemoveFile(BSTR FileId) {
    return qv::Guard(kSecureFacadeErrors, [&] {
        // Removing an entry rewrites the archive, so it needs the same right as adding one.
        Require(MayRewriteArchive(), "a script may not write to this archive");
        return inner_->RemoveFile(FileId);
    });
}

}  // namespace zivarchives
