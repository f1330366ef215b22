// A printer's SOAP stack delivers an event and reads the fixed reply.
#include <gtest/gtest.h>
#include <mutex>
#include "EventListener.h"
#include "qvbsiH.h"
#include "qvbsi.nsmap"

namespace {

TEST(EventListenerSoap, APrintersSoapClientReadsTheFixedReply) {
    std::mutex lock;
    std::vector<std::string> bodies;
    listener::ListenerSettings s;
    s.address = "127.0.0.1";
    listener::EventListener l(s, [&](const std::string& b) {
        std::lock_guard<std::mutex> g(lock);
        bodies.push_back(b);
        return true;
    }, nullptr);
    ASSERT_TRUE(l.Start());
    const std::string endpoint = "http://127.0.0.1:" + l.Port() + "/EventCallback";
    for (bool chunked : {false, true}) {
        soap* ctx = soap_new2(SOAP_C_UTFSTRING | (chunked ? SOAP_IO_CHUNK : 0), SOAP_C_UTFSTRING);
        soap_set_namespaces(ctx, qvbsi_namespaces);
        ctx->recv_timeout = ctx->send_timeout = ctx->connect_timeout = 5;
        char event[] = "printer alert \xc3\xa9";
        qvbsi::bsi__DeliverResponse out;
        EXPECT_EQ(SOAP_OK, qvbsi::soap_call_bsi__Deliver(ctx, endpoint.c_str(), nullptr, event, &out))
            << (chunked ? "chunked" : "length");
        soap_destroy(ctx);
        soap_end(ctx);
        soap_free(ctx);
    }
    std::lock_guard<std::mutex> g(lock);
    ASSERT_EQ(2u, bodies.size());
    for (const std::string& b : bodies) {
        EXPECT_NE(std::string::npos, b.find("Deliver")) << b;
        EXPECT_NE(std::string::npos, b.find("printer alert \xc3\xa9")) << b;
    }
}

}  // namespace
