// What the bytes and the end of one read say of the containers in it: a skipped container being
// truthful, and a container of this transaction's that may begin inside skipped bytes.
#include <gtest/gtest.h>

#include <vector>

#include "ptp_usb/PtpContainer.h"

namespace ptp_usb_test {
namespace {

using namespace ptp_usb::container;
using Bytes = std::vector<uint8_t>;

// Transaction id of this test's own transaction; every header the rows write with it counts as
// ours, and any other id as another transaction's.
constexpr uint32_t kOwn = 9;
constexpr uint16_t kGetObject = 0x1009;
// Pairs our id with the GetObject code, so a data container counts as ours only when both match,
// as the row with another operation's code shows.
const Own kOwnOp{kOwn, kGetObject};

// `size` bytes of no container, with the headers put at their offsets.
Bytes Read(size_t size, std::vector<std::pair<size_t, Header>> headers) {
    // Every byte that no header overwrites stays 0xEE, so the only containers a judged read can
    // hold are the headers each row places.
    Bytes bytes(size, 0xEE);
    for (const auto& [at, h] : headers) {
        // Only the header is written, so a length such as 112 claims payload bytes that remain
        // 0xEE filler.
        writeHeader(bytes.data() + at, h.length, h.type, h.code, h.transactionId);
    }
    return bytes;
}

TEST(ContainerJudgement, ATruthfulContainerFillsEachReadOrEndsWhereItSays) {
    struct Row {
        int32_t got, ask;
        uint64_t left;
        bool truthful;
    };
    // Traced over the rows: a full read (got == ask) is truthful while at least got bytes were due
    // (3000, or exactly 1024). A short read is truthful only when it ends exactly where the due
    // count says (952 of 952). 600 of 952 due, 1024 with only 1000 due, and 12 bytes with nothing
    // due are all judged untruthful.
    const Row rows[] = {
        {1024, 1024, 3000, true},   // full, more due
        {952, 1024, 952, true},     // ends where it says
        {1024, 1024, 1024, true},   // ends on a whole packet with the read
        {600, 1024, 952, false},    // ends before its length
        {1024, 1024, 1000, false},  // runs past its length
        {12, 512, 0, false},        // nothing of it was due
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.got << " of " << r.ask << ", " << r.left << " due");
        EXPECT_EQ(fitsTruthful(r.got, r.ask, r.left), r.truthful);
    }
}

TEST(ContainerJudgement, OurDataFitsOnlyWhereItsEndAndOurResponseDo) {
    struct Row {
        const char* name;
        Bytes bytes;
        int32_t ask;
        uint64_t left;
        uint32_t total;
        OwnFit fit;
    };
    // Worked cases: with 512 due in a 524-byte read, our data ends at offset 512, a packet
    // boundary, and the 12-byte response of id 9 there ends the read, so the fit is Answered. The
    // same read with 500 due is Refuted, as is a 600-byte read leaving 76 bytes after the
    // response, or a response of id 10. With nothing due (left 0), the read is judged by the
    // response it holds: code 0x2019 answers, code 0x0005 refutes.
    const Row rows[] = {
        {"a full read, more due", Read(1024, {}), 1024, 3000, 3000, OwnFit::Continues},
        {"a short read before its end", Read(600, {}), 1024, 3000, 3000, OwnFit::Refuted},
        {"ends with the read", Read(500, {}), 1024, 500, 500, OwnFit::Ended},
        {"whole packets, then our response ending the read",
         Read(524, {{512, {12, kResponseType, 0x2001, kOwn}}}), 1024, 512, 512, OwnFit::Answered},
        {"not whole packets, yet bytes after it",
         Read(524, {{500, {12, kResponseType, 0x2001, kOwn}}}), 1024, 500, 500, OwnFit::Refuted},
        {"whole packets, then our response with more bytes after it",
         Read(600, {{512, {12, kResponseType, 0x2001, kOwn}}}), 1024, 512, 512, OwnFit::Refuted},
        {"whole packets, then another transaction's response",
         Read(524, {{512, {12, kResponseType, 0x2001, kOwn + 1}}}), 1024, 512, 512,
         OwnFit::Refuted},
        {"ended before the read, our response in it",
         Read(16, {{0, {16, kResponseType, 0x2019, kOwn}}}), 1024, 0, 700, OwnFit::Answered},
        {"ended before the read, what is no response in it",
         Read(16, {{0, {16, kResponseType, 0x0005, kOwn}}}), 1024, 0, 700, OwnFit::Refuted},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // In every row but the last two, total equals left; only those two rows, with nothing left
        // due, give it a different value (700).
        EXPECT_EQ(fitOwnData(r.bytes.data(), static_cast<int32_t>(r.bytes.size()), r.ask, r.left,
                             r.total, kOwn),
                  r.fit);
    }
}

TEST(ContainerJudgement, OurContainerInsideSkippedBytesIsWhereAllItImpliesFits) {
    using Kind = OwnCandidate::Kind;
    struct Row {
        const char* name;
        Bytes bytes;
        int32_t ask;
        bool another;
        Kind kind;
        int32_t at;
    };
    // A candidate counts only where the read's end agrees with it. Data at 512 of length 112 ends
    // at 624, exactly the end of the 624-byte read, so it is Data at 512, yet the same header in a
    // full 1024-byte read is None. A header at 500, off a packet boundary, is None. An unknown
    // type 5 with our id is Failing at 512 even in a full read. With `another` set, the id-3 data
    // at 512 is reported as Another ahead of our response at 1012.
    const Row rows[] = {
        {"our data to the end of the read", Read(624, {{512, {112, kDataType, kGetObject, kOwn}}}),
         1024, false, Kind::Data, 512},
        {"our data ending inside a full read",
         Read(1024, {{512, {112, kDataType, kGetObject, kOwn}}}), 1024, false, Kind::None, 0},
        {"our data of another operation", Read(624, {{512, {112, kDataType, 0x1008, kOwn}}}), 1024,
         false, Kind::None, 0},
        {"our response ending the read", Read(524, {{512, {12, kResponseType, 0x2001, kOwn}}}),
         1024, false, Kind::Response, 512},
        {"our response inside a full read", Read(1024, {{512, {12, kResponseType, 0x2001, kOwn}}}),
         1024, false, Kind::None, 0},
        {"our id with an unknown type", Read(1024, {{512, {800, 5, kGetObject, kOwn}}}), 1024,
         false, Kind::Failing, 512},
        {"our id off a packet boundary", Read(624, {{500, {124, kDataType, kGetObject, kOwn}}}),
         1024, false, Kind::None, 0},
        {"another's data first, looked for",
         Read(1024,
              {{512, {900, kDataType, kGetObject, 3}}, {1012, {12, kResponseType, 0x2001, kOwn}}}),
         1024, true, Kind::Another, 512},
        {"another's data first, not looked for",
         Read(1024, {{512, {900, kDataType, kGetObject, 3}}}), 1024, false, Kind::None, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const OwnCandidate c = ownCandidateIn(r.bytes.data(), static_cast<int32_t>(r.bytes.size()),
                                              r.ask, kPacket, kOwnOp, r.another);
        EXPECT_EQ(c.kind, r.kind);
        // Offsets are compared only for a found candidate; a None result is checked by its kind
        // alone.
        if (r.kind != Kind::None) {
            EXPECT_EQ(c.at, r.at);
        }
    }
}

}  // namespace
}  // namespace ptp_usb_test
