// The named value types of one accessor, read from its DataTypes section.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include "DataType.h"
#include "MapType.h"
#include "common/NonCopyable.h"

namespace WFDescription {

class DataTypeCollection : qv::NonCopyable {
public:
    DataTypeCollection() = default;
    virtual ~DataTypeCollection() = default;

    // Adds the types of the section's DataType, CollectionType,
    // EnumeratedType and MapType children; the first of a name wins. A type
    // that cannot be made throws CPException, keeping the ones before it.
    HRESULT Init(const CPXMLNodePtr& dataTypes);
    // The type one element defines, or null when it defines none.
    std::unique_ptr<DataType> CreateDataType(const CPXMLNodePtr& element);
    // The type of exactly this name (owned by the collection), or null.
    DataType* GetDataType(std::u16string_view name) const;
    size_t Count() const { return types_.size(); }

private:
    std::map<std::u16string, std::unique_ptr<DataType>, std::less<>> types_;
};

// The XPath of an accessor's DataTypes section in a description, with the
// name as a quoted literal.
std::u16string DataTypesXPath(std::u16string_view accessorName);

}  // namespace WFDescription
