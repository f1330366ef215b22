#include "CServiceList.h"

#include "ContentXml.h"
#include "common/ComGuard.h"

namespace svclist {

const content::ListKind kKind{"CServiceList", u"ServiceList", "./Service", "Service", u"RADIZ.ServiceContent.1",
                              "CServiceContent::FromXML(), CPXPathServices: %s, count: %d", &IContent::get_ServiceID, 10};

CServiceList::CServiceList() : RecordListObject(kKind) {}

HRESULT CServiceList::Remove(BSTR) {
    QV_LOG(5, "Entering CServiceList::Remove, walked: %d", 0);
    QV_LOG(5, "Exiting CServiceList::Remove, walked: %d", 0);
    return E_NOTIMPL;
}

// Walks the other list with its own First and Next and applies each of its
// services to the service of the same id here. A service this list lacks is
// added on update and passed over otherwise.
HRESULT CServiceList::Walk(IServiceList* other, Op op, std::u16string* predicates) {
    static const char* const kNames[] = {"UpdateWhatIsSet", "RemoveWhatIsSet", "BuildComplexXPath"};
    if (!other) return E_POINTER;
    try {
        qv::ComPtr<IIterator> walk;
        if (FAILED(other->QueryInterface(IID_IIterator, walk.put_void()))) return S_OK;
        qv::ComPtr<IContent> theirs;
        HRESULT step = walk->First(theirs.put());
        bool first = true;
        while (step == S_OK && theirs) {
            qv::Bstr id;
            if (FAILED(theirs->get_ServiceID(id.put()))) break;
            qv::ComPtr<IContent> mine;
            HRESULT found = list_.Find(id, mine.put());
            if (FAILED(found)) break;
            if (found == S_OK) {
                qv::ComPtr<IServiceContent> target = mine.As<IServiceContent>();
                qv::ComPtr<IServiceContent> source = theirs.As<IServiceContent>();
                if (!target || !source) break;
                HRESULT r = S_OK;
                if (op == kUpdate) r = target->UpdateWhatIsSet(source.get());
                else if (op == kRemove) r = target->RemoveWhatIsSet(source.get());
                else {
                    qv::Bstr part;
                    r = target->BuildComplexXPath(source.get(), part.put());
                    if (SUCCEEDED(r)) *predicates += part.view();
                }
                if (FAILED(r)) break;
            } else if (op == kUpdate) {
                QV_LOG(4, "CServiceList::UpdateWhatIsSet(), got S_FALSE back  from Find(), proceeding under the assumption that this update includes adding a new service.");
                HRESULT added = list_.Add(theirs.get());
                if (FAILED(added)) {
                    QV_LOG(4, first ? "CServiceList::UpdateWhatIsSet(), Add() failed under First()"
                                    : "CServiceList::UpdateWhatIsSet(), Add() failed under Next()");
                    return added;
                }
            }
            first = false;
            step = walk->Next(theirs.put());
        }
    } catch (...) {
        QV_LOG(4, "CServiceList::%s(), unexpected exception!", kNames[op]);
    }
    return S_OK;
}

HRESULT CServiceList::UpdateWhatIsSet(IServiceList* other) { return Walk(other, kUpdate, nullptr); }
HRESULT CServiceList::RemoveWhatIsSet(IServiceList* other) { return Walk(other, kRemove, nullptr); }

HRESULT CServiceList::BuildComplexXPath(IServiceList* other, BSTR* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::u16string text;
    HRESULT hr = Walk(other, kMatch, &text);
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!*out) return E_OUTOFMEMORY;
    return hr;
}

}  // namespace svclist
