// Loading, saving and the document's own members.
#include <libxml/parserInternals.h>
#include <libxml/uri.h>
#include <libxml/entities.h>
#include <libxml/hash.h>
#include <libxml/valid.h>
#include <libxml/xmlIO.h>
#include <libxml/encoding.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <unistd.h>

#include "base/strconv.h"
#include "xmlimpl.h"

namespace qvxml {

// Turns XML text, files, byte arrays and streams into a libxml2 tree held by Document, writes that
// tree out again, and creates or finds nodes in it. loadXML and load reduce their source to bytes
// for Parse, which parses, checks and reshapes the tree and installs it, or installs an empty
// document with a ParseError. Two thread-local variables tie Parse to libxml2's callbacks: the
// loader policy and the slot for the first error that counts. InitLibraries has to run before
// SafeLoader can apply that policy. Parse and Made take no lock themselves and run under the lock_
// their callers hold.
static const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// ---- library set-up and the safe entity loader ---------------------------------------------
// What the entity loader does on this thread: kLoaderDefault outside this
// module's parses (other libxml2 users in the process keep libxml2's loader),
// kLoaderRefuse or kLoaderLocal inside them.
thread_local int t_loaderPolicy = kLoaderDefault;
// The loader that was installed before SafeLoader. InitLibraries sets it once, and SafeLoader
// passes requests on to it while the thread's policy is kLoaderDefault.
static xmlExternalEntityLoader g_defaultLoader = nullptr;

// Swallows its message. It serves as the generic error handler and as the error and warning
// callback of the validation contexts, so nothing is printed and details come from CaptureError or
// xmlGetLastError.
static void SilentGeneric(void*, const char*, ...) {}

// Turns a file URL or path into a path; empty for anything that is not local.
std::string LocalPath(const std::string& url) {
    // Backslashes become slashes first, so the tests below deal with one separator: "C:\a.xml" is
    // handled as "C:/a.xml".
    std::string u = url;
    for (char& c : u)
        if (c == '\\') c = '/';
    if (u.compare(0, 7, "file://") == 0) {
        std::string rest = u.substr(7);
        if (rest.compare(0, 9, "localhost") == 0) rest = rest.substr(9);
        if (rest.size() > 2 && rest[0] == '/' && rest[2] == ':') rest = rest.substr(1);  // file:///C:/...
        // Length 0 means the whole string. The result is allocated by libxml2, so it is copied and
        // then released with xmlFree; when it is null, the text is used as it stands.
        char* un = xmlURIUnescapeString(rest.c_str(), 0, nullptr);
        std::string out = un ? un : rest;
        xmlFree(un);
        return out;
    }
    size_t colon = u.find(':');
    size_t slash = u.find('/');
    // "x:..." with more than one letter before the colon is a URL scheme.
    if (colon != std::string::npos && colon > 1 && (slash == std::string::npos || colon < slash)) return {};
    return u;
}

// In this module's parses, external entities, DTDs, imports and document()
// are read only from local files, and only where the caller allowed it
// (resolveExternals, the SAX external-entity features, stylesheets).
static xmlParserInputPtr SafeLoader(const char* url, const char* id, xmlParserCtxtPtr ctxt) {
    // Code outside this module's parses gets the loader that was there before. From here on a null
    // result means the entity is not read, which also covers a null url and a policy of
    // kLoaderRefuse.
    if (t_loaderPolicy == kLoaderDefault && g_defaultLoader) return g_defaultLoader(url, id, ctxt);
    if (t_loaderPolicy != kLoaderLocal || !url) return nullptr;
    std::string p = LocalPath(url);
    if (p.empty()) return nullptr;
    (void)id;
    return xmlNewInputFromFile(ctxt, p.c_str());
}

// libxml2 keeps these handlers per thread, so setting them once for the process would miss the
// other threads. The thread_local flag makes repeated calls cheap, which is why both InitLibraries
// and Parse can call this without a check of their own.
void EnsureThreadErrors() {
    thread_local bool done = false;
    if (done) return;
    done = true;
    xmlSetGenericErrorFunc(nullptr, SilentGeneric);
    xmlSetStructuredErrorFunc(nullptr, nullptr);
}

void InitXslt();
// Sets up libxml2 and XSLT once per process, however many threads arrive together. The call to
// EnsureThreadErrors stands outside call_once because it has to happen on each calling thread, not
// just on the one that won the race.
void InitLibraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        // The old loader has to be read before SafeLoader is installed. In the other order
        // g_defaultLoader would hold SafeLoader itself, and a request under kLoaderDefault would
        // recurse without end.
        g_defaultLoader = xmlGetExternalEntityLoader();
        xmlSetExternalEntityLoader(SafeLoader);
        // Sets the default for threads that start using libxml2 later; the current thread is
        // covered by EnsureThreadErrors.
        xmlThrDefSetGenericErrorFunc(nullptr, SilentGeneric);
        InitXslt();
    });
    EnsureThreadErrors();
}

// ---- parse errors ---------------------------------------------------------------------------------
static LONG MapParserError(int code) {
    switch (code) {
    case XML_ERR_DOCUMENT_EMPTY: return XML_E_MISSINGROOT;
    case XML_ERR_DOCUMENT_END: return XML_E_MULTIPLEROOTS;
    case XML_ERR_TAG_NAME_MISMATCH: return XML_E_ENDTAGMISMATCH;
    case XML_ERR_TAG_NOT_FINISHED: return XML_E_UNCLOSEDENDTAG;
    case XML_ERR_ATTRIBUTE_REDEFINED: return XML_E_DUPLICATEATTRIBUTE;
    case XML_ERR_UNDECLARED_ENTITY: case XML_WAR_UNDECLARED_ENTITY: return XML_E_ENTITY_UNDEFINED;
    case XML_ERR_LT_IN_ATTRIBUTE: return XML_E_BADCHARINSTRING;
    case XML_ERR_ATTRIBUTE_WITHOUT_VALUE: return XML_E_MISSINGEQUALS;
    case XML_ERR_ATTRIBUTE_NOT_STARTED: return XML_E_MISSINGQUOTE;
    case XML_ERR_ATTRIBUTE_NOT_FINISHED: return XML_E_UNCLOSEDSTRING;
    case XML_ERR_NAME_REQUIRED: return XML_E_BADSTARTNAMECHAR;
    case XML_ERR_GT_REQUIRED: return XML_E_EXPECTINGTAGEND;
    case XML_ERR_LTSLASH_REQUIRED: return XML_E_UNEXPECTEDEOF;
    case XML_ERR_COMMENT_NOT_FINISHED: return XML_E_UNCLOSEDCOMMENT;
    case XML_ERR_PI_NOT_FINISHED: return XML_E_UNCLOSEDPI;
    case XML_ERR_CDATA_NOT_FINISHED: return XML_E_UNCLOSEDCDATA;
    case XML_ERR_INVALID_CHAR: case XML_ERR_INVALID_CHARREF: return XML_E_BADCHARDATA;
    case XML_ERR_ENTITYREF_SEMICOL_MISSING: return XML_E_MISSINGSEMICOLON;
    case XML_ERR_RESERVED_XML_NAME: return XML_E_INVALIDATROOTLEVEL;
    case XML_ERR_STRING_NOT_CLOSED: case XML_ERR_STRING_NOT_STARTED: return XML_E_UNCLOSEDSTRING;
    case XML_ERR_XMLDECL_NOT_FINISHED: case XML_ERR_VERSION_MISSING: case XML_ERR_XMLDECL_NOT_STARTED: return XML_E_XMLDECLSYNTAX;
    case XML_ERR_UNSUPPORTED_ENCODING: case XML_ERR_INVALID_ENCODING: return XML_E_INVALIDENCODING;
    case XML_ERR_SPACE_REQUIRED: return XML_E_MISSINGWHITESPACE;
    case XML_ERR_ENTITY_LOOP: case XML_ERR_ENTITY_BOUNDARY: return XML_E_INTERNALERROR;
    case XML_ERR_NOT_WELL_BALANCED: return XML_E_UNEXPECTEDENDTAG;
    case XML_NS_ERR_UNDEFINED_NAMESPACE: return static_cast<LONG>(0xC00CE01D);
    case XML_ERR_EXT_SUBSET_NOT_FINISHED: case XML_ERR_DOCTYPE_NOT_FINISHED: return XML_E_UNCLOSEDDECL;
    default:
        // Parse relies on this range: it changes a validation failure whose code lies outside 500
        // to 599 into 500, so that the failure arrives here as XML_E_DTD_INVALID.
        if (code >= 500 && code < 600) return XML_E_DTD_INVALID;  // validity errors
        return XML_E_PARSE_GENERIC;
    }
}

