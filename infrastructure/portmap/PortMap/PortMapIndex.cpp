// PortMapCore: the port-id index over the accessor's document.
#include "PortMapCorePrivate.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <vector>

namespace portmap {
namespace {

// The string value of a serialized element of the name that holds character
// data only ("<PortID>text</PortID>" or "<PortID/>"); nullopt for anything else.
std::optional<std::u16string> PlainText(std::u16string_view xml, std::u16string_view name) {
    const std::u16string open = u"<" + std::u16string(name) + u">", close = u"</" + std::u16string(name) + u">";
    if (xml.size() == name.size() + 3 && xml.substr(0, open.size() - 1) == std::u16string_view(open).substr(0, open.size() - 1) &&
        xml.substr(name.size() + 1) == u"/>")
        return std::u16string();
    const std::u16string_view kOpen = open, kClose = close;
    if (xml.size() < kOpen.size() + kClose.size() || xml.substr(0, kOpen.size()) != kOpen ||
        xml.substr(xml.size() - kClose.size()) != kClose)
        return std::nullopt;
    std::u16string_view inner = xml.substr(kOpen.size(), xml.size() - kOpen.size() - kClose.size());
    std::u16string out;
    for (size_t i = 0; i < inner.size(); ++i) {
        char16_t c = inner[i];
        if (c == u'<') return std::nullopt;
        if (c != u'&') {
            out += c;
            continue;
        }
        size_t end = inner.find(u';', i);
        if (end == std::u16string_view::npos) return std::nullopt;
        std::u16string_view ref = inner.substr(i + 1, end - i - 1);
        i = end;
        static const struct { std::u16string_view name; char16_t c; } kNamed[] = {
            {u"lt", u'<'}, {u"gt", u'>'}, {u"amp", u'&'}, {u"quot", u'"'}, {u"apos", u'\''}};
        bool named = false;
        for (const auto& n : kNamed)
            if (ref == n.name) {
                out += n.c;
                named = true;
            }
        if (named) continue;
        if (ref.size() < 2 || ref[0] != u'#') return std::nullopt;
        const bool hex = ref[1] == u'x';
        std::u16string_view digits = ref.substr(hex ? 2 : 1);
        if (digits.empty() || digits.size() > 6) return std::nullopt;
        char32_t v = 0;
        for (char16_t d : digits) {
            int x = d >= u'0' && d <= u'9' ? d - u'0'
                    : hex && d >= u'a' && d <= u'f' ? d - u'a' + 10
                    : hex && d >= u'A' && d <= u'F' ? d - u'A' + 10 : -1;
            if (x < 0) return std::nullopt;
            v = v * (hex ? 16 : 10) + static_cast<char32_t>(x);
        }
        if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
        if (v >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((v - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((v - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(v);
        }
    }
    return out;
}

}  // namespace

bool PortMapCore::MayHoldNameBesides(std::u16string_view name, std::u16string_view portId) {
    if (!index_ || !index_->usable || !index_->namesUsable) return true;
    auto it = index_->byName.find(std::u16string(name));
    if (it == index_->byName.end()) return false;
    for (size_t i : it->second)
        for (const std::u16string& id : index_->ids[i])
            if (id != portId) return true;
    return false;
}

void PortMapCore::DropIndex() {
    index_.reset();
    pathLookups_ = 0;
}

namespace {
// A device, its port ids and its friendly names, two pieces a node: its
// name and its text.
std::u16string EntriesPath(std::u16string_view device) {
    const std::u16string d(device);
    return d + u" | " + d + u"/PortID | " + d + u"/FriendlyName";
}

// The device at a place of the list, counted from 1.
std::u16string NthDevice(size_t n) { return u"./DeviceList/Device[" + qv::ToUtf16(std::to_string(n)) + u"]"; }

void AddPlace(std::vector<size_t>& at, size_t place) {
    auto it = std::lower_bound(at.begin(), at.end(), place);
    if (it == at.end() || *it != place) at.insert(it, place);
}
}  // namespace

bool PortMapCore::ReadEntries(std::u16string_view all, size_t first, PortIndex& into) {
    std::u16string_view rest = all;
    size_t place = first;
    bool any = false;
    for (;;) {
        size_t a = rest.find(kDelimiter[0]);
        if (a == std::u16string_view::npos) return false;
        std::u16string_view name = rest.substr(0, a);
        size_t b = rest.find(kDelimiter[0], a + 1);
        std::u16string_view text = rest.substr(a + 1, b == std::u16string_view::npos ? std::u16string_view::npos : b - a - 1);
        if (name == u"Device") {
            if (any) ++place;
            any = true;
            if (into.devices.size() <= place) {
                into.devices.resize(place + 1);
                into.ids.resize(place + 1);
            }
            into.devices[place] = std::u16string(text);
        } else if (name == u"PortID" && any) {
            std::optional<std::u16string> id = PlainText(text, u"PortID");
            if (!id) return false;
            // A device with the id twice is one match.
            AddPlace(into.byPortId[*id], place);
            into.ids[place].push_back(std::move(*id));
        } else if (name == u"FriendlyName" && any) {
            std::optional<std::u16string> n = PlainText(text, u"FriendlyName");
            if (n)
                AddPlace(into.byName[*n], place);
            else
                into.namesUsable = false;
        } else {
            return false;
        }
        if (b == std::u16string_view::npos) break;
        rest = rest.substr(b + 1);
    }
    return true;
}

void PortMapCore::BuildIndex() {
    index_.emplace();
    if (!delimiterSet_) return;
    qv::Bstr lists;
    HRESULT hr = accessor_->XMLGet(MakeBstr(u"./DeviceList"), 1, lists.put());
    const bool oneList = hr == S_OK && lists.view() == u"DeviceList";
    qv::Bstr all;
    hr = accessor_->XMLGet(MakeBstr(EntriesPath(u"./DeviceList/Device")), 1 | 8, all.put());
    if (hr == S_FALSE) {
        index_->usable = true;
        index_->oneList = oneList;
        return;
    }
    if (hr != S_OK) return;
    PortIndex built;
    if (!ReadEntries(all.view(), 0, built)) return;
    built.usable = true;
    built.oneList = oneList;
    qv::Bstr every;
    if (accessor_->XMLGet(MakeBstr(u".//Device"), 1, every.put()) == S_OK)
        built.onlyDevices = static_cast<size_t>(std::count(every.view().begin(), every.view().end(), kDelimiter[0])) + 1 ==
                            built.devices.size();
    *index_ = std::move(built);
}

std::optional<size_t> PortMapCore::IndexedPlace(std::u16string_view portId) const {
    if (!index_ || !index_->usable || !index_->oneList) return std::nullopt;
    auto it = index_->byPortId.find(std::u16string(portId));
    if (it == index_->byPortId.end() || it->second.empty()) return std::nullopt;
    return it->second.front();
}

namespace {
// Takes place out of every list, the places after it moving one down.
void TakePlace(std::unordered_map<std::u16string, std::vector<size_t>>& lists, size_t place, bool shift) {
    for (auto it = lists.begin(); it != lists.end();) {
        std::vector<size_t>& at = it->second;
        auto found = std::lower_bound(at.begin(), at.end(), place);
        if (found != at.end() && *found == place) found = at.erase(found);
        if (shift)
            for (; found != at.end(); ++found) --*found;
        if (at.empty())
            it = lists.erase(it);
        else
            ++it;
    }
}
}  // namespace

bool PortMapCore::DevicesAre(size_t count) {
    qv::Bstr name;
    return (count == 0 || accessor_->XMLGet(MakeBstr(NthDevice(count)), 1, name.put()) == S_OK) &&
           accessor_->XMLGet(MakeBstr(NthDevice(count + 1)), 1, name.put()) == S_FALSE;
}

void PortMapCore::IndexAppended() {
    if (!index_ || !index_->usable || !index_->oneList) return DropIndex();
    const size_t count = index_->devices.size();
    qv::Bstr read;
    // What was appended may be no device.
    if (!DevicesAre(count + 1) || accessor_->XMLGet(MakeBstr(EntriesPath(NthDevice(count + 1))), 1 | 8, read.put()) != S_OK ||
        !ReadEntries(read.view(), count, *index_) || index_->devices.size() != count + 1)
        return DropIndex();
    if (index_->devices.back().find(u"<Device", 1) != std::u16string::npos) index_->onlyDevices = false;
    indexFollows_ = true;
}

void PortMapCore::IndexReplaced(size_t at) {
    if (!index_ || !index_->usable || !index_->oneList || at >= index_->devices.size()) return DropIndex();
    TakePlace(index_->byPortId, at, false);
    TakePlace(index_->byName, at, false);
    index_->ids[at].clear();
    qv::Bstr read;
    if (!DevicesAre(index_->devices.size()) ||
        accessor_->XMLGet(MakeBstr(EntriesPath(NthDevice(at + 1))), 1 | 8, read.put()) != S_OK ||
        !ReadEntries(read.view(), at, *index_) || index_->devices.size() != index_->ids.size())
        return DropIndex();
    if (index_->devices[at].find(u"<Device", 1) != std::u16string::npos) index_->onlyDevices = false;
    indexFollows_ = true;
}

void PortMapCore::IndexRemoved(size_t at) {
    if (!index_ || !index_->usable || !index_->oneList || at >= index_->devices.size()) return DropIndex();
    TakePlace(index_->byPortId, at, true);
    TakePlace(index_->byName, at, true);
    index_->devices.erase(index_->devices.begin() + static_cast<std::ptrdiff_t>(at));
    index_->ids.erase(index_->ids.begin() + static_cast<std::ptrdiff_t>(at));
    indexFollows_ = true;
}

PortMapCore::Matches PortMapCore::LocatePortId(std::u16string_view portId) {
    if (!index_) {
        // Building the index costs about ten lookups by path: a document
        // that is read for a few lookups only is searched by path.
        constexpr int kPathLookups = 8;
        if (pathLookups_ < kPathLookups) {
            ++pathLookups_;
            return Matches{true, nullptr};
        }
        BuildIndex();
    }
    if (!index_->usable) return Matches{true, nullptr};
    auto it = index_->byPortId.find(std::u16string(portId));
    return Matches{false, it == index_->byPortId.end() ? nullptr : &it->second};
}

HRESULT PortMapCore::MatchesText(const Matches& found, std::u16string_view portId, qv::Bstr& out) {
    if (found.byPath) return accessor_->XMLGet(MakeBstr(DevicePath(portId)), 8, out.put());
    if (!found.places) {
        out = qv::Bstr();
        return S_FALSE;
    }
    std::u16string text;
    for (size_t i : *found.places) {
        if (!text.empty()) text += kDelimiter;
        text += index_->devices[i];
    }
    out = MakeBstr(text);
    return S_OK;
}

HRESULT PortMapCore::FindByPortId(std::u16string_view portId, qv::Bstr& out) {
    return MatchesText(LocatePortId(portId), portId, out);
}

}  // namespace portmap
