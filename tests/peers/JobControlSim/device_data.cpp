/*
 * Keeps the printer's device document as a libxml2 tree and answers XPath reads and edits on it as
 * XML text. Get, Apply, Settable, SetState and Text each hold the lock for as long as they touch
 * the tree. Select returns pointers to nodes inside that tree, so its result must be used under
 * the same lock. Caller input and paths are escaped when they are put into an answer, while
 * selected elements are written out as markup by Write.
 */
#include "device_data.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <memory>

#include "common/DeviceNamespaces.h"

namespace qvjcsim {

namespace {

// The document served when no file is given: the device's information and
// its state, where the utility's device list reads it.
const char kDefaultDevice[] =
    "<xdm:Device xmlns:xdm=\"http://" QV_DEVICE_SCHEMA_HOST "/schemas/imaging/con/xdm/1.1/\""
    " xmlns:dd=\"http://" QV_DEVICE_SCHEMA_HOST "/schemas/imaging/con/dictionaries/1.0/\">"
    "<dd:DeviceInformation>"
    "<dd:SerialNumber>SIM0000001</dd:SerialNumber><dd:ModelName>Simulated printer</dd:ModelName>"
    "<dd:Location>Desk</dd:Location><dd:Counters><dd:Pages>0</dd:Pages></dd:Counters></dd:DeviceInformation>"
    "<xdm:Status><xdm:StatusCollection><dd:DeviceState>Idle</dd:DeviceState></xdm:StatusCollection></xdm:Status>"
    "</xdm:Device>";

// The deleters give each libxml2 object the release call of its kind, on early returns too.
struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct ContextFree {
    void operator()(xmlXPathContext* c) const { xmlXPathFreeContext(c); }
};
struct ObjectFree {
    void operator()(xmlXPathObject* o) const { xmlXPathFreeObject(o); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;
using ObjectPtr = std::unique_ptr<xmlXPathObject, ObjectFree>;

const xmlChar* X(const char* s) {
    return reinterpret_cast<const xmlChar*>(s);
}

std::string Str(const xmlChar* s) {
    return s ? reinterpret_cast<const char*>(s) : "";
}

// xmlNodeGetContent hands over a copy that the caller has to release with xmlFree, so the text is
// taken out first.
std::string Content(xmlNode* n) {
    xmlChar* c = xmlNodeGetContent(n);
    std::string text = Str(c);
    xmlFree(c);
    return text;
}

// Gives null when the text is not well formed. NONET keeps the parser off the network; NOBLANKS
// drops the blank nodes between elements.
DocPtr Parse(const std::string& text) {
    return DocPtr(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOBLANKS));
}

// The node alone, as text, declaring the namespaces it uses.
std::string Write(xmlNode* node) {
    // Attributes and text nodes have no markup of their own, so their value is given, escaped.
    if (node->type != XML_ELEMENT_NODE) return EscapeXml(Content(node));
    // A dump prints only the declarations made on the node itself. Copying it into a document of
    // its own puts there the ones it took from its ancestors, so the text parses alone.
    DocPtr copy(xmlNewDoc(X("1.0")));
    xmlNode* root = xmlDocCopyNode(node, copy.get(), 1);
    xmlDocSetRootElement(copy.get(), root);
    xmlReconciliateNs(copy.get(), root);
    xmlBuffer* buf = xmlBufferCreate();
    xmlNodeDump(buf, copy.get(), root, 0, 0);
    std::string text = Str(xmlBufferContent(buf));
    xmlBufferFree(buf);
    return text;
}

// The children of parent named local (any namespace).
std::vector<xmlNode*> Children(xmlNode* parent, const char* local) {
    std::vector<xmlNode*> found;
    for (xmlNode* c = parent ? parent->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && xmlStrEqual(c->name, X(local))) found.push_back(c);
    return found;
}

std::string ChildText(xmlNode* parent, const char* local) {
    auto c = Children(parent, local);
    return c.empty() ? "" : Content(c.front());
}

// Null means that the expression could not be evaluated, for instance for a syntax error or an
// unbound prefix. A path that selects nothing still gives a result, with an empty node set.
ObjectPtr Select(xmlDoc* doc, const std::string& xpath, const PrefixMap& prefixes) {
    std::unique_ptr<xmlXPathContext, ContextFree> ctx(xmlXPathNewContext(doc));
    for (const auto& p : prefixes) xmlXPathRegisterNs(ctx.get(), X(p.first.c_str()), X(p.second.c_str()));
    // An XPath error is the answer's, not the log's.
    xmlSetStructuredErrorFunc(nullptr, [](void*, xmlError*) {});
    ObjectPtr result(xmlXPathEvalExpression(X(xpath.c_str()), ctx.get()));
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    return result;
}

// Recurses to the root first, so names are appended from the top down, as in
// "/xdm:Device/dd:DeviceInformation/dd:Location". Each prefix met is added to used once, with its
// URI, for the caller to declare.
void Path(xmlNode* n, std::string& out, PrefixMap& used) {
    if (!n || n->type != XML_ELEMENT_NODE) return;
    Path(n->parent, out, used);
    out += "/";
    if (n->ns && n->ns->prefix) {
        std::string prefix = Str(n->ns->prefix);
        out += prefix + ":";
        bool known = false;
        for (const auto& u : used) known = known || u.first == prefix;
        if (!known) used.emplace_back(prefix, Str(n->ns->href));
    }
    out += Str(n->name);
}

}  // namespace

DeviceDocument::DeviceDocument() : doc_(Parse(kDefaultDevice).release()) {}

DeviceDocument::~DeviceDocument() {
    xmlFreeDoc(doc_);
}

// The file is parsed before the lock is taken, and a failure leaves the present document in place.
bool DeviceDocument::Load(const std::string& path) {
    xmlDoc* doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOBLANKS);
    if (!doc) return false;
    std::lock_guard<std::mutex> g(lock_);
    xmlFreeDoc(doc_);
    doc_ = doc;
    return true;
}

DeviceDocument::Read DeviceDocument::Get(const std::string& xpath, const PrefixMap& prefixes) {
    std::lock_guard<std::mutex> g(lock_);
    Read read;
    ObjectPtr result = Select(doc_, xpath, prefixes);
    if (!result) return read;
    read.ok = true;
    // An empty node set is a good read with empty text. Strings, numbers and booleans, such as the
    // value of string(...), come back as escaped text.
    if (result->type == XPATH_NODESET) {
        for (int i = 0; result->nodesetval && i < result->nodesetval->nodeNr; ++i)
            read.text += Write(result->nodesetval->nodeTab[i]);
    } else {
        xmlChar* s = xmlXPathCastToString(result.get());
        read.text = EscapeXml(Str(s));
        xmlFree(s);
    }
    return read;
}

std::string DeviceDocument::Apply(Edit edit, const std::string& document, bool details) {
    std::string out = "<Results>";
    DocPtr request = Parse(document);
    if (!request) return out + "<FailedItem><Path/><Reason>NotWellFormed</Reason></FailedItem></Results>";
    xmlNode* root = xmlDocGetRootElement(request.get());
    PrefixMap prefixes;
    // Prefixes come from the root's declarations and then from the PrefixMap entries; registering
    // a prefix again replaces it, so an entry overrides the root. A default namespace is skipped,
    // since XPath 1.0 names cannot use one.
    for (xmlNs* ns = root->nsDef; ns; ns = ns->next)
        if (ns->prefix) prefixes.emplace_back(Str(ns->prefix), Str(ns->href));
    for (xmlNode* list : Children(root, "Prefixes"))
        for (xmlNode* map : Children(list, "PrefixMap")) prefixes.emplace_back(ChildText(map, "Prefix"), ChildText(map, "URL"));

    std::lock_guard<std::mutex> g(lock_);
    for (xmlNode* item : Children(root, "Item")) {
        const std::string path = ChildText(item, "Path");
        ObjectPtr result = Select(doc_, path, prefixes);
        // A failed path is reported and the loop goes on, so one request can change some items and
        // fail others.
        const bool none = !result || result->type != XPATH_NODESET || !result->nodesetval || result->nodesetval->nodeNr == 0;
        if (none) {
            out += "<FailedItem><Path>" + EscapeXml(path) + "</Path><Reason>" + (result ? "NoMatch" : "InvalidXPath") +
                   "</Reason></FailedItem>";
            continue;
        }
        auto values = Children(item, "Value");
        std::vector<xmlNode*> removed;
        for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
            xmlNode* node = result->nodesetval->nodeTab[i];
            if (edit == Edit::Set) {
                xmlNodeSetContent(node, nullptr);
                // Adds the value as raw text, so "&" or "<" in it stays a character. No Value
                // element empties the node.
                xmlNodeAddContent(node, X(values.empty() ? "" : Content(values.front()).c_str()));
            } else if (edit == Edit::Add) {
                // The children of Value are copied, not Value itself, and each selected node gets
                // its own copies. Reconciling then ties their namespaces to declarations in this
                // tree.
                for (xmlNode* v : values)
                    for (xmlNode* c = v->children; c; c = c->next) xmlAddChild(node, xmlDocCopyNode(c, doc_, 1));
                xmlReconciliateNs(doc_, node);
            } else if (node->type == XML_ELEMENT_NODE && node != xmlDocGetRootElement(doc_)) {
                removed.push_back(node);
            }
        }
        // All unlinked before any is freed: a selected node may lie inside another.
        for (xmlNode* n : removed) xmlUnlinkNode(n);
        for (xmlNode* n : removed) xmlFreeNode(n);
        if (details) out += "<Item><Path>" + EscapeXml(path) + "</Path></Item>";
    }
    return out + "</Results>";
}

