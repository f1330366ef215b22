// The COM class SecuredArchive ("RADIZ.SecuredArchive", "RADIZ.SecuredArchiveMgr"):
// ISecuredArchive over SecuredArchiveCore. Apartment-threaded: one object
// belongs to one thread; the caches it shares with the process's other
// objects are locked.
#pragma once
#include "IArchives.h"
#include "SecuredArchiveCore.h"
#include "ArchiveErrors.h"
#include "common/Logging.h"

namespace archives {

class CSecuredArchive final
    : public qv::ComObject<CSecuredArchive, qv::DispatchImpl<CSecuredArchive, ISecuredArchive>, ISupportErrorInfo> {
public:
    CSecuredArchive();
    QV_DECL_ISecuredArchive
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

private:
    ~CSecuredArchive() override;
    SecuredArchiveCore core_;
    qv::ObjectLog log_{kLogName};
};

}  // namespace archives
