// qvlraster: two CMYK pages as PWG raster through the data procedure and
// over IPP to a private CUPS queue whose socket backend hands the document
// to a listener of the test, decoded again with libcups' raster reader;
// printers that refuse the job, drop the connection or answer garbage.
#include <cups/raster.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include "bound_socket.h"
#include "listener.h"
#include "cupsd_peer.h"
#include "qvlraster.h"
#include "qvtest.h"

namespace {

// Sends two CMYK pages through the raster job calls and checks that the same pixels come back. Row
// computes the pixels from page, row, column and channel, both for SendTwoPages on the way out and
// for ExpectTwoPages as the expected values. The job's bytes reach the decoder either from the
// string that Collect fills or from a Listener behind a CUPS queue. Another test points the same
// job at four bad destinations and compares the result codes.
constexpr uint32_t kWidth = 120, kHeight = 90, kRes = 100;

// The value steps every 10 columns and every 9 rows and differs by channel and page, so swapped
// channels, rows or pages show. Page 1, row 9, column 10, channel 1 gives 17 + 40 + 1 + 60 = 118.
// Sums above 255 wrap: 376 at the last pixel's K on page 1 becomes 120.
std::vector<uint8_t> Row(uint32_t page, uint32_t y) {
    std::vector<uint8_t> row(kWidth * 4);
    for (uint32_t x = 0; x < kWidth; ++x)
        for (uint32_t c = 0; c < 4; ++c) row[x * 4 + c] = uint8_t((x / 10) * 17 + c * 40 + y / 9 + page * 60);
    return row;
}

std::string Format() {
    return "<RasterFormat alignment=\"1\"><Plane order=\"0\" hres=\"100\" vres=\"100\" "
           "layout=\"CCCCCCCCMMMMMMMMYYYYYYYYKKKKKKKK\"/></RasterFormat>";
}

// Sends two pages; the first failing call's result, else 0.
int32_t SendTwoPages(const qvr_job_procs& procs) {
    qvr_job* job = nullptr;
    if (int32_t rc = QVRASTER_JobStart(&job, "<JobInfo><JobTitle>Chart</JobTitle></JobInfo>", &procs)) return rc;
    for (uint32_t page = 0; page < 2; ++page) {
        int32_t rc = QVRASTER_PageStart(job, "<PageInfo><Width>120</Width><Height>90</Height></PageInfo>");
        if (!rc) rc = QVRASTER_RasterStart(job, Format().c_str(), 0, 0, 0, kWidth, kHeight, kWidth, kHeight);
        // The loop ends at the first row that fails, and rc then skips the end calls and leads to
        // the abort.
        for (uint32_t y = 0; y < kHeight && !rc; ++y) rc = QVRASTER_RasterRow(job, Row(page, y).data());
        if (!rc) rc = QVRASTER_RasterEnd(job);
        if (!rc) rc = QVRASTER_PageEnd(job);
        if (rc) {
            QVRASTER_JobAbort(job);
            return rc;
        }
    }
    return QVRASTER_JobEnd(job);
}

struct Memory {
    std::string bytes;
    size_t at = 0;
};

// Returns fewer bytes than asked near the end and 0 at the end, which tells the reader that the
// data is over.
ssize_t ReadMemory(void* ctx, unsigned char* buffer, size_t length) {
    auto* m = static_cast<Memory*>(ctx);
    size_t n = std::min(length, m->bytes.size() - m->at);
    std::memcpy(buffer, m->bytes.data() + m->at, n);
    m->at += n;
    return ssize_t(n);
}

// Decodes a PWG raster document and checks the two pages.
void ExpectTwoPages(const std::string& document) {
    Memory m{document};
    cups_raster_t* r = cupsRasterOpenIO(&ReadMemory, &m, CUPS_RASTER_READ);
    ASSERT_TRUE(r);
    cups_page_header2_t h;
    for (uint32_t page = 0; page < 2; ++page) {
        ASSERT_TRUE(cupsRasterReadHeader2(r, &h)) << "page " << page;
        EXPECT_EQ(h.cupsWidth, kWidth);
        EXPECT_EQ(h.cupsHeight, kHeight);
        EXPECT_EQ(h.cupsColorSpace, CUPS_CSPACE_CMYK);
        EXPECT_EQ(h.cupsBitsPerColor, 8u);
        EXPECT_EQ(h.HWResolution[0], kRes);
        std::vector<uint8_t> row(h.cupsBytesPerLine);
        for (uint32_t y = 0; y < kHeight; ++y) {
            ASSERT_EQ(cupsRasterReadPixels(r, row.data(), h.cupsBytesPerLine), h.cupsBytesPerLine);
            ASSERT_EQ(row, Row(page, y)) << "page " << page << " row " << y;
        }
    }
    // A third header would mean that the job wrote more than the two pages.
    EXPECT_FALSE(cupsRasterReadHeader2(r, &h));
    cupsRasterClose(r);
}

int Collect(const char* bytes, uint32_t length, void* user) {
    static_cast<std::string*>(user)->append(bytes, length);
    // Nonzero reports to the caller that the bytes were taken.
    return 1;
}

qvr_job_procs Procs(void* user, const char* destination) {
    qvr_job_procs p{};
    p.size = sizeof p;
    p.cadence = 32768;
    p.data = &Collect;
    p.user = user;
    p.destination = destination;
    return p;
}

TEST(Raster, TwoCmykPagesThroughTheDataProcedureDecodeAgain) {
    std::string out;
    EXPECT_EQ(SendTwoPages(Procs(&out, nullptr)), 0);
    ExpectTwoPages(out);
}

TEST(Raster, PrintersThatFailTheJobAreErrors) {
    qv::test::CupsdPeer cupsd;
    std::string error;
    ASSERT_TRUE(cupsd.Start(&error)) << error;
    // A port where nobody listens.
    int closedFd = socket(AF_INET, SOCK_STREAM, 0);
    // Binding picks a port that was free, and closing the socket leaves it without a listener, so
    // a connection is refused.
    const int closedPort = qv::test::BindFreePort(closedFd, INADDR_LOOPBACK);
    close(closedFd);
    // The length matches the nine bytes of the body, so the HTTP answer is complete and only its
    // IPP content is unreadable.
    Listener garbage("HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: 9\r\n\r\ngarbage!!");
    struct Case {
        const char* name;
        std::string uri;
        int32_t want;
    } cases[] = {
        {"no such queue", "ipp://" + cupsd.server() + "/printers/none", QVR_E_REFUSED},
        {"nobody listening", "ipp://127.0.0.1:" + std::to_string(closedPort) + "/ipp/print", QVR_E_IO},
        {"garbage answer", "ipp://127.0.0.1:" + std::to_string(garbage.port()) + "/ipp/print", QVR_E_IO},
        {"not an IPP address", "http://127.0.0.1/", QVR_E_ARGUMENT},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::string out;
        // The procs hold a bare pointer into k.uri, which stays valid because cases outlives the
        // call.
        EXPECT_EQ(SendTwoPages(Procs(&out, k.uri.c_str())), k.want);
    }
}

TEST(Raster, TwoCmykPagesOverIppToACupsQueue) {
    qv::test::CupsdPeer cupsd;
    std::string error;
    ASSERT_TRUE(cupsd.Start(&error)) << error;
    // Without an answer text the listener stores what it reads; it has to exist before lpadmin
    // runs, since the queue's address contains its port.
    Listener device;
    const std::string ppd = cupsd.folder() + "/pwg.ppd";
    std::string model = qv::test::ReadFile(cupsd.WritePpd("PWG Test"));
    const std::string raw = "*cupsFilter: \"application/vnd.cups-raw 0 -\"\n";
    // Puts the PWG filter line ahead of the raw one and keeps the raw one; a model without that
    // line makes replace throw.
    model.replace(model.find(raw), raw.size(), "*cupsFilter2: \"image/pwg-raster image/pwg-raster 0 -\"\n" + raw);
    ASSERT_TRUE(qv::test::WriteFile(ppd, model));
    chmod(ppd.c_str(), 0644);
    std::string output;
    ASSERT_EQ(cupsd.Run({"lpadmin", "-p", "chart", "-E", "-v", "socket://127.0.0.1:" + std::to_string(device.port()),
                         "-P", ppd}, &output), 0) << output;
    const std::string uri = "ipp://" + cupsd.server() + "/printers/chart";
    std::string unused;
    ASSERT_EQ(SendTwoPages(Procs(&unused, uri.c_str())), 0);
    ExpectTwoPages(device.Received());
}

}  // namespace
