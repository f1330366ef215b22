// The simulated colour printer's colour side: the ICC profiles of its
// media, calibration and profiling on the clock, the chart it measures
// through its reference profile, and its printer data and job commands.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ColorFlowNamespaces.h"
#include "colour_sim.h"
#include "qvcfH.h"
#include "qvtest.h"

namespace {

using namespace qvcf;
using qvcfsim::test::ColourSim;
using qvcfsim::test::Context;
using qvcfsim::test::Exchange;

using Profile = std::unique_ptr<void, decltype(&cmsCloseProfile)>;

// Reads a profile from memory into a handle that closes itself. Bytes that are no ICC profile give
// a null handle, which tests false and for which the deleter is not called.
Profile OpenProfile(const std::string& bytes) {
    return Profile(cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())), &cmsCloseProfile);
}

// The profile's English description, cut to what fits in 128 characters with the terminator. The
// buffer starts out empty, so bytes that do not open as a profile give "".
std::string Description(const std::string& bytes) {
    Profile p = OpenProfile(bytes);
    char text[128] = "";
    if (p) cmsGetProfileInfoASCII(p.get(), cmsInfoDescription, "en", "US", text, sizeof text);
    return text;
}

// Built from pointer and length, because ICC data holds zero bytes that would end a C string
// early. An answer without contents has a null pointer and gives "".
std::string Bytes(const xsd__base64Binary& b) {
    return b.__ptr ? std::string(reinterpret_cast<const char*>(b.__ptr), static_cast<size_t>(b.__size)) : "";
}

// The fixture behind the tests below. A helper that makes a SOAP call builds its own Context and
// hands back values, so tests need not keep the answer's memory alive. The helpers check the
// transport with EXPECT, which lets the test go on after a failure, and return the printer's own
// outcome for the test to judge. NewCalibration differs: it hands the call's status back too.
class ColourSide : public ColourSim {
protected:
    // The reference profile, written where the test asks.
    std::string Reference() {
        // The path is the same on each call, so a later call in a test writes the file anew. The
        // control answer is checked before the file is read.
        const std::string path = root_.path() + "/reference.icc";
        EXPECT_EQ("written " + path + "\n", Control("reference " + path));
        return qv::test::ReadFile(path);
    }

    // A medium's profile: its outcome, and its bytes in *bytes.
    EOP__Outcome GetProfile(const std::string& medium, CSP__ColorSpacesEnum* space, std::string* bytes,
                            ICC__PublicIccEnum* publicId = nullptr) {
        // The three ways to ask: a medium with a colour space, a medium alone (space null, so no
        // key is sent), or a public profile by publicId with an empty medium.
        Context c(UseColorFlowNamespaces);
        _PMS__GET_PROFILE_REQUEST req;
        req.soap_default(c.get());
        req.PMS__MediumId = medium;
        if (space) {
            req.PMS__Key = soap_new_EOP__ProfilingKey(c.get());
            // The key only borrows the caller's variable, which has to live until the exchange is
            // over.
            req.PMS__Key->EOP__ColorSpace = space;
        }
        req.profileId = publicId;
        _PMS__GET_PROFILE_RESPONSE answer;
        EXPECT_EQ(SOAP_OK, Exchange(c.get(), PaperUrl(), req, "PMS:GET-PROFILE-REQUEST", answer));
        // Copied while the context still lives, as the answer's bytes are in its memory. This
        // happens on a refusal too, so that *bytes then becomes "" and does not keep an earlier
        // profile.
        if (bytes) *bytes = Bytes(answer.PMS__ProfileContents);
        return answer.outcome;
    }

