/*
 * Plays a colour printer for tests on three listening ports, for paper management, remote
 * management and device events, beside a text command interface that changes its state. Run
 * accepts connections, and ServeSoap reads each request and hands it to the table of extra
 * messages or to the generated dispatch. The operations call Begin first, which records the
 * request, checks its address and applies a pending delay, drop, bad answer or failure, and then
 * they read or change the shared State through With. Calibrations and profilings have no worker:
 * their stage is worked out from the clock when asked for. Advance puts a finished profile into
 * its medium, and Command calls it before it looks at the state.
 */
#include "simulator.h"

#include <sys/mman.h>
#include <sys/socket.h>
#include <tiffio.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "ColorFlowNamespaces.h"
#include "colour_data.h"
#include "qvcfH.h"
#include "transport_record.h"

namespace qvcfsim {

namespace {

using qvcf::CAL__Process;
using Clock = std::chrono::steady_clock;

// Begin compares request paths with this, and Garble compares the end of a namespace with it,
// where its length of 17 is written as a number.
const char kRemotePath[] = "/RemoteManagement";
const int kRemote = 1;  // the remote-management port's listener
const char kEnvelopeNs[] = "http://schemas.xmlsoap.org/soap/envelope/";

using transportfixture::Escape;

// "LANG=NAME" pairs, names with "_" for spaces; false on a pair without "=".
bool ReadNames(std::istream& in, Names& names) {
    std::string pair;
    while (in >> pair) {
        // Splits at the first equals sign, so a name may contain further ones. de_DE=Matt_120_g
        // gives the language de_DE and the name Matt 120 g.
        const size_t eq = pair.find('=');
        if (eq == std::string::npos || eq == 0) return false;
        std::string name = pair.substr(eq + 1);
        for (auto& c : name)
            if (c == '_') c = ' ';
        // A language given twice keeps its last name. Pairs read before a bad one are already in
        // the map when false is returned, so callers use the names only on true.
        names[pair.substr(0, eq)] = name;
    }
    return true;
}

// The name in the language asked, else the first one kept.
std::string NameIn(const Names& names, const std::string& language) {
    auto it = names.find(language);
    // The fallback is the first entry in the map's own order, whatever its language, and empty
    // text when there are no names at all.
    return it != names.end() ? it->second : names.empty() ? "" : names.begin()->second;
}

// The fields are set by position: id, version, revision, category, names, profiles and donor, so a
// change to the order in Medium must be followed here.
Medium NewMedium(const std::string& id, const std::string& version, const std::string& category, Names names) {
    Medium m{id, version, "0", category, std::move(names), {}, ""};
    // Every medium starts with one RGB profile that does not count as custom, so a profile request
    // without a colour space finds something.
    m.profiles.push_back({"PRINTER_RGB", id + ".icc", MediumProfile(id), false});
    return m;
}

// Writes an answer element as the generated skeletons do.
template <class Answer>
int Reply(struct soap* soap, Answer& answer, const char* tag) {
    // Keeps the encodingStyle attribute out of the envelope, as these messages are plain
    // documents.
    soap->encodingStyle = nullptr;
    soap_serializeheader(soap);
    answer.soap_serialize(soap);
    // The first pass only counts bytes for the Content-Length. It must put the same parts in the
    // same order as the second one, or the length sent would not fit the body.
    if (soap_begin_count(soap)) return soap->error;
    if ((soap->mode & SOAP_IO_LENGTH) &&
        (soap_envelope_begin_out(soap) || soap_putheader(soap) || soap_body_begin_out(soap) ||
         answer.soap_put(soap, tag, "") || soap_body_end_out(soap) || soap_envelope_end_out(soap)))
        return soap->error;
    if (soap_end_count(soap) || soap_response(soap, SOAP_OK) || soap_envelope_begin_out(soap) || soap_putheader(soap) ||
        soap_body_begin_out(soap) || answer.soap_put(soap, tag, "") || soap_body_end_out(soap) ||
        soap_envelope_end_out(soap) || soap_end_send(soap))
        return soap->error;
    // Leaves the connection open while keep-alive is still on, so that ServeSoap can read the next
    // request from it.
    return soap_closesock(soap);
}

std::string LanguageOf(struct soap* soap, const qvcf::LNG__Language* language) {
    // A request without a language is treated as en_US.
    return language ? qvcf::soap_LNG__Language2s(soap, *language) : "en_US";
}

// Reads the request element, lets fill answer it and writes the answer:
// the messages the workflow binding has no call stub for are answered so,
// ahead of the generated dispatch.
// Calibration answers on the remote port at any path (Remote and AnyPath).
template <class Request, class Answer, bool Remote, void (*Fill)(struct soap*, State&, Request&, Answer&),
          bool AnyPath = false>
int Serve(struct soap* soap, const std::string& tag) {
    // The request is read to the end of the message before Begin runs, because Begin records the
    // raw text and may write an answer of its own.
    Request request;
    request.soap_default(soap);
    if (!request.soap_get(soap, tag.c_str(), nullptr) || soap_body_end_in(soap) || soap_envelope_end_in(soap) ||
        soap_end_recv(soap))
        return soap->error;
    Simulator& sim = Simulator::Of(soap);
    // Any result but zero means Begin has raised a fault or ended the exchange; nothing may be
    // written after it here, and the state stays untouched.
    if (int err = sim.Begin(soap, Remote, AnyPath)) return err;
    Answer answer;
    answer.soap_default(soap);
    sim.With([&](State& state) { Fill(soap, state, request, answer); });
    // The answer's name follows the request's, prefix included: PMS:GET-PROFILE-REQUEST becomes
    // PMS:GET-PROFILE-RESPONSE, and a name without a prefix stays without one.
    const std::string answerTag = tag.substr(0, tag.rfind("REQUEST")) + "RESPONSE";
    return Reply(soap, answer, answerTag.c_str());
}

template <class T>
T* Cell(struct soap* soap, T value) {
    // Optional values are pointers in the generated types. The memory belongs to the context and
    // is released by soap_end, so it lasts until the answer is written; T must be plain data, as
    // no destructor runs.
    T* cell = static_cast<T*>(soap_malloc(soap, sizeof(T)));
    if (cell) *cell = value;
    return cell;
}

// The profile of a medium with a key's colour space, or its first one.
Profile* FindProfile(Medium& m, struct soap* soap, const qvcf::EOP__ProfilingKey* key) {
    // No key, or a key without a colour space, gives empty text, which the loop takes as a match
    // for the first profile.
    const std::string space =
        key && key->EOP__ColorSpace ? qvcf::soap_CSP__ColorSpacesEnum2s(soap, *key->EOP__ColorSpace) : "";
    for (auto& p : m.profiles)
        if (space.empty() || p.colorSpace == space) return &p;
    // A result points into the medium's vector, so it must not be used after a profile has been
    // added or removed.
    return nullptr;
}

// A medium's profile in place of the one of its colour space, or one more:
// the medium's version and the list's go up.
void Place(State& state, Medium& m, const Profile& p) {
    // A medium keeps at most one profile per colour space through this path, so FindProfile by
    // colour space has one possible result.
    bool replaced = false;
    for (auto& have : m.profiles)
        if (have.colorSpace == p.colorSpace) {
            have = p;
            replaced = true;
        }
    if (!replaced) m.profiles.push_back(p);
    // Versions are decimal text, so 9 becomes 10. The text must stay numeric, because stoul throws
    // on anything else.
    m.version = std::to_string(std::stoul(m.version) + 1);
    state.Bump();
}

void FillCategories(struct soap* soap, State& state, qvcf::_PMS__GET_MEDIUM_CATEGORY_LIST_REQUEST& request,
                    qvcf::_PMS__GET_MEDIUM_CATEGORY_LIST_RESPONSE& answer) {
    const std::string language = LanguageOf(soap, request.language);
    answer.outcome = qvcf::EOP__Outcome__OK;
    for (const auto& c : state.categories) {
        auto* entry = qvcf::soap_new_EOP__CategoryLocalization(soap);
        entry->Id = c.id;
        entry->__item = NameIn(c.names, language);
        // The cell is filled with a valid value first and then overwritten by the conversion
        // below, which writes through the pointer.
        entry->Language = Cell(soap, qvcf::LNG__Language__en_USCOREUS);
        if (qvcf::soap_s2LNG__Language(soap, language.c_str(), entry->Language)) entry->Language = nullptr;
        // A failed conversion leaves an error in the context that would stop the answer from being
        // written, so it is cleared and the attribute is left out.
        soap->error = SOAP_OK;
        answer.PMS__Category.push_back(entry);
    }
}

void FillGetProfile(struct soap* soap, State& state, qvcf::_PMS__GET_PROFILE_REQUEST& request,
                    qvcf::_PMS__GET_PROFILE_RESPONSE& answer) {
    std::string bytes;
    // A public profile asked for by name comes first; the medium and the key count only when there
    // is none or it is UNDEFINED.
    if (request.profileId && *request.profileId != qvcf::ICC__PublicIccEnum__UNDEFINED) {
        // Of the public profiles the printer keeps only its own RGB one.
        if (*request.profileId == qvcf::ICC__PublicIccEnum__PRINTER_RGB) bytes = ReferenceProfile();
        answer.outcome = bytes.empty() ? qvcf::EOP__Outcome__PROFILE_DOESNT_EXIST : qvcf::EOP__Outcome__OK;
    } else if (Medium* m = state.FindMedium(request.PMS__MediumId)) {
        const Profile* p = FindProfile(*m, soap, request.PMS__Key);
        if (p) bytes = p->bytes;
        answer.outcome = p ? qvcf::EOP__Outcome__OK : qvcf::EOP__Outcome__PROFILE_DOESNT_EXIST;
    } else {
        answer.outcome = qvcf::EOP__Outcome__MEDIUM_DOESNT_EXIST;
    }
    // Each refusal leaves bytes empty, so the outcome set above goes out without contents.
    if (bytes.empty()) return;
    // The bytes are a local copy and the answer is written after this function has returned, so
    // they are copied into memory of the context.
    answer.PMS__ProfileContents.__ptr = static_cast<unsigned char*>(soap_malloc(soap, bytes.size()));
    if (!answer.PMS__ProfileContents.__ptr) return;
    std::memcpy(answer.PMS__ProfileContents.__ptr, bytes.data(), bytes.size());
    answer.PMS__ProfileContents.__size = static_cast<int>(bytes.size());
}

void FillSetProfile(struct soap* soap, State& state, qvcf::_PMS__SET_PROFILE_REQUEST& request,
                    qvcf::_PMS__SET_PROFILE_RESPONSE& answer) {
    Medium* m = state.FindMedium(request.PMS__MediumId);
    const auto& contents = request.PMS__ProfileContents;
    const std::string bytes = contents.__ptr && contents.__size > 0
                                  ? std::string(reinterpret_cast<const char*>(contents.__ptr), contents.__size)
                                  : std::string();
    // The medium is checked before the contents, so an unknown medium with a broken profile is
    // reported as an unknown medium.
    if (!m) {
        answer.outcome = qvcf::EOP__Outcome__MEDIUM_DOESNT_EXIST;
        return;
    }
    if (!IsProfile(bytes)) {
        answer.outcome = qvcf::EOP__Outcome__ERROR_IN_PARAMS;
        return;
    }
    const qvcf::EOP__ProfilingTicket* ticket = request.PMS__ProfilingTicket;
    // Starts from the RGB space and a file name made from the id, such as plain-80.icc; the ticket
    // below replaces either one only when it carries a value.
    Profile p{"PRINTER_RGB", m->id + ".icc", bytes, true};
    if (ticket && ticket->EOP__Key && ticket->EOP__Key->EOP__ColorSpace)
        p.colorSpace = qvcf::soap_CSP__ColorSpacesEnum2s(soap, *ticket->EOP__Key->EOP__ColorSpace);
    if (ticket && !ticket->iccName.empty()) p.iccName = ticket->iccName;
    Place(state, *m, p);
    answer.outcome = qvcf::EOP__Outcome__OK;
}

void FillDeleteProfile(struct soap* soap, State& state, qvcf::_PMS__DELETE_PROFILE_REQUEST& request,
                       qvcf::_PMS__DELETE_PROFILE_RESPONSE& answer) {
    Medium* m = state.FindMedium(request.PMS__MediumId);
    // The null medium is carried through to the next check, where it decides which of the two
    // refusals is given.
    const Profile* p = m ? FindProfile(*m, soap, request.PMS__Key) : nullptr;
    if (!p) {
        answer.outcome = m ? qvcf::EOP__Outcome__PROFILE_DOESNT_EXIST : qvcf::EOP__Outcome__MEDIUM_DOESNT_EXIST;
        return;
    }
    // Turns the pointer into an index to get the iterator erase needs. After this line p no longer
    // points at the profile.
    m->profiles.erase(m->profiles.begin() + (p - m->profiles.data()));
    m->version = std::to_string(std::stoul(m->version) + 1);
    state.Bump();
    answer.outcome = qvcf::EOP__Outcome__OK;
}

// A custom medium cloned from its donor under a new name; a medium loaded in
// a source cannot be deleted, a core one neither.
void FillNewCustomMedium(struct soap* soap, State& state, qvcf::_PMS__NEW_CUSTOM_MEDIUM_REQUEST& request,
                         qvcf::_PMS__NEW_CUSTOM_MEDIUM_RESPONSE& answer) {
    const Medium* donor = state.FindMedium(request.donorId);
    // Just the first localization is used, for the name as well as the language.
    const qvcf::EOP__MediumLocalization* l =
        request.PMS__Localizations.empty() ? nullptr : request.PMS__Localizations.front();
    if (!donor) {
        answer.outcome = qvcf::EOP__Outcome__MEDIUM_DOESNT_EXIST;
        return;
    }
    if (!l || l->EOP__Name.empty()) {
        answer.outcome = qvcf::EOP__Outcome__MISSING_MEDIUM_NAME;
        return;
    }
    // The name must be new among all names of all media, in any language, so the German name of a
    // stock medium is refused too.
    for (const auto& m : state.media)
        for (const auto& n : m.names)
            if (n.second == l->EOP__Name) {
                answer.outcome = qvcf::EOP__Outcome__MEDIUM_ALREADY_EXISTS;
                return;
            }
    // A copy is taken because donor points into state.media, and the push_back below may move the
    // vector's elements.
    Medium m = *donor;
    // The counter is raised first, so with nextCustom at 4 the new id is custom-5. It is not
    // lowered on deletion, so an id is not given out twice.
    m.id = "custom-" + std::to_string(++state.nextCustom);
    m.version = "1";
    m.category = "CUSTOM";
    m.donor = donor->id;
    m.names = {{qvcf::soap_LNG__Language2s(soap, l->language), l->EOP__Name}};
    // The profiles are the donor's own bytes, renamed after the new medium.
    for (auto& p : m.profiles) p.iccName = m.id + ".icc";
    state.media.push_back(m);
    state.Bump();
    // The answer needs its own object, made by the context, since the stored medium can change or
    // go away before the answer is written.
    auto* made = qvcf::soap_new_EOP__Medium(soap);
    made->EOP__MediumId_ = m.id;
    made->EOP__Version = m.version;
    made->EOP__Revision = m.revision;
    made->EOP__CategoryId = m.category;
    made->EOP__DonorId = qvcf::soap_new_std__string(soap, -1);
    *made->EOP__DonorId = m.donor;
    made->EOP__Localization = qvcf::soap_new_EOP__MediumLocalization(soap);
    made->EOP__Localization->EOP__Name = l->EOP__Name;
    made->EOP__Localization->language = l->language;
    answer.PMS__Medium = made;
    answer.outcome = qvcf::EOP__Outcome__OK;
}

void FillDeleteCustomMedium(struct soap*, State& state, qvcf::_PMS__DELETE_CUSTOM_MEDIUM_REQUEST& request,
                            qvcf::_PMS__DELETE_CUSTOM_MEDIUM_RESPONSE& answer) {
    Medium* m = state.FindMedium(request.PMS__MediumId);
    bool loaded = false;
    // The test on m keeps an unknown medium from being followed; it simply counts as not loaded.
    for (const auto& l : state.loaded) loaded |= m && l.medium == m->id;
    // An unknown medium is reported first. After that both a loaded medium and one outside the
    // CUSTOM category give the same refusal.
    answer.outcome = !m                                    ? qvcf::EOP__Outcome__MEDIUM_DOESNT_EXIST
                     : loaded || m->category != "CUSTOM" ? qvcf::EOP__Outcome__MEDIUM_CANNOT_BE_DELETED
                                                         : qvcf::EOP__Outcome__OK;
    if (answer.outcome != qvcf::EOP__Outcome__OK) return;
    state.media.erase(state.media.begin() + (m - state.media.data()));
    state.Bump();
}

// The properties themselves are only recorded (see "messages").
void FillSetMediumProperties(struct soap*, State& state, qvcf::_PMS__SET_MEDIUM_PROPERTIES_REQUEST& request,
                             qvcf::_PMS__SET_MEDIUM_PROPERTIES_RESPONSE& answer) {
    Medium* m = state.FindMedium(request.PMS__MediumId);
    answer.outcome = m ? qvcf::EOP__Outcome__OK : qvcf::EOP__Outcome__MEDIUM_DOESNT_EXIST;
    if (!m) return;
    m->version = std::to_string(std::stoul(m->version) + 1);
    // This mark is what lets a later reset to the factory preset succeed; ServeTicketOnly clears
    // it again.
    m->changed = true;
    state.Bump();
}

// The stages a calibration and a profiling go through, DONE last.
const std::vector<CAL__Process>& Stages(bool profiling) {
    // The tables are built once and returned by reference. Progress relies on DONE being last, as
    // it does not count that entry as a timed stage.
    static const std::vector<CAL__Process> calibration = {
        qvcf::CAL__Process__STARTING, qvcf::CAL__Process__PREPARING_TO_PRINT, qvcf::CAL__Process__PRINTING,
        qvcf::CAL__Process__DRYING,   qvcf::CAL__Process__SCANNING,           qvcf::CAL__Process__FINISHING,
        qvcf::CAL__Process__DONE};
    static const std::vector<CAL__Process> profile = {
        qvcf::CAL__Process__STARTING, qvcf::CAL__Process__PREPARING_TO_PRINT, qvcf::CAL__Process__PRINTING,
        qvcf::CAL__Process__DRYING,   qvcf::CAL__Process__SCANNING,           qvcf::CAL__Process__CALCULATING,
        qvcf::CAL__Process__FINISHING, qvcf::CAL__Process__DONE};
    return profiling ? profile : calibration;
}

// Where an operation stands now: its stage and percent.
std::pair<CAL__Process, int> Progress(const Operation& op, unsigned stageMs, Clock::time_point now) {
    const auto& stages = Stages(op.profiling);
    const auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    // Every stage but DONE lasts stageMs. A calibration has 7 entries, so with 100 ms per stage it
    // takes 6 x 100 = 600 ms.
    const long long total = static_cast<long long>(stageMs) * static_cast<long long>(stages.size() - 1);
    const auto At = [&](Clock::time_point t) -> std::pair<CAL__Process, int> {
        const long long elapsed = ms(t - op.started);
        // Must come before the division below: with a stage length of 0 the total is 0 too, so the
        // operation is DONE at once and nothing is divided by zero.
        if (elapsed >= total) return {qvcf::CAL__Process__DONE, 100};
        // At 250 ms of 600 the index is 2, PRINTING, and the percentage 25000 / 600 = 41. The
        // index cannot reach the last entry, because elapsed is below total here.
        return {stages[static_cast<size_t>(elapsed / stageMs)], static_cast<int>(elapsed * 100 / total)};
    };
    if (!op.isCancelled) return At(now);
    // The percentage is frozen at the moment of the cancel, so an operation stopped at 41 percent
    // reports 41 from then on.
    const auto before = At(op.cancelled);
    if (before.first == qvcf::CAL__Process__DONE) return before;
    // The cancel itself takes one stage length: CANCELLING until stageMs has passed since the
    // request, CANCELED afterwards.
    return {ms(now - op.cancelled) < stageMs ? qvcf::CAL__Process__CANCELLING : qvcf::CAL__Process__CANCELED,
            before.second};
}

// The result points into the operations vector and is no longer good once StartOperation has added
// to it.
Operation* FindOperation(State& state, int id) {
    for (auto& op : state.operations)
        if (op.id == id) return &op;
    return nullptr;
}

// Only stores the start time and the settings. The stages follow from the clock in Progress, so a
// changed stage length also affects operations already running.
int StartOperation(State& state, const std::string& medium, bool profiling, std::string colorSpace,
                   std::string profileName) {
    Operation op;
    op.id = state.nextOperation++;
    op.medium = medium;
    op.profiling = profiling;
    op.colorSpace = std::move(colorSpace);
    op.profileName = std::move(profileName);
    op.started = Clock::now();
    state.operations.push_back(op);
    return op.id;
}

void FillNewCalibration(struct soap*, State& state, qvcf::_CAL__NEW_CALIBRATION_REQUEST& request,
                        qvcf::_CAL__NEW_CALIBRATION_RESPONSE& answer) {
    if (!state.FindMedium(request.CAL__MediumId)) {
        answer.outcome = qvcf::CAL__Outcome__UNDEFINED_MEDIUM;
        return;
    }
    // A calibration carries no colour space or profile name, since Advance passes over it and the
    // medium stays as it is.
    answer.OperationId = StartOperation(state, request.CAL__MediumId, false, "", "");
    answer.outcome = qvcf::CAL__Outcome__OK;
}

// A footer's TIFF as a printer reads it: "WIDTH HEIGHT SAMPLES BITS
// PHOTOMETRIC XDPI YDPI", or "unreadable".
std::string DecodeFooter(const unsigned char* bytes, int size) {
    std::string out = "unreadable";
    // The TIFF library works on a file, so the bytes go into one that exists in memory only and
    // vanishes when its descriptor is closed.
    const int fd = memfd_create("footer", MFD_CLOEXEC);
    if (fd < 0) return out;
    // An empty footer, a short write or a failed rewind all count as unreadable. The rewind is
    // needed because writing left the position at the end.
    if (size <= 0 || write(fd, bytes, static_cast<size_t>(size)) != size || lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        return out;
    }
    // Broken footers are an expected input here, so the library's messages are turned off; the
    // setting holds for the whole process.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    // libtiff closes the descriptor with the file.
    if (TIFF* tif = TIFFFdOpen(fd, "footer", "r")) {
        uint32_t width = 0, height = 0;
        uint16_t samples = 0, bits = 0, photometric = 0;
        float x = 0, y = 0;
        // A field that is missing leaves its variable at the 0 set above, which then shows up in
        // the text.
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x);
        TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y);
        // Every row must decode, as the printer prints them.
        std::vector<unsigned char> row(static_cast<size_t>(TIFFScanlineSize(tif)));
        // A good header is not enough: one row that fails to decode keeps the result at
        // unreadable. A good one reads like 2400 120 3 8 RGB 300 300, with resolutions cut to
        // whole numbers.
        bool rows = !row.empty();
        for (uint32_t r = 0; rows && r < height; ++r) rows = TIFFReadScanline(tif, row.data(), r, 0) == 1;
        if (rows)
            out = std::to_string(width) + " " + std::to_string(height) + " " + std::to_string(samples) + " " +
                  std::to_string(bits) + " " + (photometric == PHOTOMETRIC_RGB ? "RGB" : std::to_string(photometric)) +
                  " " + std::to_string(static_cast<int>(x)) + " " + std::to_string(static_cast<int>(y));
        TIFFClose(tif);
    } else {
        // Reached only when the library did not take the file over, so the descriptor is closed
        // exactly once on either path.
        close(fd);
    }
    return out;
}

