// An XML document written element by element into a narrow stream, in
// UTF-8, over libxml2's text writer: start tags close once it is known
// whether content follows, an element without content ends in "/>", and
// the form is compact (no line breaks, no indentation). The stores of the
// support family and the job tickets write their documents with it.
#pragma once
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include "common/NonCopyable.h"

namespace qv {

class XMLWriter : NonCopyable {
public:
    // The stream stays the caller's; it must outlive the writer.
    explicit XMLWriter(std::ostream& out);
    ~XMLWriter();  // flushes what is written, closing nothing

    // <?xml version="1.0" encoding="UTF-8"?>
    void WriteDeclaration();
    void StartElement(std::u16string_view name);
    void StartAttribute(std::u16string_view name);
    // Text of the open attribute or element. escape: & < > " ' become
    // entity references; unescaped text is the caller's markup. Either way
    // characters XML cannot carry are left out.
    void WriteString(std::u16string_view text, bool escape = true);
    void EndAttribute();
    void WriteAttribute(std::u16string_view name, std::u16string_view value, bool escape = true);
    // A whole element holding text; "<name/>" for an empty value.
    void WriteTextElement(std::u16string_view name, std::u16string_view value, bool escape = true);
    void EndElement();
    // Ends every open element, innermost first, and flushes.
    void EndDocument();

    // The same for UTF-8 text, checked in full: malformed, overlong and
    // surrogate sequences are left out, four-byte sequences kept.
    void StartElement(std::string_view name);
    void WriteString(std::string_view text, bool escape = true);
    void WriteAttribute(std::string_view name, std::string_view value, bool escape = true);
    void WriteTextElement(std::string_view name, std::string_view value, bool escape = true);

    // False once a write failed (the stream refused bytes, or an end without a start).
    bool ok() const { return ok_; }

private:
    void Start(const std::string& name);
    void Text(const std::string& text, bool escape);
    struct Impl;
    std::unique_ptr<Impl> impl_;
    bool ok_ = true;
};

// The text with & < > " ' as entity references, for markup written by hand.
std::string XmlEscaped(std::string_view text);
// The characters of UTF-8 text that XML 1.0 carries, each whole; malformed,
// overlong or surrogate sequences, code points past U+10FFFF, U+FFFE, U+FFFF
// and the control characters other than tab, line feed and carriage return
// are left out.
std::string XmlUtf8(std::string_view text);
// The same for UTF-16 text, as UTF-8 (a pair of surrogates is one four-byte sequence).
std::string XmlUtf8(std::u16string_view text);

}  // namespace qv
