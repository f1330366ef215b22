// One request read as its pieces arrive: the framings, the limits, and the
// same result whatever the pieces.
#include <gtest/gtest.h>
#include <string>
#include "RequestReader.h"

namespace {

using listener::RequestReader;
using Status = RequestReader::Status;

constexpr size_t kCap = 64;

struct ReadCase {
    const char* name;
    std::string request;
    Status status;
    int error;          // when failed
    std::string body;   // when done
};

std::string Post(const std::string& headers, const std::string& body) {
    return "POST /EventCallback HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n" + body;
}

const ReadCase kCases[] = {
    {"length", Post("Content-Length: 5\r\n", "hello"), Status::kDone, 0, "hello"},
    {"lower-case length", Post("content-length: 5\r\n", "hello"), Status::kDone, 0, "hello"},
    {"length with blanks", Post("CONTENT-LENGTH:   5  \r\n", "hello"), Status::kDone, 0, "hello"},
    {"bytes past the length are not the body", Post("Content-Length: 3\r\n", "hello"), Status::kDone, 0, "hel"},
    {"no length is an empty body", Post("", ""), Status::kDone, 0, ""},
    {"zero length", Post("Content-Length: 0\r\n", ""), Status::kDone, 0, ""},
    {"part of the body", Post("Content-Length: 9\r\n", "hello"), Status::kMore, 0, ""},
    {"NUL and high bytes kept", Post("Content-Length: 5\r\n", std::string("a\0\xc3\xa9z", 5)), Status::kDone, 0,
     std::string("a\0\xc3\xa9z", 5)},
    {"chunked with an extension and a trailer",
     Post("Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n6;x=1\r\n world\r\n0\r\nX-T: 1\r\n\r\n"), Status::kDone, 0,
     "hello world"},
    {"lower-case chunked", Post("transfer-encoding: Chunked\r\n", "A\r\n0123456789\r\n0\r\n\r\n"), Status::kDone, 0,
     "0123456789"},
    {"chunked waits for the last empty line", Post("Transfer-Encoding: chunked\r\n", "1\r\na\r\n0\r\n"), Status::kMore,
     0, ""},
    {"length past the cap", Post("Content-Length: 65\r\n", ""), Status::kFailed, 413, ""},
    {"huge length", Post("Content-Length: 99999999999999999999999\r\n", ""), Status::kFailed, 413, ""},
    {"chunks past the cap", Post("Transfer-Encoding: chunked\r\n", "20\r\n" + std::string(32, 'a') + "\r\n21\r\n"),
     Status::kFailed, 413, ""},
    {"huge chunk", Post("Transfer-Encoding: chunked\r\n", "FFFFFFFFFFFFFFFFFFFF\r\n"), Status::kFailed, 413, ""},
    {"chunk size not hexadecimal", Post("Transfer-Encoding: chunked\r\n", "zz\r\n"), Status::kFailed, 400, ""},
    {"chunk without its line end", Post("Transfer-Encoding: chunked\r\n", "1\r\nab\r\n"), Status::kFailed, 400, ""},
    {"both framings", Post("Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", "hello"), Status::kFailed, 400, ""},
    {"two different lengths", Post("Content-Length: 5\r\nContent-Length: 6\r\n", "hello!"), Status::kFailed, 400, ""},
    {"length not a number", Post("Content-Length: 5x\r\n", "hello"), Status::kFailed, 400, ""},
    {"other coding", Post("Transfer-Encoding: gzip\r\n", ""), Status::kFailed, 501, ""},
    {"GET", "GET /EventCallback HTTP/1.1\r\n\r\n", Status::kFailed, 405, ""},
    {"other path", "POST /other HTTP/1.1\r\nContent-Length: 1\r\n\r\nx", Status::kFailed, 404, ""},
    {"not HTTP", "hello there\r\n\r\n", Status::kFailed, 400, ""},
    {"header too long", "POST /EventCallback HTTP/1.1\r\nX: " + std::string(17000, 'a'), Status::kFailed, 431, ""},
};

Status ReadInPieces(const std::string& request, size_t piece, RequestReader* r) {
    for (size_t at = 0; at < request.size() && r->status() == Status::kMore; at += piece)
        r->Feed(std::string_view(request).substr(at, piece));
    return r->status();
}

TEST(RequestReader, ReadsEveryFramingAlikeInAnyPieces) {
    for (const ReadCase& c : kCases) {
        for (size_t piece : {size_t(1), size_t(2), size_t(7), size_t(1023), c.request.size()}) {
            RequestReader r(kCap);
            ASSERT_EQ(c.status, ReadInPieces(c.request, piece, &r)) << c.name << " in pieces of " << piece;
            if (c.status == Status::kFailed) {
                EXPECT_EQ(c.error, r.Error()) << c.name;
            }
            if (c.status == Status::kDone) {
                EXPECT_EQ(c.body, r.Body()) << c.name << " in pieces of " << piece;
            }
        }
    }
}

TEST(RequestReader, NoticesAClientWaitingToSendItsBody) {
    RequestReader r(kCap);
    r.Feed(Post("Content-Length: 5\r\nExpect: 100-continue\r\n", ""));
    EXPECT_TRUE(r.ExpectsContinue());
    EXPECT_TRUE(r.HeaderAccepted());
    EXPECT_EQ(Status::kDone, r.Feed("hello"));
    RequestReader refused(kCap);
    refused.Feed(Post("Content-Length: 500\r\nExpect: 100-continue\r\n", ""));
    EXPECT_FALSE(refused.HeaderAccepted());
}

}  // namespace
