// The usage-data uploader: the supported devices the data manager knows,
// each one's device document posted over HTTPS to the collection servers,
// and the run the scheduler calls for its main and retry tasks.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include "UploadTypes.h"

namespace tray {

constexpr const char* kKejKey = "SOFTWARE\\Corvanne\\Tessaly\\KEJ";

struct UploaderSettings {
    uint32_t mainLapse = 604800;
    uint32_t errorLapse = 3600;
    uint32_t errorMaxLapse = 86400;
    uint32_t anonymous = 0;
};
// Reads the four settings; missing ones give the defaults, written back.
UploaderSettings ReadUploaderSettings();

// Whether the user agreed to uploads: KEJState set and non-zero. A missing
// value is no agreement and is left for the settings pages to write.
bool UploadsAgreed();

// The servers: the "URL" texts of the installation's server list file,
// else the two default servers. Only https addresses are taken; a file that
// others than its owner may write is not read. False when the defaults
// stand in for the file.
bool ReadServerList(std::vector<std::string>& servers);
// Where that file is: the absolute path the administrator's "ServerList"
// names, else "XMLKejServers.xml" in the installation folder.
std::string ServerListPath();
// The file of the authorities that vouch for the servers, the absolute path
// the administrator's "ServerAuthorities" names; empty for the system's.
std::string ServerAuthorities();

// The request header of the run, from the three Business values.
LONG MakeHeader(std::string& header);

// The body posted for a device document (UTF-8): the serial number replaced
// by a keyed hash of it and the hardware address, hardware addresses
// emptied, the first "io" component removed, form-encoded after
// "XML_string=".
std::string MakePacket(const std::string& document, const std::string& secret);
// The text put in place of a serial number.
std::string SerialHash(const std::string& serial, const std::string& hardwareAddress, const std::string& secret);
// Whether the document says the device collects usage data itself.
bool HasInternalKej(const std::string& document);
// The installation's secret of the keyed hash, made on first use.
std::string InstallationSecret();

// One run's HTTPS exchanges with the servers.
class CZUCommunication {
public:
    // caBundle: the trusted authorities' file; empty for the system's.
    explicit CZUCommunication(std::string caBundle = {}, long timeoutMs = 60000);
    ~CZUCommunication();
    CZUCommunication(const CZUCommunication&) = delete;
    CZUCommunication& operator=(const CZUCommunication&) = delete;
    LONG Open();
    // 0 when the server took the packet (a 2xx answer); the HTTP status of
    // any other answer; 5023 without a session; E_FAIL for an address that
    // is not https; otherwise the transfer's error.
    LONG Send(const std::string& packet, const std::string& url);
    // Why the last send failed.
    const std::string& lastError() const { return why_; }

private:
    std::string caBundle_;
    long timeoutMs_;
    std::string header_;
    void* session_ = nullptr;  // CURL
    std::string why_;
};

// Where devices and their documents come from.
class UploadSource {
public:
    virtual ~UploadSource() = default;
    // The supported devices the data manager knows, in its order.
    virtual HRESULT Devices(UploadDevices& devices) = 0;
    // The device document of one device, as UTF-8.
    virtual HRESULT Document(const UploadDevice& device, std::string& xml) = 0;
};

class CZUScheduler;

class CTTMZunder {
public:
    struct Options {
        std::string caBundle;
        long timeoutMs = 60000;
    };
    CTTMZunder(std::shared_ptr<UploadSource> source, Options options);
    ~CTTMZunder();
    CTTMZunder(const CTTMZunder&) = delete;
    CTTMZunder& operator=(const CTTMZunder&) = delete;

    // Creates the scheduler with this uploader's run as its handler (and a
    // main task due now when none was stored) and starts its thread; throws
    // std::runtime_error when it cannot.
    void Start(unsigned passMs = 60000);
    CZUScheduler* scheduler() { return scheduler_.get(); }

    // Rebuilds the device list, or defers it (0) while a run uploads.
    HRESULT Refresh();
    bool RefreshPending() const { return pending_; }
    // The run of one task: the main task (taskId == mainId) for every device
    // to every server, a retry for its one device to its one server.
    uint32_t Launcher(UploadTasks& tasks, uint32_t taskId, bool mainTask, const UploadTask& task,
                      const UploadDevices& devices);

    // The uploader lock, which every reader of the device list takes.
    std::recursive_mutex& lock() { return lock_; }
    const UploadDevices& devices() const { return devices_; }

private:
    std::shared_ptr<UploadSource> source_;
    Options options_;
    std::recursive_mutex lock_;
    UploadDevices devices_;
    std::atomic<bool> pending_{false};
    std::unique_ptr<CZUScheduler> scheduler_;
};

}  // namespace tray
