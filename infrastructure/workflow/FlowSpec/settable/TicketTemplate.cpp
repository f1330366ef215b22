#include "TicketTemplate.h"

#include <cmath>
#include <cstdlib>
#include "FlowSpecErrors.h"
#include "base/strconv.h"
#include "common/CPException.h"
#include "common/XMLDomHelpers.h"
#include "common/XmlText.h"

namespace IXASet {
namespace {

constexpr char16_t kFeatureTypes[] = u"/WorkflowSynthesizer/SetCapabilities/FeatureCollection/FeatureTypes";

bool IsText(IXMLDOMNode* n) { return n && qv::dom::NodeType(n) == NODE_TEXT; }
bool IsElement(IXMLDOMNode* n) { return n && qv::dom::NodeType(n) == NODE_ELEMENT; }
bool IsTemplateName(IXMLDOMNode* n) { return qv::dom::NodeName(n).find(u"tt:") != std::u16string::npos; }

Node Clone(IXMLDOMNode* n, bool deep) {
    Node copy;
    if (FAILED(n->cloneNode(deep ? VARIANT_TRUE : VARIANT_FALSE, copy.put()))) throw CPException("Failed to copy node", E_FAIL);
    return copy;
}

// A leaf ends a path: its first child is text or template markup, or it has none.
void CollectLeafPaths(IXMLDOMNode* n, const std::u16string& parent, std::set<std::u16string>& leaves) {
    const std::u16string path = parent + u"/" + qv::dom::NodeName(n);
    Node c = qv::dom::FirstChild(n);
    if (!c || IsText(c.get()) || IsTemplateName(c.get())) {
        leaves.insert(path);
        return;
    }
    for (; c; c = qv::dom::NextSibling(c.get()))
        if (IsElement(c.get())) CollectLeafPaths(c.get(), path, leaves);
}

// A plain decimal number ("-12", "0.5"), blanks around it allowed.
bool ParseDecimal(std::u16string_view text, double& value) {
    size_t b = text.find_first_not_of(u" \t\r\n"), e = text.find_last_not_of(u" \t\r\n");
    if (b == std::u16string_view::npos) return false;
    std::string s;
    bool digits = false, point = false;
    for (size_t i = b; i <= e; ++i) {
        char16_t c = text[i];
        if (c >= u'0' && c <= u'9') digits = true;
        else if (c == u'.' && !point) point = true;
        else if (!((c == u'-' || c == u'+') && i == b)) return false;
        s += char(c);
    }
    if (!digits) return false;
    value = std::strtod(s.c_str(), nullptr);
    return std::isfinite(value);
}

// Code points, so a character outside the basic plane counts once.
size_t CharacterCount(std::u16string_view text) {
    size_t n = 0;
    for (char16_t c : text)
        if (c < 0xDC00 || c > 0xDFFF) ++n;
    return n;
}

}  // namespace

Node TrySelect(IXMLDOMNode* base, std::u16string_view xpath) {
    if (!base) return {};
    try {
        return qv::dom::SelectSingle(base, xpath);
    } catch (const CPException&) {
        return {};
    }
}

TicketTemplate::TicketTemplate(const WFDescription::CPXMLDocument& description) : document_(description) {
    if (document_.Root()) featureTypes_ = qv::dom::SelectSingle(document_.Root().Get(), kFeatureTypes);
}

TicketTemplate::~TicketTemplate() = default;

Node TicketTemplate::FindFeatureType(std::u16string_view featureType) const {
    return TrySelect(featureTypes_.get(), u"tt:Feature[@feature-Type=" + qv::XPathLiteral(featureType) + u"]");
}

Feature& TicketTemplate::Add(std::unique_ptr<Feature> feature) {
    const std::u16string key = feature->key();
    return *features_.emplace(key, std::move(feature))->second;
}

Feature::Feature(IXMLDOMNode* settable, TicketTemplate& owner)
    : featureType_(qv::dom::GetAttribute(settable, u"featureType")), template_(owner) {
    Node parent = qv::dom::Parent(settable);
    if (parent) {
        parentName_ = qv::dom::NodeName(parent.get());
        parentNamespace_ = qv::dom::NamespaceUri(parent.get());
    }
    key_ = parentName_ + u"/" + featureType_;
    templateFeature_ = owner.FindFeatureType(featureType_);
    Node t = TrySelect(templateFeature_.get(), u"tt:*");
    Node first = t ? qv::dom::FirstChild(t.get()) : Node();
    if (!first || IsText(first.get())) return;
    structured_ = true;
    Node second = qv::dom::FirstChild(first.get());
    if (!second || IsText(second.get()) || IsTemplateName(second.get())) {
        leafPaths_.insert(u".");
    } else {
        for (Node s = second; s; s = qv::dom::NextSibling(s.get()))
            if (IsElement(s.get())) CollectLeafPaths(s.get(), u".", leafPaths_);
        for (const auto& leaf : leafPaths_) {
            long count = qv::dom::Length(qv::dom::SelectNodes(first.get(), leaf).get());
            if (count <= 1) {
                valuePaths_.push_back(leaf);
                continue;
            }
            for (long i = 1; i <= count; ++i)
                valuePaths_.push_back(leaf + u"[" + qv::ToUtf16(std::to_string(i)) + u"]");
        }
    }
    // A structure whose only leaf is itself is written as a whole.
    writePaths_ = valuePaths_.empty() ? std::vector<std::u16string>(leafPaths_.begin(), leafPaths_.end()) : valuePaths_;
}

Node Feature::BuildCapability(bool deep) const {
    if (!templateFeature_) throw CPException(flowspec::kErrorParsingFeature, E_FAIL);
    Node c = Clone(templateFeature_.get(), deep && structured_);
    if (deep && !structured_) CopyTemplateContent(c.get(), templateFeature_.get());
    qv::dom::SetAttribute(c.get(), u"feature-Type", key_);
    return c;
}

void Feature::CopyTemplateContent(IXMLDOMNode* destination, IXMLDOMNode* source) const {
    auto wrapped = [&](IXMLDOMNode* of) {
        const auto colon = parentName_.find(u':');
        const std::u16string prefix = colon == std::u16string::npos ? parentName_ : parentName_.substr(0, colon);
        const auto& declared = template_.Document().Namespaces();
        auto ns = declared.find(u"xmlns:" + prefix);
        // An undeclared prefix takes the namespace the parent element has.
        Node e = qv::dom::CreateNsElement(qv::dom::OwnerDocument(templateFeature_.get()).get(), parentName_,
                                          ns != declared.end() ? ns->second : parentNamespace_);
        qv::dom::SetText(e.get(), qv::dom::Text(of));
        qv::dom::AppendChild(destination, e.get());
    };
    if (!IsElement(source) || !qv::dom::HasChildNodes(source)) return wrapped(source);
    for (Node x = qv::dom::FirstChild(source); x; x = qv::dom::NextSibling(x.get())) {
        if (IsElement(x.get())) {
            Node copy = Clone(x.get(), false);
            qv::dom::AppendChild(destination, copy.get());
            CopyTemplateContent(copy.get(), x.get());
        } else if (IsText(x.get())) {
            wrapped(source);
        }
    }
}

std::vector<std::u16string> Feature::Parts() const {
    return structured_ ? writePaths_ : std::vector<std::u16string>{u"."};
}

bool Feature::RequestedText(IXMLDOMNode* requested, const std::u16string& part, std::u16string& text) {
    Node n = part == u"." ? Node(requested) : TrySelect(requested, part);
    if (!n) return false;
    text = qv::dom::Text(n.get());
    return true;
}

bool Feature::TemplateText(IXMLDOMNode* value, const std::u16string& part, std::u16string& text) const {
    if (!value) return false;
    Node n(value);
    if (structured_) {
        n = qv::dom::FirstChild(value);
        if (n && part != u".") n = TrySelect(n.get(), part);
    }
    if (!n) return false;
    text = qv::dom::Text(n.get());
    return true;
}

bool OptionFeature::Accepts(IXMLDOMNode* requested) const {
    auto options = qv::dom::SelectNodes(templateFeature_.get(), u"tt:Option");
    const auto parts = Parts();
    for (long i = 0, n = qv::dom::Length(options.get()); i < n; ++i) {
        Node option = qv::dom::Item(options.get(), i);
        bool all = !parts.empty();
        for (const auto& part : parts) {
            std::u16string want, got;
            if (!TemplateText(option.get(), part, want) || !RequestedText(requested, part, got) || want != got) {
                all = false;
                break;
            }
        }
        if (all) return true;
    }
    return false;
}

bool RangeFeature::Accepts(IXMLDOMNode* requested) const {
    Node top = TrySelect(templateFeature_.get(), u"tt:Top");
    Node bottom = TrySelect(templateFeature_.get(), u"tt:Bottom");
    Node step = TrySelect(templateFeature_.get(), u"tt:Step");
    const auto parts = Parts();
    if (parts.empty()) return false;
    for (const auto& part : parts) {
        std::u16string text;
        double v = 0;
        if (!RequestedText(requested, part, text) || !ParseDecimal(text, v)) return false;
        // A bound that the template gives must be a number to be checked against.
        auto bound = [&](const Node& node, double& b) {
            return TemplateText(node.get(), part, text) && ParseDecimal(text, b);
        };
        double hi = 0, lo = 0, by = 0;
        if (top && (!bound(top, hi) || v > hi)) return false;
        if (bottom && (!bound(bottom, lo) || v < lo)) return false;
        if (step) {
            if (!bound(step, by)) return false;
            if (by > 0) {
                double q = (v - lo) / by;
                if (std::fabs(q - std::round(q)) > 1e-9) return false;
            }
        }
    }
    return true;
}

bool InputFeature::Accepts(IXMLDOMNode* requested) const {
    Node input = TrySelect(templateFeature_.get(), u"tt:Input");
    const std::u16string width = input ? qv::dom::GetAttribute(input.get(), u"charWidth") : std::u16string();
    double limit = -1;
    if (!width.empty() && (!ParseDecimal(width, limit) || limit < 0)) return false;
    const auto parts = Parts();
    for (const auto& part : parts) {
        std::u16string text;
        if (!RequestedText(requested, part, text)) return false;
        if (limit >= 0 && double(CharacterCount(text)) > limit) return false;
    }
    return !parts.empty();
}

Feature* CreateFeature(IXMLDOMNode* settable, TicketTemplate& owner) {
    Node tf = owner.FindFeatureType(qv::dom::GetAttribute(settable, u"featureType"));
    Node kind = TrySelect(tf.get(), u"tt:Option|tt:Range|tt:Input");
    const std::u16string name = kind ? qv::dom::NodeName(kind.get()) : std::u16string();
    std::unique_ptr<Feature> f;
    if (name == u"tt:Option") f = std::make_unique<OptionFeature>(settable, owner);
    else if (name == u"tt:Range") f = std::make_unique<RangeFeature>(settable, owner);
    else if (name == u"tt:Input") f = std::make_unique<InputFeature>(settable, owner);
    else return nullptr;
    return &owner.Add(std::move(f));
}

}  // namespace IXASet