// The one error a parse reports. While have is false the other fields mean nothing; once it is
// true they belong together and describe the same error.
struct Capture {
    bool have = false;
    int code = 0, line = 0, col = 0;
    std::string message;
};
// Points at a Capture on the stack of the running Parse, and is null at other times. Parse must
// clear it before that object goes out of scope, or a later error on this thread would write
// through a dangling pointer.
thread_local Capture* t_capture = nullptr;

// Structured error callback for the parser. It keeps the first serious error and drops the rest,
// because later ones are often just consequences of the first.
static void CaptureError(void*, xmlErrorPtr e) {
    if (!t_capture || t_capture->have || !e) return;
    // An undeclared entity may come as a mere warning, for instance when a DTD was not read. It is
    // counted as a failure here, so such a document is refused even though libxml2 can build a
    // tree for it.
    bool fatal = e->level >= XML_ERR_ERROR || e->code == XML_WAR_UNDECLARED_ENTITY;
    if (!fatal) return;
    t_capture->have = true;
    t_capture->code = e->code;
    t_capture->line = e->line;
    // For parser errors libxml2 puts the column in int2.
    t_capture->col = e->int2;
    t_capture->message = e->message ? e->message : "";
    while (!t_capture->message.empty() && (t_capture->message.back() == '\n' || t_capture->message.back() == ' ')) t_capture->message.pop_back();
}

// Adds the position and the text of the faulty line to pe. When the line is unknown (0 or less) or
// there is no data, pe keeps its initial values. A column of 0 or less is reported as 1.
static void FillSource(ParseError* pe, const char* data, size_t len, int line, int col) {
    if (line <= 0 || !data) return;
    size_t pos = 0;
    // The step past the newline comes after the count, so pos stops on the first byte of the
    // wanted line. If the data has fewer lines, pos stops at len and the source text is empty.
    for (int l = 1; l < line && pos < len; ++pos)
        if (data[pos] == '\n') ++l;
    size_t end = pos;
    while (end < len && data[end] != '\n' && data[end] != '\r') ++end;
    std::u16string before;
    AppendUtf16(before, data, pos);
    AppendUtf16(pe->srcText, data + pos, end - pos);
    pe->line = line;
    pe->linepos = col > 0 ? col : 1;
    pe->filepos = static_cast<LONG>(before.size()) + pe->linepos - 1;
}

// Builds an error for SetParseError. The reason gets a line break at its end here, so callers pass
// the bare sentence.
static ParseError* NewError(LONG code, const std::u16string& reason, const std::u16string& url) {
    auto* pe = new ParseError();
    pe->code = code;
    pe->reason = reason + u"\r\n";
    pe->url = url;
    return pe;
}

// ---- after-parse shaping -----------------------------------------------------------------------------
static bool HasSpacePreserve(xmlNodePtr e, bool inherited) {
    for (xmlAttrPtr a = e->properties; a; a = a->next) {
        if (a->ns && xmlStrEqual(a->name, X("space")) && xmlStrEqual(a->ns->prefix, X("xml"))) {
            xmlChar* v = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a));
            bool p = v && xmlStrEqual(v, X("preserve"));
            xmlFree(v);
            return p;
        }
    }
    return inherited;
}

// Removes text nodes made up of white space, going down through elements. CDATA sections stay even
// when blank, since they have a different node type. In Parse this must run before InlineRefs:
// that step turns references into text nodes, and one whose entity value is blank would be lost
// here.
static void StripBlanks(xmlNodePtr n, bool preserve, bool& hasRefs) {
    for (xmlNodePtr c = n->children; c;) {
        // The successor is fetched first because c may be freed in the loop body.
        xmlNodePtr next = c->next;
        if (c->type == XML_TEXT_NODE) {
            if (!preserve && xmlIsBlankNode(c)) {
                xmlUnlinkNode(c);
                xmlFreeNode(c);
            }
        } else if (c->type == XML_ELEMENT_NODE) {
            StripBlanks(c, HasSpacePreserve(c, preserve), hasRefs);
        } else if (c->type == XML_ENTITY_REF_NODE) hasRefs = true;
        c = next;
    }
}

// Sets hasRefs as soon as one entity reference turns up in element content or in an attribute
// value, and then stops searching. An attribute's value is a list of child nodes, so references
// inside it show up as nodes too.
static void FindRefs(xmlNodePtr n, bool& hasRefs) {
    for (xmlNodePtr c = n->children; c && !hasRefs; c = c->next) {
        if (c->type == XML_ENTITY_REF_NODE) hasRefs = true;
        else if (c->type == XML_ELEMENT_NODE) {
            for (xmlAttrPtr a = c->properties; a && !hasRefs; a = a->next)
                for (xmlNodePtr t = a->children; t; t = t->next)
                    if (t->type == XML_ENTITY_REF_NODE) hasRefs = true;
            FindRefs(c, hasRefs);
        }
    }
}

// Puts the XML declaration into the tree as a processing instruction named "xml", ahead of the
// other children, because libxml2 keeps its parts in fields of the document and not as a node. The
// links are set by hand, and an empty document needs last set as well.
static void AddDeclaration(xmlDocPtr d, const std::string& data) {
    xmlNodePtr pi = xmlNewDocPI(d, X("xml"), X(data.c_str()));
    if (!pi) return;
    pi->parent = reinterpret_cast<xmlNodePtr>(d);
    pi->next = d->children;
    if (d->children) d->children->prev = pi;
    else d->last = pi;
    d->children = pi;
}

// The data of a leading XML declaration in UTF-8 text ("version=... encoding=..."), or nothing.
static bool DeclarationOf(const char* s, size_t n, std::string& data) {
    size_t i = 0;
    if (n >= 3 && static_cast<unsigned char>(s[0]) == 0xEF && static_cast<unsigned char>(s[1]) == 0xBB && static_cast<unsigned char>(s[2]) == 0xBF) i = 3;
    if (n - i < 6 || memcmp(s + i, "<?xml", 5) != 0) return false;
    char c = s[i + 5];
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    const char* b = s + i + 6;
    // memmem takes a length, so the search stays inside the buffer even if no "?>" follows.
    const char* e = static_cast<const char*>(memmem(b, n - (b - s), "?>", 2));
    if (!e) return false;
    while (b < e && (*b == ' ' || *b == '\t' || *b == '\r' || *b == '\n')) ++b;
    const char* t = e;
    while (t > b && (t[-1] == ' ' || t[-1] == '\t' || t[-1] == '\r' || t[-1] == '\n')) --t;
    data.assign(b, t - b);
    return true;
}

