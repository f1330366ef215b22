// "RADIZ.ASIXMLCacheManager": the XML document cache for scripts.
#pragma once
#include "FacadeSupport.h"

class CXMLCacheManager final : public qv::ComObject<CXMLCacheManager, qv::DispatchImpl<CXMLCacheManager, IXMLCacheManager>> {
public:
    CXMLCacheManager();

    QV_FORWARD_IXMLCacheManager_GUARDED(inner_, zivxml::kCacheErrors)

private:
    ~CXMLCacheManager() override = default;
    qv::ObjectLog log_{"RADIZ.ASIXMLCacheManager"};
    qv::ComPtr<IXMLCacheMgr> inner_;
};
