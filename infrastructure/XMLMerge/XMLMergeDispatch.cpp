// The member table of IXMLMerge: serves GetIDsOfNames, Invoke and the type
// information in place of a type library.
#include "IXMLMerge.h"

QV_DISPATCH_TABLE(IXMLMerge, nullptr,
    QV_DISP_METHOD(u"MergeTickets", DISPID_XMLMerge_MergeTickets, MergeTickets,
                   {u"primaryTicket", u"secondaryTicket", u"presultTicket"}));
