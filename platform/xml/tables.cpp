// Dispatch descriptions of the XML interfaces, so scripts reach the same objects.
#include "xml/msxml.h"

using qv::disp::opt;

// Maps the names and numbers that late-bound callers use onto the C++ methods of the XML
// interfaces. Each table lists its interface's own members with their dispatch ids, and its second
// argument names the parent interface's table, or nullptr where there is none. Chained tables form
// one id space, so an id added to a parent must not collide with one in a derived table. Unchained
// tables may reuse numbers freely. The ids are part of the contract with callers: a client that
// bound early stores the number and not the name, so renumbering an entry breaks it.
QV_DISPATCH_TABLE(IXMLDOMImplementation, nullptr,
    QV_DISP_METHOD(u"hasFeature", 145, hasFeature, {u"feature", u"version"}));

// The root of the node family: the tables that chain to it leave ids 2 to 35 alone. A readable and
// writable property has two entries under one id, and the call's flags choose between them:
// reading text and assigning text both use 24, reaching get_text or put_text. A property with only
// a get entry, such as nodeType, offers no setter here. Gaps in the numbering, such as 5 and 20,
// are harmless because ids need not be contiguous.
QV_DISPATCH_TABLE(IXMLDOMNode, nullptr,
    QV_DISP_GET(u"nodeName", 2, get_nodeName),
    QV_DISP_GET(u"nodeValue", 3, get_nodeValue),
    QV_DISP_PUT(u"nodeValue", 3, put_nodeValue, {u"value"}),
    QV_DISP_GET(u"nodeType", 4, get_nodeType),
    QV_DISP_GET(u"parentNode", 6, get_parentNode),
    QV_DISP_GET(u"childNodes", 7, get_childNodes),
    QV_DISP_GET(u"firstChild", 8, get_firstChild),
    QV_DISP_GET(u"lastChild", 9, get_lastChild),
    QV_DISP_GET(u"previousSibling", 10, get_previousSibling),
    QV_DISP_GET(u"nextSibling", 11, get_nextSibling),
    QV_DISP_GET(u"attributes", 12, get_attributes),
    QV_DISP_METHOD(u"insertBefore", 13, insertBefore, {u"newChild", u"refChild"}),
    QV_DISP_METHOD(u"replaceChild", 14, replaceChild, {u"newChild", u"oldChild"}),
    QV_DISP_METHOD(u"removeChild", 15, removeChild, {u"childNode"}),
    QV_DISP_METHOD(u"appendChild", 16, appendChild, {u"newChild"}),
    QV_DISP_METHOD(u"hasChildNodes", 17, hasChildNodes),
    QV_DISP_GET(u"ownerDocument", 18, get_ownerDocument),
    QV_DISP_METHOD(u"cloneNode", 19, cloneNode, {u"deep"}),
    QV_DISP_GET(u"nodeTypeString", 21, get_nodeTypeString),
    QV_DISP_GET(u"specified", 22, get_specified),
    QV_DISP_GET(u"definition", 23, get_definition),
    QV_DISP_GET(u"text", 24, get_text),
    QV_DISP_PUT(u"text", 24, put_text, {u"text"}),
    QV_DISP_GET(u"nodeTypedValue", 25, get_nodeTypedValue),
    QV_DISP_PUT(u"nodeTypedValue", 25, put_nodeTypedValue, {u"typedValue"}),
    QV_DISP_GET(u"dataType", 26, get_dataType),
    QV_DISP_PUT(u"dataType", 26, put_dataType, {u"dataTypeName"}),
    QV_DISP_GET(u"xml", 27, get_xml),
    QV_DISP_METHOD(u"transformNode", 28, transformNode, {u"stylesheet"}),
    QV_DISP_METHOD(u"selectNodes", 29, selectNodes, {u"queryString"}),
    QV_DISP_METHOD(u"selectSingleNode", 30, selectSingleNode, {u"queryString"}),
    QV_DISP_GET(u"parsed", 31, get_parsed),
    QV_DISP_GET(u"namespaceURI", 32, get_namespaceURI),
    QV_DISP_GET(u"prefix", 33, get_prefix),
    QV_DISP_GET(u"baseName", 34, get_baseName),
    QV_DISP_METHOD(u"transformNodeToObject", 35, transformNodeToObject, {u"stylesheet", u"outputObject"}));

