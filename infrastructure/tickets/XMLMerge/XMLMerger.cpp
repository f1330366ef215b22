#include "XMLMerger.h"
#include <cstdio>
#include "base/strconv.h"

namespace xmlmerge {
namespace {

bool IsBlank(std::u16string_view s) {
    for (char16_t c : s)
        if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n') return false;
    return true;
}

// The first unit of s that is not part of a character XML 1.0 can hold (as
// text or as a character reference), or npos.
size_t FirstNonXmlUnit(std::u16string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        char16_t c = s[i];
        if (c < 0x20) {
            if (c != u'\t' && c != u'\n' && c != u'\r') return i;
        } else if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return i;
            ++i;
        } else if ((c >= 0xDC00 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF) {
            return i;
        }
    }
    return std::u16string_view::npos;
}

}  // namespace

std::u16string XMLMerger::MergeTickets(std::optional<std::u16string_view> primaryTicket,
                                       std::optional<std::u16string_view> secondaryTicket) {
    if (!primaryTicket && !secondaryTicket) qv::Fail(E_FAIL, "no ticket to merge");
    if (!secondaryTicket) return std::u16string(*primaryTicket);
    if (!primaryTicket) return std::u16string(*secondaryTicket);

    qv::ComPtr<IXMLDOMDocument2> primary = dom::NewDocument();
    std::u16string reason;
    if (!dom::LoadText(primary.get(), *primaryTicket, &reason))
        qv::Fail(E_FAIL, ("the primary ticket is not well-formed XML: " + qv::ToUtf8(reason)).c_str());
    dom::NodePtr primaryRoot = dom::DocumentElement(primary.get());

    qv::ComPtr<IXMLDOMDocument2> secondary = dom::NewDocument();
    if (!dom::LoadText(secondary.get(), *secondaryTicket, nullptr)) {
        // Not XML: the secondary is a value for the primary's document element.
        size_t bad = FirstNonXmlUnit(*secondaryTicket);
        if (bad != std::u16string_view::npos) {
            char what[128];
            std::snprintf(what, sizeof what, "the secondary ticket is not XML and holds U+%04X at %zu, which XML text cannot hold",
                          static_cast<unsigned>((*secondaryTicket)[bad]), bad);
            qv::Fail(E_FAIL, what);
        }
        dom::SetText(primaryRoot.get(), *secondaryTicket);
        return dom::Xml(primary.get());
    }
    dom::NodePtr secondaryRoot = dom::DocumentElement(secondary.get());

    if (dom::NamespaceUri(primaryRoot.get()) != dom::NamespaceUri(secondaryRoot.get()) ||
        dom::LocalName(primaryRoot.get()) != dom::LocalName(secondaryRoot.get())) {
        dom::Append(primaryRoot.get(), secondaryRoot.get());
        return dom::Xml(primary.get());
    }

    // The document elements' own attributes are not merged.
    PrimaryIndex index(primaryRoot);
    MergeChildren(index, index.Root(), secondaryRoot.get());
    return dom::Xml(primary.get());
}

void XMLMerger::MergeChildren(PrimaryIndex& index, PrimaryIndex::Element* target, IXMLDOMNode* secondary) {
    for (const dom::NodePtr& child : dom::Children(secondary)) {
        switch (dom::NodeType(child.get())) {
        case NODE_ELEMENT: {
            ElementKey key = KeyOf(child.get());
            PrimaryIndex::Element* match = target->contentReplaced ? nullptr : index.Find(target, key);
            if (!match) {
                // Moved, not copied: the secondary is thrown away after the
                // call, and the visit goes on from the list taken above.
                dom::Append(target->node.get(), child.get());
                break;
            }
            MergeAttributes(match, key);
            MergeChildren(index, match, child.get());
            break;
        }
        case NODE_TEXT: {
            // Text fills an element that has none; it never overwrites.
            std::u16string text = dom::Value(child.get());
            if (IsBlank(text) || target->hasText) break;
            if (!dom::Text(target->node.get()).empty()) {
                target->hasText = true;
                break;
            }
            dom::SetText(target->node.get(), text);
            target->contentReplaced = target->hasText = true;
            break;
        }
        default:
            // Comments, processing instructions, CDATA sections and entity
            // references of the secondary are not merged.
            break;
        }
    }
}

void XMLMerger::MergeAttributes(PrimaryIndex::Element* target, const ElementKey& secondary) {
    for (const dom::Attribute& a : secondary.attributes) {
        const std::u16string* loaded = target->AttributeValue(a.uri, a.local);
        if (loaded && *loaded == a.value) continue;
        dom::SetAttribute(target->node.get(), a);
    }
}

}  // namespace xmlmerge
