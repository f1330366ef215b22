// The client of the support server: one request per call, posted over
// HTTPS with verified TLS to the address the machine's settings name, its
// reply read and checked. The server's public key is never asked for:
// solutions are checked with the key the installation pins.
#pragma once
#include <string>
#include "ServerMessages.h"

namespace solutions {

struct ServerSettings {
    static constexpr char16_t kKey[] = u"SOFTWARE\\Corvanne\\Aurnell";
    static constexpr char kDefaultUrl[] = "https://support.aurnell.corvanne.invalid/yox/YoxRequestListener";

    std::string url = kDefaultUrl;
    std::string caFile;  // the TLS authority; empty: the system's
    Credentials credentials;
    long connectMs = 30000, idleMs = 30000, totalMs = 120000;
    size_t cap = 16u << 20;  // the largest reply taken

    // HKLM kKey: SupportServerUrlDefault, SupportServerCAFile,
    // SupportServerUserName, SupportServerPassword; what is missing keeps
    // its default.
    static ServerSettings FromMachine();
};

class SupportServer {
public:
    enum Status { kReply = 0, kError = 1, kFailed = 2 };

    explicit SupportServer(ServerSettings settings) : settings_(std::move(settings)) {}

    // The catalogue for a model ("NONE" for none) since fromDate (empty:
    // all). The metrics manager's stored events go with it and are cleared
    // once the server says it processed them.
    Status GetCatalogue(const std::u16string& os, const std::u16string& language, const std::u16string& model,
                        const std::u16string& application, const std::u16string& fromDate, CatalogueReply& reply,
                        ErrorReply& error) const;
    // One solution, its checksum verified (the signature is the caller's).
    Status GetSolution(const std::u16string& id, SolutionReply& reply, ErrorReply& error) const;

private:
    template <class Reply> Status Post(const Request& request, Reply& reply, ErrorReply& error) const;
    ServerSettings settings_;
};

}  // namespace solutions
