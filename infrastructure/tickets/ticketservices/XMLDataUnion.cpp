// The ticket's data model, properties and conversions between its forms.
#include "XMLDataUnion.h"

#include "ScriptPaths.h"
#include "common/XMLDomHelpers.h"
#include "TextDigest.h"
#include "common/CPComPtr.h"
#include "TicketErrors.h"
#include "TicketLog.h"
#include "XMLCacheIds.h"
#include "fs/fs.h"

namespace {
const char* TypeName(ULONG t) {
    switch (t) {
    case XMLTYPE_UNINITIALIZED: return "uninitialized";
    case XMLTYPE_FILEID: return "xmlfileid";
    case XMLTYPE_STREAM: return "xmlstream";
    case XMLTYPE_DOM: return "xmldom";
    default: return "unknown";
    }
}
}  // namespace

XMLDataUnion::XMLDataUnion() = default;

// The option is tested before the call because Uninitialize clears options_; a ticket without
// XMLOPT_AUTOSAVE drops unsaved content here.
XMLDataUnion::~XMLDataUnion() {
    Uninitialize((options_ & XMLOPT_AUTOSAVE) != 0);
}

HRESULT XMLDataUnion::SetType(ULONG type) {
    if (type == type_) return S_OK;
    return SetNewXMLFormat(type);
}

// XMLTYPE_SAVE is a command and not a state: it writes the ticket and leaves type_ alone. The
// other values convert the content. A failed conversion skips the switch at the end, but LoadXML
// may already have changed type_ itself.
HRESULT XMLDataUnion::SetNewXMLFormat(ULONG newType) {
    QV_LOG(5, "XMLDataUnion::SetNewXMLFormat - Enter");
    HRESULT hr = S_OK;
    if (newType == XMLTYPE_SAVE) {
        hr = SaveXML();
    } else if (newType == type_) {
    } else if (newType > XMLTYPE_SAVE) {
        hr = XMLTICKET_E_INVALIDTYPE;
    } else if (newType == XMLTYPE_UNINITIALIZED) {
        Uninitialize(false);
    } else if (newType == XMLTYPE_FILEID) {
        // The content is dropped after a successful save, so a refused or failed write keeps it in
        // memory.
        hr = SaveXML();
        if (SUCCEEDED(hr)) {
            dom_.reset();
            text_.clear();
        }
    } else if (newType == XMLTYPE_STREAM) {
        if (type_ == XMLTYPE_DOM) {
            if (dom_) {
                try {
                    text_ = qv::dom::Xml(dom_.get());
                } catch (const CPException&) {
                }
            }
            dom_.reset();
        } else {
            hr = LoadXML(XMLTYPE_STREAM, false);
        }
    } else {
        hr = LoadXML(XMLTYPE_DOM, false);
    }
    // LoadXML sets type_ to XMLTYPE_STREAM itself on a cache hit, and Uninitialize resets it, so
    // the target may already be reached here.
    if (SUCCEEDED(hr) && newType != XMLTYPE_SAVE && newType != type_) {
        QV_LOG(4, "XMLDataUnion::SetNewXMLFormat - switching internal type from '%s' to '%s'", TypeName(type_), TypeName(newType));
        type_ = newType;
    }
    QV_LOG(5, "XMLDataUnion::SetNewXMLFormat - Exit");
    return hr;
}

// Empty text clears the content but keeps fileId_. Text that does not parse into a DOM ticket is
// still stored, as a stream, while the failure code is returned; a failure therefore does not mean
// that the old content survived.
HRESULT XMLDataUnion::SetXML(std::u16string_view text) {
    if (text.empty()) {
        text_.clear();
        dom_.reset();
        type_ = XMLTYPE_UNINITIALIZED;
        QV_LOG(2, "XMLDataUnion::SetXML - warning: xmldata is empty - setting state to uninitialized, but preserving filename binding.");
        return S_OK;
    }
    HRESULT hr = S_OK;
    if (type_ == XMLTYPE_DOM) {
        InitializeDom();
        if (!dom_) {
            hr = XMLTICKET_E_NOPARSER;
        } else {
            text_.assign(text);
            if (ParseText()) return S_OK;
            QV_LOG(2, "XMLDataUnion::SetXML - warning: unable to load xml stream into xml parser!!!");
            hr = XMLTICKET_E_INVALIDXML;
        }
    }
    // ParseText may have trimmed and stripped text_, so the caller's text is copied again
    // unaltered.
    text_.assign(text);
    type_ = XMLTYPE_STREAM;
    if (FAILED(hr)) {
        dom_.reset();
        QV_LOG(2, "XMLDataUnion::SetXML - warning: storing data into xml stream buffer because not valid XML!!!");
    }
    return hr;
}