    EOP__Outcome SetProfile(const std::string& medium, CSP__ColorSpacesEnum space, const std::string& name,
                            const std::string& bytes) {
        Context c(UseColorFlowNamespaces);
        _PMS__SET_PROFILE_REQUEST req;
        req.soap_default(c.get());
        req.PMS__MediumId = medium;
        req.PMS__ProfilingTicket = soap_new_EOP__ProfilingTicket(c.get());
        req.PMS__ProfilingTicket->iccName = name;
        req.PMS__ProfilingTicket->EOP__Key = soap_new_EOP__ProfilingKey(c.get());
        // The address of a by-value parameter is good enough here, because the request is sent
        // before the function returns.
        req.PMS__ProfilingTicket->EOP__Key->EOP__ColorSpace = &space;
        // The generated type wants a non-const pointer, though sending only reads through it. The
        // bytes are not copied, so the caller's string must outlive the exchange.
        req.PMS__ProfileContents.__ptr = reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data()));
        req.PMS__ProfileContents.__size = static_cast<int>(bytes.size());
        _PMS__SET_PROFILE_RESPONSE answer;
        EXPECT_EQ(SOAP_OK, Exchange(c.get(), PaperUrl(), req, "PMS:SET-PROFILE-REQUEST", answer));
        return answer.outcome;
    }

    EOP__Outcome DeleteProfile(const std::string& medium, CSP__ColorSpacesEnum space) {
        Context c(UseColorFlowNamespaces);
        _PMS__DELETE_PROFILE_REQUEST req;
        req.soap_default(c.get());
        req.PMS__MediumId = medium;
        req.PMS__Key = soap_new_EOP__ProfilingKey(c.get());
        req.PMS__Key->EOP__ColorSpace = &space;
        _PMS__DELETE_PROFILE_RESPONSE answer;
        EXPECT_EQ(SOAP_OK, Exchange(c.get(), PaperUrl(), req, "PMS:DELETE-PROFILE-REQUEST", answer));
        return answer.outcome;
    }

    // The medium's version and its profiles' names, custom ones marked "*".
    std::pair<std::string, std::vector<std::string>> Tickets(const std::string& medium) {
        Context c(UseColorFlowNamespaces);
        _PMS__GET_MEDIUM_LIST_RESPONSE answer;
        EXPECT_EQ(SOAP_OK, MediumList(c, answer));
        std::pair<std::string, std::vector<std::string>> out;
        // A missing list or an unknown medium gives an empty pair, which equals none of the tests'
        // expectations and so fails the comparison.
        if (!answer.PMS__MediumList) return out;
        for (const auto* m : answer.PMS__MediumList->EOP__Medium_)
            if (m->EOP__MediumId_ == medium) {
                out.first = m->EOP__Version;
                for (const auto* t : m->EOP__ProfilingTicket_) {
                    // The flag is optional in the answer; one left out counts as not custom.
                    const bool custom = t->custom && *t->custom;
                    const bool rgb = t->EOP__Key && t->EOP__Key->EOP__ColorSpace &&
                                     *t->EOP__Key->EOP__ColorSpace == CSP__ColorSpacesEnum__PRINTER_USCORERGB;
                    // The marks come in a fixed order, "*" and then " rgb": a custom RGB profile
                    // reads "gloss-made.icc* rgb", a custom CMYK one "mine.icc*".
                    out.second.push_back(t->iccName + (custom ? "*" : "") + (rgb ? " rgb" : ""));
                }
            }
        return out;
    }

    // A new calibration of medium; the call's status in *err.
    _CAL__NEW_CALIBRATION_RESPONSE NewCalibration(const std::string& medium, int* err, const std::string& url = "") {
        // The status goes to the caller unchecked, because one test sends this request to the
        // wrong service on purpose and wants the fault. An empty url means remote management.
        Context c(UseColorFlowNamespaces);
        _CAL__NEW_CALIBRATION_REQUEST req;
        req.soap_default(c.get());
        req.CAL__MediumId = medium;
        _CAL__NEW_CALIBRATION_RESPONSE answer;
        *err = Exchange(c.get(), url.empty() ? RemoteUrl() : url, req, "CAL:NEW-CALIBRATION-REQUEST", answer);
        return answer;
    }

    // A status or cancel request's answer.
    template <class Request, class Answer>
    Answer ById(const char* tag, int id) {
        // Serves request types that carry an OperationId. Answer appears in no parameter, so
        // callers have to name both types, as Status and Cancel do.
        Context c(UseColorFlowNamespaces);
        Request req;
        req.soap_default(c.get());
        req.OperationId = id;
        Answer answer;
        EXPECT_EQ(SOAP_OK, Exchange(c.get(), RemoteUrl(), req, tag, answer));
        return answer;
    }
    _CAL__GET_STATUS_RESPONSE Status(int id) {
        return ById<_CAL__GET_STATUS_REQUEST, _CAL__GET_STATUS_RESPONSE>("CAL:GET-STATUS-REQUEST", id);
    }
    CAL__Outcome Cancel(int id) {
        return ById<_CAL__CANCEL_REQUEST, _CAL__CANCEL_RESPONSE>("CAL:CANCEL-REQUEST", id).outcome;
    }

    // Asks for the operation's status until it ends or 5 s went by; the
    // stages seen, in order, each once.
    std::vector<CAL__Process> Follow(int id) {
        std::vector<CAL__Process> seen;
        // The highest progress so far. Each answer must be at least this, so a percentage that
        // falls back fails the test even when the stages are in order.
        int percent = 0;
        // A steady clock, so that setting the system's time can neither stretch nor cut the wait.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < until) {
            const auto s = Status(id);
            EXPECT_EQ(CAL__Outcome__OK, s.outcome);
            EXPECT_GE(s.percent, percent);
            percent = s.percent;
            // Only repeats in a row are dropped. A stage that came back after another one would be
            // listed again, which is what lets a caller notice it.
            if (seen.empty() || seen.back() != s.process) seen.push_back(s.process);
            // CANCELLING is still under way and does not end the loop; only CANCELED and DONE do.
            if (s.process == CAL__Process__DONE || s.process == CAL__Process__CANCELED) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Running out of time is no failure here: the list then simply lacks a final stage, so
        // callers have to check how it ends.
        return seen;
    }

    // The directory that takes the reference profiles the tests have written.
    qv::test::ScopedRoot root_;
};

