/*
 * Reads the server's settings from the registry and runs single exchanges with that server.
 * GetCatalogue and GetSolution each build a request and pass it to Post, which serializes it,
 * sends it and parses the answer into the caller's reply or error object. The status says which
 * object to use: the reply on kReply, the error on kError, neither on kFailed.
 */
#include "SupportServer.h"
#include "HttpClient.h"
#include "base/strconv.h"
#include "com/owners.h"
#include "registry/registry.h"

namespace solutions {

namespace {

// Leaves out untouched when it returns false, which lets FromMachine keep a default. A value that
// is present but empty gives true and an empty text.
bool MachineText(const char16_t* name, std::u16string& out) {
    DWORD size = 0;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, ServerSettings::kKey, name, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS ||
        size < sizeof(char16_t))
        return false;
    std::u16string text(size / sizeof(char16_t), u'\0');
    if (RegGetValueW(HKEY_LOCAL_MACHINE, ServerSettings::kKey, name, RRF_RT_REG_SZ, nullptr, text.data(), &size) != ERROR_SUCCESS)
        return false;
    // The size is in bytes and counts the terminator: "abc" reports 8, so the buffer gets 4 units
    // and is cut here to 3.
    text.resize(std::u16string_view(text.c_str()).size());
    out = std::move(text);
    return true;
}

}  // namespace

ServerSettings ServerSettings::FromMachine() {
    ServerSettings s;
    std::u16string text;
    // An empty address or user name counts as missing, while an empty authority file or password
    // is taken as it stands.
    if (MachineText(u"SupportServerUrlDefault", text) && !text.empty()) s.url = qv::ToUtf8(text);
    if (MachineText(u"SupportServerCAFile", text)) s.caFile = qv::ToUtf8(text);
    if (MachineText(u"SupportServerUserName", text) && !text.empty()) s.credentials.user = text;
    if (MachineText(u"SupportServerPassword", text)) s.credentials.password = text;
    return s;
}

template <class Reply>
SupportServer::Status SupportServer::Post(const Request& request, Reply& reply, ErrorReply& error) const {
    // The HTTP client refuses anything but https and follows redirects only
    // to https on the same host.
    if (settings_.url.rfind("https://", 0) != 0) return kFailed;
    const std::string body = request.Serialize(settings_.credentials);
    if (body.empty()) return kFailed;
    qv::support::HttpClient http(settings_.url);
    http.SetTrustAnchor(settings_.caFile);
    http.SetTimeouts(settings_.connectMs, settings_.idleMs, settings_.totalMs);
    http.SetCap(settings_.cap);
    std::string answer;
    if (!http.Post(body, "text/html; charset=UTF-8", answer)) return kFailed;
    const ReplyDocument doc(answer);
    // Errors are sorted out before the response type is compared, so a server's error is not lost
    // as a type mismatch. An error that cannot be parsed still ends as kFailed.
    if (doc.messageType() == u"error") return error.Parse(doc) ? kError : kFailed;
    if (doc.responseType() != Reply::kType) return kFailed;
    return reply.Parse(doc) ? kReply : kFailed;
}

SupportServer::Status SupportServer::GetCatalogue(const std::u16string& os, const std::u16string& language,
                                                  const std::u16string& model, const std::u16string& application,
                                                  const std::u16string& fromDate, CatalogueReply& reply,
                                                  ErrorReply& error) const {
    // Without a metrics manager the request goes without events.
    qv::ComPtr<IMetricsManager> metrics;
    qv::ComPtr<IEvents> events;
    if (SUCCEEDED(metrics.CoCreateInstance(u"DIZORAZU.MetricsManager", CLSCTX_ALL)))
        metrics->get_Events(nullptr, events.put());
    const CatalogueRequest request(os, language, model, application, fromDate, events.get());
    const Status status = Post(request, reply, error);
    // Comes last because only a parsed reply can confirm the events; after kError or kFailed they
    // stay stored.
    if (status == kReply && metrics && reply.eventLogProcessed) metrics->ClearEvents(nullptr);
    return status;
}

SupportServer::Status SupportServer::GetSolution(const std::u16string& id, SolutionReply& reply, ErrorReply& error) const {
    return Post(SolutionRequest(id), reply, error);
}

}  // namespace solutions
