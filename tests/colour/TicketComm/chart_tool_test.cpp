// The chart tool by name, as the colour centre's pages call it, with the
// real archive components and the colour-workflow engine installed beside
// the ticket object: a chart exported to TIFF, printed to a raster sink and
// and a measuring run on the simulated colour printer; progress and cancels through
// GetChartoolStatus; a refused start, a stale result and working files.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <tiffio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <cups/raster.h>
#include <lcms2.h>

#include "IZivArchives.h"
#include "common/PlatformServices.h"
#include "fs/fs.h"
#include "jcsim_control.h"
#include "peer.h"
#include "ticket_rig.h"

namespace tickettest {
namespace {

namespace sfs = std::filesystem;
using namespace std::chrono_literals;

const char16_t kToken[] = u"{7C2D1B83-E6F0-4A17-B2C8-91D3A5E06B42}";

// A CMYK target of n patches, with carriage returns as a workstation's file has them.
std::string CmykTarget(uint32_t n) {
    std::ostringstream o;
    o << "CGATS.17\r\nORIGINATOR \"test\"\r\nDESCRIPTOR \"Test chart\"\r\nNUMBER_OF_FIELDS 6\r\nBEGIN_DATA_FORMAT\r\n"
      << "SAMPLE_ID SAMPLE_NAME CMYK_C CMYK_M CMYK_Y CMYK_K\r\nEND_DATA_FORMAT\r\nNUMBER_OF_SETS " << n
      << "\r\nBEGIN_DATA\r\n";
    for (uint32_t i = 0; i < n; ++i)
        o << i + 1 << " A" << i + 1 << " " << (i * 7) % 101 << " " << (i * 13) % 101 << " " << (i * 29) % 101 << " "
          << (i * 3) % 101 << "\r\n";
    o << "END_DATA\r\n";
    return o.str();
}
uint8_t Expected(uint32_t i, int c) {
    const uint32_t mul[] = {7, 13, 29, 3};
    return static_cast<uint8_t>(std::lround(((i * mul[c]) % 101) * 255.0 / 100.0));
}
std::string RgbTarget(uint32_t n) {
    std::ostringstream o;
    o << "CGATS.17\nDESCRIPTOR \"RGB chart\"\nNUMBER_OF_FIELDS 5\nBEGIN_DATA_FORMAT\nSAMPLE_ID SAMPLE_NAME RGB_R RGB_G RGB_B\n"
      << "END_DATA_FORMAT\nNUMBER_OF_SETS " << n << "\nBEGIN_DATA\n";
    for (uint32_t i = 0; i < n; ++i)
        o << i + 1 << " P" << i + 1 << " " << (i * 37) % 256 << " " << (i * 91) % 256 << " " << (i * 53) % 256 << "\n";
    o << "END_DATA\n";
    return o.str();
}

// The printer's raster port on the test's own address: takes a connection
// and keeps what comes; a held sink reads nothing until released.
class RasterSink {
public:
    RasterSink(const std::string& address, bool held = false) : held_(held) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // Small buffers, so that a held sink holds the sender back.
        if (held) {
            const int small = 4 * 1024;
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(9100);
        inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 4) == 0;
        thread_ = std::thread([this] { Serve(); });
    }
    ~RasterSink() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    bool ok() const { return ok_; }
    void Release() { held_ = false; }
    bool accepted() const { return accepted_; }
    // What came on the first connection once it closed (at most 20 s).
    std::string Received() {
        for (int i = 0; i < 2000 && !done_; ++i) std::this_thread::sleep_for(10ms);
        return received_;
    }

private:
    void Serve() {
        pollfd p{fd_, POLLIN, 0};
        while (!stop_ && poll(&p, 1, 50) == 0) {
        }
        if (stop_) return;
        const int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        accepted_ = true;
        while (held_ && !stop_) std::this_thread::sleep_for(5ms);
        char buffer[4096];
        for (;;) {
            pollfd q{c, POLLIN, 0};
            if (stop_ || poll(&q, 1, 20000) <= 0) break;
            const ssize_t n = read(c, buffer, sizeof buffer);
            if (n <= 0) break;
            received_.append(buffer, static_cast<size_t>(n));
        }
        close(c);
        done_ = true;
    }
    int fd_ = -1;
    bool ok_ = false;
    std::atomic<bool> held_, stop_{false}, done_{false}, accepted_{false};
    std::string received_;
    std::thread thread_;
};

size_t PwgPages(const std::string& bytes) {
    std::pair<const std::string*, size_t> m{&bytes, 0};
    auto read = [](void* ctx, unsigned char* buffer, size_t length) -> ssize_t {
        auto* s = static_cast<std::pair<const std::string*, size_t>*>(ctx);
        const size_t n = std::min(length, s->first->size() - s->second);
        std::memcpy(buffer, s->first->data() + s->second, n);
        s->second += n;
        return static_cast<ssize_t>(n);
    };
    cups_raster_t* r = cupsRasterOpenIO(read, &m, CUPS_RASTER_READ);
    if (!r) return 0;
    size_t pages = 0;
    cups_page_header2_t h;
    while (cupsRasterReadHeader2(r, &h)) {
        std::vector<unsigned char> page(size_t(h.cupsBytesPerLine) * h.cupsHeight);
        if (cupsRasterReadPixels(r, page.data(), static_cast<unsigned>(page.size())) != page.size()) break;
        ++pages;
    }
    cupsRasterClose(r);
    return pages;
}

class ChartTool : public qv::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        user_ = qv::fs::AppDataFolder() + "/QV/Tessaly/";
        const std::string plugins = user_ + "plugins";
        sfs::create_directories(plugins);
        const std::string key = "SOFTWARE\\Corvanne\\Tessaly\\QVPDataManager\\Plugins\\QV/b+Plotara";
        HKEY k = RegistryCreateKey(key, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
        ASSERT_NE(HKEY_LOCAL_MACHINE, k);
        RegCloseKey(k);
        ASSERT_TRUE(RegistrySetString(key, "Vellmar", plugins + "/Vellmar.dll", HKEY_LOCAL_MACHINE));
        qv::ComPtr<ISecureArchiveManager> a;
        ASSERT_EQ(S_OK, qv::CreateByProgId(VIPROGID_SecureArchiveManager, a));
        ASSERT_EQ(S_OK, a->put_archive(qv::Bstr(qv::ToUtf16(plugins + "/chartool.zip"))));
        ASSERT_EQ(S_OK, a->put_authorizationToken(qv::Bstr(kToken)));
        for (const auto& [entry, text] : {std::pair{u"certified\\cmyk.it8", CmykTarget(600)},
                                          std::pair{u"certified\\rgb.it8", RgbTarget(40)},
                                          std::pair{u"certified\\broken.it8", std::string("not a chart\r\n")}})
            ASSERT_EQ(S_OK, a->AddStream(qv::Bstr(entry), qv::Bstr(qv::ToUtf16(text)), 9));
        out_ = MakeDir("out");
        t_ = std::make_unique<Ticket>();
        defaults_ = {{u"printerUrl", "TCP~127.0.0.1"}, {u"workflow", "D"}, {u"outputFile", out_ + "/out.tif"},
                   {u"chart", "certified\\cmyk.it8"}, {u"glossEnhancer", "false"}, {u"stabilizationTime", "0"},
                   {u"printerModel", "Test model"}, {u"spectralBand", "10"}, {u"cieXYZ", "true"}, {u"cieLab", "true"},
                   {u"statusE", "false"}, {u"monaco", "false"}, {u"sampleId", "true"}, {u"paperWidth", "850"},
                   {u"paperLength", "500"}, {u"paperUnit", "inch"}};
        inputs_ = defaults_;
    }
    void TearDown() override {
        t_.reset();
        RootTest::TearDown();
    }
    void Inputs(std::initializer_list<std::pair<const char16_t*, std::string>> changes = {}) {
        for (const auto& [k, v] : changes) inputs_[k] = v;
        for (const auto& [k, v] : inputs_) t_->Set(k.c_str(), v);
    }
    std::set<std::string> OutFiles() {
        std::set<std::string> names;
        for (const auto& e : sfs::directory_iterator(out_)) names.insert(e.path().filename().string());
        return names;
    }
    // The launch's working folders left in the temporary folder.
    size_t WorkingFolders() {
        size_t n = 0;
        std::error_code ec;
        for (const auto& e : sfs::directory_iterator(qv::fs::TempFolder(), ec))
            if (e.path().filename().string().rfind("qv-chart-", 0) == 0) ++n;
        return n;
    }
    // Polls GetChartoolStatus with cancelled until the worker ends (60 s at
    // most); the outcome, and every ChartoolStatus seen.
    std::string Follow(const char* cancelled, std::vector<std::string>* seen = nullptr) {
        const auto until = std::chrono::steady_clock::now() + 60s;
        std::string outcome;
        while (std::chrono::steady_clock::now() < until) {
            t_->Set(u"cancelled", cancelled);
            HRESULT hr;
            t_->Call(u"GetChartoolStatus", &hr);
            EXPECT_EQ(S_OK, hr);
            outcome = t_->Get(u"outcome");
            if (seen) seen->push_back(t_->Get(u"ChartoolStatus"));
            if (outcome != "RUNNING") break;
            std::this_thread::sleep_for(1ms);
        }
        return outcome;
    }
    std::string user_, out_;
    std::unique_ptr<Ticket> t_;
    std::map<std::u16string, std::string> defaults_, inputs_;
};

