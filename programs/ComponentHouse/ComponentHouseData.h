// The host's component list: records read from the component-list document
// through the XML accessor, in the document's order.
#pragma once
#include <memory>
#include <string>
#include <vector>

namespace componenthouse {

struct ComponentRecord {
    std::string friendlyName, progId, initString, lifetime;
};

class ComponentHouseData {
public:
    // Reads the built-in list (configPath only appears in the log); false
    // when nothing could be read; records read before a failure stay.
    bool Init(const std::string& configPath);
    bool loadMap(const std::u16string& componentXml);
    // Every ProgID followed by ";".
    std::string GetProgIDs() const;
    size_t size() const { return records_.size(); }

private:
    std::vector<std::unique_ptr<ComponentRecord>> records_;
};

// The built-in component-list document.
extern const char16_t kBuiltInComponents[];

}  // namespace componenthouse