// Entities used only in attribute values have no parsed content; XPath and
// libxml2's string values read the content, so give them their nodes.
static void FillEntity(void* payload, void* data, const xmlChar*) {
    auto* ent = static_cast<xmlEntityPtr>(payload);
    if (ent->children || !ent->content || ent->etype != XML_INTERNAL_GENERAL_ENTITY) return;
    xmlNodePtr list = xmlStringGetNodeList(static_cast<xmlDocPtr>(data), ent->content);
    if (!list) return;
    xmlNodePtr last = list;
    for (xmlNodePtr n = list; n; n = n->next) {
        // xmlStringGetNodeList returns nodes without a parent. Each one is attached to the entity,
        // and the walk also finds the last node.
        n->parent = reinterpret_cast<xmlNodePtr>(ent);
        last = n;
    }
    ent->children = list;
    ent->last = last;
    // Marks the children as the entity's own, so that libxml2 frees them along with it.
    ent->owner = 1;
}

// The process-wide spelling of an entity name (never freed: marks outlive documents).
const xmlChar* InternEntityName(const xmlChar* name) {
    static std::mutex m;
    static std::set<std::string>* names = new std::set<std::string>();
    std::lock_guard<std::mutex> g(m);
    return reinterpret_cast<const xmlChar*>(names->insert(reinterpret_cast<const char*>(name)).first->c_str());
}

// A reference to a text-only internal entity becomes a text node with the
// entity's value, marked with the entity's name: XPath compares and hashes the
// value (libxml2's XPath does not look into reference nodes), and the text form
// writes the reference back, so rewritten declarations apply on the next load.
static void InlineRefs(xmlDocPtr d, xmlNodePtr n, bool& left) {
    // An attribute can be passed as n as well, since xmlAttr begins with the same fields as
    // xmlNode, children included. left is set to true for references that stay and is never set
    // back to false here, so the caller has to clear it first.
    for (xmlNodePtr c = n->children; c;) {
        xmlNodePtr next = c->next;
        if (c->type == XML_ENTITY_REF_NODE) {
            xmlEntityPtr ent = xmlGetDocEntity(d, c->name);
            // An entity whose content holds '<' would bring in markup, which a text node cannot
            // represent. Such a reference stays in the tree, as does one to an external or
            // undeclared entity.
            if (ent && ent->etype == XML_INTERNAL_GENERAL_ENTITY && ent->content && !xmlStrchr(ent->content, '<')) {
                xmlChar* value = xmlNodeGetContent(c);
                xmlNodePtr t = xmlNewDocText(d, value ? value : reinterpret_cast<const xmlChar*>(""));
                xmlFree(value);
                if (t) {
                    // psvi carries the mark. The pointer comes from InternEntityName and not from
                    // c, because c and its name are about to be released.
                    t->psvi = const_cast<xmlChar*>(InternEntityName(c->name));
                    // The new node takes over the exact place of c by hand and is not merged with
                    // neighbouring text. Merged, it would lose its mark, and the reference could
                    // no longer be written back. At either end of the list the parent's children
                    // or last pointer is updated instead of a sibling.
                    t->parent = c->parent;
                    t->prev = c->prev;
                    t->next = c->next;
                    if (c->prev) c->prev->next = t;
                    else c->parent->children = t;
                    if (c->next) c->next->prev = t;
                    else c->parent->last = t;
                    // c is cut loose before it is freed, so nothing of it refers to the tree any
                    // more. Freeing a reference node leaves the entity's own children alone.
                    c->parent = c->next = c->prev = nullptr;
                    xmlFreeNode(c);
                }
            } else left = true;
        } else if (c->type == XML_ELEMENT_NODE) {
            // Attributes are handled along with their element, because they hang off properties
            // and are not reached through children.
            for (xmlAttrPtr a = c->properties; a; a = a->next) InlineRefs(d, reinterpret_cast<xmlNodePtr>(a), left);
            InlineRefs(d, c, left);
        }
        c = next;
    }
}

// Entity references may expand a document to at most the larger of these,
// the limits libxml2 applies when it substitutes entities itself: references
// left in the tree are expanded by this module (text-only ones at once, the
// others when text or XPath reads them), past libxml2's own guard.
static const size_t kExpansionFloor = XML_MAX_TEXT_LENGTH;
// With libxml2's XML_MAX_TEXT_LENGTH of 10,000,000, a document of 500,000 bytes gets the floor, as
// ten times its size is only 5,000,000. One of 2,000,000 bytes may expand to 20,000,000.
static const size_t kExpansionRatio = 10;

// Working state for one measurement of one document. total grows as AddReferences walks the tree,
// and over doubles as the stop signal for that walk. The entity pointers are borrowed from the
// document, so the object must not outlive it.
struct Expansion {
    Expansion(xmlDocPtr d, size_t l) : doc(d), limit(l) {}
    xmlDocPtr doc;
    size_t limit;
    size_t total = 0;
    std::map<xmlEntityPtr, size_t> sizes;  // bytes each entity's value expands to
    std::set<xmlEntityPtr> open;           // being measured (libxml2 refuses loops)
    xmlNodePtr over = nullptr;             // the reference that went past the limit
};

// Computes how many bytes an entity's value takes once nested references are expanded, without
// building the text. Example: if a is "xyz" and b is "&a;&a;!", then a measures 3 and b measures 3
// + 3 + 1 = 7. A predefined or undeclared entity counts as 1, and one without content as 0.
static size_t EntitySize(Expansion& x, xmlEntityPtr ent) {
    if (!ent || ent->etype == XML_INTERNAL_PREDEFINED_ENTITY) return 1;
    if (!ent->content) return 0;
    // Remembered sizes keep the work small: each entity's content is scanned once however often it
    // is used. Without this, entities that each name the previous one ten times would cost ten
    // times more per level.
    auto known = x.sizes.find(ent);
    if (known != x.sizes.end()) return known->second;
    // An entity met again while it is still being measured contributes 0, which ends the
    // recursion.
    if (!x.open.insert(ent).second) return 0;
    const char* c = reinterpret_cast<const char*>(ent->content);
    size_t n = 0;
    // Counting stops once n has passed the limit. The result is then not exact, but it is already
    // too large, which is all the caller needs to know.
    for (size_t i = 0; c[i] && n <= x.limit;) {
        // Character references such as "&#65;" are not looked up; they are counted byte by byte as
        // written.
        const char* semi = c[i] == '&' && c[i + 1] != '#' ? std::strchr(c + i + 1, ';') : nullptr;
        if (!semi) { ++n; ++i; continue; }
        std::string name(c + i + 1, semi);
        xmlEntityPtr inner = xmlGetDocEntity(x.doc, X(name.c_str()));
        // A name with no declaration counts as its own written length: "&foo;" adds 5, including
        // the ampersand and the semicolon.
        n += inner ? EntitySize(x, inner) : semi - (c + i) + 1;
        i = semi - c + 1;
    }
    x.open.erase(ent);
    x.sizes[ent] = n;
    return n;
}

// Adds up the expansions of all references below n until the limit is passed. Every occurrence
// counts, so a small entity used very often can exceed the limit just as a large one can.
// Attributes are passed in as nodes, as in InlineRefs.
static void AddReferences(Expansion& x, xmlNodePtr n) {
    for (xmlNodePtr c = n->children; c && !x.over; c = c->next) {
        if (c->type == XML_ENTITY_REF_NODE) {
            x.total += EntitySize(x, xmlGetDocEntity(x.doc, c->name));
            if (x.total > x.limit) x.over = c;
        } else if (c->type == XML_ELEMENT_NODE) {
            for (xmlAttrPtr a = c->properties; a && !x.over; a = a->next) AddReferences(x, reinterpret_cast<xmlNodePtr>(a));
            AddReferences(x, c);
        }
    }
}

