// The message texts of the ticket services' result codes (the codes are in
// the interface declarations), and where each class's failures are reported.
#pragma once
#include "TicketInterfaces.h"
#include "common/ComGuard.h"

namespace tickets {

// Each text ends in CR LF, as the message table had it.
inline constexpr qv::ErrorText kErrors[] = {
    {XMLTICKET_E_NOPARSER, "Unable to load XML parser.\r\n"},
    {XMLTICKET_E_INVALIDXML, "Unable to load XML into XML parser - invalid XML or file path.\r\n"},
    {XMLTICKET_E_INVALIDFILEID, "Specified file id is invalid or does not exist.\r\n"},
    {XMLTICKET_E_INVALIDXPATH, "Invalid XPath expression.\r\n"},
    {XMLTICKET_E_NONODE, "The XPath expression does not specify an XML node in the document.\r\n"},
    {XMLTICKET_E_INVALIDTYPE, "Invalid XML data type.\r\n"},
    {XMLTICKET_E_READONLY, "Save failed - XML data is read only.\r\n"},
    {XMLTICKET_E_EXTERNALREFS, "XML document has relative external references.\r\n"},
    {XMLTICKET_E_NOTLOADED, "No XML data is currently loaded in accessor.\r\n"},
    {XMLTICKET_E_INVALIDSPEC, "Invalid XML specifier i.e. invalid file path or not well formed XML.\r\n"},
    {XMLTICKET_E_NODATAUNION, "Unable to instantiate XMLDataUnion Object.\r\n"},
    {XMLTICKET_E_BADNODETYPE, "The XML node selected is not an element/attribute type.\r\n"},
    {XMLTICKET_E_BADTRANSFORM, "The XML transform file is invalid or fails to load in XML parser.\r\n"},
    {XMLTICKET_E_TRANSFORMFAILED, "The XML transform threw an exception.\r\n"},
};

// The guard of each class's COM methods: errors are logged at level 1.
inline constexpr qv::ErrorSource kDataUnionErrors{u"RADIZ.XMLDataUnion", &IID_IXMLDataUnion, 1, kErrors};
inline constexpr qv::ErrorSource kAccessorErrors{u"RADIZ.XMLSimpleAccessor", &IID_IXMLSimpleAccessor, 1, kErrors};
inline constexpr qv::ErrorSource kCacheErrors{u"RADIZ.XMLCacheMgr", &IID_IXMLCacheMgr, 1, kErrors};
inline constexpr qv::ErrorSource kDispatcherErrors{u"RADIZ.XMLDispatcher", &IID_IXMLDispatcher, 1, kErrors};

}  // namespace tickets