void FillNewProfile(struct soap*, State& state, qvcf::_CAL__NEW_PROFILE_REQUEST& request,
                    qvcf::_CAL__NEW_PROFILE_RESPONSE& answer) {
    const qvcf::CAL__ProfilingTicket* t = request.CAL__Ticket;
    // Set before the medium is checked, so the footer command shows what arrived even for a
    // request that is then refused, and none when it carried no footer.
    state.footer = t && t->CAL__Footer ? DecodeFooter(t->CAL__Footer->__ptr, t->CAL__Footer->__size) : "none";
    if (!state.FindMedium(request.CAL__MediumId)) {
        answer.outcome = qvcf::CAL__Outcome__UNDEFINED_MEDIUM;
        return;
    }
    const qvcf::CAL__ProfilingTicket* ticket = request.CAL__Ticket;
    const bool cmyk = ticket && ticket->CAL__Key && ticket->CAL__Key->CAL__ColorSpace_ &&
                      *ticket->CAL__Key->CAL__ColorSpace_ == qvcf::CAL__ColorSpace__CMYK;
    // Only a CMYK key changes the colour space. Without a profile name in the ticket one is made
    // from the medium, such as plain-80-profiled.icc, and Advance stores the result under it.
    answer.OperationId =
        StartOperation(state, request.CAL__MediumId, true, cmyk ? "PRINTER_CMYK" : "PRINTER_RGB",
                       ticket && ticket->profileName ? *ticket->profileName : request.CAL__MediumId + "-profiled.icc");
    answer.outcome = qvcf::CAL__Outcome__OK;
}

