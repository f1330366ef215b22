// Loading and saving of a ticket: cache first, then the file or the text;
// schema-reference stripping and DOM set-up.
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

#include "ScriptPaths.h"
#include "common/XMLDomHelpers.h"
#include "TicketErrors.h"
#include "TicketLog.h"
#include "XMLCacheIds.h"
#include "XMLDataUnion.h"
#include "common/Utf8Streams.h"
#include "fs/fs.h"

namespace {

const char16_t kXsiNs[] = u"http://www.w3.org/2001/XMLSchema-instance";
// 7 * 24 * 60 * 60 = 604800, a lifetime in seconds.
const ULONG kSevenDays = 604800;

// Imports and includes of a style sheet or schema resolve against the
// document's own file, so such documents are loaded from it.
const char16_t kExternalRefQuery[] =
    u"/*[(local-name()='stylesheet' and namespace-uri()='http://www.w3.org/1999/XSL/Transform') or "
    u"(local-name()='schema' and namespace-uri()='http://www.w3.org/2001/XMLSchema')]"
    u"//*[(local-name()='import' or local-name()='include') and "
    u"(namespace-uri()='http://www.w3.org/1999/XSL/Transform' or namespace-uri()='http://www.w3.org/2001/XMLSchema')]";

// An empty id gives false without touching the disk. A directory also counts as existing.
bool FileExists(const std::u16string& fileId) {
    struct stat st;
    return !fileId.empty() && stat(qv::fs::NativePath(fileId).c_str(), &st) == 0;
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// FF FE followed by every code unit, low byte first.
std::string EncodeUtf16Le(std::u16string_view text) {
    std::string out;
    out.reserve(2 + text.size() * 2);
    out += '\xFF';
    out += '\xFE';
    // For example U+20AC is written as the bytes AC 20.
    for (char16_t c : text) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

}  // namespace

// A cache id reaches the cache folder; opened as a file, and any path, it must
// lie where a script may go.
bool XMLDataUnion::MayRead(bool cacheId) const {
    // cacheId is true when the id is about to go to the cache, and false when it will be opened as
    // a file. Passing the first check does not imply the second, so the code that opens files asks
    // again with false.
    return !confined_ || (cacheId && !tickets::NamesFile(fileId_)) || tickets::ScriptMayRead(fileId_);
}
bool XMLDataUnion::MayWrite(bool cacheId) const {
    return !confined_ || (cacheId && !tickets::NamesFile(fileId_)) || tickets::ScriptMayWrite(fileId_);
}

HRESULT XMLDataUnion::ReadFileText() {
    // LoadXML has checked the id for cache use; opening it as a file needs the stricter answer.
    if (!MayRead(false)) return E_ACCESSDENIED;
    std::ifstream in(qv::fs::NativePath(fileId_), std::ios::binary);
    if (!in) {
        QV_LOG(1, "XMLDataUnion::LoadXML - error: invalid filename: %s!!!", tickets::N(fileId_).c_str());
        return XMLTICKET_E_INVALIDFILEID;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The one decoder of the system, so a document reads the same wherever it is decoded.
    UTF8ToWideDecoderStream decoder(true);
    decoder.Write(bytes.data(), bytes.size());
    decoder.DecodeUTF8();
    // An empty file gives empty text and still counts as success.
    text_ = decoder.Decoded();
    return S_OK;
}

// Picks the byte encoding from the XML declaration in the text, so that the bytes agree with what
// the document says of itself. Text without a declaration is written as UTF-8.
HRESULT XMLDataUnion::WriteFileText() {
    size_t pos16 = text_.find(u"-16");
    size_t posEnd = text_.find(u"?>");
    size_t posEnc = text_.find(u"encoding=");
    // "-16" has to stand before the first "?>" and after any "encoding=". In <?xml version="1.0"
    // encoding="UTF-16"?> the positions are 20 for encoding=, 33 for -16 and 37 for ?>, so UTF-16
    // is chosen. A "-16" that first occurs in the body lies beyond ?> and leaves UTF-8.
    bool utf16 = pos16 != std::u16string::npos && posEnd != std::u16string::npos && posEnd > pos16 &&
                 (posEnc == std::u16string::npos || posEnc < pos16);
    std::string bytes;
    if (utf16) {
        QV_LOG(3, "XMLDataUnion::SaveXML - unicode format specified");
        bytes = EncodeUtf16Le(text_);
    } else {
        bytes = qv::ToUtf8(text_);
    }
    if (!qv::fs::WriteFileAtomic(qv::fs::NativePath(fileId_), bytes.data(), bytes.size())) {
        QV_LOG(1, "XMLDataUnion::SaveXML - error: invalid file specified: %s!!!", tickets::N(fileId_).c_str());
        return XMLTICKET_E_INVALIDFILEID;
    }
    return S_OK;
}

bool XMLDataUnion::HasExternalReferences(std::u16string* found) {
    // The query looks for elements named import or include; text without
    // those names has none, and most documents are spared the query.
    if (text_.find(u"import") == std::u16string::npos && text_.find(u"include") == std::u16string::npos) return false;
    try {
        // Works on the parsed document, so dom_ must have been loaded from text_ first. A query
        // that throws counts as no reference.
        qv::ComPtr<IXMLDOMNode> node = qv::dom::SelectSingle(dom_.get(), kExternalRefQuery);
        if (!node) return false;
        *found = qv::dom::Xml(node.get());
        return true;
    } catch (const CPException&) {
        return false;
    }
}

// Tries the cache, then the text or the file, and finally offers what it read to the cache. On
// success the caller, SetNewXMLFormat, sets type_; this method changes it just for a cache hit
// (stream) or a failed DOM load (uninitialized). With direct set, as in the call it makes to
// itself, both cache steps are skipped.
HRESULT XMLDataUnion::LoadXML(ULONG newType, bool direct) {
    QV_LOG(5, "XMLDataUnion::LoadXML - Enter");
    HRESULT hr = E_FAIL;
    // Tells whether the result may be put into the cache at the end. It is cleared when the text
    // did not parse or has external references.
    bool fromSource = !direct;
    if (!fileId_.empty() && !MayRead(true)) {
        QV_LOG(5, "XMLDataUnion::LoadXML - Exit");
        return E_ACCESSDENIED;
    }

    // The cache is asked just while the ticket holds no content, so text set by a caller is not
    // overwritten. CacheManager() stands last because it creates the manager, and it fills the
    // cache_ used below.
    if (!direct && !fileId_.empty() && !(options_ & XMLOPT_NOCACHE) &&
        (type_ == XMLTYPE_UNINITIALIZED || type_ == XMLTYPE_FILEID) && CacheManager()) {
        qv::Bstr id(fileId_), out;
        if (SUCCEEDED(cache_->GetCachedDocumentXML(id.get(), XMLCACHE_OBJECT, out.put()))) {
            text_ = out.str();
            // An empty cached text counts as a miss, and loading goes on with the file.
            if (!text_.empty()) {
                // As a stream, the cached text is parsed below without reading the file, and the
                // final block does not send it back to the cache.
                type_ = XMLTYPE_STREAM;
                // For a DOM request hr stays a failure on purpose, so that the block below runs
                // and parses the text.
                if (newType == XMLTYPE_STREAM) hr = S_OK;
            }
        }
    }

    if (FAILED(hr)) {
        if (newType == XMLTYPE_STREAM) {
            hr = FileExists(fileId_) ? ReadFileText() : XMLTICKET_E_INVALIDFILEID;
        } else if (newType == XMLTYPE_DOM) {
            InitializeDom();
            if (!dom_) {
                hr = XMLTICKET_E_NOPARSER;
                QV_LOG(5, "XMLDataUnion::LoadXML - Exit");
                return hr;
            }
            // With validation on and no text in memory this route is skipped, and the parser loads
            // the file itself further down.
            if ((type_ == XMLTYPE_STREAM && !text_.empty()) || !(options_ & XMLOPT_VALIDATE)) {
                // The nested call fills text_ from the file and leaves type_ alone, so the caching
                // step at the end still sees that the content came from the file.
                HRESULT got = type_ != XMLTYPE_STREAM ? LoadXML(XMLTYPE_STREAM, true) : S_OK;
                if (SUCCEEDED(got)) {
                    // A parse failure is not final: hr stays failed, and the file is tried next.
                    if (!ParseText()) {
                        hr = XMLTICKET_E_INVALIDXML;
                        fromSource = false;
                        // The error details are fetched from the parser just when the log will
                        // take them.
                        if (LogAdmits(1)) {
                            qv::dom::ParseError pe = qv::dom::LastParseError(dom_.get());
                            QV_LOG(1, "XMLDataUnion::loadXML - error: XML Parser load failed!!! | %s | %s | line: %d | linepos: %d",
                                   tickets::N(pe.reason).c_str(), tickets::N(pe.srcText).c_str(), (int)pe.line, (int)pe.linepos);
                        }
                        QV_LOG(8, "XMLDataUnion XML - %s", tickets::N(text_).c_str());
                    } else {
                        std::u16string ref;
                        if (HasExternalReferences(&ref)) {
                            // Used here as a signal although the text did parse: the failure code
                            // leads to the direct load from the file.
                            hr = XMLTICKET_E_EXTERNALREFS;
                            fromSource = false;
                            QV_LOG(2, "XMLDataUnion::loadXML - warning: XML Data has external reference(s): %s - setting for direct file load.",
                                   tickets::N(ref).c_str());
                        } else {
                            hr = S_OK;
                        }
                    }
                } else {
                    hr = got;
                }
            }
            // Reached when the text route was skipped or failed, or when it found external
            // references. Without an existing file, the error of the text route is replaced by the
            // one for an invalid file id.
            if (FAILED(hr)) {
                if (!FileExists(fileId_)) {
                    hr = XMLTICKET_E_INVALIDFILEID;
                } else if (!MayRead(false)) {
                    hr = E_ACCESSDENIED;
                } else {
                    bool loaded = false;
                    try {
                        loaded = qv::dom::LoadFile(dom_.get(), qv::ToUtf16(qv::fs::NativePath(fileId_)));
                        // When the file does not load, a document with external references falls
                        // back to its text, which is known to have parsed. It is parsed again
                        // because the load attempt has replaced the content of dom_.
                        if (!loaded && hr == XMLTICKET_E_EXTERNALREFS) loaded = qv::dom::LoadXml(dom_.get(), text_);
                    } catch (const CPException&) {
                    }
                    if (loaded) {
                        hr = S_OK;
                    } else {
                        hr = XMLTICKET_E_INVALIDXML;
                        if (LogAdmits(1)) {
                            qv::dom::ParseError pe = qv::dom::LastParseError(dom_.get());
                            QV_LOG(1, "XMLDataUnion::load - error: XML Parser load failed!!! | %s | %s | %s | line: %d | linepos: %d",
                                   tickets::N(fileId_).c_str(), tickets::N(pe.reason).c_str(), tickets::N(pe.srcText).c_str(),
                                   (int)pe.line, (int)pe.linepos);
                        }
                        QV_LOG(8, "XMLDataUnion XML - %s", tickets::N(text_).c_str());
                    }
                }
            }
            if (FAILED(hr)) {
                // A failed DOM load leaves the ticket without content but keeps fileId_, so a
                // later request can try again. Dom() relies on the type being reset here.
                text_.clear();
                dom_.reset();
                type_ = XMLTYPE_UNINITIALIZED;
            }
        }
    }

    // type_ is still uninitialized or file id just when the content was read from the file in this
    // call; a cache hit or a caller's text has made it a stream.
    if (!fileId_.empty() && !(options_ & XMLOPT_NOCACHE) && (type_ == XMLTYPE_UNINITIALIZED || type_ == XMLTYPE_FILEID) &&
        SUCCEEDED(hr) && fromSource && CacheManager()) {
        try {
            // The DOM may have been loaded straight from the file, in which case text_ does not
            // hold the document yet.
            if (newType == XMLTYPE_DOM && dom_) text_ = qv::dom::Xml(dom_.get());
            qv::Bstr id(fileId_), text(text_);
            // The result is not looked at: the document is loaded, and a cache that refuses it
            // does not turn the load into a failure.
            cache_->CacheDocumentXMLWithId(id.get(), text.get(), kSevenDays, XMLCACHE_REFERENCE);
        } catch (const CPException&) {
        }
    }
    QV_LOG(5, "XMLDataUnion::LoadXML - Exit");
    return hr;
}

// Checks the read-only option, the file id and the permission in this order, then offers the text
// to the cache, and writes the file if the cache did not take it.
HRESULT XMLDataUnion::SaveXML() {
    QV_LOG(5, "XMLDataUnion::SaveXML - Enter");
    HRESULT hr = S_OK;
    if (options_ & XMLOPT_READONLY) {
        QV_LOG(2, "XMLDataUnion::SaveXML - warning: attempting to save readonly file.");
        hr = XMLTICKET_E_READONLY;
    } else if (fileId_.empty()) {
        QV_LOG(2, "XMLDataUnion::SaveXML - warning: empty filename or attempting to save readonly file.");
        hr = XMLTICKET_E_INVALIDFILEID;
    } else if (!MayWrite(true)) {
        hr = E_ACCESSDENIED;
    } else {
        bool done = false;
        if (!(options_ & XMLOPT_NOCACHE) && CacheManager()) {
            try {
                // The DOM may have been edited since text_ was last filled, and the cache takes
                // text.
                if (type_ == XMLTYPE_DOM && dom_) text_ = qv::dom::Xml(dom_.get());
            } catch (const CPException&) {
            }
            qv::Bstr id(fileId_), text(text_);
            HRESULT cached = cache_->CacheDocumentXMLWithId(id.get(), text.get(), kSevenDays, XMLCACHE_KEEP);
            if (SUCCEEDED(cached)) {
                // Acceptance by the cache completes the save; the file is not written here in that
                // case.
                hr = cached;
                done = true;
            }
        }
        if (!done) {
            QV_LOG(3, "XMLDataUnion::SaveXML - Saving File: %s", tickets::N(fileId_).c_str());
            // The first check lets a cache id pass for a confined ticket. The id is now to be
            // opened as a file, so it is checked again as one.
            if (!MayWrite(false)) {
                hr = E_ACCESSDENIED;
            } else if (dom_) {
                hr = qv::dom::SaveAtomic(dom_.get(), fileId_);
                if (FAILED(hr)) QV_LOG(1, "XMLDataUnion::SaveXML - error: XMLParser save failed!!!");
            } else if (text_.empty()) {
                // With neither DOM nor text there is nothing to write: an existing file is left
                // untouched and the save succeeds.
                hr = S_OK;
            } else {
                hr = WriteFileText();
            }
        }
    }
    QV_LOG(5, "XMLDataUnion::SaveXML - Exit");
    return hr;
}

// Removes the schemaLocation and noNamespaceSchemaLocation attributes from text_ by plain text
// search, since it runs before the parse. It goes by the first occurrence of the schema-instance
// namespace; if that does not bind a prefix, the text stays as it is.
void XMLDataUnion::StripSchemaRefs() {
    QV_LOG(5, "XMLDataUnion::StripSchemaRefs - Enter");
    size_t ns = text_.find(kXsiNs);
    if (ns != std::u16string::npos) {
        // The prefix that the declaration of the schema-instance namespace binds.
        long j = static_cast<long>(ns) - 1;
        bool sawEqual = false;
        while (j >= 0 && (text_[j] == u'\'' || text_[j] == u'"' || IsBlank(text_[j]) || text_[j] == u'=')) {
            if (text_[j] == u'=') sawEqual = true;
            --j;
        }
        std::u16string prefix;
        bool ok = false;
        if (j >= 0 && sawEqual) {
            long k = j;
            while (k >= 0 && !IsBlank(text_[k])) --k;
            // For xmlns:xsi="..." the name is xmlns:xsi and the prefix xsi. A default declaration,
            // plain xmlns, has no colon and strips nothing.
            std::u16string name = text_.substr(k + 1, j - k);
            if (name.find(u':') != std::u16string::npos && name.rfind(u"xmlns:", 0) == 0) {
                prefix = name.substr(6);
                ok = true;
            }
        }
        // The first letter is left off so that one search finds both schemaLocation and
        // noNamespaceSchemaLocation; the test below accepts s or S before it.
        const std::u16string key = u"chemaLocation";
        size_t pos = 0;
        while (ok) {
            size_t f = text_.find(key, pos);
            if (f == std::u16string::npos) break;
            if (f == 0 || (text_[f - 1] != u's' && text_[f - 1] != u'S')) {
                pos = f + 1;
                continue;
            }
            // Goes back to the blank before the attribute, so the name includes its prefix; k
            // stays on that blank for the erasing.
            long k = static_cast<long>(f) - 1;
            while (k >= 0 && !IsBlank(text_[k])) --k;
            size_t nameStart = static_cast<size_t>(k + 1);
            std::u16string name = text_.substr(nameStart, f + key.size() - nameStart);
            // Moved on before the checks, so that each continue below makes progress.
            pos = f + key.size();
            // The prefix must match in full and be followed by a colon: with prefix xsi, the name
            // xsi2:schemaLocation is kept.
            if (name.find(u':') == std::u16string::npos || name.compare(0, prefix.size(), prefix) != 0 ||
                name.size() <= prefix.size() || name[prefix.size()] != u':')
                continue;
            size_t e = f + key.size();
            bool eq = false;
            while (e < text_.size() && (IsBlank(text_[e]) || text_[e] == u'=')) {
                if (text_[e] == u'=') eq = true;
                ++e;
            }
            // Without an equals sign and an opening quote this is no attribute, and the search
            // goes on behind it.
            if (!eq || e >= text_.size() || (text_[e] != u'\'' && text_[e] != u'"')) continue;
            // The value ends at the same kind of quote that opened it; if there is none, stripping
            // stops.
            size_t close = text_.find(text_[e], e + 1);
            if (close == std::u16string::npos) break;
            // The blank before the name goes too: <a xsi:schemaLocation="u v" b="1"> becomes <a
            // b="1">.
            size_t from = k >= 0 ? static_cast<size_t>(k) : 0;
            text_.erase(from, close + 1 - from);
            QV_LOG(3, "XMLDataUnion::StripSchemaRefs - stripping schema reference from document.");
            // Erasing has shifted the text, so the search starts over. It ends because each
            // erasure removes one occurrence of the key.
            pos = 0;
        }
    }
    QV_LOG(5, "XMLDataUnion::StripSchemaRefs - Exit");
}

// Can be called repeatedly: an existing document is kept and gets its settings again, so a changed
// XMLOPT_VALIDATE takes effect at the next load. If no parser can be created, dom_ stays null and
// callers must test it.
void XMLDataUnion::InitializeDom() {
    QV_LOG(5, "XMLDataUnion::InitializeDom - Enter");
    if (!dom_) dom_ = qv::dom::CreateDocument();
    if (!dom_) {
        QV_LOG(1, "XMLDataUnion::InitializeDom - error: unable to obtain XMLParser object!!!");
    } else {
        try {
            // The external reference query uses XPath functions such as local-name(), so it
            // depends on this setting.
            qv::dom::SetProperty(dom_.get(), u"SelectionLanguage", u"XPath");
            qv::dom::SetProperty(dom_.get(), u"SelectionNamespaces",
                                      u"xmlns:dispatcher='urn:corvanne-vandu:xmldispatcher' "
                                      u"xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance'");
        } catch (const CPException&) {
        }
        // Loading must be synchronous, because callers use the result and the document as soon as
        // the load returns.
        dom_->put_async(VARIANT_FALSE);
        // Keeps whitespace between elements, so that it is not lost when the document is
        // serialised again.
        dom_->put_preserveWhiteSpace(VARIANT_TRUE);
        dom_->put_validateOnParse((options_ & XMLOPT_VALIDATE) ? VARIANT_TRUE : VARIANT_FALSE);
    }
    QV_LOG(5, "XMLDataUnion::InitializeDom - Exit");
}
