// Tickets and accessors are registered "Free": several threads calling one
// object each see it whole, one call after another.
#include <atomic>
#include <thread>
#include <vector>

#include "ticket_fixture.h"

using namespace tt;

namespace {

class Concurrency : public TicketTest {
protected:
    static constexpr int kThreads = 4;
    static constexpr int kRounds = 150;

    // Runs body(thread, round) on kThreads threads at once; the number of
    // calls that went wrong.
    template <class F> int OnThreads(F body) {
        std::atomic<int> wrong{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int k = 0; k < kThreads; ++k)
            threads.emplace_back([&, k] {
                while (!go) std::this_thread::yield();
                for (int i = 0; i < kRounds; ++i)
                    if (!body(k, i)) ++wrong;
            });
        go = true;
        for (auto& t : threads) t.join();
        return wrong;
    }
};

const std::u16string kDocs[] = {u"<doc>0</doc>", u"<doc>1</doc>", u"<doc>2</doc>", u"<doc>3</doc>"};

// The text holds exactly one of the documents written (the DOM may add a declaration).
bool OneOfTheDocs(const std::u16string& text) {
    int found = 0;
    for (const auto& d : kDocs) found += text.find(d) != std::u16string::npos;
    return found == 1;
}

TEST_F(Concurrency, ThreadsShareOneTicket) {
    auto t = NewTicket();
    ASSERT_TRUE(t);
    ASSERT_EQ(S_OK, t->put_xml(Bstr(kDocs[0])));
    int wrong = OnThreads([&](int k, int i) {
        // Writes, reads and switches between text and DOM interleave.
        switch ((k + i) % 4) {
            case 0: return t->put_xml(Bstr(kDocs[k])) == S_OK;
            case 1: return t->put_type(i % 2 ? XMLTYPE_DOM : XMLTYPE_STREAM) == S_OK;
            case 2: {
                Bstr hash;
                return t->get_hash(hash.put()) == S_OK && hash.str().size() == 59;
            }
            default: {
                Bstr xml;
                return t->get_xml(xml.put()) == S_OK && OneOfTheDocs(xml.str());
            }
        }
    });
    EXPECT_EQ(0, wrong);
    EXPECT_TRUE(OneOfTheDocs(Xml(t.get())));
}

TEST_F(Concurrency, ThreadsShareOneAccessor) {
    auto acc = NewAccessor();
    ASSERT_TRUE(acc);
    ASSERT_EQ(S_OK, acc->LoadXML(Bstr(u"<r><n>0</n><m/></r>")));
    int wrong = OnThreads([&](int k, int i) {
        std::u16string value = std::u16string(1, static_cast<char16_t>(u'0' + k));
        switch ((k + i) % 3) {
            case 0: return acc->XMLSet(Bstr(u"/r/n"), Bstr(value), 0) == S_OK;
            case 1: {
                // Moves the context and reads relative to it.
                if (acc->XMLSetContext(Bstr(u"/r")) != S_OK) return false;
                Bstr out;
                HRESULT hr = acc->XMLGet(Bstr(u"n"), 0, out.put());
                return hr == S_OK && out.str().size() == 1 && out.str()[0] >= u'0' && out.str()[0] < u'0' + kThreads;
            }
            default: {
                Bstr out;
                return acc->XMLGet(Bstr(u"/r/m"), 8, out.put()) == S_OK && out.str() == u"<m/>";
            }
        }
    });
    EXPECT_EQ(0, wrong);
}

}  // namespace
