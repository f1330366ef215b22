// The chart tool's colour charts: the certified ones in the product's
// "chartool.zip", the user's own in "customchartool.zip", each with its
// chart file as the entry "custom\" + its file name.
#include <algorithm>

#include "TicketLink.h"
#include "TicketRequest.h"
#include "ToolLists.h"

namespace ticketcomm {

using namespace tools;

namespace {

// Serves three requests over two archives that each keep their list under the same entry name.
// Listing joins the product's list and the user's into one text, while adding and removing change
// the user's archive and only consult or refuse the product's charts. Each request runs inside
// Frame and reports an ordinary refusal as an outcome on the ticket with S_OK. Adding holds the
// user archive's lock from reading the list until both the new list and the chart are in.
const char16_t kProductCharts[] = u"chartool.zip";
const char16_t kUserCharts[] = u"customchartool.zip";
const char16_t kListEntry[] = u"ChartList.xml";
const char16_t kCustomFolder[] = u"custom\\";

// The list text with the certified attribute on its start tag.
std::u16string Marked(const std::u16string& text, const char16_t* certified) {
    // The offset has to fall inside the start tag, after the element name and before its closing
    // bracket, or the spliced text would not be an attribute; hence its leading space.
    const size_t at = AfterStartTag(text, kCharts);
    if (at == std::u16string::npos) throw Failed{"Error! Unknown exception thrown!"};
    return text.substr(0, at) + u" certified=\"" + certified + u"\"" + text.substr(at);
}

}  // namespace

HRESULT TicketLink::GetChartoolListRequest(IUnknown* params, Text& text) {
    return Frame("CTicketComm::GetChartoolListRequest", params, [&](Ticket& t) {
        const std::u16string productPath = ProductArchivePath(kProductCharts);
        Archives archives;
        archives.OpenProduct(productPath);
        std::u16string certified = archives.Get(kListEntry);
        // The entries serve only to measure names for the separator; the answer itself is built
        // from the list's text.
        const std::vector<Entry> product = ReadList(certified, kCharts);
        certified = Marked(certified, u"true");
        std::u16string custom;
        const std::u16string userPath = UserArchivePath(kUserCharts);
        // A user without an archive is an ordinary case: custom stays empty and the answer holds
        // the certified list alone.
        if (PathExists(userPath)) {
            archives.OpenUser(userPath);
            const std::u16string own = archives.Get(kListEntry);
            const std::vector<Entry> entries = ReadList(own, kCharts);
            if (!entries.empty()) {
                // The separator is sized for both lists: longest names of 12 and 20 characters
                // give 20. It closes the certified list, and an empty user list gets none.
                const Entry separator = Separator(std::max(LongestName(product), LongestName(entries)));
                certified = InsertBeforeEnd(certified, kCharts, SeparatorText(separator, kCharts));
            }
            custom = Marked(own, u"false");
        }
        text = u"<chartlist>\n" + certified + custom + u"</chartlist>";
        t.Outcome("OK", 5, "GetChartoolListRequest successfully executed");
        return S_OK;
    });
}

HRESULT TicketLink::AddChartRequest(IUnknown* params) {
    return Frame("CTicketComm::AddChartRequest", params, [&](Ticket& t) {
        const std::u16string chartPath = qv::ToUtf16(Required(t, u"ChartPath"));
        const FileParts parts = SplitPath(chartPath);
        if (const char* why = Refusal(parts, {u"txt", u"csv"})) {
            t.Outcome("INVALID-FORMAT", 5, why);
            return S_OK;
        }
        const std::u16string productPath = ProductArchivePath(kProductCharts);
        Archives archives;
        archives.OpenProduct(productPath);
        // A certified name is refused before the user's archive is locked or opened, so a clash
        // leaves that archive alone.
        if (FindName(ReadList(archives.Get(kListEntry), kCharts), parts.name)) {
            t.Outcome("CHART-ALREADY-EXISTS");
            return S_OK;
        }
        const std::u16string userPath = UserArchivePath(kUserCharts);
        // Taken before the list is read and held to the end: two adds working from the same old
        // list would otherwise lose one of the entries.
        UserArchiveLock lock(userPath);
        bool existed = false;
        std::vector<Entry> own = OpenUserList(archives, userPath, kListEntry, kCharts, existed);
        std::u16string chart;
        if (FindName(own, parts.name)) {
            t.Outcome("CHART-ALREADY-EXISTS");
            return S_OK;
        }
        // Read before either Add, so a chart that cannot be read never gets a list entry.
        if (!ReadTextFile(chartPath, chart)) {
            t.Outcome("FILE-NOT-FOUND");
            return S_OK;
        }
        // A file strip.csv becomes custom\strip.csv; removal and launch recognise a user's chart
        // by that prefix.
        const std::u16string entry = kCustomFolder + parts.file;
        own.push_back({parts.name, entry});
        archives.Add(kListEntry, WriteList(own, kCharts));
        archives.Add(entry, chart);
        t.Outcome("OK", 5, "AddChart successfully executed");
        t.Set(u"ChartName", std::u16string_view(parts.name));
        return S_OK;
    });
}

HRESULT TicketLink::RemoveChartRequest(IUnknown* params) {
    return Frame("CTicketComm::RemoveChartRequest", params, [&](Ticket& t) {
        const std::u16string chartFile = qv::ToUtf16(Required(t, u"ChartFile"));
        if (chartFile.rfind(u"custom", 0) != 0) {
            t.Outcome("CANNOT-DELETE-DEVICE");
            return S_OK;
        }
        // Only the entry that is this chart: its whole file text.
        const Removal r = RemoveFromUserList(UserArchivePath(kUserCharts), kListEntry, kCharts,
                                             [&](const Entry& e) { return e.where == chartFile; });
        // Unlike a chart missing from the list, which returns S_OK, a missing archive fails the
        // call.
        if (r == Removal::kNoArchive) {
            t.Outcome("FILE-NOT-FOUND", 5, "Custom archive not found");
            return E_FAIL;
        }
        if (r == Removal::kNotFound) {
            t.Outcome("CHART-NOT-FOUND");
            return S_OK;
        }
        t.Outcome("OK");
        return S_OK;
    });
}

}  // namespace ticketcomm
