// The chart run's event handler on records as the engine builds them: the
// keys each record leaves in the container, texts of any length, the cancel
// word, and a launch without the engine library.
#include <chrono>
#include <cstring>
#include <map>
#include <string>

#include "ChartTool.h"
#include "Ticket.h"
#include "base/strconv.h"
#include "common/CPComPtr.h"
#include "qvtest.h"

namespace ticketcomm {
namespace {

using Keys = std::map<std::string, std::string>;

// Each test has its own container, which the handler writes and the test reads back through
// Ticket. Get gives "<absent>" for a key that was not written, which is not the same as a key
// holding kBlank.
class ChartEventsTest : public qv::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_ICCParametersContainerImpl, params_));
    }
    std::string Get(const char16_t* key) { return Ticket(params_.get()).Get(key).value_or("<absent>"); }
    IICCParametersContainer* params() { return params_.get(); }
    qv::ComPtr<IICCParametersContainer> params_;
};

// Starts from zeroed fields, then sets the id and size that head a record. Exactly four characters
// are copied, without the terminator, so id must have at least four.
template <class T> T Record(const char* id) {
    T r{};
    std::memcpy(r.header.id, id, 4);
    r.header.size = sizeof r;
    return r;
}
cw_progress_info Progress(uint32_t step, uint32_t kind, float value, float overall, uint16_t page, uint16_t pages) {
    auto p = Record<cw_progress_info>("PRGR");
    p.step = step, p.kind = kind, p.overall = overall, p.page = page, p.page_count = pages;
    // For kind 2 the value field carries a 32-bit integer in the float's bytes. Its bits are
    // copied: 30 must arrive as the integer 30, and assigning 30.0f would store quite another bit
    // pattern.
    if (kind == 2) {
        const int32_t seconds = static_cast<int32_t>(value);
        std::memcpy(&p.value, &seconds, sizeof seconds);
    } else {
        p.value = value;
    }
    return p;
}
cw_status_info Status(uint32_t code) {
    auto s = Record<cw_status_info>("STAT");
    s.status = code;
    return s;
}
cw_result_info Result(uint32_t code) {
    auto r = Record<cw_result_info>("REST");
    r.result = static_cast<cw_result>(code);
    return r;
}
cw_note_info Note(uint32_t code) {
    auto n = Record<cw_note_info>("NOTE");
    n.media_state = code;
    return n;
}

// A single space is how a key reads that was written but has nothing to say for this record.
const std::string kBlank = " ";