std::string DeviceDocument::Settable() {
    std::lock_guard<std::mutex> g(lock_);
    std::string items;
    PrefixMap used;
    std::vector<xmlNode*> stack{xmlDocGetRootElement(doc_)};
    while (!stack.empty()) {
        xmlNode* n = stack.back();
        stack.pop_back();
        bool leaf = true;
        // Children are pushed last to first, so they are popped in document order. Only elements
        // count: one that holds just text is a leaf and is listed.
        for (xmlNode* c = n->last; c; c = c->prev)
            if (c->type == XML_ELEMENT_NODE) {
                stack.push_back(c);
                leaf = false;
            }
        if (!leaf) continue;
        std::string path;
        Path(n, path, used);
        items += "<Settable><Path>" + EscapeXml(path) + "</Path></Settable>";
    }
    std::string out = "<SetCapabilities><Prefixes>";
    for (const auto& u : used)
        out += "<PrefixMap><Prefix>" + EscapeXml(u.first) + "</Prefix><URL>" + EscapeXml(u.second) + "</URL></PrefixMap>";
    return out + "</Prefixes>" + items + "</SetCapabilities>";
}

int DeviceDocument::SetState(const std::string& state) {
    std::lock_guard<std::mutex> g(lock_);
    int changed = 0;
    std::vector<xmlNode*> stack{xmlDocGetRootElement(doc_)};
    while (!stack.empty()) {
        xmlNode* n = stack.back();
        stack.pop_back();
        if (!n) continue;
        // Compares the local name only, so the element matches in any namespace. Its old content
        // is replaced, and the walk does not go below it.
        if (xmlStrEqual(n->name, X("DeviceState"))) {
            // A text node: the state is text as given, never markup.
            xmlNodeSetContent(n, nullptr);
            xmlAddChild(n, xmlNewDocText(doc_, X(state.c_str())));
            ++changed;
            continue;
        }
        for (xmlNode* c = n->children; c; c = c->next)
            if (c->type == XML_ELEMENT_NODE) stack.push_back(c);
    }
    return changed;
}

std::string DeviceDocument::Text() {
    std::lock_guard<std::mutex> g(lock_);
    return Write(xmlDocGetRootElement(doc_));
}

}  // namespace qvjcsim
