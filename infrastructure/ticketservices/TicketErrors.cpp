/*
 * Translates a ticket service result code into its fixed English message by a linear search of a
 * constant table.
 */
#include "TicketErrors.h"

namespace tickets {

namespace {
struct Message { HRESULT code; const char* text; };
const Message kMessages[] = {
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
}  // namespace

// The pointer refers to a string literal, so the caller must not free it and may keep it while the
// module stays loaded.
const char* ErrorText(HRESULT hr) {
    for (const Message& m : kMessages)
        if (m.code == hr) return m.text;
    // Codes outside the table, S_OK and general ones such as E_FAIL among them, end here, so a
    // caller has to test for null before using the result as a string.
    return nullptr;
}

}  // namespace tickets
