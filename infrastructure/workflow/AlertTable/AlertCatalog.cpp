/*
 * Loads the alerts of an XML catalogue into two in-memory indexes and answers lookups from them.
 * Load walks the Location elements, builds a key from three ancestor values, and stores one entry
 * for each Alert below, together with the ZAV ids that lead to it. Find narrows by key and then
 * tests pattern and levels, while FindZav needs the id alone. The second index and the returned
 * pointers refer to entries of the first, so those must not be erased while in use. Nothing here
 * locks; a caller sharing a catalogue between threads has to.
 */
#include "AlertCatalog.h"

#include "common/CPComPtr.h"
#include "common/CPException.h"
#include "common/Logging.h"
#include "common/XMLDomHelpers.h"

namespace alerttable {
namespace {

// The text of the node the path selects from base; false when none.
bool Read(IXMLDOMNode* base, std::u16string_view path, std::u16string& out) {
    auto node = qv::dom::SelectSingle(base, path);
    if (!node) return false;
    out = qv::dom::Text(node.get());
    return true;
}

// Fields in catalogue order; a missing one ends the reading, keeping those read.
AlertInfo ReadAlert(IXMLDOMNode* alert) {
    AlertInfo info;
    // The location pattern comes from the parent element's value attribute, the other fields from
    // the alert itself.
    const std::pair<const char16_t*, std::u16string*> fields[] = {
        {u"../@value", &info.locationPattern}, {u"./@severity", &info.severityLevel},
        {u"./@trainingLevel", &info.trainingLevel}, {u"./ID", &info.id},
        {u"./Category", &info.category}, {u"./Severity", &info.severity}};
    for (const auto& [path, field] : fields)
        if (!Read(alert, path, *field)) {
            // The alert is still stored. Without a Category, for example, it keeps its pattern,
            // levels and ID and can be found, but its category and severity are empty.
            QV_LOG(1, "%s - Error reading alert from wss_alerts.xml. One or more required fields may be missing.",
                   "CAlertMap::AlertInfo::AlertInfo");
            break;
        }
    return info;
}

}  // namespace

// Remembers just the latest star as the point to return to, which avoids recursion; an earlier
// star never needs a retry, because the later one can absorb whatever follows.
bool LocationMatches(std::u16string_view pattern, std::u16string_view text) {
    size_t p = 0, t = 0;
    size_t starP = std::u16string_view::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == u'?' || (pattern[p] != u'*' && pattern[p] == text[t]))) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            starP = ++p;
            starT = t;
        } else if (starP != std::u16string_view::npos) {
            // The star takes one more character and matching restarts behind it. With "A*C" and
            // "ABCC" the C at index 2 uses up the pattern with text left over, and the retry from
            // index 3 then matches to the end.
            p = starP;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    // Stars left over match the empty run, but any other leftover character fails. An empty
    // pattern therefore fits empty text only.
    return p == pattern.size();
}

void AlertCatalog::Load(const std::u16string& file) {
    qv::ComPtr<IXMLDOMDocument2> doc;
    HRESULT hr = qv::CreateByProgId(PROGID_DOMDocument40, doc);
    if (FAILED(hr)) throw CPException("Failed to create xml document", hr);
    // Has to come before the load, since the parser applies the setting while it parses.
    doc->put_preserveWhiteSpace(VARIANT_TRUE);
    // The S_FALSE code lets CAlertMap::Init tell an unusable file from other failures, which it
    // rethrows.
    if (!qv::dom::LoadFile(doc.get(), file)) throw CPException("Failed to load xml file", S_FALSE);

    auto locations = qv::dom::SelectNodes(doc.get(), u"//Location");
    for (long i = 0, n = qv::dom::Length(locations.get()); i < n; ++i) {
        auto location = qv::dom::Item(locations.get(), i);
        std::u16string group, groupIndex, code;
        if (!Read(location.get(), u"../../../@value", group) || !Read(location.get(), u"../../@value", groupIndex) ||
            !Read(location.get(), u"../@value", code)) {
            // Skipping the location also leaves out the alerts and ZAV ids beneath it.
            QV_LOG(1, "%s - A Location without its group, group index and code is skipped", "CAlertMap::Init");
            continue;
        }
        // Values "G", "2" and "17" give "G|2|17"; Find has to build its key in exactly this form.
        const std::u16string key = group + u"|" + groupIndex + u"|" + code;
        auto alerts = qv::dom::SelectNodes(location.get(), u".//Alert");
        for (long j = 0, m = qv::dom::Length(alerts.get()); j < m; ++j) {
            auto alert = qv::dom::Item(alerts.get(), j);
            // Inserted behind the entries of an equal key, so document order holds.
            auto entry = alerts_.emplace(key, ReadAlert(alert.get()));
            auto zavs = qv::dom::SelectNodes(alert.get(), u".//ZAVID");
            for (long k = 0, z = qv::dom::Length(zavs.get()); k < z; ++k)
                zavIndex_.emplace(qv::dom::Text(qv::dom::Item(zavs.get(), k).get()), &entry->second);
        }
    }
}

const AlertInfo* AlertCatalog::Find(std::u16string_view group, std::u16string_view groupIndex,
                                    std::u16string_view code, std::u16string_view location,
                                    std::u16string_view severityLevel, std::u16string_view trainingLevel) const {
    std::u16string key(group);
    key.append(u"|").append(groupIndex).append(u"|").append(code);
    // Equal keys come back in insertion order, so a specific pattern must stand before a "*" entry
    // in the file to win over it.
    for (auto [it, end] = alerts_.equal_range(key); it != end; ++it) {
        const AlertInfo& a = it->second;
        if (LocationMatches(a.locationPattern, location) && a.severityLevel == severityLevel &&
            a.trainingLevel == trainingLevel)
            return &a;
    }
    return nullptr;
}

const AlertInfo* AlertCatalog::FindZav(std::u16string_view zavId) const {
    auto it = zavIndex_.find(zavId);
    return it == zavIndex_.end() ? nullptr : it->second;
}

}  // namespace alerttable
