// The alert client's shared helpers: the method boundary's exception
// mapping, DOM helpers over the platform's MSXML documents, and the debug
// dumps of XML texts.
#pragma once
#include <string>
#include <string_view>
#include <unordered_map>
#include "UiBoundary.h"
#include "com/owners.h"
#include "xml/msxml.h"

namespace alert {

// The UI boundary's "*Error*" line.
using qv::ui::LogError;

// The text of the node xpath selects; a new empty string when nothing is
// selected or the text is empty. The caller frees it; never null.
BSTR GetNodeText(IXMLDOMNode* node, std::u16string_view xpath);
// Logs the document's last parse error at class 0x2000.
void LogParseError(IXMLDOMDocument* doc);
// Each element xpath selects names, by its own text, another node of the
// document; a copy of that node goes into a new last child "PayloadNode".
HRESULT DereferenceChild(IXMLDOMDocument* doc, std::u16string_view xpath);
// A deep copy of source's root element appended to target's root element.
HRESULT AppendChild(IXMLDOMDocument* target, IXMLDOMDocument* source);
// The stylesheet applied to the XML text; S_FALSE when a text is not well
// formed (then *result is untouched), so callers compare with S_OK.
HRESULT ApplyXSLTransform(qv::Bstr stylesheet, qv::Bstr xml, BSTR* result);

// Compiled stylesheets kept by their owner under a name (the item they are
// read from); a sheet is compiled again only when its text changed.
class StylesheetCache {
public:
    // The sheet kept under name for this very text, else null.
    IXSLTemplate* Find(const std::u16string& name, const std::u16string& text) const;
    void Keep(const std::u16string& name, std::u16string text, qv::ComPtr<IXSLTemplate> sheet);

private:
    struct Entry {
        std::u16string text;
        qv::ComPtr<IXSLTemplate> sheet;
    };
    std::unordered_map<std::u16string, Entry> entries_;
};
// ApplyXSLTransform on an input already parsed, the stylesheet compiled
// once per text under name in cache; the same results and logs.
HRESULT ApplyXSLTransform(StylesheetCache& cache, const std::u16string& name, qv::Bstr stylesheet, IXMLDOMDocument2* in, BSTR* result);
// The same into the document out: the result tree itself, no text of it.
HRESULT ApplyXSLTransform(StylesheetCache& cache, const std::u16string& name, qv::Bstr stylesheet, IXMLDOMDocument2* in,
                          IXMLDOMDocument2* out);
// The same on XML text.
HRESULT ApplyXSLTransform(StylesheetCache& cache, const std::u16string& name, qv::Bstr stylesheet, qv::Bstr xml, BSTR* result);

// Whether the log level asks for the debug dumps (bit 0x80).
bool DebugDumpsWanted();
// The user's private folder of the dumps (0700), made when missing; empty
// when it cannot be made or is not private.
std::string DebugDumpFolder();
// The dump file's name: name + tag + extension with every character that
// could leave the folder or name a hidden file replaced by "_".
std::string DebugDumpName(std::u16string_view name, std::string_view tag, std::string_view extension);
// Appends "\n\n", a time stamp "M/d/yy-HH:mm:ss", "\n", the text and "\n"
// to the dump file; nothing when it cannot be opened.
void WriteDebugDump(std::u16string_view name, const char* tag, const char* extension, BSTR text);

}  // namespace alert
