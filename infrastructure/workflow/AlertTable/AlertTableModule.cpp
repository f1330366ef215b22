// qvliAlertTable: "RADIZ.AlertMap", IAlertMap over the plain AlertCatalog.
// Apartment-threaded; the object's own timed lock orders loading and lookups.
#include <chrono>
#include <mutex>
#include "AlertCatalog.h"
#include "AlertMap.h"
#include "com/module.h"
#include "common/Component.h"
#include "common/PlatformServices.h"

namespace alerttable {
namespace {

const qv::ErrorSource kErrors{u"RADIZ.AlertMap", &IID_IAlertMap, 1, {}};
// The longest a caller waits for another thread's load or lookup on the same object before the
// call fails.
constexpr auto kLockWait = std::chrono::milliseconds(1000);
constexpr char kSettingsKey[] = "SOFTWARE\\Corvanne\\Tessaly\\AlertMap";
constexpr char kDataFolder[] = "DataFolder";

const qv::Boundary kBoundary{
    .to = qv::FailureTo::ErrorObject,
    .errors = &kErrors,
    .entry = qv::kEnteringLine,
    .exit = qv::kExitingLine,
    .thrown = {.from = qv::CodeFrom::ThrownFailed},
    .outOfMemory = qv::FailureCase{.code = E_OUTOFMEMORY},
};

// The data folder the setting names, else the folder of this library, where
// the catalogue is installed; never the hosting program's folder.
std::u16string CatalogueFile() {
    std::u16string folder = qv::ToUtf16(RegistryGetString(kSettingsKey, kDataFolder, "", HKEY_LOCAL_MACHINE));
    if (folder.empty()) {
        // This function's address lies inside the library, which is how its path is found instead
        // of the host program's.
        folder = qv::ModulePathOf(reinterpret_cast<const void*>(&CatalogueFile));
        size_t cut = folder.find_last_of(u"\\/");
        folder = cut == std::u16string::npos ? std::u16string() : folder.substr(0, cut);
    }
    // Removes one trailing separator, so a setting of "D:\Data\" and one of "D:\Data" both lead to
    // "D:\Data/wss_alerts.xml".
    if (!folder.empty() && (folder.back() == u'/' || folder.back() == u'\\')) folder.pop_back();
    return folder + u"/wss_alerts.xml";
}

class CAlertMap final : public qv::ComObject<CAlertMap, qv::DispatchImpl<CAlertMap, IAlertMap>> {
public:
    QV_DECL_IAlertMap

private:
    // Private, so outside code cannot delete the object and its lifetime is left to the reference
    // count.
    ~CAlertMap() override = default;
    // Returns the lock by move. The caller must keep it in a named variable, as a discarded result
    // would release the mutex at once. A timeout throws E_FAIL with the given text, so holding the
    // result means owning the lock.
    std::unique_lock<std::timed_mutex> Hold(const char* timeout) {
        std::unique_lock<std::timed_mutex> hold(lock_, kLockWait);
        if (!hold.owns_lock()) throw CPException(timeout, E_FAIL);
        return hold;
    }
    static HRESULT Hand(const AlertInfo* found, BSTR* id, BSTR* category, BSTR* severity) {
        // The outputs stay unwritten when nothing is found. S_FALSE passes a SUCCEEDED test, so
        // callers have to compare with S_OK before reading them.
        if (!found) return S_FALSE;
        // All three copies exist before the first output is written, so an exception while copying
        // cannot leave the caller with only some of the strings.
        qv::Bstr i(found->id), c(found->category), s(found->severity);
        *id = i.detach();
        *category = c.detach();
        *severity = s.detach();
        return S_OK;
    }

    std::timed_mutex lock_;
    AlertCatalog catalog_;
    qv::ObjectLog log_{"RADIZ.AlertMap"};
};

// Lookups made before a successful Init search an empty catalogue and return S_FALSE, just as for
// an unknown alert.
HRESULT CAlertMap::Init() {
    return qv::Guard(kBoundary, "CAlertMap::Init", [&] {
        if (!catalog_.Empty()) return S_OK;
        const std::u16string file = CatalogueFile();
        auto hold = Hold("Timeout creating alert map");
        try {
            catalog_.Load(file);
        } catch (const CPException& e) {
            // A missing or malformed catalogue is logged and reported as S_FALSE, and the object
            // remains usable with no entries. Other codes, such as a parser that could not be
            // created, go on to Guard.
            if (e.code() != S_FALSE) throw;
            QV_LOG(1, qv::kCPExceptionLine, "CAlertMap::Init", 1u, e.what());
            return S_FALSE;
        }
        return S_OK;
    });
}

HRESULT CAlertMap::GetAlert(BSTR group, BSTR groupIndex, BSTR code, BSTR location, BSTR severityLevel,
                            BSTR trainingLevel, BSTR* ID, BSTR* Category, BSTR* Severity) {
    return qv::Guard(kBoundary, "CAlertMap::GetAlert", [&] {
        if (!ID || !Category || !Severity) return E_FAIL;
        // Held until the strings are copied, because Find returns a pointer into catalog_ and not
        // a copy.
        auto hold = Hold("Timeout getting alert information");
        return Hand(catalog_.Find(qv::View(group), qv::View(groupIndex), qv::View(code), qv::View(location),
                                  qv::View(severityLevel), qv::View(trainingLevel)),
                    ID, Category, Severity);
    });
}

HRESULT CAlertMap::GetZavAlert(BSTR ZAVID, BSTR* ID, BSTR* Category, BSTR* Severity) {
    return qv::Guard(kBoundary, "CAlertMap::GetZavAlert", [&] {
        if (!ID || !Category || !Severity) return E_FAIL;
        auto hold = Hold("Timeout getting alert information");
        // The id alone selects the alert; its location pattern and levels play no part.
        return Hand(catalog_.FindZav(qv::View(ZAVID)), ID, Category, Severity);
    });
}

const qv::ClassEntry kClasses[] = {
    {QV_CLASS_AlertMap, .threading = qv::Threading::Apartment, .create = &CAlertMap::CreateInstance,
     .flags = qv::kAppId | qv::kProgrammable | qv::kTypeLib},
};

}  // namespace
}  // namespace alerttable

QV_MODULE(.name = u"qvliAlertTable", .classes = alerttable::kClasses, .appId = &APPID_AlertMapApp,
          .appName = u"AlertMap", .typeLib = &LIBID_AlertMapLib)
