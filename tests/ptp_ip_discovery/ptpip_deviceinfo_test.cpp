/*
 * Tests for the identity memory block of a device record. set fills the record, getidmemoryblock
 * writes it as one block of fixed fields followed by the URL, and attach reads such a block back.
 * The tests check the round trip, the offset of each field, how long values are cut, that attach
 * refuses a block whose stated sizes disagree and leaves the record unchanged, and the dotted text
 * of the address.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "ptp_ip/PTPIPdeviceinfo.h"

namespace {

constexpr uint8_t kMac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
const std::string kUrl = "http://192.168.100.100:64321/dd.xml";

// Puts the four parts in memory in the given order, first part first, on any host.
uint32_t address(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t bytes[4] = {a, b, c, d};
    uint32_t ip;
    std::memcpy(&ip, bytes, 4);
    return ip;
}

// Each text is followed by its length as passed to set; the last argument is what getsshsupport
// reads back.
PTPIPdeviceinfo sample() {
    PTPIPdeviceinfo info;
    info.set(address(192, 168, 100, 100), "Cam A", 5, kMac, 6, "QX-1", 4, kUrl.c_str(),
             "00000000-0000-0000-0000-001a2b3c4d5e", 36, "Necessary", 9, 1);
    return info;
}

// Holds the bytes handed out by getidmemoryblock and frees them with delete[] when the Block goes.
struct Block {
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t size = 0;
};

// EXPECT_TRUE is used because gtest's ASSERT macros only work in functions that return void.
Block blockOf(const PTPIPdeviceinfo& info) {
    uint8_t* bytes = nullptr;
    Block block;
    EXPECT_TRUE(info.getidmemoryblock(&bytes, &block.size));
    block.bytes.reset(bytes);
    return block;
}

uint32_t u32At(const Block& b, size_t offset) {
    uint32_t v;
    std::memcpy(&v, b.bytes.get() + offset, 4);
    return v;
}

TEST(IdMemoryBlock, RoundTripReproducesEveryField) {
    const Block block = blockOf(sample());
    PTPIPdeviceinfo copy;
    ASSERT_EQ(copy.attach(block.bytes.get(), block.size), 1);
    EXPECT_EQ(copy.getipaddress(), address(192, 168, 100, 100));
    EXPECT_STREQ(copy.getname(), "Cam A");
    EXPECT_STREQ(copy.getdescription(), "QX-1");
    EXPECT_EQ(std::memcmp(copy.getMACaddress(), kMac, 6), 0);
    EXPECT_STREQ(copy.geturl(), kUrl.c_str());
    EXPECT_STREQ(copy.getuuid(), "00000000-0000-0000-0000-001a2b3c4d5e");
    EXPECT_STREQ(copy.getnecessity(), "Necessary");
    EXPECT_EQ(copy.getsshsupport(), 1u);
}

// The offsets give the layout: size at 0 and address at 4. Name takes 256 bytes from 8,
// description 256 from 264, MAC 6 from 520, UUID 37 from 526 and necessity 30 from 563. The bytes
// 593 to 595 are zero, the flag sits at 596, the URL length at 600, and the URL follows from 604
// without a NUL.
TEST(IdMemoryBlock, HasTheFixedLayout) {
    const Block block = blockOf(sample());
    const uint8_t* b = block.bytes.get();
    ASSERT_EQ(block.size, 604 + kUrl.size());
    EXPECT_EQ(u32At(block, 0), block.size);
    EXPECT_EQ(u32At(block, 4), address(192, 168, 100, 100));
    EXPECT_STREQ(reinterpret_cast<const char*>(b + 8), "Cam A");
    EXPECT_STREQ(reinterpret_cast<const char*>(b + 264), "QX-1");
    EXPECT_EQ(std::memcmp(b + 520, kMac, 6), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(b + 526), "00000000-0000-0000-0000-001a2b3c4d5e");
    EXPECT_STREQ(reinterpret_cast<const char*>(b + 563), "Necessary");
    EXPECT_EQ(b[593] | b[594] | b[595], 0);
    EXPECT_EQ(u32At(block, 596), 1u);
    EXPECT_EQ(u32At(block, 600), kUrl.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 604), kUrl.size()), kUrl);
}

// Each text is cut to its field less one byte for the NUL: 255 for name and description, 36 for
// the UUID, 29 for necessity. An empty URL leaves the block at its fixed 604 bytes.
TEST(IdMemoryBlock, SetCutsLongValues) {
    const std::string longText(300, 'x');
    PTPIPdeviceinfo info;
    info.set(1, longText.data(), 300, kMac, 9, longText.data(), 300, "", longText.data(), 300,
             longText.data(), 300, 0);
    EXPECT_EQ(std::strlen(info.getname()), 255u);
    EXPECT_EQ(std::strlen(info.getdescription()), 255u);
    EXPECT_EQ(std::strlen(info.getuuid()), 36u);
    EXPECT_EQ(std::strlen(info.getnecessity()), 29u);
    const Block block = blockOf(info);
    EXPECT_EQ(block.size, 604u);
}

// Each case damages a fresh copy. The buffer is one byte longer than the block, so the case that
// claims one extra byte still reads owned memory.
TEST(IdMemoryBlock, AttachRefusesDamagedBlocksAndLeavesTheObjectUnchanged) {
    const Block good = blockOf(sample());
    struct Refusal {
        const char* what;
        uint32_t sizeGiven;
        void (*damage)(uint8_t*);
    };
    // Two sizes disagree with the size stored at offset 0, one stored size is below the 604-byte
    // fixed part, and one URL length runs past the block.
    const Refusal refusals[] = {
        {"size one byte larger than the field", good.size + 1, [](uint8_t*) {}},
        {"size one byte smaller than the field", good.size - 1, [](uint8_t*) {}},
        {"shorter than the layout", 603,
         [](uint8_t* b) {
             const uint32_t s = 603;
             std::memcpy(b, &s, 4);
         }},
        {"URL length beyond the block", good.size,
         [](uint8_t* b) {
             const uint32_t n = 1000;
             std::memcpy(b + 600, &n, 4);
         }},
    };
    for (const Refusal& r : refusals) {
        Block copy{std::make_unique<uint8_t[]>(good.size + 1), good.size};
        std::memcpy(copy.bytes.get(), good.bytes.get(), good.size);
        r.damage(copy.bytes.get());
        PTPIPdeviceinfo info;
        EXPECT_EQ(info.attach(copy.bytes.get(), r.sizeGiven), 0) << r.what;
        EXPECT_EQ(info.getipaddress(), 0u) << r.what;
        EXPECT_STREQ(info.geturl(), "") << r.what;
    }
    PTPIPdeviceinfo info;
    EXPECT_EQ(info.attach(nullptr, 604), 0);
    const uint8_t tiny[2] = {2, 0};
    EXPECT_EQ(info.attach(tiny, 2), 0);
}

// attach adds its own ends. A name filling all 256 bytes reads as 255 characters and a UUID
// filling 37 reads as 36. A NUL inside the URL ends it there, here after four characters.
TEST(IdMemoryBlock, AttachTerminatesTextFieldsAndCutsTheUrlAtANul) {
    Block block = blockOf(sample());
    uint8_t* b = block.bytes.get();
    std::memset(b + 8, 'n', 256);   // name without NUL
    std::memset(b + 526, 'u', 37);  // UUID without NUL
    b[604 + 4] = '\0';              // "http" then NUL
    PTPIPdeviceinfo info;
    ASSERT_EQ(info.attach(b, block.size), 1);
    EXPECT_EQ(std::string(info.getname()), std::string(255, 'n'));
    EXPECT_EQ(std::string(info.getuuid()), std::string(36, 'u'));
    EXPECT_STREQ(info.geturl(), "http");
}

TEST(IdMemoryBlock, NewObjectIsEmpty) {
    PTPIPdeviceinfo info;
    EXPECT_EQ(info.getipaddress(), 0u);
    EXPECT_STREQ(info.geturl(), "");
    EXPECT_EQ(std::memcmp(info.getMACaddress(), "\0\0\0\0\0\0", 6), 0);
}

// The dotted text here is 15 characters and needs 16 bytes with its NUL. With 15 bytes nothing is
// written and 0 is returned; with 16 the length 15 is returned. A null buffer gives 0.
TEST(DottedAddress, WritesOnlyWhenTheTextAndItsNulFit) {
    const PTPIPdeviceinfo info = sample();
    std::array<char, 16> text;
    text.fill('#');
    EXPECT_EQ(info.getipaddress(text.data(), 15), 0u);
    EXPECT_EQ(text[0], '#');
    EXPECT_EQ(info.getipaddress(text.data(), 16), 15u);
    EXPECT_STREQ(text.data(), "192.168.100.100");
    EXPECT_EQ(info.getipaddress(nullptr, 64), 0u);
}

}  // namespace