void FillStatus(struct soap*, State& state, qvcf::_CAL__GET_STATUS_REQUEST& request,
                qvcf::_CAL__GET_STATUS_RESPONSE& answer) {
    const Operation* op = FindOperation(state, request.OperationId);
    if (!op) {
        answer.outcome = qvcf::CAL__Outcome__UNKNOWN_OPERATION;
        // The answer needs some stage, so an unknown operation reports FAILED along with the
        // outcome.
        answer.process = qvcf::CAL__Process__FAILED;
        return;
    }
    const auto at = Progress(*op, state.stageMs, Clock::now());
    answer.outcome = qvcf::CAL__Outcome__OK;
    answer.process = at.first;
    answer.percent = at.second;
}

void FillCancel(struct soap*, State& state, qvcf::_CAL__CANCEL_REQUEST& request, qvcf::_CAL__CANCEL_RESPONSE& answer) {
    Operation* op = FindOperation(state, request.OperationId);
    if (!op) {
        answer.outcome = qvcf::CAL__Outcome__UNKNOWN_OPERATION;
        return;
    }
    // One reading of the clock serves both the check and the stored time, so the moment of the
    // cancel is the very one found not to be DONE.
    const auto now = Clock::now();
    // Refuses a second cancel as well, which would otherwise move the stored time and start
    // CANCELLING again.
    if (op->isCancelled || Progress(*op, state.stageMs, now).first == qvcf::CAL__Process__DONE) {
        answer.outcome = qvcf::CAL__Outcome__ERROR_IN_PARAMS;
        return;
    }
    op->isCancelled = true;
    op->cancelled = now;
    answer.outcome = qvcf::CAL__Outcome__OK;
}

