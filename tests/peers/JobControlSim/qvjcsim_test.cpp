// The simulated printer against the bare generated client calls: sessions,
// device data, pushed events, the answer modes and the recorded messages.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "JobControlNamespaces.h"
#include "bound_socket.h"
#include "envH.h"
#include "jcsim_request.h"
#include "jcsim_control.h"
#include "owned_soap.h"
#include "peer.h"
#include "qvjcH.h"
#include "qvtest.h"

namespace {

using Clock = std::chrono::steady_clock;

// The namespace of the fixture's document, and also of the dd elements in the printer's built-in
// one, which the last test reads through the same constant.
const char kDd[] = "http://schemas.qv-imaging.example/schemas/imaging/con/dictionaries/1.0/";

// Measured on the steady clock, so a change of the system time cannot upset the time limits below.
long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

const auto& Control = qv::test::SimControl;
const auto& Table = qv::test::SimTable;

// A gSOAP client context of the schema.
class Client : public qv::test::OwnedSoap {
public:
    // Strings travel as UTF-8. The timeouts are in seconds and keep a silent printer from hanging
    // a test; single cases tighten them later.
    Client() : OwnedSoap(SOAP_C_UTFSTRING), soap_(get()) {
        qvjc::UseJobControlNamespaces(soap_);
        soap_->connect_timeout = soap_->send_timeout = soap_->recv_timeout = 10;
    }
    // Puts the session ID into the SOAP header that the context sends. The header and the string
    // are allocated in the context, so they last as long as it does, and a later call replaces the
    // ID.
    void Session(const std::string& id) {
        soap_->header = soap_new_SOAP_ENV__Header(soap_);
        soap_default_SOAP_ENV__Header(soap_, soap_->header);
        soap_->header->bsi__SessionID = soap_strdup(soap_, id.c_str());
    }
    // Empty when the context holds no fault string.
    std::string Fault() const {
        const char* s = *soap_faultstring(soap_);
        return s ? s : "";
    }

private:
    // Borrowed from OwnedSoap, which is built before this member and so can already supply it.
    struct soap* soap_;
};

class JobControlSim : public qv::test::RootTest {
protected:
    // The file binds the prefix x while the tests ask with d, so a path matches by namespace and
    // not by the spelling of the prefix. It has no DeviceState, which the last test relies on.
    void SetUp() override {
        RootTest::SetUp();
        folder_ = MakeDir("printer");
        ASSERT_TRUE(qv::test::WriteFile(folder_ + "/device.xml",
                                        std::string("<x:DeviceInformation xmlns:x=\"") + kDd +
                                            "\"><x:SerialNumber>CN12345678</x:SerialNumber>"
                                            "<x:Location>Lab</x:Location></x:DeviceInformation>"));
        StartSim();
    }

    // Each start asks for a free port, so both service addresses are worked out again here. A test
    // that restarts the printer by hand has to do the same.
    void StartSim() {
        ASSERT_TRUE(sim_.Start({qv::test::BinDir() + "/qvjcsim", "--port", "0", "--device", folder_ + "/device.xml"}));
        base_ = "http://127.0.0.1:" + std::to_string(sim_.port()) + "/BaseService";
        data_ = "http://127.0.0.1:" + std::to_string(sim_.port()) + "/xdm/ixa/IXDMAccessSet.asmx";
    }

    int Port() const { return sim_.port(); }

    // Opens a session for user with the languages and roles asked for.
    std::string Start(Client& c, const std::vector<std::string>& languages = {},
                      const std::vector<std::string>& roles = {}, qvjc::bsi__SessionTicket_USCOREt** ticket = nullptr) {
        // The expectations here are EXPECT and not ASSERT, as an ASSERT cannot be used in a
        // function that returns a value. The caller checks for an empty ID instead.
        auto* req = qv::test::OperatorStartSession(c.get());
        req->bsi__RequestTicket->bsi__RequestedLanguage = languages;
        req->bsi__RequestTicket->bsi__RequestedRole = roles;
        auto* resp = qvjc::soap_new__bsi__StartSessionResponse(c.get());
        EXPECT_EQ(SOAP_OK, qvjc::soap_call___bsiwsdl__StartSession(c.get(), base_.c_str(), "StartSession", req, *resp))
            << c.Fault();
        if (!resp->bsi__StartSessionResult || !resp->bsi__StartSessionResult->bsi__SessionID) return "";
        // The ticket is allocated in the client's context and must not be used after c is gone.
        if (ticket) *ticket = resp->bsi__StartSessionResult;
        // From here on, the client's calls carry the new session.
        c.Session(resp->bsi__StartSessionResult->bsi__SessionID->__item);
        return resp->bsi__StartSessionResult->bsi__SessionID->__item;
    }

