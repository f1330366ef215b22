// A private CUPS scheduler for tests: Debian's cupsd in the foreground on
// 127.0.0.1:<free port>, with its own configuration, spool, cache and state
// folders below a fresh temporary folder, and backends from a private
// ServerBin (the system's socket and ipp backends, and a usb backend that
// takes the job and reports success, so no device is needed).
//
// cupsd runs unprivileged: as the test's user, or, when the test runs as
// root, as "nobody" (cupsd as root would want to own system folders and run
// backends as another user). The command-line tools (lpadmin, lp) run as the
// same user with CUPS_SERVER pointing at it; Start also sets CUPS_SERVER in
// this process so libcups here talks to it.
#pragma once
#include <sys/types.h>
#include <string>
#include <vector>

namespace qv::test {

class CupsdPeer {
public:
    CupsdPeer() = default;
    ~CupsdPeer() { Stop(); }
    CupsdPeer(const CupsdPeer&) = delete;
    CupsdPeer& operator=(const CupsdPeer&) = delete;
    // False with *error set when cupsd is missing or does not come up in 15 s.
    bool Start(std::string* error);
    // Stops cupsd (TERM, then KILL after 5 s), removes the folder and
    // restores CUPS_SERVER.
    void Stop();
    int port() const { return port_; }
    std::string server() const { return "127.0.0.1:" + std::to_string(port_); }
    const std::string& folder() const { return folder_; }
    // Runs a CUPS tool (argv[0] found on PATH) as cupsd's user with a time-out
    // of 20 s; returns its exit code, output (stdout and stderr) into *output.
    int Run(const std::vector<std::string>& argv, std::string* output = nullptr);
    // Writes a small PPD whose NickName is makeAndModel; returns its path.
    std::string WritePpd(const std::string& makeAndModel);
    // lpadmin -p name -E -v uri -P <ppd of makeAndModel>; true on success.
    bool AddQueue(const std::string& name, const std::string& uri, const std::string& makeAndModel,
                  std::string* output = nullptr);

private:
    pid_t pid_ = -1;
    int port_ = 0;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool dropped_ = false;
    std::string folder_;
    std::string previousServer_;
    bool hadServer_ = false;
    int ppds_ = 0;
};

}  // namespace qv::test
