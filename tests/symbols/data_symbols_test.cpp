// Buffer, TamorError and the big-endian functions through the table.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "rxlib/data/result_code.h"
#include "tests/symbols/symbols_host.h"

namespace tamor::symbols_test {
namespace {

// Every test in this file reaches the Buffer entries through this accessor, so each call goes
// through the shared symbol table's function pointers and not through direct calls.
const TamorSymbolsBuffer& buf() {
    return table().buffer;
}

// The out pointer starts null, so a failed create yields an empty Handle, which callers catch with
// ASSERT_TRUE; the name is passed straight to create as its label.
Handle created(int32_t size, const char* name = nullptr) {
    TamorHandle out = nullptr;
    EXPECT_EQ(buf().create(size, name, &out), 0);
    return Handle(out);
}

// The size starts at -1 so that a failed getSize shows up as an impossible size and not as a
// believable 0; getSize reports the filled length, which is separate from the capacity.
int32_t sizeOf(TamorHandle buffer) {
    int32_t size = -1;
    EXPECT_EQ(buf().getSize(buffer, &size), 0);
    return size;
}

// A new buffer of capacity 16 holds nothing (size 0); appending six bytes from index 0 to 6 raises
// the size to 6, and the typed getters then read those bytes back at fixed offsets.
TEST(SymbolsBuffer, FilledAndReadBack) {
    Handle b = created(16);
    ASSERT_TRUE(b);
    int32_t capacity = 0;
    ASSERT_EQ(buf().getCapacity(b.get(), &capacity), 0);
    EXPECT_EQ(capacity, 16);
    EXPECT_EQ(sizeOf(b.get()), 0);

    // The bytes are chosen so that signed and unsigned reads differ: FF FE read big-endian as a
    // short is 0xFFFE = 65534, and FF FF FF FE read from offset 2 as an int is 0xFFFFFFFE = -2.
    const std::array<uint8_t, 6> bytes{0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFE};
    ASSERT_EQ(buf().appendBytes(b.get(), bytes.data(), bytes.size(), 0, 6), 0);
    EXPECT_EQ(sizeOf(b.get()), 6);

    int32_t shortBE = 0;
    // getShortBE returns the 16-bit value zero-extended into an int32, so FF FE gives 65534, not
    // -2.
    ASSERT_EQ(buf().getShortBE(b.get(), 0, &shortBE), 0);
    EXPECT_EQ(shortBE, 65534);
    int32_t intBE = 0;
    ASSERT_EQ(buf().getIntBE(b.get(), 2, &intBE), 0);
    EXPECT_EQ(intBE, -2);
    int8_t byte = 0;
    uint8_t ubyte = 0;
    // The same byte 0xFF reads as -1 through getByte and as 255 through getUByte.
    ASSERT_EQ(buf().getByte(b.get(), 0, &byte), 0);
    ASSERT_EQ(buf().getUByte(b.get(), 0, &ubyte), 0);
    EXPECT_EQ(byte, -1);
    EXPECT_EQ(ubyte, 255);
    uint16_t ushort = 0;
    // getUShort uses host byte order, so FF FE becomes 0xFEFF only on a little-endian host.
    ASSERT_EQ(buf().getUShort(b.get(), 0, &ushort), 0);
    EXPECT_EQ(ushort, 0xFEFF);  // host order

    std::array<uint8_t, 6> copy{};
    // When the array has room, toByteArray returns the number of bytes copied, here all 6.
    EXPECT_EQ(buf().toByteArray(b.get(), copy.data(), copy.size()), 6);
    EXPECT_EQ(copy, bytes);
    EXPECT_EQ(buf().toByteArray(b.get(), copy.data(), 5),
              ResultCode::kInvalidArgument);  // too short: nothing copied

    uint8_t* address = nullptr;
    // addressAt gives a pointer into the storage itself; offset 1 holds the second appended byte,
    // 0xFE.
    ASSERT_EQ(buf().addressAt(b.get(), 1, &address), 0);
    EXPECT_EQ(*address, 0xFE);
}

// Reads are bounded by the capacity of 8, not by the size of 0: an int at offset 4 covers bytes
// 4..7 and succeeds, while one at offset 5 would need byte 8 and fails with kInternal, as does any
// negative offset.
TEST(SymbolsBuffer, ReadsCheckStorageNotWindow) {
    Handle b = created(8);
    int32_t value = 0;
    // Inside the storage though outside the (empty) window.
    EXPECT_EQ(buf().getIntBE(b.get(), 4, &value), 0);
    EXPECT_EQ(buf().getIntBE(b.get(), 5, &value), ResultCode::kInternal);
    EXPECT_EQ(buf().getIntBE(b.get(), -1, &value), ResultCode::kInternal);
    int64_t wide = 0;
    // A long at offset 1 needs bytes 1..8, one past the capacity.
    EXPECT_EQ(buf().getLong(b.get(), 1, &wide), ResultCode::kInternal);
    uint8_t* address = nullptr;
    // Offset 8 equals the capacity, so there is no byte there to point at.
    EXPECT_EQ(buf().addressAt(b.get(), 8, &address), ResultCode::kInternal);
    EXPECT_EQ(buf().appendBytes(b.get(), nullptr, 0, 1, 0), ResultCode::kInternal);  // from > to
    // A null out pointer is an argument error (kInvalidArgument), which these tests keep apart
    // from out-of-range offsets (kInternal).
    EXPECT_EQ(buf().getIntBE(b.get(), 0, nullptr), ResultCode::kInvalidArgument);
}

// construct(b, 2, 2) makes a view starting at storage offset 2 with length 2. Bytes appended to b
// after the view exists are still seen through it, so the two handles share one storage.
TEST(SymbolsBuffer, ViewsShareStorage) {
    Handle b = created(4);
    Handle view(buf().construct(b.get(), 2, 2));
    ASSERT_TRUE(view);
    const std::array<uint8_t, 4> bytes{1, 2, 3, 4};
    ASSERT_EQ(buf().appendBytes(b.get(), bytes.data(), 4, 0, 4), 0);
    int32_t shortBE = 0;
    // View offset 0 maps to storage offset 2, where the bytes 3 and 4 read big-endian give 0x0304.
    ASSERT_EQ(buf().getShortBE(view.get(), 0, &shortBE), 0);
    EXPECT_EQ(shortBE, 0x0304);

    // The storage outlives the buffer that made it.
    ASSERT_EQ(buf().destroy(b.get()), 0);
    b.reset();
    ASSERT_EQ(buf().getShortBE(view.get(), 0, &shortBE), 0);
    EXPECT_EQ(shortBE, 0x0304);
}

// append copies the whole filled part of a into b and reports through the flag whether it did;
// when the result would not fit, b is left as it was and the call still returns 0.
TEST(SymbolsBuffer, AppendCopyAdvance) {
    Handle a = created(4);
    Handle b = created(4);
    const std::array<uint8_t, 3> bytes{7, 8, 9};
    ASSERT_EQ(buf().appendBytes(a.get(), bytes.data(), 3, 0, 3), 0);
    bool appended = false;
    ASSERT_EQ(buf().append(b.get(), a.get(), &appended), 0);
    EXPECT_TRUE(appended);
    ASSERT_EQ(buf().append(b.get(), a.get(), &appended), 0);
    EXPECT_FALSE(appended);  // 3 + 3 > 4: unchanged
    EXPECT_EQ(sizeOf(b.get()), 3);

    // After copyTo from a into b with a count of 1, the test expects b's size to drop from 3 to 2.
    ASSERT_EQ(buf().copyTo(a.get(), b.get(), 1), 0);
    EXPECT_EQ(sizeOf(b.get()), 2);

    // The expected results match a rule that index plus size must stay within the capacity of 100.
    // From 60, advancing 10 gives 70 (70+30 = 100) and is accepted; advancing 11 would give 71
    // (71+30 = 101), so the index becomes 0 while the call still returns 0.
    Handle c = created(100);
    ASSERT_EQ(buf().setIndex(c.get(), 60), 0);
    ASSERT_EQ(buf().setSize(c.get(), 30), 0);
    int32_t index = -1;
    ASSERT_EQ(buf().advance(c.get(), 10, &index), 0);
    EXPECT_EQ(index, 70);
    ASSERT_EQ(buf().setIndex(c.get(), 60), 0);
    ASSERT_EQ(buf().advance(c.get(), 11, &index), 0);
    EXPECT_EQ(index, 0);
    // Reading the index back shows the reset was stored in the buffer and was not only reported.
    ASSERT_EQ(buf().getIndex(c.get(), &index), 0);
    EXPECT_EQ(index, 0);
}

// A negative size fails with kInternal and leaves out null. failNextCreate arms one kOutOfMemory
// failure for creates that carry the same label, and the next create with that label succeeds
// again.
TEST(SymbolsBuffer, CreateFailures) {
    TamorHandle out = nullptr;
    EXPECT_EQ(buf().create(-1, nullptr, &out), ResultCode::kInternal);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(buf().failNextCreate("sym-test"), 0);
    EXPECT_EQ(buf().create(4, "sym-test", &out), ResultCode::kOutOfMemory);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(buf().create(4, "sym-test", &out), 0);  // fires once
    Handle again(out);
    // A null out pointer is refused before anything is created.
    EXPECT_EQ(buf().create(4, nullptr, nullptr), ResultCode::kInvalidArgument);
}

// wrap copies the host bytes, so clearing bytes[0] afterwards does not change what the buffer
// reads. The wrapped buffer still has size 0, and the read succeeds because reads are checked
// against storage. labelOf prefixes the text with "Buffer-" and gives no text for a null label.
TEST(SymbolsBuffer, WrapCopiesHostBytesAndLabel) {
    std::array<uint8_t, 2> bytes{0x12, 0x34};
    Handle b(buf().wrap(bytes.data(), 2));
    ASSERT_TRUE(b);
    bytes[0] = 0;
    int32_t shortBE = 0;
    ASSERT_EQ(buf().getShortBE(b.get(), 0, &shortBE), 0);
    EXPECT_EQ(shortBE, 0x1234);
    EXPECT_EQ(sizeOf(b.get()), 0);
    EXPECT_EQ(buf().wrap(nullptr, 2), nullptr);
    EXPECT_EQ(takeText(buf().labelOf("abc")), "Buffer-abc");
    EXPECT_EQ(takeText(buf().labelOf(nullptr)), std::nullopt);
}

// Every Buffer entry checks the type of its handles: an error handle, or a null one, is refused
// with kInvalidArgument, or with a null result from construct, and append also checks its source
// handle.
TEST(SymbolsBuffer, OtherHandlesRefused) {
    Handle error(table().tamorError.construct(ResultCode::kInvalidArgument, nullptr, nullptr));
    int32_t size = 0;
    EXPECT_EQ(buf().getSize(error.get(), &size), ResultCode::kInvalidArgument);
    EXPECT_EQ(buf().setSize(nullptr, 1), ResultCode::kInvalidArgument);
    EXPECT_EQ(buf().construct(error.get(), 0, 0), nullptr);
    Handle b = created(4);
    bool appended = false;
    EXPECT_EQ(buf().append(b.get(), error.get(), &appended), ResultCode::kInvalidArgument);
}

// An error carries a code, an optional message and an optional cause. getCause hands back a
// separate handle for the cause, which is read with the same getters.
TEST(SymbolsTamorError, CodeMessageCause) {
    const TamorSymbolsTamorError& e = table().tamorError;
    Handle cause(e.construct(PF_CRYPTO_CIPHER_FAILED, "decrypt failed", nullptr));
    Handle error(e.construct(ResultCode::kInvalidArgument, "Invalid argument: x.", cause.get()));
    ASSERT_TRUE(error);
    EXPECT_TRUE(table().generic.isInstance(error.get(), e.type()));

    int32_t code = 0;
    ASSERT_EQ(e.getCode(error.get(), &code), 0);
    EXPECT_EQ(code, ResultCode::kInvalidArgument);
    EXPECT_EQ(takeText(e.getMessage(error.get())), "Invalid argument: x.");

    TamorHandle out = nullptr;
    ASSERT_EQ(e.getCause(error.get(), &out), 0);
    Handle gotCause(out);
    ASSERT_TRUE(gotCause);
    ASSERT_EQ(e.getCode(gotCause.get(), &code), 0);
    EXPECT_EQ(code, PF_CRYPTO_CIPHER_FAILED);
    EXPECT_EQ(takeText(e.getMessage(gotCause.get())), "decrypt failed");

    // out is preset to a non-null value so that the test proves getCause writes null when there is
    // no cause, and does not just leave out unchanged.
    out = cause.get();
    ASSERT_EQ(e.getCause(gotCause.get(), &out), 0);
    EXPECT_EQ(out, nullptr);  // no cause
    // Any int32 is accepted as a code here, even -1; a null message reads back as no text at all,
    // not as an empty string.
    Handle bare(e.construct(-1, nullptr, nullptr));
    EXPECT_EQ(takeText(e.getMessage(bare.get())), std::nullopt);

    // construct refuses a cause that is not an error handle and returns null.
    Handle buffer(table().buffer.placeholder());
    EXPECT_EQ(e.construct(ResultCode::kInvalidArgument, "x", buffer.get()),
              nullptr);  // a cause must be an error
}

// The big-endian functions work on a raw array together with its length: FF FF FF FE read as an
// int32 is -2, while FF FE read as a 16-bit value at offset 2 stays unsigned (0xFFFE).
TEST(SymbolsBigEndian, ReadsAndWrites) {
    const TamorSymbolsBigEndian& be = table().bigEndian;
    std::array<uint8_t, 8> bytes{0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 0};
    int32_t v32 = 0;
    ASSERT_EQ(be.read32(bytes.data(), 8, 0, &v32), 0);
    EXPECT_EQ(v32, -2);
    ASSERT_EQ(be.read16(bytes.data(), 8, 2, &v32), 0);
    EXPECT_EQ(v32, 0xFFFE);
    // A negative offset counts as a range error (kInternal), like reading past the end.
    EXPECT_EQ(be.read16(bytes.data(), 8, -1, &v32), ResultCode::kInternal);
    int64_t v64 = 0;
    ASSERT_EQ(be.write64(bytes.data(), 8, 0, 0x0102030405060708LL), 0);
    ASSERT_EQ(be.read64(bytes.data(), 8, 0, &v64), 0);
    EXPECT_EQ(v64, 0x0102030405060708LL);

    // The two leading bytes are stored before the write fails.
    ASSERT_EQ(be.write32(bytes.data(), 8, 6, 0x0A0B0C0D), ResultCode::kInternal);
    // Offset 6 leaves room for only 2 of the 4 bytes, so callers cannot assume that a failed write
    // left the array untouched.
    EXPECT_EQ(bytes[6], 0x0A);
    EXPECT_EQ(bytes[7], 0x0B);
    // A null array or a null out pointer is an argument error, unlike a bad offset.
    EXPECT_EQ(be.write16(nullptr, 2, 0, 1), ResultCode::kInvalidArgument);
    EXPECT_EQ(be.read32(bytes.data(), 8, 0, nullptr), ResultCode::kInvalidArgument);
}

}  // namespace
}  // namespace tamor::symbols_test
