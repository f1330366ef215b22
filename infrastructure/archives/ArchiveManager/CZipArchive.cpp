#include "CZipArchive.h"
#include "ArchiveErrors.h"
#include "com/owners.h"

namespace archives {
namespace {

std::u16string Wide(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : std::u16string(); }
std::string Ansi(BSTR b) { return qv::ToUtf8(Wide(b)); }

BSTR NewBstr(const std::string& ansi) {
    std::u16string w = qv::ToUtf16(ansi);
    BSTR b = SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
    if (!b) throw std::bad_alloc();
    return b;
}

}  // namespace

CZipArchive::CZipArchive() = default;
CZipArchive::~CZipArchive() {
    zip_.CloseArchive();
}

HRESULT CZipArchive::OpenArchive(BSTR FilePath) {
    return qv::Guard(kZipErrors, [&] {
        std::u16string path = Wide(FilePath);
        if (!zip_.OpenArchive(path)) {
            QV_LOG(1, "CZipArchive: Cannot open archive %S", path.c_str());
            qv::Fail(E_FAIL, ("cannot open the archive: " + zip_.lastError()).c_str());
        }
        QV_LOG(4, "CZipArchive: Successfully opened archive %S", path.c_str());
        return S_OK;
    });
}

HRESULT CZipArchive::CloseArchive() {
    return qv::Guard(kZipErrors, [&] {
        if (!zip_.CloseArchive()) qv::Fail(E_FAIL, ("cannot close the archive: " + zip_.lastError()).c_str());
        return S_OK;
    });
}

HRESULT CZipArchive::NewArchive(BSTR FilePath) {
    return qv::Guard(kZipErrors, [&] {
        if (!zip_.NewArchive(Wide(FilePath))) qv::Fail(E_FAIL, ("cannot create the archive: " + zip_.lastError()).c_str());
        return S_OK;
    });
}

HRESULT CZipArchive::AddFile(BSTR FilePath, BSTR SaveAsFilename, BSTR Comment) {
    return qv::Guard(kZipErrors, [&] {
        if (!zip_.AddFile(Ansi(FilePath), Ansi(SaveAsFilename), Ansi(Comment)))
            qv::Fail(E_FAIL, ("cannot add the file: " + zip_.lastError()).c_str());
        return S_OK;
    });
}

HRESULT CZipArchive::AddStream(BSTR SaveAsFilename, BSTR Data, ULONG Modified, BSTR Comment) {
    return qv::Guard(kZipErrors, [&] {
        ByteView bytes(reinterpret_cast<const uint8_t*>(Data), Data ? SysStringByteLen(Data) : 0);
        if (!zip_.AddStream(Ansi(SaveAsFilename), bytes, Modified, Ansi(Comment)))
            qv::Fail(E_FAIL, ("cannot add the stream: " + zip_.lastError()).c_str());
        return S_OK;
    });
}

HRESULT CZipArchive::ExtractFile(BSTR FileName, BSTR SaveFilePath) {
    return qv::Guard(kZipErrors, [&] {
        std::string name = Ansi(FileName);
        if (!zip_.ExtractFile(name, Wide(SaveFilePath))) {
            QV_LOG(1, "CZipArchive: Cannot extract file %s", name.c_str());
            qv::Fail(E_FAIL, ("cannot extract the entry: " + zip_.lastError()).c_str());
        }
        QV_LOG(4, "CZipArchive: Successfully extracted file %s", name.c_str());
        return S_OK;
    });
}

HRESULT CZipArchive::ExtractStream(BSTR FileName, BSTR* Data) {
    return qv::Guard(kZipErrors, [&] {
        if (!Data) qv::Fail(E_POINTER, "no place for the data");
        *Data = nullptr;
        std::string name = Ansi(FileName);
        Bytes bytes;
        if (!zip_.ExtractToBuffer(name, bytes) || bytes.empty()) {
            QV_LOG(1, "CZipArchive: Cannot extract file %s", name.c_str());
            qv::Fail(E_FAIL, ("cannot extract the entry: " + zip_.lastError()).c_str());
        }
        BSTR out = SysAllocStringByteLen(reinterpret_cast<const char*>(bytes.data()), static_cast<UINT>(bytes.size()));
        if (!out) throw std::bad_alloc();
        *Data = out;
        QV_LOG(4, "CZipArchive: Successfully extracted file %s", name.c_str());
        return S_OK;
    });
}

HRESULT CZipArchive::GetFileCount(LONG* Count) {
    return qv::Guard(kZipErrors, [&] {
        if (!Count) qv::Fail(E_POINTER, "no place for the count");
        long n = zip_.EntryCount();
        *Count = n < 0 ? 0 : static_cast<LONG>(n);
        return S_OK;
    });
}

HRESULT CZipArchive::FindFirstArchiveFile(BSTR* FileName) {
    return qv::Guard(kZipErrors, [&] {
        if (!FileName) qv::Fail(E_POINTER, "no place for the name");
        *FileName = nullptr;
        std::string name;
        if (!zip_.GoToFirstFile(&name)) qv::Fail(E_FAIL, zip_.lastError().c_str());
        *FileName = NewBstr(name);
        return S_OK;
    });
}

HRESULT CZipArchive::FindNextArchiveFile(BSTR* FileName) {
    return qv::Guard(kZipErrors, [&] {
        if (!FileName) qv::Fail(E_POINTER, "no place for the name");
        *FileName = nullptr;
        std::string name;
        if (!zip_.GoToNextFile(&name)) {
            *FileName = NewBstr(std::string());
            return S_FALSE;
        }
        *FileName = NewBstr(name);
        return S_OK;
    });
}

HRESULT CZipArchive::GetFileInfoItem(BSTR FileName, ULONG InfoItemEnum, VARIANT* Value) {
    return qv::Guard(kZipErrors, [&] {
        if (!Value) qv::Fail(E_POINTER, "no place for the value");
        if (!zip_.GetFileInfoItem(Ansi(FileName), InfoItemEnum, Value))
            qv::Fail(E_FAIL, ("no such entry or item: " + zip_.lastError()).c_str());
        return S_OK;
    });
}

HRESULT CZipArchive::InterfaceSupportsErrorInfo(REFIID riid) { return riid == IID_IZipArchive ? S_OK : S_FALSE; }

}  // namespace archives