// The text of the first element named local (any prefix) in markup, and
// the value of its attribute, if any; "" when absent.
std::string Between(const std::string& markup, const std::string& local, const char* attribute = nullptr) {
    for (size_t at = markup.find(local); at != std::string::npos; at = markup.find(local, at + 1)) {
        const size_t end = at + local.size();
        // A hit counts only as a whole element name: after an angle bracket or a prefix's colon,
        // and before a bracket or a space. Looking for Medium thus passes over MediumId.
        if (at == 0 || (markup[at - 1] != '<' && markup[at - 1] != ':') || end >= markup.size() ||
            (markup[end] != '>' && markup[end] != ' '))
            continue;
        const size_t close = markup.find('>', end);
        if (close == std::string::npos) return {};
        if (attribute) {
            const std::string key = std::string(" ") + attribute + "=\"";
            const size_t a = markup.find(key, end);
            // The attribute must lie inside the same tag; one found after the closing bracket
            // belongs to a later element.
            if (a == std::string::npos || a > close) return {};
            return markup.substr(a + key.size(), markup.find('"', a + key.size()) - a - key.size());
        }
        // Takes the text up to the next tag as it stands, with entities left undecoded. A MediumId
        // element around plain-80 gives plain-80.
        return markup.substr(close + 1, markup.find('<', close) - close - 1);
    }
    return {};
}

// Changing the loaded paper and a medium's factory preset: messages of the
// colour ticket that the workflow schema, whose types the simulator
// speaks, does not know; read from the request's text and answered as
// written here, in the request's namespace.
int ServeTicketOnly(struct soap* soap, const std::string& tag) {
    // The binding has no type for the element, so it is skipped, but the message is still read to
    // its end so that Begin can record it in full.
    if (qvcf::soap_ignore_element(soap) || soap_body_end_in(soap) || soap_envelope_end_in(soap) || soap_end_recv(soap))
        return soap->error;
    Simulator& sim = Simulator::Of(soap);
    // One function serves two messages; the name decides the listener Begin demands and the form
    // of the answer.
    const bool remote = tag.find("CHANGE-LOADED-PAPER-TYPE") != std::string::npos;
    simserver::BodyElement request;
    if (int err = sim.Begin(soap, remote, false, &request)) return err;
    std::string attribute;
    if (remote) {
        // A Target element names the source in its attribute and the new medium in its text.
        const std::string source = Between(request.markup, "Target", "source"), medium = Between(request.markup, "Target");
        attribute = " result=\"" + sim.With([&](State& state) -> std::string {
            if (!state.FindMedium(medium)) return "RESULT-UNDEFINED-MEDIUM";
            // Only a source that already holds something can change its medium. Its width stays,
            // and the list's version does not move because the list itself is the same.
            for (auto& l : state.loaded)
                if (l.source == source) {
                    l.medium = medium;
                    return "RESULT-OK";
                }
            return "RESULT-NO-MEDIUM-LOADED";
        }) + "\"";
    } else {
        const std::string medium = Between(request.markup, "MediumId");
        attribute = " outcome=\"" + sim.With([&](State& state) -> std::string {
            Medium* m = state.FindMedium(medium);
            if (!m) return "MEDIUM-DOESNT-EXIST";
            // Succeeds once per change: FillSetMediumProperties sets the mark, the reset takes it
            // away, and a second reset is told there is nothing to undo.
            if (!m->changed) return "ALREADY-IN-FACTORY-SETTINGS";
            m->changed = false;
            m->version = std::to_string(std::stoul(m->version) + 1);
            state.Bump();
            return "OK";
        }) + "\"";
    }
    const size_t cut = request.name.rfind("REQUEST");
    // The answer uses a prefix of its own, t, bound to whatever namespace the request had, so it
    // fits the caller's schema.
    const std::string name = "t:" + request.name.substr(0, cut) + "RESPONSE";
    const std::string whole = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"") +
                              kEnvelopeNs + "\"><SOAP-ENV:Body><" + name + " xmlns:t=\"" + request.ns + "\"" + attribute +
                              "/></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    simserver::SendAll(simserver::Server::Of(soap).fd, "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
                                                std::to_string(whole.size()) + "\r\nConnection: close\r\n\r\n" + whole);
    soap->keep_alive = 0;
    // The whole answer went out by hand, head included. SOAP_STOP makes ServeSoap leave without
    // writing an answer or a fault after it.
    return soap->error = SOAP_STOP;
}

// Pairs the qualified name of a request with the function that reads and answers it.
struct Extra {
    const char* tag;
    int (*serve)(struct soap*, const std::string& tag);
};

