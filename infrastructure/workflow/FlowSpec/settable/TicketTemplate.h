// The ticket template of a description (its SetCapabilities feature types)
// and the feature of each settable element: which values it accepts, the
// relative paths of the parts of a structured value, and the copy of its
// feature type that the capability document publishes.
#pragma once
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>
#include "PrefixMap.h"
#include "com/object.h"
#include "common/NonCopyable.h"
#include "xml/msxml.h"

namespace IXASet {

using Node = qv::ComPtr<IXMLDOMNode>;

// The first node the XPath selects from base; null when none, when base is
// null, or when the selection cannot be made (an undeclared prefix).
Node TrySelect(IXMLDOMNode* base, std::u16string_view xpath);

class Feature;

class TicketTemplate : qv::NonCopyable {
public:
    // Shares the description's DOM and namespace map.
    explicit TicketTemplate(const WFDescription::CPXMLDocument& description);
    ~TicketTemplate();

    // The first tt:Feature of the type, or null; the type is compared as a
    // literal, so no text of it can change the query.
    Node FindFeatureType(std::u16string_view featureType) const;
    WFDescription::CPXMLDocument& Document() { return document_; }
    // Keeps the feature for the template's lifetime.
    Feature& Add(std::unique_ptr<Feature> feature);

private:
    WFDescription::CPXMLDocument document_;
    Node featureTypes_;
    std::multimap<std::u16string, std::unique_ptr<Feature>> features_;
};

class Feature : qv::NonCopyable {
public:
    Feature(IXMLDOMNode* settable, TicketTemplate& owner);
    virtual ~Feature() = default;

    const std::u16string& featureType() const { return featureType_; }
    const std::u16string& parentName() const { return parentName_; }
    // parentName "/" featureType.
    const std::u16string& key() const { return key_; }
    bool structured() const { return structured_; }
    const std::set<std::u16string>& leafPaths() const { return leafPaths_; }
    const std::vector<std::u16string>& valuePaths() const { return valuePaths_; }
    // The paths a structured value is written at: the value paths, or the
    // leaf paths when the structure's only leaf is the structure itself.
    const std::vector<std::u16string>& WritePaths() const { return writePaths_; }

    // The published copy of the feature type (deep: with its content, the
    // options of a simple feature wrapped in the parent's element), detached,
    // its feature-Type the key.
    Node BuildCapability(bool deep) const;

    // Whether the requested element holds a value the feature type accepts:
    // one of its options, a number in its range, a text within its width.
    virtual bool Accepts(IXMLDOMNode* requested) const = 0;

protected:
    // The parts a value is made of: "." for a simple feature, else its write paths.
    std::vector<std::u16string> Parts() const;
    // The requested text of a part; false when the request lacks the part.
    static bool RequestedText(IXMLDOMNode* requested, const std::u16string& part, std::u16string& text);
    // The text of a part of a template value (the content of a tt:Option,
    // tt:Top, ...); false when the template value lacks it.
    bool TemplateText(IXMLDOMNode* value, const std::u16string& part, std::u16string& text) const;
    Node templateFeature_;

private:
    void CopyTemplateContent(IXMLDOMNode* destination, IXMLDOMNode* source) const;
    std::u16string featureType_, parentName_, parentNamespace_, key_;
    bool structured_ = false;
    std::set<std::u16string> leafPaths_;
    std::vector<std::u16string> valuePaths_, writePaths_;
    TicketTemplate& template_;
};

class OptionFeature final : public Feature {
public:
    using Feature::Feature;
    bool Accepts(IXMLDOMNode* requested) const override;
};

class RangeFeature final : public Feature {
public:
    using Feature::Feature;
    bool Accepts(IXMLDOMNode* requested) const override;
};

class InputFeature final : public Feature {
public:
    using Feature::Feature;
    bool Accepts(IXMLDOMNode* requested) const override;
};

// The feature of a settable element, kept by the template; null when its
// feature type is missing, unknown or of no known kind.
Feature* CreateFeature(IXMLDOMNode* settable, TicketTemplate& owner);

}  // namespace IXASet
