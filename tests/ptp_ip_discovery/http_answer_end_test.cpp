/*
 * Table tests for two checks on the bytes of an HTTP answer received so far: whether the answer is
 * already whole, by its Content-Length or by chunks up to the last one and its empty line, and
 * whether only the closing of the connection can end it. Each row names a case, gives the bytes
 * and both expected results, and the one parameterised test runs every row through both checks.
 */
#include <gtest/gtest.h>

#include <string>

#include "ptp_ip/http_answer_end.h"

namespace {

// One row: a label printed on failure, the bytes received so far, and the expected result of each
// check.
struct AnswerCase {
    const char* what;
    std::string received;
    bool complete;
    bool endsOnlyAtClose = false;  // has a body, states no length or chunks that can be read
};

class HttpAnswerEnd : public testing::TestWithParam<AnswerCase> {};

// In every row at most one of the two expectations is true, so an answer that is whole never also
// counts as ending only at the close.
TEST_P(HttpAnswerEnd, TellsWhetherTheAnswerIsWhole) {
    const AnswerCase& c = GetParam();
    EXPECT_EQ(httpAnswerComplete(c.received), c.complete) << c.what;
    EXPECT_EQ(httpAnswerEndsOnlyAtClose(c.received), c.endsOnlyAtClose) << c.what;
}

// The status line that every row except the empty one starts with.
const std::string kOk = "HTTP/1.1 200 OK\r\n";

// The rows show the rules. A length that is not a number, or has too many digits, counts as no
// length, so a body after it ends only at the close. With no body yet, nothing is claimed. A
// header name counts only at the start of a line. Chunked encoding wins over a Content-Length. A
// chunk size that is not hexadecimal, or is far beyond what arrived, never makes the answer whole.
INSTANTIATE_TEST_SUITE_P(
    Table, HttpAnswerEnd,
    testing::Values(
        AnswerCase{"nothing yet", "", false},
        AnswerCase{"headers not finished", kOk + "Content-Length: 0\r\n", false},
        AnswerCase{"empty body by length", kOk + "Content-Length: 0\r\n\r\n", true},
        AnswerCase{"body short of its length", kOk + "Content-Length: 5\r\n\r\nabcd", false},
        AnswerCase{"body of its length", kOk + "Content-Length: 5\r\n\r\nabcde", true},
        AnswerCase{"header name in any case, blanks around the value",
                   kOk + "content-LENGTH:  3 \r\n\r\nabc", true},
        AnswerCase{"length not a number", kOk + "Content-Length: 3x\r\n\r\nabc", false, true},
        AnswerCase{"length of more digits than any answer",
                   kOk + "Content-Length: 1000000000000000000000\r\n\r\nabc", false, true},
        AnswerCase{"neither length nor chunks: ends at the close", kOk + "\r\n<root/>", false,
                   true},
        AnswerCase{"neither length nor chunks, no body yet", kOk + "Connection: keep-alive\r\n\r\n",
                   false},
        AnswerCase{"a body before the headers end", kOk + "Connection: keep-alive\r\n<root/>",
                   false},
        AnswerCase{"a header value that only mentions the length",
                   kOk + "X-Note: Content-Length: 0\r\n\r\n", false},
        AnswerCase{
            "chunks up to the last one",
            kOk + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\nA\r\n0123456789\r\n0\r\n\r\n",
            true},
        AnswerCase{"chunked before a Content-Length",
                   kOk + "Content-Length: 1\r\nTransfer-Encoding: Chunked\r\n\r\n1\r\na\r\n",
                   false},
        AnswerCase{"last chunk without its empty line",
                   kOk + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n", false},
        AnswerCase{"chunk data short", kOk + "Transfer-Encoding: chunked\r\n\r\n5\r\nabc", false},
        AnswerCase{"chunk extension and trailer",
                   kOk + "Transfer-Encoding: chunked\r\n\r\n2;x=y\r\nab\r\n0\r\nT: 1\r\n\r\n",
                   true},
        AnswerCase{"trailer not finished", kOk + "Transfer-Encoding: chunked\r\n\r\n0\r\nT: 1\r\n",
                   false},
        AnswerCase{"chunk size not hexadecimal",
                   kOk + "Transfer-Encoding: chunked\r\n\r\nzz\r\n0\r\n\r\n", false},
        AnswerCase{"a chunk far larger than what arrived",
                   kOk + "Transfer-Encoding: chunked\r\n\r\nffffffffffff\r\nab", false}));

}  // namespace