    // Returns the gSOAP code without judging it, so that tests can expect failures too.
    int GetData(Client& c, const std::string& path, const std::vector<std::pair<std::string, std::string>>& prefixes,
                std::string* result = nullptr) {
        auto* req = qvjc::soap_new__ixagd__GetData(c.get());
        req->Path = path;
        // With no prefixes the Prefixes element is left unset, which the unbound prefix case
        // needs.
        if (!prefixes.empty()) {
            req->Prefixes = qvjc::soap_new_ixagd__PrefixMapList(c.get());
            for (const auto& p : prefixes) {
                auto* m = qvjc::soap_new_ixagd__PrefixMap_USCOREt(c.get());
                m->Prefix = p.first;
                m->URL = p.second;
                req->Prefixes->PrefixMap.push_back(m);
            }
        }
        auto* resp = qvjc::soap_new__ixagd__GetDataResponse(c.get());
        int err = qvjc::soap_call___ixawsdl__GetData(c.get(), data_.c_str(), "GetData", req, *resp);
        if (result) *result = resp->GetDataResult;
        return err;
    }

    int SetData(Client& c, const std::string& document, std::string* result) {
        auto* req = qvjc::soap_new__ixasd__SetData(c.get());
        // The document goes out as literal XML inside the request, so the string has to be
        // well-formed markup already.
        req->XDM_USCOREDocument.__Ticket.__any = soap_strdup(c.get(), document.c_str());
        // Asks for an Item for each path applied; without it the answer would name only the
        // failures.
        req->ResultsDetails = qvjc::xsd__boolean__true;
        auto* resp = qvjc::soap_new__ixasd__SetDataResponse(c.get());
        int err = qvjc::soap_call___ixawsdl__SetData(c.get(), data_.c_str(), "SetData", req, *resp);
        // Leaves *result as it was when the call brought no document.
        if (resp->SetDataResult.__Ticket.__any) *result = resp->SetDataResult.__Ticket.__any;
        return err;
    }

