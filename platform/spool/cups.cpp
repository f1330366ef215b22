// The CUPS back end (IPP requests through libcups to the scheduler that
// cupsServer() names, CUPS_SERVER included), the choice of back end and the
// poll that turns changes of CUPS's queues into a registry change.
#include <cups/cups.h>
#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unistd.h>
#include "base/strconv.h"
#include "spool/spool-private.h"

namespace qv::spool {

namespace {

// Asks the scheduler for queues and jobs over IPP and translates the answers into the spooler's
// own records and error codes. A request is built, sent on the thread's default connection and its
// reply walked group by group, one printer or job to a group. Source picks between this back end
// and the store on each call, from a setting or, failing that, a single probe of the scheduler.
// While at least one QueueWatch exists, a shared thread fetches the queue list at intervals,
// compares it with the last one and raises a registry counter when they differ.
const char* const kPrinterAttrs[] = {"printer-name", "device-uri", "printer-make-and-model", "printer-info",
                                     "printer-location", "printer-state", "printer-type", "printer-is-shared",
                                     "queued-job-count", "printer-uri-supported"};

// Reads the status libcups keeps for the calling thread's latest request, so it has to run on the
// same thread and before another request replaces that status.
DWORD ErrorOfLastRequest() {
    ipp_status_t st = cupsLastError();
    if (st == IPP_STATUS_ERROR_NOT_FOUND) return ERROR_INVALID_PRINTER_NAME;
    if (st == IPP_STATUS_ERROR_FORBIDDEN || st == IPP_STATUS_ERROR_NOT_AUTHORIZED ||
        st == IPP_STATUS_ERROR_NOT_AUTHENTICATED)
        return ERROR_ACCESS_DENIED;
    if (st == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE || st == IPP_STATUS_ERROR_INTERNAL) return RPC_S_SERVER_UNAVAILABLE;
    return ERROR_INVALID_FUNCTION;
}

std::string Attr(ipp_attribute_t* a) {
    const char* s = a ? ippGetString(a, 0, nullptr) : nullptr;
    return s ? s : "";
}

// One queue from the attributes between two group separators.
Queue ToQueue(ipp_t* response, ipp_attribute_t*& a) {
    // The iterator is taken by reference and left on the separator after this printer, or null at
    // the end, so GetPrinters can carry on from there.
    Queue q;
    std::string uri, name, hostUri;
    int type = 0;
    for (; a && ippGetGroupTag(a) == IPP_TAG_PRINTER; a = ippNextAttribute(response)) {
        const char* n = ippGetName(a);
        // Separators have no name; the check also keeps a null pointer out of the string
        // constructor.
        if (!n) continue;
        std::string an = n;
        // These names have to match kPrinterAttrs: an attribute missing from that list isn't
        // requested, and one missing here is ignored.
        if (an == "printer-name") name = Attr(a);
        else if (an == "device-uri") uri = Attr(a);
        else if (an == "printer-make-and-model") q.driver = ToUtf16(Attr(a));
        else if (an == "printer-info") q.comment = ToUtf16(Attr(a));
        else if (an == "printer-location") q.location = ToUtf16(Attr(a));
        else if (an == "printer-state") {
            int st = ippGetInteger(a, 0);
            if (st == IPP_PSTATE_STOPPED) q.status |= PRINTER_STATUS_PAUSED;
            if (st == IPP_PSTATE_PROCESSING) q.status |= PRINTER_STATUS_PRINTING;
        } else if (an == "printer-type") type = ippGetInteger(a, 0);
        else if (an == "printer-is-shared") { if (ippGetBoolean(a, 0)) q.attributes |= PRINTER_ATTRIBUTE_SHARED; }
        else if (an == "queued-job-count") q.jobs = static_cast<DWORD>(ippGetInteger(a, 0));
        else if (an == "printer-uri-supported") hostUri = Attr(a);
    }
    // What depends on several attributes is worked out after the loop, since they may arrive in
    // any order.
    q.name = ToUtf16(name);
    if (type & CUPS_PRINTER_REMOTE) {
        q.attributes |= PRINTER_ATTRIBUTE_NETWORK;
        char scheme[32], user[64], host[256], res[512];
        int port = 0;
        if (httpSeparateURI(HTTP_URI_CODING_ALL, hostUri.c_str(), scheme, sizeof scheme, user, sizeof user, host,
                            sizeof host, &port, res, sizeof res) >= HTTP_URI_STATUS_OK)
            q.server = u"\\\\" + ToUtf16(host);
    } else {
        q.attributes |= PRINTER_ATTRIBUTE_LOCAL;
    }
    if (q.attributes & PRINTER_ATTRIBUTE_SHARED) q.share = q.name;
    q.port = uri.empty() ? std::u16string() : PortForDeviceUri(uri);
    return q;
}

}  // namespace

// libcups keeps the server and its connection per thread; a changed
// CUPS_SERVER (a test's new scheduler, a session's new setting) starts afresh.
void FollowServerSetting() {
    // One copy per thread, to match libcups's own per-thread server. It starts empty, so a thread
    // that first runs with CUPS_SERVER set resets once and then does nothing until the value
    // changes. Unset and empty count as the same.
    thread_local std::string used;
    const char* env = std::getenv("CUPS_SERVER");
    std::string now = env ? env : "";
    if (now != used) {
        // Null drops the server chosen for this thread, so libcups works out its default again.
        cupsSetServer(nullptr);
        used = now;
    }
}

namespace {

// With a name, asks for that one printer; with null, for the whole list. The output is cleared
// first, so it is empty on failure.
DWORD GetPrinters(std::vector<Queue>& out, const char* only) {
    out.clear();
    FollowServerSetting();
    ipp_t* req;
    if (only) {
        req = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
        char uri[1024];
        httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/printers/%s", only);
        ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    } else {
        req = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    }
    ippAddStrings(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(sizeof kPrinterAttrs / sizeof *kPrinterAttrs), nullptr, kPrinterAttrs);
    // cupsDoRequest frees the request whether or not it succeeds, so only the response is deleted
    // below.
    ipp_t* resp = cupsDoRequest(CUPS_HTTP_DEFAULT, req, "/");
    if (!resp) return ErrorOfLastRequest();
    // Successful IPP statuses run up to this value; anything above it is a redirection or an
    // error.
    if (ippGetStatusCode(resp) > IPP_STATUS_OK_EVENTS_COMPLETE) {
        // No queues at all answers not-found to CUPS-Get-Printers.
        DWORD err = ippGetStatusCode(resp) == IPP_STATUS_ERROR_NOT_FOUND && !only ? ERROR_SUCCESS : ErrorOfLastRequest();
        ippDelete(resp);
        return err;
    }
    ipp_attribute_t* a = ippFirstAttribute(resp);
    while (a) {
        while (a && ippGetGroupTag(a) != IPP_TAG_PRINTER) a = ippNextAttribute(resp);
        if (!a) break;
        Queue q = ToQueue(resp, a);
        // A group without a printer-name can't be addressed later, so it is dropped.
        if (!q.name.empty()) out.push_back(std::move(q));
    }
    ippDelete(resp);
    return ERROR_SUCCESS;
}

// A pending job, like an unknown state, maps to 0: waiting in the queue has no flag of its own.
DWORD JobStatus(int state) {
    switch (state) {
        case IPP_JSTATE_HELD: return JOB_STATUS_PAUSED;
        case IPP_JSTATE_PROCESSING: return JOB_STATUS_PRINTING;
        case IPP_JSTATE_STOPPED: return JOB_STATUS_ERROR;
        case IPP_JSTATE_CANCELED: return JOB_STATUS_DELETED;
        case IPP_JSTATE_ABORTED: return JOB_STATUS_ERROR;
        case IPP_JSTATE_COMPLETED: return JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE;
        default: return 0;
    }
}

// The scheduler names a job's origin by the client's host or address; a job
// sent from this machine (loopback included) has this machine's name, as the
// spooler gives it.
std::u16string OriginMachine(const std::string& host) {
    if (host.empty()) return u"";
    char self[256] = {};
    // The buffer is zeroed and its last byte withheld, so a name that is cut short still ends in a
    // terminator.
    gethostname(self, sizeof self - 1);
    std::string own = self, shortHost = host.substr(0, host.find('.'));
    // Both the full names and their first labels are compared, because either side may lack the
    // domain: host "desk" matches a machine called "desk.example". Another host, "lab2", becomes
    // \\lab2.
    if (host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0 || host == own ||
        shortHost == own.substr(0, own.find('.')))
        return LocalMachineName();
    return u"\\\\" + ToUtf16(host);
}

// Holds no data of its own; each call asks the scheduler afresh.
class Cups final : public QueueSource {
public:
    DWORD List(std::vector<Queue>& out) override { return GetPrinters(out, nullptr); }
    DWORD Find(std::u16string_view name, Queue& out) override {
        if (name.empty()) return ERROR_INVALID_PRINTER_NAME;
        // CUPS names are at most 127 bytes of printable characters, no "/", "#" or blanks.
        std::string n = ToUtf8(name);
        // The limit counts UTF-8 bytes, not UTF-16 units. Refusing a bad name here saves a request
        // and keeps "/" and "#" from changing the meaning of the printer URI.
        if (n.size() > 127 || n.find_first_of("/#\\ \t") != std::string::npos) return ERROR_INVALID_PRINTER_NAME;
        std::vector<Queue> list;
        DWORD err = GetPrinters(list, n.c_str());
        if (err != ERROR_SUCCESS) return err;
        if (list.empty()) return ERROR_INVALID_PRINTER_NAME;
        out = std::move(list.front());
        return ERROR_SUCCESS;
    }
    DWORD Jobs(std::u16string_view name, std::vector<Job>& out) override {
        out.clear();
        Queue q;
        // Find rejects unknown queues with the right error and yields the name as the scheduler
        // spells it, which is used for the URI and for each job.
        DWORD err = Find(name, q);
        if (err != ERROR_SUCCESS) return err;
        FollowServerSetting();
        ipp_t* req = ippNewRequest(IPP_OP_GET_JOBS);
        char uri[1024];
        httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/printers/%s",
                         ToUtf8(q.name).c_str());
        ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
        ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
        ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "not-completed");
        static const char* const attrs[] = {"job-id", "job-name", "job-originating-user-name",
                                            "job-originating-host-name", "job-state", "job-priority",
                                            "job-media-sheets-completed", "time-at-creation", "document-format"};
        ippAddStrings(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                      static_cast<int>(sizeof attrs / sizeof *attrs), nullptr, attrs);
        ipp_t* resp = cupsDoRequest(CUPS_HTTP_DEFAULT, req, "/");
        if (!resp) return ErrorOfLastRequest();
        DWORD position = 0;
        for (ipp_attribute_t* a = ippFirstAttribute(resp); a;) {
            while (a && ippGetGroupTag(a) != IPP_TAG_JOB) a = ippNextAttribute(resp);
            if (!a) break;
            Job j;
            j.printer = q.name;
            // Stands unless the job reports a document-format.
            j.datatype = u"RAW";
            for (; a && ippGetGroupTag(a) == IPP_TAG_JOB; a = ippNextAttribute(resp)) {
                const char* n = ippGetName(a);
                if (!n) continue;
                std::string an = n;
                if (an == "job-id") j.id = static_cast<DWORD>(ippGetInteger(a, 0));
                else if (an == "job-name") j.document = ToUtf16(Attr(a));
                else if (an == "job-originating-user-name") j.user = ToUtf16(Attr(a));
                else if (an == "job-originating-host-name") j.machine = OriginMachine(Attr(a));
                else if (an == "job-state") j.status = JobStatus(ippGetInteger(a, 0));
                else if (an == "job-priority") j.priority = static_cast<DWORD>(ippGetInteger(a, 0));
                else if (an == "job-media-sheets-completed") j.pagesPrinted = static_cast<DWORD>(ippGetInteger(a, 0));
                else if (an == "time-at-creation") j.submitted = ippGetInteger(a, 0);
                else if (an == "document-format") j.datatype = ToUtf16(Attr(a));
            }
            // CUPS numbers jobs from 1, so 0 means the group had no job-id.
            if (j.id) {
                // Positions follow the order of the reply, before the sort by id below. A reply of
                // jobs 12 and 9 gives them positions 1 and 2, and the result lists 9 first, still
                // with position 2.
                j.position = ++position;
                out.push_back(std::move(j));
            }
        }
        ippDelete(resp);
        std::sort(out.begin(), out.end(), [](const Job& x, const Job& y) { return x.id < y.id; });
        return ERROR_SUCCESS;
    }
};

