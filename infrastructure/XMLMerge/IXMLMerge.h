// The merge component's automation interface and identities, for callers
// that bind early. Late-bound callers use the ProgID "RADIZ.xmlmerge" and
// the member name "MergeTickets" (DISPID 1).
#pragma once
#include "com/com.h"
#include "com/dispatch.h"

struct IXMLMerge : IDispatch {
    // Merges secondaryTicket into primaryTicket (both whole XML documents as
    // text) and hands back the merged document as a new string.
    virtual HRESULT MergeTickets(BSTR primaryTicket, BSTR secondaryTicket, BSTR* presultTicket) = 0;
};
QV_DEFINE_IID(IXMLMerge, "99B991B1-AC88-4330-BF20-A1166194226E");
QV_DECLARE_DISPATCH(IXMLMerge);

QV_DEFINE_GUID(CLSID_merge, "02340F9C-D2BD-450D-A4B4-4F968D0464E2");
// The library id the class's TypeLib key names.
QV_DEFINE_GUID(LIBID_XMLMergeLib, "4B62B22F-E3EB-484A-92AE-8C07123CDE7F");

inline constexpr DISPID DISPID_XMLMerge_MergeTickets = 1;
