#include "CSecuredArchive.h"
#include "ArchiveErrors.h"

namespace archives {
namespace {

std::u16string Wide(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : std::u16string(); }

BSTR NewBstr(std::u16string_view s) {
    BSTR b = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    if (!b) throw std::bad_alloc();
    return b;
}

// The method's HRESULT; a failure without a text of its own gets the error object's.
HRESULT Result(HRESULT hr, const char* what) {
    if (FAILED(hr)) qv::Fail(hr, qv::FindErrorText(kArchiveTexts, hr) ? "" : what);
    return hr;
}

}  // namespace

CSecuredArchive::CSecuredArchive() = default;
CSecuredArchive::~CSecuredArchive() = default;

HRESULT CSecuredArchive::get_archive(BSTR* pVal) {
    return qv::Guard(kSecuredErrors, [&] {
        if (!pVal) qv::Fail(E_POINTER, "no place for the path");
        *pVal = core_.archive().empty() ? nullptr : NewBstr(core_.archive());
        return S_OK;
    });
}

HRESULT CSecuredArchive::put_archive(BSTR newVal) {
    return qv::Guard(kSecuredErrors, [&] {
        core_.SetArchive(Wide(newVal));
        return S_OK;
    });
}

HRESULT CSecuredArchive::put_authorizationToken(BSTR newVal) {
    return qv::Guard(kSecuredErrors, [&] {
        core_.SetToken(Wide(newVal));
        return S_OK;
    });
}

HRESULT CSecuredArchive::CreateArchive(BSTR TargetDirectory, BSTR OverrideDirectories, VARIANT_BOOL SecureFiles) {
    return qv::Guard(kSecuredErrors, [&] {
        return Result(core_.CreateArchive(Wide(TargetDirectory), Wide(OverrideDirectories), SecureFiles != VARIANT_FALSE),
                      "the archive could not be created");
    });
}

HRESULT CSecuredArchive::SignArchive(BSTR authorizationToken) {
    return qv::Guard(kSecuredErrors, [&] { return Result(core_.SignArchive(Wide(authorizationToken)), "the archive could not be signed"); });
}

HRESULT CSecuredArchive::GetEntryCount(ULONG Options, LONG* pVal) {
    return qv::Guard(kSecuredErrors, [&] {
        if (!pVal) qv::Fail(E_POINTER, "no place for the count");
        return core_.GetEntryCount(Options, pVal);
    });
}

HRESULT CSecuredArchive::AddFile(BSTR FileName, BSTR FileId, ULONG Options) {
    return qv::Guard(kSecuredErrors, [&] { return Result(core_.AddFile(Wide(FileName), Wide(FileId), Options), "the file could not be added"); });
}

HRESULT CSecuredArchive::AddStream(BSTR FileId, BSTR DataStream, ULONG Options) {
    return qv::Guard(kSecuredErrors, [&] {
        ByteView data(reinterpret_cast<const uint8_t*>(DataStream), DataStream ? SysStringByteLen(DataStream) : 0);
        return Result(core_.AddStream(Wide(FileId), data, Options), "the entry could not be stored");
    });
}

HRESULT CSecuredArchive::ExtractFile(BSTR FileId, ULONG Options, BSTR* FilePath) {
    return qv::Guard(kSecuredErrors, [&] {
        if (!FilePath) qv::Fail(E_POINTER, "no place for the path");
        *FilePath = nullptr;
        std::u16string path;
        Result(core_.ExtractFile(Wide(FileId), Options, &path), "the entry could not be extracted");
        *FilePath = NewBstr(path);
        return S_OK;
    });
}

HRESULT CSecuredArchive::GetStream(BSTR FileId, ULONG Options, BSTR* DataStream) {
    return qv::Guard(kSecuredErrors, [&] {
        if (!DataStream) qv::Fail(E_POINTER, "no place for the data");
        *DataStream = nullptr;
        Content bytes;
        std::u16string text;
        bool isText = false;
        Result(core_.GetStream(Wide(FileId), Options, &bytes, &text, &isText), "the entry could not be read");
        if (isText) {
            *DataStream = NewBstr(text);
        } else {
            BSTR b = SysAllocStringByteLen(reinterpret_cast<const char*>(bytes->data()), static_cast<UINT>(bytes->size()));
            if (!b) throw std::bad_alloc();
            *DataStream = b;
        }
        return S_OK;
    });
}

HRESULT CSecuredArchive::RemoveFile(BSTR FileId) {
    return qv::Guard(kSecuredErrors, [&] { return Result(core_.RemoveFile(Wide(FileId)), "the entry could not be removed"); });
}

HRESULT CSecuredArchive::FirstFileId(BSTR* FileId) {
    return qv::Guard(kSecuredErrors, [&] {
        if (!FileId) qv::Fail(E_POINTER, "no place for the name");
        *FileId = nullptr;
        std::u16string name;
        Result(core_.FirstFileId(&name), "no first entry");
        *FileId = NewBstr(name);
        return S_OK;
    });
}

HRESULT CSecuredArchive::NextFileId(BSTR FileId, BSTR* NextId) {
    return qv::Guard(kSecuredErrors, [&] {
        if (!NextId) qv::Fail(E_POINTER, "no place for the name");
        *NextId = nullptr;
        std::u16string name;
        HRESULT hr = Result(core_.NextFileId(Wide(FileId), &name), "no such entry");
        // The end shows as no name at all.
        if (hr == S_OK) *NextId = NewBstr(name);
        return hr;
    });
}

HRESULT CSecuredArchive::GetFileInfoItem(BSTR FileId, ULONG InfoItemEnum, VARIANT* Value) {
    return qv::Guard(kSecuredErrors, [&] {
        if (!Value) qv::Fail(E_POINTER, "no place for the value");
        return Result(core_.GetFileInfoItem(Wide(FileId), InfoItemEnum, Value), "no such entry or item");
    });
}

HRESULT CSecuredArchive::get_cachesize(ULONG* pVal) {
    return qv::Guard(kSecuredErrors, [&] {
        if (!pVal) qv::Fail(E_POINTER, "no place for the size");
        *pVal = SecuredArchiveCore::CacheSize();
        return S_OK;
    });
}

HRESULT CSecuredArchive::put_cachesize(ULONG newVal) {
    return qv::Guard(kSecuredErrors, [&] { return Result(SecuredArchiveCore::SetCacheSize(newVal), "the cache size is 0 to 64"); });
}

HRESULT CSecuredArchive::ClearCache() {
    return qv::Guard(kSecuredErrors, [&] {
        SecuredArchiveCore::ClearCache();
        return S_OK;
    });
}

HRESULT CSecuredArchive::LockArchive(ULONG WaitTimeout) {
    return qv::Guard(kSecuredErrors, [&] { return Result(core_.LockArchive(WaitTimeout), "the archive could not be locked"); });
}

HRESULT CSecuredArchive::UnlockArchive() {
    return qv::Guard(kSecuredErrors, [&] { return core_.UnlockArchive(); });
}

HRESULT CSecuredArchive::InterfaceSupportsErrorInfo(REFIID riid) { return riid == IID_ISecuredArchive ? S_OK : S_FALSE; }

}  // namespace archives