// Follows one medium's version through its changes: "2" at first, "3" after a profile is set, "4"
// after it is deleted. Versions are compared as text.
TEST_F(ColourSide, EachMediumHasAnIccProfileThatCanBeReplacedAndDeleted) {
    EXPECT_EQ((std::pair<std::string, std::vector<std::string>>{"2", {"photo-gloss.icc rgb"}}), Tickets("photo-gloss"));
    std::string bytes;
    auto rgb = CSP__ColorSpacesEnum__PRINTER_USCORERGB;
    auto cmyk = CSP__ColorSpacesEnum__PRINTER_USCORECMYK;
    ASSERT_EQ(EOP__Outcome__OK, GetProfile("photo-gloss", &rgb, &bytes));
    Profile made = OpenProfile(bytes);
    // Has to be fatal, since the next lines use the handle.
    ASSERT_TRUE(made) << "ICC bytes";
    EXPECT_EQ(cmsSigOutputClass, cmsGetDeviceClass(made.get()));
    EXPECT_EQ(cmsSigRgbData, cmsGetColorSpace(made.get()));
    EXPECT_EQ("qvcfsim photo-gloss", Description(bytes));
    // With no key sent, the medium's own profile is the answer.
    EXPECT_EQ(EOP__Outcome__OK, GetProfile("plain-80", nullptr, &bytes));
    EXPECT_EQ("qvcfsim plain-80", Description(bytes));

    // A profile set under another key is one more; its medium's version and
    // the list's go up.
    const std::string reference = Reference();
    // CMYK is a key this medium has no profile for, so the RGB one stays beside the new one.
    // Setting under RGB would not show that.
    ASSERT_EQ(EOP__Outcome__OK, SetProfile("photo-gloss", cmyk, "mine.icc", reference));
    EXPECT_EQ((std::pair<std::string, std::vector<std::string>>{"3", {"photo-gloss.icc rgb", "mine.icc*"}}),
              Tickets("photo-gloss"));
    ASSERT_EQ(EOP__Outcome__OK, GetProfile("photo-gloss", &cmyk, &bytes));
    // Compared byte for byte: the simulator gives back what it was sent, not a profile written
    // anew.
    EXPECT_EQ(reference, bytes);
    Context c(UseColorFlowNamespaces);
    std::string version;
    ASSERT_EQ(SOAP_OK, ListVersion(c, version));
    EXPECT_EQ("2", version);

    EXPECT_EQ(EOP__Outcome__OK, DeleteProfile("photo-gloss", cmyk));
    EXPECT_EQ(EOP__Outcome__PROFILE_DOESNT_EXIST, GetProfile("photo-gloss", &cmyk, &bytes));
    // The string held the reference profile until now, so being empty shows that the refusal
    // carried no contents.
    EXPECT_EQ("", bytes);
    // The second delete finds nothing and changes nothing: the version checked next is "4", one
    // step for the one delete that worked.
    EXPECT_EQ(EOP__Outcome__PROFILE_DOESNT_EXIST, DeleteProfile("photo-gloss", cmyk));
    EXPECT_EQ((std::pair<std::string, std::vector<std::string>>{"4", {"photo-gloss.icc rgb"}}), Tickets("photo-gloss"));

    // What cannot be done.
    EXPECT_EQ(EOP__Outcome__MEDIUM_DOESNT_EXIST, GetProfile("no-such", nullptr, &bytes));
    EXPECT_EQ(EOP__Outcome__MEDIUM_DOESNT_EXIST, SetProfile("no-such", rgb, "x.icc", reference));
    // The medium exists, so it is the contents that are refused here and not the medium.
    EXPECT_EQ(EOP__Outcome__ERROR_IN_PARAMS, SetProfile("plain-80", rgb, "x.icc", "not a profile"));
    EXPECT_EQ(EOP__Outcome__MEDIUM_DOESNT_EXIST, DeleteProfile("no-such", rgb));
    // Of the public profiles only the printer's RGB one is kept: the reference.
    auto printerRgb = ICC__PublicIccEnum__PRINTER_RGB, pantone = ICC__PublicIccEnum__PANTONE;
    EXPECT_EQ(EOP__Outcome__OK, GetProfile("", nullptr, &bytes, &printerRgb));
    EXPECT_EQ(reference, bytes);
    EXPECT_EQ(EOP__Outcome__PROFILE_DOESNT_EXIST, GetProfile("", nullptr, &bytes, &pantone));
}

