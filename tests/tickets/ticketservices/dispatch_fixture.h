// Helpers of the dispatcher tests: the dispatcher by ProgID and its
// registry file, and the fixture of the runs through a real handler.
#pragma once
#include <fstream>
#include <sstream>
#include "ticket_fixture.h"
#include "qvtest.h"

namespace dt {

inline qv::ComPtr<IXMLDispatcher> NewDispatcher() { return tt::Make<IXMLDispatcher>(VIPROGID_XMLDispatcher); }

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::u16string HandlerList(IXMLDispatcher* d) {
    tt::Bstr b;
    EXPECT_EQ(S_OK, d->get_handlerList(b.put()));
    return b.str();
}

inline std::u16string Info(IXMLDispatcher* d, const std::u16string& id) {
    tt::Bstr b;
    tt::Bstr bid(id);
    EXPECT_EQ(S_OK, d->GetHandlerInfo(bid, b.put()));
    return b.str();
}

inline HRESULT Register(IXMLDispatcher* d, const std::u16string& id, const std::u16string& progId, LONG options) {
    tt::Bstr bid(id), bp(progId);
    return d->RegisterHandler(bid, bp, options);
}

inline HRESULT Unregister(IXMLDispatcher* d, const std::u16string& id) {
    tt::Bstr bid(id);
    return d->UnregisterHandler(bid);
}

// A dispatcher (d_) over the test handler's module, with the cache on.
class DispatchTest : public tt::TicketTest {
protected:
    void SetUp() override {
        TicketTest::SetUp();
        ASSERT_TRUE(qv::test::RegisterModule("qvliZivXml"));
        ASSERT_TRUE(qv::test::RegisterModule("qvtestDispatchHandler"));
        auto cache = NewCache();
        ASSERT_TRUE(cache);
        cache->put_active(VARIANT_TRUE);
        d_ = NewDispatcher();
        ASSERT_TRUE(d_);
    }
    void TearDown() override {
        d_.reset();
        TicketTest::TearDown();
    }
    qv::ComPtr<IXMLDispatcher> d_;
};

inline size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace dt
