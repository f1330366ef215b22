// The XML services' interfaces: the DOM (documents, nodes, node lists, named
// node maps, parse errors), XSLT templates and processors, and the SAX2
// reader with its handlers. Member order and signatures follow the DOM
// interfaces components were written against; the classes live in qvxml.so
// and are created by ProgID ("Msxml2.DOMDocument.4.0", ...).
#pragma once
#include "com/com.h"
#include "com/dispatch.h"
#include "com/object.h"

// ---- class ids ------------------------------------------------------------------
// "Msxml2.DOMDocument.4.0" / "Msxml2.FreeThreadedDOMDocument.4.0"
QV_DEFINE_GUID(CLSID_DOMDocument40, "88D969C0-F192-11D4-A65F-0040963251E5");
QV_DEFINE_GUID(CLSID_FreeThreadedDOMDocument40, "88D969C1-F192-11D4-A65F-0040963251E5");
// "Msxml2.XSLTemplate.4.0"
QV_DEFINE_GUID(CLSID_XSLTemplate40, "88D969C3-F192-11D4-A65F-0040963251E5");
// "Msxml2.SAXXMLReader.4.0"
QV_DEFINE_GUID(CLSID_SAXXMLReader40, "7C6E29BC-8B8B-4C3D-859E-AF6CD158BE0F");
// Version-independent classes ("Msxml2.DOMDocument", "Msxml2.FreeThreadedDOMDocument",
// "Msxml2.XSLTemplate", "Msxml2.SAXXMLReader"); same behaviour as the 4.0 ones.
QV_DEFINE_GUID(CLSID_DOMDocument, "F6D90F11-9C73-11D3-B32E-00C04F990BB4");
QV_DEFINE_GUID(CLSID_FreeThreadedDOMDocument, "F6D90F12-9C73-11D3-B32E-00C04F990BB4");
QV_DEFINE_GUID(CLSID_XSLTemplate, "2933BF94-7B36-11D2-B20E-00C04F983E60");
QV_DEFINE_GUID(CLSID_SAXXMLReader, "079AA557-4A18-424A-8EEE-E39F0A8D41B9");
// The oldest document class ("Microsoft.XMLDOM"), still created by class id by some callers.
QV_DEFINE_GUID(CLSID_XMLDOMDocumentLegacy, "2933BF90-7B36-11D2-B20E-00C04F983E60");

// ---- node types ------------------------------------------------------------------
enum DOMNodeType {
    NODE_INVALID = 0,
    NODE_ELEMENT = 1,
    NODE_ATTRIBUTE = 2,
    NODE_TEXT = 3,
    NODE_CDATA_SECTION = 4,
    NODE_ENTITY_REFERENCE = 5,
    NODE_ENTITY = 6,
    NODE_PROCESSING_INSTRUCTION = 7,
    NODE_COMMENT = 8,
    NODE_DOCUMENT = 9,
    NODE_DOCUMENT_TYPE = 10,
    NODE_DOCUMENT_FRAGMENT = 11,
    NODE_NOTATION = 12
};

