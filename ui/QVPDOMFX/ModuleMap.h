// Module maps: element names (and other module ids) to COM classes, read
// from "Modules" documents. Keys are the lower-cased id, behind its
// namespace and ":" when it has one; classes are lower-cased ProgIDs or
// CLSID texts, or the key of another entry (an alias).
#pragma once
#include <string>
#include <string_view>
#include <vector>
#include "xml/msxml.h"

namespace domfx {

class ModuleMap {
public:
    struct Entry {
        std::u16string ns, id, cls;  // id and cls lower case; ns as written
        std::u16string Key() const { return ns.empty() ? id : ns + u":" + id; }
    };
    // Reads a "Modules" element into the map (an entry replaces one with the
    // same key); E_FAIL for another root, S_OK otherwise.
    HRESULT Parse(IXMLDOMElement* modules);
    // Loads the text and reads it; E_FAIL when it does not load.
    HRESULT ParseText(std::u16string_view xml);
    const Entry* Find(std::u16string_view key) const;
    const std::vector<Entry>& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }
    // The map as a module map document.
    std::u16string ToXml() const;

private:
    void Put(Entry e);
    std::vector<Entry> entries_;  // in order of first insertion
};

// The process-wide default map, filled once from the built-in document.
const ModuleMap& DefaultModuleMap();
// The built-in module map document.
extern const char16_t kBuiltInModuleMap[];

// A class text found from key through own then default map, aliases
// followed until a class text is no key or an entry comes round again;
// empty when key is in neither map.
std::u16string ResolveClass(const ModuleMap& own, std::u16string_view key);

}  // namespace domfx