// False (with the error in cap) when the document's entity references expand
// to more than the limit for a document of len bytes.
static bool ExpansionWithinLimit(xmlDocPtr d, size_t len, Capture& cap) {
    if (!d->intSubset && !d->extSubset) return true;
    Expansion x(d, std::max(kExpansionFloor, kExpansionRatio * len));
    AddReferences(x, reinterpret_cast<xmlNodePtr>(d));
    if (!x.over) return true;
    cap.have = true;
    cap.code = XML_ERR_ENTITY_LOOP;
    // The error points to the reference that crossed the limit, which need not be the largest one.
    // The column is not known and is given as 0; FillSource turns that into 1.
    cap.line = static_cast<int>(xmlGetLineNo(x.over));
    cap.col = 0;
    cap.message = "Entity references expand the document past the limit of " + std::to_string(x.limit) +
                  " bytes (at a reference to \"" + reinterpret_cast<const char*>(x.over->name) + "\")";
    return false;
}

// Loads len bytes as the document's new content. fromText says the bytes are UTF-8 made from
// UTF-16 text, not a file in its own encoding. Content that cannot be accepted gives S_FALSE and
// *ok false, with the old tree already replaced by an empty one, so callers must not expect the
// previous content to survive.
HRESULT Document::Parse(const char* data, size_t len, bool fromText, const std::string& url, VARIANT_BOOL* ok) {
    if (ok) *ok = VARIANT_FALSE;
    // Called here as well because a document may be loaded on a thread that never went through
    // InitLibraries.
    EnsureThreadErrors();
    readyState_ = 1;
    std::u16string url16 = qv::ToUtf16(url);
    url_ = url16;
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) return E_OUTOFMEMORY;
    ctxt->sax->serror = CaptureError;
    // Text arrives as UTF-16 already: whatever its declaration says, it is read as the UTF-8 we made of it.
    int opts = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | (fromText ? XML_PARSE_IGNORE_ENC : 0);
    if (resolveExternals_) opts |= XML_PARSE_DTDLOAD;
    Capture cap;
    t_capture = &cap;
    // The policy object lives until Parse returns, so it spans validation too, which may itself
    // ask for an external DTD.
    LoaderPolicy policy(resolveExternals_ ? kLoaderLocal : kLoaderRefuse);
    xmlDocPtr nd = xmlCtxtReadMemory(ctxt, data, static_cast<int>(len), url.empty() ? nullptr : url.c_str(), nullptr, opts);
    // The parser's own flags are not enough: CaptureError also records undeclared entities that
    // libxml2 only warns about. Namespace errors have a flag of their own, separate from
    // wellFormed.
    bool wellFormed = nd && ctxt->wellFormed && ctxt->nsWellFormed && !cap.have;
    // Covers a failure that never reached CaptureError. The details must be copied now, since
    // lastError goes away with the context. With no code at all, the input is treated as an empty
    // document.
    if (!wellFormed && !cap.have) {
        const xmlError* e = &ctxt->lastError;
        cap.have = true;
        cap.code = e->code ? e->code : XML_ERR_DOCUMENT_EMPTY;
        cap.line = e->line;
        cap.col = e->int2;
        cap.message = e->message ? e->message : "The document is not well formed.";
        while (!cap.message.empty() && (cap.message.back() == '\n' || cap.message.back() == ' ')) cap.message.pop_back();
    }
    // The tree does not belong to the parser context, so nd stays valid after this.
    xmlFreeParserCtxt(ctxt);
    if (wellFormed && !ExpansionWithinLimit(nd, len, cap)) wellFormed = false;
    if (wellFormed && validate_ && nd->intSubset && (nd->intSubset->elements || nd->extSubset)) {
        // Validation applies to documents whose DTD declares their elements.
        xmlValidCtxtPtr vc = xmlNewValidCtxt();
        if (vc) {
            vc->error = SilentGeneric;
            vc->warning = SilentGeneric;
            // Clears what earlier work on this thread left behind, so that xmlGetLastError below
            // cannot return a stale message. If validation finds several problems, the last one is
            // reported.
            xmlResetLastError();
            if (!xmlValidateDocument(vc, nd)) {
                xmlErrorPtr e = xmlGetLastError();
                wellFormed = false;
                cap.have = true;
                cap.code = e ? e->code : 500;
                cap.line = e ? e->line : 0;
                cap.col = e ? e->int2 : 0;
                cap.message = (e && e->message) ? e->message : "The document does not conform to its DTD.";
                while (!cap.message.empty() && (cap.message.back() == '\n' || cap.message.back() == ' ')) cap.message.pop_back();
                if (cap.code < 500 || cap.code >= 600) cap.code = 500;
            }
            xmlFreeValidCtxt(vc);
        }
    }
    // Cleared before the tree is reshaped and on the way to both outcomes. cap itself is still
    // read below.
    t_capture = nullptr;
    // The rejected tree may exist even though parsing failed, so it is freed here. The document
    // still ends with readyState_ 4: loading is over, though without success, and the empty tree
    // keeps xdoc_ usable for the other members.
    if (!wellFormed) {
        if (nd) xmlFreeDoc(nd);
        ReplaceTree(xmlNewDoc(X("1.0")));
        ParseError* pe = NewError(MapParserError(cap.code), qv::ToUtf16(cap.message), url16);
        FillSource(pe, data, len, cap.line, cap.col);
        SetParseError(pe);
        readyState_ = 4;
        return S_FALSE;
    }
    std::string decl;
    bool hasDecl = false;
    // For text the declaration is kept word for word. For a file it is rebuilt from what libxml2
    // recorded, because the bytes may be UTF-16, which DeclarationOf cannot read.
    if (fromText) hasDecl = DeclarationOf(data, len, decl);
    else {
        // A file: look for the declaration in the bytes as they came.
        const unsigned char* u = reinterpret_cast<const unsigned char*>(data);
        // Looks for a byte order mark followed by "<?x" in either byte order. Little-endian input
        // starts FF FE 3C 00 3F 00 78, and big-endian input starts FE FF 00 3C 00 3F 00 78.
        bool utf16 = len >= 12 && ((u[0] == 0xFF && u[1] == 0xFE && u[2] == '<' && u[3] == 0 && u[4] == '?' && u[6] == 'x') ||
                                   (u[0] == 0xFE && u[1] == 0xFF && u[2] == 0 && u[3] == '<' && u[5] == '?' && u[7] == 'x'));
        std::string tmp;
        hasDecl = utf16 || DeclarationOf(data, len, tmp);
        if (hasDecl) {
            decl = "version=\"" + std::string(nd->version ? reinterpret_cast<const char*>(nd->version) : "1.0") + "\"";
            if (nd->encoding) decl += " encoding=\"" + std::string(reinterpret_cast<const char*>(nd->encoding)) + "\"";
            // Other values of standalone mean that the declaration did not mention it, and then
            // nothing is added.
            if (nd->standalone == 1) decl += " standalone=\"yes\"";
            else if (nd->standalone == 0) decl += " standalone=\"no\"";
        }
    }
    if (hasDecl) AddDeclaration(nd, decl);
    bool refs = false;
    if (!preserveWS_) StripBlanks(reinterpret_cast<xmlNodePtr>(nd), false, refs);
    // The search starts afresh because StripBlanks runs only when white space is not preserved,
    // and it does not look at attributes.
    refs = false;
    FindRefs(reinterpret_cast<xmlNodePtr>(nd), refs);
    if (refs) {
        // From here refs means that references are left after inlining. Only then do the entities
        // need child nodes, and the final value becomes hasEntityRefs_.
        refs = false;
        InlineRefs(nd, reinterpret_cast<xmlNodePtr>(nd), refs);
        if (refs && nd->intSubset && nd->intSubset->entities) xmlHashScan(static_cast<xmlHashTablePtr>(nd->intSubset->entities), FillEntity, nd);
    }
    ReplaceTree(nd);
    hasEntityRefs_ = refs;
    SetParseError(new ParseError());
    readyState_ = 4;
    if (ok) *ok = VARIANT_TRUE;
    return S_OK;
}

