// The wrapper's cap on an answer, against hostile services on loopback: one
// that sends an endless body and one that announces a huge length.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include "SoapWrap.h"
#include "comtest.h"
#include "net/socket.h"
#include "qvtest.h"
#include "registration.h"
#include "text.h"

namespace {

// Calls the SOAP wrapper against a small loopback HTTP server and checks that an answer over the
// configured 1 MB ends in E_FAIL with an error text about the cap, while one just below it arrives
// complete. Each round builds a fresh service, points the wrapper at its port and makes one call,
// which the service answers from its own thread. The two threads share an atomic stop flag and an
// atomic byte count. The text here opens an envelope without closing it: the over-cap cases go on
// with filler, the passing one adds the closing tags.
const char kEnvelopeStart[] =
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body><r:Answer xmlns:r=\"urn:r\">";

// Reads one request whole and writes answer, then filler until the caller
// stops reading or the answer reached limit bytes (so a wrapper without a
// cap fails the test rather than the machine); then closes.
class HostileService {
public:
    HostileService(std::string answer, size_t limit) : answer_(std::move(answer)), limit_(limit) {
        int err = 0;
        // Port 0 lets the system pick a free port, read back below. If resolving or listening
        // fails, port_ stays 0 and no thread starts, which the cap test asserts on.
        auto addrs = qv::net::Resolve("127.0.0.1", "0", false, &err);
        if (addrs.empty() || listener_.Listen(addrs[0], 4) != 0) return;
        port_ = listener_.LocalPort();
        // Started last, in the constructor's body, so that Run finds each member initialised and
        // port_ is no longer written.
        thread_ = std::thread([this] { Run(); });
    }
    ~HostileService() {
        // The flag must be set before the join. Run's waits have time limits of 50 to 1000 ms, so
        // it soon sees the flag and returns.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    int port() const { return port_; }
    // The bytes of the answer written so far.
    size_t Sent() const { return sent_; }

private:
    void Run() {
        int err = 0;
        qv::net::Socket c;
        while (!stop_ && !c.valid()) c = listener_.Accept(50, &err);
        std::string request;
        // The closing tag ends in this text, while an opening tag with attributes does not, so the
        // match marks the request's end.
        while (!stop_ && request.find("Envelope>") == std::string::npos) {
            char buf[4096];
            long n = c.Recv(buf, sizeof buf, 50, &err);
            // Zero means the caller closed the connection; a timeout only leads back to the check
            // of stop_.
            if (n == 0 || (n < 0 && err != qv::net::kWsaEtimedout)) return;
            if (n > 0) request.append(buf, n);
        }
        if (c.SendAll(answer_.data(), answer_.size(), 1000, &err) < 0) return;
        const std::string filler(65536, 'x');
        // Counting starts at the answer's own size, so a limit of 0 sends no filler at all.
        for (size_t sent = answer_.size(); !stop_ && sent < limit_;) {
            long n = c.Send(filler.data(), filler.size(), 100, &err);
            // A timeout here means that the caller is not reading and the buffers are full, so the
            // send is tried again until stop_ is set.
            if (n < 0 && err == qv::net::kWsaEtimedout) continue;
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
            sent_ = sent;
        }
    }
    qv::net::Socket listener_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> sent_{0};
    std::string answer_;
    size_t limit_;
    int port_ = 0;
};

std::u16string ErrorText() {
    qv::ComPtr<IErrorInfo> ei;
    qv::Bstr text;
    if (GetErrorInfo(0, ei.put()) != S_OK || !ei) return {};
    ei->GetDescription(text.put());
    return qv::test::Str(text.get());
}

class SoapAnswerCapTest : public qv::test::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        // Both settings are written before the wrapper is created, so they are in place whenever
        // it reads them.
        qv::test::SetMachineDword("SOFTWARE\\Corvanne\\Tessaly\\DataStream", "DefaultTimeout", 1500);
        qv::test::SetMachineDword("SOFTWARE\\Corvanne\\Tessaly\\SoapWrapper", "MaxAnswerMB", 1);
        ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_SoapWrapper, wrapper_));
    }
    void TearDown() override {
        // Released before the base class's teardown, so that the fixture's pointer does not
        // outlive it.
        wrapper_ = nullptr;
        ComTest::TearDown();
    }
    qv::ComPtr<ISoapWrapper> wrapper_;
};

TEST_F(SoapAnswerCapTest, AnAnswerPastTheCapFailsTheCall) {
    const size_t kLimit = size_t(64) << 20;
    // The first two answers give no total length, so only counting the bytes as they arrive can
    // stop them; the chunk alone claims 2147483647 bytes. The last two announce their size:
    // 1048577 is 1024 * 1024 + 1, one byte over a binary megabyte.
    struct Case {
        const char* name;
        std::string head;
    } const cases[] = {
        {"endless, closed by the peer", "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nConnection: close\r\n\r\n"},
        {"endless, chunked", "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nTransfer-Encoding: chunked\r\n\r\n"
                             "7fffffff\r\n"},
        {"huge length", "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: 2000000000\r\n\r\n"},
        {"length past the cap", "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: 1048577\r\n\r\n"},
    };
    for (const Case& c : cases) {
        HostileService peer(c.head + kEnvelopeStart, kLimit);
        ASSERT_NE(0, peer.port());
        ASSERT_EQ(S_OK, wrapper_->put_ServiceUri(qv::Bstr(qv::test::W("http://127.0.0.1:" + std::to_string(peer.port()) + "/"))));
        auto start = std::chrono::steady_clock::now();
        qv::Bstr out;
        EXPECT_EQ(E_FAIL, wrapper_->SendSoapRequest(qv::Bstr(u"urn:#Answer"), qv::Bstr(u"<r:Ask xmlns:r=\"urn:r\"/>"), out.put()))
            << c.name;
        // E_FAIL alone could also come from a timeout or from the unclosed envelope, so the text
        // must name the cap.
        EXPECT_NE(std::u16string::npos, ErrorText().find(u"cap")) << c.name << ": " << qv::test::U8(ErrorText());
        // Taken while the peer still exists, so the time for joining its thread is not counted.
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(ms, 5000) << c.name;
        // The wrapper stopped reading near the cap: what it took in is the
        // cap and what the sockets hold, far from what the peer would send.
        EXPECT_LT(peer.Sent(), size_t(16) << 20) << c.name;
    }
}

TEST_F(SoapAnswerCapTest, AnAnswerWithinTheCapArrives) {
    // Just below the cap of 1 MB, announced and sent whole.
    const std::string value(1000000, 'v');
    // The tags add fewer than 200 bytes to the 1000000 of the value, which keeps the whole below
    // 1048576.
    const std::string envelope = kEnvelopeStart + value + "</r:Answer></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    // The second round announces no length, so there the body ends only when the service closes
    // the connection.
    for (bool announced : {true, false}) {
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\n" +
                           (announced ? "Content-Length: " + std::to_string(envelope.size()) + "\r\n" : "Connection: close\r\n") +
                           "\r\n";
        HostileService peer(head + envelope, 0);
        ASSERT_EQ(S_OK, wrapper_->put_ServiceUri(qv::Bstr(qv::test::W("http://127.0.0.1:" + std::to_string(peer.port()) + "/"))));
        qv::Bstr out;
        ASSERT_EQ(S_OK, wrapper_->SendSoapRequest(qv::Bstr(u"urn:#Answer"), qv::Bstr(u"<r:Ask xmlns:r=\"urn:r\"/>"), out.put()))
            << announced;
        EXPECT_NE(std::string::npos, qv::test::U8(out.get()).find(value)) << announced;
    }
}

}  // namespace
