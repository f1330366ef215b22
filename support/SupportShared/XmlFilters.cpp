/*
 * Reads and rewrites XML as a stream of SAX events, without building a tree. ParseXmlWithSax runs
 * the reader, and an adapter passes its events to a SaxHandler, adding an element's joined text
 * when it ends. AdderFilter copies the events to its writer and puts new content in before the
 * root closes; RemoverFilter writes back only the entries its criteria don't match. AdderFilter's
 * sawRoot_ is never reset here, so one object serves one Run.
 */
#include "XmlFilters.h"
#include "com/object.h"
#include "com/owners.h"
#include "xml/msxml.h"

namespace qv::support {
namespace {

std::u16string_view View(const WCHAR* s, int n) { return s && n > 0 ? std::u16string_view(s, static_cast<size_t>(n)) : std::u16string_view(); }

// No parse, just a cheap test: text without '<' counts as no document, and the reader judges the
// rest.
bool HasRoot(std::u16string_view text) { return text.find(u'<') != std::u16string_view::npos; }

// The reader's callbacks, with each element's character data joined.
class Adapter final : public qv::ComObject<Adapter, ISAXContentHandler, ISAXErrorHandler> {
public:
    explicit Adapter(SaxHandler* h) : h_(h) {}
    HRESULT putDocumentLocator(ISAXLocator*) override { return S_OK; }
    HRESULT startDocument() override { return S_OK; }
    HRESULT endDocument() override { return S_OK; }
    HRESULT startPrefixMapping(const WCHAR*, int, const WCHAR*, int) override { return S_OK; }
    HRESULT endPrefixMapping(const WCHAR*, int) override { return S_OK; }
    HRESULT startElement(const WCHAR*, int, const WCHAR* local, int cl, const WCHAR* q, int cq, ISAXAttributes* a) override {
        // One string for each open element, so text goes to the innermost: if a holds x, then b
        // with y, then z, b ends with "y" and a with "xz".
        texts_.emplace_back();
        return h_->OnStartElement(cl > 0 ? View(local, cl) : View(q, cq), a);
    }
    HRESULT endElement(const WCHAR*, int, const WCHAR* local, int cl, const WCHAR* q, int cq) override {
        std::u16string text;
        if (!texts_.empty()) {
            text = std::move(texts_.back());
            texts_.pop_back();
        }
        return h_->OnEndElement(cl > 0 ? View(local, cl) : View(q, cq), text);
    }
    HRESULT characters(const WCHAR* s, int n) override {
        if (!texts_.empty()) texts_.back().append(View(s, n));
        return h_->OnCharacters(View(s, n));
    }
    HRESULT ignorableWhitespace(const WCHAR*, int) override { return S_OK; }
    HRESULT processingInstruction(const WCHAR*, int, const WCHAR*, int) override { return S_OK; }
    HRESULT skippedEntity(const WCHAR*, int) override { return S_OK; }
    HRESULT error(ISAXLocator*, const WCHAR*, HRESULT hr) override { return hr; }
    HRESULT fatalError(ISAXLocator*, const WCHAR*, HRESULT hr) override { return hr; }
    HRESULT ignorableWarning(ISAXLocator*, const WCHAR*, HRESULT) override { return S_OK; }

private:
    ~Adapter() override = default;
    // Not owned: the handler must outlive the parse.
    SaxHandler* h_;
    std::vector<std::u16string> texts_;
};

}  // namespace

HRESULT ParseXmlWithSax(std::u16string_view text, SaxHandler& handler) {
    // Called here and not from the adapter's startDocument, so that the handler hears of the start
    // even when there is nothing to parse.
    HRESULT hr = handler.OnStartDocument();
    if (FAILED(hr) || !HasRoot(text)) return hr;
    qv::ComPtr<IUnknown> adapter;
    hr = Adapter::CreateInstance(nullptr, IID_IUnknown, adapter.put_void(), &handler);
    if (FAILED(hr)) return hr;
    qv::ComPtr<ISAXXMLReader> reader;
    hr = CoCreateInstance(CLSID_SAXXMLReader40, nullptr, CLSCTX_INPROC_SERVER, QV_IID_OF(ISAXXMLReader), reader.put_void());
    if (FAILED(hr)) return hr;
    reader->putContentHandler(adapter.As<ISAXContentHandler>().get());
    reader->putErrorHandler(adapter.As<ISAXErrorHandler>().get());
    hr = reader->parse(qv::Variant(text).v);
    // Makes the reader let go of the adapter, whose handler pointer is sure to be good only during
    // this call.
    reader->putContentHandler(nullptr);
    reader->putErrorHandler(nullptr);
    return hr;
}

HRESULT AdderFilter::Run(std::u16string_view text) {
    HRESULT hr = ParseXmlWithSax(text, *this);
    // Text without an element gets a root holding just the new content; after a failed parse
    // nothing is added.
    if (SUCCEEDED(hr) && !sawRoot_) {
        writer_.StartElement(root_);
        AppendContent(writer_);
        writer_.EndElement();
    }
    writer_.EndDocument();
    return SUCCEEDED(hr) && !writer_.ok() ? E_FAIL : hr;
}

// An absent attribute and an empty one both give empty text.
std::u16string AttributeValue(ISAXAttributes* attributes, std::u16string_view wanted) {
    int n = 0;
    if (attributes && SUCCEEDED(attributes->getLength(&n)))
        for (int i = 0; i < n; ++i) {
            const WCHAR *an = nullptr, *av = nullptr;
            int anl = 0, avl = 0;
            if (SUCCEEDED(attributes->getLocalName(i, &an, &anl)) && SUCCEEDED(attributes->getValue(i, &av, &avl)) &&
                View(an, anl) == wanted)
                return std::u16string(View(av, avl));
        }
    return {};
}

std::string WrittenDocument(const std::function<void(XMLWriter&)>& body) {
    std::ostringstream out;
    {
        // The inner scope destroys the writer before the text is taken, so whatever it puts out
        // last is included.
        XMLWriter w(out);
        body(w);
        w.EndDocument();
    }
    return out.str();
}

HRESULT ParseStoreFile(const ProtectedFile& file, const std::string& path, SaxHandler& handler, bool* movedAside) {
    std::u16string text;
    HRESULT hr = ReadOrMoveAside(file, path, text);
    if (FAILED(hr)) return hr;
    // Only ever set to true, so the caller clears the flag first. The parse goes on with empty
    // text, and the handler sees only OnStartDocument.
    if (hr == kMovedAside && movedAside) *movedAside = true;
    return ParseXmlWithSax(text, handler);
}

HRESULT AdderFilter::OnStartElement(std::u16string_view name, ISAXAttributes* attributes) {
    sawRoot_ = true;
    writer_.StartElement(name);
    int n = 0;
    if (attributes && SUCCEEDED(attributes->getLength(&n)))
        for (int i = 0; i < n; ++i) {
            const WCHAR *an = nullptr, *av = nullptr;
            int anl = 0, avl = 0;
            if (SUCCEEDED(attributes->getLocalName(i, &an, &anl)) && SUCCEEDED(attributes->getValue(i, &av, &avl)))
                writer_.WriteAttribute(View(an, anl), View(av, avl));
        }
    return S_OK;
}

HRESULT AdderFilter::OnCharacters(std::u16string_view piece) {
    // Writing each piece as it arrives keeps text and child elements in order. OnEndElement
    // therefore ignores the joined text, which would repeat it.
    writer_.WriteString(piece);
    return S_OK;
}

HRESULT AdderFilter::OnEndElement(std::u16string_view name, std::u16string_view) {
    if (name == root_) AppendContent(writer_);
    writer_.EndElement();
    return S_OK;
}

HRESULT RemoverFilter::Run(std::u16string_view text) {
    HRESULT hr = ParseXmlWithSax(text, *this);
    writer_.EndDocument();
    return SUCCEEDED(hr) && !writer_.ok() ? E_FAIL : hr;
}

HRESULT RemoverFilter::OnStartElement(std::u16string_view name, ISAXAttributes*) {
    // Depth 1 is the root, 2 an entry and 3 one of its fields; deeper elements are counted, so
    // that the levels stay right, but not collected.
    ++depth_;
    if (depth_ == 1 && name == root_) {
        inRoot_ = true;
        writer_.StartElement(name);
    } else if (inRoot_ && depth_ == 2 && name == entry_) {
        // Fields of other depth-2 elements are collected too and must not pass into this entry.
        children_.clear();
    } else if (inRoot_ && depth_ == 3) {
        children_.emplace_back(name, std::u16string());
    }
    return S_OK;
}

HRESULT RemoverFilter::OnEndElement(std::u16string_view name, std::u16string_view text) {
    // The depth of the element now ending, taken before the count drops: a field ends at 3 and
    // leaves depth_ at 2.
    const int depth = depth_--;
    if (!inRoot_) return S_OK;
    if (depth == 3 && !children_.empty()) {
        // Elements of one depth don't overlap, so the last one collected is the one ending.
        children_.back().second = text;
    } else if (depth == 2 && name == entry_) {
        bool match = true;
        // One differing child keeps the entry: for a criterion id=5, an entry with id 7 is written
        // back, while one with id 5 is dropped and counted in removed_.
        for (const auto& [element, value] : criteria_)
            for (const auto& [child, got] : children_)
                if (child == element && got != value) match = false;
        if (match) {
            ++removed_;
        } else if (!children_.empty()) {
            writer_.StartElement(entry_);
            for (const auto& [child, got] : children_) writer_.WriteTextElement(child, got);
            writer_.EndElement();
        }
        children_.clear();
    } else if (depth == 1) {
        writer_.EndElement();
        inRoot_ = false;
    }
    return S_OK;
}

}  // namespace qv::support
