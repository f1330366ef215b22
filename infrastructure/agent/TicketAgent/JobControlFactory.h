// Chooses, loads and frees the job-control transport library of one device
// service, and makes and destroys its job-control objects through the
// library's maker and demaker. The table "Transports.xml" and the libraries
// come from the installation only: the table from its folder, a library by
// a plain file name from its lib folder. Used on its owner's thread only.
#pragma once
#include <map>
#include <optional>
#include <string>
#include "RmtJobControl.h"
#include "TicketInterfaces.h"
#include "common/NonCopyable.h"
#include "fs/fs.h"

namespace agent {

class JobControlFactory : qv::NonCopyable {
public:
    JobControlFactory();
    ~JobControlFactory();

    // Reads the transport table; throws CPException.
    void Initialize();
    // A new object of the transport the port map records for the address
    // (null when the transport could not allocate one); throws CPException.
    RmtJobControl* Create(const std::string& serviceAddress);
    // Destroys an object through the loaded library's demaker (null allowed).
    void Delete(RmtJobControl* jobControl);
    // Readies an object the loaded library made for the address for another
    // call, through the library's renew; false (the object untouched) when
    // the library has none or the port map now chooses another entry, and
    // whenever the library declines. Never throws.
    bool Renew(RmtJobControl* jobControl, const std::string& serviceAddress);

    // Whether the port map still names the loaded library for the address. Never throws.
    bool StillChosen(const std::string& serviceAddress);

    // The transport type the port map records for the address (empty when none).
    std::u16string checkPortMap(const std::string& serviceAddress);

private:
    void LoadTransportInfo(IXMLSimpleAccessor* accessor);
    void selectBinary(const std::string& serviceAddress);
    void FreeLoaded();
    // Notes the library now loaded as the one the entry chooses.
    void Selected(const std::u16string& entry, const std::u16string& key);

    std::u16string m_DllName;
    HMODULE module_ = nullptr;
    // The loaded library's exports, looked up once per load.
    RmtMakerFn maker_ = nullptr;
    RmtDemakerFn demaker_ = nullptr;
    RmtRenewFn renew_ = nullptr;  // optional
    std::string m_DllPath;
    std::u16string networkMapping_;
    std::string libraryFolder_;
    std::map<std::u16string, std::u16string> dlls_;
    std::string transportsFolder_;
    // The port map's answer for the one address this factory serves, kept
    // while the stored map's change count stays what it was before the
    // query, so that a new object does not cost a query.
    std::string knownAddress_;
    std::u16string knownEntry_;
    std::optional<uint32_t> knownCount_;
    bool known_ = false;
    // The last library chosen, by the port map's entry it was chosen for.
    std::u16string selectedEntry_, selectedKey_;
    bool selected_ = false;
    bool comInitialised_ = false;
};

// The port-map query: S_OK once the device's service list could be walked
// (transport set from the first service whose address is exactly the
// searched one, empty when none is); a failing step's HRESULT otherwise.
HRESULT GetTransportTypeFromPortMapData(const std::string& serviceAddress, std::u16string& transport);

// Whether a table's library name is a plain file name (no folder in it).
bool IsPlainLibraryName(std::u16string_view name);

}  // namespace agent
