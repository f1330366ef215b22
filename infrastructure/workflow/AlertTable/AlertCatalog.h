// The plain alert catalogue: the entries of "wss_alerts.xml" by alert key
// (group "|" group index "|" code), in document order under each key, and
// the ZAV ids they declare, the first declaration of an id winning.
#pragma once
#include <iterator>
#include <map>
#include <string>
#include <string_view>

namespace alerttable {

struct AlertInfo {
    std::u16string locationPattern, severityLevel, trainingLevel, id, category, severity;
};

// "*" any run (the empty one too), "?" one character, others themselves;
// the whole text must match.
bool LocationMatches(std::u16string_view pattern, std::u16string_view text);

class AlertCatalog {
public:
    // Reads the catalogue file, white space preserved, adding to what is
    // held. Throws CPException "Failed to load xml file" with the load's
    // result (S_FALSE for a missing or malformed file).
    void Load(const std::u16string& file);
    bool Empty() const { return alerts_.empty(); }
    size_t Size() const { return alerts_.size(); }

    // The first entry under the key whose pattern fits the location and
    // whose levels equal the given ones; null when none.
    const AlertInfo* Find(std::u16string_view group, std::u16string_view groupIndex, std::u16string_view code,
                          std::u16string_view location, std::u16string_view severityLevel,
                          std::u16string_view trainingLevel) const;
    const AlertInfo* FindZav(std::u16string_view zavId) const;

private:
    std::multimap<std::u16string, AlertInfo, std::less<>> alerts_;
    std::map<std::u16string, const AlertInfo*, std::less<>> zavIndex_;  // multimap nodes never move
};

}  // namespace alerttable
