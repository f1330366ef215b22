// The printer identity value on both spooler back ends: the registry store
// and a private cupsd. Read, written, moved to another queue and cleared.
#include <gtest/gtest.h>
#include <string>
#include "PrinterIdentity.h"
#include "base/strconv.h"
#include "cupsd_peer.h"
#include "printer_queues.h"
#include "qvtest.h"
#include "registry/registry.h"
#include "spool/spool.h"

namespace {

using qv::spool::Backend;

const char16_t kIdA[] = u"{0F0E5A7C-1B2D-4E3F-8A9B-0C1D2E3F4A5B}";
const char16_t kIdB[] = u"{9A8B7C6D-5E4F-4A3B-9C2D-1E0F9A8B7C6D}";

class PrinterIdentityTest : public qv::test::RootTest, public ::testing::WithParamInterface<Backend> {
protected:
    void SetUp() override {
        RootTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(
            ddm::test::AddQueues(GetParam(), cupsd_, {{"PlotA", "socket://127.0.0.1:9100"}, {"PlotB", "socket://127.0.0.1:9101"}}));
    }
    void TearDown() override {
        cupsd_.Stop();
        RootTest::TearDown();
    }
    static int32_t Read(const char16_t* printer, std::u16string& identity, int mode = 0) {
        std::u16string port;
        identity.clear();
        return ddm::PrinterIdentity(printer, identity, port, mode);
    }
    qv::test::CupsdPeer cupsd_;
};

TEST_P(PrinterIdentityTest, WrittenReadMovedAndCleared) {
    std::u16string id, port;
    // Nothing stored yet: a read answers 0 and leaves the identity empty.
    EXPECT_EQ(0, Read(u"PlotA", id));
    EXPECT_EQ(u"", id);

    // A write answers 0 and reads the port; a read in mode 0 or 1 gives it back.
    id = kIdA;
    EXPECT_EQ(0, ddm::PrinterIdentity(u"PlotA", id, port, 0));
    EXPECT_EQ(u"IP_127.0.0.1", port);  // the raw port's default number is left out
    EXPECT_EQ(1, Read(u"PlotA", id));
    EXPECT_EQ(kIdA, id);
    EXPECT_EQ(1, Read(u"PlotA", id, 1));
    EXPECT_EQ(kIdA, id);
    // Written again once the driver-data key exists (the registry path).
    ASSERT_TRUE(ddm::SetPrinterRUXID(u"PlotA", kIdB));
    EXPECT_EQ(1, Read(u"PlotA", id));
    EXPECT_EQ(kIdB, id);

    // Moved: written to the new queue, cleared on the old one.
    id = kIdB;
    port.clear();
    EXPECT_EQ(0, ddm::PrinterIdentity(u"PlotB", id, port, 0));
    EXPECT_EQ(u"IP_127.0.0.1_9101", port);
    EXPECT_EQ(0, ddm::PrinterIdentity(u"PlotA", id, port, 1));
    EXPECT_EQ(0, Read(u"PlotA", id));
    EXPECT_EQ(u"", id);
    EXPECT_EQ(1, Read(u"PlotB", id));
    EXPECT_EQ(kIdB, id);

    // Cleared through the spooler (an empty value of size 0): absent.
    HANDLE h = nullptr;
    PRINTER_DEFAULTSW admin{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
    std::u16string name = u"PlotB";
    ASSERT_TRUE(OpenPrinterW(name.data(), &h, &admin));
    EXPECT_EQ(0u, SetPrinterDataA(h, "QVPUCID", REG_SZ, reinterpret_cast<const BYTE*>(""), 0));
    ClosePrinter(h);
    EXPECT_EQ(0, Read(u"PlotB", id));
    EXPECT_EQ(u"", id);

    // A value longer than the read's buffer counts as absent.
    ASSERT_TRUE(ddm::SetPrinterRUXID(u"PlotB", std::u16string(130, u'x')));
    EXPECT_EQ(0, Read(u"PlotB", id));
    ASSERT_TRUE(ddm::SetPrinterRUXID(u"PlotB", std::u16string(129, u'x')));
    EXPECT_EQ(1, Read(u"PlotB", id));
    EXPECT_EQ(129u, id.size());
}

TEST_P(PrinterIdentityTest, PortOnlyAndPrintersThatDoNotOpen) {
    std::u16string id = u"keep", port = u"keep";
    EXPECT_EQ(0, ddm::PrinterIdentity(u"PlotB", id, port, 2));
    EXPECT_EQ(u"IP_127.0.0.1_9101", port);
    EXPECT_EQ(u"keep", id);  // mode 2 never writes
    EXPECT_EQ(0, Read(u"PlotB", id));

    port = u"keep";
    id.clear();
    EXPECT_EQ(static_cast<int32_t>(ERROR_INVALID_PRINTER_NAME), ddm::PrinterIdentity(u"NoSuchQueue", id, port, 0));
    EXPECT_EQ(u"", id);
    EXPECT_EQ(u"keep", port);
    // A connection has no driver-data key here and its server is not reached.
    EXPECT_FALSE(ddm::SetPrinterRUXID(u"\\\\server\\PlotA", kIdA));
}

INSTANTIATE_TEST_SUITE_P(Backends, PrinterIdentityTest, ::testing::Values(Backend::Store, Backend::Cups),
                         [](const auto& info) { return info.param == Backend::Cups ? "Cups" : "Store"; });

TEST(MakeIdFromName, NameDerivedIdIgnoresCase) {
    EXPECT_EQ(u"{O4F41A848514162050E3D68C1A7ABB441DCI}", ddm::MakeIdFromName(u"abc"));
    EXPECT_EQ(u"{O4F41A848514162050E3D68C1A7ABB441DCI}", ddm::MakeIdFromName(u"ABC"));
    const std::u16string id = ddm::MakeIdFromName(u"\\\\server\\Plot 500");
    EXPECT_EQ(38u, id.size());
    EXPECT_EQ(u'{', id.front());
    EXPECT_EQ(u'}', id.back());
    EXPECT_NE(id, ddm::MakeIdFromName(u"\\\\server\\Plot 501"));
}

}  // namespace