// Id 0 is COM's default member, so a script's list(2) means list.item(2). That is also why item is
// a property taking an index and not a plain method. nextNode and reset expose the list's own
// cursor, separate from access by index.
QV_DISPATCH_TABLE(IXMLDOMNodeList, nullptr,
    QV_DISP_GET(u"item", 0, get_item, {u"index"}),
    QV_DISP_GET(u"length", 74, get_length),
    QV_DISP_METHOD(u"nextNode", 76, nextNode),
    QV_DISP_METHOD(u"reset", 77, reset));

// Shares ids 0 and 74 with the node list for item and length, but nextNode and reset are 89 and 90
// here against 76 and 77 there. A caller must therefore not carry an id looked up on one
// collection over to the other.
QV_DISPATCH_TABLE(IXMLDOMNamedNodeMap, nullptr,
    QV_DISP_METHOD(u"getNamedItem", 83, getNamedItem, {u"name"}),
    QV_DISP_METHOD(u"setNamedItem", 84, setNamedItem, {u"newItem"}),
    QV_DISP_METHOD(u"removeNamedItem", 85, removeNamedItem, {u"name"}),
    QV_DISP_GET(u"item", 0, get_item, {u"index"}),
    QV_DISP_GET(u"length", 74, get_length),
    QV_DISP_METHOD(u"getQualifiedItem", 87, getQualifiedItem, {u"baseName", u"namespaceURI"}),
    QV_DISP_METHOD(u"removeQualifiedItem", 88, removeQualifiedItem, {u"baseName", u"namespaceURI"}),
    QV_DISP_METHOD(u"nextNode", 89, nextNode),
    QV_DISP_METHOD(u"reset", 90, reset));

// Adds to the node members, so a document also answers nodeName or selectNodes through the parent
// table. documentElement is set with putref because the value assigned is an object reference,
// which COM distinguishes from a plain value put. readyState has the negative id -525, the
// standard DISPID_READYSTATE, so it falls outside the interface's own range of 38 to 70. The three
// event sinks have put entries only, so a script can attach a handler but not read it back.
// createNode's namespaceURI is marked optional.
QV_DISPATCH_TABLE(IXMLDOMDocument, &qv::disp::table_of<IXMLDOMNode>(),
    QV_DISP_GET(u"doctype", 38, get_doctype),
    QV_DISP_GET(u"implementation", 39, get_implementation),
    QV_DISP_GET(u"documentElement", 40, get_documentElement),
    QV_DISP_PUTREF(u"documentElement", 40, putref_documentElement, {u"DOMElement"}),
    QV_DISP_METHOD(u"createElement", 41, createElement, {u"tagName"}),
    QV_DISP_METHOD(u"createDocumentFragment", 42, createDocumentFragment),
    QV_DISP_METHOD(u"createTextNode", 43, createTextNode, {u"data"}),
    QV_DISP_METHOD(u"createComment", 44, createComment, {u"data"}),
    QV_DISP_METHOD(u"createCDATASection", 45, createCDATASection, {u"data"}),
    QV_DISP_METHOD(u"createProcessingInstruction", 46, createProcessingInstruction, {u"target", u"data"}),
    QV_DISP_METHOD(u"createAttribute", 47, createAttribute, {u"name"}),
    QV_DISP_METHOD(u"createEntityReference", 49, createEntityReference, {u"name"}),
    QV_DISP_METHOD(u"getElementsByTagName", 50, getElementsByTagName, {u"tagName"}),
    QV_DISP_METHOD(u"createNode", 54, createNode, {u"type", u"name", opt(u"namespaceURI", u"")}),
    QV_DISP_METHOD(u"nodeFromID", 56, nodeFromID, {u"idString"}),
    QV_DISP_METHOD(u"load", 58, load, {u"xmlSource"}),
    QV_DISP_GET(u"readyState", -525, get_readyState),
    QV_DISP_GET(u"parseError", 59, get_parseError),
    QV_DISP_GET(u"url", 60, get_url),
    QV_DISP_GET(u"async", 61, get_async),
    QV_DISP_PUT(u"async", 61, put_async, {u"isAsync"}),
    QV_DISP_METHOD(u"abort", 62, abort),
    QV_DISP_METHOD(u"loadXML", 63, loadXML, {u"bstrXML"}),
    QV_DISP_METHOD(u"save", 64, save, {u"destination"}),
    QV_DISP_GET(u"validateOnParse", 65, get_validateOnParse),
    QV_DISP_PUT(u"validateOnParse", 65, put_validateOnParse, {u"isValidating"}),
    QV_DISP_GET(u"resolveExternals", 66, get_resolveExternals),
    QV_DISP_PUT(u"resolveExternals", 66, put_resolveExternals, {u"isResolving"}),
    QV_DISP_GET(u"preserveWhiteSpace", 67, get_preserveWhiteSpace),
    QV_DISP_PUT(u"preserveWhiteSpace", 67, put_preserveWhiteSpace, {u"isPreserving"}),
    QV_DISP_PUT(u"onreadystatechange", 68, put_onreadystatechange, {u"sink"}),
    QV_DISP_PUT(u"ondataavailable", 69, put_ondataavailable, {u"sink"}),
    QV_DISP_PUT(u"ontransformnode", 70, put_ontransformnode, {u"sink"}));