// ---- error codes ------------------------------------------------------------------
// parseError.errorCode values (the parser's codes as callers know them).
#define XML_E_PARSE_GENERIC ((HRESULT)0xC00CE500)      // anything not listed below
#define XML_E_MISSINGEQUALS ((HRESULT)0xC00CE501)
#define XML_E_MISSINGQUOTE ((HRESULT)0xC00CE502)
#define XML_E_COMMENTSYNTAX ((HRESULT)0xC00CE503)
#define XML_E_BADSTARTNAMECHAR ((HRESULT)0xC00CE504)
#define XML_E_BADNAMECHAR ((HRESULT)0xC00CE505)
#define XML_E_BADCHARINSTRING ((HRESULT)0xC00CE506)
#define XML_E_XMLDECLSYNTAX ((HRESULT)0xC00CE507)
#define XML_E_BADCHARDATA ((HRESULT)0xC00CE508)
#define XML_E_MISSINGWHITESPACE ((HRESULT)0xC00CE509)
#define XML_E_EXPECTINGTAGEND ((HRESULT)0xC00CE50A)
#define XML_E_MISSINGSEMICOLON ((HRESULT)0xC00CE50B)
#define XML_E_UNBALANCEDPAREN ((HRESULT)0xC00CE50C)
#define XML_E_INTERNALERROR ((HRESULT)0xC00CE50D)
#define XML_E_UNEXPECTED_WHITESPACE ((HRESULT)0xC00CE50E)
#define XML_E_INCOMPLETE_ENCODING ((HRESULT)0xC00CE50F)
#define XML_E_MISSING_PAREN ((HRESULT)0xC00CE510)
#define XML_E_EXPECTINGCLOSEQUOTE ((HRESULT)0xC00CE511)
#define XML_E_MULTIPLE_COLONS ((HRESULT)0xC00CE512)
#define XML_E_INVALID_DECIMAL ((HRESULT)0xC00CE513)
#define XML_E_INVALID_HEXIDECIMAL ((HRESULT)0xC00CE514)
#define XML_E_INVALID_UNICODE ((HRESULT)0xC00CE515)
#define XML_E_WHITESPACEORQUESTIONMARK ((HRESULT)0xC00CE516)
#define XML_E_UNEXPECTEDENDTAG ((HRESULT)0xC00CE552)
#define XML_E_UNCLOSEDTAG ((HRESULT)0xC00CE553)
#define XML_E_DUPLICATEATTRIBUTE ((HRESULT)0xC00CE554)
#define XML_E_MULTIPLEROOTS ((HRESULT)0xC00CE555)
#define XML_E_INVALIDATROOTLEVEL ((HRESULT)0xC00CE556)
#define XML_E_BADXMLDECL ((HRESULT)0xC00CE557)
#define XML_E_MISSINGROOT ((HRESULT)0xC00CE558)
#define XML_E_UNEXPECTEDEOF ((HRESULT)0xC00CE559)
#define XML_E_BADPEREFINSUBSET ((HRESULT)0xC00CE55A)
#define XML_E_PE_NESTING ((HRESULT)0xC00CE55B)
#define XML_E_INVALID_CDATACLOSINGTAG ((HRESULT)0xC00CE55C)
#define XML_E_UNCLOSEDPI ((HRESULT)0xC00CE55D)
#define XML_E_UNCLOSEDSTARTTAG ((HRESULT)0xC00CE55E)
#define XML_E_UNCLOSEDENDTAG ((HRESULT)0xC00CE55F)
#define XML_E_UNCLOSEDSTRING ((HRESULT)0xC00CE560)
#define XML_E_UNCLOSEDCOMMENT ((HRESULT)0xC00CE561)
#define XML_E_UNCLOSEDDECL ((HRESULT)0xC00CE562)
#define XML_E_UNCLOSEDCDATA ((HRESULT)0xC00CE563)
#define XML_E_RESERVEDNAMESPACE ((HRESULT)0xC00CE564)
#define XML_E_INVALIDENCODING ((HRESULT)0xC00CE565)
#define XML_E_INVALIDSWITCH ((HRESULT)0xC00CE566)
#define XML_E_BADXMLCASE ((HRESULT)0xC00CE567)
#define XML_E_INVALID_STANDALONE ((HRESULT)0xC00CE568)
#define XML_E_UNEXPECTED_STANDALONE ((HRESULT)0xC00CE569)
#define XML_E_INVALID_VERSION ((HRESULT)0xC00CE56A)
#define XML_E_ENDTAGMISMATCH ((HRESULT)0xC00CE56D)
#define XML_E_ENTITY_UNDEFINED ((HRESULT)0xC00CE002)   // reference to an undeclared entity
#define XML_E_DTD_INVALID ((HRESULT)0xC00CE00D)        // validateOnParse: the document breaks its DTD
#define XML_E_OBJECT_NOT_FOUND ((HRESULT)0x800C0006)   // load: the file cannot be opened
#define XML_E_ACCESS_DENIED ((HRESULT)0x80070005)      // load: a URL scheme other than file
// Members other than load/loadXML fail with E_FAIL (bad XPath, a stylesheet
// that does not compile), E_INVALIDARG (wrong argument types, malformed
// SelectionNamespaces) and set the thread's error object with the reason.

// ---- interfaces ------------------------------------------------------------------
struct IXMLDOMNode;
struct IXMLDOMNodeList;
struct IXMLDOMNamedNodeMap;
struct IXMLDOMDocument;
struct IXMLDOMDocumentType;
struct IXMLDOMElement;
struct IXMLDOMAttribute;
struct IXMLDOMText;
struct IXMLDOMComment;
struct IXMLDOMCDATASection;
struct IXMLDOMProcessingInstruction;
struct IXMLDOMEntityReference;
struct IXMLDOMDocumentFragment;
struct IXMLDOMParseError;
struct IXMLDOMSchemaCollection;  // not provided: get_namespaces answers E_NOTIMPL
struct IXSLProcessor;

struct IXMLDOMImplementation : IDispatch {
    virtual HRESULT hasFeature(BSTR feature, BSTR version, VARIANT_BOOL* hasFeature) = 0;
};
QV_DEFINE_IID(IXMLDOMImplementation, "2933BF8F-7B36-11D2-B20E-00C04F983E60");

