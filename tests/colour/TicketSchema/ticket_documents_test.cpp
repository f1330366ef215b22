// The colour ticket's documents: every request (and the answers that carry
// the schema's nested types) written, read back and written again to the
// same bytes, each namespace-well-formed; and the reading rules the printer's
// documents rely on.
#include <functional>
#include <vector>
#include "ticket_wire.h"

namespace qvcc::test {
namespace {

// The expected documents below are built from this too, so the schema's host is spelled in one
// place.
#define QVCC_NS(path) "http://" QVCC_SCHEMA_HOST path

// Copies the text into memory that belongs to the context, so the result is valid as long as that
// memory is and must not be freed by hand. The length comes from strlen: the terminating NUL is
// not part of the bytes, and a text with a NUL inside would be cut there.
xsd__base64Binary Bytes(struct soap* s, const char* text) {
    xsd__base64Binary b;
    b.soap_default(s);
    b.__size = static_cast<int>(strlen(text));
    b.__ptr = static_cast<unsigned char*>(soap_malloc(s, b.__size));
    memcpy(b.__ptr, text, b.__size);
    return b;
}

// For optional members, which are pointers and null when absent. Members held by value, such as
// ProfileContents, take Bytes directly.
xsd__base64Binary* BytesOf(struct soap* s, const char* text) {
    auto* b = soap_new_xsd__base64Binary(s);
    *b = Bytes(s, text);
    return b;
}

// The name is a plain string member; the vendor and the short name are pointers, which Own fills.
// The ampersand in the vendor has to be escaped by the writer and restored by the reader for the
// round trip to hold.
EngineOperations__MediumLocalization* Localization(struct soap* s, enum Languages__Language language, const char* name) {
    auto* l = soap_new_EngineOperations__MediumLocalization(s);
    l->Name = name;
    l->Vendor = Own(s, "Vendor & Co");
    l->ShortName = Own(s, "short");
    l->language = language;
    l->Extension = soap_new__EngineOperations__MediumLocalization_Extension(s);
    // The extension's content is raw XML and is written as it stands. It declares its prefix
    // itself, since "x" is not in the context's namespace table and the document must be
    // namespace-well-formed.
    l->Extension->__any = soap_strdup(s, "<x:more xmlns:x=\"urn:x\">1</x:more>");
    return l;
}

// The members are pointers, so false for Cutter and 0 for GlossEnhancerVolume are values that are
// present, which is different from a null member. The negative factor covers the sign.
EngineOperations__VariableMediumProperties* Variable(struct soap* s) {
    auto* v = soap_new_EngineOperations__VariableMediumProperties(s);
    v->StarWheelPos = Own(s, EngineOperations__StarWheels__HIGH);
    v->PenToRib = Own(s, EngineOperations__PenToRib__HIGH);
    v->DryTimeFactor = Own(s, -3);
    // In these generated names _USCORE stands for an underscore in the schema's value: DT_USCOREM
    // is sent as DT_M.
    v->DryTimePreset = Own(s, EngineOperations__DryTimePreset__DT_USCOREM);
    v->Cutter = Own(s, false);
    v->ManualAdvanceAdjustment = Own(s, 12);
    v->VacuumPreset = Own(s, 2);
    v->DryingSeconds = Own(s, 90);
    v->InkVolume = Own(s, 100);
    v->GlossEnhancerVolume = Own(s, 0);
    return v;
}

// A full key. The requests to fetch and to delete a profile use it directly, and Ticket wraps it
// for the request that stores one.
EngineOperations__ProfilingKey* Key(struct soap* s) {
    auto* k = soap_new_EngineOperations__ProfilingKey(s);
    k->Quality = Own(s, Quality__QualityEnum__BEST);
    k->GlossEnhancer = Own(s, GlossEnhancer__GlossEnhancerEnum__INKEDAREA);
    k->MaximumDetail = Own(s, MaximumDetail__MaximumDetailEnum__AUTO);
    k->ColorSpace = Own(s, ColorSpaces__ColorSpacesEnum__PRINTER_USCORERGB);
    return k;
}

// The ICC name is held by value; the date, the uuid and the custom flag are optional and therefore
// pointers. Each call builds a new ticket with its own key.
EngineOperations__ProfilingTicket* Ticket(struct soap* s) {
    auto* t = soap_new_EngineOperations__ProfilingTicket(s);
    t->Key = Key(s);
    t->date = Own(s, "2026-12-01");
    t->iccName = "Glossy best.icc";
    t->uuid = Own(s, "6f1c2d1e-1111-2222-3333-444455556666");
    t->custom = Own(s, true);
    return t;
}

// Fills the most deeply nested type of these messages. It goes into the medium list, twice, and
// into the answer to a new custom medium, so a change to a part of it is covered in both.
EngineOperations__Medium* Medium(struct soap* s) {
    auto* m = soap_new_EngineOperations__Medium(s);
    m->MediumId = "M-17";
    m->Version = "3";
    m->Revision = "1";
    m->CategoryId = "photo";
    m->Localization = Localization(s, Languages__Language__de_USCOREDE, "Fotopapier");
    m->CategoryLocalization = soap_new_EngineOperations__CategoryLocalization(s);
    // __item is the text between the element's tags, whereas Id and Language are attributes of the
    // same element. Both kinds have to survive on one node.
    m->CategoryLocalization->__item = "Photo";
    m->CategoryLocalization->Language = Own(s, Languages__Language__en_USCOREUS);
    m->CategoryLocalization->Id = "photo";
    m->CategoryLocalization->Name = "Photo papers";
    m->CategoryLocalization->ShortName = "Photo";
    m->DonorId = Own(s, "M-1");
    m->Calibration = soap_new__EngineOperations__Medium_Calibration(s);
    m->Calibration->date = Own(s, "2026-11-30");
    m->Calibration->obsolete = Own(s, false);
    m->Visible = Own(s, true);
    // Two tickets make a repeated element, so the reader has to collect them in one vector and
    // keep their order.
    m->ProfilingTicket.push_back(Ticket(s));
    m->ProfilingTicket.push_back(Ticket(s));
    // Properties is held by value, with Fixed and Variable as pointers inside it. Its element is
    // therefore written even when both are null.
    m->Properties.Fixed = soap_new_EngineOperations__FixedMediumProperties(s);
    m->Properties.Fixed->Borderless = Own(s, true);
    m->Properties.Fixed->ReducedDryingPreset = Own(s, 30);
    m->Properties.Fixed->cutterSupported = Own(s, true);
    m->Properties.Variable = Variable(s);
    m->Details = soap_new_ns2__PaperDetailList(s);
    m->Details->detail = soap_new_ns2__Detail(s);
    m->Details->detail->id = Own(s, "weight");
    // 240.5 has an exact binary form, so writing it, reading it and writing it again cannot differ
    // by rounding.
    m->Details->detail->numValue = Own(s, 240.5);
    m->Details->detail->boolValue = Own(s, true);
    return m;
}

// The medium's id is the element's text and the source stands beside it. Used for the target of a
// calibration and of a changed paper type.
RemoteManagement__MediaSelection* Selection(struct soap* s) {
    auto* m = soap_new_RemoteManagement__MediaSelection(s);
    m->__item = "M-17";
    m->source = RemoteManagement__MediaSource__SOURCE_ROLL_2;
    return m;
}

RemoteManagement__AccountingInfo* Accounting(struct soap* s) {
    auto* a = soap_new_RemoteManagement__AccountingInfo(s);
    a->UserName = Own(s, "operator");
    // The number is 2026-12-31T00:00:00Z. The cast makes Own deduce time_t; the bare literal could
    // deduce another integer type, whose pointer does not fit the member.
    a->Timestamp = Own(s, static_cast<time_t>(1798675200));
    return a;
}

// Status is a vector of pointers, while Progress is held by value inside each status and is filled
// in place. 42.5 is again exact in binary, so its text is stable.
RemoteManagement__JobInfo* Job(struct soap* s) {
    auto* j = soap_new_RemoteManagement__JobInfo(s);
    j->Name = Own(s, "chart");
    j->Accounting = Accounting(s);
    auto* st = soap_new_RemoteManagement__JobStatus(s);
    st->Process = RemoteManagement__Process__PROCESS_PRINTING;
    st->Progress.__item = 42.5f;
    st->Progress.type = RemoteManagement__ProgressUnits__PROGRESS_PERCENT_DONE;
    st->stage = "printing";
    j->Status.push_back(st);
    j->jobid = 7;
    return j;
}

// One document of each request and answer: its root tag and how to fill
// it, written, read and written again.
struct Document {
    // The root tag, both written and expected on reading. Some tags carry a prefix and some do
    // not.
    const char* tag;
    // Writes with the first context, reads and writes again with the second, and returns the first
    // text for further checks.
    std::function<std::string(struct soap*, Context&)> roundTrip;
};

// T is named by the caller and not deduced, which lets a generic lambda convert to the fill
// function. The object lives on the stack, while the parts fill hangs on it belong to the context,
// so the text has to be produced before the lambda returns.
template <class T>
Document Doc(const char* tag, std::function<void(struct soap*, T&)> fill) {
    return {tag, [tag, fill](struct soap* s, Context& back) {
                T object;
                // Gives the members their default values first, so a fill that sets a few of them,
                // or none, still leaves a defined object to write.
                object.soap_default(s);
                fill(s, object);
                const std::string first = Write(s, object, tag);
                // The second context shares no memory with the first, so what is written again
                // comes from the text alone.
                T* read = Read<T>(back, first, tag);
                // EXPECT, not ASSERT: the lambda returns a string, and the caller still gets the
                // first text after a failed read.
                EXPECT_NE(nullptr, read) << tag << ": error " << back.get()->error << "\n" << first;
                if (read) {
                    // Comparing the text covers the whole object at once: a member lost, changed
                    // or moved while reading makes the second text differ from the first.
                    EXPECT_EQ(first, Write(back, *read, tag)) << tag;
                }
                return first;
            }};
}

// Builds the table afresh; no message is written until roundTrip is called. Paper messages have a
// bare root tag, while the calibration and remote management ones mostly carry a prefix. A new
// message needs one entry with its type, its tag and a fill.
std::vector<Document> Documents() {
    using namespace std::placeholders;
    return {
        Doc<_PaperManagement__NEW_CUSTOM_MEDIUM_REQUEST>("NEW-CUSTOM-MEDIUM-REQUEST", [](auto s, auto& o) {
            o.Localizations.push_back(Localization(s, Languages__Language__fr_USCOREFR, "Papier"));
            // The name is one character in three UTF-8 bytes, so text outside ASCII goes through
            // the round trip too.
            o.Localizations.push_back(Localization(s, Languages__Language__ja_USCOREJP, "\xe7\xb4\x99"));
            o.donorId = "M-1";
        }),
        Doc<_PaperManagement__SET_MEDIUM_PROPERTIES_REQUEST>("SET-MEDIUM-PROPERTIES-REQUEST", [](auto s, auto& o) {
            o.MediumId = "M-17";
            o.Properties = Variable(s);
            o.Extension = soap_new__PaperManagement__SET_MEDIUM_PROPERTIES_REQUEST_Extension(s);
            // Unlike the extension in Localization, this content has no prefix and so needs no
            // namespace declaration.
            o.Extension->__any = soap_strdup(s, "<Hint>fast</Hint>");
        }),
        Doc<_PaperManagement__DELETE_CUSTOM_MEDIUM_REQUEST>("DELETE-CUSTOM-MEDIUM-REQUEST",
            [](auto, auto& o) { o.MediumId = "M-17"; }),
        Doc<_PaperManagement__GET_MEDIUM_LIST_REQUEST>("GET-MEDIUM-LIST-REQUEST",
            [](auto s, auto& o) { o.language = Own(s, Languages__Language__ru_USCORERU); }),
        Doc<_PaperManagement__GET_MEDIUM_CATEGORY_LIST_REQUEST>("GET-MEDIUM-CATEGORY-LIST-REQUEST",
            [](auto s, auto& o) { o.language = Own(s, Languages__Language__zh_USCORETW); }),
        Doc<_PaperManagement__GET_MEDIUM_LIST_VERSION_REQUEST>("GET-MEDIUM-LIST-VERSION-REQUEST", [](auto, auto&) {}),
        Doc<_PaperManagement__GET_PROFILE_REQUEST>("GET-PROFILE-REQUEST", [](auto s, auto& o) {
            o.MediumId = "M-17";
            o.Key = Key(s);
            o.profileId = Own(s, ns1__PublicIccEnum__PS_EMULATION);
        }),
        Doc<_PaperManagement__SET_PROFILE_REQUEST>("SET-PROFILE-REQUEST", [](auto s, auto& o) {
            o.MediumId = "M-17";
            o.ProfilingTicket = Ticket(s);
            // Control bytes would not be legal as XML text. They travel as base64, which stays
            // within ASCII.
            o.ProfileContents = Bytes(s, "acsp\x01\x02 profile bytes");
        }),
        Doc<_PaperManagement__DELETE_PROFILE_REQUEST>("DELETE-PROFILE-REQUEST", [](auto s, auto& o) {
            o.MediumId = "M-17";
            o.Key = Key(s);
        }),
        Doc<_PaperManagement__GET_CURRENT_ICC_PROFILR_STATUS_REQUEST>("GET-CURRENT-ICC-PROFILR-STATUS-REQUEST",
            [](auto, auto&) {}),
        Doc<_PaperManagement__RESTORE_ICC_PROFILE_REQUEST>("RESTORE-ICC-PROFILE-REQUEST", [](auto, auto&) {}),
        Doc<_PaperManagement__SET_DEFAULT_PAPER_PRESET_REQUEST>("SET-DEFAULT-PAPER-PRESET-REQUEST",
            [](auto, auto& o) { o.MediumId = "M-2"; }),
        Doc<_PaperManagement__GET_CURRENT_LOADED_MEDIA_REQUEST>("GET-CURRENT-LOADED-MEDIA-REQUEST", [](auto, auto&) {}),
        Doc<_PaperManagement__SET_IDENTIFICATION_PROPERTIES_REQUEST>("SET-IDENTIFICATION-PROPERTIES-REQUEST",
            [](auto s, auto& o) {
                o.mediumId = "M-17";
                o.IdentifierProperties = soap_new_PaperManagement__IdentifierProperties(s);
                o.IdentifierProperties->erasable = true;
            }),
        Doc<_PaperManagement__GET_IDENTIFICATION_PROPERTIES_REQUEST>("GET-IDENTIFICATION-PROPERTIES-REQUEST",
            [](auto, auto& o) { o.mediumId = "M-17"; }),
        Doc<_Calibration__NEW_CALIBRATION_REQUEST>("Calibration:NEW-CALIBRATION-REQUEST", [](auto s, auto& o) {
            o.MediumId = "M-17";
            o.user = Own(s, "operator");
            o.date = Own(s, static_cast<time_t>(1798675200));
        }),
        Doc<_Calibration__NEW_PROFILE_REQUEST>("Calibration:NEW-PROFILE-REQUEST", [](auto s, auto& o) {
            o.MediumId = "M-17";
            // The calibration service has its own ticket and key types, with their own quality and
            // detail enumerations, so the helpers above do not fit. Here the colour space is held
            // by value, while in the other key it is a pointer.
            o.Ticket = soap_new_Calibration__ProfilingTicket(s);
            o.Ticket->Key = soap_new_Calibration__ProfilingKey(s);
            o.Ticket->Key->Quality = Own(s, cds__DEF_USCOREPRINT_USCOREQUALITY__MARVELOUS);
            o.Ticket->Key->MaximumDetail = Own(s, cds__DEF_USCOREMAXIMUM_USCOREDETAIL__ON);
            o.Ticket->Key->ColorSpace = Calibration__ColorSpace__CMYK;
            o.Ticket->Header = BytesOf(s, "header");
            // A footer that is present but empty: the pointer is set and the size is 0, which is
            // not the same as no footer.
            o.Ticket->Footer = BytesOf(s, "");
            o.Ticket->profileName = Own(s, "Mine");
            o.workflowKind = Own(s, Calibration__WorkflowKind__PRINT_USCOREAND_USCORESCAN);
            // A negative time is kept as it is; neither the writer nor the reader is expected to
            // judge the value.
            o.stabilizationTime = Own(s, -5);
        }),
        Doc<_Calibration__GET_STATUS_REQUEST>("Calibration:GET-STATUS-REQUEST", [](auto, auto& o) { o.OperationId = -12; }),
        Doc<_Calibration__CANCEL_REQUEST>("Calibration:CANCEL-REQUEST", [](auto, auto& o) { o.OperationId = 2147483647; }),
        Doc<_RemoteManagement__EXECUTE_COMMAND_REQUEST>("RemoteManagement:EXECUTE-COMMAND-REQUEST",
            [](auto, auto& o) { o.command = RemoteManagement__AtomicOperation__OPERATION_FORM_FEED_AND_CUT; }),
        Doc<_RemoteManagement__TRIGGER_CALIBRATION_REQUEST>("RemoteManagement:TRIGGER-CALIBRATION-REQUEST",
            [](auto s, auto& o) {
                o.Accounting = Accounting(s);
                o.Target = Selection(s);
                o.Calibration = soap_new_RemoteManagement__CalibrationTicket(s);
                o.Calibration->type = RemoteManagement__CalibrationType__CALIBRATION_COLOR;
            }),
        Doc<_RemoteManagement__ENUM_MEDIA_SOURCES_REQUEST>("RemoteManagement:ENUM-MEDIA-SOURCES-REQUEST",
            [](auto, auto& o) {
                // An enumeration element that repeats: the order given here must come back
                // unchanged.
                o.Source = {RemoteManagement__MediaSource__SOURCE_ROLL, RemoteManagement__MediaSource__SOURCE_ROLL_1};
            }),
        Doc<_RemoteManagement__CHANGE_LOADED_PAPER_TYPE_REQUEST>("RemoteManagement:CHANGE-LOADED-PAPER-TYPE-REQUEST",
            [](auto s, auto& o) { o.Target = Selection(s); }),
        Doc<_RemoteManagement__ENUM_QUEUES_REQUEST>("RemoteManagement:ENUM-QUEUES-REQUEST", [](auto, auto&) {}),
        Doc<_RemoteManagement__ENUM_QUEUE_REQUEST>("RemoteManagement:ENUM-QUEUE-REQUEST", [](auto, auto& o) { o.Queue = 3; }),
        Doc<_RemoteManagement__GET_JOB_INFO_REQUEST>("RemoteManagement:GET-JOB-INFO-REQUEST", [](auto, auto& o) { o.jobid = 7; }),
        Doc<_RemoteManagement__SET_JOB_INFO_REQUEST>("RemoteManagement:SET-JOB-INFO-REQUEST", [](auto s, auto& o) {
            // Two calls make two separate jobs, so no object occurs twice within the document.
            o.Job.push_back(Job(s));
            o.Job.push_back(Job(s));
        }),
        // The answers.
        Doc<_PaperManagement__SET_MEDIUM_PROPERTIES_RESPONSE>("SET-MEDIUM-PROPERTIES-RESPONSE",
            [](auto, auto& o) { o.outcome = EngineOperations__Outcome__MEDIUM_DOESNT_EXIST; }),
        Doc<_PaperManagement__DELETE_CUSTOM_MEDIUM_RESPONSE>("DELETE-CUSTOM-MEDIUM-RESPONSE", [](auto s, auto& o) {
            // The extension is set but has no content, so an empty wrapper element makes the round
            // trip.
            o.Extension = soap_new__PaperManagement__DELETE_CUSTOM_MEDIUM_RESPONSE_Extension(s);
            // Paper answers hold their outcome by value, so it is assigned directly and cannot be
            // null.
            o.outcome = EngineOperations__Outcome__NEED_MANUAL_DELETION;
        }),
        Doc<_PaperManagement__GET_MEDIUM_CATEGORY_LIST_RESPONSE>("GET-MEDIUM-CATEGORY-LIST-RESPONSE", [](auto s, auto& o) {
            // Each id is used for the text and for the attribute of its category, and two entries
            // show that both stay with their own element.
            for (const char* id : {"photo", "film"}) {
                auto* c = soap_new_EngineOperations__CategoryLocalization(s);
                c->__item = id;
                c->Id = id;
                o.Category.push_back(c);
            }
            o.outcome = EngineOperations__Outcome__OK;
        }),
        Doc<_PaperManagement__GET_MEDIUM_LIST_VERSION_RESPONSE>("GET-MEDIUM-LIST-VERSION-RESPONSE", [](auto, auto& o) {
            o.Version = "12";
            o.outcome = EngineOperations__Outcome__OK;
        }),
        Doc<_PaperManagement__GET_PROFILE_RESPONSE>("GET-PROFILE-RESPONSE", [](auto s, auto& o) {
            // Seven bytes make twelve base64 characters, the last two of them padding. 0x80 and
            // 0xff are values that a signed char would turn negative.
            o.ProfileContents = Bytes(s, "acsp\x7f\x80\xff");
            o.outcome = EngineOperations__Outcome__OK;
        }),
        Doc<_PaperManagement__SET_PROFILE_RESPONSE>("SET-PROFILE-RESPONSE",
            [](auto, auto& o) { o.outcome = EngineOperations__Outcome__ERROR_IN_PARAMS; }),
        Doc<_PaperManagement__DELETE_PROFILE_RESPONSE>("DELETE-PROFILE-RESPONSE",
            [](auto, auto& o) { o.outcome = EngineOperations__Outcome__PROFILE_CANNOT_BE_DELETED; }),
        Doc<_PaperManagement__GET_CURRENT_ICC_PROFILR_STATUS_RESPONSE>("GET-CURRENT-ICC-PROFILR-STATUS-RESPONSE",
            [](auto, auto& o) {
                o.strICCStatus = "ready";
                o.outcome = EngineOperations__Outcome__OK;
            }),
        Doc<_PaperManagement__SET_DEFAULT_PAPER_PRESET_RESPONSE>("SET-DEFAULT-PAPER-PRESET-RESPONSE",
            [](auto, auto& o) { o.outcome = EngineOperations__Outcome__OK; }),
        Doc<_PaperManagement__GET_CURRENT_LOADED_MEDIA_RESPONSE>("GET-CURRENT-LOADED-MEDIA-RESPONSE", [](auto, auto& o) {
            o.LoadedMedia = "roll";
            o.MediaID = "M-17";
            o.outcome = EngineOperations__Outcome__OK;
        }),
        Doc<_PaperManagement__SET_IDENTIFICATION_PROPERTIES_RESPONSE>("SET-IDENTIFICATION-PROPERTIES-RESPONSE",
            [](auto, auto& o) { o.outcome = EngineOperations__Outcome__MEDIUM_IDENTIFIER_PROPERTIES_NOT_SET; }),
        Doc<_PaperManagement__GET_IDENTIFICATION_PROPERTIES_RESPONSE>("GET-IDENTIFICATION-PROPERTIES-RESPONSE",
            [](auto s, auto& o) {
                o.IdentifierProperties = soap_new_PaperManagement__IdentifierProperties(s);
                o.IdentifierProperties->factory = true;
                o.outcome = EngineOperations__Outcome__OK;
            }),
        Doc<_Calibration__NEW_CALIBRATION_RESPONSE>("Calibration:NEW-CALIBRATION-RESPONSE", [](auto s, auto& o) {
            // Calibration and remote management answers hold their outcome or result by pointer,
            // so an absent one stays null and can be told from success.
            o.outcome = Own(s, Calibration__Outcome__OK);
            o.OperationId = 41;
        }),
        Doc<_Calibration__NEW_PROFILE_RESPONSE>("Calibration:NEW-PROFILE-RESPONSE", [](auto s, auto& o) {
            o.outcome = Own(s, Calibration__Outcome__NO_MEDIUM_LOADED);
            // A refused operation with -1 as its number: the number is an ordinary value on the
            // wire and goes along with the failure.
            o.OperationId = -1;
        }),
        Doc<_Calibration__CANCEL_RESPONSE>("Calibration:CANCEL-RESPONSE",
            [](auto s, auto& o) { o.outcome = Own(s, Calibration__Outcome__UNKNOWN_OPERATION); }),
        Doc<_RemoteManagement__EXECUTE_COMMAND_RESPONSE>("RemoteManagement:EXECUTE-COMMAND-RESPONSE",
            [](auto s, auto& o) { o.result = Own(s, RemoteManagement__Result__RESULT_PRINTER_BUSY); }),
        Doc<_RemoteManagement__TRIGGER_CALIBRATION_RESPONSE>("RemoteManagement:TRIGGER-CALIBRATION-RESPONSE",
            [](auto s, auto& o) {
                o.Job = Job(s);
                o.result = Own(s, RemoteManagement__Result__RESULT_OK);
            }),
        Doc<_RemoteManagement__CHANGE_LOADED_PAPER_TYPE_RESPONSE>("RemoteManagement:CHANGE-LOADED-PAPER-TYPE-RESPONSE",
            [](auto s, auto& o) { o.result = Own(s, RemoteManagement__Result__RESULT_MEDIUM_MISMATCH); }),
        Doc<_RemoteManagement__ENUM_QUEUES_RESPONSE>("RemoteManagement:ENUM-QUEUES-RESPONSE", [](auto s, auto& o) {
            // Two queues with nothing filled in, so the round trip runs on their default values.
            o.Queues = {soap_new_RemoteManagement__QueueInfo(s), soap_new_RemoteManagement__QueueInfo(s)};
            o.result = Own(s, RemoteManagement__Result__RESULT_OK);
        }),
        Doc<_RemoteManagement__GET_JOB_INFO_RESPONSE>("RemoteManagement:GET-JOB-INFO-RESPONSE", [](auto s, auto& o) {
            o.Job = Job(s);
            // The job is carried along with a result that is no success; one does not suppress the
            // other.
            o.result = Own(s, RemoteManagement__Result__RESULT_ELEMENT_NOT_FOUND);
        }),
        Doc<_RemoteManagement__SET_JOB_INFO_RESPONSE>("RemoteManagement:SET-JOB-INFO-RESPONSE",
            [](auto s, auto& o) { o.result = Own(s, RemoteManagement__Result__RESULT_NO_EFFECT); }),
        // And those that carry the nested types.
        Doc<_PaperManagement__GET_MEDIUM_LIST_RESPONSE>("GET-MEDIUM-LIST-RESPONSE", [](auto s, auto& o) {
            o.MediumList = soap_new_EngineOperations__MediumList(s);
            o.MediumList->Version = "12";
            // Two complete media, each built by its own call, give repetition on two levels: media
            // in the list and tickets in each medium.
            o.MediumList->Medium.push_back(Medium(s));
            o.MediumList->Medium.push_back(Medium(s));
            o.outcome = EngineOperations__Outcome__OK;
        }),
        Doc<_PaperManagement__NEW_CUSTOM_MEDIUM_RESPONSE>("NEW-CUSTOM-MEDIUM-RESPONSE", [](auto s, auto& o) {
            o.Medium = Medium(s);
            o.outcome = EngineOperations__Outcome__MEDIUM_NOT_CLONABLE;
        }),
        Doc<_PaperManagement__RESTORE_ICC_PROFILE_RESPONSE>("RESTORE-ICC-PROFILE-RESPONSE", [](auto s, auto& o) {
            // Here the raw XML hangs on the answer itself, without an extension element around it.
            o.__any = soap_strdup(s, "<Note>restored</Note>");
            o.outcome = EngineOperations__Outcome__OK;
        }),
        Doc<_Calibration__GET_STATUS_RESPONSE>("Calibration:GET-STATUS-RESPONSE", [](auto s, auto& o) {
            o.outcome = Own(s, Calibration__Outcome__PRINTER_BUSY);
            o.process = Calibration__Process__CALCULATING;
            o.percent = 64;
        }),
        Doc<_RemoteManagement__ENUM_MEDIA_SOURCES_RESPONSE>("ENUM-MEDIA-SOURCES-RESPONSE", [](auto s, auto& o) {
            auto* st = soap_new_RemoteManagement__MediaSourceStatus(s);
            st->MediaType = "M-17";
            // A combination of two flags has no enumerator of its own. The cast is needed because
            // C++ does not convert an int to an enumeration, and the round trip has to keep both
            // bits.
            st->Status = static_cast<enum RemoteManagement__MediaSourceStatusFlags>(1 | 8);
            // Width and length are optional pointers to a number with its own element. 44 and
            // 1968.5 are exact as floats.
            st->Metrics.Width = soap_new_RemoteManagement__Length(s);
            st->Metrics.Width->__item = 44.0f;
            st->Metrics.Length = soap_new_RemoteManagement__Length(s);
            st->Metrics.Length->__item = 1968.5f;
            st->source = RemoteManagement__MediaSource__SOURCE_ROLL_1;
            o.Source.push_back(st);
            o.result = Own(s, RemoteManagement__Result__RESULT_NO_EFFECT);
        }),
        Doc<_RemoteManagement__ENUM_QUEUE_RESPONSE>("ENUM-QUEUE-RESPONSE", [](auto s, auto& o) {
            o.Jobs.push_back(Job(s));
            o.result = Own(s, RemoteManagement__Result__RESULT_OK);
        }),
    };
}

// Each document gets two fresh contexts, so neither an error nor a namespace already declared can
// carry over from one message to the next.
TEST(ColourTicketDocuments, EachMessageRoundTripsToTheSameNamespaceWellFormedBytes) {
    for (const Document& d : Documents()) {
        SCOPED_TRACE(d.tag);
        Context s, back;
        const std::string text = d.roundTrip(s, back);
        ASSERT_FALSE(text.empty());
        // Position 0 and the blank after the tag show that nothing stands before the root, that
        // its name is complete and that attributes follow it.
        EXPECT_EQ(0u, text.find(std::string("<") + d.tag + " ")) << text;
        // An empty result means no complaint. This is independent of the reader under test, which
        // might accept what its own writer got wrong.
        EXPECT_EQ("", Xmllint(text)) << text;
    }
}

TEST(ColourTicketDocuments, OnlyTheFirstElementDeclaresTheTableInItsOrder) {
    Context s;
    _PaperManagement__GET_MEDIUM_LIST_REQUEST request;
    request.soap_default(s);
    // The extension gives the request a child element with a prefix. Without a child the text
    // could not show that declarations are not repeated below the root.
    request.Extension = soap_new__PaperManagement__GET_MEDIUM_LIST_REQUEST_Extension(s);
    const std::string text = Write(s, request, "GET-MEDIUM-LIST-REQUEST");
    // The comparison is byte for byte, so changing the order of the namespace table, or adding an
    // entry to it, changes this text. The unset language leaves no attribute behind.
    EXPECT_EQ("<GET-MEDIUM-LIST-REQUEST"
              " xmlns:EngineOperations=\"" QVCC_NS("/EngineOperations") "\""
              " xmlns:PaperManagement=\"" QVCC_NS("/PaperManagement") "\""
              " xmlns:Calibration=\"" QVCC_NS("/Calibration") "\""
              " xmlns:RemoteManagement=\"" QVCC_NS("/RemoteManagement") "\""
              " xmlns:ns2=\"" QVCC_NS("/PaperDetails") "\">"
              "<PaperManagement:Extension></PaperManagement:Extension></GET-MEDIUM-LIST-REQUEST>",
        text);
    // A second document on the same context declares them again.
    EXPECT_EQ(text, Write(s, request, "GET-MEDIUM-LIST-REQUEST"));
}

TEST(ColourTicketDocuments, WritersLeaveOutWhatIsUnsetAndKeepWhatIsRequired) {
    Context s;
    _PaperManagement__NEW_CUSTOM_MEDIUM_REQUEST bare;
    bare.soap_default(s);
    EXPECT_EQ(std::string::npos, Write(s, bare, "NEW-CUSTOM-MEDIUM-REQUEST").find("donorId"));
    // With no localisation and no donor the root has no child element. The search includes the
    // opening bracket, so the declaration of the same prefix in the root tag does not match.
    EXPECT_EQ(std::string::npos, Write(s, bare, "NEW-CUSTOM-MEDIUM-REQUEST").find("<PaperManagement:"));

    EngineOperations__Medium medium;
    medium.soap_default(s);
    // MediumId is a required string and is written even when empty, as one self-closing tag.
    // Properties has no value of its own but is not a pointer, so it appears as a pair of tags.
    const std::string m = Write(s, medium, "EngineOperations:Medium");
    EXPECT_NE(std::string::npos, m.find("<EngineOperations:MediumId/>")) << m;
    EXPECT_NE(std::string::npos, m.find("<EngineOperations:Properties></EngineOperations:Properties>")) << m;
    // One search covers two optional members, since CategoryLocalization contains the same word.
    EXPECT_EQ(std::string::npos, m.find("Localization")) << m;

    _Calibration__NEW_PROFILE_REQUEST profile;
    profile.soap_default(s);
    const std::string p = Write(s, profile, "Calibration:NEW-PROFILE-REQUEST");
    // The ticket is a null pointer and is left out of the text without any error from the writer.
    EXPECT_EQ(std::string::npos, p.find("Ticket")) << p;
    Context strict(SOAP_XML_STRICT);
    // The same text is read in the default mode and refused under SOAP_XML_STRICT, so a document
    // that was written without complaint is not necessarily one a strict reader takes.
    EXPECT_NE(nullptr, Read<_Calibration__NEW_PROFILE_REQUEST>(s, p, "Calibration:NEW-PROFILE-REQUEST"));
    EXPECT_EQ(nullptr, Read<_Calibration__NEW_PROFILE_REQUEST>(strict, p, "Calibration:NEW-PROFILE-REQUEST"));
    EXPECT_EQ(std::string::npos, m.find("ProfilingTicket")) << m;

    _Calibration__GET_STATUS_REQUEST status;
    status.soap_default(s);
    status.OperationId = -4;
    // The bracket right after the value shows that the number is the last attribute and that the
    // root is not written as a self-closing tag.
    EXPECT_NE(std::string::npos, Write(s, status, "Calibration:GET-STATUS-REQUEST").find(" OperationId=\"-4\">"));
}

// A medium as a printer might send it, its members in reverse order, with a
// second Version, foreign content and an extension holding two elements.
const char kPrinterMedium[] =
    "<m:GET-MEDIUM-LIST-RESPONSE xmlns:m=\"" QVCC_NS("/PaperManagement") "\" xmlns:e=\"" QVCC_NS("/EngineOperations") "\""
    " xmlns:d=\"urn:printer-details\" outcome=\"OK\">"
    "<m:MediumList><e:Extension><first a=\"1\"><deep/></first><second/></e:Extension>"
    "<e:Medium><e:Details><d:detail id=\"weight\" numValue=\"240\"/></e:Details>"
    "<e:Properties><e:Variable><e:DryTimePreset>DT_A</e:DryTimePreset></e:Variable></e:Properties>"
    "<foreign><e:MediumId>not this</e:MediumId><more><e:Version>no</e:Version></more></foreign>"
    "<e:CategoryId>photo</e:CategoryId><e:Revision>2</e:Revision><e:Version>5</e:Version><e:Version>6</e:Version>"
    "<e:MediumId>M-9</e:MediumId></e:Medium>"
    "<e:Version>12</e:Version></m:MediumList></m:GET-MEDIUM-LIST-RESPONSE>";

// A printer need not follow the schema's order, so members are matched by name wherever they
// stand. The other rules checked are that the first of two single elements wins, that an unknown
// element is skipped with its whole content, and that an extension keeps its first element.
TEST(ColourTicketDocuments, ReadersTakeThePrintersOrderAndSkipWhatTheyDoNotKnow) {
    Context s;
    auto* r = Read<_PaperManagement__GET_MEDIUM_LIST_RESPONSE>(s, kPrinterMedium, "GET-MEDIUM-LIST-RESPONSE");
    ASSERT_NE(nullptr, r) << s.get()->error;
    EXPECT_EQ(EngineOperations__Outcome__OK, r->outcome);
    ASSERT_NE(nullptr, r->MediumList);
    // The list's own version comes after a medium that holds versions 5 and 6, so the levels must
    // not be mixed up.
    EXPECT_EQ("12", r->MediumList->Version);
    ASSERT_NE(nullptr, r->MediumList->Extension);
    // The content is kept as raw text with its attribute and its nested element; the second
    // element beside it is dropped.
    EXPECT_STREQ("<first a=\"1\"><deep/></first>", r->MediumList->Extension->__any);
    ASSERT_EQ(1u, r->MediumList->Medium.size());
    const EngineOperations__Medium& m = *r->MediumList->Medium[0];
    // The foreign element holds a MediumId too and comes first in the document. A reader that
    // looked inside it would have kept "not this" instead of M-9.
    EXPECT_EQ("M-9", m.MediumId);
    // Version occurs twice, 5 and then 6. The first is kept, and the repetition is no error
    // outside strict mode.
    EXPECT_EQ("5", m.Version);
    EXPECT_EQ("2", m.Revision);
    EXPECT_EQ("photo", m.CategoryId);
    ASSERT_NE(nullptr, m.Properties.Variable);
    ASSERT_NE(nullptr, m.Properties.Variable->DryTimePreset);
    EXPECT_EQ(EngineOperations__DryTimePreset__DT_USCOREA, *m.Properties.Variable->DryTimePreset);
    // The detail under the printer's own namespace.
    ASSERT_NE(nullptr, m.Details);
    // The detail is found by its local name, although its prefix is bound to a namespace that is
    // not the schema's.
    ASSERT_NE(nullptr, m.Details->detail);
    ASSERT_NE(nullptr, m.Details->detail->numValue);
    EXPECT_EQ(240.0, *m.Details->detail->numValue);
}

// With a prefix in the expected tag the namespace has to match, whatever prefix the document uses
// and even if its address differs in letter case. Without a prefix the local name is enough and a
// foreign namespace is accepted. A different local name is refused either way.
TEST(ColourTicketDocuments, RootsMatchByLocalNameOrByNamespace) {
    struct Case {
        const char* document;
        const char* tag;
        bool reads;
    } cases[] = {
        {"<x:CANCEL-RESPONSE xmlns:x=\"" QVCC_NS("/Calibration") "\" outcome=\"OK\"/>", "Calibration:CANCEL-RESPONSE", true},
        {"<CANCEL-RESPONSE xmlns=\"" QVCC_NS("/CALIBRATION") "\" outcome=\"OK\"/>", "Calibration:CANCEL-RESPONSE", true},
        {"<x:CANCEL-RESPONSE xmlns:x=\"urn:other\" outcome=\"OK\"/>", "Calibration:CANCEL-RESPONSE", false},
        {"<x:CANCEL-RESPONSE xmlns:x=\"urn:other\" outcome=\"OK\"/>", "CANCEL-RESPONSE", true},
        {"<CANCEL-REQUEST OperationId=\"1\"/>", "CANCEL-RESPONSE", false},
    };
    for (const Case& c : cases) {
        Context s;
        // The type read is the same in each case, so the outcome depends on the document and the
        // tag alone.
        EXPECT_EQ(c.reads, nullptr != Read<_Calibration__CANCEL_RESPONSE>(s, c.document, c.tag)) << c.document;
    }
}

}  // namespace
}  // namespace qvcc::test