TEST_F(ColourSide, AProfilingMovesThroughItsStagesAndLeavesTheReferenceProfileToItsMedium) {
    // Seven stages of 150 ms come before DONE, about 1.05 s in all, well within the 5 s that
    // Follow waits. A stage is also many times the 10 ms between two polls.
    EXPECT_EQ("stage 150\n", Control("stage 150"));
    Context c(UseColorFlowNamespaces);
    _CAL__NEW_PROFILE_REQUEST req;
    req.soap_default(c.get());
    req.CAL__MediumId = "photo-gloss";
    req.CAL__Ticket = soap_new_CAL__ProfilingTicket(c.get());
    req.CAL__Ticket->profileName = soap_new_std__string(c.get());
    *req.CAL__Ticket->profileName = "gloss-made.icc";
    _CAL__NEW_PROFILE_RESPONSE started;
    ASSERT_EQ(SOAP_OK, Exchange(c.get(), RemoteUrl(), req, "CAL:NEW-PROFILE-REQUEST", started));
    EXPECT_EQ(CAL__Outcome__OK, started.outcome);
    EXPECT_LT(0, started.OperationId);
    // A slow machine may miss a stage, never take one out of order.
    const auto seen = Follow(started.OperationId);
    const std::vector<CAL__Process> stages = {CAL__Process__STARTING,    CAL__Process__PREPARING_TO_PRINT,
                                              CAL__Process__PRINTING,    CAL__Process__DRYING,
                                              CAL__Process__SCANNING,    CAL__Process__CALCULATING,
                                              CAL__Process__FINISHING,   CAL__Process__DONE};
    // The search for each stage starts where the last one was found. Skipped stages are passed
    // over, but an earlier one is no longer ahead: STARTING after PRINTING runs to the end of the
    // list and fails.
    auto at = stages.begin();
    for (CAL__Process p : seen) {
        at = std::find(at, stages.end(), p);
        ASSERT_NE(stages.end(), at) << "stage " << p << " out of order";
    }
    // Allows for up to three of the eight stages being missed between polls.
    EXPECT_GE(seen.size(), 5u);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(CAL__Process__DONE, seen.back());
    EXPECT_EQ(100, Status(started.OperationId).percent);

    // The new profile has the same RGB key as the old one and so takes its place: one ticket is
    // left, now marked custom, and the version goes from "2" to "3".
    EXPECT_EQ((std::pair<std::string, std::vector<std::string>>{"3", {"gloss-made.icc* rgb"}}), Tickets("photo-gloss"));
    auto rgb = CSP__ColorSpacesEnum__PRINTER_USCORERGB;
    std::string bytes;
    ASSERT_EQ(EOP__Outcome__OK, GetProfile("photo-gloss", &rgb, &bytes));
    EXPECT_EQ(Reference(), bytes);
}

