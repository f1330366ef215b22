// Job detection's plain parts: job records from the spooler's change
// information, the listeners' documents, the history query run against a
// device's job history in the real DOM, and the rules that end detection.
#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>
#include "JobDocuments.h"
#include "base/strconv.h"
#include "common/CPException.h"
#include "common/XMLDomHelpers.h"
#include "common/XmlText.h"
#include "qvtest.h"

using namespace jobwatch;

namespace {

TEST(JobDocumentsTest, ServiceAddressesGiveTheirDeviceAddress) {
    struct Case { const char16_t* address; const char16_t* device; } cases[] = {
        {u"svc/xdm/PORT://./127.0.0.1", u"PORT://./127.0.0.1"},
        {u"a/b/c", u"c"},
        {u"a/b/", nullptr},
        {u"a/b", nullptr},
        {u"ab", nullptr},
        {u"", nullptr},
    };
    for (const Case& c : cases) {
        if (c.device) {
            EXPECT_EQ(c.device, DeviceAddressOf(c.address)) << qv::ToUtf8(c.address);
            continue;
        }
        try {
            DeviceAddressOf(c.address);
            ADD_FAILURE() << qv::ToUtf8(c.address);
        } catch (const CPException& e) {
            EXPECT_STREQ("Invalid Service Address", e.what());
            EXPECT_EQ(E_FAIL, e.code());
        }
    }
}

// Change information laid out as the spooler gives it.
class Info {
public:
    void Text(DWORD id, WORD field, const std::u16string& s) {
        texts_.push_back(std::make_unique<std::u16string>(s));
        PRINTER_NOTIFY_INFO_DATA d{};
        d.Type = JOB_NOTIFY_TYPE;
        d.Field = field;
        d.Id = id;
        d.NotifyData.Data.cbBuf = static_cast<DWORD>((s.size() + 1) * 2);
        d.NotifyData.Data.pBuf = texts_.back()->data();
        data_.push_back(d);
    }
    void Number(DWORD id, WORD field, DWORD v) {
        PRINTER_NOTIFY_INFO_DATA d{};
        d.Type = JOB_NOTIFY_TYPE;
        d.Field = field;
        d.Id = id;
        d.NotifyData.adwData[0] = v;
        data_.push_back(d);
    }
    const PRINTER_NOTIFY_INFO& Get() {
        block_.assign(sizeof(PRINTER_NOTIFY_INFO) + data_.size() * sizeof(PRINTER_NOTIFY_INFO_DATA), 0);
        auto* info = reinterpret_cast<PRINTER_NOTIFY_INFO*>(block_.data());
        info->Version = 2;
        info->Count = static_cast<DWORD>(data_.size());
        std::memcpy(info->aData, data_.data(), data_.size() * sizeof(PRINTER_NOTIFY_INFO_DATA));
        return *info;
    }

private:
    std::vector<std::unique_ptr<std::u16string>> texts_;
    std::vector<PRINTER_NOTIFY_INFO_DATA> data_;
    std::vector<unsigned char> block_;
};

TEST(JobDocumentsTest, TheChangeGivesOneJobTheLastEntryNamingIt) {
    const SYSTEMTIME now{2026, 12, 4, 17, 18, 30, 5, 0};
    Info info;
    info.Text(7, JOB_NOTIFY_FIELD_DOCUMENT, u"earlier job");
    info.Number(7, JOB_NOTIFY_FIELD_STATUS, JOB_STATUS_PAUSED);
    info.Text(9, JOB_NOTIFY_FIELD_MACHINE_NAME, u"\\\\PLOTHOST");
    info.Text(9, JOB_NOTIFY_FIELD_USER_NAME, u"ada");
    info.Text(9, JOB_NOTIFY_FIELD_DOCUMENT, std::u16string(200, u'd'));
    info.Number(9, JOB_NOTIFY_FIELD_STATUS, JOB_STATUS_PRINTING);
    JobInfo job = ReadJobChange(info.Get(), now);
    EXPECT_EQ(9u, job.id);
    EXPECT_EQ(u"PLOTHOST", job.machine);
    EXPECT_EQ(u"ada", job.user);
    EXPECT_EQ(std::u16string(127, u'd'), job.document);
    EXPECT_EQ(JOB_STATUS_PRINTING, job.status);
    EXPECT_EQ(30, job.seenPrinting.wMinute);

    Info spooling;
    spooling.Text(3, JOB_NOTIFY_FIELD_DOCUMENT, std::u16string(128, u'x'));
    spooling.Number(3, JOB_NOTIFY_FIELD_STATUS, JOB_STATUS_SPOOLING);
    JobInfo other = ReadJobChange(spooling.Get(), now);
    EXPECT_EQ(128u, other.document.size());  // only longer names are cut
    EXPECT_EQ(0, other.seenPrinting.wYear);
}

TEST(JobDocumentsTest, OnlyThisComputersPrintingJobsAreTaken) {
    struct Case { DWORD status; const char16_t* machine; bool taken; } cases[] = {
        {JOB_STATUS_PRINTING, u"HOST", true},
        {JOB_STATUS_PRINTING | JOB_STATUS_SPOOLING, u"HOST", true},
        {JOB_STATUS_PRINTING, u"OTHER", false},
        {JOB_STATUS_PRINTING, u"host", false},
        {JOB_STATUS_SPOOLING, u"HOST", false},
        {JOB_STATUS_PRINTING | JOB_STATUS_ERROR, u"HOST", false},
        {JOB_STATUS_PRINTING | JOB_STATUS_DELETED, u"HOST", false},
        {JOB_STATUS_PRINTING | JOB_STATUS_COMPLETE, u"HOST", false},
    };
    for (const Case& c : cases) {
        JobInfo j;
        j.status = c.status;
        j.machine = c.machine;
        EXPECT_EQ(c.taken, TakesJob(j, u"HOST")) << c.status << " " << qv::ToUtf8(c.machine);
    }
}

TEST(JobDocumentsTest, EventDocuments) {
    EXPECT_EQ(u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Event>\n\t<Properties>\n\t\t<Name>JobBoundary:Active</Name>\n"
              u"\t</Properties>\n\t<Payload/>\n</Event>",
              BoundaryEvent(false));
    EXPECT_NE(std::u16string::npos, BoundaryEvent(true).find(u"<Name>JobBoundary:Inactive</Name>"));
    std::u16string job = JobEvent(u"Completed<&>", u"<?xml version='1.0'?><xdm:Device xmlns:xdm='x'/>");
    EXPECT_EQ(u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Event>\n\t<Properties>\n\t\t<Name>Job:Completed&lt;&amp;&gt;</Name>\n"
              u"\t\t<ServiceURN></ServiceURN>\n\t\t<ClientCookie></ClientCookie>\n\t\t<SubscriptionID></SubscriptionID>\n"
              u"\t\t<Severity></Severity>\n\t\t<Description></Description>\n\t\t<Language></Language>\n"
              u"\t\t<Sequence></Sequence>\n\t\t<ServiceURI></ServiceURI>\n\t\t<TimeStamp></TimeStamp>\n"
              u"\t</Properties>\n\t<Payload><xdm:Device xmlns:xdm='x'/></Payload>\n</Event>",
              job);
    const std::u16string& prefixes = PrefixMapText();
    EXPECT_EQ(0u, prefixes.find(u"<Prefixes>\t<PrefixMap>\t\t<Prefix>job</Prefix>\t\t<URL>http://schemas.qv-imaging.example/schemas/"
                                u"imaging/con/job/2006/01/13</URL>\t</PrefixMap>"));
    EXPECT_EQ(std::u16string::npos, prefixes.find(u'\n'));
    for (const char16_t* p : {u"job", u"alerts", u"dd", u"xdm", u"pwg"})
        EXPECT_NE(std::u16string::npos, prefixes.find(u"<Prefix>" + std::u16string(p) + u"</Prefix>"));
}

SYSTEMTIME Utc(WORD hour, WORD minute, WORD second) { return SYSTEMTIME{2026, 12, 4, 17, hour, minute, second, 0}; }

std::u16string Record(const std::u16string& user, const std::u16string& machine, const std::u16string& file,
                      const SYSTEMTIME& created, const std::u16string& state) {
    return u"<xdm:Job><job:Job><job:Source><job:Client><dd:UserName>" + qv::EscapeXml(user) +
           u"</dd:UserName><dd:MachineName>" + qv::EscapeXml(machine) + u"</dd:MachineName></job:Client><dd:FileName>" +
           qv::EscapeXml(file) + u"</dd:FileName></job:Source><job:Processing><pwg:DateTimeAtCreation>" +
           LocalTimeText(created) + u"</pwg:DateTimeAtCreation></job:Processing><dd:EndState>" + state +
           u"</dd:EndState></job:Job></xdm:Job>";
}

class HistoryQueryTest : public qv::test::RootTest {};

// The query finds the job's own record only, whatever quotes its name holds
// and even when the name was cut.
TEST_F(HistoryQueryTest, FindsTheJobsRecordOnly) {
    const std::u16string both = u"the \"plan\" it's";
    const std::u16string longName(127, u'n');
    std::u16string history = u"<xdm:Device " + PrefixNamespaces() + u"><xdm:Metrics><xdm:JobHistory>" +
                             Record(u"ada", u"HOST", u"it's a plan", Utc(10, 0, 5), u"Completed") +
                             Record(u"ada", u"OTHER", u"it's a plan", Utc(10, 0, 5), u"Other machine") +
                             Record(u"bob", u"HOST", u"it's a plan", Utc(10, 0, 5), u"Other user") +
                             Record(u"ada", u"HOST", u"it's a plan", Utc(9, 0, 0), u"Too early") +
                             Record(u"ada", u"HOST", both, Utc(10, 0, 5), u"Both quotes") +
                             Record(u"ada", u"HOST", longName, Utc(10, 0, 10), u"Long") +
                             u"</xdm:JobHistory></xdm:Metrics></xdm:Device>";
    auto doc = qv::dom::CreateDocument();
    ASSERT_TRUE(doc);
    ASSERT_TRUE(qv::dom::LoadXml(doc.get(), history));
    qv::dom::SetProperty(doc.get(), u"SelectionNamespaces", PrefixNamespaces());
    struct Case { std::u16string document; SYSTEMTIME submitted, printing; const char16_t* state; } cases[] = {
        {u"it's a plan", Utc(10, 0, 0), Utc(10, 0, 30), u"Completed"},
        {u"it's a plan", Utc(10, 0, 5), Utc(10, 0, 5), u"Completed"},  // bounds count
        {u"it's a plan", Utc(10, 0, 6), Utc(10, 0, 30), nullptr},
        {both, Utc(10, 0, 0), Utc(10, 1, 0), u"Both quotes"},
        {longName, Utc(10, 0, 0), Utc(10, 1, 0), u"Long"},
    };
    for (const Case& c : cases) {
        JobInfo job;
        job.user = u"ada";
        job.machine = u"HOST";
        job.document = c.document;
        job.submitted = c.submitted;
        job.seenPrinting = c.printing;
        auto found = qv::dom::SelectNodes(doc.get(), HistoryQuery(job));
        ASSERT_TRUE(found) << qv::ToUtf8(HistoryQuery(job));
        std::vector<std::u16string> states;
        for (long i = 0; i < qv::dom::Length(found.get()); ++i) {
            auto n = qv::dom::Item(found.get(), i);
            if (qv::dom::NodeName(n.get()) == u"dd:EndState") states.push_back(qv::dom::Text(n.get()));
        }
        if (c.state) {
            EXPECT_EQ(std::vector<std::u16string>{c.state}, states) << qv::ToUtf8(c.document);
        } else {
            EXPECT_TRUE(states.empty()) << qv::ToUtf8(c.document);
        }
    }
}

TEST(JobDocumentsTest, LocalTimeText) {
    std::u16string t = LocalTimeText(Utc(10, 0, 5));
    ASSERT_EQ(22u, t.size()) << qv::ToUtf8(t);
    EXPECT_EQ(u".00", t.substr(19));
    EXPECT_EQ(u"05", t.substr(17, 2));
    EXPECT_THROW(LocalTimeText(SYSTEMTIME{}), CPException);
}

// The end rules, each at its boundary; t0 is when the activity began.
TEST(JobDocumentsTest, EndRules) {
    const time_t t0 = 1000000;
    struct Case {
        const char* what;
        bool empty;
        bool notResponding;
        time_t since;       // not responding since
        bool historyChanged;
        time_t now;
        int idle;           // device answer: 1 idle, 0 busy, -1 fails
        bool onHold;
        time_t changed;     // idle or hold changed, when already set
        bool wasIdle, wasHeld;
        EndCheck result;
    } cases[] = {
        {"empty list", true, true, t0, false, t0 + 1000, 1, false, t0, true, false, EndCheck::Continue},
        {"silent 301 s", false, true, t0, false, t0 + 301, -1, false, t0, false, false, EndCheck::Over},
        {"silent 300 s", false, true, t0, false, t0 + 300, -1, false, t0, false, false, EndCheck::Continue},
        {"history moves", false, false, t0, true, t0 + 1000, 1, false, t0, true, false, EndCheck::Continue},
        {"recent activity", false, false, t0, false, t0 + 180, 1, false, t0, true, false, EndCheck::Continue},
        {"idle a while", false, false, t0, false, t0 + 181, 1, false, t0 + 120, true, false, EndCheck::Over},
        {"idle 60 s", false, false, t0, false, t0 + 181, 1, false, t0 + 121, true, false, EndCheck::Continue},
        {"just idle", false, false, t0, false, t0 + 400, 1, false, t0, false, false, EndCheck::Continue},
        {"busy", false, false, t0, false, t0 + 400, 0, false, t0, false, false, EndCheck::Continue},
        {"held a while", false, false, t0, false, t0 + 400, 0, true, t0, false, true, EndCheck::OnHold},
        {"just held", false, false, t0, false, t0 + 400, 0, true, t0, false, false, EndCheck::Continue},
        {"no answer", false, false, t0, false, t0 + 400, -1, true, t0, false, true, EndCheck::Continue},
    };
    for (const Case& c : cases) {
        JobActivity a(t0);
        a.notResponding = c.notResponding;
        a.notRespondingSince = c.since;
        a.historyChanged = c.historyChanged;
        a.deviceIdle = c.wasIdle;
        a.jobsOnHold = c.wasHeld;
        a.idleChanged = a.holdChanged = c.changed;
        auto idle = [&] {
            if (c.idle < 0) throw std::runtime_error("Timedout");
            return c.idle == 1;
        };
        auto held = [&] { return c.onHold; };
        EXPECT_EQ(c.result, CheckEndOfJobs(a, c.empty, c.now, idle, held)) << c.what;
        if (c.idle == 1 && !c.wasIdle && !c.empty && !c.historyChanged && c.now - t0 > 180) {
            EXPECT_EQ(c.now, a.idleChanged) << c.what;
        }
    }
}

}  // namespace
