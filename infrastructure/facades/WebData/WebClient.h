// The work of the web client: completing an address with a device service's
// URI, one HTTP(S) exchange in the open/write/read/close steps, and the
// direct-connect call over a device stream on a worker thread. The answer's
// text is decoded by its charset. Used by one thread at a time; a direct
// call's worker keeps its own state and ends before the call returns. Only
// hosts that device content may reach are asked, redirects included
// (CheckDeviceHost), at the addresses the check found.
#pragma once
#include <optional>
#include <string>
#include "com/com.h"
#include "net/http.h"

namespace webdata {

class WebClient {
public:
    WebClient();
    ~WebClient();
    WebClient(const WebClient&) = delete;
    WebClient& operator=(const WebClient&) = delete;

    // Get and Post; postData null for none. *result: the answer's text or null.
    HRESULT Call(IUnknown* service, std::u16string_view address, const std::u16string* postData, bool get, BSTR* result);
    // E_ACCESSDENIED for a host that device content may not reach, before any connection
    // (ReadHTTP gives it for a redirect to such a host).
    HRESULT OpenHTTP(std::u16string_view address, const std::string* body = nullptr);
    HRESULT WriteHTTP(std::u16string_view data, ULONG length);
    // The next piece of the answer's text (*more false and no piece at the end).
    HRESULT ReadHTTP(std::u16string* piece, bool* more);
    HRESULT CloseHTTP();

    // A complete address: "scheme://..." as it is, else joined to the service's URI with one "/".
    static bool GetFullURL(IUnknown* service, std::u16string& address);
    // The direct-connect call: the answer's text, or none (no answer within waitMs, no stream, a failed request).
    // A call that waited waitMs returns once its worker's current read ends.
    static std::optional<std::u16string> HttpCall(std::u16string_view address, const std::u16string* postData, unsigned waitMs);
    static bool IsDirectAddress(std::u16string_view address);

private:
    struct Exchange;
    std::u16string verb_ = u"POST";
    Exchange* open_ = nullptr;
};

}  // namespace webdata