// Each tag must contain a colon, because ServeSoap takes the part after it to match requests
// without a prefix. The calibration rows pass true twice: remote listener, any path.
const Extra kExtras[] = {
    {"PMS:GET-MEDIUM-CATEGORY-LIST-REQUEST",
     &Serve<qvcf::_PMS__GET_MEDIUM_CATEGORY_LIST_REQUEST, qvcf::_PMS__GET_MEDIUM_CATEGORY_LIST_RESPONSE, false,
            FillCategories>},
    {"PMS:GET-PROFILE-REQUEST",
     &Serve<qvcf::_PMS__GET_PROFILE_REQUEST, qvcf::_PMS__GET_PROFILE_RESPONSE, false,
            FillGetProfile>},
    {"PMS:SET-PROFILE-REQUEST",
     &Serve<qvcf::_PMS__SET_PROFILE_REQUEST, qvcf::_PMS__SET_PROFILE_RESPONSE, false,
            FillSetProfile>},
    {"PMS:DELETE-PROFILE-REQUEST",
     &Serve<qvcf::_PMS__DELETE_PROFILE_REQUEST, qvcf::_PMS__DELETE_PROFILE_RESPONSE, false,
            FillDeleteProfile>},
    {"PMS:NEW-CUSTOM-MEDIUM-REQUEST",
     &Serve<qvcf::_PMS__NEW_CUSTOM_MEDIUM_REQUEST, qvcf::_PMS__NEW_CUSTOM_MEDIUM_RESPONSE, false,
            FillNewCustomMedium>},
    {"PMS:DELETE-CUSTOM-MEDIUM-REQUEST",
     &Serve<qvcf::_PMS__DELETE_CUSTOM_MEDIUM_REQUEST, qvcf::_PMS__DELETE_CUSTOM_MEDIUM_RESPONSE, false,
            FillDeleteCustomMedium>},
    {"PMS:SET-MEDIUM-PROPERTIES-REQUEST",
     &Serve<qvcf::_PMS__SET_MEDIUM_PROPERTIES_REQUEST, qvcf::_PMS__SET_MEDIUM_PROPERTIES_RESPONSE, false,
            FillSetMediumProperties>},
    {"CAL:NEW-CALIBRATION-REQUEST",
     &Serve<qvcf::_CAL__NEW_CALIBRATION_REQUEST, qvcf::_CAL__NEW_CALIBRATION_RESPONSE, true,
            FillNewCalibration, true>},
    {"CAL:NEW-PROFILE-REQUEST",
     &Serve<qvcf::_CAL__NEW_PROFILE_REQUEST, qvcf::_CAL__NEW_PROFILE_RESPONSE, true,
            FillNewProfile, true>},
    {"CAL:GET-STATUS-REQUEST",
     &Serve<qvcf::_CAL__GET_STATUS_REQUEST, qvcf::_CAL__GET_STATUS_RESPONSE, true,
            FillStatus, true>},
    {"CAL:CANCEL-REQUEST",
     &Serve<qvcf::_CAL__CANCEL_REQUEST, qvcf::_CAL__CANCEL_RESPONSE, true,
            FillCancel, true>},
    {"RMS:CHANGE-LOADED-PAPER-TYPE-REQUEST", &ServeTicketOnly},
    {"PMS:SET-DEFAULT-PAPER-PRESET-REQUEST", &ServeTicketOnly},
};

// "R,G,B" device values, 0-255 each.
bool ReadPatch(const std::string& text, std::vector<double>& patch) {
    std::istringstream in(text);
    std::string part;
    patch.clear();
    while (std::getline(in, part, ',')) {
        char* end = nullptr;
        const double v = std::strtod(part.c_str(), &end);
        // An empty part, text after the number or a value outside 0 to 255 refuses the whole
        // patch, so 255,0,0 passes while 1,,3 and 256,0,0 do not.
        if (part.empty() || *end || v < 0 || v > 255) return false;
        patch.push_back(v);
    }
    return patch.size() == 3;
}

// Always four decimals, so 12.5 is written as 12.5000 and the rows can be compared as text.
std::string Fixed(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", v);
    return text;
}

// Command accepts these names only, and Garble answers the last one in its final else. A name
// added here without a branch there would come out as a fault too.
const char* const kGarbles[] = {"truncated", "crossed", "deep", "huge", "range", "missing", "trailing", "fault"};

}  // namespace

// The pointer leads into the media vector, so adding or erasing a medium makes it useless; callers
// copy what they need before that.
Medium* State::FindMedium(const std::string& id) {
    for (auto& m : media)
        if (m.id == id) return &m;
    return nullptr;
}

Simulator::Simulator(const Options& options) : options_(options) {
    // Written before any port is opened, so a path that cannot be written ends the construction
    // with nothing to release.
    if (!options_.referenceProfile.empty()) {
        std::ofstream out(options_.referenceProfile, std::ios::binary);
        const std::string bytes = ReferenceProfile();
        if (!(out << bytes)) throw std::runtime_error("cannot write " + options_.referenceProfile);
    }
    // The position is the listener's number everywhere else: 0 for paper, 1 for remote, 2 for
    // device. Run passes it to Accept, and the ports command reads the same order.
    const int wanted[3] = {options_.paperPort, options_.remotePort, options_.devicePort};
    try {
        for (int i = 0; i < 3; ++i) {
            // SOAP_C_UTFSTRING makes gSOAP treat strings as UTF-8, which the German names need in
            // both directions.
            struct soap* m = soap_new1(SOAP_C_UTFSTRING);
            masters_[i] = m;
            qvcf::UseColorFlowNamespaces(m);
            m->accept_timeout = -50000;  // 50 ms: the loop sees a stop and the other port
            ports_[i] = Listen(m, options_.address, wanted[i]);
        }
    } catch (...) {
        // A destructor does not run for an object whose constructor throws, so the contexts made
        // so far are freed here.
        for (struct soap* l : masters_)
            if (l) soap_free(l);
        throw;
    }
    state_.stageMs = options_.stageMs;
    state_.categories = {{"plain", {{"en_US", "Plain papers"}, {"de_DE", "Normalpapiere"}}},
                         {"photo", {{"en_US", "Photo papers"}, {"de_DE", "Fotopapiere"}}}};
    state_.media = {
        NewMedium("plain-80", "1", "plain", {{"en_US", "Plain Paper 80 g"}, {"de_DE", "Normalpapier 80 g"}}),
        NewMedium("photo-gloss", "2", "photo", {{"en_US", "Glossy Photo"}, {"de_DE", "Fotopapier glänzend"}})};
    state_.media[1].revision = "1";
    // Both starting media are loaded, so neither could be deleted, apart from their category
    // ruling it out as well.
    state_.loaded = {{"SOURCE-ROLL-1", "plain-80", 914}, {"SOURCE-ROLL-2", "photo-gloss", 610}};
    state_.jobs = {{"1001", "queued"}, {"1002", "queued"}};
}

Simulator::~Simulator() {
    // Connections are ended first, because their threads work with this object and its state.
    EndConnections();
    for (struct soap* l : masters_)
        if (l) {
            // gSOAP wants this order: objects of C++ classes, then plain memory, then the context
            // itself.
            soap_destroy(l);
            soap_end(l);
            soap_free(l);
        }
}

Simulator& Simulator::Of(struct soap* soap) {
    // The cast is unchecked and holds only for a context that serves a connection of a Simulator.
    return static_cast<Simulator&>(*Server::Of(soap).owner);
}

void Simulator::Run(const volatile std::sig_atomic_t* signalled) {
    std::thread notifier([this] { Notify(); });
    // Stops on stop_ or on the signal's flag, which may be a null pointer when the caller has
    // none. Each round clears ended connections and gives every listener a turn.
    while (!stop_ && !(signalled && *signalled)) {
        Reap();
        for (int i = 0; i < 3; ++i) Accept(masters_[i], i);
    }
    // Needed when a signal ended the loop: the loops in ServeSoap and in the huge answer look at
    // stop_, not at the signal.
    stop_ = true;
    notifier.join();
    EndConnections();
}

void Simulator::ServeSoap(Connection* conn) {
    if (conn->listener == kDevice) return ServeEvents(conn);
    struct soap* soap = conn->soap;
    // One more than the limit, because the loop takes one off before each request, the first
    // included.
    soap->keep_alive = soap->max_keep_alive + 1;
    do {
        if (soap->keep_alive > 0 && soap->max_keep_alive > 0) soap->keep_alive--;
        // Record takes the request's text from this buffer, so what an earlier request on the
        // connection left must go.
        conn->raw.clear();
        if (simserver::BeginServe(soap)) {
            // The continue goes to the loop's condition, so an exchange already dealt with may be
            // followed by another on the same connection, while a real read error ends it.
            if (soap->error >= SOAP_STOP) continue;
            return;
        }
        (void)soap_peek_element(soap);
        const Extra* extra = nullptr;
        // A copy of the name, since the context's own tag buffer changes as the elements inside
        // the request are read.
        std::string tag;
        // The printer also takes a request element without a namespace,
        // and answers it so.
        const bool bare = !std::strchr(soap->tag, ':');
        for (const Extra& e : kExtras)
            if (!soap_match_tag(soap, soap->tag, e.tag) ||
                (bare && !std::strcmp(soap->tag, std::strchr(e.tag, ':') + 1))) {
                extra = &e;
                tag = bare ? soap->tag : e.tag;
            }
        // A message not in the table goes to the generated dispatch, which raises its own error
        // for an operation it does not know.
        const int err = extra ? extra->serve(soap, tag) : qvcf::qvcf_serve_request(soap);
        // Errors below SOAP_STOP have not been answered yet, so the fault is written here and the
        // connection ends.
        if (err && soap->error && soap->error < SOAP_STOP) {
            soap_send_fault(soap);
            return;
        }
        if (soap->error == SOAP_STOP) return;
        // Frees what the request and its answer took, which is possible only now that the answer
        // is out; without it a long connection would keep every message in memory.
        soap_destroy(soap);
        soap_end(soap);
    } while (soap->keep_alive && !stop_);
}