struct IXMLDOMNode : IDispatch {
    virtual HRESULT get_nodeName(BSTR* name) = 0;
    virtual HRESULT get_nodeValue(VARIANT* value) = 0;
    virtual HRESULT put_nodeValue(VARIANT value) = 0;
    virtual HRESULT get_nodeType(DOMNodeType* type) = 0;
    virtual HRESULT get_parentNode(IXMLDOMNode** parent) = 0;
    virtual HRESULT get_childNodes(IXMLDOMNodeList** childList) = 0;
    virtual HRESULT get_firstChild(IXMLDOMNode** firstChild) = 0;
    virtual HRESULT get_lastChild(IXMLDOMNode** lastChild) = 0;
    virtual HRESULT get_previousSibling(IXMLDOMNode** previousSibling) = 0;
    virtual HRESULT get_nextSibling(IXMLDOMNode** nextSibling) = 0;
    virtual HRESULT get_attributes(IXMLDOMNamedNodeMap** attributeMap) = 0;
    virtual HRESULT insertBefore(IXMLDOMNode* newChild, VARIANT refChild, IXMLDOMNode** outNewChild) = 0;
    virtual HRESULT replaceChild(IXMLDOMNode* newChild, IXMLDOMNode* oldChild, IXMLDOMNode** outOldChild) = 0;
    virtual HRESULT removeChild(IXMLDOMNode* childNode, IXMLDOMNode** oldChild) = 0;
    virtual HRESULT appendChild(IXMLDOMNode* newChild, IXMLDOMNode** outNewChild) = 0;
    virtual HRESULT hasChildNodes(VARIANT_BOOL* hasChild) = 0;
    virtual HRESULT get_ownerDocument(IXMLDOMDocument** XMLDOMDocument) = 0;
    virtual HRESULT cloneNode(VARIANT_BOOL deep, IXMLDOMNode** cloneRoot) = 0;
    virtual HRESULT get_nodeTypeString(BSTR* nodeType) = 0;
    virtual HRESULT get_text(BSTR* text) = 0;
    virtual HRESULT put_text(BSTR text) = 0;
    virtual HRESULT get_specified(VARIANT_BOOL* isSpecified) = 0;
    virtual HRESULT get_definition(IXMLDOMNode** definitionNode) = 0;
    virtual HRESULT get_nodeTypedValue(VARIANT* typedValue) = 0;
    virtual HRESULT put_nodeTypedValue(VARIANT typedValue) = 0;
    virtual HRESULT get_dataType(VARIANT* dataTypeName) = 0;
    virtual HRESULT put_dataType(BSTR dataTypeName) = 0;
    virtual HRESULT get_xml(BSTR* xmlString) = 0;
    virtual HRESULT transformNode(IXMLDOMNode* stylesheet, BSTR* xmlString) = 0;
    virtual HRESULT selectNodes(BSTR queryString, IXMLDOMNodeList** resultList) = 0;
    virtual HRESULT selectSingleNode(BSTR queryString, IXMLDOMNode** resultNode) = 0;
    virtual HRESULT get_parsed(VARIANT_BOOL* isParsed) = 0;
    virtual HRESULT get_namespaceURI(BSTR* namespaceURI) = 0;
    virtual HRESULT get_prefix(BSTR* prefixString) = 0;
    virtual HRESULT get_baseName(BSTR* nameString) = 0;
    virtual HRESULT transformNodeToObject(IXMLDOMNode* stylesheet, VARIANT outputObject) = 0;
};
QV_DEFINE_IID(IXMLDOMNode, "2933BF80-7B36-11D2-B20E-00C04F983E60");

struct IXMLDOMNodeList : IDispatch {
    virtual HRESULT get_item(LONG index, IXMLDOMNode** listItem) = 0;
    virtual HRESULT get_length(LONG* listLength) = 0;
    virtual HRESULT nextNode(IXMLDOMNode** nextItem) = 0;
    virtual HRESULT reset() = 0;
    virtual HRESULT get__newEnum(IUnknown** ppUnk) = 0;
};
QV_DEFINE_IID(IXMLDOMNodeList, "2933BF82-7B36-11D2-B20E-00C04F983E60");

struct IXMLDOMNamedNodeMap : IDispatch {
    virtual HRESULT getNamedItem(BSTR name, IXMLDOMNode** namedItem) = 0;
    virtual HRESULT setNamedItem(IXMLDOMNode* newItem, IXMLDOMNode** nameItem) = 0;
    virtual HRESULT removeNamedItem(BSTR name, IXMLDOMNode** namedItem) = 0;
    virtual HRESULT get_item(LONG index, IXMLDOMNode** listItem) = 0;
    virtual HRESULT get_length(LONG* listLength) = 0;
    virtual HRESULT getQualifiedItem(BSTR baseName, BSTR namespaceURI, IXMLDOMNode** qualifiedItem) = 0;
    virtual HRESULT removeQualifiedItem(BSTR baseName, BSTR namespaceURI, IXMLDOMNode** qualifiedItem) = 0;
    virtual HRESULT nextNode(IXMLDOMNode** nextItem) = 0;
    virtual HRESULT reset() = 0;
    virtual HRESULT get__newEnum(IUnknown** ppUnk) = 0;
};
QV_DEFINE_IID(IXMLDOMNamedNodeMap, "2933BF83-7B36-11D2-B20E-00C04F983E60");

