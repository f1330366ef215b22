// libFuzzer harness of the HTTP response reader: the input is an answer,
// fed in pieces whose size the first byte picks, then the connection ends.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include "HttpResponseParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    size_t step = data[0] % 64 + 1;
    const char* text = reinterpret_cast<const char*>(data + 1);
    size_t n = size - 1;
    HTTP::ResponseParser whole, pieces;
    whole.Feed(text, n);
    whole.End();
    for (size_t i = 0; i < n && !pieces.complete(); i += step) pieces.Feed(text + i, std::min(step, n - i));
    pieces.End();
    // However the bytes arrive, the reader comes to the same answer.
    if (whole.ok() != pieces.ok() || (whole.ok() && (whole.body() != pieces.body() || whole.status() != pieces.status())))
        std::abort();
    if (whole.ok() && whole.framing() == HTTP::ResponseParser::Framing::kLength && whole.Header("Content-Encoding").empty() &&
        whole.body().size() > n)
        std::abort();
    return 0;
}
