// Finding the sequence of a run: the caller's, the one the data's prolog
// instruction names, or the default handler's; the group id over sequence
// and data; and a cached run of that group id.
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include "common/XMLDomHelpers.h"
#include "TextDigest.h"
#include "common/CPComPtr.h"
#include "TicketLog.h"
#include "XMLDispatcher.h"
#include "base/strconv.h"
#include "fs/fs.h"

namespace d = qv::dom;
namespace sfs = std::filesystem;

namespace {

std::u16string TicketXml(IXMLDataUnion* t) {
    qv::Bstr b;
    if (t) t->get_xml(b.put());
    return b.str();
}

bool Within(const sfs::path& p, const std::string& folder) {
    std::error_code ec;
    sfs::path base = sfs::weakly_canonical(folder, ec);
    if (ec || folder.empty()) return false;
    auto rel = p.lexically_relative(base);
    return !rel.empty() && *rel.begin() != ".." && rel.is_relative();
}

// What a sequence's DOM gives as its text, for sequences whose DOM follows
// from their text alone (no document type, dependent files, imports or
// includes; not validated), so that repeated runs of one sequence are not
// parsed again only to compute their group id.
class SerialisedSequences {
public:
    static bool Applies(std::u16string_view text) {
        for (std::u16string_view word : {u"<!DOCTYPE", u"DependentFiles", u"import", u"include"})
            if (text.find(word) != std::u16string_view::npos) return false;
        return text.size() <= kLongest;
    }
    bool Find(const std::u16string& text, std::u16string& serialised) {
        std::lock_guard<std::mutex> g(m_);
        auto it = map_.find(text);
        if (it == map_.end()) return false;
        serialised = it->second;
        return true;
    }
    void Remember(const std::u16string& text, const std::u16string& serialised) {
        std::lock_guard<std::mutex> g(m_);
        if (map_.size() >= kEntries) map_.clear();
        map_.emplace(text, serialised);
    }

private:
    static constexpr size_t kLongest = 32768, kEntries = 64;
    std::mutex m_;
    std::unordered_map<std::u16string, std::u16string> map_;
};
SerialisedSequences& Serialised() {
    static SerialisedSequences* s = new SerialisedSequences;
    return *s;
}

}  // namespace

// A sequence named by data may be a cache id or a file in the product's own
// folders (the user's product folder or the installation), nowhere else.
bool XMLDispatcher::SequenceIdAllowed(const std::u16string& id) {
    if (id.find_first_of(u"\\/") == std::u16string::npos) return !id.empty();
    std::string native = qv::fs::NativePath(id);
    sfs::path p(native);
    if (p.is_relative()) p = sfs::path(qv::fs::NativePath(WorkingDirectory())) / p;
    std::error_code ec;
    p = sfs::weakly_canonical(p, ec);
    if (ec) return false;
    return Within(p, qv::fs::NativePath(WorkingDirectory())) || Within(p, qv::fs::InstallFolder());
}

bool XMLDispatcher::FindPrologProcessingInstruction(IXMLDataUnion* data, std::u16string& target) {
    QV_LOG(5, "XMLDispatcher::FindPrologProcessingInstruction() Enter");
    bool found = false;
    ULONG type = 0;
    data->get_type(&type);
    if (type == XMLTYPE_DOM) {
        qv::ComPtr<IXMLDOMDocument2> doc = GetXMLDataUnionDom(data);
        if (doc && d::HasChildNodes(doc.get())) {
            qv::ComPtr<IXMLDOMElement> rootEl = d::DocumentElement(doc.get());
            qv::ComPtr<IXMLDOMNode> root;
            if (rootEl) rootEl.As(root);
            for (qv::ComPtr<IXMLDOMNode> c = d::FirstChild(doc.get()); c; c = d::NextSibling(c.get())) {
                qv::ComPtr<IUnknown> a, b;
                c->QueryInterface(IID_IUnknown, a.put_void());
                if (root) root->QueryInterface(IID_IUnknown, b.put_void());
                if (a.get() == b.get()) break;
                std::u16string name = qv::LowerAscii(d::NodeName(c.get()));
                if (d::NodeType(c.get()) == NODE_PROCESSING_INSTRUCTION && name != u"xml" && name == qv::LowerAscii(target)) {
                    target = d::Xml(c.get());
                    found = true;
                    break;
                }
            }
        }
    } else {
        target = u"<?" + target;
        std::u16string text = TicketXml(data);
        size_t at = text.find(u"<?DURIZIvediruviz");
        size_t end = at == std::u16string::npos ? at : text.find(u"?>", at);
        if (end != std::u16string::npos) {
            target = text.substr(at, end + 2 - at);
            found = true;
        }
    }
    QV_LOG(5, "XMLDispatcher::FindPrologProcessingInstruction() Exit");
    return found;
}

