#include "DeviceCatalog.h"

#include "common/CPComPtr.h"
#include "common/CPException.h"
#include "common/ComGuard.h"
#include "common/ComText.h"
#include "common/Logging.h"
#include "common/NonCopyable.h"
#include "common/PlatformServices.h"
#include "common/XMLDomHelpers.h"
#include "common/XmlText.h"

namespace flowcatalog {
namespace {

using qv::MakeBstr;

constexpr ULONG kLockTimeoutMs = 64000;
constexpr char16_t kStream[] = u"Devices";
// Where a stored list that does not parse is kept, so no device is lost unseen.
constexpr char16_t kAsideStream[] = u"Devices.unreadable";
constexpr char kMutexName[] = "RADIZ.WFDescriptionManager@248";
constexpr char kTargetKey[] = "SOFTWARE\\Corvanne\\Tessaly\\WFDMatch\\TargetURL";
constexpr ULONG kDescriptionOptions = 7;

// Every failure answers E_FAIL.
constexpr qv::FailureCase kThrown{.line = qv::kCPExceptionLine, .showThrown = true};
constexpr qv::FailureCase kInitOther{.line = "Init(): Couldn't create devices.xml mutext."};
constexpr qv::Boundary kInitBoundary{
    .to = qv::FailureTo::Nowhere,
    .thrown = kThrown,
    .standard = kInitOther,
    .unknown = kInitOther,
};
constexpr qv::Boundary kOperationBoundary{
    .to = qv::FailureTo::Nowhere,
    .thrown = kThrown,
    .standard = {.level = 0, .line = qv::kMappingLine, .args = qv::LineArgs::NameWhatCode,
                 .shown = static_cast<HRESULT>(0x80004401)},
    .unknown = {.level = 0, .line = qv::kUnexpectedLine},
};

std::u16string Upper(std::u16string_view text) {
    std::u16string out(text);
    for (auto& c : out)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return out;
}

// Holds an archive's own lock around one stream access; its result is not
// consulted, as the stream call reports what went wrong.
class ArchiveLock : qv::NonCopyable {
public:
    explicit ArchiveLock(ISecuredArchive* archive) : archive_(archive) { archive_->LockArchive(kLockTimeoutMs); }
    ~ArchiveLock() { archive_->UnlockArchive(); }

private:
    ISecuredArchive* archive_;
};

// One attribute of a Device element; a missing one fails the load.
std::u16string Required(IXMLDOMNode* device, const char16_t* name) {
    if (!qv::dom::SelectSingle(device, std::u16string(u"@") + name))
        throw CPException("Could not load devices file!", E_FAIL);
    return qv::dom::GetAttribute(device, name);
}

std::u16string AfterLastBackslash(const std::u16string& path) {
    size_t at = path.rfind(u'\\');
    return at == std::u16string::npos ? path : path.substr(at + 1);
}

}  // namespace

std::u16string DevicesXml(const std::vector<DeviceEntry>& devices) {
    std::u16string out = u"<Devices version=\"1.5\">";
    for (const auto& d : devices)
        out += u"<Device name='" + qv::EscapeXml(d.name) + u"' path='" + qv::EscapeXml(d.path) + u"' address='" +
               qv::EscapeXml(d.address) + u"' connectionType='" + qv::EscapeXml(d.connectionType) + u"'/>";
    return out + u"</Devices>";
}

std::u16string DescriptionLocation() {
    std::string folder = RegistryGetString(kTargetKey, kTargetKey, "", HKEY_LOCAL_MACHINE);
    if (folder.empty()) folder = RegistryGetString(kTargetKey, "", "", HKEY_LOCAL_MACHINE);
    return qv::ToUtf16(folder) + u"\\WFD";
}

DeviceCatalog::DeviceCatalog() : devicesDelimiter(u";"), propertiesDelimiter(u",") {
    HRESULT hr = qv::CreateByProgId(u"RADIZ.SecuredArchiveMgr", archive_);
    if (FAILED(hr)) {
        QV_LOG(2, "CWFDescriptionMgr::FinalConstruct():could not create SecuredArchive instance");
        throw CPException("could not create SecuredArchive instance", hr);
    }
}

HRESULT DeviceCatalog::Init() {
    if (state_ != State::Created) return S_OK;
    if (!mutex_) mutex_ = std::make_unique<CPMutex>(kMutexName);
    const HRESULT hr = qv::Guard(kInitBoundary, "CWFDescriptionMgr::Init", [&] {
        HRESULT result = S_OK;
        {
            CPMutexLock hold(*mutex_);
            CPWStringBuffer folder = GetAppDataProductFolder();
            result = archive_->put_archive(MakeBstr(folder.str() + u"WFDManagerArchive"));
            if (FAILED(result)) QV_LOG(2, "CWFDescriptionMgr::Init():put_archive failed");
            bool loaded = LoadDevicesFile();
            devices_.clear();
            if (!loaded) throw CPException("Could not load devices file!", E_FAIL);
        }
        state_ = State::Initialised;
        return result;
    });
    if (state_ != State::Initialised) devices_.clear();
    return hr;
}

HRESULT DeviceCatalog::Start() {
    if (state_ != State::Initialised && state_ != State::Stopped) return S_FALSE;
    state_ = State::Started;
    return S_OK;
}

HRESULT DeviceCatalog::Stop() {
    if (state_ != State::Started) return S_FALSE;
    state_ = State::Stopped;
    return S_OK;
}

bool DeviceCatalog::LoadDevicesFile() {
    QV_LOG(3, "Entering LoadDevicesFile()");
    devices_.clear();
    qv::Bstr text;
    HRESULT hr;
    {
        ArchiveLock lock(archive_.get());
        hr = archive_->GetStream(MakeBstr(kStream), 0, text.put());
    }
    if (FAILED(hr)) QV_LOG(2, "CWFDescriptionMgr::LoadDevicesFile(): GetStream failed!");
    else QV_LOG(5, "CWFDescriptionMgr::LoadDevicesFile(): GetStream succeeded! content: %S", text.get());

    qv::ComPtr<IXMLDOMDocument2> doc;
    bool parsed = false;
    if (SUCCEEDED(hr) && !text.view().empty() && SUCCEEDED(qv::CreateByProgId(PROGID_DOMDocument40, doc)))
        parsed = qv::dom::LoadXml(doc.get(), text.view());
    if (!parsed) {
        HRESULT written = S_OK;
        ArchiveLock lock(archive_.get());
        if (SUCCEEDED(hr) && !text.view().empty()) {
            written = archive_->AddStream(MakeBstr(kAsideStream), text.get(), 0);
            if (FAILED(written)) QV_LOG(1, "CWFDescriptionMgr::LoadDevicesFile(): the stored list does not parse and cannot be set aside");
            else QV_LOG(1, "CWFDescriptionMgr::LoadDevicesFile(): the stored list does not parse; set aside as %S", kAsideStream);
        }
        if (SUCCEEDED(written)) written = archive_->AddStream(MakeBstr(kStream), MakeBstr(kEmptyDevicesXml), 0);
        QV_LOG(3, "Exiting LoadDevicesFile()");
        return SUCCEEDED(written);
    }
    const bool current = qv::dom::SelectSingle(doc.get(), u"//Devices[@version=\"1.5\"]") != nullptr;
    auto nodes = qv::dom::SelectNodes(doc.get(), u"//Device");
    for (long i = 0, n = qv::dom::Length(nodes.get()); i < n; ++i) {
        auto device = qv::dom::Item(nodes.get(), i);
        DeviceEntry entry{Required(device.get(), u"name"), Required(device.get(), u"path"),
                          Required(device.get(), u"address"), Required(device.get(), u"connectionType")};
        // An earlier version stored the description's whole file path.
        if (!current) entry.path = AfterLastBackslash(entry.path);
        devices_.push_back(std::move(entry));
    }
    SaveDevicesFile();
    QV_LOG(3, "Exiting LoadDevicesFile()");
    return true;
}

void DeviceCatalog::SaveDevicesFile() {
    QV_LOG(3, "Entering SaveDevicesFile()");
    HRESULT hr;
    {
        ArchiveLock lock(archive_.get());
        hr = archive_->AddStream(MakeBstr(kStream), MakeBstr(DevicesXml(devices_)), 0);
    }
    if (FAILED(hr)) QV_LOG(2, "CWFDescriptionMgr::SaveDevicesFile(): AddStream failed!");
    else QV_LOG(5, "CWFDescriptionMgr::SaveDevicesFile(): AddStream succeeded!");
    QV_LOG(3, "Exiting SaveDevicesFile()");
}

const DeviceEntry* DeviceCatalog::Find(std::u16string_view name, std::u16string_view address,
                                       std::u16string_view type) const {
    QV_LOG(3, "Entering isDeviceInstalled()");
    for (const auto& d : devices_)
        if (d.name == name && d.address == address && d.connectionType == type) return &d;
    return nullptr;
}

template <class Op> HRESULT DeviceCatalog::DeviceOperation(const char* method, Op&& op) {
    if (state_ != State::Started) return S_FALSE;
    if (!mutex_) {
        QV_LOG(1, "Couldn't open devices.xml mutex. Probably component was not initialized...");
        return E_FAIL;
    }
    return qv::Guard(kOperationBoundary, method, [&] {
        CPMutexLock hold(*mutex_);
        HRESULT hr = E_FAIL;
        try {
            if (!LoadDevicesFile()) throw CPException("Could not load devices file!", E_FAIL);
            hr = op();
        } catch (...) {
            devices_.clear();
            throw;
        }
        devices_.clear();
        return hr;
    });
}

HRESULT DeviceCatalog::AddSupportedDevice(BSTR name, BSTR address, BSTR connectionType, BSTR descrFilePath) {
    if (state_ == State::Started && (!name || !address || !connectionType)) return E_FAIL;
    return DeviceOperation("CWFDescriptionMgr::AddSupportedDevice", [&] {
        DeviceEntry entry{Upper(qv::View(name)), std::u16string(qv::View(descrFilePath)),
                          std::u16string(qv::View(address)), Upper(qv::View(connectionType))};
        // Stored as given or not at all: a text the list cannot carry would be
        // read back as another device, or spoil the whole list.
        for (const auto* text : {&entry.name, &entry.path, &entry.address, &entry.connectionType})
            if (!qv::XmlCarries(*text)) {
                QV_LOG(1, "CWFDescriptionMgr::AddSupportedDevice(): a device text holds characters XML cannot carry");
                return E_FAIL;
            }
        if (Find(entry.name, entry.address, entry.connectionType)) return S_FALSE;
        devices_.push_back(std::move(entry));
        SaveDevicesFile();
        return S_OK;
    });
}

HRESULT DeviceCatalog::RemoveSupportedDevice(BSTR name, BSTR address, BSTR connectionType) {
    if (state_ == State::Started && (!name || !address || !connectionType)) return E_FAIL;
    return DeviceOperation("CWFDescriptionMgr::RemoveSupportedDevice", [&] {
        const DeviceEntry* found = Find(Upper(qv::View(name)), qv::View(address), Upper(qv::View(connectionType)));
        if (!found) return E_FAIL;
        devices_.erase(devices_.begin() + (found - devices_.data()));
        SaveDevicesFile();
        return S_OK;
    });
}

HRESULT DeviceCatalog::GetAllEntries(std::u16string& out) {
    return DeviceOperation("CWFDescriptionMgr::GetAllEntries", [&] {
        out.clear();
        for (size_t i = 0; i < devices_.size(); ++i) {
            if (i) out += devicesDelimiter;
            out += devices_[i].name + propertiesDelimiter + devices_[i].address + propertiesDelimiter +
                   devices_[i].connectionType;
        }
        return S_OK;
    });
}

HRESULT DeviceCatalog::QueryEntry(BSTR name, BSTR address, BSTR connectionType, std::u16string& descrFile) {
    if (state_ == State::Started && !name) return E_FAIL;
    return DeviceOperation("CWFDescriptionMgr::QueryEntry", [&] {
        if (!address || !connectionType)
            throw CPException("Incorrect parameters! DeviceName: " + qv::ToUtf8(qv::View(name)) +
                                  " DeviceAddress: " + qv::ToUtf8(qv::View(address)) +
                                  " ConnectionType: " + qv::ToUtf8(qv::View(connectionType)),
                              E_FAIL);
        const DeviceEntry* found = Find(Upper(qv::View(name)), qv::View(address), Upper(qv::View(connectionType)));
        if (!found) {
            QV_LOG(3, "Entry not found !");
            return E_FAIL;
        }
        try {
            qv::ComPtr<ISecuredArchive> descriptions;
            HRESULT hr = qv::CreateByProgId(u"RADIZ.SecuredArchiveMgr", descriptions);
            if (FAILED(hr)) throw CPException("no secured archive", hr);
            descriptions->put_archive(MakeBstr(DescriptionLocation()));
            qv::Bstr text;
            {
                ArchiveLock lock(descriptions.get());
                hr = descriptions->GetStream(MakeBstr(found->path), kDescriptionOptions, text.put());
            }
            if (FAILED(hr)) {
                QV_LOG(3, "Could not load description file %S", found->path.c_str());
                return E_FAIL;
            }
            descrFile = text.str();
            return S_OK;
        } catch (const CPException&) {
            throw CPException("An exception was raised by the include process", E_FAIL);
        }
    });
}

}  // namespace flowcatalog