TEST_F(ChartTool, TiffExportWritesTwoCmykPagesWithEachPatchsValues) {
    Inputs();
    t_->Set(u"result", "result_failed");  // an earlier launch's
    HRESULT hr;
    t_->Call(u"LaunchChartool", &hr);
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ("result_ok", t_->Get(u"result"));
    EXPECT_FALSE(t_->Has(u"outcome"));
    EXPECT_EQ("-1", t_->Get(u"ChartoolResult"));
    EXPECT_EQ((std::set<std::string>{"out.tif", "out_2.tif"}), OutFiles());
    EXPECT_EQ(0u, WorkingFolders());
    EXPECT_FALSE(sfs::exists(user_ + "tempChartFile.csv"));
    uint32_t patch = 0;
    for (const char* page : {"out.tif", "out_2.tif"}) {
        SCOPED_TRACE(page);
        TIFF* tif = TIFFOpen((out_ + "/" + page).c_str(), "r");
        ASSERT_TRUE(tif);
        uint16_t photometric = 0, spp = 0, compression = 0;
        uint32_t width = 0, height = 0;
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
        EXPECT_EQ(PHOTOMETRIC_SEPARATED, photometric);
        EXPECT_EQ(4, spp);
        EXPECT_EQ(COMPRESSION_LZW, compression);
        EXPECT_EQ(2550u, width) << "8.5 inches at 300 dpi";
        std::vector<std::vector<uint8_t>> rows(height, std::vector<uint8_t>(TIFFScanlineSize(tif)));
        for (uint32_t y = 0; y < height; ++y) ASSERT_EQ(1, TIFFReadScanline(tif, rows[y].data(), y, 0));
        TIFFClose(tif);
        // 75-pixel patches, 32 a row from x 75, rows from y 150, 544 a page.
        const uint32_t onPage = std::min<uint32_t>(544, 600 - patch);
        for (uint32_t i = 0; i < onPage; i += 31) {
            const uint32_t x = 75 + (i % 32) * 75 + 37, y = 150 + (i / 32) * 75 + 37;
            for (int c = 0; c < 4; ++c) ASSERT_EQ(Expected(patch + i, c), rows[y][size_t(x) * 4 + c]) << "patch " << i;
        }
        patch += onPage;
    }
    EXPECT_EQ(600u, patch);
}

