// The model-name replacements and queue-selection rules, and how they apply.
#include "QueueSelection.h"

#include <iterator>
#include "base/strconv.h"

namespace prnfolder {
namespace {

std::u16string Lower(std::u16string_view s) { return qv::LowerAscii(std::u16string(s)); }
bool Has(std::u16string_view text, std::u16string_view part) { return text.find(part) != std::u16string_view::npos; }
// "Empty" compares equal to the empty text, ignoring case.
bool Empty(const std::u16string& s) { return s.empty(); }

struct Replacement {
    const char16_t* find;
    const char16_t* replace;
    bool onlyAfterMiss;  // applies only when the pair before it found nothing
};

// Short driver-name forms of the line's PostScript and 44-inch models.
const Replacement kReplacements[] = {
    {u"Plotara 4200ps", u"Plotara 4200 PostScript", false},
    {u"Plotara 4500ps", u"Plotara 4500 PostScript", true},
    {u"Plotara 5500ps", u"Plotara 5500 PostScript", false},
    {u"Plotara 44in", u"Plotara 44-inch", false},
    {u"Plotara 5000 44", u"Plotara 5000 44-inch", true},
    // The form the last selection rule's fixed model name stands for.
    {u"Plotara T1300ps", u"Plotara T1300 PostScript", false},
};

enum class Action { A, B, C, D, E, F, G, H };

struct Rule {
    const char16_t* token;    // looked for in the test text
    bool asIs;                // compared before the test text is lower-cased
    const char16_t* marker;   // null: no marker test
    Action present, absent;
    const char16_t* model;    // a fixed model name, kMonochrome, or null
};

const char16_t kMonochrome[] = u"\x1mono";

const Rule kRules[] = {
    {u"Plotara 5000", true, u"ps", Action::A, Action::B, nullptr},
    {u"Plotara 5500", true, u"ps", Action::A, Action::B, nullptr},
    {u"Plotara 1050", true, u"ps", Action::A, Action::B, nullptr},
    {u"plotara t1100", false, u"ps3", Action::A, Action::B, nullptr},
    {u"plotara t1120", false, u"ps3", Action::A, Action::B, u"Plotara T1120 HD"},
    {u"plotara t610", false, u"ps3", Action::A, Action::B, nullptr},
    {u"plotara mono 4", false, u"ps3", Action::A, Action::B, kMonochrome},
    {u"plotara z2100", false, u" photo ", Action::C, Action::D, nullptr},
    {u"plotara z3100", false, u" photo ", Action::C, Action::D, nullptr},
    {u"plotara z3200", false, nullptr, Action::H, Action::H, nullptr},
    {u"plotara z5200", false, u" photo ", Action::C, Action::D, nullptr},
    {u"plotara z6100", false, nullptr, Action::H, Action::H, nullptr},
    {u"plotara 4000 ", false, u"qvgl", Action::E, Action::F, nullptr},
    {u"plotara 4500 ", false, u"qvgl", Action::E, Action::F, nullptr},
    {u"plotara z6200", false, u" photo ", Action::C, Action::D, nullptr},
    {u"plotara 8000 ", false, u"qvgl", Action::E, Action::F, nullptr},
    {u"plotara t7100", false, nullptr, Action::G, Action::G, nullptr},
    {u"plotara t1200", false, u"ps3", Action::A, Action::B, nullptr},
    {u"plotara t2300", false, u"ps3", Action::A, Action::B, nullptr},
    {u"plotara t770", false, nullptr, Action::G, Action::G, nullptr},
    {u"plotara t1300", false, u"ps3", Action::A, Action::B, u"Plotara T1300 PostScript"},
};

void Apply(Action action, SelectionEntry& e, const std::u16string& n, const std::u16string& test) {
    switch (action) {
        case Action::A: e.s1.clear(); e.s2.clear(); e.s0 = n; break;
        case Action::B: if (Empty(e.s0)) { e.s1.clear(); e.s2 = n; } break;
        case Action::C: if (Empty(e.s1)) e.s2 = n; break;
        case Action::D: e.s2.clear(); e.s1 = n; break;
        case Action::E: if (Empty(e.s0)) e.s2 = n; break;
        case Action::F: e.s2.clear(); e.s0 = n; break;
        case Action::G: e.s1.clear(); e.s2 = n; break;
        case Action::H:
            if (Has(test, u"qvgl")) {
                if (Empty(e.s1) && Empty(e.s0)) e.s2 = n;
            } else if (Has(test, u"ps3")) {
                Apply(Action::A, e, n, test);
            } else if (Empty(e.s0)) {
                Apply(Action::D, e, n, test);
            }
            break;
    }
}

}  // namespace

bool SelectionEntry::Chose(std::u16string_view name) const {
    return qv::EqualsNoCaseAscii(name, s0) || qv::EqualsNoCaseAscii(name, s1) || qv::EqualsNoCaseAscii(name, s2);
}

std::u16string NormaliseModel(const std::u16string& driver) {
    std::u16string model = driver;
    if (Has(model, u"QVGL") || Has(model, u"PS3")) {
        size_t blank = model.rfind(u' ');
        if (blank != std::u16string::npos) model.resize(blank);
    }
    bool previousFound = false;
    for (const Replacement& r : kReplacements) {
        if (r.onlyAfterMiss && previousFound) {
            previousFound = false;
            continue;
        }
        size_t at = model.find(r.find);
        previousFound = at != std::u16string::npos;
        if (previousFound) model.replace(at, std::char_traits<char16_t>::length(r.find), r.replace);
    }
    return model;
}

void ApplySelectionRules(SelectionEntry& entry, const std::u16string& driver, const std::u16string& name) {
    const std::u16string lower = Lower(driver);
    for (const Rule& rule : kRules) {
        const std::u16string& test = rule.asIs ? driver : lower;
        if (!Has(test, rule.token)) continue;
        if (rule.model == kMonochrome) {
            size_t at = entry.model.find(u"Mono");
            if (at != std::u16string::npos && entry.model.compare(at, 10, u"Monochrome") != 0)
                entry.model.replace(at, 4, u"Monochrome");
        } else if (rule.model) {
            entry.model = rule.model;
        }
        bool marked = rule.marker && Has(test, rule.marker);
        Apply(marked ? rule.present : rule.absent, entry, name, lower);
    }
}

bool IsProductLine(std::u16string_view model) { return Has(Lower(model), u"plotara"); }

}  // namespace prnfolder