// The value between the two double quotes after "directivesequence=", or empty.
std::u16string XMLDispatcher::SequenceFromInstruction(const std::u16string& pi) {
    size_t at = pi.find(u"directivesequence=");
    if (at == std::u16string::npos) return u"";
    size_t q1 = pi.find(u'"', at);
    size_t q2 = q1 == std::u16string::npos ? q1 : pi.find(u'"', q1 + 1);
    if (q2 == std::u16string::npos) return u"";
    return pi.substr(q1 + 1, q2 - q1 - 1);
}

bool XMLDispatcher::LoadCachedSequence(const std::u16string& sequenceId, const std::u16string& groupId,
                                       qv::ComPtr<IXMLDataUnion>& directives, std::u16string_view ownText) {
    if (!cache_) return false;
    qv::Bstr id(sequenceId), text;
    if (FAILED(cache_->GetCachedDocumentXML(id.get(), 0, text.put())) || !text.get() || !SysStringLen(text.get())) return false;
    // The caller's ticket takes the cached sequence and parses it into the DOM it
    // holds; binding it to the cache id as well would make it drop that content
    // and reload by id. Should the cached run not do, the ticket gets its own
    // sequence back.
    auto restore = [&] {
        qv::Bstr own(ownText);
        directives->put_xml(own.get());
        return false;
    };
    if (FAILED(directives->put_xml(text.get()))) return restore();
    const std::u16string_view textView(text.get(), SysStringLen(text.get()));
    qv::ComPtr<IXMLDOMDocument2> doc = GetXMLDataUnionDom(directives.get(), true);
    if (!doc) return restore();
    if (textView.find(u"cacheid") != std::u16string_view::npos) {
        qv::ComPtr<IXMLDOMNodeList> ids = d::SelectNodes(doc.get(), u"//dispatcher:Directive[@result]/@cacheid");
        long n = ids ? d::Length(ids.get()) : 0;
        bool all = true;
        for (long i = 0; i < n; ++i) {
            std::u16string c = d::Text(d::Item(ids.get(), i).get());
            if (!c.empty() && c[0] == u':') c = groupId + c;
            qv::Bstr cid(c), info;
            if (FAILED(cache_->GetCachedDocumentInfo(cid.get(), info.put())) || info.str().empty()) all = false;
        }
        if (!all) return restore();
    }
    return true;
}

