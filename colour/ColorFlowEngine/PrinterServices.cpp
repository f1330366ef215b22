// SOAP calls to the printer's remote-management (port 8086) and
// paper-management (port 8085) services over the caller's device streams,
// one context per call, so a cancelling caller shares nothing with the
// process thread.
#include "PrinterServices.h"
#include <cmath>
#include <set>
#include "ColorFlowAnswers.h"
#include "qvcfH.h"
#include "stdsoap2.h"

namespace qvcolorflow {
namespace {

// Each public function builds a request and an answer inside a lambda, which WithSoap runs in a
// context made for that one call and torn down right after. The two endpoint strings select the
// service, while the bytes travel over the streams of the device passed in. A call is checked in a
// fixed order: the transport, then the service's own result, then the content of the answer. Those
// stages end in Transport, in Remote by way of RemoteResult or PaperResult, and in Semantic, which
// log the failure and turn it into a cw_result. Whatever the caller keeps is copied into standard
// containers before the context goes.
constexpr const char* kRemote = "http://localhost:8086/RemoteManagement";
constexpr const char* kPaper = "http://localhost:8085/PaperManagement";

// A failed exchange's result, logged.
cw_result Transport(struct soap* soap, const char* service) {
    // A stream reset, recorded in errnum, gives CW_IO; every other failed exchange counts as an
    // unusable response and gives CW_INVALID_DATA.
    const bool reset = soap->errnum == qvcf::kStreamReset;
    Log(kError, "SOAP %s error: '%s' WebService - %s", "transport", service, reset ? "I/O Error" : "Invalid/Malformed response");
    return reset ? CW_IO : CW_INVALID_DATA;
}

// Used when the service did answer but reported a failure. The errnum test is repeated here, so a
// reset noted in the context still comes back as CW_IO.
cw_result Remote(struct soap* soap, const char* service, const char* text) {
    Log(kError, "SOAP %s error: '%s' WebService - %s", "remote", service, text);
    return soap->errnum == qvcf::kStreamReset ? CW_IO : CW_INVALID_DATA;
}

// For an exchange that succeeded but whose content cannot be used, so no context is needed and the
// result is CW_INVALID_DATA whatever the stream did.
cw_result Semantic(const char* service, const char* why) {
    Log(kError, "SOAP %s error: '%s' WebService - %s", "semantic", service, why);
    return CW_INVALID_DATA;
}

// A remote-management answer's failure ("remote"), or 0.
template <typename Answer>
cw_result RemoteResult(struct soap* soap, const Answer& answer) {
    if (qvcf::RemoteResultOk(answer.result)) return CW_S_OK;
    // The logged text is the most specific one there is: a non-empty detail, else the literal of
    // the result code, else "no result". Both detail and result are optional pointers and are
    // tested before they are read.
    return Remote(soap, "RMWS",
                  answer.detail && !answer.detail->empty() ? answer.detail->c_str()
                  : answer.result                           ? qvcf::soap_RMS__Result2s(soap, *answer.result)
                                                            : "no result");
}

cw_result PaperResult(struct soap* soap, enum qvcf::EOP__Outcome outcome) {
    if (outcome == qvcf::EOP__Outcome__OK) return CW_S_OK;
    return Remote(soap, "MMWS", qvcf::soap_EOP__Outcome2s(soap, outcome));
}

// Runs call(soap) in a context of its own over device's streams.
template <typename Call>
cw_result WithSoap(qvcf::PrinterStreamProvider* device, Call call) {
    // Without a device there is nothing to connect over, so the caller gets CW_IO and call never
    // runs.
    if (!device) return CW_IO;
    struct soap soap;
    if (qvcf::InitPrinterSoap(&soap, device) != SOAP_OK) {
        // The context is torn down even when its initialization failed, so both ways out of this
        // function after the declaration pass through DonePrinterSoap.
        qvcf::DonePrinterSoap(&soap);
        return CW_INTERNAL;
    }
    // The context lives on this stack frame, so call must not keep the pointer, or anything
    // allocated from it, beyond its return.
    const cw_result r = call(&soap);
    qvcf::DonePrinterSoap(&soap);
    return r;
}

// These strings become the keys of the map EnumMediaSources returns. A code without a name gives
// nullptr, which makes that function reject the whole answer.
const char* SourceName(enum qvcf::RMS__MediaSource code) {
    switch (code) {
    case qvcf::RMS__MediaSource__SOURCE_MANUAL_FEED: return "ManualFeed";
    case qvcf::RMS__MediaSource__SOURCE_ROLL: return "Roll";
    case qvcf::RMS__MediaSource__SOURCE_ROLL_1: return "Roll1";
    case qvcf::RMS__MediaSource__SOURCE_ROLL_2: return "Roll2";
    case qvcf::RMS__MediaSource__SOURCE_ROLL_3: return "Roll3";
    default: return nullptr;
    }
}

// EMU per length unit; 0 for a unit without one.
double EmuPer(enum qvcf::RMS__LengthUnits units) {
    // Two codes stand for the inch and share one factor. The factors agree with each other: 914400
    // / 25.4 = 36000 EMU per millimetre.
    switch (units) {
    case qvcf::RMS__LengthUnits__in:
    case qvcf::RMS__LengthUnits__LENGTH_UNITS_INCH: return 914400;
    case qvcf::RMS__LengthUnits__mm: return 36000;
    default: return 0;
    }
}

}  // namespace

// Entries are added to *sku without clearing it first, and a name already present is overwritten.
// All checks come before the first insertion, so a failed call leaves the map as it was.
cw_result ReadSku(qvcf::PrinterStreamProvider* device, std::map<std::string, std::string>* sku) {
    Log(kInfo, "Querying printer for SKU information");
    return WithSoap(device, [&](struct soap* soap) {
        qvcf::_RMS__GET_PRINTER_DATA_REQUEST request;
        request.soap_default(soap);
        request.PrinterDataID = qvcf::RMS__PrinterDataID__GET_DEVICE_SKU_DATA;
        qvcf::_RMS__GET_PRINTER_DATA_RESPONSE answer;
        answer.soap_default(soap);
        if (qvcf::soap_call___RMS__getPrinterData(soap, kRemote, nullptr, &request, answer) != SOAP_OK)
            return Transport(soap, "RMWS");
        if (cw_result r = RemoteResult(soap, answer)) return r;
        // The union tag is compared before the member is read, because only the tag tells which
        // pointer of the union is valid; the pointer itself may still be null.
        if (answer.__union_PrinterData != SOAP_UNION_qvcf__RMS__union_PrinterData_RMS__PrinterDeviceInfo ||
            !answer.union_PrinterData.RMS__PrinterDeviceInfo)
            return Semantic("RMWS", "Unexpected response");
        for (const auto* d : answer.union_PrinterData.RMS__PrinterDeviceInfo->RMS__DeviceData)
            if (d) (*sku)[qvcf::soap_RMS__PrinterDeviceDetail_name2s(soap, d->name)] = d->__item;
        return CW_S_OK;
    });
}

cw_result EnumMediaSources(qvcf::PrinterStreamProvider* device, std::map<std::string, MediaSource>* sources,
                           bool* unreachable) {
    Log(kInfo, "Querying printer for loaded media");
    // Cleared before anything can fail, so a null device or a failed context setup also leaves it
    // false.
    if (unreachable) *unreachable = false;
    return WithSoap(device, [&](struct soap* soap) {
        qvcf::_RMS__ENUM_MEDIA_SOURCES_REQUEST request;
        request.soap_default(soap);
        qvcf::_RMS__ENUM_MEDIA_SOURCES_RESPONSE answer;
        answer.soap_default(soap);
        if (qvcf::soap_call___RMS__enumMediaSources(soap, kRemote, nullptr, &request, answer) != SOAP_OK) {
            // Only a TCP error that is not a stream reset counts as unreachable; a reset is
            // reported as an ordinary I/O failure instead.
            if (unreachable && soap->error == SOAP_TCP_ERROR && soap->errnum != qvcf::kStreamReset) *unreachable = true;
            return Transport(soap, "RMWS");
        }
        if (cw_result r = RemoteResult(soap, answer)) return r;
        // The sources are collected aside and moved into *sources only after the last one has
        // passed, so an answer that is bad halfway leaves the caller's map untouched.
        std::map<std::string, MediaSource> found;
        for (const auto* s : answer.RMS__Source) {
            if (!s) return Semantic("RMWS", "Unexpected response");
            const char* name = SourceName(s->source);
            if (!name) return Semantic("RMWS", "Invalid source tray");
            // The name is the map key, so a second source of the same name would silently replace
            // the first; the answer is refused instead.
            if (found.count(name)) return Semantic("RMWS", "duplicated media tray");
            MediaSource& m = found[name];
            m.medium = s->RMS__MediaType_;
            // Only a status exactly equal to INSTALLED counts as loaded. Any other source stays in
            // the map with its medium id, but its width and length remain 0.
            m.loaded = s->RMS__Status == qvcf::RMS__MediaSourceStatusFlags__SOURCE_STATUS_INSTALLED;
            if (!m.loaded) continue;
            for (auto [from, to] : {std::pair{s->RMS__Metrics.RMS__Width, &m.width},
                                    std::pair{s->RMS__Metrics.RMS__Length_, &m.length}}) {
                // A dimension the printer leaves out is no error and stays 0.
                if (!from) continue;
                const double per = EmuPer(from->units);
                if (per == 0) return Semantic("RMWS", "Unexpected units");
                const double emu = std::round(double(from->__item) * per);
                // Written as a negated range test so that NaN, for which both comparisons are
                // false, is refused too. The upper bound keeps the conversion to uint64_t in
                // range. A 610 mm roll gives 610 * 36000 = 21960000 and passes.
                if (!(emu >= 0 && emu < 1e15)) return Semantic("RMWS", "Unexpected response");
                *to = uint64_t(emu);
            }
        }
        *sources = std::move(found);
        return CW_S_OK;
    });
}

cw_result GetMediumList(qvcf::PrinterStreamProvider* device, MediumList* list) {
    return WithSoap(device, [&](struct soap* soap) {
        // An empty version means nothing has been read yet, so the cheaper version query is
        // skipped and the full list is requested at once.
        if (!list->version.empty()) {
            Log(kInfo, "Querying printer media set version");
            qvcf::_PMS__GET_MEDIUM_LIST_VERSION_REQUEST request;
            request.soap_default(soap);
            qvcf::_PMS__GET_MEDIUM_LIST_VERSION_RESPONSE answer;
            answer.soap_default(soap);
            // Only a successful answer with the same version ends the call here. A failed query or
            // a refusal is not returned as an error; it falls through to the full request like a
            // changed version.
            if (qvcf::soap_call___PMS__getMediumListVersion(soap, kPaper, nullptr, &request, answer) == SOAP_OK &&
                answer.outcome == qvcf::EOP__Outcome__OK && answer.PMS__Version == list->version)
                return CW_S_OK;
            // The same context serves a second call, so what the first one allocated is released
            // now. soap_destroy has to come before soap_end, since it runs the destructors of
            // objects whose memory soap_end frees.
            soap_destroy(soap);
            soap_end(soap);
        }
        Log(kInfo, "Requesting printer media set");
        qvcf::_PMS__GET_MEDIUM_LIST_REQUEST request;
        request.soap_default(soap);
        qvcf::_PMS__GET_MEDIUM_LIST_RESPONSE answer;
        answer.soap_default(soap);
        if (qvcf::soap_call___PMS__getMediumList(soap, kPaper, nullptr, &request, answer) != SOAP_OK)
            return Transport(soap, "MMWS");
        if (cw_result r = PaperResult(soap, answer.outcome)) return r;
        if (!answer.PMS__MediumList) return Semantic("MMWS", "Unexpected response");
        // Built aside like the media sources: a bad entry returns early and the cached list,
        // version included, survives.
        MediumList fresh;
        fresh.version = answer.PMS__MediumList->EOP__Version;
        for (const auto* m : answer.PMS__MediumList->EOP__Medium_) {
            if (!m || m->EOP__MediumId_.empty()) return Semantic("MMWS", "Unexpected response");
            Medium& e = fresh.media[m->EOP__MediumId_];
            // The names fall back step by step: name is the localized name or else the medium id,
            // and display is the short name or else name. A medium without localization thus shows
            // its id in both.
            e.name = m->EOP__Localization ? m->EOP__Localization->EOP__Name : m->EOP__MediumId_;
            e.display = m->EOP__Localization && m->EOP__Localization->EOP__ShortName
                            ? *m->EOP__Localization->EOP__ShortName
                            : e.name;
            // A medium with a donor records the donor's id here; one without counts as its own.
            e.builtin = m->EOP__DonorId ? std::string(*m->EOP__DonorId) : m->EOP__MediumId_;
            const auto* fixed = m->EOP__Properties.EOP__Fixed;
            // The fixed properties and the flag inside them are both optional, and a missing one
            // means no gloss enhancer.
            if (fixed && fixed->EOP__GlossEnhancerSupported && *fixed->EOP__GlossEnhancerSupported) e.flags |= kMediumGloss;
        }
        *list = std::move(fresh);
        return CW_S_OK;
    });
}

cw_result CancelJob(qvcf::PrinterStreamProvider* device, const std::string& uuid) {
    return WithSoap(device, [&](struct soap* soap) {
        Log(kInfo, "Requesting printer to %s for job %s",
            qvcf::soap_RMS__JobCommandID2s(soap, qvcf::RMS__JobCommandID__JOB_CANCEL), uuid.c_str());
        qvcf::_RMS__EXECUTE_JOB_COMMAND_REQUEST request;
        request.soap_default(soap);
        request.jobid = uuid;
        request.scope = qvcf::RMS__JobScope__JOB_SCOPE_QUEUE;
        // The command is allocated from the context, which frees it during cleanup, so it must not
        // be deleted here.
        request.RMS__Command = qvcf::soap_new_RMS__JobCommand(soap);
        request.RMS__Command->name = qvcf::RMS__JobCommandID__JOB_CANCEL;
        qvcf::_RMS__EXECUTE_JOB_COMMAND_RESPONSE answer;
        answer.soap_default(soap);
        if (qvcf::soap_call___RMS__executeJobCommand(soap, kRemote, nullptr, &request, answer) != SOAP_OK)
            return Transport(soap, "RMWS");
        return RemoteResult(soap, answer);
    });
}

}  // namespace qvcolorflow
