// What the four record classes share: reading values out of a record's XML
// text by XPath, writing values into XML text and into XPath predicates so
// that no value can add markup or change a query, field copies in and out
// of BSTRs, and the count of live objects some log lines show.
#pragma once
#include <libxml/tree.h>
#include <atomic>
#include <string>
#include <string_view>
#include <vector>
#include "com/com.h"
#include "com/owners.h"

namespace content {

// Read options: the text content of the matching node, or its XML.
enum SnippetOption { kText = 0, kNodeXml = 8 };

// One XML text, parsed once, read by paths relative to its root element
// (whatever that element is called).
class SnippetReader {
public:
    explicit SnippetReader(std::u16string_view xml);
    ~SnippetReader();
    SnippetReader(const SnippetReader&) = delete;
    SnippetReader& operator=(const SnippetReader&) = delete;
    // Whether the text parsed (logs "ParseXMLSnippet, LoadXML failed!" once if not).
    bool loaded() const { return doc_ != nullptr; }
    // S_OK with the value (several matches joined by ","), S_FALSE with an
    // empty value when nothing matches; E_FAIL for a text that did not
    // parse; E_INVALIDARG for a path that is not XPath.
    HRESULT Get(const char* xpath, SnippetOption option, std::u16string& out) const;
    // Every match, one value each, in document order (S_FALSE: none).
    HRESULT GetAll(const char* xpath, SnippetOption option, std::vector<std::u16string>& out) const;

private:
    xmlDocPtr doc_ = nullptr;
};

// The shared one-shot form: parses xml and reads one value.
HRESULT ParseXMLSnippet(std::u16string_view xml, const char* xpath, std::u16string& out, SnippetOption option);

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