// Takes the length from the BSTR, so the text may contain null characters. A null BSTR is treated
// as empty text and left for Parse to reject.
HRESULT Document::loadXML(BSTR text, VARIANT_BOOL* ok) {
    std::lock_guard<DocLock> g(lock_);
    std::string u8;
    AppendUtf8(u8, text ? text : u"", BLen(text));
    return Parse(u8.data(), u8.size(), true, std::string(), ok);
}

// Appends the whole file to out. fread returns 0 at the end and on an error alike, so ferror
// decides which it was; a directory, for example, may open and then fail to read. On false, out
// may already hold part of the data.
static bool ReadFile(const std::string& path, std::string& out) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    char buf[65536];
    size_t r;
    while ((r = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, r);
    bool okRead = !ferror(f);
    fclose(f);
    return okRead;
}

// Asks for ISequentialStream first and IStream second, since an object may answer to only one of
// them. IStream derives from ISequentialStream, so the same reading code and a single Release
// serve both.
static bool ReadStream(IUnknown* u, std::string& out) {
    ISequentialStream* s = nullptr;
    if (FAILED(u->QueryInterface(IID_ISequentialStream, reinterpret_cast<void**>(&s))) || !s) {
        IStream* st = nullptr;
        if (FAILED(u->QueryInterface(IID_IStream, reinterpret_cast<void**>(&st))) || !st) return false;
        s = st;
    }
    const bool ok = SUCCEEDED(ReadAll(s, out));
    s->Release();
    return ok;
}

// Accepts a path or file URL, a byte array, another DOM document or a stream, directly or behind
// one VARIANT reference. An unusable file name gives S_FALSE with a parse error set, whereas an
// unsupported argument gives E_INVALIDARG and leaves the tree alone.
HRESULT Document::load(VARIANT src, VARIANT_BOOL* ok) {
    if (ok) *ok = VARIANT_FALSE;
    std::lock_guard<DocLock> g(lock_);
    const VARIANT* v = &src;
    if (v->vt == (VT_VARIANT | VT_BYREF) && v->pvarVal) v = v->pvarVal;
    std::string bytes;
    if (v->vt == VT_BSTR || v->vt == (VT_BSTR | VT_BYREF)) {
        BSTR b = v->vt == VT_BSTR ? v->bstrVal : *v->pbstrVal;
        std::string url = Utf8(b);
        std::string path = LocalPath(url);
        if (path.empty()) {
            ReplaceTree(xmlNewDoc(X("1.0")));
            SetParseError(NewError(static_cast<LONG>(E_ACCESSDENIED), u"Access is denied: only local files can be loaded.", qv::ToUtf16(url)));
            return S_FALSE;
        }
        if (!ReadFile(path, bytes)) {
            ReplaceTree(xmlNewDoc(X("1.0")));
            SetParseError(NewError(XML_E_OBJECT_NOT_FOUND, u"The system cannot locate the object specified.", qv::ToUtf16(url)));
            return S_FALSE;
        }
        // The resolved path, not the name as given, becomes the base for relative references and
        // the value get_url returns.
        return Parse(bytes.data(), bytes.size(), false, path, ok);
    }
    if (v->vt == (VT_ARRAY | VT_UI1) && v->parray) {
        void* data = nullptr;
        if (FAILED(SafeArrayAccessData(v->parray, &data))) return E_INVALIDARG;
        // The bytes are copied out first, so the array is not held locked while Parse runs.
        bytes.assign(static_cast<const char*>(data), v->parray->rgsabound[0].cElements);
        SafeArrayUnaccessData(v->parray);
        return Parse(bytes.data(), bytes.size(), false, std::string(), ok);
    }
    if ((v->vt == VT_UNKNOWN || v->vt == VT_DISPATCH) && v->punkVal) {
        // Another document is copied by way of its XML text. It goes in as text because its
        // declaration may name an encoding that no longer matches the UTF-8 made from it. A stream
        // is read as raw bytes, where the declared encoding counts.
        IXMLDOMDocument* other = nullptr;
        if (SUCCEEDED(v->punkVal->QueryInterface(IID_IXMLDOMDocument, reinterpret_cast<void**>(&other))) && other) {
            BSTR text = nullptr;
            other->get_xml(&text);
            other->Release();
            std::string u8 = Utf8(text);
            SysFreeString(text);
            return Parse(u8.data(), u8.size(), true, std::string(), ok);
        }
        if (!ReadStream(v->punkVal, bytes)) return E_INVALIDARG;
        return Parse(bytes.data(), bytes.size(), false, std::string(), ok);
    }
    return E_INVALIDARG;
}

// Encodes UTF-16 text for a file in the declared encoding.
static HRESULT Encode(const std::u16string& text, const std::string& encoding, std::string& out) {
    std::string enc = encoding;
    for (char& c : enc) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    if (enc.empty() || enc == "UTF-8" || enc == "UTF8") {
        AppendUtf8(out, text.data(), text.size());
        return S_OK;
    }
    if (enc == "UTF-16" || enc == "UTF-16LE" || enc == "UCS-2" || enc == "ISO-10646-UCS-2") {
        out.reserve(2 + text.size() * 2);
        // Little-endian output, mark first: the text "A" becomes FF FE 41 00.
        out.push_back(static_cast<char>(0xFF));
        out.push_back(static_cast<char>(0xFE));
        for (char16_t c : text) {
            out.push_back(static_cast<char>(c & 0xFF));
            out.push_back(static_cast<char>(c >> 8));
        }
        return S_OK;
    }
    xmlCharEncodingHandlerPtr h = xmlFindCharEncodingHandler(encoding.c_str());
    if (!h) return Fail(E_FAIL, "The encoding '" + encoding + "' is not supported.");
    std::string u8;
    AppendUtf8(u8, text.data(), text.size());
    // The input buffer is built over u8, so u8 must stay unchanged until that buffer is freed.
    // Both buffers and the handler are released on the error path as well as on success.
    xmlBufferPtr in = xmlBufferCreateStatic(u8.data(), u8.size());
    xmlBufferPtr res = xmlBufferCreate();
    int r = xmlCharEncOutFunc(h, res, in);
    if (r < 0) {
        xmlBufferFree(in);
        xmlBufferFree(res);
        xmlCharEncCloseFunc(h);
        return Fail(E_FAIL, "The text cannot be written in the encoding '" + encoding + "'.");
    }
    out.assign(reinterpret_cast<const char*>(xmlBufferContent(res)), xmlBufferLength(res));
    xmlBufferFree(in);
    xmlBufferFree(res);
    xmlCharEncCloseFunc(h);
    return S_OK;
}

