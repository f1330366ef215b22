// The settable side of a description: its SetValue elements (each with its
// feature and the OID groups through which the value reaches the device)
// and its key definitions, read once into items with process-wide ids; the
// set intents and the settable capability document work from them.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include "DataAccessors.h"
#include "TicketTemplate.h"
#include "common/NonCopyable.h"

namespace IXASet {

// The namespace of set intents and settable capabilities.
std::u16string IxaNamespace();

// Per accessor, the object identifier and data type that the first of its
// GetValue elements gives.
class AccessorProperties {
public:
    using Properties = std::map<std::u16string, std::u16string>;
    // CPException "No accessor" for an element without @accessor; the
    // elements before it stay recorded.
    void LoadAccessorProperties(const std::vector<Node>& elements);
    // CPException "Accessor properties not found" for a name no element gave.
    const Properties& SelectAccessor(const std::u16string& accessor);
    std::u16string GetAccessorTypename(const std::u16string& accessor);
    // prefix + oid + suffix, or the markup of the element's first child;
    // CPException "No OID available" when there is neither.
    std::u16string GetAccessorOid(const std::u16string& accessor);
    const std::vector<std::u16string>& AccessorNames() const { return names_; }

private:
    std::vector<Node> elements_;
    std::vector<std::u16string> names_;
    std::map<std::u16string, Properties> properties_;
    const std::pair<const std::u16string, Properties>* current_ = nullptr;
};

enum class ItemKind { OidGroup = 1, SettableValue = 2, KeyDefinition = 3 };

class SetItem {
public:
    explicit SetItem(ItemKind kind);
    virtual ~SetItem() = default;
    uint32_t id() const { return id_; }
    ItemKind kind() const { return kind_; }
    const std::u16string& name() const { return name_; }

protected:
    std::u16string name_;

private:
    uint32_t id_;
    ItemKind kind_;
};

class OIDGroup : public SetItem {
public:
    explicit OIDGroup(const std::vector<Node>& getValues);
    AccessorProperties& properties() { return properties_; }

private:
    AccessorProperties properties_;
};

class SetItemCollection;

class SetValueItem : public SetItem {
public:
    // Stamps the element's itemID first; CPException "Error parsing feature"
    // when it has no usable feature type.
    SetValueItem(IXMLDOMNode* element, SetItemCollection& collection);
    Node GetElement() const { return element_; }
    const Feature& feature() const { return *feature_; }
    const std::u16string& featureKey() const { return featureKey_; }
    bool individual() const { return individual_; }
    bool keyed() const { return keyed_; }
    const std::u16string& keyName() const { return keyName_; }
    bool grouped() const { return grouped_; }
    const std::vector<std::u16string>& groups() const { return groups_; }

    // Writes the requested element's value through the OID groups; false
    // when it is refused (outside the feature type, or by the device or the
    // data type). CPException "Device offline" ends the whole intent.
    bool Set(IXMLDOMNode* requested);

private:
    bool WriteOIDGroup(OIDGroup& group, IXMLDOMNode* value);

    Node element_;
    Feature* feature_ = nullptr;
    std::u16string featureKey_, keyName_;
    bool individual_ = false, keyed_ = false, grouped_ = false;
    std::vector<std::u16string> groups_;
    std::map<std::u16string, std::unique_ptr<OIDGroup>> oidGroups_;
    SetItemCollection& collection_;
};

class KeyDefinitionItem : public SetItem {
public:
    // CPException for a definition without a name or a selector.
    explicit KeyDefinitionItem(IXMLDOMNode* element);
    const std::u16string& selector() const { return selector_; }
    const std::vector<std::u16string>& keyValues() const { return keyValues_; }
    // ixa:KeyDefinition (name) with ixa:selector and one ixa:keyValue per value, detached.
    Node BuildCapability(IXMLDOMDocument* document, const std::u16string& ixaNamespace) const;

private:
    std::u16string selector_;
    std::vector<std::u16string> keyValues_;
};

class SetItemCollection : qv::NonCopyable {
public:
    // Over the component's description (its DOM is shared: reading the
    // items stamps the SetValue elements' itemID).
    explicit SetItemCollection(IXMLDOMDocument2* description);
    ~SetItemCollection();

    void SetAccessors(const flowspec::AccessorMap* accessors, const flowspec::DataTypeMap* dataTypes) {
        accessors_ = accessors;
        dataTypes_ = dataTypes;
    }
    const flowspec::AccessorMap* accessors() const { return accessors_; }
    const flowspec::DataTypeMap* dataTypes() const { return dataTypes_; }

    // Reads the items; a key definition that cannot be read fails it (and
    // the next request reads again).
    void parseItems();
    bool parsed() const { return parsed_; }

    // Writes the values of a set intent and gives the intent's document
    // node with the results; CPException when the text does not load or a
    // device is offline.
    Node ApplySetIntent(std::u16string_view intent);
    // The settable capability document, detached; CPException on failure.
    Node BuildSetCapabilities();

    WFDescription::CPXMLDocument& description() { return description_; }
    TicketTemplate& ticketTemplate() { return *template_; }
    const std::map<uint32_t, std::unique_ptr<SetValueItem>>& items() const { return items_; }
    const std::map<uint32_t, std::unique_ptr<KeyDefinitionItem>>& keyDefinitions() const { return keyDefinitions_; }

private:
    bool ApplyElement(IXMLDOMNode* requested, IXMLDOMNode* described);
    Node BuildGroupList(std::u16string_view listName, const std::map<std::u16string, std::vector<CPXMLNodePtr>>& map,
                        std::u16string_view entryName);
    SetValueItem* ItemOf(IXMLDOMNode* setValue) const;

    WFDescription::CPXMLDocument description_;
    WFDescription::CPXMLDocument request_;
    std::map<uint32_t, std::unique_ptr<SetValueItem>> items_;
    std::map<uint32_t, std::unique_ptr<KeyDefinitionItem>> keyDefinitions_;
    const flowspec::AccessorMap* accessors_ = nullptr;
    const flowspec::DataTypeMap* dataTypes_ = nullptr;
    std::unique_ptr<TicketTemplate> template_;
    bool parsed_ = false;
};

}  // namespace IXASet
