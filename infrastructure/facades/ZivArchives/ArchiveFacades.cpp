#include "ArchiveFacades.h"
#include "common/ComGuard.h"
#include "common/PlatformServices.h"

namespace zivarchives {
namespace {

constexpr char kLogName[] = "RADIZ.ZIV";

template <class Facade, class Inner>
HRESULT CreateFacade(IUnknown* outer, REFIID riid, void** ppv, const char16_t* progId, const char* failure) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    LogInit(kLogName);
    qv::ComPtr<Inner> inner;
    HRESULT hr = PlatformServices::CreateInstance(progId, nullptr, QV_IID_OF(Inner), inner.put_void());
    if (FAILED(hr) || !inner) {
        QV_LOG(1, "%s", failure);
        LogEnd();
        return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    // The facade's destructor ends the log scope opened here.
    hr = Facade::CreateInstance(outer, riid, ppv, std::move(inner));
    if (FAILED(hr) && hr != E_NOINTERFACE) LogEnd();
    return hr;
}

}  // namespace

HRESULT ArchiveManager::Create(IUnknown* outer, REFIID riid, void** ppv) {
    return CreateFacade<ArchiveManager, IZipArchive>(outer, riid, ppv, u"RADIZ.ArchiveManager",
                                                     "ArchiveManager::Constructor: Error creating QVZipFile reference.");
}
ArchiveManager::~ArchiveManager() { LogEnd(); }

HRESULT ArchiveManager::OpenArchive(BSTR FilePath) { return inner_->OpenArchive(FilePath); }
HRESULT ArchiveManager::CloseArchive() { return inner_->CloseArchive(); }
HRESULT ArchiveManager::NewArchive(BSTR FilePath) { return inner_->NewArchive(FilePath); }
HRESULT ArchiveManager::AddFile(BSTR FilePath, BSTR SaveAsFilename, BSTR Comment) {
    return inner_->AddFile(FilePath, SaveAsFilename, Comment);
}
HRESULT ArchiveManager::AddStream(BSTR SaveAsFilename, BSTR Data, ULONG Modified, BSTR Comment) {
    return inner_->AddStream(SaveAsFilename, Data, Modified, Comment);
}
HRESULT ArchiveManager::ExtractFile(BSTR Filename, BSTR SaveFilePath) { return inner_->ExtractFile(Filename, SaveFilePath); }
HRESULT ArchiveManager::ExtractStream(BSTR Filename, BSTR* Data) { return inner_->ExtractStream(Filename, Data); }
HRESULT ArchiveManager::GetFileCount(LONG* Count) { return inner_->GetFileCount(Count); }
HRESULT ArchiveManager::FindFirstArchiveFile(BSTR* Filename) { return inner_->FindFirstArchiveFile(Filename); }
HRESULT ArchiveManager::FindNextArchiveFile(BSTR* Filename) { return inner_->FindNextArchiveFile(Filename); }
HRESULT ArchiveManager::GetFileInfoItem(BSTR Filename, ULONG InfoItemEnum, VARIANT* Value) {
    return inner_->GetFileInfoItem(Filename, InfoItemEnum, Value);
}

HRESULT SecureArchiveManager::Create(IUnknown* outer, REFIID riid, void** ppv) {
    return CreateFacade<SecureArchiveManager, ISecuredArchive>(
        outer, riid, ppv, u"RADIZ.SecuredArchiveMgr", "SecureArchiveManager::Constructor: Error creating VanduSecuredArchMgr reference.");
}
SecureArchiveManager::~SecureArchiveManager() { LogEnd(); }

HRESULT SecureArchiveManager::get_archive(BSTR* pVal) { return inner_->get_archive(pVal); }
HRESULT SecureArchiveManager::put_archive(BSTR newVal) { return inner_->put_archive(newVal); }
HRESULT SecureArchiveManager::put_authorizationToken(BSTR newVal) { return inner_->put_authorizationToken(newVal); }
HRESULT SecureArchiveManager::CreateArchive(BSTR TargetDirectory, BSTR OverrideDirectories, VARIANT_BOOL SecureFiles) {
    return inner_->CreateArchive(TargetDirectory, OverrideDirectories, SecureFiles);
}
HRESULT SecureArchiveManager::SignArchive(BSTR authorizationToken) { return inner_->SignArchive(authorizationToken); }
HRESULT SecureArchiveManager::GetEntryCount(ULONG Options, LONG* pVal) { return inner_->GetEntryCount(Options, pVal); }
HRESULT SecureArchiveManager::AddFile(BSTR Filename, BSTR FileId, ULONG Options) { return inner_->AddFile(Filename, FileId, Options); }
HRESULT SecureArchiveManager::AddStream(BSTR FileId, BSTR DataStream, ULONG Options) {
    return inner_->AddStream(FileId, DataStream, Options);
}
HRESULT SecureArchiveManager::ExtractFile(BSTR FileId, ULONG Options, BSTR* FilePath) {
    return inner_->ExtractFile(FileId, Options, FilePath);
}
HRESULT SecureArchiveManager::GetStream(BSTR FileId, ULONG Options, BSTR* DataStream) {
    return inner_->GetStream(FileId, Options, DataStream);
}
HRESULT SecureArchiveManager::RemoveFile(BSTR FileId) { return inner_->RemoveFile(FileId); }
HRESULT SecureArchiveManager::FirstFileId(BSTR* FileId) { return inner_->FirstFileId(FileId); }
HRESULT SecureArchiveManager::NextFileId(BSTR FileId, BSTR* NextId) { return inner_->NextFileId(FileId, NextId); }
HRESULT SecureArchiveManager::GetFileInfoItem(BSTR FileId, ULONG InfoItemEnum, VARIANT* Value) {
    return inner_->GetFileInfoItem(FileId, InfoItemEnum, Value);
}
HRESULT SecureArchiveManager::get_cachesize(ULONG* pVal) { return inner_->get_cachesize(pVal); }
HRESULT SecureArchiveManager::put_cachesize(ULONG newVal) { return inner_->put_cachesize(newVal); }
HRESULT SecureArchiveManager::ClearCache() { return inner_->ClearCache(); }

}  // namespace zivarchives
