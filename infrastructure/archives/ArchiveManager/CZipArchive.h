// The COM class ZipArchive ("RADIZ.ArchiveManager"): IZipArchive over one
// CZLibWrapper, which destruction closes. Apartment-threaded: one object
// belongs to one thread.
#pragma once
#include "IArchives.h"
#include "ZLibWrapper.h"
#include "ArchiveErrors.h"
#include "common/Logging.h"

namespace archives {

class CZipArchive final
    : public qv::ComObject<CZipArchive, qv::DispatchImpl<CZipArchive, IZipArchive>, ISupportErrorInfo> {
public:
    CZipArchive();
    // S_OK or E_FAIL (the error object says why); FindNextArchiveFile gives
    // S_FALSE at the end, GetFileCount always S_OK.
    QV_DECL_IZipArchive
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

private:
    ~CZipArchive() override;
    CZLibWrapper zip_;
    qv::ObjectLog log_{kLogName};
};

}  // namespace archives