// "auto": is a scheduler there? Asked once per process.
bool CupsAnswers() {
    // The answer is kept for the life of the process, so a scheduler that starts or stops later
    // doesn't change what "auto" selects.
    static const bool answers = [] {
        FollowServerSetting();
        // The connection attempt may hold up the first caller for as long as 2000 ms.
        http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 2000, nullptr);
        if (!http) return false;
        httpClose(http);
        return true;
    }();
    return answers;
}

}  // namespace

QueueSource& CupsSource() {
    static Cups cups;
    return cups;
}

// The setting is read on each call, so an edit takes effect at the next one. A missing or
// unrecognised value means "auto", while an explicit "cups" skips the probe and lets requests fail
// by themselves if the scheduler is away.
Backend CurrentBackend() {
    Key k;
    std::u16string v;
    if (k.Open(kSettingsKey) == ERROR_SUCCESS) v = k.Text(u"Backend").value_or(u"");
    if (qv::EqualsNoCaseAscii(v, u"store")) return Backend::Store;
    if (qv::EqualsNoCaseAscii(v, u"cups")) return Backend::Cups;
    return CupsAnswers() ? Backend::Cups : Backend::Store;
}

QueueSource& Source() { return CurrentBackend() == Backend::Cups ? CupsSource() : StoreSource(); }

