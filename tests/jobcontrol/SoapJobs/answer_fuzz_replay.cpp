// The receive halves' fuzz harness run on a fixed set of inputs: every
// sample as the answer of every shape, bare and over HTTP, and reproducible
// mutations of them (flipped bytes, cuts, a stretch repeated elsewhere), so
// that the sanitizers look at the receive halves' error paths every run.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "jobcontrol_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace qvjc::test {
namespace {

void Answer(const std::string& s) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

TEST(JobControlAnswerFuzz, MutationsOfTheSamples) {
    const char* files[] = {"start-session-response.xml", "multiref-session-list.xml", "getdata-response.xml",
                           "fault-xpath-error.xml", "deliver-event-derived.xml"};
    // A leading blank picks the harness's answer shape (its value modulo 5).
    const char shapes[] = {'\n', '\v', ' ', '\r', '\t'};
    std::mt19937 rng(20261228);
    for (const char* file : files) {
        const std::string xml = Sample(file);
        const std::string http = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                                 std::to_string(xml.size() + 1) + "\r\n\r\n";
        for (const char shape : shapes) {
            const std::string seed = shape + xml;
            Answer(seed);
            Answer(std::string(1, shape) + http + seed);
            for (int i = 0; i < 300; ++i) {
                std::string m = seed;
                switch (i % 3) {
                case 0:
                    for (int k = 0; k < 1 + int(rng() % 4); ++k)
                        m[1 + rng() % (m.size() - 1)] ^= static_cast<char>(1 << (rng() % 8));
                    break;
                case 1:
                    m.resize(1 + rng() % (m.size() - 1));
                    break;
                default: {
                    const size_t from = 1 + rng() % (m.size() - 1), n = rng() % 64;
                    m.insert(1 + rng() % (m.size() - 1), m.substr(from, n));
                    break;
                }
                }
                Answer(m);
            }
        }
    }
}

}  // namespace
}  // namespace qvjc::test
