// The service record "RADIZ.ServiceContent": the service half of IContent,
// its XML form and its use as a query (IServiceContent); IDispatch is
// IServiceContent. Apartment-threaded, no lock.
#pragma once
#include "ContentXml.h"
#include "ServiceContent.h"
#include "com/owners.h"

namespace svccontent {

class CServiceContent final
    : public qv::AggregatableComObject<CServiceContent, qv::DispatchImpl<CServiceContent, IServiceContent>,
                                       qv::DispatchImpl<CServiceContent, IContent>,
                                       qv::DispatchImpl<CServiceContent, IContentXML>, IContentNode> {
public:
    CServiceContent();
    QV_DECL_IContent
    QV_DECL_IServiceContent
    QV_DECL_IContentXML
    HRESULT FromNode(xmlNodePtr element) override;

private:
    ~CServiceContent() override;
    HRESULT Apply(IServiceContent* other, bool update);
    HRESULT Read(xmlNodePtr element);

    qv::Bstr serviceId_, serviceAddress_, transport_, interfaceSupported_, serviceType_;
    bool raw_ = false;
};

}  // namespace svccontent