    std::string folder_, base_, data_;
    qv::test::PeerProcess sim_;
};

const std::vector<std::pair<std::string, std::string>> kPrefixes{{"d", kDd}};

TEST_F(JobControlSim, StartSessionGrantsTheRolesAndALanguageAndEndSessionClosesIt) {
    Client c;
    qvjc::bsi__SessionTicket_USCOREt* ticket = nullptr;
    // The first language is not granted and the second is matched without regard to case: "de-de"
    // comes back as "de-DE". Both roles are granted in the order asked.
    const std::string id = Start(c, {"it-IT", "de-de"}, {"Administrator", "Guest"}, &ticket);
    ASSERT_FALSE(id.empty());
    ASSERT_NE(nullptr, ticket);
    EXPECT_EQ("de-DE", ticket->bsi__SessionLanguage);
    EXPECT_EQ((std::vector<std::string>{"Administrator", "Guest"}), ticket->bsi__GrantedRole);

    // A second client raises the number of open sessions to two, which the list must show.
    Client other;
    EXPECT_FALSE(Start(other).empty());
    auto* list = qvjc::soap_new__bsi__GetSessionListResponse(c.get());
    ASSERT_EQ(SOAP_OK, qvjc::soap_call___bsiwsdl__GetSessionList(c.get(), base_.c_str(), "GetSessionList", nullptr, *list));
    ASSERT_NE(nullptr, list->bsi__GetSessionListResult);
    EXPECT_EQ(2u, list->bsi__GetSessionListResult->bsi__SessionTicket.size());

    char* answer = nullptr;
    // Ends the session named in the header, which is c's own. The next call with that same header
    // must therefore fail.
    EXPECT_EQ(SOAP_OK, qvjc::soap_call___bsiwsdl__EndSession(c.get(), base_.c_str(), "EndSession", nullptr, answer));
    // The ended session is refused from then on.
    EXPECT_EQ(SOAP_CLI_FAULT, qvjc::soap_call___bsiwsdl__GetSessionList(c.get(), base_.c_str(), "GetSessionList", nullptr, *list));
    EXPECT_EQ("InvalidSessionID", c.Fault());

    // A request ticket left at its defaults names no user, and the session is refused with a
    // fault.
    Client nameless;
    auto* req = qvjc::soap_new__bsi__StartSession(nameless.get());
    req->bsi__RequestTicket = qvjc::soap_new_bsi__RequestTicket_USCOREt(nameless.get());
    auto* resp = qvjc::soap_new__bsi__StartSessionResponse(nameless.get());
    EXPECT_EQ(SOAP_CLI_FAULT, qvjc::soap_call___bsiwsdl__StartSession(nameless.get(), base_.c_str(), "StartSession", req, *resp));
}

TEST_F(JobControlSim, GetDataEvaluatesThePathWithTheRequestsPrefixes) {
    Client c;
    ASSERT_FALSE(Start(c).empty());
    // Each case gives a path, its prefixes and the code the call must end with. An unbound prefix
    // and an unclosed predicate are faults, whereas a path that selects nothing is a good, empty
    // answer.
    struct Case {
        std::string path;
        std::vector<std::pair<std::string, std::string>> prefixes;
        int error;
        std::string result;  // a part of the answer
    } cases[] = {
        {"/d:DeviceInformation/d:SerialNumber", kPrefixes, SOAP_OK, ">CN12345678</x:SerialNumber>"},
        {"string(/d:DeviceInformation/d:Location)", kPrefixes, SOAP_OK, "Lab"},
        {"/d:DeviceInformation/d:Missing", kPrefixes, SOAP_OK, ""},
        {"/d:DeviceInformation/d:SerialNumber", {}, SOAP_CLI_FAULT, ""},  // prefix unbound
        {"/d:DeviceInformation/d:SerialNumber[", kPrefixes, SOAP_CLI_FAULT, ""},
    };
    for (const auto& k : cases) {
        std::string result;
        EXPECT_EQ(k.error, GetData(c, k.path, k.prefixes, &result)) << k.path;
        if (k.error == SOAP_OK) {
            EXPECT_NE(std::string::npos, result.find(k.result)) << k.path << ": " << result;
            // Finding an empty string succeeds in any text, so the case that expects nothing needs
            // this exact comparison.
            if (k.result.empty()) {
                EXPECT_EQ("", result);
            }
        } else {
            EXPECT_EQ("The XPath cannot be evaluated", c.Fault()) << k.path;
        }
    }
    // The element comes with the namespace it uses.
    std::string serial;
    // The file declares x on the parent only, so the whole text is compared to show that the
    // declaration has moved to the selected element.
    ASSERT_EQ(SOAP_OK, GetData(c, "/d:DeviceInformation/d:SerialNumber", kPrefixes, &serial));
    EXPECT_EQ(std::string("<x:SerialNumber xmlns:x=\"") + kDd + "\">CN12345678</x:SerialNumber>", serial);

    // Without a session, or at the other service's path: refused.
    Client stranger;
    // This client never opened a session, so the refusal comes before any reading of the document.
    EXPECT_EQ(SOAP_CLI_FAULT, GetData(stranger, "/d:DeviceInformation", kPrefixes));
    EXPECT_EQ("InvalidSessionID", stranger.Fault());
    // The session is valid here; it is the base service's path that has no GetData.
    auto* req = qvjc::soap_new__ixagd__GetData(c.get());
    auto* resp = qvjc::soap_new__ixagd__GetDataResponse(c.get());
    EXPECT_EQ(SOAP_CLI_FAULT, qvjc::soap_call___ixawsdl__GetData(c.get(), base_.c_str(), "GetData", req, *resp));
}

TEST_F(JobControlSim, SetDataWritesTheDocumentAndListsAFailedItemForAPathThatSelectsNothing) {
    Client c;
    ASSERT_FALSE(Start(c).empty());
    // The prefix d is bound by the root's own declaration, without a PrefixMap. One path exists
    // and the other does not, so one request shows both an applied and a failed item.
    const std::string set = std::string("<Set xmlns:d=\"") + kDd +
                            "\"><Item><Path>/d:DeviceInformation/d:Location</Path><Value>Room 4</Value></Item>"
                            "<Item><Path>/d:DeviceInformation/d:Nowhere</Path><Value>1</Value></Item></Set>";
    std::string result;
    ASSERT_EQ(SOAP_OK, SetData(c, set, &result)) << c.Fault();
    EXPECT_NE(std::string::npos,
              result.find("<FailedItem><Path>/d:DeviceInformation/d:Nowhere</Path><Reason>NoMatch</Reason></FailedItem>"))
        << result;
    EXPECT_NE(std::string::npos, result.find("<Item><Path>/d:DeviceInformation/d:Location</Path></Item>")) << result;
    // Counts the failures, as a find alone would miss a second one. Moving at on by one after each
    // hit keeps the search from returning the same place again.
    EXPECT_EQ(1u, [&] {
        size_t n = 0;
        for (size_t at = 0; (at = result.find("<FailedItem>", at)) != std::string::npos; ++at) ++n;
        return n;
    }());

    std::string location;
    // Read back through the service and then through the control path, to show that the edit
    // reached the document and not just the answer.
    ASSERT_EQ(SOAP_OK, GetData(c, "string(/d:DeviceInformation/d:Location)", kPrefixes, &location));
    EXPECT_EQ("Room 4", location);
    EXPECT_NE(std::string::npos, Control(Port(), "device").find("<x:Location>Room 4</x:Location>"));
}

// Takes HTTP POSTs on loopback as the event listener would, answering each.
class Receiver {
public:
    // The socket is bound before the thread starts, so port() is valid as soon as the object
    // exists and Run never sees an unset descriptor.
    Receiver() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        port_ = qv::test::BindFreePort(fd_, INADDR_LOOPBACK, 16);
        thread_ = std::thread([this] { Run(); });
    }
    // The thread still polls and accepts on fd_, so it has to be joined before the descriptor is
    // closed.
    ~Receiver() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    int port() const { return port_; }
    // Returns a copy taken under the lock, as Run may add to the list at the same time.
    std::vector<std::string> Requests() {
        std::lock_guard<std::mutex> g(lock_);
        return requests_;
    }

private:
    void Run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // Wakes up every 50 ms without a connection to look at stop_, so the destructor does
            // not wait long.
            if (poll(&p, 1, 50) <= 0) continue;
            int c = accept(fd_, nullptr, nullptr);
            std::string req;
            char buf[4096];
            // The length is unknown until the headers are in, so the loop starts with no limit.
            size_t need = std::string::npos;
            while (req.size() < need) {
                pollfd q{c, POLLIN, 0};
                // A sender that stalls for five seconds ends the read, and what has arrived so far
                // is kept.
                if (poll(&q, 1, 5000) <= 0) break;
                ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                req.append(buf, static_cast<size_t>(n));
                const size_t head = req.find("\r\n\r\n");
                const size_t cl = req.find("Content-Length: ");
                // The length counts only when it stands before the blank line, not in the body.
                // With the blank line at 120 and a length of 300, need becomes 120 + 4 + 300 = 424
                // bytes.
                if (head != std::string::npos && cl != std::string::npos && cl < head)
                    need = head + 4 + std::stoul(req.substr(cl + 16));
            }
            {
                // Kept before answering: the printer reports a post done once answered.
                std::lock_guard<std::mutex> g(lock_);
                requests_.push_back(req);
            }
            const std::string body = "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                                     "<SOAP-ENV:Body><DeliverResponse/></SOAP-ENV:Body></SOAP-ENV:Envelope>";
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                                       std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
            // MSG_NOSIGNAL makes a connection closed by the other side an error of this call; a
            // SIGPIPE would end the whole test program.
            send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
            close(c);
        }
    }
    int fd_ = -1, port_ = 0;
    // Set by the destructor's thread and read by Run, hence atomic.
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

