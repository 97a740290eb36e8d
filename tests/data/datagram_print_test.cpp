#include "rxlib/data/datagram_print.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tamor {
namespace {

uint64_t printOf(const std::vector<uint8_t>& d) {
    return datagramPrint(d.data(), static_cast<int32_t>(d.size()));
}

// A datagram of size bytes: a header with the authentication byte, then a payload of a pattern.
std::vector<uint8_t> datagram(size_t size, uint8_t auth) {
    std::vector<uint8_t> d(size);
    for (size_t i = 0; i < size; ++i) {
        d[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    if (size > 58) {
        d[58] = auth;
    }
    return d;
}

// A repeat has its datagram's print; a byte changed where a camera that started again differs
// from what it sent before (its payload, the tag that covers it, its length) gives another.
TEST(DatagramPrint, TellsADatagramFromAnotherAtItsNumber) {
    const struct {
        const char* name;
        uint8_t auth;
        size_t at;  // the byte changed, from the end when fromEnd
        bool fromEnd;
    } cases[] = {
        {"payload start", 0, 64, false},
        {"payload middle", 0, 64 + (1400 - 64) / 2, false},
        {"payload end", 0, 1, true},
        {"pts", 0, 35, false},
        {"sequence number", 0, 11, false},
        {"authentication tag", 1, 20, true},
        {"authentication tag start", 1, 32, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> d = datagram(1400, c.auth);
        const uint64_t print = printOf(d);
        EXPECT_NE(print, 0u);
        EXPECT_EQ(printOf(std::vector<uint8_t>(d)), print);
        std::vector<uint8_t> other = d;
        other[c.fromEnd ? other.size() - c.at : c.at] ^= 0x5A;
        EXPECT_NE(printOf(other), print);
    }
    std::vector<uint8_t> longer = datagram(1400, 0);
    longer.push_back(0);
    EXPECT_NE(printOf(longer), printOf(datagram(1400, 0)));
}

// Whatever byte differs, in the header or anywhere in the payload (a camera's frame a little
// longer inside its last slice, a static scene with a byte changed), the print differs; so does a
// datagram one zero byte longer or shorter.
TEST(DatagramPrint, TellsDatagramsApartByAnyByte) {
    for (const uint8_t auth : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE(auth != 0 ? "tagged" : "clear");
        const std::vector<uint8_t> d = datagram(1400, auth);
        const uint64_t print = printOf(d);
        for (size_t at = 0; at < d.size(); ++at) {
            for (const uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}}) {
                std::vector<uint8_t> other = d;
                other[at] ^= flip;
                ASSERT_NE(printOf(other), print) << "byte " << at << " flip " << int{flip};
            }
        }
        std::vector<uint8_t> sparse = d;
        for (size_t at = 64; at + 1 < sparse.size(); at += 64) {
            sparse[at + 17] ^= 0x21;
            sparse[at + 41] ^= 0x12;
        }
        EXPECT_NE(printOf(sparse), print);
        std::vector<uint8_t> zeros(1400, 0);
        std::vector<uint8_t> longer = zeros;
        longer.push_back(0);
        EXPECT_NE(printOf(longer), printOf(zeros));
        EXPECT_NE(printOf(std::vector<uint8_t>(zeros.begin(), zeros.end() - 1)), printOf(zeros));
    }
}

// Pieces without a header and datagrams of any length are read within their bytes.
TEST(DatagramPrint, ReadsShortDatagramsWithinTheirBytes) {
    for (const size_t size : {1u, 7u, 8u, 40u, 63u, 64u, 65u, 95u, 96u, 97u}) {
        SCOPED_TRACE(std::to_string(size));
        for (const uint8_t auth : {uint8_t{0}, uint8_t{1}}) {
            const std::vector<uint8_t> d = datagram(size, auth);
            EXPECT_NE(printOf(d), 0u);
            EXPECT_EQ(printOf(d), printOf(std::vector<uint8_t>(d)));
        }
    }
}

}  // namespace
}  // namespace tamor