TEST_F(ChartTool, AWorkerEndsWithTheLastPagesProgressAndACancelLeavesNoFile) {
    Inputs();
    HRESULT hr;
    t_->Call(u"LaunchChartoolRequest", &hr);
    ASSERT_EQ(S_OK, hr);
    EXPECT_EQ("RUNNING", t_->Get(u"outcome"));
    std::vector<std::string> seen;
    EXPECT_EQ("OK", Follow("false", &seen));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(0u, seen.back().rfind("page 2/2 (", 0)) << seen.back();
    EXPECT_EQ("result_ok", t_->Get(u"result"));
    EXPECT_EQ((std::set<std::string>{"out.tif", "out_2.tif"}), OutFiles());
    // The caller must say whether it cancels.
    t_->Remove(u"cancelled");
    t_->Call(u"GetChartoolStatus", &hr);
    EXPECT_EQ(E_FAIL, hr);
    EXPECT_EQ("ERROR", t_->Get(u"outcome"));

    // Cancelled from the caller's thread while the worker runs.
    sfs::remove_all(out_);
    sfs::create_directories(out_);
    t_->Remove(u"ChartoolStatus");
    t_->Call(u"LaunchChartoolRequest", &hr);
    ASSERT_EQ(S_OK, hr);
    EXPECT_EQ("CANCELED", Follow("true"));
    EXPECT_TRUE(OutFiles().empty()) << "no page and no partial file";
    EXPECT_EQ(0u, WorkingFolders());
}