// Called for each request before it is checked, so refused and failed ones appear in the message
// table too.
simserver::BodyElement Simulator::Record(struct soap* soap, Connection* conn) {
    Message m;
    m.service = conn->listener == kDevice ? "device" : conn->listener == kRemote ? "remote" : "paper";
    m.path = soap->path;
    m.action = soap->action ? soap->action : "";
    simserver::BodyElement body = simserver::RequestBody(conn->raw);
    m.element = body.name;
    m.ns = body.ns;
    m.body = body.markup;
    // Held just for the append. The text is taken apart before that, so a long request does not
    // keep other connections or commands waiting.
    std::lock_guard<std::mutex> g(lock_);
    messages_.push_back(std::move(m));
    return body;
}

// Zero means the caller may go on and answer. Otherwise a fault is set for ServeSoap to send, or
// SOAP_STOP says that nothing more is to be written.
int Simulator::Begin(struct soap* soap, bool remote, bool anyPath, simserver::BodyElement* body) {
    Connection* conn = &Server::Of(soap);
    const simserver::BodyElement request = Record(soap, conn);
    if (body) *body = request;
    std::string path = soap->path;
    // Cuts off a query, so /RemoteManagement?x counts as /RemoteManagement; a path without one
    // stays whole.
    path = path.substr(0, path.find('?'));
    // Remote calls need the remote listener and, unless any path will do, the exact path; paper
    // calls need the paper side at any path. Returning here leaves a pending failure for the next
    // request that is well addressed.
    if (remote != (conn->listener == kRemote) || (remote && !anyPath && path != kRemotePath))
        return soap_sender_fault(soap, "No such operation at this address", nullptr);
    unsigned ms;
    bool fail, drop;
    std::string garble;
    {
        std::lock_guard<std::mutex> g(lock_);
        ms = slowMs_;
        fail = failNext_;
        drop = dropNext_;
        // The swap takes the mode and empties the stored one, and the two flags are cleared with
        // it, so each setting touches one request. The delay is only read and stays until changed.
        garble.swap(garbleNext_);
        failNext_ = dropNext_ = false;
    }
    // The lock is already released, so control commands are still answered during the delay.
    if (ms && !Pause(ms)) return soap->error = SOAP_STOP;
    // Comes before the failure check: with both set, the drop or the bad answer wins and the
    // failure is used up as well.
    if (drop || !garble.empty()) {
        if (!garble.empty()) Garble(conn, garble, request);
        soap->keep_alive = 0;
        return soap->error = SOAP_STOP;
    }
    if (fail) return soap_receiver_fault(soap, "The printer failed the request", nullptr);
    return SOAP_OK;
}

// Writes a bad answer to the request in its place, the HTTP head included.
void Simulator::Garble(Connection* conn, const std::string& mode, const simserver::BodyElement& request) {
    // Builds the expected answer name, so the client gets as far as the intended defect:
    // GET-MEDIUM-LIST-REQUEST becomes g:GET-MEDIUM-LIST-RESPONSE.
    const size_t cut = request.name.rfind("REQUEST");
    const std::string name = "g:" + (cut == std::string::npos ? request.name + "-RESPONSE"
                                                               : request.name.substr(0, cut) + "RESPONSE");
    // Remote management answers carry result and the others outcome. The namespace's last 17
    // characters decide it, the length of /RemoteManagement.
    const bool remote = request.ns.size() >= 17 && request.ns.compare(request.ns.size() - 17, 17, kRemotePath) == 0;
    const std::string attribute = remote ? " result=" : " outcome=";
    const std::string ok = attribute + (remote ? "\"RESULT-OK\"" : "\"OK\"");
    const std::string open = "<" + name + " xmlns:g=\"" + request.ns + "\"";
    const std::string close = "</" + name + ">";
    const std::string envelopeHead = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
                                                 "xmlns:SOAP-ENV=\"") + kEnvelopeNs + "\"><SOAP-ENV:Body>";
    const std::string envelopeTail = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
    const auto Head = [](const char* status, const std::string& length) {
        return std::string("HTTP/1.1 ") + status + "\r\nContent-Type: text/xml; charset=utf-8\r\n" + length +
               "Connection: close\r\n\r\n";
    };
    const auto Length = [](size_t n) { return "Content-Length: " + std::to_string(n) + "\r\n"; };
    if (mode == "huge") {
        // 100 MB streamed until the client stops reading: never held whole.
        std::string chunk;
        while (chunk.size() < 65536) chunk += "<g:x>" + std::string(1000, 'a') + "</g:x>";
        // No length is given, so the client cannot turn the answer down by its size and the end is
        // marked by the closing of the connection.
        if (!simserver::SendAll(conn->fd, Head("200 OK", "") + envelopeHead + open + ok + ">")) return;
        // A chunk is 65 elements of 1011 bytes, 65715 in all, so about 1596 sends reach 100 MB. A
        // failed send or a stop ends it early.
        for (size_t sent = 0; sent < (100u << 20) && !stop_; sent += chunk.size())
            if (!simserver::SendAll(conn->fd, chunk)) return;
        simserver::SendAll(conn->fd, close + envelopeTail);
        return;
    }
    std::string body, status = "200 OK";
    if (mode == "truncated") {
        const std::string whole = envelopeHead + open + ok + "><g:Version>1</g:Version>" + close + envelopeTail;
        // The head promises the full length and half of it follows, so the client is left waiting
        // for bytes until the connection closes.
        simserver::SendAll(conn->fd, Head("200 OK", Length(whole.size())) + whole.substr(0, whole.size() / 2));
        return;
    } else if (mode == "crossed") {
        // The end tags are in the wrong order, so the text is not well formed although its length
        // is right.
        body = open + ok + "><g:Inner>" + close + "</g:Inner>";
    } else if (mode == "deep") {
        std::string nest;
        // Well formed, but nested 10000 levels deep, which tries a reader that recurses or limits
        // its depth.
        for (int i = 0; i < 10000; ++i) nest += "<g:x>";
        for (int i = 0; i < 10000; ++i) nest += "</g:x>";
        body = open + ok + ">" + nest + close;
    } else if (mode == "range") {
        // Well-formed XML whose outcome or result is not one of the names the schema lists.
        body = open + attribute + "\"99\"/>";
    } else if (mode == "missing") {
        body = open + "/>";
    } else if (mode == "trailing") {
        // A complete good answer followed by a second, unknown element in the body, which the
        // client has to step over or refuse.
        body = open + ok + "/><x:Later xmlns:x=\"urn:qvcfsim:later\"><x:a>1</x:a></x:Later>";
    } else {  // fault
        status = "500 Internal Server Error";
        body = "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode><faultstring>Paper jam</faultstring>"
               "<detail><g:Why xmlns:g=\"" + request.ns + "\">roll 2 jammed</g:Why></detail></SOAP-ENV:Fault>";
    }
    const std::string whole = envelopeHead + body + envelopeTail;
    simserver::SendAll(conn->fd, Head(status.c_str(), Length(whole.size())) + whole);
}

// Reads and changes state_ without taking the lock, so the caller must hold it, as Command does.
void Simulator::Advance() {
    const auto now = Clock::now();
    for (auto& op : state_.operations) {
        // A cancelled profiling does not reach DONE, so it installs nothing; calibrations are left
        // out because they make no profile.
        if (op.applied || !op.profiling || Progress(op, state_.stageMs, now).first != qvcf::CAL__Process__DONE)
            continue;
        // Marked before the medium is looked up, so a profiling whose medium was deleted in the
        // meantime is dropped for good and not tried again.
        op.applied = true;
        Medium* m = state_.FindMedium(op.medium);
        if (!m) continue;
        // The profile made from the chart measured through the reference.
        Place(state_, *m, {op.colorSpace, op.profileName, ReferenceProfile(), true});
    }
}