// Chains to the document table and through it to the node table, so three levels share one id
// space. The ids from 202 up clear both ranges below. schemas takes an object and so uses putref,
// as documentElement does.
QV_DISPATCH_TABLE(IXMLDOMDocument2, &qv::disp::table_of<IXMLDOMDocument>(),
    QV_DISP_GET(u"schemas", 202, get_schemas),
    QV_DISP_PUTREF(u"schemas", 202, putref_schemas, {u"otherCollection"}),
    QV_DISP_METHOD(u"validate", 203, validate),
    QV_DISP_METHOD(u"setProperty", 204, setProperty, {u"name", u"value"}),
    QV_DISP_METHOD(u"getProperty", 205, getProperty, {u"name"}));

// All three members are read-only here; changes to the node go through inherited members.
QV_DISPATCH_TABLE(IXMLDOMDocumentType, &qv::disp::table_of<IXMLDOMNode>(),
    QV_DISP_GET(u"name", 131, get_name),
    QV_DISP_GET(u"entities", 132, get_entities),
    QV_DISP_GET(u"notations", 133, get_notations));

// getElementsByTagName is 105 here but 50 on a document: the same name has a different id on each
// interface, so the id has to be looked up per object type.
QV_DISPATCH_TABLE(IXMLDOMElement, &qv::disp::table_of<IXMLDOMNode>(),
    QV_DISP_GET(u"tagName", 97, get_tagName),
    QV_DISP_METHOD(u"getAttribute", 99, getAttribute, {u"name"}),
    QV_DISP_METHOD(u"setAttribute", 100, setAttribute, {u"name", u"value"}),
    QV_DISP_METHOD(u"removeAttribute", 101, removeAttribute, {u"name"}),
    QV_DISP_METHOD(u"getAttributeNode", 102, getAttributeNode, {u"name"}),
    QV_DISP_METHOD(u"setAttributeNode", 103, setAttributeNode, {u"DOMAttribute"}),
    QV_DISP_METHOD(u"removeAttributeNode", 104, removeAttributeNode, {u"DOMAttribute"}),
    QV_DISP_METHOD(u"getElementsByTagName", 105, getElementsByTagName, {u"tagName"}),
    QV_DISP_METHOD(u"normalize", 106, normalize));

// value is a separate member from the inherited nodeValue and nodeTypedValue, with its own id 120,
// although all of them are reachable on an attribute.
QV_DISPATCH_TABLE(IXMLDOMAttribute, &qv::disp::table_of<IXMLDOMNode>(),
    QV_DISP_GET(u"name", 118, get_name),
    QV_DISP_GET(u"value", 120, get_value),
    QV_DISP_PUT(u"value", 120, put_value, {u"attributeValue"}));

// The shared base for text, comments and, through text, CDATA sections. A member added here
// reaches all three, and its id must avoid 123, which the text table uses.
QV_DISPATCH_TABLE(IXMLDOMCharacterData, &qv::disp::table_of<IXMLDOMNode>(),
    QV_DISP_GET(u"data", 109, get_data),
    QV_DISP_PUT(u"data", 109, put_data, {u"data"}),
    QV_DISP_GET(u"length", 110, get_length),
    QV_DISP_METHOD(u"substringData", 111, substringData, {u"offset", u"count"}),
    QV_DISP_METHOD(u"appendData", 112, appendData, {u"data"}),
    QV_DISP_METHOD(u"insertData", 113, insertData, {u"offset", u"data"}),
    QV_DISP_METHOD(u"deleteData", 114, deleteData, {u"offset", u"count"}),
    QV_DISP_METHOD(u"replaceData", 115, replaceData, {u"offset", u"count", u"data"}));

