#include "XMLWriter.h"
#include <libxml/xmlwriter.h>
#include "XmlText.h"
#include "base/strconv.h"

namespace qv {

namespace {

// The length of the well-formed UTF-8 sequence at text[at] holding a
// character XML carries, 0 when there is none.
size_t Utf8XmlCharLength(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b = byte(at);
    if (b < 0x80) return b >= 0x20 || b == '\t' || b == '\n' || b == '\r' ? 1 : 0;
    size_t n;
    char32_t c, least;
    if (b >= 0xC2 && b <= 0xDF) { n = 2; c = b & 0x1F; least = 0x80; }
    else if ((b & 0xF0) == 0xE0) { n = 3; c = b & 0x0F; least = 0x800; }
    else if (b >= 0xF0 && b <= 0xF4) { n = 4; c = b & 0x07; least = 0x10000; }
    else return 0;
    if (at + n > text.size()) return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        c = (c << 6) | (byte(at + i) & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF) return 0;
    return n;
}


int ToStream(void* context, const char* buffer, int len) {
    auto* out = static_cast<std::ostream*>(context);
    out->write(buffer, len);
    return *out ? len : -1;
}

}  // namespace

namespace {

// The whole characters of text that length finds XML carries.
template <class Char, class Length>
std::basic_string<Char> Carried(std::basic_string_view<Char> text, Length length) {
    std::basic_string<Char> out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const size_t n = length(text, at);
        if (n) out.append(text.substr(at, n));
        at += n ? n : 1;
    }
    return out;
}

}  // namespace

std::string XmlUtf8(std::string_view text) { return Carried(text, Utf8XmlCharLength); }

std::string XmlUtf8(std::u16string_view text) {
    return ToUtf8(Carried(text, [](std::u16string_view t, size_t at) { return XmlCharLength(t, at); }));
}

struct XMLWriter::Impl {
    xmlTextWriterPtr writer = nullptr;
    int depth = 0;
    ~Impl() {
        if (writer) xmlFreeTextWriter(writer);  // flushes and frees the output buffer
    }
};

XMLWriter::XMLWriter(std::ostream& out) : impl_(std::make_unique<Impl>()) {
    xmlOutputBufferPtr buffer = xmlOutputBufferCreateIO(ToStream, nullptr, &out, nullptr);
    if (buffer) impl_->writer = xmlNewTextWriter(buffer);
    if (!impl_->writer) {
        if (buffer) xmlOutputBufferClose(buffer);
        ok_ = false;
    }
}

XMLWriter::~XMLWriter() {
    if (impl_->writer) xmlTextWriterFlush(impl_->writer);
}

#define QV_XW(call)                                   \
    do {                                              \
        if (!impl_->writer || (call) < 0) ok_ = false; \
    } while (0)

static const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }

void XMLWriter::WriteDeclaration() {
    // Written as text: the writer's own declaration ends in a line break.
    QV_XW(xmlTextWriterWriteRaw(impl_->writer, X("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")));
}

void XMLWriter::Start(const std::string& name) {
    QV_XW(xmlTextWriterStartElement(impl_->writer, X(name)));
    if (ok_) ++impl_->depth;
}

void XMLWriter::Text(const std::string& text, bool escape) {
    if (text.empty()) return;
    QV_XW(xmlTextWriterWriteRaw(impl_->writer, X(escape ? XmlEscaped(text) : text)));
}

void XMLWriter::StartElement(std::u16string_view name) { Start(XmlUtf8(name)); }
void XMLWriter::StartElement(std::string_view name) { Start(XmlUtf8(name)); }

void XMLWriter::StartAttribute(std::u16string_view name) {
    QV_XW(xmlTextWriterStartAttribute(impl_->writer, X(XmlUtf8(name))));
}

void XMLWriter::WriteString(std::u16string_view text, bool escape) { Text(XmlUtf8(text), escape); }
void XMLWriter::WriteString(std::string_view text, bool escape) { Text(XmlUtf8(text), escape); }

void XMLWriter::EndAttribute() { QV_XW(xmlTextWriterEndAttribute(impl_->writer)); }

void XMLWriter::WriteAttribute(std::u16string_view name, std::u16string_view value, bool escape) {
    StartAttribute(name);
    WriteString(value, escape);
    EndAttribute();
}

void XMLWriter::WriteAttribute(std::string_view name, std::string_view value, bool escape) {
    QV_XW(xmlTextWriterStartAttribute(impl_->writer, X(XmlUtf8(name))));
    WriteString(value, escape);
    EndAttribute();
}

void XMLWriter::WriteTextElement(std::u16string_view name, std::u16string_view value, bool escape) {
    StartElement(name);
    WriteString(value, escape);
    EndElement();
}

void XMLWriter::WriteTextElement(std::string_view name, std::string_view value, bool escape) {
    StartElement(name);
    WriteString(value, escape);
    EndElement();
}

void XMLWriter::EndElement() {
    QV_XW(xmlTextWriterEndElement(impl_->writer));
    if (impl_->depth > 0) --impl_->depth;
}

void XMLWriter::EndDocument() {
    // Not libxml2's end of document, which adds a line break.
    while (ok_ && impl_->depth > 0) EndElement();
    QV_XW(xmlTextWriterFlush(impl_->writer));
}

#undef QV_XW

std::string XmlEscaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace qv