// Writes to another document, a stream or a local file. A document receives a deep copy of the
// tree; streams and files receive serialized text in the encoding that SerializeForSave reports.
HRESULT Document::save(VARIANT dest) {
    std::lock_guard<DocLock> g(lock_);
    const VARIANT* v = &dest;
    if (v->vt == (VT_VARIANT | VT_BYREF) && v->pvarVal) v = v->pvarVal;
    if ((v->vt == VT_UNKNOWN || v->vt == VT_DISPATCH) && v->punkVal) {
        NodeCore* c = CoreOf(v->punkVal);
        Document* target = c ? dynamic_cast<Document*>(c) : nullptr;
        if (target) {
            // Saving a document into itself has nothing to copy, and stopping here also avoids
            // locking the same document as source and target.
            if (target == this) return S_OK;
            xmlDocPtr copy = xmlCopyDoc(xdoc_, 1);
            if (!copy) return E_OUTOFMEMORY;
            std::lock_guard<DocLock> tg(target->lock_);
            target->ReplaceTree(copy);
            // The copy holds the same references as the source, so the flag goes with it.
            target->hasEntityRefs_ = hasEntityRefs_;
            target->SetParseError(new ParseError());
            return S_OK;
        }
        IStream* s = nullptr;
        if (SUCCEEDED(v->punkVal->QueryInterface(IID_IStream, reinterpret_cast<void**>(&s))) && s) {
            std::u16string text;
            std::string enc, bytes;
            SerializeForSave(text, xdoc_, enc);
            HRESULT hr = Encode(text, enc, bytes);
            if (SUCCEEDED(hr)) {
                ULONG w = 0;
                hr = s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &w);
            }
            s->Release();
            return FAILED(hr) ? hr : S_OK;
        }
        return E_INVALIDARG;
    }
    if (v->vt != VT_BSTR && v->vt != (VT_BSTR | VT_BYREF)) return E_INVALIDARG;
    std::string path = LocalPath(Utf8(v->vt == VT_BSTR ? v->bstrVal : *v->pbstrVal));
    if (path.empty()) return Fail(E_ACCESSDENIED, u"Only local files can be written.");
    std::u16string text;
    std::string enc, bytes;
    SerializeForSave(text, xdoc_, enc);
    // Encoding comes before any file is opened, so an unsupported encoding creates no file at all.
    HRESULT hr = Encode(text, enc, bytes);
    if (FAILED(hr)) return hr;
    // Written beside the target and renamed over it, so a failure leaves the old file whole.
    std::string tmp = path + ".qvtmp" + std::to_string(getpid());
    FILE* f = fopen(tmp.c_str(), "wb");
    if (!f) return Fail(HRESULT_FROM_WIN32(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED), "Cannot write the file '" + path + "'.");
    bool good = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // A full disk may show up only when buffered data is flushed or the file is closed, so both
    // results count. Each call stands to the left of &&, so it runs even after an earlier step
    // failed; otherwise the file would stay open.
    good = (fflush(f) == 0) && good;
    good = (fclose(f) == 0) && good;
    if (!good || rename(tmp.c_str(), path.c_str()) != 0) {
        // Removes the unfinished file, so a failed save leaves nothing behind beside the target.
        unlink(tmp.c_str());
        return Fail(HRESULT_FROM_WIN32(ERROR_WRITE_FAULT), "Cannot write the file '" + path + "'.");
    }
    return S_OK;
}

// ---- document members ------------------------------------------------------------------------------
HRESULT Document::get_doctype(IXMLDOMDocumentType** p) {
    if (!p) return E_POINTER;
    std::lock_guard<DocLock> g(lock_);
    xmlNodePtr dtd = reinterpret_cast<xmlNodePtr>(xdoc_->intSubset);
    *p = dtd ? static_cast<IXMLDOMDocumentType*>(Wrap(dtd)) : nullptr;
    return *p ? S_OK : S_FALSE;
}

// Answers hasFeature from fixed names and holds no document, which is why get_implementation can
// make a new one for each call.
class Implementation final : public SimpleObject<Implementation, IXMLDOMImplementation> {
public:
    // Feature names are matched without regard to case, and an empty version stands for any.
    // Example: "xml" with "1.0" is true, and "XML" with "2.0" is false.
    HRESULT hasFeature(BSTR feature, BSTR version, VARIANT_BOOL* r) override {
        if (!r) return E_POINTER;
        std::string f = Utf8(feature), v = Utf8(version);
        for (char& c : f) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        *r = ((f == "XML" || f == "DOM" || f == "MS-DOM") && (v.empty() || v == "1.0")) ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }

private:
    ~Implementation() override = default;
};

HRESULT Document::get_implementation(IXMLDOMImplementation** p) {
    if (!p) return E_POINTER;
    *p = new Implementation();
    (*p)->AddRef();
    return S_OK;
}

HRESULT Document::get_documentElement(IXMLDOMElement** p) {
    if (!p) return E_POINTER;
    std::lock_guard<DocLock> g(lock_);
    xmlNodePtr r = xmlDocGetRootElement(xdoc_);
    *p = r ? static_cast<IXMLDOMElement*>(Wrap(r)) : nullptr;
    return *p ? S_OK : S_FALSE;
}

// Replaces the root in the place where the old one stood. It works through the public node
// methods, so their checks apply. If there is no root yet, the element is simply appended.
HRESULT Document::putref_documentElement(IXMLDOMElement* e) {
    if (!e) return E_INVALIDARG;
    IXMLDOMElement* old = nullptr;
    get_documentElement(&old);
    if (!old) {
        IXMLDOMNode* out = nullptr;
        HRESULT hr = appendChild(e, &out);
        if (out) out->Release();
        return hr;
    }
    if (old == e) {
        old->Release();
        return S_OK;
    }
    // A document holds one root, so the old one leaves first (the new one
    // may be inside it) and comes back when the new one cannot take its place.
    IXMLDOMNode* next = nullptr;
    old->get_nextSibling(&next);
    VARIANT ref;
    VariantInit(&ref);
    if (next) {
        ref.vt = VT_UNKNOWN;
        // ref borrows the pointer without a reference of its own. It is therefore never cleared,
        // and next must not be released until the last insertBefore is done.
        ref.punkVal = next;
    }
    IXMLDOMNode* out = nullptr;
    HRESULT hr = removeChild(old, &out);
    if (out) out->Release();
    out = nullptr;
    if (SUCCEEDED(hr)) {
        hr = insertBefore(e, ref, &out);
        if (out) out->Release();
        out = nullptr;
        if (FAILED(hr)) {
            // The caller still gets the error of the first insertion in hr, whatever this second
            // one returns.
            insertBefore(old, ref, &out);
            if (out) out->Release();
        }
    }
    if (next) next->Release();
    old->Release();
    return hr;
}

// Makes a detached node and wraps it.
template <class I> static HRESULT Made(Document* d, xmlNodePtr n, I** p) {
    if (!n) return E_OUTOFMEMORY;
    d->detached_.insert(n);
    *p = static_cast<I*>(d->Wrap(n));
    return S_OK;
}

// xmlValidateQName returns 0 for a valid name, and its second argument forbids blanks around it.
// So "a" and "a:b" pass, while "a:b:c", "1a" and an empty name do not.
static bool ValidName(const std::string& n) { return !n.empty() && xmlValidateQName(X(n.c_str()), 0) == 0; }