// splitText sits here and not in the character data table, so comments do not offer it while CDATA
// sections do.
QV_DISPATCH_TABLE(IXMLDOMText, &qv::disp::table_of<IXMLDOMCharacterData>(),
    QV_DISP_METHOD(u"splitText", 123, splitText, {u"offset"}));

// Interfaces that add no members of their own.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-local-typedefs"
QV_DISPATCH_TABLE(IXMLDOMComment, &qv::disp::table_of<IXMLDOMCharacterData>());
// Its parent is the text table, which gives it splitText; a lookup can pass through text,
// character data and node.
QV_DISPATCH_TABLE(IXMLDOMCDATASection, &qv::disp::table_of<IXMLDOMText>());
// Chains straight to the node table, so it has no character data members such as data or length.
QV_DISPATCH_TABLE(IXMLDOMEntityReference, &qv::disp::table_of<IXMLDOMNode>());
// An empty table is still needed: it is what links this interface to the node members.
QV_DISPATCH_TABLE(IXMLDOMDocumentFragment, &qv::disp::table_of<IXMLDOMNode>());
#pragma GCC diagnostic pop

// data is 128 here and 109 on character data. This interface does not chain to that table, so the
// two entries never meet in one id space.
QV_DISPATCH_TABLE(IXMLDOMProcessingInstruction, &qv::disp::table_of<IXMLDOMNode>(),
    QV_DISP_GET(u"target", 127, get_target),
    QV_DISP_GET(u"data", 128, get_data),
    QV_DISP_PUT(u"data", 128, put_data, {u"value"}));

// errorCode has id 0 and is thus the default member: a script that uses the error object as a
// value gets the code. Nothing here has a put entry, so a script can only read the result of a
// parse.
QV_DISPATCH_TABLE(IXMLDOMParseError, nullptr,
    QV_DISP_GET(u"errorCode", 0, get_errorCode),
    QV_DISP_GET(u"url", 179, get_url),
    QV_DISP_GET(u"reason", 180, get_reason),
    QV_DISP_GET(u"srcText", 181, get_srcText),
    QV_DISP_GET(u"line", 182, get_line),
    QV_DISP_GET(u"linepos", 183, get_linepos),
    QV_DISP_GET(u"filepos", 184, get_filepos));

// Starts again at id 2, which is nodeName on a node; with no parent table there is no clash.
// stylesheet is assigned by reference because it is an object, and the get entry shares its id.
QV_DISPATCH_TABLE(IXSLTemplate, nullptr,
    QV_DISP_PUTREF(u"stylesheet", 2, putref_stylesheet, {u"stylesheet"}),
    QV_DISP_GET(u"stylesheet", 2, get_stylesheet),
    QV_DISP_METHOD(u"createProcessor", 3, createProcessor));

// input and output use plain put, not putref, unlike the template's stylesheet. stylesheet is
// read-only here and has id 13, not the template's 2. The start mode is set through one method but
// read back as two properties, startMode and startModeURI. The namespace arguments of setStartMode
// and addParameter are optional, while addObject requires its own.
QV_DISPATCH_TABLE(IXSLProcessor, nullptr,
    QV_DISP_PUT(u"input", 2, put_input, {u"var"}),
    QV_DISP_GET(u"input", 2, get_input),
    QV_DISP_GET(u"ownerTemplate", 3, get_ownerTemplate),
    QV_DISP_METHOD(u"setStartMode", 4, setStartMode, {u"mode", opt(u"namespaceURI", u"")}),
    QV_DISP_GET(u"startMode", 5, get_startMode),
    QV_DISP_GET(u"startModeURI", 6, get_startModeURI),
    QV_DISP_PUT(u"output", 7, put_output, {u"output"}),
    QV_DISP_GET(u"output", 7, get_output),
    QV_DISP_METHOD(u"transform", 8, transform),
    QV_DISP_METHOD(u"reset", 9, reset),
    QV_DISP_GET(u"readyState", 10, get_readyState),
    QV_DISP_METHOD(u"addParameter", 11, addParameter, {u"baseName", u"parameter", opt(u"namespaceURI", u"")}),
    QV_DISP_METHOD(u"addObject", 12, addObject, {u"obj", u"namespaceURI"}),
    QV_DISP_GET(u"stylesheet", 13, get_stylesheet));
