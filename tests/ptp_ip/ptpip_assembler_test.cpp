// The pure cores that assemble the camera's bytes: answers on the command connection and packets
// on the event connection. Each case is the camera's byte stream and what must come of it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "ptp_ip/PtpIpEventAssembler.h"
#include "ptp_ip/PtpIpPacket.h"
#include "ptp_ip/PtpIpResponseAssembler.h"
#include "ptp_ip/PtpIpResult.h"

namespace {

using Bytes = std::vector<uint8_t>;
// The transaction the assembler waits for; `kTid + 1` and `kTid - 1` stand for other transactions
// in the stream.
constexpr uint32_t kTid = 7;

// Appends little-endian fields to `b`; each writer returns itself so packets chain in one
// expression.
struct W {
    Bytes b;
    W& u16(uint16_t v) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
        return *this;
    }
    W& u32(uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    // The low 32 bits go first, matching the little-endian order of the other fields.
    W& u64(uint64_t v) { return u32(uint32_t(v)).u32(uint32_t(v >> 32)); }
    W& u8v(uint8_t v) {
        b.push_back(v);
        return *this;
    }
    W& fill(size_t n, uint8_t v) {
        b.insert(b.end(), n, v);
        return *this;
    }
    W& cat(const Bytes& o) {
        b.insert(b.end(), o.begin(), o.end());
        return *this;
    }
};

// {len, type, ...}
Bytes startData(uint32_t tid, uint64_t total) {
    // Length 20 is the 8-byte header, a 4-byte transaction id and the 8-byte total; type 9.
    return W().u32(20).u32(9).u32(tid).u64(total).b;
}
Bytes data(uint32_t tid, size_t n, uint8_t v = 0xAB) {
    // Length is the 12 bytes of header and id plus `n` payload bytes of value `v`; type 10.
    return W().u32(uint32_t(12 + n)).u32(10).u32(tid).fill(n, v).b;
}
Bytes endData(uint32_t tid) {
    // Type 12 with only header and id, so its length is 12.
    return W().u32(12).u32(12).u32(tid).b;
}
Bytes response(uint16_t code, uint32_t tid, std::vector<uint32_t> params = {}) {
    W w;
    // Length 14 covers the header, the 2-byte code and the id; each parameter adds 4, so two
    // parameters give 22; type 7.
    w.u32(uint32_t(14 + 4 * params.size())).u32(7).u16(code).u32(tid);
    for (auto p : params)
        w.u32(p);
    return w.b;
}

struct Outcome {
    bool finished = false;
    int result = 0;
    int lastResponse = 0;
    Bytes data;
};

// Feeds `stream` in pieces of at most `piece` bytes, as reads would deliver it.
Outcome feed(const Bytes& stream, size_t piece, uint64_t maxData = 1u << 30) {
    // The assembler reads control packets into this caller-owned buffer of `kMaxControlPacket`
    // bytes.
    std::vector<uint8_t> scratch(ptpip::kMaxControlPacket);
    ptpip::ResponseAssembler a(kTid, scratch.data(), maxData);
    Outcome o;
    size_t at = 0;
    // The loop stops as soon as the assembler reports an end, so bytes after the answer stay
    // unread.
    while (at < stream.size() && !o.finished) {
        auto span = a.readSpan();
        // A read is bounded by the span asked for, the piece size and the bytes left; with a span
        // of 8 and pieces of 3, the header comes as 3, 3, 2.
        size_t n = std::min({span.size, piece, stream.size() - at});
        // A zero-sized read would make no progress, so each step must move at least one byte.
        EXPECT_GT(n, 0u);
        std::copy(stream.begin() + at, stream.begin() + at + n, span.data);
        at += n;
        // `consume` returns true once the response or a refusal ends the transaction.
        o.finished = a.consume(n);
    }
    o.result = a.result();
    o.lastResponse = a.lastResponseCode();
    uint64_t length = 0;
    // Yields the collected data and its length, or null when none was kept; the buffer is released
    // with `std::free`.
    uint8_t* d = a.takeData(length);
    if (d)
        o.data.assign(d, d + length);
    std::free(d);
    return o;
}

struct Case {
    const char* name;
    Bytes stream;
    bool finished;
    int result;
    // Bytes `takeData` yields, even on error: the short phase keeps its 60 bytes.
    size_t dataLength;
};

// Each case gives a stream, whether it ends, the result and the data kept. Parameters count as
// data: two parameters give 8 bytes. A response of 0x2019 ends with result 0, while other non-OK
// codes map to their own result. Length checks refuse a packet before its body is read. An
// unfinished stream keeps the bytes that arrived: 5 of the 10 announced.
std::vector<Case> cases() {
    return {
        // Start Data 0, End Data, OK with two parameters: the parameters are the data.
        {"empty data phase then parameters",
         W().cat(startData(kTid, 0)).cat(endData(kTid)).cat(response(0x2001, kTid, {5, 7})).b, true,
         0, 8},
        {"OK without anything", response(0x2001, kTid), true, 0, 0},
        // Start Data 100, Data 60, response: the phase is short.
        {"short data phase",
         W().cat(startData(kTid, 100)).cat(data(kTid, 60)).cat(response(0x2001, kTid)).b, true,
         ptpip::kDataPhaseError, 60},
        {"data beyond the total",
         W().cat(startData(kTid, 100)).cat(data(kTid, 60)).cat(data(kTid, 41)).b, true,
         ptpip::kDataPhaseError, 60},
        {"data without start data", W().cat(data(kTid, 1)).b, true, ptpip::kDataPhaseError, 0},
        {"busy", response(0x2019, kTid), true, 0, 0},
        {"access denied", response(0x200F, kTid), true, ptpip::kAccessDenied, 0},
        {"session already open", response(0x201E, kTid), true, ptpip::kSessionAlreadyOpen, 0},
        {"invalid parameter", response(0x201D, kTid), true, ptpip::kInvalidParameter, 0},
        {"vendor a102", response(0xA102, kTid), true, ptpip::kVendorA102, 0},
        {"vendor a103", response(0xA103, kTid), true, ptpip::kVendorA103, 0},
        {"vendor a105", response(0xA105, kTid), true, ptpip::kVendorA105, 0},
        {"unknown response", response(0x2002, kTid), true, ptpip::kUnknownResponse, 0},
        // Packets of other transactions are skipped, the wait goes on.
        {"other transactions skipped",
         W().cat(startData(kTid + 1, 4))
             .cat(data(kTid + 1, 4))
             .cat(response(0x2001, kTid - 1))
             .cat(startData(kTid, 3))
             .cat(data(kTid, 3))
             .cat(endData(kTid))
             .cat(response(0x2001, kTid))
             .b,
         true, 0, 3},
        // An unknown type drops its header and reading goes on with the next one.
        {"unknown type dropped", W().u32(8).u32(99).cat(response(0x2001, kTid)).b, true, 0, 0},
        {"event and probe on the command connection skipped",
         W().u32(8).u32(13).u32(14).u32(8).u16(0x4002).u32(0).cat(response(0x2001, kTid)).b, true,
         0, 0},
        // Lengths below the fixed part of the type are refused before anything is read.
        {"response shorter than its fields", W().u32(13).u32(7).fill(5, 0).b, true,
         ptpip::kDataPhaseError, 0},
        {"start data shorter than its fields", W().u32(19).u32(9).fill(11, 0).b, true,
         ptpip::kDataPhaseError, 0},
        {"data shorter than its id", W().u32(11).u32(10).fill(3, 0).b, true, ptpip::kDataPhaseError,
         0},
        {"header length below a header", W().u32(0).u32(7).b, true, ptpip::kDataPhaseError, 0},
        // A control packet longer than any real one is refused, not allocated.
        {"oversized response", W().u32(0xFFFFFFF0u).u32(7).b, true, ptpip::kDataPhaseError, 0},
        // The 64-bit total is checked before any allocation.
        {"start data above the cap", startData(kTid, uint64_t(1) << 40), true,
         ptpip::kDataPhaseError, 0},
        {"incomplete stream", W().cat(startData(kTid, 10)).cat(data(kTid, 5)).b, false, 0, 5},
    };
}

TEST(ResponseAssembler, CasesInEveryPieceSize) {
    for (const Case& c : cases()) {
        // Pieces of 1, 3, 5 and 8 split the 8-byte header and the bodies at many different
        // offsets; 4096 takes whole spans at once.
        for (size_t piece : {size_t(1), size_t(3), size_t(5), size_t(8), size_t(4096)}) {
            SCOPED_TRACE(std::string(c.name) + " piece " + std::to_string(piece));
            Outcome o = feed(c.stream, piece);
            EXPECT_EQ(o.finished, c.finished);
            // An unfinished stream has no result to compare, only its finished flag and the data
            // so far.
            if (c.finished) {
                EXPECT_EQ(o.result, c.result);
            }
            EXPECT_EQ(o.data.size(), c.dataLength);
        }
    }
}

TEST(ResponseAssembler, ResponseCodesAndDataBytes) {
    Outcome busy = feed(response(0x2019, kTid), 64);
    // The camera's code is kept even though the result for 0x2019 is 0.
    EXPECT_EQ(busy.lastResponse, 0x2019);
    Outcome shortPhase =
        feed(W().cat(startData(kTid, 100)).cat(data(kTid, 60)).cat(response(0x2001, kTid)).b, 64);
    // After a short phase the last code is `kDataPhaseError`, not the camera's 0x2001.
    EXPECT_EQ(shortPhase.lastResponse, ptpip::kDataPhaseError);
    Outcome params = feed(response(0x2001, kTid, {5, 7}), 64);
    // Each parameter becomes 4 little-endian bytes of data, in order.
    EXPECT_EQ(params.data, (Bytes{5, 0, 0, 0, 7, 0, 0, 0}));
    // Data of several packets land in order.
    Outcome two = feed(W().cat(startData(kTid, 4))
                           .cat(data(kTid, 1, 1))
                           .cat(data(kTid, 3, 2))
                           .cat(endData(kTid))
                           .cat(response(0x2001, kTid))
                           .b,
                       2);
    EXPECT_EQ(two.result, 0);
    // With pieces of 2, the 1-byte and 3-byte payloads still land in order after one another.
    EXPECT_EQ(two.data, (Bytes{1, 2, 2, 2}));
}

TEST(ResponseAssembler, HeaderInThreeThenFiveBytes) {
    std::vector<uint8_t> scratch(ptpip::kMaxControlPacket);
    ptpip::ResponseAssembler a(kTid, scratch.data(), 1 << 20);
    Bytes r = response(0x2001, kTid);
    auto span = a.readSpan();
    // The first span is exactly the 8-byte header.
    ASSERT_EQ(span.size, 8u);
    std::copy(r.begin(), r.begin() + 3, span.data);
    EXPECT_FALSE(a.consume(3));
    span = a.readSpan();
    // After 3 header bytes, only the 5 remaining header bytes are asked for.
    ASSERT_EQ(span.size, 5u);
    std::copy(r.begin() + 3, r.begin() + 8, span.data);
    EXPECT_FALSE(a.consume(5));
    span = a.readSpan();
    // A response with no parameters leaves 14 - 8 = 6 body bytes.
    ASSERT_EQ(span.size, r.size() - 8);  // the body, exactly
    std::copy(r.begin() + 8, r.end(), span.data);
    EXPECT_TRUE(a.consume(r.size() - 8));
    EXPECT_EQ(a.result(), 0);
}

struct EventCase {
    const char* name;
    Bytes stream;
    // Only outcomes other than `More` are listed, one per ended step.
    std::vector<ptpip::EventAssembler::Outcome> outcomes;  // per completed step
    uint16_t code;
    std::vector<uint32_t> params;
};

TEST(EventAssembler, PacketsAndRefusals) {
    using O = ptpip::EventAssembler::Outcome;
    auto event = [](uint32_t len, std::vector<uint32_t> params) {
        W w;
        // Type 8, code 0x4002 and transaction id 0, then the parameters, padded with zeros up to
        // `len`.
        w.u32(len).u32(8).u16(0x4002).u32(0);
        for (auto p : params)
            w.u32(p);
        while (w.b.size() < len)
            w.b.push_back(0);
        return w.b;
    };
    // Only the first three parameters are exposed, so the 30-byte event keeps 1, 2, 3. A length of
    // 0 or above 0x100000 drops just the 8-byte header, and the packet after it still parses. A
    // length of 9 leaves no room for the 2-byte code.
    const EventCase kCases[] = {
        {"event of 14 bytes", event(14, {}), {O::Packet}, 0x4002, {0, 0, 0}},
        {"event of 22 bytes", event(22, {1, 2}), {O::Packet}, 0x4002, {1, 2, 0}},
        {"event of 26 bytes", event(26, {1, 2, 3}), {O::Packet}, 0x4002, {1, 2, 3}},
        {"event of 30 bytes", event(30, {1, 2, 3, 4}), {O::Packet}, 0x4002, {1, 2, 3}},
        {"probe request", W().u32(8).u32(13).b, {O::Packet}, 0, {0, 0, 0}},
        {"length 0 drops the header",
         W().u32(0).u32(8).cat(event(14, {})).b,
         {O::HeaderDropped, O::Packet},
         0x4002,
         {0, 0, 0}},
        {"length above 1 MiB drops the header",
         W().u32(0x100001).u32(8).cat(event(22, {9, 8})).b,
         {O::HeaderDropped, O::Packet},
         0x4002,
         {9, 8, 0}},
        {"too short for an event code", W().u32(9).u32(8).u8v(1).b, {O::ShortDropped}, 0, {}},
        // Longer than one read buffer: read in pieces, still delivered.
        {"event of 5000 bytes", event(5000, {4, 5, 6}), {O::Packet}, 0x4002, {4, 5, 6}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ptpip::EventAssembler a;
        std::vector<O> seen;
        size_t at = 0;
        while (at < c.stream.size()) {
            auto span = a.readSpan();
            // Every read is capped at `kReadChunk`, so the 5000-byte event arrives over several
            // reads.
            ASSERT_LE(span.size, ptpip::EventAssembler::kReadChunk);
            size_t n = std::min(span.size, c.stream.size() - at);
            std::copy(c.stream.begin() + at, c.stream.begin() + at + n, span.data);
            at += n;
            O o = a.consume(n);
            // `More` means a packet is still partial; only ended steps are recorded.
            if (o != O::More)
                seen.push_back(o);
        }
        EXPECT_EQ(seen, c.outcomes);
        // The short-dropped case lists no parameters, so no packet is inspected for it.
        if (!c.params.empty() && seen.back() == O::Packet) {
            EXPECT_EQ(a.packet().code, c.code);
            // A packet carries three parameter slots, which are zero when the event sent fewer.
            std::vector<uint32_t> got(a.packet().params, a.packet().params + 3);
            EXPECT_EQ(got, c.params);
        }
    }
}

}  // namespace