struct IXMLDOMDocument : IXMLDOMNode {
    virtual HRESULT get_doctype(IXMLDOMDocumentType** documentType) = 0;
    virtual HRESULT get_implementation(IXMLDOMImplementation** impl) = 0;
    virtual HRESULT get_documentElement(IXMLDOMElement** DOMElement) = 0;
    virtual HRESULT putref_documentElement(IXMLDOMElement* DOMElement) = 0;
    virtual HRESULT createElement(BSTR tagName, IXMLDOMElement** element) = 0;
    virtual HRESULT createDocumentFragment(IXMLDOMDocumentFragment** docFrag) = 0;
    virtual HRESULT createTextNode(BSTR data, IXMLDOMText** text) = 0;
    virtual HRESULT createComment(BSTR data, IXMLDOMComment** comment) = 0;
    virtual HRESULT createCDATASection(BSTR data, IXMLDOMCDATASection** cdata) = 0;
    virtual HRESULT createProcessingInstruction(BSTR target, BSTR data, IXMLDOMProcessingInstruction** pi) = 0;
    virtual HRESULT createAttribute(BSTR name, IXMLDOMAttribute** attribute) = 0;
    virtual HRESULT createEntityReference(BSTR name, IXMLDOMEntityReference** entityRef) = 0;
    virtual HRESULT getElementsByTagName(BSTR tagName, IXMLDOMNodeList** resultList) = 0;
    // type: a DOMNodeType number or its nodeTypeString text ("element", ...).
    virtual HRESULT createNode(VARIANT type, BSTR name, BSTR namespaceURI, IXMLDOMNode** node) = 0;
    virtual HRESULT nodeFromID(BSTR idString, IXMLDOMNode** node) = 0;
    // xmlSource: a path or file URL (BSTR), an IStream, a byte array or another document;
    // other URL schemes are refused. Loading is synchronous whatever async says.
    virtual HRESULT load(VARIANT xmlSource, VARIANT_BOOL* isSuccessful) = 0;
    virtual HRESULT get_readyState(LONG* value) = 0;
    virtual HRESULT get_parseError(IXMLDOMParseError** errorObj) = 0;
    virtual HRESULT get_url(BSTR* urlString) = 0;
    virtual HRESULT get_async(VARIANT_BOOL* isAsync) = 0;
    virtual HRESULT put_async(VARIANT_BOOL isAsync) = 0;
    virtual HRESULT abort() = 0;
    virtual HRESULT loadXML(BSTR bstrXML, VARIANT_BOOL* isSuccessful) = 0;
    // destination: a file path (BSTR), another document, or an IStream.
    virtual HRESULT save(VARIANT destination) = 0;
    virtual HRESULT get_validateOnParse(VARIANT_BOOL* isValidating) = 0;
    virtual HRESULT put_validateOnParse(VARIANT_BOOL isValidating) = 0;
    virtual HRESULT get_resolveExternals(VARIANT_BOOL* isResolving) = 0;
    virtual HRESULT put_resolveExternals(VARIANT_BOOL isResolving) = 0;
    virtual HRESULT get_preserveWhiteSpace(VARIANT_BOOL* isPreserving) = 0;
    virtual HRESULT put_preserveWhiteSpace(VARIANT_BOOL isPreserving) = 0;
    virtual HRESULT put_onreadystatechange(VARIANT readystatechangeSink) = 0;
    virtual HRESULT put_ondataavailable(VARIANT ondataavailableSink) = 0;
    virtual HRESULT put_ontransformnode(VARIANT ontransformnodeSink) = 0;
};
QV_DEFINE_IID(IXMLDOMDocument, "2933BF81-7B36-11D2-B20E-00C04F983E60");

struct IXMLDOMDocument2 : IXMLDOMDocument {
    virtual HRESULT get_namespaces(IXMLDOMSchemaCollection** namespaceCollection) = 0;
    virtual HRESULT get_schemas(VARIANT* otherCollection) = 0;
    virtual HRESULT putref_schemas(VARIANT otherCollection) = 0;
    virtual HRESULT validate(IXMLDOMParseError** errorObj) = 0;
    // "SelectionLanguage" ("XPath"; "XSLPattern" is accepted and treated as XPath)
    // and "SelectionNamespaces" ("xmlns:a='uri' xmlns:b='uri'").
    virtual HRESULT setProperty(BSTR name, VARIANT value) = 0;
    virtual HRESULT getProperty(BSTR name, VARIANT* value) = 0;
};
QV_DEFINE_IID(IXMLDOMDocument2, "2933BF95-7B36-11D2-B20E-00C04F983E60");

