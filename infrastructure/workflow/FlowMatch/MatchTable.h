// The match table: for every installed workflow description, the device
// models and connection types it serves and the device addresses matched
// to it; stored as the WFDMatches document, version "2.1", and rebuilt from
// the entries of the description archive.
#pragma once
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include "IArchives.h"
#include "com/object.h"
#include "common/NonCopyable.h"
#include "xml/msxml.h"

namespace flowmatch {

// Trailing blanks removed, other blanks turned into "_".
std::u16string Normalise(std::u16string_view text);
// Only a to z change.
std::u16string Upper(std::u16string_view text);

// Where the installed descriptions are: the folder registered under HKLM
// "SOFTWARE\Corvanne\Tessaly\WFDMatch\TargetURL", followed by "\WFD".
std::u16string DescriptionLocation();

struct ConnectionTypeInfo {
    bool raw = false;
    std::u16string name;
    std::u16string addressType;  // a text the device address must contain; empty: any
};

struct Service {
    std::u16string id;
    std::map<std::u16string, ConnectionTypeInfo> connectionTypes;
    std::vector<std::u16string> modelNames;  // normalised, upper case
    std::vector<std::u16string> addresses;

    std::u16string toXML() const;
    // Appends what the Service element holds; throws CPException when it
    // lacks its id or a connection type its name.
    void fromXML(IXMLDOMNode* element);
    bool HasModel(std::u16string_view model) const;
    bool HasAddress(std::u16string_view address) const;
    void AddAddress(std::u16string_view address) { addresses.emplace_back(address); }
    bool IsAddressTypeValid(const std::u16string& connectionType, std::u16string_view address) const;
    bool IsRaw(const std::u16string& connectionType) const;
};

struct WFD {
    std::u16string alias, fullPath;
    Service service;

    std::u16string toXML() const;
    void fromXML(IXMLDOMNode* element);
};

struct MatchKey {
    std::u16string serviceID, serviceAddress, model, connectionType, address;
    std::u16string description;  // the found record's full path
    bool notFound = true;
    bool addressTypeValid = true;

    // Splits "id/model/type/address" at runs of "/".
    static MatchKey Parse(std::u16string_view serviceAddress);
};

// The scan of the description archive.
class WFDLookup : qv::NonCopyable {
public:
    enum UrlKind { File = 1, Http, Https, Other };
    // Throws the failure when no secured archive can be made.
    WFDLookup();

    // Recorded only: the descriptions are always read from their location.
    void SetURL(std::u16string_view url);
    UrlKind Kind() const { return kind_; }
    const std::u16string& Location() const { return location_; }

    // Fills the entries with the archive's descriptions (entry id twice).
    void GetAll();
    const std::vector<std::pair<std::u16string, std::u16string>>& Entries() const { return entries_; }

private:
    qv::ComPtr<ISecuredArchive> archive_;
    UrlKind kind_ = File;
    std::u16string location_;
    std::vector<std::pair<std::u16string, std::u16string>> entries_;
    std::map<std::u16string, std::u16string> found_;
};

class Matches {
public:
    std::vector<WFD> records;  // lookups take the first hit

    std::u16string toXML() const;
    // False, the table unchanged, when the text does not parse.
    bool fromXML(std::u16string_view text);
    void Build(WFDLookup& lookup, bool addAll);
    // The table built again from the installed descriptions, each alias
    // keeping the addresses matched to it; unchanged when the build fails.
    void Rebuild(WFDLookup& lookup);
    // Inputs normalised, model and type upper case; appends a new address
    // to the found service.
    MatchKey Lookup(const std::u16string& model, const std::u16string& address, const std::u16string& connectionType);
    // Throws std::out_of_range "WFD not found".
    WFD FindByModel(std::u16string_view model) const;
    bool FindServiceByModel(std::u16string_view model, Service& out) const;

private:
    using KeptAddresses = std::map<std::u16string, std::vector<std::u16string>>;
    // Adds each alias's kept addresses its record does not list yet.
    void Keep(const KeptAddresses& kept);
};

// Reads one stream of the archive under its own lock.
HRESULT ReadStream(ISecuredArchive* archive, std::u16string_view id, ULONG options, std::u16string& text);
HRESULT WriteStream(ISecuredArchive* archive, std::u16string_view id, std::u16string_view text, ULONG options);

}  // namespace flowmatch
