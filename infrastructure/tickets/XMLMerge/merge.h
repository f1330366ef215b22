// The COM class "merge" (ProgID "RADIZ.xmlmerge"): IXMLMerge and its
// IDispatch over XMLMerger. Free-threaded and stateless, so one object may
// serve several threads at once; it can be aggregated, in which case its
// IUnknown calls go to the outer object.
#pragma once
#include "IXMLMerge.h"
#include "XMLMerger.h"

namespace xmlmerge {

class merge final
    : public qv::AggregatableComObject<merge, qv::DispatchImpl<merge, IXMLMerge>, ISupportErrorInfo> {
public:
    // IXMLMerge. E_FAIL for a null result pointer, two null tickets or a
    // merge that could not be done (the error object says why); S_OK with
    // the merged document otherwise.
    QV_DECL_IXMLMerge
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

private:
    ~merge() override = default;
    XMLMerger merger_;
};

}  // namespace xmlmerge
