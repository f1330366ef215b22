#include "CDataSnmp.h"

#include <algorithm>
#include <vector>

#include "DeviceServices.h"
#include "SnmpPath.h"
#include "SnmpReader.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "common/CPException.h"
#include "common/ComText.h"

namespace dasnmp {

namespace ad = qv::support::adaptor;
using namespace ::adaptor;

namespace {

bool IsBinary(BSTR type) {
    std::u16string t(qv::View(type));
    for (auto& c : t) c = c < 0x80 ? static_cast<char16_t>(std::tolower(c)) : c;
    return t == u"binary";
}

std::vector<unsigned long> Arcs(const std::string& id) {
    std::vector<unsigned long> out;
    for (size_t i = 0; i < id.size();) {
        size_t dot = id.find('.', i);
        if (dot == std::string::npos) dot = id.size();
        if (dot > i) out.push_back(std::stoul(id.substr(i, dot - i)));
        i = dot + 1;
    }
    return out;
}

// A node element with its oid, made by the view's document.
HRESULT Node(IXMLDOMDocument2* view, const std::string& oid, qv::ComPtr<IXMLDOMElement>& out) {
    HRESULT hr = view->createElement(qv::Bstr(u"node"), out.put());
    if (FAILED(hr)) return hr;
    return out->setAttribute(qv::Bstr(u"oid"), qv::Variant(std::u16string_view(qv::ToUtf16(oid))).v);
}

HRESULT Append(IXMLDOMElement* parent, IXMLDOMElement* child) {
    qv::ComPtr<IXMLDOMNode> added;
    return parent->appendChild(child, added.put());
}

HRESULT SetText(IXMLDOMElement* e, const std::string& text) { return e->put_text(qv::Bstr(qv::ToUtf16(text))); }

}  // namespace

CDataSnmp::CDataSnmp(bool pml) : pml_(pml) {
    const HRESULT hr = ad::CreateView(view_);
    if (FAILED(hr)) throw CPException("the view cannot be made", hr);
}

HRESULT CDataSnmp::get_Location(BSTR* pVal) { return ad::NoLocation(pVal); }
HRESULT CDataSnmp::put_Location(BSTR newVal) { return ad::NoLocation(newVal); }
HRESULT CDataSnmp::GetXpath(BSTR inputValue, BSTR* outputXPath) { return ad::NoConversion(inputValue, outputXPath); }

HRESULT CDataSnmp::GetData(BSTR xPath, BSTR type, IDevice* pDevice, IXMLDOMNodeList** resultList) {
    return Read(xPath, type, pDevice, false, reinterpret_cast<void**>(resultList));
}

HRESULT CDataSnmp::GetDocument(BSTR xPath, BSTR type, IDevice* pDevice, BSTR* xmlDoc) {
    return Read(xPath, type, pDevice, true, reinterpret_cast<void**>(xmlDoc));
}

HRESULT CDataSnmp::Read(BSTR xPath, BSTR type, IDevice* device, bool document, void** out) {
    HRESULT hr = ad::CheckArguments(xPath, type, out, device, true);
    if (FAILED(hr)) return hr;
    // An XPath once proven on the view stays valid: a rule's variable read
    // again is not compiled twice more.
    const std::u16string path(qv::View(xPath));
    if (path != proven_) {
        if (FAILED(hr = ad::TrySelect(view_.get(), xPath))) return hr;
        proven_ = path;
    }
    std::vector<std::u16string> steps;
    if (!ParseOidPath(path, steps)) return kOutsideGrammar;

    // The new tree, one node per step; it becomes the view once a value is in.
    // A single read of the object the view already holds writes its value in
    // place: the same tree, without building it again.
    const bool inPlace = !document && viewCurrent_ && path == viewPath_;
    qv::ComPtr<IXMLDOMElement> root, current;
    if (inPlace) current = viewCurrent_;
    for (const auto& step : inPlace ? std::vector<std::u16string>{} : steps) {
        qv::ComPtr<IXMLDOMElement> e;
        if (FAILED(hr = Node(view_.get(), qv::ToUtf8(step), e))) return hr;
        if (current && FAILED(hr = Append(current.get(), e.get()))) return hr;
        if (!root) root = e;
        current = e;
    }

    // A device without a network address would need the printer driver's
    // local PML channel, which this platform does not have.
    std::u16string address;
    if (FAILED(ad::DeviceIPAddress(device, address)) || address.empty()) return kNoAddress;

    const Settings settings = ReadSettings();
    const std::string written = JoinArcs(steps);
    bool appendedZero = false;
    const std::string id = pml_ ? PmlToSnmp(written, settings.pmlRoot, &appendedZero) : written;
    FormatContext context{id, settings.pmlSubtree(), settings.pmlRoot, IsBinary(type)};

    Agent agent(qv::ToUtf8(address), settings);
    if (!agent.open()) return kSourceUnread;
    bool found = false;
    std::string answered;
    SnmpValue value;
    const Agent::Answer first = agent.Request(id, false, &answered, &value);
    if (first == Agent::kNoAnswer || (first == Agent::kRefused && !document)) return kSourceUnread;
    if (first == Agent::kValue)
        if (auto text = FormatValue(value, context)) {
            if (FAILED(hr = SetText(current.get(), *text))) return hr;
            found = true;
        }

    if (document) {
        // The subtree under the object, arc by arc, each object once and in
        // increasing order, up to the cap: an agent that answers out of order
        // or without end stops the walk.
        const std::string base = appendedZero ? id.substr(0, id.size() - 2) : id;
        std::string at = id;
        std::vector<unsigned long> last = Arcs(at);
        std::vector<std::pair<std::string, qv::ComPtr<IXMLDOMElement>>> path;  // the last object's chain below current
        for (unsigned added = 0; added < settings.walkLimit; ++added) {
            std::string next;
            std::vector<std::string> rest;
            if (agent.Request(at, true, &next, &value) != Agent::kValue || !UnderBase(next, base, &rest)) break;
            std::vector<unsigned long> arcs = Arcs(next);
            if (!std::lexicographical_compare(last.begin(), last.end(), arcs.begin(), arcs.end())) break;
            context.id = next;
            auto text = FormatValue(value, context);
            if (!text) break;
            size_t shared = 0;
            while (shared < path.size() && shared < rest.size() && path[shared].first == rest[shared]) ++shared;
            path.resize(shared);
            for (size_t k = shared; k < rest.size(); ++k) {
                qv::ComPtr<IXMLDOMElement> e;
                if (FAILED(hr = Node(view_.get(), rest[k], e)) ||
                    FAILED(hr = Append(k ? path.back().second.get() : current.get(), e.get())))
                    return hr;
                path.emplace_back(rest[k], e);
            }
            if (!path.empty() && FAILED(hr = SetText(path.back().second.get(), *text))) return hr;
            found = true;
            at = std::move(next);
            last = std::move(arcs);
        }
        if (!found && first != Agent::kValue) return kSourceUnread;
    }

    if (found && !inPlace) {
        if (FAILED(hr = view_->putref_documentElement(root.get()))) return hr;
        viewPath_ = document ? std::u16string() : path;
        viewCurrent_ = document ? qv::ComPtr<IXMLDOMElement>() : current;
    }
    if (document) return ad::WholeView(view_.get(), reinterpret_cast<BSTR*>(out));
    ad::Select(view_.get(), xPath, reinterpret_cast<IXMLDOMNodeList**>(out));
    return S_OK;
}

}  // namespace dasnmp