std::string Simulator::Command(const std::string& command) {
    std::istringstream in(command);
    std::string verb;
    in >> verb;
    // Held for the whole command, so each one sees and leaves a consistent state. Nothing called
    // below may take the same lock again.
    std::lock_guard<std::mutex> g(lock_);
    // Runs ahead of every command, so a media listing already shows the version raised by a
    // profiling that ended since the last look.
    Advance();
    State& s = state_;
    if (verb == "medium") {
        std::string id, category;
        Names names;
        in >> id >> category;
        // A bad name pair refuses the command before anything is changed. The names were read into
        // a local map, so an existing medium keeps its own.
        if (category.empty() || !ReadNames(in, names)) return "error: medium ID CATEGORY [LANG=NAME]...\n";
        if (Medium* have = s.FindMedium(id)) {
            have->version = std::to_string(std::stoul(have->version) + 1);
            have->category = category;
            if (!names.empty()) have->names = names;
            s.Bump();
            return "changed " + id + " list version " + std::to_string(s.version) + "\n";
        }
        s.media.push_back(NewMedium(id, "1", category, names));
        s.Bump();
        return "added " + id + " list version " + std::to_string(s.version) + "\n";
    }
    if (verb == "load") {
        Loaded l;
        in >> l.source >> l.medium >> l.widthMm;
        // The medium is not looked up, so a source can be given an id the list lacks. The list's
        // version stays the same, as loading does not change the list.
        if (l.medium.empty()) return "error: load SOURCE MEDIUM [WIDTH_MM]\n";
        for (auto& have : s.loaded)
            if (have.source == l.source) {
                have = l;
                return "loaded " + l.source + "\n";
            }
        s.loaded.push_back(l);
        return "loaded " + l.source + "\n";
    }
    if (verb == "footer") return s.footer + "\n";
    if (verb == "bump") {
        s.Bump();
        return "list version " + std::to_string(s.version) + "\n";
    }
    if (verb == "fail") {
        failNext_ = true;
        return "fail\n";
    }
    if (verb == "drop") {
        dropNext_ = true;
        return "drop\n";
    }
    if (verb == "garble") {
        std::string mode;
        in >> mode;
        // An unknown mode is refused here and leaves any mode set before in force.
        for (const char* known : kGarbles)
            if (mode == known) {
                garbleNext_ = mode;
                return "garble " + mode + "\n";
            }
        return "error: garble truncated|crossed|deep|huge|range|missing|trailing|fault\n";
    }
    if (verb == "slow") {
        // Set to 0 first, because the read changes nothing when the number is missing; slow alone
        // thus turns the delay off.
        slowMs_ = 0;
        in >> slowMs_;
        return "slow " + std::to_string(slowMs_) + "\n";
    }
    if (verb == "stage") {
        unsigned ms = 0;
        // Read into a local first, so a missing or bad number leaves the stage length as it was. 0
        // is accepted and makes operations finish at once.
        if (!(in >> ms)) return "error: stage MS\n";
        s.stageMs = ms;
        return "stage " + std::to_string(ms) + "\n";
    }
    // Takes back the delay and all three one-time settings, but not the stage length.
    if (verb == "normal") {
        slowMs_ = 0;
        failNext_ = dropNext_ = false;
        garbleNext_.clear();
        return "normal\n";
    }
    if (verb == "measure") {
        std::vector<std::vector<double>> patches;
        std::string text;
        while (in >> text) {
            patches.emplace_back();
            // One bad patch refuses the whole command, so the rows of the answer always match the
            // patches given.
            if (!ReadPatch(text, patches.back())) return "error: measure [R,G,B]... (0-255 each)\n";
        }
        // Without patches the chart used for profiling is measured.
        if (patches.empty()) patches = ProfilingChart();
        std::string out;
        for (const auto& m : Measure(patches)) {
            // A row has eight columns: the three device values joined by commas, then X, Y, Z, the
            // three Lab values and the density.
            out += Fixed(m.rgb[0]) + "," + Fixed(m.rgb[1]) + "," + Fixed(m.rgb[2]);
            for (double v : {m.xyz[0], m.xyz[1], m.xyz[2], m.lab[0], m.lab[1], m.lab[2], m.density})
                out += "\t" + Fixed(v);
            out += "\n";
        }
        return out;
    }
    if (verb == "reference") {
        std::string path;
        in >> path;
        std::ofstream out(path, std::ios::binary);
        // The file gets the same bytes that a profile request for PRINTER_RGB is answered with.
        if (path.empty() || !(out << ReferenceProfile())) return "error: reference PATH (a file it can write)\n";
        return "written " + path + "\n";
    }
    if (verb == "job") {
        Job j{"", "queued"};
        if (!(in >> j.id)) return "error: job ID\n";
        s.jobs.push_back(j);
        return "queued " + j.id + "\n";
    }
    if (verb == "jobs") {
        std::string out;
        // The state is written as it is, since the code here sets it only to the fixed words
        // queued and paused, while the id comes from the command.
        for (const auto& j : s.jobs) out += Escape(j.id) + "\t" + j.state + "\n";
        return out;
    }
    if (verb == "media") {
        // The first row holds the list's version and has two columns; the media rows after it have
        // four, with the name in en_US or its fallback.
        std::string out = "version\t" + std::to_string(s.version) + "\n";
        for (const auto& m : s.media)
            out += Escape(m.id) + "\t" + Escape(m.version) + "\t" + Escape(m.category) + "\t" +
                   Escape(NameIn(m.names, "en_US")) + "\n";
        return out;
    }
    if (verb == "messages") {
        std::string out;
        // The order of the six columns is what readers of the table count on: service, path,
        // action, element, namespace, body. Each goes through Escape, as a body can hold the tabs
        // and line ends that separate columns and rows.
        for (const auto& m : messages_)
            out += Escape(m.service) + "\t" + Escape(m.path) + "\t" + Escape(m.action) + "\t" + Escape(m.element) +
                   "\t" + Escape(m.ns) + "\t" + Escape(m.body) + "\n";
        return out;
    }
    if (verb == "clear") {
        messages_.clear();
        return "cleared\n";
    }
    if (verb == "ports")
        return "paper\t" + std::to_string(ports_[0]) + "\nremote\t" + std::to_string(ports_[1]) + "\ndevice\t" +
               std::to_string(ports_[2]) + "\n";
    if (verb == "subscriptions") {
        std::string out;
        // The columns are id, event, cookie, callback and duration, and clients index them by
        // position.
        for (const auto& sub : subscriptions_.List())
            out += Escape(sub.id) + "\t" + Escape(sub.event) + "\t" + Escape(sub.cookie) + "\t" + Escape(sub.callback) +
                   "\t" + Escape(sub.duration) + "\n";
        return out;
    }
    // Only the reply is given here; stop_ is not touched by this command.
    if (verb == "quit") return "bye\n";
    return "error: unknown command " + verb + "\n";
}

}  // namespace qvcfsim

