// Job records, documents, the history query and the end rules.
#include "JobDocuments.h"
#include <cstdio>
#include "JobWatchErrors.h"
#include "ServiceAddress.h"
#include "common/CPException.h"
#include "common/DeviceNamespaces.h"
#include "common/Logging.h"
#include "common/XmlText.h"

namespace jobwatch {

namespace {

constexpr const char16_t* kSchemaHost = qv::devicens::kHost;

struct Prefix {
    const char16_t* prefix;
    const char16_t* path;
};
const Prefix kPrefixes[] = {
    {u"job", u"/schemas/imaging/con/job/2006/01/13"},
    {u"alerts", u"/schemas/imaging/con/alerts/2006/01/13"},
    {u"dd", u"/schemas/imaging/con/dictionaries/1.0/"},
    {u"xdm", u"/schemas/imaging/con/xdm/1.1/"},
    {u"pwg", u"/schemas/imaging/con/pwg/sm/0.95/"},
};

std::u16string Text(const PRINTER_NOTIFY_INFO_DATA& d) {
    auto* p = static_cast<const char16_t*>(d.NotifyData.Data.pBuf);
    if (!p || d.NotifyData.Data.cbBuf < sizeof(char16_t)) return u"";
    return std::u16string(p, d.NotifyData.Data.cbBuf / sizeof(char16_t)).c_str();
}

// The local time's digits "YYYYMMDDhhmmss", comparable as one number.
std::u16string Digits(const std::u16string& localText) {
    std::u16string out;
    for (char16_t c : localText.substr(0, 19))
        if (c >= u'0' && c <= u'9') out += c;
    return out;
}

}  // namespace

void JobActivity::Reset(time_t now) {
    deviceIdle = jobsOnHold = notResponding = false;
    lastActivity = idleChanged = holdChanged = notRespondingSince = now;
}

const WORD kJobFields[5] = {JOB_NOTIFY_FIELD_MACHINE_NAME, JOB_NOTIFY_FIELD_USER_NAME, JOB_NOTIFY_FIELD_DOCUMENT,
                            JOB_NOTIFY_FIELD_SUBMITTED, JOB_NOTIFY_FIELD_STATUS};

JobInfo ReadJobChange(const PRINTER_NOTIFY_INFO& info, const SYSTEMTIME& nowUtc) {
    JobInfo job;
    for (DWORD i = 0; i < info.Count; ++i) {
        const PRINTER_NOTIFY_INFO_DATA& d = info.aData[i];
        if (d.Type != JOB_NOTIFY_TYPE) continue;
        job.id = d.Id;
        switch (d.Field) {
            case JOB_NOTIFY_FIELD_MACHINE_NAME: {
                std::u16string m = Text(d);
                job.machine = m.size() > 2 ? m.substr(2) : std::u16string();
                break;
            }
            case JOB_NOTIFY_FIELD_USER_NAME: job.user = Text(d); break;
            case JOB_NOTIFY_FIELD_DOCUMENT:
                job.document = Text(d);
                if (job.document.size() > 128) job.document.resize(127);
                break;
            case JOB_NOTIFY_FIELD_STATUS: job.status = d.NotifyData.adwData[0]; break;
            case JOB_NOTIFY_FIELD_SUBMITTED:
                if (d.NotifyData.Data.pBuf && d.NotifyData.Data.cbBuf >= sizeof(SYSTEMTIME))
                    job.submitted = *static_cast<const SYSTEMTIME*>(d.NotifyData.Data.pBuf);
                break;
        }
    }
    if (job.status & JOB_STATUS_PRINTING) job.seenPrinting = nowUtc;
    return job;
}

bool TakesJob(const JobInfo& job, std::u16string_view computerName) {
    return (job.status & JOB_STATUS_PRINTING) &&
           !(job.status & (JOB_STATUS_ERROR | JOB_STATUS_DELETED | JOB_STATUS_COMPLETE)) && job.machine == computerName;
}

std::u16string DeviceAddressOf(std::u16string_view address) {
    std::u16string device = workflow::SplitServiceAddress(address).deviceAddress;
    if (device.empty()) throw CPException(errors::kInvalidServiceAddress, E_FAIL);
    return device;
}

const std::u16string& PrefixMapText() {
    static const std::u16string text = [] {
        std::u16string s = u"<Prefixes>";
        for (const Prefix& p : kPrefixes)
            s += u"\t<PrefixMap>\t\t<Prefix>" + std::u16string(p.prefix) + u"</Prefix>\t\t<URL>" + kSchemaHost + p.path +
                 u"</URL>\t</PrefixMap>";
        return s + u"</Prefixes>";
    }();
    return text;
}

const std::u16string& PrefixNamespaces() {
    static const std::u16string text = [] {
        std::u16string s;
        for (const Prefix& p : kPrefixes) {
            if (!s.empty()) s += u' ';
            s += u"xmlns:" + std::u16string(p.prefix) + u"='" + kSchemaHost + p.path + u"'";
        }
        return s;
    }();
    return text;
}

std::u16string BoundaryEvent(bool inactive) {
    return std::u16string(u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Event>\n\t<Properties>\n\t\t<Name>") +
           (inactive ? u"JobBoundary:Inactive" : u"JobBoundary:Active") + u"</Name>\n\t</Properties>\n\t<Payload/>\n</Event>";
}

std::u16string JobEvent(std::u16string_view endState, std::u16string_view record) {
    // The record goes in as received, less an XML declaration, which may
    // only open a document.
    std::u16string_view body = record;
    if (body.substr(0, 5) == u"<?xml") {
        size_t end = body.find(u"?>");
        body = end == std::u16string_view::npos ? std::u16string_view() : body.substr(end + 2);
    }
    std::u16string s = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Event>\n\t<Properties>\n\t\t<Name>Job:" +
                       qv::EscapeXml(endState) + u"</Name>\n";
    for (const char16_t* e : {u"ServiceURN", u"ClientCookie", u"SubscriptionID", u"Severity", u"Description",
                              u"Language", u"Sequence", u"ServiceURI", u"TimeStamp"})
        s += u"\t\t<" + std::u16string(e) + u"></" + e + u">\n";
    s += u"\t</Properties>\n\t<Payload>";
    s += body;
    return s + u"</Payload>\n</Event>";
}

std::u16string LocalTimeText(const SYSTEMTIME& utc) {
    struct tm t{};
    t.tm_year = utc.wYear - 1900;
    t.tm_mon = utc.wMonth - 1;
    t.tm_mday = utc.wDay;
    t.tm_hour = utc.wHour;
    t.tm_min = utc.wMinute;
    t.tm_sec = utc.wSecond;
    time_t seconds = timegm(&t);
    struct tm local{};
    if (utc.wMonth < 1 || utc.wMonth > 12 || seconds == static_cast<time_t>(-1) || !localtime_r(&seconds, &local))
        throw CPException(errors::kNoLocalTime, E_FAIL);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.00", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return std::u16string(buf, buf + std::char_traits<char>::length(buf));
}

std::u16string HistoryQuery(const JobInfo& job) {
    // XPath 1.0 compares with < and > as numbers only, so the creation time
    // is compared as its digits.
    const std::u16string created =
        u"number(translate(substring(../../job:Processing/pwg:DateTimeAtCreation,1,19),'-T:',''))";
    return u"/xdm:Device/xdm:Metrics/xdm:JobHistory/xdm:Job/job:Job/job:Source/job:Client[dd:UserName=" +
           qv::XPathLiteral(job.user) + u" and dd:MachineName=" + qv::XPathLiteral(job.machine) +
           u" and ../dd:FileName=" + qv::XPathLiteral(job.document) + u" and " + created +
           u">=" + Digits(LocalTimeText(job.submitted)) + u" and " + created + u"<=" +
           Digits(LocalTimeText(job.seenPrinting)) + u"]/../..//*";
}

EndCheck CheckEndOfJobs(JobActivity& a, bool jobListEmpty, time_t now, const std::function<bool()>& isIdle,
                        const std::function<bool()>& onHold) {
    if (jobListEmpty) return EndCheck::Continue;
    if (a.notResponding && now - a.notRespondingSince > 300) {
        QV_LOG(2, "End Job Detection: device not responding timeout");
        return EndCheck::Over;
    }
    if (a.historyChanged) return EndCheck::Continue;
    if (now - a.lastActivity <= 180) return EndCheck::Continue;
    try {
        bool idle = isIdle();
        if (idle != a.deviceIdle) {
            a.deviceIdle = idle;
            a.idleChanged = now;
        }
        if (a.deviceIdle) {
            if (now - a.idleChanged > 60) {
                QV_LOG(2, "End Job Detection: idle timeout achieved");
                return EndCheck::Over;
            }
            return EndCheck::Continue;
        }
        bool held = onHold();
        if (held != a.jobsOnHold) {
            a.jobsOnHold = held;
            a.holdChanged = now;
        }
        if (a.jobsOnHold && now - a.holdChanged > 60) return EndCheck::OnHold;
    } catch (...) {
        // A device that does not answer is given its time by the rule above.
    }
    return EndCheck::Continue;
}

}  // namespace jobwatch
