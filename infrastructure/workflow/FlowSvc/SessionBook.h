// The sessions of one workflow service: who asked (user name, checked
// password), the role and languages granted, and the table of open sessions
// with their idle time-out and bound size.
//
// Roles and credentials come from the installation's settings under HKLM
// "SOFTWARE\Corvanne\Tessaly\WFService": "ServiceAdmin" (REG_SZ) names the
// one account granted that role (the account part of the user name,
// compared ignoring case); the subkey "Credentials" holds one REG_SZ
// value per user name, a salted slow hash "pbkdf2-sha256$<iterations>$
// <salt>$<hash>" (Base64 salt, 32-byte hash). Only a request whose password
// verifies against its user's record may be granted more than "Guest".
// "SessionIdleSeconds" (DWORD, default 1800) ends unused sessions and
// "MaxSessions" (DWORD, default 256) bounds the table.
//
// The service is reached from several threads of the component host, so
// the table takes its own lock.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include "WFService.h"
#include "com/com.h"

namespace flowsvc {

inline constexpr HRESULT kNoJobHandler = static_cast<HRESULT>(0x80004404);

inline constexpr char16_t kSettingsKey[] = u"SOFTWARE\\Corvanne\\Tessaly\\WFService";
inline constexpr char16_t kServiceAdmin[] = u"ServiceAdmin";
inline constexpr char16_t kGuest[] = u"Guest";

// A failure of a session operation: its code and the name the service records.
struct SessionError {
    HRESULT code;
    const char* name;
};

struct SessionSettings {
    std::u16string adminAccount;  // empty: nobody is "ServiceAdmin"
    std::chrono::seconds idle{1800};
    size_t maxSessions = 256;

    static SessionSettings Read();
};

// The account part of a user name: the piece after a domain and "\", as the
// platform's accounts are written ("DOMAIN\user", "\\DOMAIN\user\more").
std::u16string AccountName(std::u16string_view userName);

// Whether password verifies against the stored record of userName; false
// when the user has none or the record is malformed.
bool PasswordVerifies(std::u16string_view userName, std::u16string_view password);
bool RecordMatches(std::string_view record, std::string_view password);

// The granted languages: each language the service supports (in its
// order) that the request names, exactly; empty when none matches or a
// MustSatisfy language is not among them.
struct LanguageRequest {
    std::vector<std::u16string> requested;
    std::optional<std::u16string> mustSatisfy;  // the joined text of every marked one
};
std::optional<std::vector<std::u16string>> GrantLanguages(const std::vector<std::u16string>& supported,
                                                          const LanguageRequest& request);

// What a description offers a service id: its supported languages and the
// default languages of the whole document.
struct ServiceLanguages {
    std::vector<std::u16string> supported;
    std::u16string defaultLanguage;  // every default joined by ","
};
// Throws SessionError for a description that does not load.
ServiceLanguages ReadServiceLanguages(std::u16string_view description, std::u16string_view serviceId);

// The children of a session's SessionInfo, as XML: SessionID, Name,
// GrantedRole and one SessionLanguage per language, each text kept as text.
std::u16string SessionContent(std::u16string_view id, std::u16string_view userName, std::u16string_view role,
                              const std::vector<std::u16string>& languages);

// What a session start reads from its request ticket: the texts of the
// first UserNameToken and Password, and of the RequestedLanguage elements
// (every one, and the joined MustSatisfy="true" ones).
struct SessionRequest {
    std::optional<std::u16string> userName, password;
    std::vector<std::u16string> languages;
    std::optional<std::u16string> mustSatisfy;
    bool operator==(const SessionRequest&) const = default;
};
// The request read through the DOM; nothing when the ticket does not load.
std::optional<SessionRequest> ReadSessionRequest(std::u16string_view requestTicket);
// The same without a parse, for a ticket of plain markup only (elements of
// plain names, at most one attribute each, plain texts in elements that
// hold no others, as the transport writes it); nothing for any other, which
// the DOM reads instead.
std::optional<SessionRequest> PlainSessionRequest(std::u16string_view requestTicket);

// A new session's ID: a random GUID's text, as CoCreateGuid makes one.
std::u16string NewSessionId();
// A GUID's text without braces, upper-case hex: "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX".
std::u16string GuidText(const GUID& guid);

class SessionBook {
public:
    using Clock = std::chrono::steady_clock;

    explicit SessionBook(SessionSettings settings = SessionSettings::Read()) : settings_(std::move(settings)) {}

    // Opens a session for the request ticket against the description text
    // of the service; the StartSessionResult document, or throws SessionError.
    std::u16string Start(std::u16string_view requestTicket, std::u16string_view description,
                         std::u16string_view serviceId);
    // The same against a description that tells its version (one
    // description's versions: see IWFDescriptionVersion): the text is asked
    // for, before the request is read, only when what was read of it is not
    // kept for that version. text throws SessionError when it cannot be read.
    struct DescriptionRead {
        std::optional<uint64_t> version;
        std::function<std::u16string()> text;
    };
    std::u16string Start(std::u16string_view requestTicket, const DescriptionRead& description,
                         std::u16string_view serviceId);
    // Ends the session the ticket names; throws SessionError.
    void End(std::u16string_view sessionTicket);
    // The SessionInfo document of the open session the ticket names, or
    // nothing; a use keeps the session alive.
    std::optional<std::u16string> Resolve(std::u16string_view sessionTicket);
    // Whether the SessionInfo document grants role; false when it cannot be read.
    static bool HasRole(std::u16string_view sessionInfo, std::u16string_view role);

    size_t OpenCount();

private:
    struct Entry {
        std::u16string id;
        std::u16string info;  // the children of SessionInfo, as XML
        Clock::time_point used;
    };
    // What a service offers is read once for each description text: every
    // session start of a service hands in the same description.
    struct Offered {
        std::u16string description, serviceId;
        std::optional<uint64_t> version;  // under which description was read
        ServiceLanguages languages;
    };
    bool KeptLanguages(std::optional<uint64_t> version, std::u16string_view serviceId, ServiceLanguages& out);
    ServiceLanguages LanguagesOf(std::u16string description, std::optional<uint64_t> version,
                                 std::u16string_view serviceId);
    void DropIdle(Clock::time_point now);

    SessionSettings settings_;
    std::mutex lock_;
    std::vector<Entry> sessions_;
    std::optional<Offered> offered_;
};

// The id of a session ticket's SessionID (every one joined by ","); throws
// SessionError when the ticket does not load or names none.
std::u16string SessionIdOf(std::u16string_view ticket);

}  // namespace flowsvc
