// The two archive facades. Each holds one reference to its inner component
// from creation to its last release and passes every call on unchanged:
// arguments, HRESULTs, out-values and the inner error object. Apartment-
// threaded and aggregatable; they answer only their own interface and
// IDispatch.
#pragma once
#include "IZivArchives.h"
#include "common/Logging.h"

namespace zivarchives {

class ArchiveManager final : public qv::AggregatableComObject<ArchiveManager, qv::DispatchImpl<ArchiveManager, IArchiveManager>> {
public:
    // Fails with the inner creation's HRESULT when "RADIZ.ArchiveManager" cannot be made.
    static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv);
    ArchiveManager(qv::ComPtr<IZipArchive> inner, qv::ObjectLog log) : inner_(std::move(inner)), log_(std::move(log)) {}
    QV_FORWARD_IArchiveManager(inner_)

private:
    ~ArchiveManager() override;
    qv::ComPtr<IZipArchive> inner_;
    qv::ObjectLog log_;
};

class SecureArchiveManager final
    : public qv::AggregatableComObject<SecureArchiveManager, qv::DispatchImpl<SecureArchiveManager, ISecureArchiveManager>> {
public:
    // Fails with the inner creation's HRESULT when "RADIZ.SecuredArchiveMgr" cannot be made.
    static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv);
    SecureArchiveManager(qv::ComPtr<ISecuredArchive> inner, qv::ObjectLog log)
        : inner_(std::move(inner)), log_(std::move(log)) {}
    QV_FORWARD_ISecureArchiveManager(inner_)

private:
    ~SecureArchiveManager() override;
    qv::ComPtr<ISecuredArchive> inner_;
    qv::ObjectLog log_;
};

}  // namespace zivarchives
