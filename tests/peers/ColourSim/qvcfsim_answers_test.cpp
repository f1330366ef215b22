// The workflow binding's five calls over its printer streams against the
// simulated printer answering with bad bytes: each ends with the binding's
// or the answer guard's error, within the context's time-outs and without
// holding an answer larger than the guard's cap.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "colour_sim.h"
#include "ColorFlowAnswers.h"
#include "PrinterStream.h"
#include "canned_peer.h"
#include "qvcfH.h"

namespace {

using namespace qvcf;

// Streams to the simulator's services by the calls' default ports.
class SimStreams : public PrinterStreamProvider {
public:
    SimStreams(int paper, int remote) : paper_(paper), remote_(remote) {}
    std::unique_ptr<PrinterStream> Open(unsigned short port, int) override {
        const int to = port == 8085 ? paper_ : port == 8086 ? remote_ : 0;
        if (!to) return nullptr;
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(to));
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            return nullptr;
        }
        return std::make_unique<test::SocketStream>(fd);
    }

private:
    int paper_, remote_;
};

// One call with the request's defaults; true in *ok when the answer's
// outcome or result says success.
using Call = std::function<int(struct soap*, bool* ok)>;

template <class Request, class Response>
Call Of(int (*call)(struct soap*, const char*, const char*, Request*, Response&), bool (*ok)(const Response&)) {
    return [call, ok](struct soap* soap, bool* good) {
        Request request;
        request.soap_default(soap);
        Response response;
        const int err = call(soap, nullptr, nullptr, &request, response);
        *good = ok(response);
        return err;
    };
}
template <class Response>
bool PaperOk(const Response& r) {
    return r.outcome == EOP__Outcome__OK;
}
template <class Response>
bool RemoteOk(const Response& r) {
    return RemoteResultOk(r.result);
}

long PeakRssKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

class BadAnswers : public qvcfsim::test::ColourSim {
protected:
    void SetUp() override {
        ColourSim::SetUp();
        streams_ = std::make_unique<SimStreams>(paper_, remote_);
        ASSERT_EQ(SOAP_OK, InitPrinterSoap(&soap_, streams_.get()));
        soap_.connect_timeout = soap_.send_timeout = soap_.recv_timeout = 2;
        soap_.recv_maxlength = 8 << 20;
    }
    void TearDown() override { DonePrinterSoap(&soap_); }

    std::unique_ptr<SimStreams> streams_;
    struct soap soap_;
};

TEST_F(BadAnswers, EveryCallEndsWithItsErrorInBoundedTimeAndMemory) {
    const struct {
        const char* name;
        Call call;
    } calls[] = {
        {"getMediumList", Of(soap_call___PMS__getMediumList, PaperOk)},
        {"getMediumListVersion", Of(soap_call___PMS__getMediumListVersion, PaperOk)},
        {"getPrinterData", Of(soap_call___RMS__getPrinterData, RemoteOk)},
        {"enumMediaSources", Of(soap_call___RMS__enumMediaSources, RemoteOk)},
        {"executeJobCommand", Of(soap_call___RMS__executeJobCommand, RemoteOk)},
    };
    struct Mode {
        const char* garble;
        int status;
        bool ok;  // what the answer read says, when it was read
    };
    const Mode modes[] = {
        {"truncated", SOAP_EOF, false},
        {"crossed", SOAP_SYNTAX_ERROR, false},
        {"deep", SOAP_LEVEL, false},
        {"huge", SOAP_EOM, false},
        // Answers are read leniently: a number out of range is kept, and is no success.
        {"range", SOAP_OK, false},
        {"missing", SOAP_OK, false},
        {"trailing", SOAP_OK, true},
        {"fault", SOAP_SVR_FAULT, false},
    };
    const long rssBefore = PeakRssKb();
    for (const auto& call : calls)
        for (const Mode& m : modes) {
            SCOPED_TRACE(std::string(call.name) + " " + m.garble);
            ASSERT_EQ(std::string("garble ") + m.garble + "\n", Control(std::string("garble ") + m.garble));
            const auto start = std::chrono::steady_clock::now();
            bool ok = false;
            EXPECT_EQ(m.status, call.call(&soap_, &ok));
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
            if (m.status == SOAP_OK) {
                EXPECT_EQ(m.ok, ok);
            }
            if (m.status == SOAP_SVR_FAULT) {
                ASSERT_TRUE(soap_.fault && soap_.fault->detail && soap_.fault->detail->__any);
                EXPECT_STREQ("Paper jam", soap_.fault->faultstring);
                EXPECT_NE(nullptr, std::strstr(soap_.fault->detail->__any, "roll 2 jammed"));
            }
            soap_destroy(&soap_);
            soap_end(&soap_);
            // The next call reads its own answer.
            EXPECT_EQ(SOAP_OK, call.call(&soap_, &ok));
            soap_destroy(&soap_);
            soap_end(&soap_);
        }
    // Five 100 MB answers went by; none was held.
    EXPECT_LT(PeakRssKb() - rssBefore, 64 * 1024);
    EXPECT_EQ(0u, Control("garble sideways").rfind("error:", 0));
}

}  // namespace