struct IXMLDOMDocumentType : IXMLDOMNode {
    virtual HRESULT get_name(BSTR* rootName) = 0;
    virtual HRESULT get_entities(IXMLDOMNamedNodeMap** entityMap) = 0;
    virtual HRESULT get_notations(IXMLDOMNamedNodeMap** notationMap) = 0;
};
QV_DEFINE_IID(IXMLDOMDocumentType, "2933BF8B-7B36-11D2-B20E-00C04F983E60");

struct IXMLDOMElement : IXMLDOMNode {
    virtual HRESULT get_tagName(BSTR* tagName) = 0;
    // An absent attribute gives a VT_NULL value and S_FALSE.
    virtual HRESULT getAttribute(BSTR name, VARIANT* value) = 0;
    virtual HRESULT setAttribute(BSTR name, VARIANT value) = 0;
    virtual HRESULT removeAttribute(BSTR name) = 0;
    virtual HRESULT getAttributeNode(BSTR name, IXMLDOMAttribute** attributeNode) = 0;
    virtual HRESULT setAttributeNode(IXMLDOMAttribute* DOMAttribute, IXMLDOMAttribute** attributeNode) = 0;
    virtual HRESULT removeAttributeNode(IXMLDOMAttribute* DOMAttribute, IXMLDOMAttribute** attributeNode) = 0;
    virtual HRESULT getElementsByTagName(BSTR tagName, IXMLDOMNodeList** resultList) = 0;
    virtual HRESULT normalize() = 0;
};
QV_DEFINE_IID(IXMLDOMElement, "2933BF86-7B36-11D2-B20E-00C04F983E60");

struct IXMLDOMAttribute : IXMLDOMNode {
    virtual HRESULT get_name(BSTR* attributeName) = 0;
    virtual HRESULT get_value(VARIANT* attributeValue) = 0;
    virtual HRESULT put_value(VARIANT attributeValue) = 0;
};
QV_DEFINE_IID(IXMLDOMAttribute, "2933BF85-7B36-11D2-B20E-00C04F983E60");

struct IXMLDOMCharacterData : IXMLDOMNode {
    virtual HRESULT get_data(BSTR* data) = 0;
    virtual HRESULT put_data(BSTR data) = 0;
    virtual HRESULT get_length(LONG* dataLength) = 0;
    virtual HRESULT substringData(LONG offset, LONG count, BSTR* data) = 0;
    virtual HRESULT appendData(BSTR data) = 0;
    virtual HRESULT insertData(LONG offset, BSTR data) = 0;
    virtual HRESULT deleteData(LONG offset, LONG count) = 0;
    virtual HRESULT replaceData(LONG offset, LONG count, BSTR data) = 0;
};
QV_DEFINE_IID(IXMLDOMCharacterData, "2933BF84-7B36-11D2-B20E-00C04F983E60");

struct IXMLDOMText : IXMLDOMCharacterData {
    virtual HRESULT splitText(LONG offset, IXMLDOMText** rightHandTextNode) = 0;
};
QV_DEFINE_IID(IXMLDOMText, "2933BF87-7B36-11D2-B20E-00C04F983E60");

struct IXMLDOMComment : IXMLDOMCharacterData {};
QV_DEFINE_IID(IXMLDOMComment, "2933BF88-7B36-11D2-B20E-00C04F983E60");

struct IXMLDOMCDATASection : IXMLDOMText {};
QV_DEFINE_IID(IXMLDOMCDATASection, "2933BF8A-7B36-11D2-B20E-00C04F983E60");

struct IXMLDOMProcessingInstruction : IXMLDOMNode {
    virtual HRESULT get_target(BSTR* name) = 0;
    virtual HRESULT get_data(BSTR* value) = 0;
    virtual HRESULT put_data(BSTR value) = 0;
};
QV_DEFINE_IID(IXMLDOMProcessingInstruction, "2933BF89-7B36-11D2-B20E-00C04F983E60");

struct IXMLDOMEntityReference : IXMLDOMNode {};
QV_DEFINE_IID(IXMLDOMEntityReference, "2933BF8E-7B36-11D2-B20E-00C04F983E60");

struct IXMLDOMDocumentFragment : IXMLDOMNode {};
QV_DEFINE_IID(IXMLDOMDocumentFragment, "3EFAA413-272F-11D2-836F-0000F87A7782");

struct IXMLDOMParseError : IDispatch {
    virtual HRESULT get_errorCode(LONG* errorCode) = 0;
    virtual HRESULT get_url(BSTR* urlString) = 0;
    virtual HRESULT get_reason(BSTR* reasonString) = 0;
    virtual HRESULT get_srcText(BSTR* sourceString) = 0;
    virtual HRESULT get_line(LONG* lineNumber) = 0;
    virtual HRESULT get_linepos(LONG* linePosition) = 0;
    virtual HRESULT get_filepos(LONG* filePosition) = 0;
};
QV_DEFINE_IID(IXMLDOMParseError, "3EFAA426-272F-11D2-836F-0000F87A7782");