// The name is stored whole, so "p:item" becomes an element with that literal name and no
// namespace. createNode is the way to attach one.
HRESULT Document::createElement(BSTR tagName, IXMLDOMElement** p) {
    if (!p) return E_POINTER;
    *p = nullptr;
    std::string n = Utf8(tagName);
    if (!ValidName(n)) return Fail(E_FAIL, u"This name is not valid for an element.");
    std::lock_guard<DocLock> g(lock_);
    return Made(this, xmlNewDocNode(xdoc_, nullptr, X(n.c_str()), nullptr), p);
}
HRESULT Document::createDocumentFragment(IXMLDOMDocumentFragment** p) {
    if (!p) return E_POINTER;
    std::lock_guard<DocLock> g(lock_);
    return Made(this, xmlNewDocFragment(xdoc_), p);
}
HRESULT Document::createTextNode(BSTR data, IXMLDOMText** p) {
    if (!p) return E_POINTER;
    std::string s = Utf8(data);
    std::lock_guard<DocLock> g(lock_);
    return Made(this, xmlNewDocTextLen(xdoc_, X(s.data()), static_cast<int>(s.size())), p);
}
HRESULT Document::createComment(BSTR data, IXMLDOMComment** p) {
    if (!p) return E_POINTER;
    std::string s = Utf8(data);
    std::lock_guard<DocLock> g(lock_);
    return Made(this, xmlNewDocComment(xdoc_, X(s.c_str())), p);
}
HRESULT Document::createCDATASection(BSTR data, IXMLDOMCDATASection** p) {
    if (!p) return E_POINTER;
    std::string s = Utf8(data);
    std::lock_guard<DocLock> g(lock_);
    return Made(this, xmlNewCDataBlock(xdoc_, X(s.data()), static_cast<int>(s.size())), p);
}
// The target may be "xml", which passes the name check and gives the same kind of node that
// AddDeclaration puts at the front of a loaded document.
HRESULT Document::createProcessingInstruction(BSTR target, BSTR data, IXMLDOMProcessingInstruction** p) {
    if (!p) return E_POINTER;
    *p = nullptr;
    std::string t = Utf8(target), s = Utf8(data);
    if (t.empty() || xmlValidateName(X(t.c_str()), 0) != 0) return Fail(E_FAIL, u"This name is not valid for a processing instruction.");
    std::lock_guard<DocLock> g(lock_);
    return Made(this, xmlNewDocPI(xdoc_, X(t.c_str()), X(s.c_str())), p);
}
HRESULT Document::createAttribute(BSTR name, IXMLDOMAttribute** p) {
    if (!p) return E_POINTER;
    *p = nullptr;
    std::string n = Utf8(name);
    if (!ValidName(n)) return Fail(E_FAIL, u"This name is not valid for an attribute.");
    std::lock_guard<DocLock> g(lock_);
    return Made(this, reinterpret_cast<xmlNodePtr>(xmlNewDocProp(xdoc_, X(n.c_str()), X(""))), p);
}
HRESULT Document::createEntityReference(BSTR name, IXMLDOMEntityReference** p) {
    if (!p) return E_POINTER;
    *p = nullptr;
    std::string n = Utf8(name);
    if (n.empty() || xmlValidateName(X(n.c_str()), 0) != 0) return Fail(E_FAIL, u"This name is not valid for an entity reference.");
    std::lock_guard<DocLock> g(lock_);
    xmlNodePtr r = xmlNewReference(xdoc_, X(n.c_str()));
    // A reference made here stays a reference node, whereas Parse inlines the text-only ones. The
    // flag therefore has to be raised even if the loaded document had none.
    if (r) hasEntityRefs_ = true;
    return Made(this, r, p);
}

// Takes the type as a number or as a name. Text, CDATA and comment nodes use name as their
// content, and namespaceURI matters only for elements and attributes.
HRESULT Document::createNode(VARIANT type, BSTR name, BSTR namespaceURI, IXMLDOMNode** p) {
    if (!p) return E_POINTER;
    *p = nullptr;
    LONG t = -1;
    const VARIANT* v = &type;
    if (v->vt == (VT_VARIANT | VT_BYREF)) v = v->pvarVal;
    if (v->vt == VT_BSTR) {
        // The position in this table is the type's number, so the order must not change: "comment"
        // is at 8, the value of NODE_COMMENT. Names must match exactly, case included. Entity,
        // document, doctype and notation are recognised but refused by the switch below.
        static const char16_t* names[] = {nullptr, u"element", u"attribute", u"text", u"cdatasection", u"entityreference", u"entity",
                                          u"processinginstruction", u"comment", u"document", u"documenttype", u"documentfragment", u"notation"};
        std::u16string s(v->bstrVal ? v->bstrVal : u"", BLen(v->bstrVal));
        for (LONG i = 1; i <= 12; ++i)
            if (s == names[i]) t = i;
    } else {
        VARIANT c;
        VariantInit(&c);
        // A value that cannot be converted leaves t at -1, which falls to the default case.
        if (SUCCEEDED(VariantChangeType(&c, v, 0, VT_I4))) t = c.lVal;
    }
    std::string n = Utf8(name), uri = Utf8(namespaceURI);
    switch (t) {
    case NODE_ELEMENT:
    case NODE_ATTRIBUTE: {
        if (!ValidName(n)) return Fail(E_FAIL, u"This name is not valid.");
        std::lock_guard<DocLock> g(lock_);
        std::string local = n, pfx;
        size_t colon = n.find(':');
        if (colon != std::string::npos) { pfx = n.substr(0, colon); local = n.substr(colon + 1); }
        xmlNsPtr ns = nullptr;
        // Example: "p:item" with the URI "urn:x" becomes a node named "item" whose namespace has
        // the prefix p. Without a URI, ns stays null and the node is named "p:item".
        if (!uri.empty()) ns = LooseNs(X(uri.c_str()), pfx.empty() ? nullptr : X(pfx.c_str()));
        else if (!pfx.empty() && pfx != "xmlns") local = n;  // a prefix without a namespace stays part of the name
        if (t == NODE_ELEMENT) {
            xmlNodePtr e = xmlNewDocNode(xdoc_, nullptr, X(ns ? local.c_str() : n.c_str()), nullptr);
            if (e) e->ns = ns;
            HRESULT hr = Made(this, e, reinterpret_cast<IXMLDOMElement**>(p));
            return hr;
        }
        xmlAttrPtr a = xmlNewDocProp(xdoc_, X(ns ? local.c_str() : n.c_str()), X(""));
        if (a) a->ns = ns;
        return Made(this, reinterpret_cast<xmlNodePtr>(a), p);
    }
    // These interfaces extend IXMLDOMNode, so the pointer stored through the cast can be used as
    // an IXMLDOMNode. Each method called here takes the lock on its own.
    case NODE_TEXT: return createTextNode(name, reinterpret_cast<IXMLDOMText**>(p));
    case NODE_CDATA_SECTION: return createCDATASection(name, reinterpret_cast<IXMLDOMCDATASection**>(p));
    case NODE_COMMENT: return createComment(name, reinterpret_cast<IXMLDOMComment**>(p));
    case NODE_PROCESSING_INSTRUCTION: return createProcessingInstruction(name, nullptr, reinterpret_cast<IXMLDOMProcessingInstruction**>(p));
    case NODE_ENTITY_REFERENCE: return createEntityReference(name, reinterpret_cast<IXMLDOMEntityReference**>(p));
    case NODE_DOCUMENT_FRAGMENT: return createDocumentFragment(reinterpret_cast<IXMLDOMDocumentFragment**>(p));
    default: return Fail(E_INVALIDARG, u"The node type cannot be created with createNode.");
    }
}

// Finds only IDs that libxml2 registered, that is attributes a DTD declares as ID, and xml:id. The
// table leads to the attribute, so its parent is the element wanted. An unknown ID gives null and
// S_FALSE.
HRESULT Document::nodeFromID(BSTR id, IXMLDOMNode** p) {
    if (!p) return E_POINTER;
    std::lock_guard<DocLock> g(lock_);
    std::string s = Utf8(id);
    xmlAttrPtr a = xmlGetID(xdoc_, X(s.c_str()));
    *p = a ? Wrap(a->parent) : nullptr;
    return *p ? S_OK : S_FALSE;
}

// A caller may keep the object across loads: a later load installs a new ParseError and does not
// rewrite this one.
HRESULT Document::get_parseError(IXMLDOMParseError** p) {
    if (!p) return E_POINTER;
    std::lock_guard<DocLock> g(lock_);
    *p = parseError_;
    parseError_->AddRef();
    return S_OK;
}

HRESULT Document::get_url(BSTR* p) {
    if (!p) return E_POINTER;
    std::lock_guard<DocLock> g(lock_);
    *p = url_.empty() ? nullptr : AllocBstr(url_);
    return url_.empty() ? S_FALSE : S_OK;
}