TEST_F(ColourSide, ACancelledCalibrationEndsCancelledAndWhatIsUnknownIsRefused) {
    // Long enough a stage for the cancelling to be seen.
    EXPECT_EQ("stage 500\n", Control("stage 500"));
    int err = 0;
    const auto started = NewCalibration("plain-80", &err);
    ASSERT_EQ(SOAP_OK, err);
    ASSERT_EQ(CAL__Outcome__OK, started.outcome);
    EXPECT_EQ(CAL__Outcome__OK, Cancel(started.OperationId));
    // The list is exact, with no stage of a normal run in it, because the cancel was answered
    // before Follow asked for its first status.
    EXPECT_EQ((std::vector<CAL__Process>{CAL__Process__CANCELLING, CAL__Process__CANCELED}),
              Follow(started.OperationId));
    // An operation that has ended is still known, so the refusal is ERROR_IN_PARAMS and not the
    // UNKNOWN_OPERATION that a wrong number gets below.
    EXPECT_EQ(CAL__Outcome__ERROR_IN_PARAMS, Cancel(started.OperationId));
    // Nothing of it reaches the medium.
    EXPECT_EQ((std::pair<std::string, std::vector<std::string>>{"1", {"plain-80.icc rgb"}}), Tickets("plain-80"));

    EXPECT_EQ(CAL__Outcome__UNKNOWN_OPERATION, Status(started.OperationId + 1).outcome);
    EXPECT_EQ(CAL__Outcome__UNKNOWN_OPERATION, Cancel(started.OperationId + 1));
    EXPECT_EQ(CAL__Outcome__UNDEFINED_MEDIUM, NewCalibration("no-such", &err).outcome);
    // An undefined medium is told in a regular answer, so the call itself succeeds. The wrong
    // service below gives a SOAP fault instead.
    EXPECT_EQ(SOAP_OK, err);
    // Calibration is remote management's.
    NewCalibration("plain-80", &err, PaperUrl());
    EXPECT_EQ(SOAP_CLI_FAULT, err);
}

TEST_F(ColourSide, TheOptionsSetTheStageLengthAndWriteTheReferenceProfile) {
    const std::string path = root_.path() + "/given.icc";
    StartSim({"--stage-ms", "0", "--reference-profile", path});
    // The start option and the control command have to write the same bytes.
    EXPECT_EQ(Reference(), qv::test::ReadFile(path));
    EXPECT_EQ("qvcfsim reference printer", Description(qv::test::ReadFile(path)));
    int err = 0;
    const int id = NewCalibration("plain-80", &err).OperationId;
    ASSERT_EQ(SOAP_OK, err);
    // One status request is enough, without Follow: with stages of no length the calibration is
    // done when first asked about.
    const auto s = Status(id);
    EXPECT_EQ(CAL__Process__DONE, s.process);
    EXPECT_EQ(100, s.percent);
}