struct IXSLTemplate : IDispatch {
    // The stylesheet: a document or a node of one (a free-threaded or apartment document).
    virtual HRESULT putref_stylesheet(IXMLDOMNode* stylesheet) = 0;
    virtual HRESULT get_stylesheet(IXMLDOMNode** stylesheet) = 0;
    virtual HRESULT createProcessor(IXSLProcessor** ppProcessor) = 0;
};
QV_DEFINE_IID(IXSLTemplate, "2933BF93-7B36-11D2-B20E-00C04F983E60");

struct IXSLProcessor : IDispatch {
    // input: a DOM node (document or not) or XML text.
    virtual HRESULT put_input(VARIANT var) = 0;
    virtual HRESULT get_input(VARIANT* pVar) = 0;
    virtual HRESULT get_ownerTemplate(IXSLTemplate** ppTemplate) = 0;
    virtual HRESULT setStartMode(BSTR mode, BSTR namespaceURI) = 0;
    virtual HRESULT get_startMode(BSTR* mode) = 0;
    virtual HRESULT get_startModeURI(BSTR* namespaceURI) = 0;
    // output: empty (the result is then read back as text), a DOM document or an IStream.
    virtual HRESULT put_output(VARIANT output) = 0;
    virtual HRESULT get_output(VARIANT* pOutput) = 0;
    virtual HRESULT transform(VARIANT_BOOL* pDone) = 0;
    virtual HRESULT reset() = 0;
    virtual HRESULT get_readyState(LONG* pReadyState) = 0;
    // parameter: text, number, boolean, or a node / node list (a node-set).
    virtual HRESULT addParameter(BSTR baseName, VARIANT parameter, BSTR namespaceURI) = 0;
    virtual HRESULT addObject(IDispatch* obj, BSTR namespaceURI) = 0;
    virtual HRESULT get_stylesheet(IXMLDOMNode** stylesheet) = 0;
};
QV_DEFINE_IID(IXSLProcessor, "2933BF92-7B36-11D2-B20E-00C04F983E60");

// ---- SAX2 ------------------------------------------------------------------------
// Strings are (pointer, length in UTF-16 units) pairs, valid only during the
// call; they are not zero-terminated.
struct ISAXLocator;
struct ISAXAttributes;

struct ISAXLocator : IUnknown {
    virtual HRESULT getColumnNumber(int* pnColumn) = 0;
    virtual HRESULT getLineNumber(int* pnLine) = 0;
    virtual HRESULT getPublicId(const WCHAR** ppwchPublicId) = 0;
    virtual HRESULT getSystemId(const WCHAR** ppwchSystemId) = 0;
};
QV_DEFINE_IID(ISAXLocator, "9B7E472A-0DE4-4640-BFF3-84D38A051C31");

struct ISAXAttributes : IUnknown {
    virtual HRESULT getLength(int* pnLength) = 0;
    virtual HRESULT getURI(int nIndex, const WCHAR** ppwchUri, int* pcchUri) = 0;
    virtual HRESULT getLocalName(int nIndex, const WCHAR** ppwchLocalName, int* pcchLocalName) = 0;
    virtual HRESULT getQName(int nIndex, const WCHAR** ppwchQName, int* pcchQName) = 0;
    virtual HRESULT getName(int nIndex, const WCHAR** ppwchUri, int* pcchUri, const WCHAR** ppwchLocalName,
                            int* pcchLocalName, const WCHAR** ppwchQName, int* pcchQName) = 0;
    virtual HRESULT getIndexFromName(const WCHAR* pwchUri, int cchUri, const WCHAR* pwchLocalName,
                                     int cchLocalName, int* pnIndex) = 0;
    virtual HRESULT getIndexFromQName(const WCHAR* pwchQName, int cchQName, int* pnIndex) = 0;
    virtual HRESULT getType(int nIndex, const WCHAR** ppwchType, int* pcchType) = 0;
    virtual HRESULT getTypeFromName(const WCHAR* pwchUri, int cchUri, const WCHAR* pwchLocalName, int cchLocalName,
                                    const WCHAR** ppwchType, int* pcchType) = 0;
    virtual HRESULT getTypeFromQName(const WCHAR* pwchQName, int cchQName, const WCHAR** ppwchType, int* pcchType) = 0;
    virtual HRESULT getValue(int nIndex, const WCHAR** ppwchValue, int* pcchValue) = 0;
    virtual HRESULT getValueFromName(const WCHAR* pwchUri, int cchUri, const WCHAR* pwchLocalName, int cchLocalName,
                                     const WCHAR** ppwchValue, int* pcchValue) = 0;
    virtual HRESULT getValueFromQName(const WCHAR* pwchQName, int cchQName, const WCHAR** ppwchValue, int* pcchValue) = 0;
};
QV_DEFINE_IID(ISAXAttributes, "F078ABE1-45D2-4832-91EA-4466CE2F25C9");