// --- change notification ------------------------------------------------------------

namespace {

// lock guards users, stop and thread; pollLock guards haveState and state. They are separate so
// that a slow request doesn't block watches from being created or ended.
struct Poller {
    std::mutex lock;
    std::condition_variable wake;
    int users = 0;
    bool stop = false;
    std::thread thread;
    bool haveState = false;
    std::vector<std::u16string> state;
    std::mutex pollLock;  // one poll at a time
};

Poller& ThePoller() {
    static Poller* p = new Poller;  // outlives static destruction: a watch may end late
    return *p;
}

// Watchers of the key see the write itself; the counter makes sure each write stores a different
// value. A missing ChangeID counts as 0, so the first change writes 1.
void Bump() {
    Key k;
    if (k.Create(kPrintersKey) != ERROR_SUCCESS) return;
    k.SetDword(u"ChangeID", k.Dword(u"ChangeID").value_or(0) + 1);
}

}  // namespace

DWORD PollInterval() {
    Key k;
    DWORD v = 0;
    if (k.Open(kSettingsKey) == ERROR_SUCCESS) v = k.Dword(u"PollInterval").value_or(0);
    // Milliseconds. Zero is treated as unset, which keeps the poll thread from spinning without a
    // pause.
    return v ? v : 5000;
}

