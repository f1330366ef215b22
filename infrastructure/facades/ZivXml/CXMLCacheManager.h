// "RADIZ.ASIXMLCacheManager": the XML document cache for scripts.
#pragma once
#include "FacadeSupport.h"

class CXMLCacheManager final : public qv::ComObject<CXMLCacheManager, qv::DispatchImpl<CXMLCacheManager, IXMLCacheManager>> {
public:
    CXMLCacheManager();
    static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv);

    QV_FORWARD_IXMLCacheManager_GUARDED(inner_, zivxml::kCacheErrors)

private:
    ~CXMLCacheManager() override = default;
    zivxml::FacadeLog log_{"RADIZ.ASIXMLCacheManager"};
    qv::ComPtr<IXMLCacheMgr> inner_;
};
