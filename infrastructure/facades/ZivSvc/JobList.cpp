#include "JobList.h"

#include <string_view>

namespace zivsvc {
namespace {

std::u16string Number(unsigned long n) {
    std::u16string out;
    do out.insert(out.begin(), static_cast<char16_t>(u'0' + n % 10)); while (n /= 10);
    return out;
}

// Character data only: quotes are left as they are.
void AppendText(std::u16string& out, const char16_t* text) {
    for (const char16_t* p = text; p && *p; ++p) {
        switch (*p) {
            case u'&': out += u"&amp;"; break;
            case u'<': out += u"&lt;"; break;
            case u'>': out += u"&gt;"; break;
            default: out += *p;
        }
    }
}

void Element(std::u16string& out, std::u16string_view name, const std::u16string& value) {
    out.append(u"    <").append(name).append(u">").append(value).append(u"</").append(name).append(u">\n");
}

void TextElement(std::u16string& out, std::u16string_view name, const char16_t* text) {
    std::u16string value;
    AppendText(value, text);
    Element(out, name, value);
}

// month/day/year@hour:minute:second, without leading zeros.
std::u16string Submitted(const SYSTEMTIME& t) {
    return Number(t.wMonth) + u"/" + Number(t.wDay) + u"/" + Number(t.wYear) + u"@" + Number(t.wHour) + u":" +
           Number(t.wMinute) + u":" + Number(t.wSecond);
}

}  // namespace

std::u16string JobListDocument(const JOB_INFO_1W* jobs, DWORD count) {
    std::u16string out = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<JobList>\n";
    for (DWORD i = 0; jobs && i < count; ++i) {
        const JOB_INFO_1W& j = jobs[i];
        out += u"  <Job>\n";
        Element(out, u"JobID", Number(j.JobId));
        TextElement(out, u"PrinterName", j.pPrinterName);
        TextElement(out, u"MachineName", j.pMachineName);
        TextElement(out, u"UserName", j.pUserName);
        TextElement(out, u"Document", j.pDocument);
        TextElement(out, u"DataType", j.pDatatype);
        TextElement(out, u"pStatus", j.pStatus);
        Element(out, u"Status", Number(j.Status));
        Element(out, u"Priority", Number(j.Priority));
        Element(out, u"Position", Number(j.Position));
        Element(out, u"TotalPages", Number(j.TotalPages));
        Element(out, u"PagesPrinted", Number(j.PagesPrinted));
        Element(out, u"TimeSubmitted", Submitted(j.Submitted));
        out += u"  </Job>\n";
    }
    out += u"</JobList>";
    return out;
}

}  // namespace zivsvc
