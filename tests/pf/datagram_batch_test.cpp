// The batched datagram reader on real UDP over loopback, with slots small enough to cut datagrams.
#include "streamrecv_pf/datagram_batch.h"

#include <arpa/inet.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace tamor::pf {
namespace {

// Datagram i's bytes derive from i, so every read checks itself.
std::string payload(size_t i, size_t length) {
    // Byte j of datagram i is (i * 131 + j * 7) mod 256. A datagram delivered out of order or with
    // shifted bytes therefore fails the comparison.
    std::string bytes(length, '\0');
    for (size_t j = 0; j < length; ++j) {
        bytes[j] = static_cast<char>((i * 131 + j * 7) & 0xFF);
    }
    return bytes;
}

// A receiving and a sending socket on 127.0.0.1 (ephemeral ports).
class LoopbackPair : public ::testing::Test {
  protected:
    // Binds the receiver to loopback with port 0, then reads the assigned port back into target_,
    // where send uses it.
    void SetUp() override {
        receiver_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sender_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(receiver_, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
        socklen_t length = sizeof target_;
        ASSERT_EQ(::getsockname(receiver_, reinterpret_cast<sockaddr*>(&target_), &length), 0);
        // A large receive buffer leaves room for the 64-datagram burst. setsockopt's result is not
        // checked, so the tests still run where the larger buffer is not granted.
        int bytes = 4 * 1024 * 1024;
        ::setsockopt(receiver_, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes);
    }
    void TearDown() override {
        ::close(receiver_);
        ::close(sender_);
    }

    void send(size_t i, size_t length) {
        const std::string bytes = payload(i, length);
        ASSERT_EQ(::sendto(sender_, bytes.data(), bytes.size(), 0,
                           reinterpret_cast<const sockaddr*>(&target_), sizeof target_),
                  static_cast<ssize_t>(length));
    }

    int receiver_ = -1;
    int sender_ = -1;
    sockaddr_in target_{};
};

TEST_F(LoopbackPair, ADatagramLongerThanItsSlotIsMarkedAndKeepsItsRealLength) {
    // A 1024-byte slot holds exactly 1024 bytes, and one byte more marks truncation. length still
    // reports the datagram's real size, such as 1025 or 3000.
    struct Case {
        size_t length;
        bool truncated;
    } cases[] = {{1024, false}, {1025, true}, {1, false}, {3000, true}};
    auto batch = DatagramBatch::create(4, 1024);
    ASSERT_NE(batch, nullptr);
    for (size_t i = 0; i < std::size(cases); ++i) {
        send(i, cases[i].length);
    }
    ASSERT_EQ(batch->fill(receiver_), 0);
    for (size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_FALSE(batch->empty()) << i;
        const Datagram d = batch->take();
        EXPECT_EQ(d.length, cases[i].length) << i;
        EXPECT_EQ(d.truncated, cases[i].truncated) << i;
        EXPECT_EQ(d.source, htonl(INADDR_LOOPBACK)) << i;
        // Only a slot's worth of a truncated datagram was stored, so only that prefix is compared.
        const size_t whole = d.truncated ? batch->slotBytes() : d.length;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.bytes), whole),
                  payload(i, cases[i].length).substr(0, whole))
            << i;
    }
    EXPECT_TRUE(batch->empty());
    // With nothing queued, fill returns EAGAIN instead of blocking.
    EXPECT_EQ(batch->fill(receiver_), EAGAIN);
}

TEST_F(LoopbackPair, FillsAtMostCountInArrivalOrder) {
    auto batch = DatagramBatch::create(4, 2048);
    ASSERT_NE(batch, nullptr);
    for (size_t i = 0; i < 10; ++i) {
        send(i, 100 + i);
    }
    size_t next = 0;
    // Ten datagrams read through four slots arrive as fills of 4, 4 and 2. drained() is true only
    // after a fill that read fewer datagrams than the batch holds.
    for (size_t expectedFill : {4u, 4u, 2u}) {
        ASSERT_EQ(batch->fill(receiver_), 0);
        EXPECT_EQ(batch->drained(), expectedFill < 4) << next;
        // Lengths 100 + next ... 100 + next + expectedFill - 1.
        EXPECT_EQ(batch->bytes(),
                  expectedFill * (100 + next) + expectedFill * (expectedFill - 1) / 2);
        for (size_t k = 0; k < expectedFill; ++k, ++next) {
            ASSERT_FALSE(batch->empty()) << next;
            const Datagram d = batch->take();
            ASSERT_EQ(d.length, 100 + next);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.bytes), d.length),
                      payload(next, d.length));
        }
        EXPECT_TRUE(batch->empty());
    }
    // The socket is now empty, so fill reports EAGAIN and the batch counts as drained with zero
    // bytes.
    EXPECT_EQ(batch->fill(receiver_), EAGAIN);
    EXPECT_TRUE(batch->drained());
    EXPECT_EQ(batch->bytes(), 0u);
}

// Slots are reserved at full size; datagrams of one Ethernet frame must touch one page each.
TEST_F(LoopbackPair, ShortDatagramsLeaveTheRestOfTheirSlotsNonResident) {
    // 64 slots of 64 KiB reserve 4 MiB. A 1472-byte datagram fits in one 4 KiB page, so at most 64
    // pages of the mapping should be resident.
    constexpr size_t kCount = 64, kSlot = 65536;
    auto batch = DatagramBatch::create(kCount, kSlot);
    ASSERT_NE(batch, nullptr);
    for (size_t i = 0; i < kCount; ++i) {
        send(i, 1472);
    }
    ASSERT_EQ(batch->fill(receiver_), 0);
    const uint8_t* first = batch->take().bytes;  // slot 0 starts the mapping
    const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident(kCount * kSlot / page);
    // mincore needs a page-aligned start, and slot 0's address qualifies because it opens the
    // mapping. Bit 0 of each result byte marks a resident page.
    ASSERT_EQ(::mincore(const_cast<uint8_t*>(first), kCount * kSlot, resident.data()), 0);
    size_t pages = 0;
    for (unsigned char r : resident) {
        pages += r & 1;
    }
    // (1472 + page - 1) / page rounds up the number of pages one datagram touches in its slot.
    EXPECT_LE(pages, kCount * ((1472 + page - 1) / page));
}

}  // namespace
}  // namespace tamor::pf