bool XMLDispatcher::ResolveProcessingSequence(std::u16string& params, qv::ComPtr<IXMLDataUnion>& directives,
                                              IXMLDataUnion* data, std::u16string& groupId, bool cacheAllowed) {
    QV_LOG(5, "XMLDispatcher::ResolveProcessingSequence() Enter");
    bool served = false;
    ULONG type = 0;
    bool typeRead = !directives || SUCCEEDED(directives->get_type(&type));
    if (typeRead && (!directives || type == XMLTYPE_UNINITIALIZED)) {
        std::u16string pi = u"DURIZIvediruviz";
        if (FindPrologProcessingInstruction(data, pi)) {
            std::u16string value = SequenceFromInstruction(pi);
            if (!value.empty()) {
                QV_LOG(3, "XMLDispatcher::ResolveProcessingSequence - processing instruction directivesequence: %s",
                       tickets::N(value).c_str());
                if (!SequenceIdAllowed(value)) {
                    QV_LOG(1, "XMLDispatcher::ResolveProcessingSequence - error: sequence outside the product folders refused: %s",
                           tickets::N(value).c_str());
                } else {
                    if (!directives) NewTicket(directives);
                    if (directives) {
                        qv::Bstr id(value);
                        directives->put_xmlfileid(id.get());
                    }
                }
            }
        }
        if (directives) {
            directives->put_type(XMLTYPE_STREAM);
            directives->get_type(&type);
        }
    }
    if (typeRead && (!directives || type == XMLTYPE_UNINITIALIZED)) {
        if (!directives) NewTicket(directives);
        if (directives) {
            // The default handler's data: the value of "?:DirectiveData" in the parameter string.
            std::u16string context;
            const std::u16string key = u"?:DirectiveData=";
            size_t at = params.find(key);
            if (at != std::u16string::npos && (at == 0 || params[at - 1] == u',')) {
                size_t end = params.find(u',', at + key.size());
                context = params.substr(at + key.size(), end == std::u16string::npos ? std::u16string::npos : end - at - key.size());
                QV_LOG(3, "XMLDispatcher::ResolveProcessingSequence - default handler parameter: %s", tickets::N(context).c_str());
            }
            std::u16string resultText;
            if (SUCCEEDED(ApplyHandler(u"?", data, context, &resultText))) {
                qv::Bstr text(context);
                directives->put_xml(text.get());
                size_t open = resultText.find(u"<MacroString>");
                if (open != std::u16string::npos) {
                    std::u16string rest = resultText.substr(open + 13);
                    size_t close = rest.find(u"</MacroString>");
                    if (close != std::u16string::npos) params += (params.empty() ? u"" : u",") + rest.substr(0, close);
                }
            }
        }
    }
    if (directives) {
        size_t split = params.find(u",<|>,");
        ResolveEntityMacros(directives.get(), params.substr(0, split), true);
        auto view = [](const qv::Bstr& b) { return std::u16string_view(b.get(), b.get() ? SysStringLen(b.get()) : 0); };
        // The sequence's text as its DOM gives it.
        std::u16string seqText, given;
        ULONG seqType = 0, seqOptions = 0;
        directives->get_type(&seqType);
        directives->get_options(&seqOptions);
        if (seqType == XMLTYPE_STREAM && !(seqOptions & XMLOPT_VALIDATE)) given = TicketXml(directives.get());
        const bool plain = !given.empty() && SerialisedSequences::Applies(given);
        if (!plain || !Serialised().Find(given, seqText)) {
            qv::ComPtr<IXMLDOMDocument2> dom = GetXMLDataUnionDom(directives.get());
            seqText = TicketXml(directives.get());
            // Only a sequence that names dependent files has their stamps to update.
            if (dom && seqText.find(u"DependentFiles") != std::u16string::npos)
                if (qv::ComPtr<IXMLDOMNode> deps = d::SelectSingle(dom.get(), u"*/dispatcher:DependentFiles")) {
                    UpdateDependentFiles(deps.get());
                    seqText = TicketXml(directives.get());
                }
            if (plain && dom) Serialised().Remember(given, seqText);
        }
        // The data is hashed where it lies: a large document is not copied again.
        {
            qv::Bstr dataText;
            data->get_xml(dataText.put());
            groupId = tickets::DigestHex(tickets::DigestOfTexts({seqText, view(dataText)}));
        }
        // Without a document type declaration there is nothing to resolve in the second pass.
        if (seqText.find(u"<!DOCTYPE") != std::u16string::npos) {
            std::u16string second = split == std::u16string::npos ? std::u16string() : params.substr(split + 5) + u",";
            ResolveEntityMacros(directives.get(), second + u"GROUPID=" + groupId, false);
            seqText = TicketXml(directives.get());
        }
        if (cacheAllowed && cache_) {
            // A cached run is its two snapshots, each read once; a missing one means none.
            std::u16string seqId = groupId + u":DirectiveSequence", dataId = groupId + u":XMLData";
            qv::Bstr did(dataId), cached;
            if (SUCCEEDED(cache_->GetCachedDocumentXML(did.get(), 0, cached.put())) && !view(cached).empty() &&
                LoadCachedSequence(seqId, groupId, directives, seqText)) {
                QV_LOG(3, "XMLDispatcher::ResolveProcessingSequence() - loading cached directive sequence | directives=%s | data=%s",
                       tickets::N(seqId).c_str(), tickets::N(dataId).c_str());
                qv::Bstr empty(u"");
                data->put_xml(empty.get());
                data->put_xml(cached.get());
                groupId.clear();
                served = true;
            }
        }
    }
    QV_LOG(5, "XMLDispatcher::ResolveProcessingSequence() Exit");
    return served;
}
