#include "SnmpPath.h"

#include <algorithm>

#include "base/strconv.h"

namespace dasnmp {

namespace {

std::u16string Trim(std::u16string_view s) {
    size_t b = s.find_first_not_of(u' '), e = s.find_last_not_of(u' ');
    return b == std::u16string_view::npos ? std::u16string() : std::u16string(s.substr(b, e - b + 1));
}

bool IsQuote(char16_t c) { return c == u'"' || c == u'\''; }

// name[@attr='value'] with blanks around each part; other step forms (a
// name alone, an attribute step, an empty step) name no identifier.
bool ParseStep(std::u16string_view step, std::u16string& name, std::u16string& attr, std::u16string& value) {
    const size_t open = step.find(u'[');
    if (open == std::u16string_view::npos) return false;
    name = Trim(step.substr(0, open));
    std::u16string_view rest = step.substr(open + 1);
    const size_t at = rest.find_first_not_of(u' ');
    if (at == std::u16string_view::npos || rest[at] != u'@') return false;
    rest = rest.substr(at + 1);
    const size_t eq = rest.find(u'=');
    if (eq == std::u16string_view::npos) return false;
    attr = Trim(rest.substr(0, eq));
    size_t q1 = 0;
    while (q1 < rest.size() && !IsQuote(rest[q1])) ++q1;
    if (q1 == rest.size() || q1 < eq) return false;
    size_t q2 = q1 + 1;
    while (q2 < rest.size() && !IsQuote(rest[q2])) ++q2;
    if (q2 == rest.size()) return false;
    value = Trim(rest.substr(q1 + 1, q2 - q1 - 1));
    std::u16string_view tail = rest.substr(q2 + 1);
    size_t i = tail.find_first_not_of(u' ');
    if (i == std::u16string_view::npos || tail[i] != u']') return false;
    return tail.find_first_not_of(u' ', i + 1) == std::u16string_view::npos;
}

// Decimal arcs joined by single dots, each within 32 bits, the first not a
// run of zeros unless it is "0" alone.
bool ArcsValue(const std::u16string& v) {
    if (v.empty()) return false;
    size_t arcStart = 0;
    unsigned long long arc = 0;
    for (size_t i = 0; i <= v.size(); ++i) {
        if (i < v.size() && v[i] != u'.') {
            if (v[i] < u'0' || v[i] > u'9' || i - arcStart >= 10) return false;
            arc = arc * 10 + (v[i] - u'0');
            continue;
        }
        if (i == arcStart || arc > 0xFFFFFFFFull) return false;
        arcStart = i + 1;
        arc = 0;
    }
    const size_t firstEnd = v.find(u'.');
    const std::u16string first = v.substr(0, firstEnd);
    return first == u"0" || first.find_first_not_of(u'0') != std::u16string::npos;
}

constexpr size_t kMaxArcs = 128;  // net-snmp's longest identifier

}  // namespace

bool ParseOidPath(const std::u16string& xPath, std::vector<std::u16string>& values) {
    values.clear();
    std::u16string_view p = xPath;
    if (!p.empty() && p.front() == u'/') p.remove_prefix(1);
    size_t arcs = 0;
    for (;;) {
        const size_t slash = p.find(u'/');
        std::u16string name, attr, value;
        if (!ParseStep(p.substr(0, slash), name, attr, value)) return false;
        if (name != u"node" || attr != u"oid" || !ArcsValue(value)) return false;
        arcs += 1 + static_cast<size_t>(std::count(value.begin(), value.end(), u'.'));
        if (arcs > kMaxArcs) return false;
        values.push_back(std::move(value));
        if (slash == std::u16string_view::npos) break;
        p.remove_prefix(slash + 1);
    }
    return !values.empty();
}

std::string JoinArcs(const std::vector<std::u16string>& values) {
    std::string out;
    for (const auto& v : values) {
        if (!out.empty()) out += '.';
        out += qv::ToUtf8(v);
    }
    return out;
}

std::string PmlToSnmp(const std::string& pml, const std::string& root, bool* appendedZero) {
    if (appendedZero) *appendedZero = false;
    if (pml.empty()) return {};
    const std::string rest = pml.substr(1);
    switch (pml.front()) {
    case '1': {
        const bool zero = pml.back() != '0';
        if (appendedZero) *appendedZero = zero;
        return root + rest + (zero ? ".0" : "");
    }
    case '2': return "1.3.6.1.2.1.43" + rest;
    case '3': return "1.3.6.1.2.1.25" + rest;
    default: return {};
    }
}

bool UnderBase(const std::string& id, const std::string& base, std::vector<std::string>* rest) {
    if (id.empty()) return false;
    std::string i = id[0] == '.' ? id.substr(1) : id, b = !base.empty() && base[0] == '.' ? base.substr(1) : base;
    if (i.size() <= b.size() || i.compare(0, b.size(), b) != 0 || i[b.size()] != '.') return false;
    if (rest) {
        rest->clear();
        std::string arc;
        for (size_t k = b.size() + 1; k <= i.size(); ++k) {
            if (k == i.size() || i[k] == '.') {
                rest->push_back(arc);
                arc.clear();
            } else {
                arc += i[k];
            }
        }
    }
    return true;
}

}  // namespace dasnmp