struct ISAXContentHandler : IUnknown {
    virtual HRESULT putDocumentLocator(ISAXLocator* pLocator) = 0;
    virtual HRESULT startDocument() = 0;
    virtual HRESULT endDocument() = 0;
    virtual HRESULT startPrefixMapping(const WCHAR* pwchPrefix, int cchPrefix, const WCHAR* pwchUri, int cchUri) = 0;
    virtual HRESULT endPrefixMapping(const WCHAR* pwchPrefix, int cchPrefix) = 0;
    virtual HRESULT startElement(const WCHAR* pwchNamespaceUri, int cchNamespaceUri, const WCHAR* pwchLocalName,
                                 int cchLocalName, const WCHAR* pwchQName, int cchQName, ISAXAttributes* pAttributes) = 0;
    virtual HRESULT endElement(const WCHAR* pwchNamespaceUri, int cchNamespaceUri, const WCHAR* pwchLocalName,
                               int cchLocalName, const WCHAR* pwchQName, int cchQName) = 0;
    virtual HRESULT characters(const WCHAR* pwchChars, int cchChars) = 0;
    virtual HRESULT ignorableWhitespace(const WCHAR* pwchChars, int cchChars) = 0;
    virtual HRESULT processingInstruction(const WCHAR* pwchTarget, int cchTarget, const WCHAR* pwchData, int cchData) = 0;
    virtual HRESULT skippedEntity(const WCHAR* pwchName, int cchName) = 0;
};
QV_DEFINE_IID(ISAXContentHandler, "1545CDFA-9E4E-4497-A8A4-2BF7D0112C44");

struct ISAXDTDHandler : IUnknown {
    virtual HRESULT notationDecl(const WCHAR* pwchName, int cchName, const WCHAR* pwchPublicId, int cchPublicId,
                                 const WCHAR* pwchSystemId, int cchSystemId) = 0;
    virtual HRESULT unparsedEntityDecl(const WCHAR* pwchName, int cchName, const WCHAR* pwchPublicId, int cchPublicId,
                                       const WCHAR* pwchSystemId, int cchSystemId, const WCHAR* pwchNotationName,
                                       int cchNotationName) = 0;
};
QV_DEFINE_IID(ISAXDTDHandler, "E15C1BAF-AFB3-4D60-8C36-19A8C45DEFED");

struct ISAXEntityResolver : IUnknown {
    virtual HRESULT resolveEntity(const WCHAR* pwchPublicId, const WCHAR* pwchSystemId, VARIANT* pvarInput) = 0;
};
QV_DEFINE_IID(ISAXEntityResolver, "99BCA7BD-E8C4-4D5F-A0CF-6D907901FF07");

// The handler's return value: a failure stops the parse (the reader's parse
// returns it); S_OK from error/fatalError lets nothing continue after a fatal error.
struct ISAXErrorHandler : IUnknown {
    virtual HRESULT error(ISAXLocator* pLocator, const WCHAR* pwchErrorMessage, HRESULT hrErrorCode) = 0;
    virtual HRESULT fatalError(ISAXLocator* pLocator, const WCHAR* pwchErrorMessage, HRESULT hrErrorCode) = 0;
    virtual HRESULT ignorableWarning(ISAXLocator* pLocator, const WCHAR* pwchErrorMessage, HRESULT hrErrorCode) = 0;
};
QV_DEFINE_IID(ISAXErrorHandler, "A60511C4-CCF5-479E-98A3-DC8DC545B7D0");

struct ISAXLexicalHandler : IUnknown {
    virtual HRESULT startDTD(const WCHAR* pwchName, int cchName, const WCHAR* pwchPublicId, int cchPublicId,
                             const WCHAR* pwchSystemId, int cchSystemId) = 0;
    virtual HRESULT endDTD() = 0;
    virtual HRESULT startEntity(const WCHAR* pwchName, int cchName) = 0;
    virtual HRESULT endEntity(const WCHAR* pwchName, int cchName) = 0;
    virtual HRESULT startCDATA() = 0;
    virtual HRESULT endCDATA() = 0;
    virtual HRESULT comment(const WCHAR* pwchChars, int cchChars) = 0;
};
QV_DEFINE_IID(ISAXLexicalHandler, "7F85D5F5-47A8-4497-BDA5-84BA04819EA6");

