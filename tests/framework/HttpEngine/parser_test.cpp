// The response reader: well-formed answers in every framing, fed whole and
// byte by byte, and a table of malformed answers.
#include <zlib.h>
#include <gtest/gtest.h>
#include <chrono>
#include <cstdio>
#include "HttpResponseParser.h"

namespace {

// A copy of what the parser holds when feeding stops, so that tests can look at it after the
// parser inside Parse() is gone.
struct Result {
    bool complete;
    bool ok;
    int status;
    std::string body, header, trailer;
};

// Feeds the answer in pieces of `step` bytes, then (when asked) ends the connection.
Result Parse(const std::string& answer, size_t step, bool end) {
    HTTP::ResponseParser p;
    // Feeding stops as soon as the parser is complete. With "Content-Length: 2" and "hello", step
    // 1 never hands over "llo", while one whole piece does, and the parser itself must then drop
    // it. The step must not be 0, or a non-empty answer would loop for ever.
    for (size_t i = 0; i < answer.size() && !p.complete(); i += step) p.Feed(answer.data() + i, std::min(step, answer.size() - i));
    if (end) p.End();
    return {p.complete(), p.ok(), p.status(), p.body(), p.header(), p.trailer()};
}

std::string Gzip(const std::string& s) {
    z_stream z{};
    // 15 is zlib's largest window, and the added 16 asks for a gzip header and trailer instead of
    // zlib's own wrapper.
    deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // The 64 spare bytes leave room for the gzip wrapper when the text is tiny: the 11 bytes of
    // "zipped text" get a 75-byte buffer.
    std::string out(s.size() + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
    z.avail_in = static_cast<uInt>(s.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // Z_FINISH ends the stream in this single call, which relies on the whole output fitting into
    // the buffer.
    deflate(&z, Z_FINISH);
    // Cuts off the unused room, so that a Content-Length built from size() counts only compressed
    // bytes.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TEST(ResponseParser, FramingsWholeAndByteByByte) {
    std::string gz = Gzip("zipped text");
    struct Case {
        const char* name;
        std::string answer;
        bool needsEnd;  // complete only once the connection ends
        int status;
        std::string body;
        std::string trailer;
    } cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, 200, "hello", ""},
        {"length, extra bytes ignored", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhello", false, 200, "he", ""},
        {"lower-case length", "HTTP/1.1 200 OK\r\ncontent-length: 3\r\n\r\nabc", false, 200, "abc", ""},
        {"chunked with extension and trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nHello\r\n6;name=value\r\n world\r\n0\r\nX-T: 1\r\n\r\n",
         false, 200, "Hello world", "X-T: 1\r\n"},
        {"chunked, upper-case hex", "HTTP/1.1 200 OK\r\ntransfer-encoding: Chunked\r\n\r\nA\r\n0123456789\r\n0\r\n\r\n", false,
         200, "0123456789", ""},
        {"to the end of the connection", "HTTP/1.0 200 OK\r\ncontent-type: text/html\r\n\r\n<html>all</html>", true, 200,
         "<html>all</html>", ""},
        {"binary with zero bytes", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n" + std::string("\0a\0b", 4), false, 200,
         std::string("\0a\0b", 4), ""},
        {"gzip", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(gz.size()) + "\r\n\r\n" + gz,
         false, 200, "zipped text", ""},
        {"no content", "HTTP/1.1 204 No Content\r\n\r\n", false, 204, "", ""},
        {"interim answer first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false, 200, "ok", ""},
        {"bare line feeds", "HTTP/1.0 404 Not Found\nContent-Length: 2\n\nno", false, 404, "no", ""},
    };
    for (const Case& c : cases) {
        // Step 7 lets pieces end at odd places, such as between a line's CR and LF or partway
        // through a header name.
        for (size_t step : {c.answer.size(), size_t(1), size_t(7)}) {
            // Without End() first, the parser has to find the end of the answer by itself. Only
            // the case framed by the connection's end may still be incomplete here, and it is then
            // parsed afresh with End().
            Result r = Parse(c.answer, step, false);
            EXPECT_EQ(!c.needsEnd, r.complete) << c.name << " step " << step;
            if (c.needsEnd) r = Parse(c.answer, step, true);
            ASSERT_TRUE(r.ok) << c.name << " step " << step;
            EXPECT_EQ(c.status, r.status) << c.name;
            EXPECT_EQ(c.body, r.body) << c.name << " step " << step;
            EXPECT_EQ(c.trailer, r.trailer) << c.name;
        }
    }
    // The head as the engine keeps it: with a length up to the blank line,
    // chunked up to the last header line.
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", Parse(cases[0].answer, 3, false).header);
    // cases[0], [3] and [7] are picked by position, so a new row belongs after them or these
    // indexes must move. Neither the chunk size lines nor the trailer may show up in this head.
    EXPECT_EQ("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n", Parse(cases[3].answer, 3, false).header);
    HTTP::ResponseParser p;
    p.Feed(cases[7].answer.data(), cases[7].answer.size());
    // The answer spells the name "Content-Encoding", so this lookup has to ignore case.
    EXPECT_EQ("gzip", p.Header("CONTENT-ENCODING"));
}

TEST(ResponseParser, MalformedAnswersFail) {
    struct Case {
        const char* name;
        std::string answer;
    } cases[] = {
        {"not HTTP", "SMTP ready\r\n\r\n"},
        {"no status code", "HTTP/1.1 OK\r\n\r\n"},
        {"letters in the status", "HTTP/1.1 2x0 OK\r\n\r\n"},
        {"bad length", "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n"},
        {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n"},
        {"huge length", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n"},
        {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n"},
        {"chunk without its line end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcX0\r\n\r\n"},
        {"huge chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFFFF\r\n"},
        {"chunked cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nHel"},
        {"head cut short", "HTTP/1.1 200 OK\r\nContent-"},
        {"gzip that is not", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 4\r\n\r\nabcd"},
        {"unknown coding", "HTTP/1.1 200 OK\r\nContent-Encoding: br\r\nContent-Length: 1\r\n\r\nx"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        // The max keeps the step at 1 for the empty answer. Its feeding loop does not run at all,
        // so End() alone must turn it into a failure.
        for (size_t step : {std::max<size_t>(c.answer.size(), 1), size_t(1)}) {
            // The connection is ended here because an answer cut short, such as 3 bytes of a
            // 5-byte chunk, is only wrong once no more can come.
            Result r = Parse(c.answer, step, true);
            EXPECT_TRUE(r.complete) << c.name;
            EXPECT_FALSE(r.ok) << c.name << " step " << step;
        }
    }
    // A head that never ends is given up at a limit, not read for ever.
    HTTP::ResponseParser p;
    // 2 MiB with no line end. End() is not called, so only the parser's own limit can complete it.
    std::string endless = "HTTP/1.1 200 OK\r\n" + std::string(2 << 20, 'x');
    p.Feed(endless.data(), endless.size());
    EXPECT_TRUE(p.complete());
    EXPECT_FALSE(p.ok());
}

// Chunks of many sizes, read in pieces that end anywhere: in a size line,
// in a line end, in the data or in the trailer.
TEST(ResponseParser, ChunkedBodyWhateverTheReadsAre) {
    std::string answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", expect;
    const size_t kSizes[] = {1, 2, 15, 16, 17, 255, 4096, 7999, 8000, 8192, 9000, 65536, 3};
    for (size_t n : kSizes) {
        char size[32];
        // Odd sizes are written in lower-case hex, even ones in upper case with an extension: 15
        // gives "f", 16 gives "10;ext=1", and 8000 gives "1F40;ext=1".
        snprintf(size, sizeof size, n % 2 ? "%zx" : "%zX;ext=1", n);
        std::string data(n, '\0');
        // The letter follows the offset in the whole body, not in the chunk: the third chunk
        // starts at offset 3, with 'd'. Bytes lost or swapped at a chunk's edge thus show up.
        // expect must grow only after this loop, as its size is the base.
        for (size_t i = 0; i < n; ++i) data[i] = static_cast<char>('a' + (expect.size() + i) % 26);
        answer += std::string(size) + "\r\n" + data + "\r\n";
        expect += data;
    }
    answer += "0\r\nX-End: 1\r\n\r\n";
    for (size_t step : {size_t(1), size_t(2), size_t(5), size_t(8191), size_t(8192), size_t(10000), answer.size()}) {
        Result r = Parse(answer, step, false);
        ASSERT_TRUE(r.ok) << "step " << step;
        EXPECT_EQ(expect, r.body) << "step " << step;
        EXPECT_EQ("X-End: 1\r\n", r.trailer) << "step " << step;
    }
}

TEST(ResponseParser, ReadingIsLinearInTheBodySize) {
    // 4 MB in 1-byte chunks fed 100 bytes at a time: quadratic rescanning
    // would take minutes, a linear reader well under the limit.
    std::string answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    std::string expect;
    for (int i = 0; i < 400000; ++i) {
        // Each chunk takes 6 bytes to carry 1. As 100 is not a multiple of 6, the pieces end at
        // changing places within a chunk.
        answer += "1\r\nx\r\n";
        expect += 'x';
    }
    answer += "0\r\n\r\n";
    // The clock starts once the answer is built, so only the parsing is timed.
    auto t0 = std::chrono::steady_clock::now();
    Result r = Parse(answer, 100, false);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(expect, r.body);
    EXPECT_LT(ms, 20000);
}

// Bytes are held once and only up to the cap: a chunk's bytes join the body
// as they come, interim heads go as they end, and a body (also once decoded)
// past the cap fails as too large.
TEST(ResponseParser, HeldOnceAndCapped) {
    HTTP::ResponseParser p;
    p.SetMaxBody(4096);
    // The chunk size 800 is hex, 2048 bytes, which is within the cap of 4096.
    std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n800\r\n";
    p.Feed(head.data(), head.size());
    std::string part(1000, 'x');
    // Only 1000 of the chunk's 2048 bytes have come, so the answer is unfinished, yet those bytes
    // must already be in the body.
    EXPECT_FALSE(p.Feed(part.data(), part.size()));
    EXPECT_EQ(part, p.body());
    EXPECT_LT(p.held(), size_t(8192));

    p.Reset();  // the cap stays
    std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
    // Each interim answer is whole and valid by itself, so it is their endless number that must be
    // refused. That is not a body past the cap, hence tooLarge() stays false.
    for (int i = 0; i < 50000 && !p.complete(); ++i) p.Feed(interim.data(), interim.size());
    EXPECT_TRUE(p.complete());
    EXPECT_FALSE(p.ok());
    EXPECT_FALSE(p.tooLarge());
    EXPECT_LT(p.held(), size_t(2) << 20);

    // The first four reach 4097, one past the cap: as a length, as hex 1001, as 2048 + 2049 over
    // two chunks, and as plain bytes up to the connection's end. The gzip one is small as sent and
    // passes the cap only when decoded to 8192.
    const std::string kTooLarge[] = {
        "HTTP/1.1 200 OK\r\nContent-Length: 4097\r\n\r\n",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1001\r\n",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n800\r\n" + std::string(2048, 'a') + "\r\n801\r\n",
        "HTTP/1.0 200 OK\r\n\r\n" + std::string(4097, 'a'),
        "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(Gzip(std::string(8192, 'z')).size()) +
            "\r\n\r\n" + Gzip(std::string(8192, 'z')),
    };
    for (const std::string& answer : kTooLarge) {
        // One parser serves all the answers, so Reset() must clear the last verdict while keeping
        // the cap.
        p.Reset();
        p.Feed(answer.data(), answer.size());
        p.End();
        EXPECT_FALSE(p.ok()) << answer.substr(0, 60);
        // ok() alone would prove little: the first two answers carry no body and would fail as cut
        // short even without a cap.
        EXPECT_TRUE(p.tooLarge()) << answer.substr(0, 60);
    }
}

}  // namespace
