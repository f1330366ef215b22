// Stored documents read with the platform's SAX reader and copied element by
// element through the XML writer, with entries added or dropped on the way.
// The text of an element reaches the handlers whole: the reader may report
// it in pieces (around "&amp;", for one), and every piece is joined.
#pragma once
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include "com/com.h"
#include "SupportStores.h"
#include "common/XMLWriter.h"

struct ISAXAttributes;

namespace qv::support {

// What a parse reports; names are local names.
class SaxHandler {
public:
    virtual ~SaxHandler() = default;
    virtual HRESULT OnStartDocument() { return S_OK; }
    virtual HRESULT OnStartElement(std::u16string_view /*name*/, ISAXAttributes* /*attributes*/) { return S_OK; }
    // text: the element's own character data, every piece joined.
    virtual HRESULT OnEndElement(std::u16string_view /*name*/, std::u16string_view /*text*/) { return S_OK; }
    // A piece of character data as it arrives (for copying without waiting).
    virtual HRESULT OnCharacters(std::u16string_view /*piece*/) { return S_OK; }
};

// The value of the attribute of that local name; empty when there is none.
std::u16string AttributeValue(ISAXAttributes* attributes, std::u16string_view name);

// The compact document that body writes.
std::string WrittenDocument(const std::function<void(XMLWriter&)>& body);

// Reads a store file (ReadOrMoveAside) and parses its text; *movedAside
// is set when the file could not be read and was put aside.
HRESULT ParseStoreFile(const ProtectedFile& file, const std::string& path, SaxHandler& handler, bool* movedAside);

// Parses the text (never a URL; external entities stay off). A text without
// a root element (an empty store) is S_OK with no callbacks but the start of
// the document; otherwise the reader's failure, or the first failing
// handler result.
HRESULT ParseXmlWithSax(std::u16string_view text, SaxHandler& handler);

// Copies the document into out (compact form, no declaration) and lets
// AppendContent write the last children of the root; a text without a root
// becomes a root holding only them.
class AdderFilter : public SaxHandler {
public:
    explicit AdderFilter(std::u16string root) : root_(std::move(root)) {}
    // Parses text and writes the copy; the stream then holds the new document.
    HRESULT Run(std::u16string_view text);
    std::string Output() const { return out_.str(); }

protected:
    virtual void AppendContent(XMLWriter& writer) = 0;
    HRESULT OnStartElement(std::u16string_view name, ISAXAttributes* attributes) override;
    HRESULT OnCharacters(std::u16string_view piece) override;
    HRESULT OnEndElement(std::u16string_view name, std::u16string_view text) override;

private:
    std::u16string root_;
    std::ostringstream out_;
    XMLWriter writer_{out_};
    bool sawRoot_ = false;
};

// Copies the root and each entry (element entry directly in the root, its
// children text elements) that does not match every criterion; an entry
// matches when none of its children contradicts one (a missing child does
// not). A text without a root gives an empty output.
class RemoverFilter : public SaxHandler {
public:
    RemoverFilter(std::u16string root, std::u16string entry) : root_(std::move(root)), entry_(std::move(entry)) {}
    void AddCriterion(std::u16string element, std::u16string value) { criteria_.emplace_back(std::move(element), std::move(value)); }
    HRESULT Run(std::u16string_view text);
    std::string Output() const { return out_.str(); }
    // How many entries were dropped.
    int Removed() const { return removed_; }

protected:
    HRESULT OnStartElement(std::u16string_view name, ISAXAttributes* attributes) override;
    HRESULT OnEndElement(std::u16string_view name, std::u16string_view text) override;

private:
    std::u16string root_, entry_;
    std::vector<std::pair<std::u16string, std::u16string>> criteria_;
    std::vector<std::pair<std::u16string, std::u16string>> children_;
    int depth_ = 0;  // 1 in the root, 2 in an entry, 3 in a child
    bool inRoot_ = false;
    int removed_ = 0;
    std::ostringstream out_;
    XMLWriter writer_{out_};
};

}  // namespace qv::support
