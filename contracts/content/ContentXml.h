// What the four record classes share: reading values out of a record's XML
// element, writing values into XML text and into XPath predicates so
// that no value can add markup or change a query, field copies in and out
// of BSTRs, and the count of live objects some log lines show.
#pragma once
#include <libxml/tree.h>
#include <atomic>
#include <string>
#include <string_view>
#include <vector>
#include "Content.h"
#include "com/com.h"
#include "com/owners.h"

// In-process only: a record or list read from an element of a tree its
// caller parsed, so that nothing parses its own text again.
struct IContentNode : IUnknown {
    virtual HRESULT FromNode(xmlNodePtr element) = 0;
};

QV_DEFINE_IID(IContentNode, "F252A67C-E1A4-41D7-AFE3-F7E961DE7E49");

namespace content {

// One XML text, parsed once; the records read it from its root element
// (whatever that element is called).
class SnippetReader {
public:
    explicit SnippetReader(std::u16string_view xml);
    ~SnippetReader();
    SnippetReader(const SnippetReader&) = delete;
    SnippetReader& operator=(const SnippetReader&) = delete;
    // Whether the text parsed (logs "ParseXMLSnippet, LoadXML failed!" once if not).
    bool loaded() const { return doc_ != nullptr; }
    xmlNodePtr root() const { return doc_ ? xmlDocGetRootElement(doc_) : nullptr; }

private:
    xmlDocPtr doc_ = nullptr;
};

// The element children called name, read as the path "./name" reads them
// (elements in no namespace), in document order.
std::vector<xmlNodePtr> Children(xmlNodePtr element, const char* name);
// The text of those children, several joined by ","; S_FALSE with an empty
// value when there is none.
HRESULT ChildText(xmlNodePtr element, const char* name, std::u16string& out);
// The same for the attribute (in no namespace) of those children.
HRESULT ChildAttribute(xmlNodePtr element, const char* name, const char* attribute, std::u16string& out);
// Puts the text of element's children called name (as ChildText reads it)
// into record through put.
template <class Record>
HRESULT PutChildText(xmlNodePtr element, const char* name, Record* record, HRESULT (Record::*put)(BSTR)) {
    std::u16string value;
    ChildText(element, name, value);
    qv::Bstr b(value);
    if (b.null()) return E_OUTOFMEMORY;
    return (record->*put)(b);
}
// The element as XML text.
std::u16string NodeXml(xmlNodePtr element);
// Reads record from element: from the node itself when the record takes
// nodes and the element stands alone, from its XML text otherwise (an
// entity reference, which the text alone cannot resolve, fails there as
// it always did).
HRESULT ReadElement(IContentXML* record, xmlNodePtr element);

// Element text: "&", "<", ">" and CR as references; characters XML 1.0
// cannot carry at all become U+FFFD (the text would not parse again).
std::u16string EscapeText(std::u16string_view text);
// The same for a value inside double quotes (also escapes the quote).
std::u16string EscapeAttribute(std::u16string_view text);

// Field access: a get hands out a new copy (null stays null); a put keeps a
// copy (E_FAIL and the field unchanged when it cannot be made).
HRESULT CopyOut(const qv::Bstr& field, BSTR* out);
HRESULT CopyIn(qv::Bstr& field, BSTR value);
inline std::u16string_view View(BSTR b) { return b ? std::u16string_view(b, SysStringLen(b)) : std::u16string_view(); }
inline bool Empty(BSTR b) { return !b || SysStringLen(b) == 0; }

// Live objects of one class in the module; kept only while the log level
// is 2 or more, as the original did.
class LiveCount {
public:
    explicit LiveCount(const char* className) : name_(className) {}
    void Constructed();
    void Destroyed();

private:
    const char* name_;
    std::atomic<long> count_{0};
};

}  // namespace content