// Checks the current tree on request and hands back a separate error object; the one behind
// get_parseError is not changed. An invalid document and one without a DTD both give S_FALSE.
HRESULT Document::validate(IXMLDOMParseError** p) {
    if (p) *p = nullptr;
    std::lock_guard<DocLock> g(lock_);
    auto* pe = new ParseError();
    pe->AddRef();
    HRESULT hr = S_OK;
    if (!xdoc_->intSubset && !xdoc_->extSubset) {
        pe->code = XML_E_DTD_INVALID;
        pe->reason = u"The document has no DTD to validate against.\r\n";
        hr = S_FALSE;
    } else {
        xmlValidCtxtPtr vc = xmlNewValidCtxt();
        vc->error = SilentGeneric;
        vc->warning = SilentGeneric;
        xmlResetLastError();
        if (!xmlValidateDocument(vc, xdoc_)) {
            xmlErrorPtr e = xmlGetLastError();
            pe->code = XML_E_DTD_INVALID;
            pe->reason = qv::ToUtf16(e && e->message ? e->message : "The document does not conform to its DTD.") + u"\r\n";
            hr = S_FALSE;
        }
        xmlFreeValidCtxt(vc);
    }
    if (p) *p = pe;
    else pe->Release();
    return hr;
}

// "xmlns:a='uri' xmlns:b=\"uri\"": the prefix map of the selections.
static bool ParseNamespaces(const std::string& s, std::vector<std::pair<std::string, std::string>>& out) {
    size_t i = 0, n = s.size();
    auto ws = [&] { while (i < n && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i; };
    ws();
    while (i < n) {
        if (s.compare(i, 5, "xmlns") != 0) return false;
        i += 5;
        std::string prefix;
        if (i < n && s[i] == ':') {
            size_t b = ++i;
            while (i < n && s[i] != '=' && s[i] != ' ' && s[i] != '\t' && s[i] != '\r' && s[i] != '\n') ++i;
            prefix = s.substr(b, i - b);
            if (prefix.empty() || xmlValidateNCName(X(prefix.c_str()), 0) != 0) return false;
        }
        ws();
        if (i >= n || s[i] != '=') return false;
        ++i;
        ws();
        if (i >= n || (s[i] != '\'' && s[i] != '"')) return false;
        char q = s[i++];
        // The value ends at the same quote character that opened it, so the other kind may appear
        // inside.
        size_t e = s.find(q, i);
        if (e == std::string::npos) return false;
        std::string uri = s.substr(i, e - i);
        i = e + 1;
        // Two declarations must be separated by white space; one that follows a closing quote
        // directly is an error.
        if (i < n && s[i] != ' ' && s[i] != '\t' && s[i] != '\r' && s[i] != '\n') return false;
        ws();
        // A default declaration is accepted but not stored, because in XPath 1.0 a name without a
        // prefix has no namespace. A prefix bound to an empty URI is refused.
        if (!prefix.empty()) {
            if (uri.empty()) return false;
            out.emplace_back(prefix, uri);
        }
    }
    return true;
}

// Compares without regard to case, for the letters A to Z only. The lengths are compared first, so
// the loop can index both strings, and a null name counts as empty.
static bool NameIs(BSTR name, const char16_t* want) {
    std::u16string_view a(name ? name : u"", BLen(name)), b(want);
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'A' && x <= u'Z') x += 32;
        if (y >= u'A' && y <= u'Z') y += 32;
        if (x != y) return false;
    }
    return true;
}

HRESULT Document::setProperty(BSTR name, VARIANT value) {
    std::lock_guard<DocLock> g(lock_);
    const VARIANT* v = &value;
    if (v->vt == (VT_VARIANT | VT_BYREF)) v = v->pvarVal;
    if (NameIs(name, u"SelectionNamespaces")) {
        if (v->vt != VT_BSTR) return Fail(E_INVALIDARG, u"SelectionNamespaces must be a string.");
        const std::u16string_view text(v->bstrVal ? v->bstrVal : u"", BLen(v->bstrVal));
        if (text == selectionNamespaces_) return S_OK;
        // One earlier setting is kept beside the current one. A caller that switches between A and
        // B swaps the two back and forth without parsing again. haveSpare_ is needed because,
        // before anything was parked, an empty spare string would match an empty request.
        if (haveSpare_ && text == spareNamespaces_) {
            std::swap(nsMap_, spareNsMap_);
            std::swap(selectionNamespaces_, spareNamespaces_);
            std::swap(xpath_, spareXPath_);
            return S_OK;
        }
        // Parsed into a local map first, so an invalid string leaves the current setting as it
        // was.
        std::vector<std::pair<std::string, std::string>> map;
        if (!ParseNamespaces(Utf8(v->bstrVal), map))
            return Fail(E_FAIL, u"SelectionNamespaces property value is invalid. Only well-formed xmlns attributes are allowed.");
        // The XPath context is parked together with the map and text it belongs to; the three must
        // stay in step. The older spare context is freed first, or it would leak. A null xpath_
        // means that no context exists yet for the new map.
        if (spareXPath_) xmlXPathFreeContext(spareXPath_);
        spareXPath_ = xpath_;
        xpath_ = nullptr;
        spareNsMap_ = std::move(nsMap_);
        spareNamespaces_ = std::move(selectionNamespaces_);
        haveSpare_ = true;
        nsMap_ = std::move(map);
        selectionNamespaces_.assign(text);
        return S_OK;
    }
    // Both languages are accepted and nothing is stored; getProperty answers XPath either way.
    if (NameIs(name, u"SelectionLanguage")) {
        if (v->vt == VT_BSTR && (NameIs(v->bstrVal, u"XPath") || NameIs(v->bstrVal, u"XSLPattern"))) return S_OK;
        return Fail(E_FAIL, u"SelectionLanguage must be XPath or XSLPattern.");
    }
    static const char16_t* accepted[] = {u"ServerHTTPRequest", u"ProhibitDTD", u"NewParser", u"AllowDocumentFunction", u"AllowXsltScript",
                                         u"MaxElementDepth", u"MaxXMLSize", u"UseInlineSchema", u"ForcedResync", u"ValidateOnParse", u"ResolveExternals"};
    for (const char16_t* a : accepted)
        if (NameIs(name, a)) {
            // Of the accepted names, these two change a field, and Parse reads it on the next
            // load. The others return S_OK without effect.
            if (NameIs(name, u"ValidateOnParse") || NameIs(name, u"ResolveExternals")) {
                VARIANT b;
                VariantInit(&b);
                if (FAILED(VariantChangeType(&b, v, 0, VT_BOOL))) return E_INVALIDARG;
                if (NameIs(name, u"ValidateOnParse")) validate_ = b.boolVal != VARIANT_FALSE;
                else resolveExternals_ = b.boolVal != VARIANT_FALSE;
            }
            return S_OK;
        }
    return Fail(E_FAIL, u"Property name is invalid.");
}

// Answers for the four properties that have a value to report. The other names setProperty accepts
// are not stored, so asking for them fails, with value left empty.
HRESULT Document::getProperty(BSTR name, VARIANT* value) {
    if (!value) return E_POINTER;
    VariantInit(value);
    std::lock_guard<DocLock> g(lock_);
    if (NameIs(name, u"SelectionNamespaces")) {
        value->vt = VT_BSTR;
        value->bstrVal = AllocBstr(selectionNamespaces_);
        return S_OK;
    }
    if (NameIs(name, u"SelectionLanguage")) {
        value->vt = VT_BSTR;
        value->bstrVal = SysAllocString(u"XPath");
        return S_OK;
    }
    if (NameIs(name, u"ValidateOnParse") || NameIs(name, u"ResolveExternals")) {
        value->vt = VT_BOOL;
        value->boolVal = (NameIs(name, u"ValidateOnParse") ? validate_ : resolveExternals_) ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    return Fail(E_FAIL, u"Property name is invalid.");
}

}  // namespace qvxml