// Features (putFeature/getFeature):
//   "http://xml.org/sax/features/namespaces" (true), "http://xml.org/sax/features/namespace-prefixes" (false),
//   "http://xml.org/sax/features/external-general-entities", "http://xml.org/sax/features/external-parameter-entities"
//   (accepted; external entities are read from local files only).
// Properties (putProperty/getProperty):
//   "http://xml.org/sax/properties/lexical-handler" (an ISAXLexicalHandler as VT_UNKNOWN).
struct ISAXXMLReader : IUnknown {
    virtual HRESULT getFeature(const WCHAR* pwchName, VARIANT_BOOL* pvfValue) = 0;
    virtual HRESULT putFeature(const WCHAR* pwchName, VARIANT_BOOL vfValue) = 0;
    virtual HRESULT getProperty(const WCHAR* pwchName, VARIANT* pvarValue) = 0;
    virtual HRESULT putProperty(const WCHAR* pwchName, VARIANT varValue) = 0;
    virtual HRESULT getEntityResolver(ISAXEntityResolver** ppResolver) = 0;
    virtual HRESULT putEntityResolver(ISAXEntityResolver* pResolver) = 0;
    virtual HRESULT getContentHandler(ISAXContentHandler** ppHandler) = 0;
    virtual HRESULT putContentHandler(ISAXContentHandler* pHandler) = 0;
    virtual HRESULT getDTDHandler(ISAXDTDHandler** ppHandler) = 0;
    virtual HRESULT putDTDHandler(ISAXDTDHandler* pHandler) = 0;
    virtual HRESULT getErrorHandler(ISAXErrorHandler** ppHandler) = 0;
    virtual HRESULT putErrorHandler(ISAXErrorHandler* pHandler) = 0;
    virtual HRESULT getBaseURL(const WCHAR** ppwchBaseUrl) = 0;
    virtual HRESULT putBaseURL(const WCHAR* pwchBaseUrl) = 0;
    virtual HRESULT getSecureBaseURL(const WCHAR** ppwchSecureBaseUrl) = 0;
    virtual HRESULT putSecureBaseURL(const WCHAR* pwchSecureBaseUrl) = 0;
    // varInput: XML text (BSTR), an IStream / ISequentialStream, a DOM document,
    // or a byte array (VT_ARRAY|VT_UI1).
    virtual HRESULT parse(VARIANT varInput) = 0;
    // A path or file URL; other schemes are refused.
    virtual HRESULT parseURL(const WCHAR* pwchUrl) = 0;
};
QV_DEFINE_IID(ISAXXMLReader, "A4F96ED0-F829-476E-81C0-CDC7BD2A0802");

// ---- derived interfaces and dispatch descriptions ------------------------------------
QV_INTERFACE_BASE(IXMLDOMDocument, IXMLDOMNode);
QV_INTERFACE_BASE(IXMLDOMDocument2, IXMLDOMDocument);
QV_INTERFACE_BASE(IXMLDOMDocumentType, IXMLDOMNode);
QV_INTERFACE_BASE(IXMLDOMElement, IXMLDOMNode);
QV_INTERFACE_BASE(IXMLDOMAttribute, IXMLDOMNode);
QV_INTERFACE_BASE(IXMLDOMCharacterData, IXMLDOMNode);
QV_INTERFACE_BASE(IXMLDOMText, IXMLDOMCharacterData);
QV_INTERFACE_BASE(IXMLDOMComment, IXMLDOMCharacterData);
QV_INTERFACE_BASE(IXMLDOMCDATASection, IXMLDOMText);
QV_INTERFACE_BASE(IXMLDOMProcessingInstruction, IXMLDOMNode);
QV_INTERFACE_BASE(IXMLDOMEntityReference, IXMLDOMNode);
QV_INTERFACE_BASE(IXMLDOMDocumentFragment, IXMLDOMNode);

QV_DECLARE_DISPATCH(IXMLDOMImplementation);
QV_DECLARE_DISPATCH(IXMLDOMNode);
QV_DECLARE_DISPATCH(IXMLDOMNodeList);
QV_DECLARE_DISPATCH(IXMLDOMNamedNodeMap);
QV_DECLARE_DISPATCH(IXMLDOMDocument);
QV_DECLARE_DISPATCH(IXMLDOMDocument2);
QV_DECLARE_DISPATCH(IXMLDOMDocumentType);
QV_DECLARE_DISPATCH(IXMLDOMElement);
QV_DECLARE_DISPATCH(IXMLDOMAttribute);
QV_DECLARE_DISPATCH(IXMLDOMCharacterData);
QV_DECLARE_DISPATCH(IXMLDOMText);
QV_DECLARE_DISPATCH(IXMLDOMComment);
QV_DECLARE_DISPATCH(IXMLDOMCDATASection);
QV_DECLARE_DISPATCH(IXMLDOMProcessingInstruction);
QV_DECLARE_DISPATCH(IXMLDOMEntityReference);
QV_DECLARE_DISPATCH(IXMLDOMDocumentFragment);
QV_DECLARE_DISPATCH(IXMLDOMParseError);
QV_DECLARE_DISPATCH(IXSLTemplate);
QV_DECLARE_DISPATCH(IXSLProcessor);