namespace qvcc::test {
namespace {

TEST(ColourTicketDocuments, AnswersReadAsThePrinterSendsThem) {
    Context s;
    _PaperManagement__GET_PROFILE_RESPONSE profile;
    profile.soap_default(s);
    profile.outcome = EngineOperations__Outcome__OK;
    // The contents are held by value, so an empty profile still writes its element, and reading
    // that gives size 0 and not a failed read.
    const std::string empty = Write(s, profile, "GET-PROFILE-RESPONSE");
    EXPECT_NE(std::string::npos, empty.find("<PaperManagement:ProfileContents></PaperManagement:ProfileContents>")) << empty;
    auto* back = Read<_PaperManagement__GET_PROFILE_RESPONSE>(s, empty, "GET-PROFILE-RESPONSE");
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(0, back->ProfileContents.__size);

    // Unknown elements between the categories must not end the collection. The category inside x
    // is skipped along with x, which leaves a, b and c.
    const std::string categories =
        "<p:GET-MEDIUM-CATEGORY-LIST-RESPONSE xmlns:p=\"" QVCC_NS("/PaperManagement") "\" outcome=\"OK\">"
        "<p:Category Id=\"a\">A</p:Category><other/><p:Category Id=\"b\">B</p:Category><x><p:Category Id=\"no\"/></x>"
        "<p:Category Id=\"c\" Language=\"ko_KR\">C</p:Category></p:GET-MEDIUM-CATEGORY-LIST-RESPONSE>";
    auto* list = Read<_PaperManagement__GET_MEDIUM_CATEGORY_LIST_RESPONSE>(s, categories, "GET-MEDIUM-CATEGORY-LIST-RESPONSE");
    ASSERT_NE(nullptr, list);
    ASSERT_EQ(3u, list->Category.size());
    EXPECT_EQ("a", list->Category[0]->Id);
    EXPECT_EQ("B", list->Category[1]->__item);
    // Only the third category states a language. It is an optional attribute, so the pointer is
    // checked before it is followed.
    ASSERT_NE(nullptr, list->Category[2]->Language);
    EXPECT_EQ(Languages__Language__ko_USCOREKR, *list->Category[2]->Language);

    // A time is written in UTC; one with an offset reads as the same instant.
    _Calibration__NEW_CALIBRATION_REQUEST start;
    start.soap_default(s);
    start.date = Own(s, static_cast<time_t>(1798675200));
    EXPECT_NE(std::string::npos,
        Write(s, start, "Calibration:NEW-CALIBRATION-REQUEST").find(" date=\"2026-12-31T00:00:00Z\""));
    // Half past one at an offset of +01:30 is midnight UTC, so this must give the same number as
    // the text written above.
    auto* read = Read<_Calibration__NEW_CALIBRATION_REQUEST>(s,
        "<c:NEW-CALIBRATION-REQUEST xmlns:c=\"" QVCC_NS("/Calibration") "\" date=\"2026-12-31T01:30:00+01:30\"/>",
        "Calibration:NEW-CALIBRATION-REQUEST");
    ASSERT_NE(nullptr, read);
    ASSERT_NE(nullptr, read->date);
    EXPECT_EQ(1798675200, *read->date);
}

TEST(ColourTicketDocuments, StrictModeHoldsTheOccurrenceRules) {
// Both arguments must be literals, since they are pasted into the document, and the attributes
// bring their own leading blank. The macro is defined inside the test but, like any macro, is not
// bound to its scope.
#define QVCC_LIST(attributes, content)                                                                      \
    "<p:GET-MEDIUM-LIST-RESPONSE xmlns:p=\"" QVCC_NS("/PaperManagement") "\" xmlns:e=\"" QVCC_NS("/EngineOperations") \
    "\"" attributes ">" content "</p:GET-MEDIUM-LIST-RESPONSE>"
    // Strict mode refuses a missing list, a missing outcome, an unknown element, an outcome
    // outside the enumeration and a medium that holds nothing but its id. The default mode takes
    // the first four, which is why callers have to check for a null list and judge the outcome
    // themselves.
    struct Case {
        const char* document;
        bool strict;
        bool reads;
    } cases[] = {
        {QVCC_LIST(" outcome=\"OK\"", ""), false, true},
        {QVCC_LIST(" outcome=\"OK\"", ""), true, false},
        {QVCC_LIST("", ""), false, true},
        {QVCC_LIST("", "<p:MediumList><e:Version>1</e:Version></p:MediumList>"), true, false},
        {QVCC_LIST(" outcome=\"OK\"", "<p:MediumList><e:Version>1</e:Version></p:MediumList>"), true, true},
        {QVCC_LIST(" outcome=\"OK\"", "<p:MediumList><e:Version>1</e:Version></p:MediumList><x/>"), true, false},
        {QVCC_LIST(" outcome=\"OK\"", "<p:MediumList><e:Version>1</e:Version></p:MediumList><x/>"), false, true},
        {QVCC_LIST(" outcome=\"99\"", "<p:MediumList><e:Version>1</e:Version></p:MediumList>"), true, false},
        {QVCC_LIST(" outcome=\"99\"", "<p:MediumList><e:Version>1</e:Version></p:MediumList>"), false, true},
        {QVCC_LIST(" outcome=\"OK\"", "<p:MediumList><e:Medium><e:MediumId>m</e:MediumId></e:Medium><e:Version>1</e:Version></p:MediumList>"),
            true, false},
    };
    for (const Case& c : cases) {
        Context s(c.strict ? SOAP_XML_STRICT : SOAP_IO_DEFAULT);
        // The tag has a prefix, so the root is matched by its namespace too and a refusal in
        // strict mode does not come from the prefix "p".
        auto* r = Read<_PaperManagement__GET_MEDIUM_LIST_RESPONSE>(s, c.document, "PaperManagement:GET-MEDIUM-LIST-RESPONSE");
        EXPECT_EQ(c.reads, r != nullptr) << (c.strict ? "strict: " : "") << c.document << " error " << s.get()->error;
    }
}

}  // namespace
}  // namespace qvcc::test