TEST_F(JobControlSim, SubscribeThenTheDeliverReachesTheCallbackWithTheCookieAndADerivedEvent) {
    Receiver listener;
    Client c;
    ASSERT_FALSE(Start(c).empty());
    auto* events = qvjc::soap_new__bsi__GetSupportedEventsResponse(c.get());
    ASSERT_EQ(SOAP_OK, qvjc::soap_call___bsiwsdl__GetSupportedEvents(c.get(), base_.c_str(), "GetSupportedEvents", nullptr, *events));
    ASSERT_NE(nullptr, events->bsi__GetSupportedEventsResult);
    EXPECT_FALSE(events->bsi__GetSupportedEventsResult->bsi__Event.empty());

    // The cookie is the client's own text, and the printer has to hand it back unchanged in each
    // event and in its list.
    const std::string cookie = "progID:RADIZ.EventManagerExCliCook:c-17";
    auto* req = qvjc::soap_new__bsi__Subscribe(c.get());
    req->bsi__SubscriptionInfo = qvjc::soap_new_bsi__SubscriptionInfo_USCOREt(c.get());
    req->bsi__SubscriptionInfo->bsi__EventName = "ServiceStateChange";
    req->bsi__SubscriptionInfo->bsi__ClientCookie = qvjc::soap_new_std__string(c.get());
    *req->bsi__SubscriptionInfo->bsi__ClientCookie = cookie;
    // The path given here must turn up in the request line of each post.
    req->bsi__ClientDeliveryAddress = "http://127.0.0.1:" + std::to_string(listener.port()) + "/EventCallback";
    auto* resp = qvjc::soap_new__bsi__SubscribeResponse(c.get());
    ASSERT_EQ(SOAP_OK, qvjc::soap_call___bsiwsdl__Subscribe(c.get(), base_.c_str(), "Subscribe", req, *resp)) << c.Fault();
    ASSERT_NE(nullptr, resp->bsi__SubscribeResult);
    const std::string id = resp->bsi__SubscribeResult->__item;
    ASSERT_FALSE(id.empty());

    // Two rounds for one subscriber make two posts. The command answers when the posts are done
    // and the receiver stores each before replying, so the requests can be read without waiting.
    EXPECT_EQ("delivered 2 failed 0\n", Control(Port(), "deliver 2"));
    const auto posts = listener.Requests();
    ASSERT_EQ(2u, posts.size());
    for (size_t i = 0; i < posts.size(); ++i) {
        // Position 0 means that the post starts with this request line.
        EXPECT_EQ(0u, posts[i].find("POST /EventCallback HTTP/1.1\r\n")) << posts[i];
        EXPECT_NE(std::string::npos, posts[i].find("SOAPAction: \"Deliver\"")) << posts[i];
        // In the default namespace, as printers post them.
        EXPECT_NE(std::string::npos, posts[i].find("<Event>")) << posts[i];
        EXPECT_NE(std::string::npos, posts[i].find("<SubscriptionID>" + id + "</SubscriptionID>")) << posts[i];
        Client r;
        // The stored post is the raw HTTP request, so the envelope starts four bytes after the
        // start of the blank line.
        std::istringstream in(posts[i].substr(posts[i].find("\r\n\r\n") + 4));
        // The context reads from the stream as if it were a connection. The calls below follow the
        // order of the envelope: start, header, body, then the Deliver element.
        r.get()->is = &in;
        qvjc::_bsi__Deliver deliver;
        ASSERT_EQ(SOAP_OK, soap_begin_recv(r.get()));
        ASSERT_EQ(SOAP_OK, soap_envelope_begin_in(r.get()));
        ASSERT_EQ(SOAP_OK, soap_recv_header(r.get()));
        ASSERT_EQ(SOAP_OK, soap_body_begin_in(r.get()));
        ASSERT_NE(nullptr, qvjc::soap_get__bsi__Deliver(r.get(), &deliver, "bsi:Deliver", nullptr));
        ASSERT_NE(nullptr, deliver.bsi__Event);
        // The cast succeeds only if the parser built the derived class, which it does by the
        // element's xsi:type.
        auto* props = dynamic_cast<qvjc::bsi__StateChangeProperties_USCOREt*>(deliver.bsi__Event->bsi__Properties);
        ASSERT_NE(nullptr, props) << "the event's xsi:type is the derived class";
        EXPECT_EQ("ServiceStateChange", props->bsi__Name);
        EXPECT_EQ(cookie, props->bsi__ClientCookie);
        EXPECT_EQ(id, props->bsi__SubscriptionID);
        // Sequence numbers start at 1 and rise with each round: the first post has 1, the second
        // 2.
        EXPECT_EQ(i + 1, props->bsi__Sequence);
        // The stream is declared after r and so destroyed before it; clearing the pointer keeps
        // the context from holding a dead stream when it is torn down.
        r.get()->is = nullptr;
    }
    EXPECT_NE(std::string::npos, Control(Port(), "subscriptions").find(id + "\tServiceStateChange\t" + cookie));

    auto* un = qvjc::soap_new__bsi__Unsubscribe(c.get());
    un->bsi__SubscriptionID = qvjc::soap_new_bsi__SubscriptionID_USCOREt(c.get());
    un->bsi__SubscriptionID->__item = id;
    char* answer = nullptr;
    EXPECT_EQ(SOAP_OK, qvjc::soap_call___bsiwsdl__Unsubscribe(c.get(), base_.c_str(), "Unsubscribe", un, answer));
    // Without the subscription a round finds nobody to post to, which is not counted as a failure.
    EXPECT_EQ("delivered 0 failed 0\n", Control(Port(), "deliver"));
    EXPECT_EQ("", Control(Port(), "subscriptions"));
}