// A DOM ticket is serialised at each call, since holders of the pointer from Dom() can edit the
// document. An uninitialized or file id ticket is loaded first, which changes its type; if that
// fails, the result is whatever text_ holds.
const std::u16string& XMLDataUnion::Xml() {
    if (type_ == XMLTYPE_DOM) {
        if (dom_) {
            try {
                text_ = qv::dom::Xml(dom_.get());
            } catch (const CPException&) {
            }
        }
    } else if (type_ == XMLTYPE_UNINITIALIZED || type_ == XMLTYPE_FILEID) {
        SetNewXMLFormat(XMLTYPE_STREAM);
    }
    return text_;
}

// Xml() is called for its effect of bringing text_ up to date, so hashing can load the file.
std::u16string XMLDataUnion::Hash() {
    Xml();
    return tickets::DigestSpaced(tickets::DigestOfText(text_));
}

std::u16string XMLDataUnion::RelativeBase() {
    char16_t path[1024] = {};
    HMODULE m = GetModuleHandleW(u"ZEVadoziZav");
    DWORD n = GetModuleFileNameW(m, path, 1024);
    // A return of 1024 means that the path was cut off, and it gives an empty base just as a
    // failure (0) does.
    std::u16string p(path, n < 1024 ? n : 0);
    size_t cut = p.find_last_of(u"\\/");
    return cut == std::u16string::npos ? std::u16string() : p.substr(0, cut + 1);
}

HRESULT XMLDataUnion::SetFileId(std::u16string_view fileId) {
    fileId_.assign(fileId);
    // A relative path (not a cache id, whatever colons its names hold) is made absolute.
    if (tickets::NamesFile(fileId_) && !tickets::IsAbsolutePath(fileId_)) fileId_ = RelativeBase() + fileId_;
    // A ticket that already has content keeps it and its type; just the binding for later saves
    // changes.
    if (type_ == XMLTYPE_UNINITIALIZED) type_ = XMLTYPE_FILEID;
    return S_OK;
}

qv::ComPtr<IXMLDOMDocument2> XMLDataUnion::Dom() {
    // A failed load resets type_ to uninitialized, so the earlier type is needed to tell a blank
    // ticket from one whose text did not parse. The latter must give null, not an empty document.
    ULONG remembered = type_;
    SetNewXMLFormat(XMLTYPE_DOM);
    if (!dom_ && remembered == XMLTYPE_UNINITIALIZED && fileId_.empty()) {
        InitializeDom();
        // The blank document is handed out without being kept, so the ticket stays uninitialized;
        // edits reach it through SetDom.
        qv::ComPtr<IXMLDOMDocument2> fresh = dom_;
        dom_.reset();
        return fresh;
    }
    return dom_;
}

void XMLDataUnion::SetDom(IUnknown* dom) {
    dom_.reset();
    if (dom) dom->QueryInterface(IID_IXMLDOMDocument2, dom_.put_void());
    // Applies the parser settings to the document received, or creates an empty one if dom was
    // null or lacks the interface.
    InitializeDom();
    text_.clear();
}

qv::ComPtr<IXMLCacheMgr> XMLDataUnion::CacheManager() {
    if (cacheAllowed_ && !cache_) {
        // Cleared before the attempt, so creation is tried once per ticket; a failed or inactive
        // manager leaves cache_ null for good.
        cacheAllowed_ = false;
        qv::CreateByProgId(VIPROGID_XMLCacheMgr, cache_);
        if (cache_) {
            VARIANT_BOOL active = VARIANT_FALSE;
            cache_->get_active(&active);
            if (active != VARIANT_TRUE) cache_.reset();
        }
    }
    return cache_;
}

// Saving has to come first, as it reads fileId_ and options_, which are cleared below. The cache
// manager and the confinement to product folders outlast the reset.
void XMLDataUnion::Uninitialize(bool autoSave) {
    QV_LOG(5, "XMLDataUnion::Uninitialize - Enter");
    if (!(options_ & XMLOPT_READONLY) && autoSave && !fileId_.empty()) {
        QV_LOG(3, "XMLDataUnion::Uninitialize - auto saving XML data.");
        if (type_ == XMLTYPE_STREAM && !text_.empty()) {
            SaveXML();
        } else if (type_ == XMLTYPE_DOM && dom_ && MayWrite(false)) {
            qv::dom::SaveAtomic(dom_.get(), fileId_);
        }
    }
    dom_.reset();
    text_.clear();
    fileId_.clear();
    type_ = XMLTYPE_UNINITIALIZED;
    options_ = 0;
    QV_LOG(5, "XMLDataUnion::Uninitialize - Exit");
}

bool XMLDataUnion::ParseText() {
    // Validation needs the schema references, so they are removed just when it is off.
    if (!(options_ & XMLOPT_VALIDATE)) StripSchemaRefs();
    // An XML declaration is legal only at the very start of the text, so blanks before it would
    // make the parse fail.
    TrimLeadingBlanks();
    try {
        return qv::dom::LoadXml(dom_.get(), text_);
    } catch (const CPException&) {
        return false;
    }
}

void XMLDataUnion::TrimLeadingBlanks() {
    size_t i = text_.find_first_not_of(u" \t\r\n");
    if (i == std::u16string::npos) text_.clear();
    else if (i) text_.erase(0, i);
}
