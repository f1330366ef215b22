// The XPath accessor: reads and changes one ticket's document through XPath
// expressions and plain strings, and applies XSL templates to its nodes.
// Not locked itself: the COM class (CXMLSimpleAccessor) holds a lock per
// object around every call.
#pragma once
#include <map>
#include <string>
#include <string_view>
#include "com/object.h"
#include "xml/msxml.h"
#include "TicketInterfaces.h"

class XMLSimpleAccessor {
public:
    XMLSimpleAccessor();
    ~XMLSimpleAccessor();
    XMLSimpleAccessor(const XMLSimpleAccessor&) = delete;
    XMLSimpleAccessor& operator=(const XMLSimpleAccessor&) = delete;

    std::u16string delimiter() const { return delimiter_; }
    HRESULT SetDelimiter(std::u16string_view delimiter);
    std::u16string Namespaces();
    HRESULT SetNamespaces(std::u16string_view namespaces);
    HRESULT SetxmlDataUnion(IXMLDataUnion* ticket);

    HRESULT LoadXML(std::u16string_view spec);
    HRESULT SaveXML(std::u16string_view file);
    HRESULT XMLSetContext(std::u16string_view xpath);
    HRESULT XMLGet(std::u16string_view xpath, ULONG options, std::u16string& result);
    // The one node xpath selects (S_OK), or S_FALSE with none for none or several.
    HRESULT SelectNode(std::u16string_view xpath, qv::ComPtr<IXMLDOMNode>& node);

    // Writes (placement options 0-5).
    HRESULT XMLSet(std::u16string_view xpath, std::u16string_view data, ULONG options);
    bool SetXMLNode(IXMLDOMNode* newNode, IXMLDOMNode* target, ULONG options);
    bool GetAttributeContextNode(std::u16string& xpath, std::u16string& name, qv::ComPtr<IXMLDOMNode>& owner);

    // Templates and namespaces.
    HRESULT XMLGetEx(std::u16string_view xsltemplate, std::u16string_view args, std::u16string_view xpath, std::u16string& result);
    HRESULT XMLSetEx(std::u16string_view xsltemplate, std::u16string_view args, std::u16string_view xpath, ULONG options);
    bool LoadTemplate(std::u16string_view xsltemplate, std::u16string_view args);
    void LoadDocumentNamespaces();
    void TraverseNamespaces(IXMLDOMNode* node, std::map<std::u16string, std::u16string>& map);
    // From now on serves a page script: the tickets it reads and writes stay
    // inside the product folders.
    void ConfineToProductFolders();

private:
    void TraverseInScope(IXMLDOMNode* node, std::map<std::u16string, std::u16string> scope,
                         std::map<std::u16string, std::u16string>& map);
    qv::ComPtr<IXMLDOMDocument2> TicketDom(IXMLDataUnion* ticket);
    void EnsureTemplateDocument();
    // The node expressions start from: the context node, else the document element.
    qv::ComPtr<IXMLDOMNode> Base();
    bool IsContext(IXMLDOMNode* node);

    std::u16string delimiter_ = u",";
    std::u16string namespaces_;
    qv::ComPtr<IXMLDataUnion> ticket_;
    bool ownTicket_ = false;
    qv::ComPtr<IXMLDOMDocument2> doc_;
    qv::ComPtr<IXMLDOMNode> context_;
    qv::ComPtr<IXMLDOMDocument2> template_;
    bool confined_ = false;
};