// The answers that have no class of their own are raw XML, but a fault in
// their place is a fault: an unknown subscription is refused.
TEST_F(JobControlSim, AFaultInPlaceOfARawAnswerIsReportedAsTheFault) {
    Client c;
    ASSERT_FALSE(Start(c).empty());
    auto* un = qvjc::soap_new__bsi__Unsubscribe(c.get());
    un->bsi__SubscriptionID = qvjc::soap_new_bsi__SubscriptionID_USCOREt(c.get());
    un->bsi__SubscriptionID->__item = "no-such-subscription";
    char* answer = nullptr;
    EXPECT_EQ(SOAP_CLI_FAULT, qvjc::soap_call___bsiwsdl__Unsubscribe(c.get(), base_.c_str(), "Unsubscribe", un, answer));
    // The raw answer is left unset, so the fault's XML cannot be taken for a result.
    EXPECT_EQ(nullptr, answer);
}

// GetSettable's prefix shares GetData's namespace: both ends still find it.
TEST_F(JobControlSim, GetSettableAnswersTheSettableDocument) {
    Client c;
    ASSERT_FALSE(Start(c).empty());
    qvjc::_ixags__GetSettableResponse settable;
    // A null action leaves the choice of the SOAPAction to the generated call.
    ASSERT_EQ(SOAP_OK, qvjc::soap_call___ixawsdl__GetSettable(c.get(), data_.c_str(), nullptr, nullptr, settable))
        << c.Fault();
    ASSERT_NE(nullptr, settable.GetSettableResult.__Ticket.__any);
    EXPECT_NE(std::string::npos, std::string(settable.GetSettableResult.__Ticket.__any).find('<'));
    EXPECT_NE(std::string::npos, Control(Port(), "messages").find("#urn:GetData"));
}

