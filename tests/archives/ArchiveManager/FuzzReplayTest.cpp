// The fuzz harness run by CI on a fixed set of inputs: a valid archive and
// thousands of reproducible mutations of it (flipped bytes, cuts, spliced
// records), so the sanitizers look at the reader's error paths every run.
#include <random>
#include "ArchiveFixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace archtest {
namespace {

// The mutations run in slices, each a test of its own so that shards share
// them out; every slice draws the whole sequence, so together they run
// exactly the same inputs as one pass would.
constexpr int kMutations = 3000;
constexpr int kSlices = 4;

class FuzzReplayTest : public ArchiveTest, public ::testing::WithParamInterface<int> {};

TEST_P(FuzzReplayTest, MutationsOfAValidArchive) {
    const int slice = GetParam();
    const int first = slice * kMutations / kSlices, last = (slice + 1) * kMutations / kSlices;
    auto zip = NewZip();
    WriteZip(zip.get(), Path("seed.zip"), {{"a.txt", "alpha alpha alpha"}, {"sub\\b.bin", std::string(4000, 'b')}, {"c", "c"}});
    const std::string seed = qv::test::ReadFile(Path("seed.zip"));
    ASSERT_FALSE(seed.empty());
    auto run = [](const std::string& s) { LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size()); };
    if (slice == 0) {
        run(seed);
        run("");
    }
    std::mt19937 rng(20240601);
    for (int i = 0; i < last; ++i) {
        std::string m = seed;
        switch (i % 4) {
        case 0:  // a few flipped bytes
            for (int k = 0; k < 1 + int(rng() % 4); ++k) m[rng() % m.size()] ^= char(1 << (rng() % 8));
            break;
        case 1:  // cut short
            m.resize(rng() % m.size());
            break;
        case 2: {  // a 16-bit or 32-bit field overwritten with an extreme value
            size_t at = rng() % (m.size() - 4);
            uint32_t v = (rng() % 2) ? 0xFFFFFFFFu : uint32_t(rng());
            for (int k = 0; k < 4; ++k) m[at + k] = char(v >> (8 * k));
            break;
        }
        default: {  // a piece repeated elsewhere
            size_t from = rng() % m.size(), len = 1 + rng() % 64, to = rng() % m.size();
            m.insert(to, m.substr(from, len));
        }
        }
        if (i >= first) run(m);
    }
    SUCCEED();
}

INSTANTIATE_TEST_SUITE_P(Slices, FuzzReplayTest, ::testing::Range(0, kSlices));

}  // namespace
}  // namespace archtest
