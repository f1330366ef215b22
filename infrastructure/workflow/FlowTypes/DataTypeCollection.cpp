/*
 * Builds data type objects from the XML elements that describe them and keeps them by name. Init
 * registers the direct children; CreateDataType makes one object and calls itself for the DataType
 * nested in a map, enumeration or collection. GetDataType lends out a pointer that the collection
 * still owns. A date with integer input receives this collection and looks its decoding type up by
 * name on use, so the two may be declared in any order, but the collection must outlive the date.
 */
#include "DataTypeCollection.h"
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>
#include "ValueText.h"
#include "common/CPException.h"
#include "common/Logging.h"
#include "common/XmlText.h"

namespace WFDescription {

namespace {

// The attribute's value, or nothing when the element does not carry it.
std::optional<std::u16string> Attribute(const CPXMLNodePtr& element, const char16_t* name) {
    CPComPtr<IXMLDOMNamedNodeMap> attrs = element.attributes();
    if (!attrs) return std::nullopt;
    CPXMLNodePtr item;
    qv::Bstr n(name);
    if (attrs->getNamedItem(n.get(), &item) != S_OK || !item) return std::nullopt;
    return item.text().str();
}

std::u16string AttributeOr(const CPXMLNodePtr& element, const char16_t* name, std::u16string fallback) {
    auto v = Attribute(element, name);
    // An attribute that is present but empty counts as a value and suppresses the fallback.
    return v ? *v : fallback;
}

// The value the attribute's text names in the table; otherwise when it
// names none or the element does not carry it.
template <class E>
E Named(const CPXMLNodePtr& e, const char16_t* name, std::initializer_list<std::pair<std::u16string_view, E>> table,
        E otherwise) {
    const auto v = Attribute(e, name);
    // An absent attribute is an empty optional, which equals no table entry, so it ends at
    // otherwise just like unknown text.
    for (const auto& [text, value] : table)
        if (v == text) return value;
    return otherwise;
}

DateType::Input InputOf(const CPXMLNodePtr& e) {
    using enum DateType::Input;
    return Named(e, u"input", {{u"structure", Structure}, {u"integer", Integer}}, String);
}

DateType::Output OutputOf(const CPXMLNodePtr& e) {
    using enum DateType::Output;
    return Named(e, u"output", {{u"xs:date", Date}, {u"xs:time", Time}, {u"xs:duration", Duration}}, DateTime);
}

DateType::Unit UnitOf(const CPXMLNodePtr& e) {
    using enum DateType::Unit;
    return Named(e, u"unit", {{u"minute", Minute}, {u"hour", Hour}}, Second);
}

// The key of a Substitute: its first @maskbit or @match in attribute order.
std::u16string SubstituteKey(const CPXMLNodePtr& s) {
    CPComPtr<IXMLDOMNamedNodeMap> attrs = s.attributes();
    LONG n = 0;
    if (!attrs || FAILED(attrs->get_length(&n))) return {};
    for (LONG i = 0; i < n; ++i) {
        CPXMLNodePtr a;
        if (attrs->get_item(i, &a) != S_OK || !a) continue;
        std::u16string name = a.nodeName().str();
        if (name == u"maskbit" || name == u"match") return a.text().str();
    }
    // An element with neither attribute gets the empty key, which matches nothing in
    // CollectionType::GetString because it names no bit.
    return {};
}

}  // namespace

HRESULT DataTypeCollection::Init(const CPXMLNodePtr& dataTypes) {
    // The path reaches direct children only, so a DataType nested in a MapType or EnumeratedType
    // is not registered under its own name.
    CPXMLNodeListPtr children = dataTypes.selectNodes(u"DataType|CollectionType|EnumeratedType|MapType");
    for (LONG i = 0, n = children.length(); i < n; ++i) {
        CPXMLNodePtr e = children.item(i);
        std::unique_ptr<DataType> type = CreateDataType(e);
        // An unknown type attribute gives null and is passed over, while a malformed map or
        // enumeration, or an integer length out of range, throws and ends Init with the types
        // before it already registered.
        if (!type) continue;
        std::u16string name = AttributeOr(e, u"name", {});
        // The first definition of a name wins. Elements without a name share the empty one, so the
        // second of them is dropped as a duplicate.
        if (types_.count(name)) {
            QV_LOG(1, "%s - Data Type already defined", "WFDescription::DataTypeCollection::Init");
            continue;
        }
        types_.emplace(std::move(name), std::move(type));
    }
    return S_OK;
}

std::unique_ptr<DataType> DataTypeCollection::CreateDataType(const CPXMLNodePtr& e) {
    static const char kMethod[] = "DataTypeCollection::CreateDataType";
    QV_LOG(5, "%s - Entering", kMethod);
    std::unique_ptr<DataType> made;
    const std::u16string element = e.nodeName().str();
    if (element == u"DataType") {
        const std::u16string type = AttributeOr(e, u"type", {});
        if (type == u"Integer") {
            int size = int(LeadingDecimal(AttributeOr(e, u"length", u"4")));
            // Signed and least significant byte first are the defaults: only the exact texts
            // "Unsigned" and "MSB" change them, and a misspelt value counts as the default.
            made = std::make_unique<IntegerType>(size, Attribute(e, u"signal") != u"Unsigned", Attribute(e, u"byteorder") == u"MSB");
        } else if (type == u"Real") {
            made = std::make_unique<RealType>();
        } else if (type == u"String") {
            made = std::make_unique<StringType>(long(LeadingDecimal(AttributeOr(e, u"length", u"-1"))));
        } else if (type == u"Binary") {
            made = std::make_unique<BinaryType>(long(LeadingDecimal(AttributeOr(e, u"length", u"-1"))));
        } else if (type == u"EventLog") {
            made = std::make_unique<EventLogType>();
        } else if (type == u"EventLogTimeStamp") {
            made = std::make_unique<EventLogTimeStampType>();
        } else if (type == u"Date" || type == u"SystemClock") {
            DateType::Input input = InputOf(e);
            // SystemClockType passes only input and output on to its date, with no unit or
            // decoding type, so a clock with integer input is made as a plain DateType below.
            if (type == u"SystemClock" && input != DateType::Input::Integer)
                made = std::make_unique<SystemClockType>(input, OutputOf(e));
            else if (input == DateType::Input::Integer)
                made = std::make_unique<DateType>(input, OutputOf(e), UnitOf(e), this, AttributeOr(e, u"typename", {}));
            else
                made = std::make_unique<DateType>(input, OutputOf(e));
        }
    } else if (element == u"MapType") {
        CPXMLNodePtr inner = e.selectSingleNode(u"DataType");
        if (!inner) {
            QV_LOG(1, "%s - DataType not defined for MapType", kMethod);
            throw CPException("DataType not defined for MapType", E_FAIL);
        }
        std::unique_ptr<DataType> innerType = CreateDataType(inner);
        if (!innerType) {
            QV_LOG(1, "%s - DataType not defined for MapType", kMethod);
            throw CPException("DataType not defined for MapType", E_FAIL);
        }
        made = std::make_unique<MapType>(e, std::move(innerType));
    } else if (element == u"EnumeratedType" || element == u"CollectionType") {
        CPXMLNodePtr inner = e.selectSingleNode(u"DataType");
        std::unique_ptr<DataType> integral = inner ? CreateDataType(inner) : nullptr;
        // The cast gives null both for a missing or unknown inner type and for one that is not an
        // integer, so the one test refuses them all.
        auto* asInteger = dynamic_cast<IntegerType*>(integral.get());
        if (!asInteger) {
            QV_LOG(1, "%s - Failed to create integralType fro Enumeration or Collection", kMethod);
            throw CPException("Failed to create integralType fro Enumeration or Collection", E_FAIL);
        }
        std::unique_ptr<EnumeratedType> table = element == u"EnumeratedType" ? std::make_unique<EnumeratedType>(*asInteger)
                                                                            : std::make_unique<CollectionType>(*asInteger);
        CPXMLNodeListPtr subs = e.selectNodes(u".//Substitute");
        for (LONG i = 0, n = subs.length(); i < n; ++i) {
            CPXMLNodePtr s = subs.item(i);
            // A default attribute takes precedence over @match and @maskbit; its text is filed
            // under "-1", the key GetString falls back to.
            if (auto fallback = Attribute(s, u"default"))
                table->AddSubstitute(u"-1", *fallback);
            else
                table->AddSubstitute(SubstituteKey(s), AttributeOr(s, u"value", {}));
        }
        made = std::move(table);
    }
    QV_LOG(5, "%s - Exiting (res: %#x)", kMethod, 0u);
    return made;
}

// Null for an unknown name; DateType::Decoder turns that into an exception.
DataType* DataTypeCollection::GetDataType(std::u16string_view name) const {
    auto it = types_.find(name);
    return it == types_.end() ? nullptr : it->second.get();
}

// The name goes through XPathLiteral because a quote inside it could otherwise end the literal and
// change the expression.
std::u16string DataTypesXPath(std::u16string_view accessorName) {
    return u"/WorkflowSynthesizer/Accessors/Accessor[@name=" + qv::XPathLiteral(accessorName) + u"]/DataTypes";
}

}  // namespace WFDescription