// Each case pairs a mode with the client limit that ends it. Slow is cut by a one second receive
// timeout. Endless is cut once by size, at 1 << 20 = 1048576 bytes, and once by total time,
// because data that keeps arriving does not trip a receive timeout.
TEST_F(JobControlSim, EachAnswerModeEndsTheCallWithItsErrorWithinTheClientsLimits) {
    struct Case {
        const char* mode;
        void (*limit)(struct soap*);
        int error;
    } cases[] = {
        {"mode slow 5000", [](struct soap* s) { s->recv_timeout = 1; }, SOAP_EOF},
        {"mode fault", [](struct soap*) {}, SOAP_CLI_FAULT},
        {"mode broken", [](struct soap*) {}, SOAP_EOF},
        {"mode endless", [](struct soap* s) { s->recv_maxlength = 1 << 20; }, SOAP_EOF},
        {"mode endless", [](struct soap* s) { s->transfer_timeout = 1; }, SOAP_EOF},
        {"mode drop", [](struct soap*) {}, SOAP_EOF},
    };
    for (const auto& k : cases) {
        Client c;
        // The session is opened before the mode changes, since StartSession would otherwise get
        // the bad answer itself.
        ASSERT_FALSE(Start(c).empty());
        ASSERT_NE(std::string::npos, Control(Port(), k.mode).find("mode")) << k.mode;
        // Set after the session is open, so the limits apply to the call under test alone.
        k.limit(c.get());
        const auto start = Clock::now();
        EXPECT_EQ(k.error, GetData(c, "/d:DeviceInformation", kPrefixes)) << k.mode;
        // Below the 5000 ms of the slow mode, so that case passes only if the client gave up
        // before the answer was due.
        EXPECT_LT(MsSince(start), 4000) << k.mode;
        if (k.error == SOAP_CLI_FAULT) {
            EXPECT_EQ("The XPath cannot be evaluated", c.Fault());
        }
        EXPECT_EQ("mode normal\n", Control(Port(), "mode normal"));
        // The simulator goes on serving.
        Client after;
        // A new client is used because the old one keeps its tightened limits.
        ASSERT_FALSE(Start(after).empty()) << k.mode;
        EXPECT_EQ(SOAP_OK, GetData(after, "/d:DeviceInformation", kPrefixes)) << k.mode;
    }
}

TEST_F(JobControlSim, ExpireRefusesTheNextSessionBoundRequestOnceAndEndsItsSession) {
    Client c;
    ASSERT_FALSE(Start(c).empty());
    Control(Port(), "mode expire");
    // GetState is not bound to a session, so it succeeds and leaves the pending expiry for the
    // next call.
    EXPECT_EQ(SOAP_OK, qvjc::soap_call___bsiwsdl__GetState(c.get(), base_.c_str(), "GetState", nullptr,
                                                           *qvjc::soap_new__bsi__GetStateResponse(c.get())));
    EXPECT_EQ(SOAP_CLI_FAULT, GetData(c, "/d:DeviceInformation", kPrefixes));
    EXPECT_EQ("InvalidSessionID", c.Fault());
    // The mode has been used up by now; this second refusal comes from the session itself being
    // gone.
    EXPECT_EQ(SOAP_CLI_FAULT, GetData(c, "/d:DeviceInformation", kPrefixes));
    ASSERT_FALSE(Start(c).empty());
    // Works without setting the mode back, which shows that expire acts just once.
    EXPECT_EQ(SOAP_OK, GetData(c, "/d:DeviceInformation", kPrefixes));
}