// The operations of the generated skeletons.
namespace qvcf {

using qvcfsim::Simulator;
using qvcfsim::State;

// Begin may already have ended the exchange, so its result is returned before anything is built.
// On SOAP_OK the generated code writes the answer after this returns, hence objects made by the
// context.
int __PMS__getMediumList(struct soap* soap, _PMS__GET_MEDIUM_LIST_REQUEST* request,
                         _PMS__GET_MEDIUM_LIST_RESPONSE& answer) {
    Simulator& sim = Simulator::Of(soap);
    if (int err = sim.Begin(soap, false)) return err;
    const std::string language = qvcfsim::LanguageOf(soap, request ? request->language : nullptr);
    LNG__Language code = LNG__Language__en_USCOREUS;
    // An unknown language leaves the code at en_US, and its error is cleared because it would
    // otherwise block the answer.
    if (soap_s2LNG__Language(soap, language.c_str(), &code)) soap->error = SOAP_OK;
    auto* list = soap_new_EOP__MediumList(soap);
    sim.With([&](State& state) {
        // The version and the media are read in the same call to With, so the number belongs to
        // the list sent with it.
        list->EOP__Version = std::to_string(state.version);
        for (const auto& m : state.media) {
            auto* medium = soap_new_EOP__Medium(soap);
            medium->EOP__MediumId_ = m.id;
            medium->EOP__Version = m.version;
            medium->EOP__Revision = m.revision;
            medium->EOP__CategoryId = m.category;
            medium->EOP__Localization = soap_new_EOP__MediumLocalization(soap);
            medium->EOP__Localization->EOP__Name = qvcfsim::NameIn(m.names, language);
            medium->EOP__Localization->language = code;
            for (const auto& p : m.profiles) {
                auto* ticket = soap_new_EOP__ProfilingTicket(soap);
                ticket->iccName = p.iccName;
                ticket->custom = qvcfsim::Cell(soap, p.custom);
                ticket->EOP__Key = soap_new_EOP__ProfilingKey(soap);
                // Starts as UNDEFINED, which stays when the stored colour space is not a name the
                // schema knows; the profile is then still listed.
                ticket->EOP__Key->EOP__ColorSpace = qvcfsim::Cell(soap, CSP__ColorSpacesEnum__UNDEFINED);
                ticket->EOP__Key->EOP__GlossEnhancer = qvcfsim::Cell(soap, CDS__DEF_USCOREGLOSS_USCOREENHANCER__OFF);
                if (soap_s2CSP__ColorSpacesEnum(soap, p.colorSpace.c_str(), ticket->EOP__Key->EOP__ColorSpace))
                    soap->error = SOAP_OK;
                medium->EOP__ProfilingTicket_.push_back(ticket);
            }
            list->EOP__Medium_.push_back(medium);
        }
    });
    answer.PMS__MediumList = list;
    answer.outcome = EOP__Outcome__OK;
    return SOAP_OK;
}

int __PMS__getMediumListVersion(struct soap* soap, _PMS__GET_MEDIUM_LIST_VERSION_REQUEST*,
                                _PMS__GET_MEDIUM_LIST_VERSION_RESPONSE& answer) {
    Simulator& sim = Simulator::Of(soap);
    if (int err = sim.Begin(soap, false)) return err;
    // Reads the same counter as the full list, so a client can compare the two numbers.
    answer.PMS__Version = sim.With([](State& state) { return std::to_string(state.version); });
    answer.outcome = EOP__Outcome__OK;
    return SOAP_OK;
}

int __RMS__enumMediaSources(struct soap* soap, _RMS__ENUM_MEDIA_SOURCES_REQUEST* request,
                            _RMS__ENUM_MEDIA_SOURCES_RESPONSE& answer) {
    Simulator& sim = Simulator::Of(soap);
    if (int err = sim.Begin(soap, true)) return err;
    // Works on a copy of the loaded sources, so the answer describes one moment even if a command
    // changes them meanwhile.
    for (const auto& l : sim.With([](State& state) { return state.loaded; })) {
        RMS__MediaSource source;
        // The load command takes any source name, and one the schema does not list cannot be
        // expressed in the answer, so it is left out.
        if (soap_s2RMS__MediaSource(soap, l.source.c_str(), &source)) {
            soap->error = SOAP_OK;
            continue;
        }
        // An empty list of sources asks for all of them. With only SOURCE_ROLL_2 given, the first
        // roll is passed over.
        bool wanted = !request || request->RMS__Source.empty();
        for (auto s : request ? request->RMS__Source : std::vector<RMS__MediaSource>{}) wanted |= s == source;
        if (!wanted) continue;
        auto* status = soap_new_RMS__MediaSourceStatus(soap);
        status->source = source;
        status->RMS__MediaType_ = l.medium;
        status->RMS__Status = RMS__MediaSourceStatusFlags__SOURCE_STATUS_INSTALLED;
        status->RMS__Metrics.RMS__Width = soap_new_RMS__Length(soap);
        status->RMS__Metrics.RMS__Width->__item = static_cast<float>(l.widthMm);
        status->RMS__Metrics.RMS__Width->units = RMS__LengthUnits__mm;
        answer.RMS__Source.push_back(status);
    }
    answer.result = qvcfsim::Cell(soap, RMS__Result__RESULT_OK);
    return SOAP_OK;
}

int __RMS__getPrinterData(struct soap* soap, _RMS__GET_PRINTER_DATA_REQUEST* request,
                          _RMS__GET_PRINTER_DATA_RESPONSE& answer) {
    if (int err = Simulator::Of(soap).Begin(soap, true)) return err;
    // Without a request body the environmental data is answered.
    const RMS__PrinterDataID id = request ? request->PrinterDataID : RMS__PrinterDataID__GET_ENVIRONMENTAL_DATA;
    answer.result = qvcfsim::Cell(soap, RMS__Result__RESULT_OK);
    if (id == RMS__PrinterDataID__GET_DEVICE_SKU_DATA) {
        auto* info = soap_new__RMS__PrinterDeviceInfo(soap);
        const std::pair<RMS__PrinterDeviceDetail_name, const char*> details[] = {
            {RMS__PrinterDeviceDetail_name__SKU_VENDOR_NAME, "qvcfsim"},
            {RMS__PrinterDeviceDetail_name__SKU_MODEL_NUMBER, "CF-SIM-1"},
            {RMS__PrinterDeviceDetail_name__SKU_MODEL_NAME, "Simulated colour printer"},
            {RMS__PrinterDeviceDetail_name__SKU_MODEL_DESCRIPTION, "A colour printer on loopback, for tests"},
            {RMS__PrinterDeviceDetail_name__SKU_SERIAL_NUMBER, "CFSIM-0001"}};
        for (const auto& d : details) {
            auto* detail = soap_new_RMS__PrinterDeviceDetail(soap);
            detail->name = d.first;
            detail->__item = d.second;
            info->RMS__DeviceData.push_back(detail);
        }
        // The selector tells gSOAP which member of the union to write, so it must always be set
        // together with the matching pointer below.
        answer.__union_PrinterData = SOAP_UNION_qvcf__RMS__union_PrinterData_RMS__PrinterDeviceInfo;
        answer.union_PrinterData.RMS__PrinterDeviceInfo = info;
    } else if (id == RMS__PrinterDataID__GET_ENVIRONMENTAL_DATA) {
        auto* info = soap_new__RMS__PrinterEnvironmentalInfo(soap);
        const struct {
            const char *name, *units;
            float value, tolerance;
        } data[] = {{"Temperature", "C", 23.5f, 0.5f}, {"Humidity", "%", 45.0f, 2.0f}};
        // The readings are fixed values, so a test can compare them exactly.
        for (const auto& d : data) {
            auto* detail = soap_new_RMS__PrinterEnvironmentDetail(soap);
            detail->name = d.name;
            detail->units = d.units;
            detail->__item = d.value;
            detail->tolerance = qvcfsim::Cell(soap, d.tolerance);
            detail->dynamic = true;
            info->RMS__EnvironData.push_back(detail);
        }
        answer.__union_PrinterData = SOAP_UNION_qvcf__RMS__union_PrinterData_RMS__PrinterEnvironmentalInfo;
        answer.union_PrinterData.RMS__PrinterEnvironmentalInfo = info;
    } else {
        *answer.result = RMS__Result__RESULT_INVALID_PARAMETER;
    }
    return SOAP_OK;
}

int __RMS__executeJobCommand(struct soap* soap, _RMS__EXECUTE_JOB_COMMAND_REQUEST* request,
                             _RMS__EXECUTE_JOB_COMMAND_RESPONSE& answer) {
    Simulator& sim = Simulator::Of(soap);
    if (int err = sim.Begin(soap, true)) return err;
    const RMS__Result result = sim.With([&](State& state) {
        if (!request || !request->RMS__Command) return RMS__Result__RESULT_INVALID_PARAMETER;
        // Checked before the job is looked for, so another scope gives no effect even when the id
        // is unknown.
        if (request->scope != RMS__JobScope__JOB_SCOPE_QUEUE) return RMS__Result__RESULT_NO_EFFECT;
        for (auto it = state.jobs.begin(); it != state.jobs.end(); ++it) {
            if (it->id != request->jobid) continue;
            switch (request->RMS__Command->name) {
            case RMS__JobCommandID__JOB_CANCEL:
            case RMS__JobCommandID__JOB_DELETE:
                // Erasing makes the iterator invalid, so the function must return here and not go
                // on with the loop.
                state.jobs.erase(it);
                return RMS__Result__RESULT_OK;
            case RMS__JobCommandID__JOB_PAUSE:
                it->state = "paused";
                return RMS__Result__RESULT_OK;
            case RMS__JobCommandID__JOB_RESUME:
                it->state = "queued";
                return RMS__Result__RESULT_OK;
            // The job exists but the command is not one of the four handled, which is reported
            // differently from a job that is not found.
            default:
                return RMS__Result__RESULT_NO_EFFECT;
            }
        }
        // Reached when no job has the id, which includes one that was cancelled or deleted before.
        return RMS__Result__RESULT_ELEMENT_NOT_FOUND;
    });
    answer.result = qvcfsim::Cell(soap, result);
    return SOAP_OK;
}

}  // namespace qvcf
