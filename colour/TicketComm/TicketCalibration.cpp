// Calibration and profiling on the printer's calibration service: a start
// answers the run's OperationId, which the caller follows with status
// requests and may cancel. The object keeps no run state.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "FooterImage.h"
#include "IZivArchives.h"
#include "TicketLink.h"
#include "TicketRequest.h"
#include "common/PlatformServices.h"
#include "proc/proc.h"
#include "qvccH.h"

namespace ticketcomm {

namespace {

using namespace qvcc;

// Leading blanks, a sign and the digits that follow; text without leading
// digits, or a number past 32 bits, is refused rather than sent as 0.
int Integer(const char16_t* key, const std::string& text) {
    const char* s = text.c_str();
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\f' || *s == '\v') ++s;
    const char* digits = s + (*s == '+' || *s == '-');
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(s, &end, 10);
    if (*digits < '0' || *digits > '9' || errno == ERANGE || v < INT_MIN || v > INT_MAX) {
        QV_LOG(1, "Error! Invalid value for %s", qv::ToUtf8(key).c_str());
        throw Failed{""};
    }
    return static_cast<int>(v);
}

// An optional literal of an enumeration; a value that is none fails the request.
template <class E>
E* Literal(Context& c, const Ticket& t, const char16_t* key, int (*convert)(struct soap*, const char*, E*)) {
    auto v = Logged(t, key);
    if (!v) return nullptr;
    E value{};
    if (CallerText(static_cast<struct soap*>(c), convert, v->c_str(), &value) != SOAP_OK) {
        QV_LOG(1, "Error! Invalid value for %s", qv::ToUtf8(key).c_str());
        throw Failed{""};
    }
    return c.Own(value);
}

xsd__base64Binary* Bytes(Context& c, const void* data, size_t size) {
    auto* b = soap_new_xsd__base64Binary(c);
    if (!b) throw std::bad_alloc();
    b->__ptr = static_cast<unsigned char*>(soap_malloc(c, size ? size : 1));
    if (!b->__ptr) throw std::bad_alloc();
    if (size) std::memcpy(b->__ptr, data, size);
    b->__size = static_cast<int>(size);
    return b;
}

// The printer's outcome as the caller reads it: "OK", the printer's own
// literal for a refusal; an answer without one, or with one outside the
// table, has not succeeded.
template <class Answer> void Judge(Context& c, Ticket& t, const Answer& answer) {
    if (!answer.outcome) throw Failed{kBadAnswer};
    const char* literal = soap_Calibration__Outcome2s(c, *answer.outcome);
    if (!literal || !std::isalpha(static_cast<unsigned char>(*literal))) throw Failed{kBadAnswer};
    t.Outcome(Succeeded(answer.outcome) ? "OK" : literal);
}

// One request on the calibration service and its answer; the answer's text
// goes to the caller.
template <class Answer, class Request>
HRESULT Exchange(TicketLink& link, Context& c, Ticket& t, const Request& request, const char* path, const char* tag,
                 const char* answerTag, TicketLink::Text& text, const Answer** read = nullptr) {
    std::u16string answerText;
    const HRESULT hr = link.Send(TicketLink::Service::Calibration, path, c.Write(request, tag), answerText);
    if (FAILED(hr)) throw Failed{kNoData};
    const Answer& answer = c.Read<Answer>(answerText, answerTag);
    Judge(c, t, answer);
    if (read) *read = &answer;
    text = std::move(answerText);
    return hr;
}

void Forget(Ticket& t) {
    t.Remove(u"OriginalList");
    t.Remove(u"OriginalCategoryList");
}

std::string UserName() {
    char name[512];
    DWORD size = sizeof name;
    if (!GetUserNameA(name, &size)) {
        QV_LOG(1, "Could not retrieve username");
        return {};
    }
    return name;
}

// The token that opens the colour centre's archives: HKLM
// "SOFTWARE\Corvanne\Vellmar" "ArchiveToken"; none when unset.
std::u16string ColourArchiveToken() {
    char16_t token[64] = {};
    DWORD type = 0, size = sizeof token - sizeof(char16_t);
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvanne\\Vellmar", 0, KEY_READ, &k) != ERROR_SUCCESS) return {};
    const LONG r = RegQueryValueExW(k, u"ArchiveToken", nullptr, &type, reinterpret_cast<BYTE*>(token), &size);
    RegCloseKey(k);
    if (r != ERROR_SUCCESS || type != REG_SZ) return {};
    return std::u16string(token, std::char_traits<char16_t>::length(token));
}

// The footer's logo, from the colour centre's content archive in the
// plug-in folder. No folder, archive, member or image is logged and gives
// no logo: the footer is then drawn without one rather than the profiling
// failing.
std::optional<footer::Logo> ArchiveLogo() {
    std::unique_ptr<char, decltype(&std::free)> folder(GetPluginFolderFromRegistry(), &std::free);
    if (!folder) {
        QV_LOG(1, "The key %s isn't found!", "SOFTWARE\\Corvanne\\Tessaly\\QVPDataManager\\Plugins\\QV/b+Plotara");
        return std::nullopt;
    }
    qv::ComPtr<ISecureArchiveManager> archive;
    qv::Bstr bytes;
    HRESULT hr = qv::CreateByProgId(VIPROGID_SecureArchiveManager, archive);
    if (SUCCEEDED(hr)) hr = archive->put_archive(qv::Bstr(qv::ToUtf16(folder.get()) + u"qvcc.zip"));
    if (SUCCEEDED(hr)) hr = archive->put_authorizationToken(qv::Bstr(ColourArchiveToken()));
    // The member's bytes, opened when enveloped: an extracted copy would be
    // the stored form.
    if (SUCCEEDED(hr)) hr = archive->GetStream(qv::Bstr(u"vellmar\\images\\qv.bmp"), kArchiveAuthorizationRequired, bytes.put());
    if (FAILED(hr) || !bytes.get()) {
        QV_LOG(1, "Error reading QV logo image from the archive in %s (0x%08X).", folder.get(), static_cast<unsigned>(hr));
        return std::nullopt;
    }
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.get());
    std::string error;
    std::optional<footer::Logo> logo = footer::ReadLogo({data, SysStringByteLen(bytes.get())}, &error);
    if (!logo) QV_LOG(1, "Error reading QV logo image: %s", error.c_str());
    return logo;
}

// The status and cancel requests: the run named by the key's OperationId.
struct Names {
    const char* trace;    // "CTicketComm::GetStatusRequest"
    const char* leaving;  // the timer's name on leaving, a blank after it
    const char16_t* key;
    const char* path;
    const char* tag;
    const char* answerTag;
};

template <class Request, class Answer>
HRESULT Follow(TicketLink& link, const Names& n, IUnknown* params, TicketLink::Text& text) {
    const char* bare = n.trace + sizeof "CTicketComm::" - 1;
    Timer("Entering", bare);
    return Frame(n.trace, params, [&](Ticket& t) {
        Context c(link);
        Request request;
        request.soap_default(c);
        request.OperationId = Integer(n.key, Required(t, n.key));
        const HRESULT hr = Exchange<Answer>(link, c, t, request, n.path, n.tag, n.answerTag, text);
        QV_LOG(5, "%s successfully executed", bare);
        Timer("Leaving", n.leaving);
        return hr;
    });
}

}  // namespace