TEST_F(ChartEventsTest, EachRecordLeavesItsKeys) {
    // The records hold bare pointers into these strings, so the strings must outlive all cases.
    // The path is 8 + 600 + 4 = 612 characters long.
    const std::string longName(1000, 'n'), longPath = "/charts/" + std::string(600, 'p') + ".it8";
    auto target = Record<cw_target_info>("TARG");
    target.path = longPath.c_str(), target.description = longName.c_str(), target.type = "CGATS.17";
    target.colour_space = 0x434D594B, target.patch_count = 600;
    auto other = target;
    // A space that is expected with its bytes from the lowest up: 0x20, 0x62, 0x61, 0x4C read "
    // baL", while 0x434D594B is expected as CMYK.
    other.colour_space = 0x4C616220;  // "Lab "
    other.description = "short";
    struct Case {
        const char* what;
        const cw_header* record;
        HRESULT hr;
        // Only the keys listed are compared; others the record leaves behind are not looked at.
        Keys keys;
    };
    // The page is counted from 0 and shown from 1: page 0 of 2 gives stage "1" and "page 1/2".
    // Kind 1 is a percentage, 2 seconds and 0 no units; step 7 and kind 5 are values the handler
    // must refuse.
    const auto pct = Progress(2, 1, 12.5f, 40, 0, 2), secs = Progress(4, 2, 30, 75, 1, 2), none = Progress(8, 0, 0, 99, 1, 2),
               badType = Progress(7, 1, 1, 1, 0, 1), badUnits = Progress(3, 5, 1, 1, 0, 1);
    const auto ready = Status(4), unreachable = Status(8), aborted = Status(7);
    // 0x80004004 is E_ABORT and reads as a cancelled run. An unlisted code still counts as a
    // result: the event is written and only the result text is blank.
    const auto ok = Result(0), cancel = Result(0x80004004), odd = Result(0x12345678);
    const auto media = Note(5), badNote = Note(7);
    // Has the shape of a result record but a foreign id, so it must be refused by its id.
    auto unknown = Record<cw_result_info>("ABCD");
    // The refused records show how far the handler gets. Units 5 fails after the process type was
    // written, process type 7 before it, and neither writes an event. A refused note leaves its
    // key blank, a refused status leaves its key absent.
    const Case cases[] = {
        {"percent", &pct.header, S_OK,
         {{"process_type", "process_rendering"}, {"progress_event", "units_percent"}, {"progress_percentage", "12.500000"},
          {"progress_seconds", kBlank}, {"progress.stage", "1"}, {"progress.count", "2"}, {"progress.overall", "40.000000"},
          {"notification", kBlank}, {"event", "progress_event"},
          {"ChartoolStatus", "page 1/2 (40.000000%) - process_rendering (12.500000%) " + std::string(15, ' ') + "\n"}}},
        {"seconds", &secs.header, S_OK,
         {{"process_type", "process_drying"}, {"progress_event", "units_seconds_pending"}, {"progress_seconds", "30"},
          {"progress_percentage", kBlank}, {"progress.stage", "2"},
          {"ChartoolStatus", "page 2/2 (75.000000%) - process_drying (30s) " + std::string(15, ' ') + "\n"}}},
        {"no units: the status line stays", &none.header, S_OK,
         {{"process_type", "process_finishing"}, {"progress_event", "units_none"}, {"progress.overall", "99.000000"},
          {"ChartoolStatus", "<absent>"}}},
        {"process type 7", &badType.header, E_NOTIMPL, {{"process_type", kBlank}, {"event", "<absent>"}}},
        {"units 5", &badUnits.header, E_NOTIMPL,
         {{"process_type", "process_printing"}, {"progress_event", kBlank}, {"event", "<absent>"}}},
        {"status", &ready.header, S_OK, {{"status", "status_ready"}, {"event", "status_event"}}},
        {"status 8", &unreachable.header, S_OK, {{"status", "status_unreachable"}}},
        {"status 7", &aborted.header, E_NOTIMPL, {{"status", "<absent>"}}},
        {"result", &ok.header, S_OK, {{"result", "result_ok"}, {"event", "result_event"}}},
        {"cancelled", &cancel.header, S_OK, {{"result", "result_canceled"}}},
        {"unlisted result", &odd.header, S_OK, {{"result", kBlank}, {"event", "result_event"}}},
        {"note", &media.header, S_OK, {{"notification", "media_size_too_small"}, {"event", "notify_event"}}},
        {"note 7", &badNote.header, E_NOTIMPL, {{"notification", kBlank}}},
        {"unknown record", &unknown.header, E_NOTIMPL, {{"process_type", kBlank}, {"event", "<absent>"}}},
        // Texts far beyond any fixed buffer come through whole.
        {"long target", &target.header, S_OK,
         {{"event", "chart_desc_event"},
          {"ChartoolStatus", "Target found: " + longName + "\n\tpath:\t" + longPath +
                                 "\n\tformat:\tCGATS.17\n\tpatches:\t600\n\tspace:\tCMYK"}}},
        {"other space", &other.header, S_OK,
         {{"ChartoolStatus", "Target found: short\n\tpath:\t" + longPath + "\n\tformat:\tCGATS.17\n\tpatches:\t600\n\tspace:\t baL"}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Without this, a key left by the case before could satisfy a check or spoil an "<absent>"
        // one.
        ASSERT_EQ(S_OK, params_->Clear());
        ChartEvents events(params());
        // Called as the engine would call it, with the handler as the context pointer and the
        // record passed by its header.
        EXPECT_EQ(k.hr, ChartEvents::Callback(&events, nullptr, 0, k.record));
        for (const auto& [key, value] : k.keys) EXPECT_EQ(value, Get(qv::ToUtf16(key).c_str())) << key;
    }
}

TEST_F(ChartEventsTest, OnlyTrueCancelsAndTheResultEndsTheWait) {
    const auto progress = Progress(2, 1, 50, 50, 0, 2);
    const auto result = Result(0);
    for (const char* word : {"True", "yes", "true"}) {
        SCOPED_TRACE(word);
        ASSERT_EQ(S_OK, params_->Clear());
        // Set after the Clear, which would remove it. The match is exact: "True" and "yes" let the
        // run go on.
        Ticket(params()).Set(u"cancelled", std::string_view(word));
        ChartEvents events(params());
        const bool cancels = std::string(word) == "true";
        EXPECT_EQ(cancels ? E_ABORT : S_OK, ChartEvents::Callback(&events, nullptr, 0, &progress.header));
        // On a cancel the progress record is dropped before it writes its event, and E_ABORT is
        // returned.
        EXPECT_EQ(cancels ? "<absent>" : "progress_event", Get(u"event"));
        // A wait of zero only asks for the present state: progress, even when answered with
        // E_ABORT, does not end the run. A caller thus still waits for the engine's result.
        EXPECT_FALSE(events.WaitEnd(std::chrono::milliseconds(0)));
        ChartEvents::Callback(&events, nullptr, 0, &result.header);
        EXPECT_TRUE(events.WaitEnd(std::chrono::milliseconds(0))) << "the result ends the run, cancelled or not";
    }
}

TEST_F(ChartEventsTest, WithoutTheEngineLibraryTheLaunchFailsAtOnce) {
    const ChartEngine none = ChartEngine::Load(root() + "/no-such/qvcolorflow.so");
    EXPECT_FALSE(none);
    Ticket t(params());
    // Fills in the launch parameters, so that the missing library is the reason for the failure.
    // The workflow and the paper unit get words of their own, the others "1".
    for (const char16_t* key : {u"printerUrl", u"workflow", u"outputFile", u"chart", u"glossEnhancer",
                                u"stabilizationTime", u"printerModel", u"spectralBand", u"cieXYZ", u"cieLab", u"statusE",
                                u"monaco", u"sampleId", u"paperWidth", u"paperLength", u"paperUnit"})
        t.Set(key, std::string_view(key == std::u16string(u"workflow") ? "D" : key == std::u16string(u"paperUnit") ? "inch" : "1"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(E_FAIL, LaunchChart(params(), none));
    // The bound shows that the launch does not wait for a result that no engine will send; the
    // steady clock is not moved by changes of the system time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // The failure must also stand in the container, for a reader that sees only the keys and not
    // the return value.
    EXPECT_EQ("ERROR", Get(u"outcome"));
    EXPECT_EQ("-1", Get(u"ChartoolResult"));
}

TEST(ChartFormatting, TextsOfAnyLength) {
    const std::string big(5000, 'x');
    // The result has 5002 characters, and the "|7" at its end would be the first thing lost if the
    // text were cut.
    EXPECT_EQ(big + "|7", Formatted("%s|%d", big.c_str(), 7));
    EXPECT_EQ("", Formatted("%s", ""));
}

}  // namespace
}  // namespace ticketcomm
