// The archive URL fuzz harness run on a fixed set of inputs: URLs of the
// handler's forms and reproducible mutations of them (flipped bits, cuts,
// a stretch repeated elsewhere), so that every build runs its checks.
#include <gtest/gtest.h>

#include <random>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void Url(const std::u16string& text) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(text.data()), text.size() * sizeof(char16_t));
}

TEST(ArchiveUrlFuzz, MutationsOfHandlerUrls) {
    const std::u16string seeds[] = {u"qvpuzip:///ui/pages.zip/main/index.html?mode=full&x=1",
                                    u"qvpuzip:%2e%2e/x", u"qvpuzip://host/a/../b/./c.js", u"/..",
                                    u"qvpuzip:/a%20b/%E2%82%AC.css" + std::u16string(1, 0) + u"../x.png", u"qvpuzip:/a:token/b.htc"};
    std::mt19937 rng(20261228);
    for (const std::u16string& seed : seeds) {
        Url(seed);
        for (int i = 0; i < 2000; ++i) {
            std::u16string m = seed;
            switch (i % 3) {
            case 0:
                for (int k = 0; k < 1 + int(rng() % 3); ++k) m[rng() % m.size()] ^= static_cast<char16_t>(1 << (rng() % 16));
                break;
            case 1:
                m.resize(rng() % m.size());
                break;
            default:
                m.insert(rng() % m.size(), m.substr(rng() % m.size(), rng() % 16));
                break;
            }
            Url(m);
        }
    }
}

}  // namespace
