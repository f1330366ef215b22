/*
 * Creates the two archive facades and the inner components they wrap. Both Create functions go
 * through CreateFacade, which makes the inner object by its ProgID and then moves it, with the
 * log, into the new facade.
 */
#include "ArchiveFacades.h"
#include "common/ComGuard.h"
#include "common/PlatformServices.h"

namespace zivarchives {
namespace {

constexpr char kLogName[] = "RADIZ.ZIV";

// The inner component is made first, so a facade never exists without one. On failure *ppv stays
// null and the creation's HRESULT is returned, or E_NOINTERFACE if creation succeeded but gave no
// object.
template <class Facade, class Inner>
HRESULT CreateFacade(IUnknown* outer, REFIID riid, void** ppv, const char16_t* progId, const char* failure) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    qv::ObjectLog log{kLogName};
    qv::ComPtr<Inner> inner;
    HRESULT hr = PlatformServices::CreateInstance(progId, nullptr, QV_IID_OF(Inner), inner.put_void());
    if (FAILED(hr) || !inner) {
        QV_LOG(1, "%s", failure);
        return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    // The facade keeps the log's use open until it goes.
    return Facade::CreateInstance(outer, riid, ppv, std::move(inner), std::move(log));
}

}  // namespace

HRESULT ArchiveManager::Create(IUnknown* outer, REFIID riid, void** ppv) {
    // The outer object is passed only to the facade; the inner component is created without one.
    return CreateFacade<ArchiveManager, IZipArchive>(outer, riid, ppv, VIPROGID_ZipArchive,
                                                     "ArchiveManager::Constructor: Error creating QVZipFile reference.");
}
ArchiveManager::~ArchiveManager() = default;

HRESULT SecureArchiveManager::Create(IUnknown* outer, REFIID riid, void** ppv) {
    return CreateFacade<SecureArchiveManager, ISecuredArchive>(
        outer, riid, ppv, u"RADIZ.SecuredArchiveMgr", "SecureArchiveManager::Constructor: Error creating VanduSecuredArchMgr reference.");
}
SecureArchiveManager::~SecureArchiveManager() = default;

}  // namespace zivarchives