// Computes the expected values with Little CMS from the same profile the simulator measures
// through, so the test needs no table of colours and follows a changed reference profile.
TEST_F(ColourSide, AMeasuredChartGivesWhatTheReferenceProfileComputes) {
    const std::string reference = Reference();
    Profile device = OpenProfile(reference);
    Profile xyz(cmsCreateXYZProfile(), &cmsCloseProfile);
    ASSERT_TRUE(device && xyz);
    // The intent has to be the one the measure command uses, relative colorimetric, or the two
    // sides would differ in how they treat the paper's white.
    cmsHTRANSFORM t =
        cmsCreateTransform(device.get(), TYPE_RGB_DBL, xyz.get(), TYPE_XYZ_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    ASSERT_TRUE(t);
    const std::vector<std::vector<double>> patches = {{255, 255, 255}, {128, 64, 32}, {0, 0, 0}, {10, 200, 90}};
    const auto rows = qv::test::SimTable(Control("measure 255,255,255 128,64,32 0,0,0 10,200,90"));
    // Fatal, as the loop indexes patches by the row's number.
    ASSERT_EQ(patches.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i][0]);
        // The patch itself, then X Y Z, L a b and the density.
        ASSERT_EQ(8u, rows[i].size());
        // The transform takes floating-point RGB from 0 to 1, while the command takes 0 to 255:
        // 128 becomes about 0.502.
        const double rgb[3] = {patches[i][0] / 255, patches[i][1] / 255, patches[i][2] / 255};
        cmsCIEXYZ XYZ;
        cmsDoTransform(t, rgb, &XYZ, 1);
        cmsCIELab Lab;
        cmsXYZ2Lab(cmsD50_XYZ(), &Lab, &XYZ);
        // The floor keeps the logarithm finite for a black with Y at or near 0; the density then
        // ends at 6, as -log10(1e-6) is 6.
        const double want[7] = {XYZ.X, XYZ.Y, XYZ.Z, Lab.L, Lab.a, Lab.b, -std::log10(std::max(XYZ.Y, 1e-6))};
        // Column 0 is the patch, so want[k] belongs to column k + 1.
        for (int k = 0; k < 7; ++k) EXPECT_NEAR(want[k], std::stod(rows[i][k + 1]), 1e-3) << k;
    }
    // A bare handle, unlike the profiles, so it has to be released by hand.
    cmsDeleteTransform(t);
    // The profiling chart by default; device values out of range are refused.
    EXPECT_EQ(27u, qv::test::SimTable(Control("measure")).size());
    // One value above 255, one patch with too few numbers and one without any. Searching backwards
    // from position 0 finds "error:" only at the very start of the answer.
    for (const char* bad : {"measure 256,0,0", "measure 1,2", "measure a,b,c"})
        EXPECT_EQ(0u, Control(bad).rfind("error:", 0)) << bad;
}

TEST_F(ColourSide, PrinterDataAnswersWhatWasAskedFor) {
    Context c(UseColorFlowNamespaces);
    _RMS__GET_PRINTER_DATA_REQUEST req;
    req.soap_default(c.get());
    req.PrinterDataID = RMS__PrinterDataID__GET_DEVICE_SKU_DATA;
    _RMS__GET_PRINTER_DATA_RESPONSE answer;
    ASSERT_EQ(SOAP_OK, soap_call___RMS__getPrinterData(c.get(), RemoteUrl().c_str(), nullptr, &req, answer));
    ASSERT_TRUE(answer.result);
    EXPECT_EQ(RMS__Result__RESULT_OK, *answer.result);
    // Says which member of the union is set. It has to be checked first, and fatally, because
    // reading another member would follow a wrong pointer.
    ASSERT_EQ(SOAP_UNION_qvcf__RMS__union_PrinterData_RMS__PrinterDeviceInfo, answer.__union_PrinterData);
    std::vector<std::string> device;
    // The name arrives as an enum value and is turned back into its schema text, so the list below
    // can be compared as the order and wording a client gets.
    for (const auto* d : answer.union_PrinterData.RMS__PrinterDeviceInfo->RMS__DeviceData)
        device.push_back(std::string(soap_RMS__PrinterDeviceDetail_name2s(c.get(), d->name)) + "=" + d->__item);
    EXPECT_EQ((std::vector<std::string>{"SKU-VENDOR-NAME=qvcfsim", "SKU-MODEL-NUMBER=CF-SIM-1",
                                        "SKU-MODEL-NAME=Simulated colour printer",
                                        "SKU-MODEL-DESCRIPTION=A colour printer on loopback, for tests",
                                        "SKU-SERIAL-NUMBER=CFSIM-0001"}),
              device);

    req.PrinterDataID = RMS__PrinterDataID__GET_ENVIRONMENTAL_DATA;
    ASSERT_EQ(SOAP_OK, soap_call___RMS__getPrinterData(c.get(), RemoteUrl().c_str(), nullptr, &req, answer));
    ASSERT_EQ(SOAP_UNION_qvcf__RMS__union_PrinterData_RMS__PrinterEnvironmentalInfo, answer.__union_PrinterData);
    const auto& environment = answer.union_PrinterData.RMS__PrinterEnvironmentalInfo->RMS__EnvironData;
    ASSERT_EQ(2u, environment.size());
    EXPECT_EQ("Temperature", environment[0]->name);
    EXPECT_EQ("C", environment[0]->units);
    EXPECT_FLOAT_EQ(23.5f, environment[0]->__item);
    EXPECT_TRUE(environment[0]->dynamic);

    // A number the simulator has no data for. The call still succeeds, the refusal stands in the
    // result, and the union's selector of 0 says that no member came with it.
    req.PrinterDataID = static_cast<RMS__PrinterDataID>(7);
    ASSERT_EQ(SOAP_OK, soap_call___RMS__getPrinterData(c.get(), RemoteUrl().c_str(), nullptr, &req, answer));
    ASSERT_TRUE(answer.result);
    EXPECT_EQ(RMS__Result__RESULT_INVALID_PARAMETER, *answer.result);
    EXPECT_EQ(0, answer.__union_PrinterData);
}