HRESULT TicketLink::NewCalibrationRequest(IUnknown* params, Text& text) {
    Timer("Entering", "NewCalibrationRequest");
    return Frame("CTicketComm::NewCalibrationRequest", params, [&](Ticket& t) {
        Context c(*this);
        _Calibration__NEW_CALIBRATION_REQUEST request;
        request.soap_default(c);
        request.user = c.Own(RegistryGetString("SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ActiveComputerName\\",
                                               "ComputerName", "", HKEY_LOCAL_MACHINE));
        request.date = c.Own(std::time(nullptr));
        request.MediumId = Required(t, u"NewCalibrationRequest.MediumId");
        const _Calibration__NEW_CALIBRATION_RESPONSE* answer = nullptr;
        const HRESULT hr = Exchange(*this, c, t, request, "/Calibration/newCalibration",
                                    "Calibration:NEW-CALIBRATION-REQUEST", "NEW-CALIBRATION-RESPONSE", text, &answer);
        // A new calibration makes the cached lists stale.
        if (Succeeded(answer->outcome)) Forget(t);
        QV_LOG(5, "%s successfully executed", "NewCalibrationRequest");
        Timer("Leaving", "NewCalibrationRequest ");
        return hr;
    });
}

HRESULT TicketLink::GetStatusRequest(IUnknown* params, Text& text) {
    return Follow<_Calibration__GET_STATUS_REQUEST, _Calibration__GET_STATUS_RESPONSE>(
        *this,
        {"CTicketComm::GetStatusRequest", "GetStatusRequest ", u"GetStatusRequest.OperationId", "/Calibration/getStatus",
         "Calibration:GET-STATUS-REQUEST", "GET-STATUS-RESPONSE"},
        params, text);
}

