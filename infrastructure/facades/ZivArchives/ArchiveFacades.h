// The two archive facades. Each holds one reference to its inner component
// from creation to its last release and passes every call on unchanged:
// arguments, HRESULTs, out-values and the inner error object. Only a file a
// script may not reach is refused first, with E_ACCESSDENIED and the
// facade's own error object. Apartment-threaded and aggregatable; they
// answer only their own interface and IDispatch.
#pragma once
#include <string>
#include "IZivArchives.h"
#include "common/ComGuard.h"
#include "common/Logging.h"

namespace zivarchives {

inline constexpr qv::ErrorSource kZipFacadeErrors{u"RADIZ.ZIVArchiveManager", &IID_IArchiveManager, 1, {}};
inline constexpr qv::ErrorSource kSecureFacadeErrors{u"RADIZ.ZIVSecureArchiveManager", &IID_ISecureArchiveManager, 1, {}};

class ArchiveManager final : public qv::AggregatableComObject<ArchiveManager, qv::DispatchImpl<ArchiveManager, IArchiveManager>> {
public:
    // Fails with the inner creation's HRESULT when "RADIZ.ArchiveManager" cannot be made.
    static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv);
    ArchiveManager(qv::ComPtr<IZipArchive> inner, qv::ObjectLog log) : inner_(std::move(inner)), log_(std::move(log)) {}
    QV_FORWARD_IArchiveManager(inner_)

private:
    ~ArchiveManager() override;
    qv::ComPtr<IZipArchive> inner_;
    // The archive last handed to the inner component: adding writes to it.
    std::u16string archive_;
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
    // Whether the calls that rewrite the archive may write where it lies.
    bool MayRewriteArchive() const;
    qv::ComPtr<ISecuredArchive> inner_;
    // The archive path as the script gave it.
    std::u16string archive_;
    qv::ObjectLog log_;
};

}  // namespace zivarchives
