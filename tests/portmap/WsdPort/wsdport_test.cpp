// The WSD port lookup, loaded by name the way its callers load it.
#include <gtest/gtest.h>
#include "base/strconv.h"
#include "fs/fs.h"
#include "qvtest.h"
#include "spool/spool.h"

namespace {

typedef BOOL (*GetAddressFn)(LPCWSTR, LPWSTR, int);

class WsdPortTest : public qv::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        module_ = LoadLibraryW(u"qvWsdPort.dll");
        ASSERT_NE(nullptr, module_) << qv::fs::LastLoadError();
        fn_ = reinterpret_cast<GetAddressFn>(GetProcAddress(module_, "GetPrinterPortIPAddress"));
        ASSERT_NE(nullptr, fn_);
        ASSERT_EQ(0u, qv::spool::StoreAddWsdPort(u"WSD-plot", {u"10.0.0.7"}));
        ASSERT_EQ(0u, qv::spool::StoreAddWsdPort(u"WSD-dual", {u"10.0.0.8", u"fe80::8"}));
        ASSERT_EQ(0u, qv::spool::StoreAddWsdPort(u"wsd-lower", {u"10.0.0.9"}));
        ASSERT_EQ(0u, qv::spool::StoreAddWsdPort(u"WSD-long", {std::u16string(300, u'a')}));
    }
    HMODULE module_ = nullptr;
    GetAddressFn fn_ = nullptr;
};

TEST_F(WsdPortTest, Lookups) {
    struct Case { const char16_t* port; int count; BOOL result; std::u16string text; } cases[] = {
        {u"WSD-plot", 260, 1, u"10.0.0.7"},
        {u"WSD-dual", 260, 1, u"fe80::8"},        // a list answers its last address
        {u"WSD-plot", 1, 1, u""},                 // room for the terminator only
        {u"WSD-plot", 5, 1, u"10.0"},             // cut to the buffer
        {u"WSD-long", 260, 1, std::u16string(259, u'a')},
        {u"wsd-lower", 260, 0, u""},              // the prefix is case-sensitive
        {u"WSD-none", 260, 0, u""},
        {u"IP_10.0.0.7", 260, 0, u""},
    };
    for (const auto& c : cases) {
        std::u16string buf(261, u'x');
        EXPECT_EQ(c.result, fn_(c.port, buf.data(), c.count)) << qv::ToUtf8(c.port) << " " << c.count;
        EXPECT_EQ(c.text, std::u16string(buf.c_str())) << qv::ToUtf8(c.port);
        // The whole given count is zero-filled beyond the text; nothing after it is touched.
        for (int i = static_cast<int>(c.text.size()); i < c.count; ++i) ASSERT_EQ(0, buf[static_cast<size_t>(i)]);
        EXPECT_EQ(u'x', buf[static_cast<size_t>(c.count)]);
    }
}

TEST_F(WsdPortTest, BadArguments) {
    WCHAR buf[8];
    SetLastError(0);
    EXPECT_EQ(0, fn_(nullptr, buf, 8));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
    SetLastError(0);
    EXPECT_EQ(0, fn_(u"WSD-plot", nullptr, 8));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
    SetLastError(0);
    EXPECT_EQ(0, fn_(u"WSD-plot", buf, 0));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
}

}  // namespace
