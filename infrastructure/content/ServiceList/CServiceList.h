// The service list "RADIZ.ServiceList": the services of one device keyed by
// ServiceID (at most 10), walked through IIterator (also its IDispatch),
// stored through IContentXML, and updated, stripped and matched against
// another list through IServiceList. Apartment-threaded, no lock.
#pragma once
#include "ContentXml.h"
#include "RecordList.h"
#include "ServiceList.h"

namespace svclist {

class CServiceList final
    : public qv::AggregatableComObject<CServiceList, qv::DispatchImpl<CServiceList, IIterator>,
                                       qv::DispatchImpl<CServiceList, IServiceList>,
                                       qv::DispatchImpl<CServiceList, IContentXML>, IContentNode> {
public:
    CServiceList();
    QV_DECL_IIterator
    QV_DECL_IServiceList
    QV_DECL_IContentXML
    HRESULT FromNode(xmlNodePtr element) override;

private:
    ~CServiceList() override;
    enum Op { kUpdate, kRemove, kMatch };
    HRESULT Walk(IServiceList* other, Op op, std::u16string* predicates);

    content::RecordList list_;
};

}  // namespace svclist