HRESULT TicketLink::CancelRequest(IUnknown* params, Text& text) {
    return Follow<_Calibration__CANCEL_REQUEST, _Calibration__CANCEL_RESPONSE>(
        *this,
        {"CTicketComm::CancelRequest", "CancelRequest ", u"CancelRequest.OperationId", "/Calibration/cancelRequest",
         "Calibration:CANCEL-REQUEST", "CANCEL-RESPONSE"},
        params, text);
}

HRESULT TicketLink::NewProfileRequest(IUnknown* params, Text& text) {
    Timer("Entering", "NewProfileRequest");
    return Frame("CTicketComm::NewProfileRequest", params, [&](Ticket& t) {
        Context c(*this);
        _Calibration__NEW_PROFILE_REQUEST request;
        request.soap_default(c);
        auto* ticket = soap_new_Calibration__ProfilingTicket(c);
        auto* key = soap_new_Calibration__ProfilingKey(c);
        if (!ticket || !key) throw std::bad_alloc();
        ticket->soap_default(c);
        key->soap_default(c);
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char when[64];
        std::snprintf(when, sizeof when, "%d-%02d-%02d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday, local.tm_hour, local.tm_min);
        request.user = c.Own(UserName());
        request.date = c.Own(now);

        footer::FooterText f;
        request.MediumId = Required(t, u"NewProfileRequest.MediumId");
        const auto label = [&](const char16_t* k, std::string& into) {
            if (auto v = Logged(t, k)) into = *v;
        };
        label(u"dd_FooterPaperName", f.paperNameLabel);
        label(u"dd_FooterProfileName", f.profileNameLabel);
        label(u"dd_FooterUserName", f.userNameLabel);
        label(u"dd_FooterTimestamp", f.timeLabel);
        label(u"dd_FooterPrinterModel", f.printerModelLabel);
        Required(t, u"FriendlyName");
        f.printerModel = Required(t, u"PrinterModel");
        f.paperName = Logged(t, u"NewProfileRequest.paperName").value_or("");
        Required(t, u"ProfilingKey.ColorSpace");
        key->ColorSpace = *Literal(c, t, u"ProfilingKey.ColorSpace", soap_s2Calibration__ColorSpace);
        key->Quality = Literal(c, t, u"ProfilingKey.Quality", soap_s2cds__DEF_USCOREPRINT_USCOREQUALITY);
        key->GlossEnhancer = Literal(c, t, u"ProfilingKey.GlossEnhancer", soap_s2cds__DEF_USCOREGLOSS_USCOREENHANCER);
        key->MaximumDetail = Literal(c, t, u"ProfilingKey.MaximumDetail", soap_s2cds__DEF_USCOREMAXIMUM_USCOREDETAIL);
        if (auto v = Logged(t, u"ProfilingTicket.presetName")) ticket->presetName = c.Own(*v);
        request.workflowKind = Literal(c, t, u"NewProfileRequest.workflowKind", soap_s2Calibration__WorkflowKind);
        f.profileName = Logged(t, u"ProfilingTicket.profileName").value_or("");
        ticket->profileName = c.Own(f.profileName);
        if (auto v = Logged(t, u"NewProfileRequest.stabilizationTime"))
            request.stabilizationTime = c.Own(Integer(u"NewProfileRequest.stabilizationTime", *v));
        if (auto v = Logged(t, u"ProfilingTicket.Preset")) ticket->Preset = Bytes(c, v->data(), v->size());
        if (auto v = Logged(t, u"ProfilingTicket.Header")) ticket->Header = Bytes(c, v->data(), v->size());

        // A scan alone prints no chart, so it carries no footer.
        if (!request.workflowKind || *request.workflowKind != Calibration__WorkflowKind__SCAN_USCOREONLY) {
            f.userName = *request.user;
            f.time = when;
            std::string error;
            const std::optional<footer::Logo> logo = ArchiveLogo();
            const std::vector<uint8_t> image = footer::Draw(f, logo ? &*logo : nullptr, &error);
            if (image.empty()) QV_LOG(1, "Error! The footer could not be drawn: %s", error.c_str());
            else ticket->Footer = Bytes(c, image.data(), image.size());
        }
        ticket->Key = key;
        request.Ticket = ticket;
        const _Calibration__NEW_PROFILE_RESPONSE* answer = nullptr;
        const HRESULT hr = Exchange(*this, c, t, request, "/Calibration/newProfile", "Calibration:NEW-PROFILE-REQUEST",
                                    "NEW-PROFILE-RESPONSE", text, &answer);
        if (Succeeded(answer->outcome)) Forget(t);
        QV_LOG(5, "%s successfully executed", "NewProfileRequest");
        Timer("Leaving", "NewProfileRequest ");
        return hr;
    });
}

}  // namespace ticketcomm