bool PollQueuesOnce() {
    if (CurrentBackend() != Backend::Cups) return false;
    Poller& p = ThePoller();
    std::lock_guard<std::mutex> guard(p.pollLock);
    std::vector<Queue> list;
    // The old state is kept, so the first poll after an outage is compared with the list from
    // before it.
    if (GetPrinters(list, nullptr) != ERROR_SUCCESS) return false;  // scheduler away: nothing known changed
    std::vector<std::u16string> now;
    for (const auto& q : list) {
        // The separator keeps neighbouring fields apart: without it, name "ab" with port "c" would
        // equal name "a" with port "bc". Status and job count are left out, so ordinary printing
        // doesn't count as a change of queues.
        std::u16string line = q.name + u'\x1f' + q.port + u'\x1f' + q.driver + u'\x1f' +
                              ((q.attributes & PRINTER_ATTRIBUTE_SHARED) ? u"S" : u"");
        now.push_back(std::move(line));
    }
    // Sorted so that a different order in the reply isn't taken for a change.
    std::sort(now.begin(), now.end());
    // The first successful poll only records a baseline. The state outlives the watches, so a
    // change made while none existed is reported by the next watch's first poll.
    bool changed = p.haveState && now != p.state;
    p.state = std::move(now);
    p.haveState = true;
    if (changed) Bump();
    return changed;
}

QueueWatch::QueueWatch() {
    Poller& p = ThePoller();
    std::lock_guard<std::mutex> guard(p.lock);
    // Only the first watch starts the thread; later ones just add to the count.
    if (p.users++ > 0) return;
    Key printers;  // watchers open it before the first change
    printers.Create(kPrintersKey);
    p.stop = false;
    p.thread = std::thread([&p] {
        PollQueuesOnce();
        std::unique_lock<std::mutex> lk(p.lock);
        while (!p.stop) {
            // The predicate is tested before waiting, so a stop set during a poll is noticed
            // though its notification found nobody waiting. The interval is read again each round,
            // so a new setting applies from the next wait.
            p.wake.wait_for(lk, std::chrono::milliseconds(PollInterval()), [&p] { return p.stop; });
            if (p.stop) break;
            // Released during the request, so that watches can come and go while the scheduler is
            // slow to answer.
            lk.unlock();
            PollQueuesOnce();
            lk.lock();
        }
    });
}

QueueWatch::~QueueWatch() {
    Poller& p = ThePoller();
    std::thread t;
    {
        std::lock_guard<std::mutex> guard(p.lock);
        if (--p.users > 0) return;
        p.stop = true;
        // Moved out under the lock and joined after it is released: the worker needs the same lock
        // to see stop, so joining while holding it would deadlock. The last watch to end may wait
        // here for a poll in progress.
        t = std::move(p.thread);
    }
    p.wake.notify_all();
    if (t.joinable()) t.join();
}

}  // namespace qv::spool