TEST_F(ChartTool, PrintWorkflowSendsBothPagesAndACancelEndsIt) {
    const std::string address = qv::test::OwnLoopback();
    {
        RasterSink printer(address);
        ASSERT_TRUE(printer.ok());
        Inputs({{u"printerUrl", "TCP~" + address}, {u"workflow", "B"}, {u"outputFile", out_ + "/unused"}});
        HRESULT hr;
        t_->Call(u"LaunchChartool", &hr);
        EXPECT_EQ(S_OK, hr);
        const std::string pwg = printer.Received();
        EXPECT_EQ(2u, PwgPages(pwg)) << t_->Get(u"result");
    }
    // A printer that holds the raster back: the first page's progress
    // shows, then a cancel from the caller ends the job once it goes on.
    RasterSink held(qv::test::OwnLoopback(), true);
    ASSERT_TRUE(held.ok());
    HRESULT hr;
    t_->Remove(u"ChartoolStatus");
    t_->Call(u"LaunchChartoolRequest", &hr);
    ASSERT_EQ(S_OK, hr);
    const auto until = std::chrono::steady_clock::now() + 30s;
    bool first = false;
    while (!first && std::chrono::steady_clock::now() < until) {
        t_->Set(u"cancelled", "false");
        t_->Call(u"GetChartoolStatus", &hr);
        first = t_->Get(u"ChartoolStatus").rfind("page 1/2 (", 0) == 0;
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(first);
    // While the run goes on its chart file lies in a folder of its own that
    // only this user may enter, not in the shared product folder.
    EXPECT_FALSE(sfs::exists(user_ + "tempChartFile.csv"));
    size_t own = 0;
    for (const auto& e : sfs::directory_iterator(qv::fs::TempFolder()))
        if (e.path().filename().string().rfind("qv-chart-", 0) == 0) {
            ++own;
            EXPECT_EQ(sfs::perms::owner_all, sfs::status(e.path()).permissions());
            EXPECT_TRUE(sfs::exists(e.path() / "tempChartFile.csv"));
        }
    EXPECT_EQ(1u, own);
    t_->Set(u"cancelled", "true");
    t_->Call(u"GetChartoolStatus", &hr);
    EXPECT_EQ("RUNNING", t_->Get(u"outcome"));
    held.Release();
    EXPECT_EQ("CANCELED", Follow("true"));
}

// The measuring workflow: spectral data the simulated printer cannot give
// is refused cleanly; the data-only run on a roll of a listed medium that
// fits the chart's page writes its measurement file.
TEST_F(ChartTool, MeasuringRunsWriteTheirFileOrEndCleanly) {
    const std::string address = qv::test::OwnLoopback();
    qv::test::PeerProcess sim;
    ASSERT_TRUE(sim.Start({qv::test::BinDir() + "/qvcfsim", "--address", address, "--paper-port", "8085",
                           "--remote-port", "8086"}));
    RasterSink printer(address);
    ASSERT_TRUE(printer.ok());
    // 216 mm: within 3 mm of the chart's 8.5-inch page, so no run waits for paper.
    EXPECT_EQ("loaded SOURCE-ROLL\n", qv::test::SimControlAt(address, 8085, "load SOURCE-ROLL plain-80 216"));
    const std::string out = out_ + "/measured.txt";
    for (const char* monaco : {"false", "true"}) {
        SCOPED_TRACE(monaco);
        Inputs({{u"printerUrl", "TCP~" + address}, {u"workflow", "A"}, {u"outputFile", out},
                {u"chart", "certified\\rgb.it8"}, {u"monaco", monaco}});
        HRESULT hr;
        t_->Call(u"LaunchChartoolRequest", &hr);
        ASSERT_EQ(S_OK, hr);
        if (std::string(monaco) == "false") {
            EXPECT_EQ("ERROR", Follow("false"));
            EXPECT_EQ("result_notimpl", t_->Get(u"result"));
            EXPECT_TRUE(OutFiles().empty());
        } else {
            EXPECT_EQ("OK", Follow("false")) << t_->Get(u"result");
            EXPECT_EQ(1u, OutFiles().size());
        }
    }
}

TEST_F(ChartTool, RefusalsAndFailuresEndAtOnce) {
    struct Case {
        const char* what;
        std::initializer_list<std::pair<const char16_t*, std::string>> inputs;
        const char* outcome;  // "" for none
        const char* result;   // the "result" after the launch
    } cases[] = {
        // No user archive yet: it is made, no chart is staged and the engine refuses to start.
        {"refused start", {{u"chart", "custom\\mine.csv"}}, "ERROR", "result_ok"},
        {"no such workflow", {{u"workflow", "x"}}, "ERROR", "result_ok"},
        {"no paper unit", {{u"paperUnit", "mm"}}, "ERROR", "result_ok"},
        {"a missing input", {{u"paperUnit", ""}}, "ERROR", "result_ok"},
        // The engine refuses a chart it cannot read, with its own result.
        {"chart the engine cannot read", {{u"chart", "certified\\broken.it8"}}, "ERROR", "result_file_error"},
        {"entry the archive lacks", {{u"chart", "certified\\none.it8"}}, "ERROR", "result_ok"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        inputs_ = defaults_;
        Inputs(k.inputs);
        if (inputs_[u"paperUnit"].empty()) t_->Remove(u"paperUnit");
        t_->Set(u"result", "result_ok");  // an earlier launch's
        const auto start = std::chrono::steady_clock::now();
        HRESULT hr;
        t_->Call(u"LaunchChartool", &hr);
        EXPECT_EQ(E_FAIL, hr);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        EXPECT_EQ(k.outcome, t_->Get(u"outcome"));
        if (std::string(k.result) != "result_ok") {
            EXPECT_EQ(k.result, t_->Get(u"result"));
        }
        EXPECT_TRUE(OutFiles().empty());
        EXPECT_EQ(0u, WorkingFolders());
    }
}

// A launch on the caller's thread, cancelled from another thread while the
// printer holds the raster back.
TEST_F(ChartTool, ACancelFromAnotherThreadEndsALaunch) {
    RasterSink held(qv::test::OwnLoopback(), true);
    ASSERT_TRUE(held.ok());
    Inputs({{u"printerUrl", "TCP~" + qv::test::OwnLoopback()}, {u"workflow", "B"}});
    t_->Set(u"cancelled", "false");
    std::thread canceller([&] {
        for (int i = 0; i < 2000 && !held.accepted(); ++i) std::this_thread::sleep_for(10ms);
        qv::ComPtr<IICCParametersContainer> c;
        t_->container()->QueryInterface(IID_IICCParametersContainer, c.put_void());
        c->Set(qv::Bstr(u"cancelled"), qv::Bstr(u"true"));
        // The launch looks at the wish every 200 ms: held well past that, so
        // that a busy machine cannot let the run end before it is seen.
        std::this_thread::sleep_for(1000ms);
        held.Release();
    });
    HRESULT hr;
    t_->Call(u"LaunchChartool", &hr);
    canceller.join();
    EXPECT_EQ(E_FAIL, hr);
    EXPECT_NE("result_ok", t_->Get(u"result"));
    EXPECT_FALSE(t_->Has(u"outcome")) << "a cancelled run is no failure to start";
    EXPECT_EQ(0u, WorkingFolders());
}

// A run cancelled before it starts, with an earlier launch's "result_ok"
// still in the container, is no success.
TEST_F(ChartTool, ACancelledRunIsNoSuccessWhateverResultWasLeft) {
    Inputs();
    t_->Set(u"result", "result_ok");
    t_->Set(u"cancelled", "true");
    HRESULT hr;
    t_->Call(u"LaunchChartool", &hr);
    EXPECT_EQ(E_FAIL, hr);
    EXPECT_TRUE(OutFiles().empty());
    EXPECT_EQ(0u, WorkingFolders());
}

}  // namespace
}  // namespace tickettest
