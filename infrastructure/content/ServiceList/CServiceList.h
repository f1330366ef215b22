// The service list "RADIZ.ServiceList": the services of one device keyed by
// ServiceID (at most 10), walked through IIterator (also its IDispatch),
// stored through IContentXML, and updated, stripped and matched against
// another list through IServiceList. Apartment-threaded, no lock.
#pragma once
#include "RecordList.h"
#include "ServiceList.h"

namespace svclist {

class CServiceList final : public content::RecordListObject<CServiceList, IServiceList> {
public:
    CServiceList();
    QV_DECL_IServiceList
    HRESULT Remove(BSTR PortID) override;

private:
    ~CServiceList() override = default;
    enum Op { kUpdate, kRemove, kMatch };
    HRESULT Walk(IServiceList* other, Op op, std::u16string* predicates);
};

}  // namespace svclist
