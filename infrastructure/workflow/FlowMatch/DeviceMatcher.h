// The plain matching component: the match table kept in the per-user
// secured archive "WFDMatchesArchive" (stream "Matches"), the lookups of
// devices in it, and the registration of matched devices with the
// description manager.
//
// Apartment-threaded: one thread at a time calls an object; the named
// mutex orders the loads of all objects and processes.
#pragma once
#include <memory>
#include <string>
#include "IArchives.h"
#include "MatchTable.h"
#include "common/NonCopyable.h"
#include "common/cpMutex.h"

namespace flowmatch {

struct Match {
    std::u16string serviceID, serviceAddress;
};

class DeviceMatcher : qv::NonCopyable {
public:
    // Throws the failure when the archive cannot be made or opened.
    DeviceMatcher();

    // S_OK a match, S_FALSE none, E_NOINTERFACE a match whose address lacks
    // the required address type, E_FAIL a failure.
    HRESULT IsDeviceRegistered(std::u16string_view model, std::u16string_view address, std::u16string_view type,
                               Match& out);
    HRESULT HasDeviceModelMatch(std::u16string_view model, std::u16string_view address, std::u16string_view type,
                                Match& out);
    HRESULT HasDeviceClassMatch(std::u16string_view model, std::u16string_view address, std::u16string_view type,
                                Match& out);
    HRESULT UpdateMatchInfo(std::u16string_view url);
    // S_OK when the connection type of the service address is a raw one.
    HRESULT GetRawDeviceInfo(std::u16string_view serviceAddress);

    const Matches& Table() const { return matches_; }

private:
    HRESULT LoadMatches();
    HRESULT SaveMatches();
    bool ExistMatches() { return LoadMatches() == S_OK; }
    bool CreateMatches();
    // The stored table, built from the descriptions when none is stored.
    bool EnsureMatches();
    HRESULT LookupModel(std::u16string_view model, std::u16string_view address, std::u16string_view type, Match& out);
    HRESULT LookupClass(std::u16string_view model, std::u16string_view address, std::u16string_view type, Match& out);
    HRESULT RegisterOnDescriptionManager(const std::u16string& model, const std::u16string& address,
                                         const std::u16string& type, const std::u16string& description);

    qv::ComPtr<ISecuredArchive> archive_;
    Matches matches_;
    WFDLookup lookup_;
    std::unique_ptr<CPMutex> mutex_;
};

}  // namespace flowmatch
