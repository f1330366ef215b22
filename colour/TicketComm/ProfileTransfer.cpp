// Profiles between the printer and the workstation: the export to a file
// (the user may choose it), the import of a user's profile, and the
// workers that run them.
#include <array>
#include <cstring>

#include "PaperList.h"
#include "ProfileFiles.h"
#include "FreshWorker.h"
#include "TicketRequest.h"
#include "common/CPComPtr.h"
#include "fs/fs.h"
#include "ui/dialogs.h"
#include "ui/ui.h"

namespace ticketcomm {

namespace {

// Carries the rejected container key from where its value is checked up to Keyed. It holds a bare
// pointer, so the key text must outlive the throw; string literals do.
struct Invalid {
    const char16_t* key;
};

// A missing value gives a null pointer and leaves that field of the request unset. A value that is
// present but that the converter rejects throws Invalid, so a wrong setting is not mistaken for an
// absent one.
template <class E> E* KeyValue(Context& c, const Ticket& t, const char16_t* key, int (*convert)(struct soap*, const char*, E*)) {
    auto v = Logged(t, key);
    if (!v) return nullptr;
    E value{};
    if (CallerText(static_cast<struct soap*>(c), convert, v->c_str(), &value) != SOAP_OK) throw Invalid{key};
    return c.Own(value);
}

// The container's "ProfilingKey." values as the request's key.
EngineOperations__ProfilingKey* KeyOf(Context& c, const Ticket& t) {
    auto* key = soap_new_EngineOperations__ProfilingKey(c);
    key->Quality = KeyValue(c, t, u"ProfilingKey.Quality", soap_s2Quality__QualityEnum);
    key->GlossEnhancer = KeyValue(c, t, u"ProfilingKey.GlossEnhancer", soap_s2GlossEnhancer__GlossEnhancerEnum);
    key->MaximumDetail = KeyValue(c, t, u"ProfilingKey.MaximumDetail", soap_s2MaximumDetail__MaximumDetailEnum);
    key->ColorSpace = KeyValue(c, t, u"ProfilingKey.ColorSpace", soap_s2ColorSpaces__ColorSpacesEnum);
    return key;
}

// Runs body with the invalid-key failure as its line.
template <class Body> HRESULT Keyed(Ticket& t, Body body) {
    // Invalid is the one exception handled here. Failed and the rest pass through to whoever
    // called Keyed, so Keyed is used inside a Frame body, where the ticket for the error line
    // exists.
    try {
        return body();
    } catch (const Invalid& bad) {
        const std::string line = "Error! Invalid value for " + qv::ToUtf8(bad.key);
        t.Outcome("ERROR", 1, line.c_str());
        return E_FAIL;
    }
}

// The value of a base64 digit; -1 for blanks, -2 for padding, -3 for
// anything else.
int Sextet(char16_t ch) {
    // Built once, on the first call. Digits follow the base64 alphabet: 'A' is 0, 'a' is 26, '0'
    // is 52, '/' is 63.
    static const auto kTable = [] {
        std::array<signed char, 128> t{};
        t.fill(-3);
        for (int i = 0; i < 26; ++i) t['A' + i] = static_cast<signed char>(i), t['a' + i] = static_cast<signed char>(26 + i);
        for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<signed char>(52 + i);
        t['+'] = 62;
        t['/'] = 63;
        t[' '] = t['\t'] = t['\n'] = t['\r'] = -1;
        t['='] = -2;
        return t;
    }();
    // The range test guards the index, since a UTF-16 unit can lie far beyond the 128 entries.
    return ch < 128 ? kTable[ch] : -3;
}

// The plain base64 text of the first element named local (any prefix)
// decoded into bytes and taken out of text. True also when there is no such
// text (a CDATA section, an empty or absent element: the reader then takes
// what there is); false for text that is no base64.
bool CutBase64(std::u16string& text, std::u16string_view local, std::string& bytes) {
    size_t at = 0;
    for (;; at += local.size()) {
        at = text.find(local, at);
        if (at == std::u16string::npos) return true;
        const char16_t before = at ? text[at - 1] : u' ';
        const char16_t after = at + local.size() < text.size() ? text[at + local.size()] : u' ';
        // The characters on both sides must delimit a whole element name. "<ProfileContents>" and
        // "<p:ProfileContents " match, "<ProfileContentsSize>" does not, and the search goes on
        // behind it.
        if ((before == u'<' || before == u':') && (after == u'>' || after == u' ' || after == u'\t' || after == u'\n' || after == u'\r'))
            break;
    }
    const size_t open = text.find(u'>', at);
    if (open == std::u16string::npos || text[open - 1] == u'/') return true;
    const size_t end = text.find(u'<', open + 1);
    if (end == std::u16string::npos) return true;
    // An upper bound, so the raw output pointer needs no check in the loop: four digits give at
    // most three bytes, and the extra three cover a remainder. For "TWFu", end - open is 5, which
    // reserves 6 bytes for the 3 decoded.
    bytes.assign((end - open) / 4 * 3 + 3, '\0');
    char* out = bytes.data();
    unsigned buffer = 0;
    int bits = 0, pad = 0;
    // Digits collect in buffer six bits at a time and a byte leaves once eight are there. "TWE="
    // brings 19, 22 and 4: after two digits 1238 >> 4 gives 77 ('M') with 4 bits left, after the
    // third 79236 >> 2 gives 97 ('a') in its low byte. The last 2 bits are dropped. Older bits
    // shifted out of the top do no harm, as they have already been emitted.
    for (size_t i = open + 1; i < end; ++i) {
        const int v = Sextet(text[i]);
        if (v == -1) continue;
        if (v == -2) {
            ++pad;
            continue;
        }
        // Besides foreign characters, a digit after padding fails too. On this return bytes still
        // has its reserved size, so the caller must discard it.
        if (v < 0 || pad) return false;
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            *out++ = static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    bytes.resize(static_cast<size_t>(out - bytes.data()));
    if (pad > 2) return false;
    // The tags stay and only the content goes, so the remaining text is still well-formed for the
    // typed reader, which then sees an empty element.
    text.erase(open + 1, end - open - 1);
    return true;
}

// Bytes from the printer that are no profile to use: "ERROR" written.
bool Refused(Ticket& t, const std::string& bytes) {
    // True means the outcome is already written and the caller has only to return its failure
    // code. Unwritten follows the same convention, which lets callers chain the two with ||.
    const std::string why = profiles::Problem(bytes);
    if (why.empty()) return false;
    const std::string line = "Error! The printer's profile is refused: " + why;
    t.Outcome("ERROR", 1, line.c_str());
    return true;
}

// bytes not written whole to path: "ERROR" written.
bool Unwritten(Ticket& t, const std::string& path, const std::string& bytes) {
    const std::string why = profiles::WriteWhole(path, bytes);
    if (why.empty()) return false;
    t.Outcome("ERROR", 1, why.c_str());
    return true;
}

// A cancel of the export seen: the worker's status becomes "cancelled".
bool ExportCancelled(Ticket& t) {
    if (InternalStatus(t.get(), kFinished) != kCancelExport) return false;
    // The callers return S_OK after this, so a cancelled export shows in internalStatus and not in
    // the HRESULT.
    SetKey(t.get(), u"internalStatus", u"-4");
    return true;
}

}  // namespace

// Asks the printer for one profile. The profiling key comes from the container behind params, so a
// caller that wants a certain gloss must put it there first. S_OK means bytes is filled; S_FALSE
// means the printer answered with an outcome other than success, and bytes is untouched. In both
// cases outcome holds the printer's text. A failed transfer or broken base64 throws Failed.
HRESULT TicketLink::FetchProfile(IUnknown* params, const std::string& mediumId, std::string& bytes,
                                 std::string& outcome) {
    Ticket t(params);
    Context c(*this);
    _PaperManagement__GET_PROFILE_REQUEST request;
    request.soap_default(c);
    request.MediumId = mediumId;
    request.Key = KeyOf(c, t);
    std::u16string text;
    const HRESULT hr = Send(Service::Management, "/PaperManagement/getProfile",
                            c.Write(request, "PaperManagement:GET-PROFILE-REQUEST"), text);
    if (FAILED(hr)) throw Failed{kNoData};
    // The profile's base64 is decoded here and the rest of the answer read
    // as usual: the typed reader takes several times as long for the bytes.
    std::string decoded;
    // This must run before the typed read below, which parses the text with the content already
    // taken out.
    const bool cut = CutBase64(text, u"ProfileContents", decoded);
    if (!cut) throw Failed{kBadAnswer};
    auto& answer = c.Read<_PaperManagement__GET_PROFILE_RESPONSE>(text, "GET-PROFILE-RESPONSE");
    outcome = soap_EngineOperations__Outcome2s(c, answer.outcome);
    if (!Succeeded(answer.outcome)) return S_FALSE;
    const auto& b = answer.ProfileContents;
    // Nothing was cut when the content is a CDATA section or empty, so the bytes the typed reader
    // found are used. A null pointer or a size of zero gives an empty string, which the profile
    // check later refuses.
    if (!decoded.empty()) bytes = std::move(decoded);
    else bytes.assign(b.__ptr && b.__size > 0 ? reinterpret_cast<const char*>(b.__ptr) : "",
                      b.__ptr && b.__size > 0 ? static_cast<size_t>(b.__size) : 0);
    return S_OK;
}

// Exports a medium's profiles into folder, each under the file name made from its iccName. With a
// gloss setting in the container, the first ticket that matches is fetched; without one, every
// ticket that has a gloss setting is.
HRESULT TicketLink::ProfilesInto(Ticket& t, const std::string& medium, const std::string& folder) {
    Text ignored;
    // The returned text is not needed: the list is read from the container's "OriginalList"
    // afterwards.
    const HRESULT listed = GetMediumListRequest(t.get(), ignored);
    if (FAILED(listed)) {
        QV_LOG(1, "Could not retrieve profile name for completing the path");
        return listed;
    }
    Context c(*this);
    auto& list = c.Read<_PaperManagement__GET_MEDIUM_LIST_RESPONSE>(t.GetW(u"OriginalList").value_or(u""),
                                                                    "GET-MEDIUM-LIST-RESPONSE");
    const EngineOperations__Medium* found = nullptr;
    if (list.MediumList)
        for (const auto* m : list.MediumList->Medium)
            if (m && m->MediumId == medium) {
                found = m;
                break;
            }
    HRESULT hr = listed;
    // A medium that is not in the list is no failure; the success code of the list request is
    // returned and no file is written.
    if (!found) return hr;
    const auto wanted = t.Get(u"ProfilingKey.GlossEnhancer");
    for (const auto* ticket : found->ProfilingTicket) {
        // Tickets without a gloss setting cannot be asked for.
        if (!ticket || !ticket->Key || !ticket->Key->GlossEnhancer) continue;
        const std::string gloss = soap_GlossEnhancer__GlossEnhancerEnum2s(c, *ticket->Key->GlossEnhancer);
        if (wanted && *wanted != gloss) continue;
        const std::string file = profiles::FileName(ticket->iccName);
        if (file.empty()) throw Failed{"Error! The profile's name leaves no file name"};
        // FetchProfile builds its request from the container, so this ticket's gloss has to be
        // there before the call.
        t.Put(u"ProfilingKey.GlossEnhancer", qv::ToUtf16(gloss));
        std::string bytes, outcome;
        hr = FetchProfile(t.get(), medium, bytes, outcome);
        // S_FALSE, a refusal by the printer, skips the writing and lets the loop go on to the next
        // gloss. Bytes are checked before they can replace a file.
        if (hr == S_OK && (Refused(t, bytes) || Unwritten(t, folder + "/" + file, bytes))) return E_FAIL;
        if (wanted) break;
    }
    // The loop leaves the last gloss it asked for in the container. It is taken out again, since
    // the caller had set none.
    if (!wanted) t.Remove(u"ProfilingKey.GlossEnhancer");
    return SUCCEEDED(hr) ? S_OK : hr;
}

// The worker's side of the export. A complete path wins over a partial one: the first names the
// target file, the second a folder handed to ProfilesInto. With neither, nothing is fetched and
// the result is still S_OK.
HRESULT TicketLink::InternalGetProfile(IUnknown* params) {
    Timer("Entering", "InternalGetProfile");
    return Frame("CTicketComm::InternalGetProfile", params, [&](Ticket& t) {
        return Keyed(t, [&]() -> HRESULT {
            const std::string medium = Required(t, u"GetProfileRequest.MediumId");
            const auto path = t.Get(u"GetProfileRequest.CompletePath");
            if (!path) {
                QV_LOG(3, "No value for %s", "GetProfileRequest.CompletePath");
                if (const auto folder = t.Get(u"GetProfileRequest.PartialPath")) return ProfilesInto(t, medium, *folder);
                return S_OK;
            }
            QV_LOG(3, "GetProfileRequest.CompletePath=%s", path->c_str());
            std::string bytes, outcome;
            const HRESULT hr = FetchProfile(t.get(), medium, bytes, outcome);
            // The printer's refusal writes nothing and is no failure.
            if (hr == S_FALSE) return S_OK;
            // Looked at before the profile check, so an export cancelled during the transfer ends
            // as cancelled even if the bytes would have been refused.
            if (ExportCancelled(t)) return S_OK;
            if (Refused(t, bytes)) return E_FAIL;
            // A cancel before the file replaces the target leaves no file.
            if (ExportCancelled(t)) return S_OK;
            if (Unwritten(t, *path, bytes)) return E_FAIL;
            Timer("Leaving", "InternalGetProfile ");
            return S_OK;
        });
    });
}

// The worker's side of the import. Names, flags and the profile itself are checked before anything
// is sent, so rejected input does not change the printer. The copy in the user's colour folder is
// written after the printer has accepted the profile.
HRESULT TicketLink::InternalSetProfile(IUnknown* params, Text& text) {
    Timer("Entering", "InternalSetProfile");
    return Frame("CTicketComm::InternalSetProfile", params, [&](Ticket& t) {
        return Keyed(t, [&]() -> HRESULT {
            Context c(*this);
            _PaperManagement__SET_PROFILE_REQUEST request;
            request.soap_default(c);
            request.MediumId = Required(t, u"SetProfileRequest.MediumId");
            Required(t, u"FriendlyName");
            auto* ticket = soap_new_EngineOperations__ProfilingTicket(c);
            ticket->Key = KeyOf(c, t);
            ticket->iccName = Required(t, u"ProfilingTicket.iccName");
            // The printer keeps the name in XML, which cannot carry control characters.
            for (unsigned char ch : ticket->iccName)
                if (ch < 0x20 || ch == 0x7F) throw Invalid{u"ProfilingTicket.iccName"};
            if (auto uuid = Logged(t, u"ProfilingTicket.uuid")) ticket->uuid = c.Own(*uuid);
            if (auto custom = Logged(t, u"ProfilingTicket.custom")) {
                if (*custom != "true" && *custom != "false") throw Invalid{u"ProfilingTicket.custom"};
                ticket->custom = c.Own(*custom == "true");
            }
            // Worked out before sending, although it is needed only for the local copy: a name
            // that leaves no file name must fail while the printer is still unchanged.
            const std::string file = profiles::FileName(ticket->iccName);
            if (file.empty()) throw Failed{"Error! The profile's name leaves no file name"};
            // Despite its key, the value is the path of a file, which is read here.
            const auto source = t.Get(u"SetProfileRequest.ProfileContents");
            if (!source) throw Failed{"Error! No value for SetProfileRequest.ProfileContents"};
            const auto bytes = profiles::ReadWhole(*source, profiles::kMaxBytes);
            if (!bytes) throw Failed{"Error! The profile file cannot be read or is too large"};
            if (const std::string why = profiles::Problem(*bytes); !why.empty()) {
                const std::string line = "Error! The profile is refused: " + why;
                t.Outcome("ERROR", 1, line.c_str());
                return E_FAIL;
            }
            // The workstation's own date, in the form DateOrdinal parses. DefaultProfile prefers
            // the latest date, so this stamp bears on which profile becomes the default.
            ticket->date = c.Own(paperlist::Today());
            request.ProfilingTicket = ticket;
            // The buffer belongs to the soap context and is released with it, so it must not be
            // freed here. The size fits the int below because ReadWhole stopped at kMaxBytes,
            // 67108864.
            request.ProfileContents.__ptr = reinterpret_cast<unsigned char*>(soap_malloc(c, bytes->size() + 1));
            if (!request.ProfileContents.__ptr) throw std::bad_alloc();
            std::memcpy(request.ProfileContents.__ptr, bytes->data(), bytes->size());
            request.ProfileContents.__size = static_cast<int>(bytes->size());
            std::u16string answerText;
            const HRESULT hr = Send(Service::Management, "/PaperManagement/setProfile",
                                    c.Write(request, "PaperManagement:SET-PROFILE-REQUEST"), answerText);
            if (FAILED(hr)) throw Failed{kNoData};
            auto& answer = c.Read<_PaperManagement__SET_PROFILE_RESPONSE>(answerText, "SET-PROFILE-RESPONSE");
            // Set before the outcome is tested, so the caller receives the printer's answer for a
            // refusal as well.
            text = WithoutDefaultNamespace(answerText);
            if (!Succeeded(answer.outcome)) {
                t.Outcome(soap_EngineOperations__Outcome2s(c, answer.outcome));
                // hr is a success code here; the refusal is told by the ticket's outcome alone.
                return hr;
            }
            // Both lists were fetched before the printer took the new profile, so they are dropped
            // rather than reused.
            t.Remove(u"OriginalList");
            t.Remove(u"OriginalCategoryList");
            const std::string folder = profiles::ColourFolder();
            if (folder.empty()) throw Failed{"Error! The colour folder cannot be made"};
            // By now the printer has the profile, so a failure from here on concerns the local
            // copy and does not undo the import.
            if (Unwritten(t, folder + "/" + file, *bytes)) return E_FAIL;
            FollowCatalogue(t.get());
            QV_LOG(5, "%s successfully executed", "SetProfile");
            return hr;
        });
    });
}

namespace {

// The file name proposed for a medium's profile of the gloss code.
std::string ProposedName(const _PaperManagement__GET_MEDIUM_LIST_RESPONSE& list, const std::string& id, int gloss) {
    // An empty result, for a missing list, an unknown medium or no ticket with that gloss, just
    // opens the dialog without a proposed name.
    if (!list.MediumList) return "";
    for (const auto* m : list.MediumList->Medium) {
        if (!m || m->MediumId != id) continue;
        for (const auto* p : m->ProfilingTicket)
            if (p && p->Key && p->Key->GlossEnhancer && static_cast<int>(*p->Key->GlossEnhancer) == gloss)
                return profiles::FileName(p->iccName);
        return "";
    }
    return "";
}

enum class FileKind { Icc, Tiff, Text };

// The Save-As dialog, owned by the colour centre's main window when there
// is one, for a kind of file with name proposed; "" when cancelled.
std::string AskSavePath(FileKind kind, const std::string& proposed) {
    // Filters are pairs of label and pattern, each ended by a NUL, with one more NUL closing the
    // list. The literal's own terminator supplies that last one, so the written "\0" at the end
    // must stay.
    static const char16_t kIcc[] = u"*.ICC\0*.icc\0*.*\0*.*\0";
    static const char16_t kTiff[] = u"*.TIFF\0*.tiff\0*.TIF\0*.tif\0";
    static const char16_t kText[] = u"*.TXT\0*.txt\0*.CSV\0*.csv\0";
    char16_t file[260] = {};
    // Cut to 259 units, which leaves the last of the 260 as the terminator of the zeroed buffer.
    const std::u16string p = qv::ToUtf16(proposed).substr(0, 259);
    std::copy(p.begin(), p.end(), file);
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = FindWindowW(u"QVPU:QVVellmar", nullptr);
    ofn.lpstrFilter = kind == FileKind::Icc ? kIcc : kind == FileKind::Tiff ? kTiff : kText;
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file;
    ofn.nMaxFile = 260;
    ofn.nMaxFileTitle = 260;
    ofn.lpstrDefExt = kind == FileKind::Icc ? u"icc" : kind == FileKind::Tiff ? u"tiff" : u"txt";
    // The user confirms replacing a file here, since WriteWhole later renames over an existing one
    // without asking.
    ofn.Flags = OFN_OVERWRITEPROMPT;
    if (!GetSaveFileNameW(&ofn)) return "";
    return qv::ToUtf8(std::u16string(file));
}

}  // namespace

// Checks the input, asks for a target file when the caller gave no path, then starts the worker.
// The Frame body's result steers this: S_OK goes on to the worker, S_FALSE means the user
// cancelled and is returned as S_OK, and a failure is returned as it is.
HRESULT TicketLink::GetProfileRequest(IUnknown* params) {
    Timer("Entering", "GetProfileRequest");
    std::string chosen;
    const HRESULT checked = Frame("CTicketComm::GetProfileRequest", params, [&](Ticket& t) -> HRESULT {
        Required(t, u"host");
        const std::string medium = Required(t, u"GetProfileRequest.MediumId");
        if (Logged(t, u"GetProfileRequest.PartialPath") || Logged(t, u"GetProfileRequest.CompletePath")) return S_OK;
        QV_LOG(3, "No value for Path -- Export ICC operation");
        Context c(*this);
        const std::u16string listText = t.GetW(u"OriginalList").value_or(u"");
        QV_LOG(3, listText.empty() ? "No value for OriginalList" : "Reading OriginalList from paramsContainer");
        auto& list = c.Read<_PaperManagement__GET_MEDIUM_LIST_RESPONSE>(listText, "GET-MEDIUM-LIST-RESPONSE");
        const std::string glossText = t.Get(u"ProfilingKey.GlossEnhancer").value_or("");
        int gloss = 0;
        GlossEnhancer__GlossEnhancerEnum code{};
        // The number serves only to pick the proposed file name: no text gives 0, a known one its
        // enum value, an unknown one 2. An unknown text is no error yet; KeyValue rejects it when
        // the request is built.
        if (glossText.empty()) gloss = 0;
        else if (CallerText(static_cast<struct soap*>(c), soap_s2GlossEnhancer__GlossEnhancerEnum, glossText.c_str(),
                            &code) == SOAP_OK)
            gloss = static_cast<int>(code);
        else gloss = 2;
        chosen = AskSavePath(FileKind::Icc, ProposedName(list, medium, gloss));
        if (chosen.empty()) {
            t.Outcome("CANCELED", 5, "Export was canceled by the user");
            return S_FALSE;
        }
        QV_LOG(3, "Exporting to file %s", chosen.c_str());
        return S_OK;
    });
    if (checked != S_OK) return checked == S_FALSE ? S_OK : checked;
    const std::u16string path = qv::ToUtf16(chosen);
    // The names are the container values that InternalGetProfile and KeyOf read, so keep the list
    // in step with them. The path is captured by value because the worker may run after this
    // function has returned.
    return StartWorker(params, "CTicketComm::GetProfileRequest", "GetProfile",
                       {u"GetProfileRequest.MediumId", u"ProfilingKey.Quality", u"ProfilingKey.GlossEnhancer",
                        u"ProfilingKey.MaximumDetail", u"ProfilingKey.ColorSpace", u"GetProfileRequest.PartialPath",
                        u"GetProfileRequest.CompletePath"},
                       OnFreshObject(true, [path](TicketLink& link, IUnknown* c) {
                           // The chosen file goes only to the worker's own container.
                           if (!path.empty()) Ticket(c).Put(u"GetProfileRequest.CompletePath", path);
                           return link.InternalGetProfile(c);
                       }));
}

HRESULT TicketLink::ShowSaveAsDialog(IUnknown* params) {
    return Frame("CTicketComm::ShowSaveAsDialog", params, [&](Ticket& t) -> HRESULT {
        const auto type = Logged(t, u"MIMEType");
        // The comparison is exact, so a missing type or "image/tiff" gets the text filter. No name
        // is proposed.
        const std::string path = AskSavePath(type == std::optional<std::string>("tiff") ? FileKind::Tiff : FileKind::Text, "");
        if (path.empty()) {
            // A cancelled dialog is reported through the outcome, while the call itself still
            // returns S_OK.
            t.Outcome("ERROR");
        } else {
            t.Set(u"OutputFile", qv::ToUtf16(path));
            t.Outcome("OK");
        }
        return S_OK;
    });
}

// Tests only that the required values are present, so a caller learns of a missing one at once.
// Their content, such as the flags and the profile file, is checked by InternalSetProfile in the
// worker.
HRESULT TicketLink::SetProfileRequest(IUnknown* params) {
    Timer("Entering", "SetProfileRequest");
    const HRESULT checked = Frame("CTicketComm::SetProfileRequest", params, [&](Ticket& t) -> HRESULT {
        for (const char16_t* key : {u"host", u"SetProfileRequest.MediumId", u"ProfilingTicket.iccName"})
            Required(t, key);
        if (!t.GetW(u"SetProfileRequest.ProfileContents"))
            throw Failed{"Error! No value for SetProfileRequest.ProfileContents"};
        if (!t.GetW(u"FriendlyName")) {
            QV_LOG(1, "Error! No value for %s", "friendlyname");
            throw Failed{""};
        }
        return S_OK;
    });
    if (FAILED(checked)) return checked;
    return StartWorker(params, "CTicketComm::SetProfileRequest", "SetProfile",
                       {u"SetProfileRequest.MediumId", u"ProfilingTicket.iccName", u"SetProfileRequest.ProfileContents",
                        u"FriendlyName", u"ProfilingKey.Quality", u"ProfilingKey.GlossEnhancer",
                        u"ProfilingKey.MaximumDetail", u"ProfilingKey.ColorSpace", u"ProfilingTicket.uuid",
                        u"ProfilingTicket.custom", u"language"},
                       OnFreshObject(true, [](TicketLink& link, IUnknown* c) {
                           // InternalSetProfile hands back the printer's answer text, which nobody
                           // waits for here; the result reaches the caller through the ticket.
                           Text ignored;
                           return link.InternalSetProfile(c, ignored);
                       }));
}

}  // namespace ticketcomm