TEST_F(ColourSide, JobCommandsActOnTheQueuedJobs) {
    // The third job: the first case's expected queue shows 1001 and 1002 there already.
    EXPECT_EQ("queued 1003\n", Control("job 1003"));
    struct Case {
        const char* job;
        RMS__JobCommandID command;
        RMS__JobScope scope;
        RMS__Result result;
        const char* jobs;  // the queue after it
    };
    // The order matters, as each case starts from the queue the one before it left. The third
    // cancels 1002, which is why the last no longer finds it. The two NO_EFFECT cases must leave
    // the queue as it was.
    const Case cases[] = {
        {"1001", RMS__JobCommandID__JOB_PAUSE, RMS__JobScope__JOB_SCOPE_QUEUE, RMS__Result__RESULT_OK,
         "1001\tpaused\n1002\tqueued\n1003\tqueued\n"},
        {"1001", RMS__JobCommandID__JOB_RESUME, RMS__JobScope__JOB_SCOPE_QUEUE, RMS__Result__RESULT_OK,
         "1001\tqueued\n1002\tqueued\n1003\tqueued\n"},
        {"1002", RMS__JobCommandID__JOB_CANCEL, RMS__JobScope__JOB_SCOPE_QUEUE, RMS__Result__RESULT_OK,
         "1001\tqueued\n1003\tqueued\n"},
        {"1003", RMS__JobCommandID__JOB_PROMOTE, RMS__JobScope__JOB_SCOPE_QUEUE, RMS__Result__RESULT_NO_EFFECT,
         "1001\tqueued\n1003\tqueued\n"},
        {"1003", RMS__JobCommandID__JOB_DELETE, RMS__JobScope__JOB_SCOPE_HISTORY, RMS__Result__RESULT_NO_EFFECT,
         "1001\tqueued\n1003\tqueued\n"},
        {"1002", RMS__JobCommandID__JOB_DELETE, RMS__JobScope__JOB_SCOPE_QUEUE, RMS__Result__RESULT_ELEMENT_NOT_FOUND,
         "1001\tqueued\n1003\tqueued\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.job) + " " + std::to_string(k.command));
        Context c(UseColorFlowNamespaces);
        _RMS__EXECUTE_JOB_COMMAND_REQUEST req;
        req.soap_default(c.get());
        req.jobid = k.job;
        req.scope = k.scope;
        req.RMS__Command = soap_new_RMS__JobCommand(c.get());
        req.RMS__Command->name = k.command;
        _RMS__EXECUTE_JOB_COMMAND_RESPONSE answer;
        ASSERT_EQ(SOAP_OK, soap_call___RMS__executeJobCommand(c.get(), RemoteUrl().c_str(), nullptr, &req, answer));
        ASSERT_TRUE(answer.result);
        EXPECT_EQ(k.result, *answer.result);
        // The whole queue is compared, so a command that also touched another job would show.
        EXPECT_EQ(k.jobs, Control("jobs"));
    }
    Context c(UseColorFlowNamespaces);
    _RMS__EXECUTE_JOB_COMMAND_REQUEST bare;
    // Neither a job nor a command is set, and this too is refused in the result and not by a SOAP
    // fault.
    bare.soap_default(c.get());
    _RMS__EXECUTE_JOB_COMMAND_RESPONSE answer;
    ASSERT_EQ(SOAP_OK, soap_call___RMS__executeJobCommand(c.get(), RemoteUrl().c_str(), nullptr, &bare, answer));
    ASSERT_TRUE(answer.result);
    EXPECT_EQ(RMS__Result__RESULT_INVALID_PARAMETER, *answer.result);
}

}  // namespace
