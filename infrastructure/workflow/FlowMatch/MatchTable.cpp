/*
 * Turns the workflow descriptions of a secured archive into a table of services and finds the
 * service for a device's model and connection type. Build has WFDLookup list the archive's
 * entries, then reads each one into a record; toXML and fromXML carry the table to and from its
 * stored text. Lookup also changes the table, since it adds the device's address to the service it
 * finds. For that reason Rebuild, and fromXML on a table of another version, collect the addresses
 * by alias and merge them into the newly built records. Names are compared exactly, so model texts
 * must come in the form Service::fromXML stores.
 */
#include "MatchTable.h"

#include <algorithm>
#include <stdexcept>
#include "ServiceAddress.h"
#include "common/CPComPtr.h"
#include "common/CPException.h"
#include "common/ComText.h"
#include "common/Logging.h"
#include "common/PlatformServices.h"
#include "common/XMLDomHelpers.h"
#include "common/XmlText.h"

namespace flowmatch {
namespace {

using qv::MakeBstr;

constexpr ULONG kLockTimeoutMs = 64000;
constexpr ULONG kDescriptionOptions = 7;
constexpr char kTargetKey[] = "SOFTWARE\\Corvanne\\Tessaly\\WFDMatch\\TargetURL";

// Makes a new archive object on each call and reads the location anew, so WFDLookup and Build work
// on separate objects.
qv::ComPtr<ISecuredArchive> DescriptionArchive() {
    qv::ComPtr<ISecuredArchive> archive;
    HRESULT hr = qv::CreateByProgId(u"RADIZ.SecuredArchiveMgr", archive);
    if (FAILED(hr)) throw CPException("could not create SecuredArchive instance", hr);
    archive->put_archive(MakeBstr(DescriptionLocation()));
    return archive;
}

// The parsed document of a text; null when it does not parse.
qv::ComPtr<IXMLDOMDocument2> Parse(std::u16string_view text) {
    qv::ComPtr<IXMLDOMDocument2> doc;
    HRESULT hr = qv::CreateByProgId(PROGID_DOMDocument40, doc);
    if (FAILED(hr)) throw CPException("Failed to create xml document", hr);
    // A text that does not parse is a null answer, while a DOM that cannot be made throws, so a
    // caller can tell bad content from a missing component.
    if (!qv::dom::LoadXml(doc.get(), text)) return nullptr;
    return doc;
}

// The named attribute's text; a missing one fails the read.
std::u16string Required(IXMLDOMNode* element, const char16_t* name) {
    // The probe asks whether the attribute is there, not whether it holds anything: id='' passes.
    if (!qv::dom::SelectSingle(element, std::u16string(u"@") + name))
        throw CPException(qv::ToUtf8(std::u16string(u"missing attribute ") + name), E_FAIL);
    return qv::dom::GetAttribute(element, name);
}

// The node is held by a temporary that ends with the call to f, so f must take its own reference
// if it keeps the node.
template <class F> void EachNode(IXMLDOMNode* base, std::u16string_view xpath, F&& f) {
    auto nodes = qv::dom::SelectNodes(base, xpath);
    for (long i = 0, n = qv::dom::Length(nodes.get()); i < n; ++i) f(qv::dom::Item(nodes.get(), i).get());
}

template <class F> decltype(auto) Locked(ISecuredArchive* archive, F&& f) {
    archive->LockArchive(kLockTimeoutMs);
    // The destructor runs once f's result is made, or when f throws, so the lock covers the whole
    // of f and no path leaves without unlocking.
    struct Unlock {
        ISecuredArchive* a;
        ~Unlock() { a->UnlockArchive(); }
    } unlock{archive};
    return f();
}

// A description's record; throws when its Service cannot be read.
bool ReadDescription(ISecuredArchive* archive, const std::u16string& name, const std::u16string& path, WFD& out) {
    std::u16string text;
    // False means the entry is unreadable or no XML, which the caller passes over without a log
    // line; a missing Service throws instead and gets logged.
    if (FAILED(ReadStream(archive, name, kDescriptionOptions, text))) return false;
    auto doc = Parse(text);
    if (!doc) return false;
    out.alias = name;
    out.fullPath = path;
    // Takes the first Service at any depth under the root. By now the alias and path are set, so
    // after a throw the record is half filled and has to be dropped, as Build does.
    auto service = qv::dom::SelectSingle(doc.get(), u"/WorkflowSynthesizer//Service");
    if (!service) throw CPException("no Service element", E_FAIL);
    out.service.fromXML(service.get());
    return true;
}

}  // namespace

HRESULT ReadStream(ISecuredArchive* archive, std::u16string_view id, ULONG options, std::u16string& text) {
    qv::Bstr out;
    HRESULT hr = Locked(archive, [&] { return archive->GetStream(MakeBstr(id), options, out.put()); });
    // On failure the caller's text stays as it was.
    if (SUCCEEDED(hr)) text = out.str();
    return hr;
}

HRESULT WriteStream(ISecuredArchive* archive, std::u16string_view id, std::u16string_view text, ULONG options) {
    return Locked(archive, [&] { return archive->AddStream(MakeBstr(id), MakeBstr(text), options); });
}

std::u16string Normalise(std::u16string_view text) {
    // For an empty or all-blank text the search gives npos, and npos + 1 wraps to 0, so the result
    // is empty. "AB 12  " becomes "AB_12"; a leading blank is not trimmed but becomes "_".
    std::u16string out(text.substr(0, text.find_last_not_of(u' ') + 1));
    std::replace(out.begin(), out.end(), u' ', u'_');
    return out;
}

std::u16string Upper(std::u16string_view text) {
    std::u16string out(text);
    for (auto& c : out)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return out;
}

std::u16string DescriptionLocation() {
    std::string folder = RegistryGetString(kTargetKey, kTargetKey, "", HKEY_LOCAL_MACHINE);
    // The second read is made when the first gives nothing. If both give nothing, the location is
    // just "\WFD".
    if (folder.empty()) folder = RegistryGetString(kTargetKey, "", "", HKEY_LOCAL_MACHINE);
    return qv::ToUtf16(folder) + u"\\WFD";
}

// --- Service and WFD ---------------------------------------------------------

std::u16string Service::toXML() const {
    using qv::EscapeXml;
    // Attribute values stand in single quotes here, so the escaping has to cover the apostrophe
    // too.
    std::u16string out = u"<Service id='" + EscapeXml(id) + u"'>";
    // Names that came from ClassName elements are written as ModelName as well; fromXML puts both
    // into the same list, so nothing is lost on the way back.
    for (const auto& m : modelNames) out += u"<ModelName>" + EscapeXml(m) + u"</ModelName>";
    for (const auto& a : addresses) out += u"<Address>" + EscapeXml(a) + u"</Address>";
    for (const auto& [name, info] : connectionTypes)
        out += u"<ConnectionType name='" + EscapeXml(name) + u"' raw='" + (info.raw ? u"true" : u"false") +
               u"' addressType='" + EscapeXml(info.addressType) + u"'/>";
    return out + u"</Service>";
}

void Service::fromXML(IXMLDOMNode* element) {
    // Read first, so an element without an id throws before anything has been appended.
    id = Required(element, u"id");
    // Class names are matched like model names and come after them in the list. "Abc 20 " is
    // stored as "ABC_20", the form HasModel expects.
    for (const char16_t* path : {u".//ModelName", u".//ClassName"})
        EachNode(element, path, [&](IXMLDOMNode* n) { modelNames.push_back(Normalise(Upper(qv::dom::Text(n)))); });
    EachNode(element, u".//Address", [&](IXMLDOMNode* n) { addresses.push_back(qv::dom::Text(n)); });
    // Direct children only, unlike the names and addresses above, which are taken at any depth.
    EachNode(element, u"./ConnectionType", [&](IXMLDOMNode* n) {
        ConnectionTypeInfo info;
        info.name = Required(n, u"name");
        // Nothing but the exact text "true" counts; "True", "1" or a missing attribute gives
        // false.
        info.raw = qv::dom::SelectSingle(n, u"@raw") && qv::dom::GetAttribute(n, u"raw") == u"true";
        info.addressType = qv::dom::GetAttribute(n, u"addressType");
        // When a name is repeated, emplace keeps the first entry.
        connectionTypes.emplace(info.name, info);
    });
}

bool Service::HasModel(std::u16string_view model) const {
    return std::find(modelNames.begin(), modelNames.end(), model) != modelNames.end();
}

bool Service::HasAddress(std::u16string_view address) const {
    return std::find(addresses.begin(), addresses.end(), address) != addresses.end();
}

// An unknown connection type or an empty addressType puts no limit on the address. Otherwise the
// text may stand anywhere in it, with case counting: "usb" accepts "dev/usb/1" but not
// "dev/USB/1".
bool Service::IsAddressTypeValid(const std::u16string& connectionType, std::u16string_view address) const {
    auto it = connectionTypes.find(connectionType);
    if (it == connectionTypes.end() || it->second.addressType.empty()) return true;
    return address.find(it->second.addressType) != std::u16string_view::npos;
}

bool Service::IsRaw(const std::u16string& connectionType) const {
    auto it = connectionTypes.find(connectionType);
    return it != connectionTypes.end() && it->second.raw;
}

std::u16string WFD::toXML() const {
    return u"<WFD alias='" + qv::EscapeXml(alias) + u"' fullpath='" + qv::EscapeXml(fullPath) + u"'>" +
           service.toXML() + u"</WFD>";
}

void WFD::fromXML(IXMLDOMNode* element) {
    alias = Required(element, u"alias");
    fullPath = Required(element, u"fullpath");
    // The leading dot keeps the search inside this element. With "//Service" it would start at the
    // document root, and every record would get the first Service of the table.
    auto s = qv::dom::SelectSingle(element, u".//Service");
    if (!s) throw CPException("no Service element", E_FAIL);
    service.fromXML(s.get());
}

// "7/MX_20//net/host/x" gives the ID "7", the model "MX_20", the type "net" and the address
// "host". The loop stops after four fields, so "/x" is dropped.
MatchKey MatchKey::Parse(std::u16string_view serviceAddress) {
    MatchKey key;
    std::u16string* fields[] = {&key.serviceID, &key.model, &key.connectionType, &key.address};
    size_t field = 0, at = 0;
    while (field < 4 && at < serviceAddress.size()) {
        size_t start = serviceAddress.find_first_not_of(u'/', at);
        if (start == std::u16string_view::npos) break;
        // The last field has no slash after it; the min turns npos into the text's size, which
        // also ends the loop.
        size_t end = std::min(serviceAddress.find(u'/', start), serviceAddress.size());
        *fields[field++] = serviceAddress.substr(start, end - start);
        at = end;
    }
    // Says that a text was split, not that a record exists. Fields the text lacks stay empty, even
    // all four for an empty text.
    key.notFound = false;
    return key;
}

// --- WFDLookup -----------------------------------------------------------------

WFDLookup::WFDLookup() : archive_(DescriptionArchive()) {}

void WFDLookup::SetURL(std::u16string_view url) {
    kind_ = Other;
    size_t colon = url.find(u':');
    if (colon == std::u16string_view::npos) return;
    const std::u16string_view scheme = url.substr(0, colon);
    // Case counts, so "HTTP" is Other.
    kind_ = scheme == u"file" ? File : scheme == u"http" ? Http : scheme == u"https" ? Https : Other;
    size_t slash = url.find(u'/');
    if (slash != std::u16string_view::npos) location_ = url.substr(std::min(slash + 2, url.size()));
}

void WFDLookup::GetAll() {
    QV_LOG(5, "%s - Entering", "WFDLookup::GetAll");
    entries_.clear();
    qv::Bstr id;
    archive_->FirstFileId(id.put());
    entries_.emplace_back(id.str(), id.str());
    // An empty id marks the end of the archive.
    while (!id.view().empty()) {
        // The next id gets its own string because the current one is still the input of the same
        // call.
        qv::Bstr next;
        archive_->NextFileId(id, next.put());
        id = std::move(next);
        if (!id.view().empty()) entries_.emplace_back(id.str(), id.str());
    }
    // The archive may hold other streams, so entries that cannot be read, do not parse or have
    // another root element are dropped. Build reads each remaining entry again and must still
    // expect it to fail.
    std::erase_if(entries_, [&](const auto& entry) {
        try {
            std::u16string text;
            if (FAILED(ReadStream(archive_.get(), entry.first, kDescriptionOptions, text))) return true;
            auto doc = Parse(text);
            return !doc || !qv::dom::SelectSingle(doc.get(), u"/WorkflowSynthesizer");
        } catch (const std::exception&) {
            // One bad entry is dropped by itself and does not end the scan.
            return true;
        }
    });
    found_.clear();
    QV_LOG(3, "Collecting all available WFDs");
    for (const auto& [name, path] : entries_) {
        QV_LOG(3, "Found wfd: %S", name.c_str());
        found_[name] = path;
    }
    QV_LOG(5, "%s - Exiting", "WFDLookup::GetAll");
}

// --- Matches -------------------------------------------------------------------

std::u16string Matches::toXML() const {
    // The version must match the one fromXML looks for; if only one is changed, a stored table is
    // no longer read as it stands but built again from the archive.
    std::u16string out = u"<WFDMatches version=\"2.1\">";
    for (const auto& r : records) out += r.toXML();
    return out + u"</WFDMatches>";
}

bool Matches::fromXML(std::u16string_view text) {
    try {
        auto doc = Parse(text);
        if (!doc) {
            QV_LOG(1, "Error in Matches::fromXML");
            return false;
        }
        // Cleared once the text has parsed, which is what keeps the old table when it does not.
        records.clear();
        if (qv::dom::SelectSingle(doc.get(), u"//WFDMatches[@version=\"2.1\"]")) {
            // A damaged record is passed over so the ones after it are not lost.
            EachNode(doc.get(), u"//WFD", [&](IXMLDOMNode* n) {
                WFD record;
                try {
                    record.fromXML(n);
                } catch (const CPException&) {
                    QV_LOG(1, "Error in Matches::fromXML");
                    return;
                }
                records.push_back(std::move(record));
            });
            return true;
        }
        // A table of any other version gives up just its aliases and addresses; the rest comes
        // from the installed descriptions.
        WFDLookup lookup;
        // The records were cleared above, so there is no alias to check against and addAll can be
        // true.
        Build(lookup, true);
        KeptAddresses kept;
        EachNode(doc.get(), u"//WFD", [&](IXMLDOMNode* n) {
            std::vector<std::u16string> addresses;
            EachNode(n, u".//Address", [&](IXMLDOMNode* a) { addresses.push_back(qv::dom::Text(a)); });
            kept.emplace(qv::dom::GetAttribute(n, u"alias"), std::move(addresses));
        });
        Keep(kept);
    } catch (const std::exception&) {
        // A failure caught here is logged and still answers true; false is kept for a text that
        // does not parse.
        QV_LOG(1, "Error in Matches::fromXML");
    }
    return true;
}

void Matches::Build(WFDLookup& lookup, bool addAll) {
    auto archive = DescriptionArchive();
    lookup.GetAll();
    for (const auto& [name, path] : lookup.Entries()) {
        // The check also sees records added earlier in this loop, so with addAll false an id
        // listed twice gives one record.
        if (!addAll && std::any_of(records.begin(), records.end(), [&](const WFD& r) { return r.alias == name; }))
            continue;
        WFD record;
        try {
            if (!ReadDescription(archive.get(), name, path, record)) continue;
        } catch (const std::exception&) {
            QV_LOG(1, "Error building service from WFD. Skiping WFD...");
            continue;
        }
        records.push_back(std::move(record));
    }
}

// Walks the records, not the kept aliases, so addresses of a description that is no longer
// installed are let go.
void Matches::Keep(const KeptAddresses& kept) {
    for (auto& r : records)
        if (auto it = kept.find(r.alias); it != kept.end())
            for (const auto& a : it->second)
                if (!r.service.HasAddress(a)) r.service.AddAddress(a);
}

void Matches::Rebuild(WFDLookup& lookup) {
    KeptAddresses kept;
    for (const auto& r : records) kept.emplace(r.alias, r.service.addresses);
    // Everything is built aside and moved in as the last step, so a throw on the way leaves the
    // current records untouched.
    Matches fresh;
    fresh.Build(lookup, false);
    fresh.Keep(kept);
    records = std::move(fresh.records);
}

MatchKey Matches::Lookup(const std::u16string& model, const std::u16string& address,
                         const std::u16string& connectionType) {
    MatchKey key;
    for (auto& r : records) {
        Service& s = r.service;
        // The first record that serves both the type and the model wins; without one the key goes
        // back as made, with notFound true.
        if (!s.connectionTypes.count(connectionType) || !s.HasModel(model)) continue;
        // Kept as the stored table reads it back, so a device text XML cannot
        // carry is not added again by every lookup.
        const std::u16string stored = qv::XmlSafe(address);
        if (!s.HasAddress(stored)) s.AddAddress(stored);
        key.serviceID = s.id;
        // Built from the address as it was handed in, not from the stored form, which may differ
        // from it.
        key.serviceAddress = workflow::JoinServiceUrn(s.id, workflow::JoinServiceAddress({model, connectionType, address}));
        key.description = r.fullPath;
        key.notFound = false;
        // An address of the wrong kind does not undo the match: the record is still returned, its
        // address has been added, and this flag alone tells the caller.
        key.addressTypeValid = s.IsAddressTypeValid(connectionType, address);
        break;
    }
    return key;
}

WFD Matches::FindByModel(std::u16string_view model) const {
    for (const auto& r : records)
        if (r.service.HasModel(model)) return r;
    throw std::out_of_range("WFD not found");
}

// On false, out is left as it was.
bool Matches::FindServiceByModel(std::u16string_view model, Service& out) const {
    for (const auto& r : records)
        if (r.service.HasModel(model)) {
            out = r.service;
            return true;
        }
    return false;
}

}  // namespace flowmatch