TEST_F(JobControlSim, TheMessageTableHoldsEachRequestAsReceivedWithoutThePassword) {
    Client c;
    const std::string id = Start(c);
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(SOAP_OK, GetData(c, "/d:DeviceInformation/d:SerialNumber", kPrefixes));
    const auto rows = Table(Control(Port(), "messages"));
    // Two calls were made, so two rows are expected; the control requests are not recorded
    // themselves.
    ASSERT_EQ(2u, rows.size());
    ASSERT_EQ(6u, rows[0].size());
    EXPECT_EQ("/BaseService", rows[0][0]);
    EXPECT_EQ("StartSession", rows[0][1]);
    // The session column is empty, as the first request is the one that asks for a session. The
    // second row must carry the ID it returned.
    EXPECT_EQ("", rows[0][2]);
    EXPECT_EQ("StartSession", rows[0][3]);
    EXPECT_EQ("http://schemas.qv-imaging.example/schemas/imaging/con/bsi/2003/08/21", rows[0][4]);
    // The user name is found with its prefix as sent, so the text is kept as received apart from
    // the password, which must be missing.
    EXPECT_NE(std::string::npos, rows[0][5].find("<bsi:UserNameToken>operator</bsi:UserNameToken>")) << rows[0][5];
    EXPECT_EQ(std::string::npos, rows[0][5].find("s3cret")) << rows[0][5];
    ASSERT_EQ(6u, rows[1].size());
    EXPECT_EQ("/xdm/ixa/IXDMAccessSet.asmx", rows[1][0]);
    EXPECT_EQ("GetData", rows[1][1]);
    EXPECT_EQ(id, rows[1][2]);
    EXPECT_EQ("GetData", rows[1][3]);
    EXPECT_NE(std::string::npos, rows[1][5].find("<Path>/d:DeviceInformation/d:SerialNumber</Path>")) << rows[1][5];
    EXPECT_NE(std::string::npos, rows[1][5].find("<Prefix>d</Prefix>")) << rows[1][5];
    EXPECT_EQ("cleared\n", Control(Port(), "clear"));
    EXPECT_EQ("", Control(Port(), "messages"));
}

TEST_F(JobControlSim, AnotherLoopbackAddressServesBothServicesAtItsRootToo) {
    sim_.Stop();
    // The last number runs from 1 to 250, so test processes side by side seldom meet: process
    // 12345 gives 12345 % 250 + 1 = 96.
    const std::string address = "127.0.46." + std::to_string(1 + getpid() % 250);
    ASSERT_TRUE(sim_.Start({qv::test::BinDir() + "/qvjcsim", "--address", address, "--port", "0", "--device",
                            folder_ + "/device.xml"}));
    // Both services get the same address, so the path cannot tell them apart and the request
    // itself has to.
    base_ = data_ = "http://" + address + ":" + std::to_string(Port()) + "/";
    Client c;
    ASSERT_FALSE(Start(c).empty());
    std::string result;
    ASSERT_EQ(SOAP_OK, GetData(c, "/d:DeviceInformation/d:SerialNumber", kPrefixes, &result)) << c.Fault();
    EXPECT_NE(std::string::npos, result.find("CN12345678")) << result;
    // The control request goes to the chosen address too, as the printer listens there.
    const auto rows = Table(qv::test::SimControlAt(address, Port(), "messages"));
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ((std::vector<std::string>{"/", "StartSession"}), (std::vector<std::string>{rows[0][0], rows[0][1]}));
    EXPECT_EQ((std::vector<std::string>{"/", "GetData"}), (std::vector<std::string>{rows[1][0], rows[1][1]}));
    sim_.Stop();
    qv::test::PeerProcess elsewhere;
    // This address is from a range reserved for documentation and not a loopback one, so the
    // printer must not report itself ready within the three seconds.
    EXPECT_FALSE(elsewhere.Start({qv::test::BinDir() + "/qvjcsim", "--address", "192.0.2.1", "--port", "0"}, {}, 3000));
}

TEST_F(JobControlSim, ARequestWithoutAnEnvelopeIsAClientFault) {
    // The body is well-formed XML without a SOAP envelope. Each service has to answer it with HTTP
    // 500 and a fault that blames the client.
    for (const char* path : {"/BaseService", "/xdm/ixa/IXDMAccessSet.asmx"}) {
        SCOPED_TRACE(path);
        const std::string answer = qv::test::SimPostXml("127.0.0.1", Port(), path, "<GetData><Path>/</Path></GetData>");
        // Searching backwards from position 0 tests only the start of the answer.
        EXPECT_EQ(0u, answer.rfind("HTTP/1.1 500", 0)) << answer;
        EXPECT_NE(std::string::npos, answer.find("<faultcode>SOAP-ENV:Client</faultcode>")) << answer;
    }
}

