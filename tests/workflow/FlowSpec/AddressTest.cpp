// The one split of a service address into device name, connection type and
// device address, shared by the description and the workflow service.
#include <gtest/gtest.h>
#include "ServiceAddress.h"
#include "base/strconv.h"

namespace {

TEST(ServiceAddressTest, SplitsAtTheFirstTwoSlashesOnly) {
    struct Case {
        const char16_t *text, *name, *type, *address;
    } cases[] = {
        {u"QV5X/NET/10.0.0.1", u"QV5X", u"NET", u"10.0.0.1"},
        {u"QV5X/NET/http://10.0.0.1/ipp/print", u"QV5X", u"NET", u"http://10.0.0.1/ipp/print"},
        {u"QV5X/NET/a//b/", u"QV5X", u"NET", u"a//b/"},
        {u"QV5X//10.0.0.1", u"QV5X", u"", u"10.0.0.1"},
        {u"/NET/10.0.0.1", u"", u"NET", u"10.0.0.1"},
        {u"QV5X/NET/", u"QV5X", u"NET", u""},
        {u"QV5X/NET", u"QV5X", u"NET", u""},
        {u"QV5X", u"QV5X", u"", u""},
        {u"", u"", u"", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qv::ToUtf8(c.text));
        auto split = workflow::SplitServiceAddress(c.text);
        EXPECT_EQ(c.name, split.deviceName);
        EXPECT_EQ(c.type, split.connectionType);
        EXPECT_EQ(c.address, split.deviceAddress);
        // Whatever was split with all three fields joins back to the same text.
        std::u16string_view text(c.text);
        if (text.find(u'/', text.find(u'/') + 1) != std::u16string_view::npos) {
            EXPECT_EQ(c.text, workflow::JoinServiceAddress(split));
        }
    }
}

TEST(ServiceAddressTest, AnUrnSplitsAtItsFirstSlashAndJoinsBack) {
    struct Case {
        const char16_t *text, *id, *address;
    } cases[] = {
        {u"urn:svc/QV5X/NET/http://10.0.0.1/a", u"urn:svc", u"QV5X/NET/http://10.0.0.1/a"},
        {u"urn:svc/", u"urn:svc", u""},
        {u"/QV5X/NET/1", u"", u"QV5X/NET/1"},
        {u"urn:svc", u"urn:svc", u""},
        {u"", u"", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qv::ToUtf8(c.text));
        auto split = workflow::SplitServiceUrn(c.text);
        EXPECT_EQ(c.id, split.serviceId);
        EXPECT_EQ(c.address, split.serviceAddress);
        if (std::u16string_view(c.text).find(u'/') != std::u16string_view::npos) {
            EXPECT_EQ(c.text, workflow::JoinServiceUrn(split.serviceId, split.serviceAddress));
        }
    }
    EXPECT_EQ(u"urn:svc/QV5X/NET/10.0.0.1",
              workflow::JoinServiceUrn(u"urn:svc", workflow::JoinServiceAddress({u"QV5X", u"NET", u"10.0.0.1"})));
}

}  // namespace
