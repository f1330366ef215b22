// Raw jobs through a private cupsd: the bytes reach the printer's port
// untouched through cupsd's socket backend; a queue cupsd lacks is refused.
#include <string>

#include "cupsd_peer.h"
#include "peer.h"
#include "qvtest.h"
#include "spool/rawjob.h"

namespace {

class RawJobTest : public qv::test::RootTest {};

TEST_F(RawJobTest, BytesReachThePortAsTheyAreAndUnknownQueuesAreRefused) {
    qv::test::RawListener listener;
    qv::test::CupsdPeer cupsd;
    std::string err, out;
    ASSERT_TRUE(cupsd.Start(&err)) << err;
    ASSERT_TRUE(cupsd.AddQueue("PlotRaw", "socket://127.0.0.1:" + std::to_string(listener.port()), "Test Plotter", &out))
        << out;
    // Bigger than one write, with bytes a filter would change.
    std::string payload = "\x1b%-12345X@PJL ENTER LANGUAGE=HPGL2\r\n";
    for (int i = 0; payload.size() < 200000; ++i) payload += static_cast<char>(i * 7);
    const int job = qv::spool::PrintRaw("PlotRaw", "firmware.bin", payload, &err);
    ASSERT_GT(job, 0) << err;
    ASSERT_TRUE(listener.WaitForBytes(payload.size(), 20000));
    EXPECT_EQ(payload, listener.Received());

    EXPECT_EQ(0, qv::spool::PrintRaw("NoSuchQueue", "x", "bytes", &err));
    EXPECT_FALSE(err.empty());
}

}  // namespace