// A connection that sends nothing.
class RawIdle {
public:
    explicit RawIdle(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(0, connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a));
    }
    ~RawIdle() { close(fd_); }
    // The destructor closes the descriptor, so a copy would close it twice.
    RawIdle(const RawIdle&) = delete;
    RawIdle& operator=(const RawIdle&) = delete;

private:
    int fd_;
};

// Exited (not reaped, so the peer's own stop still reaps it) within ms.
bool ExitsCleanly(pid_t pid, unsigned ms) {
    for (unsigned waited = 0; waited < ms; waited += 10) {
        // With WNOHANG the call also returns 0 while the process is running, and si_pid then stays
        // zero; that is why the ID is compared as well.
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            return info.si_code == CLD_EXITED && info.si_status == 0;
        usleep(10000);
    }
    return false;
}

// Stops the printer once by signal and once by command, each time with an endless answer being
// sent and a silent connection open. Neither may hold up the exit.
TEST_F(JobControlSim, StopsOnSigtermAndOnQuitWhileAnswersAreUnderWay) {
    for (const bool bySignal : {true, false}) {
        // An endless answer and an idle connection are under way.
        Control(Port(), "mode endless");
        std::thread endless([this] {
            Client c;
            // GetState needs no session, so the call goes out without a header.
            c.get()->header = nullptr;
            auto* resp = qvjc::soap_new__bsi__GetStateResponse(c.get());
            qvjc::soap_call___bsiwsdl__GetState(c.get(), base_.c_str(), "GetState", nullptr, *resp);
        });
        RawIdle idle(Port());
        // Gives the thread time to get its call under way before the stop.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto start = Clock::now();
        if (bySignal)
            kill(sim_.pid(), SIGTERM);
        else
            EXPECT_EQ("bye\n", Control(Port(), "quit"));
        EXPECT_TRUE(ExitsCleanly(sim_.pid(), 3000)) << (bySignal ? "SIGTERM" : "quit");
        EXPECT_LT(MsSince(start), 3000);
        // The call ends when the printer's exit drops the connection. The join has to come before
        // StartSim, which rewrites the base_ that the thread reads.
        endless.join();
        sim_.Stop();
        // The second round needs a running printer again.
        if (bySignal) StartSim();
    }
}

}  // namespace

// Without a document of the caller's the printer carries a state where the
// utility's device list reads it, and the control path changes it; a
// document without one says so.
TEST_F(JobControlSim, TheBuiltInDocumentHasADeviceStateThatTheControlPathChanges) {
    // The fixture's document has no such element, so SetState finds nothing to change and the
    // command reports that.
    EXPECT_EQ("error: the device document has no DeviceState\n", Control(Port(), "state Printing"));
    sim_.Stop();
    // Started without --device, so the built-in document is served. The port is a new one, hence
    // the new addresses below.
    ASSERT_TRUE(sim_.Start({qv::test::BinDir() + "/qvjcsim", "--port", "0"}));
    data_ = "http://127.0.0.1:" + std::to_string(Port()) + "/xdm/ixa/IXDMAccessSet.asmx";
    base_ = "http://127.0.0.1:" + std::to_string(Port()) + "/BaseService";
    const std::vector<std::pair<std::string, std::string>> prefixes{
        {"d", kDd}, {"xdm", "http://schemas.qv-imaging.example/schemas/imaging/con/xdm/1.1/"}};
    const char kState[] = "string(/xdm:Device/xdm:Status/xdm:StatusCollection/d:DeviceState)";
    Client c;
    ASSERT_FALSE(Start(c).empty());
    std::string state;
    ASSERT_EQ(SOAP_OK, GetData(c, kState, prefixes, &state)) << c.Fault();
    EXPECT_EQ("Idle", state);
    // The command echoes the text as given, with its spaces and special characters.
    EXPECT_EQ("state Out of paper & <ink>\n", Control(Port(), "state Out of paper & <ink>"));
    ASSERT_EQ(SOAP_OK, GetData(c, kState, prefixes, &state)) << c.Fault();
    // Text, not markup: the answer's XML carries it escaped.
    EXPECT_EQ("Out of paper &amp; &lt;ink&gt;", state);
    // The command without a text is refused instead of emptying the state.
    EXPECT_EQ("error: state needs a text\n", Control(Port(), "state"));
}
