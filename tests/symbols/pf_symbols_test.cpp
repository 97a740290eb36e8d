// PlatformFile, its modes and getPfContext through the table, on real files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "rxlib/data/result_code.h"
#include "tests/symbols/symbols_host.h"

namespace tamor::symbols_test {
namespace {

namespace fs = std::filesystem;

// Every test here reaches the PlatformFile entries through the shared table.
const TamorSymbolsPlatformFile& pf() {
    return table().platformFile;
}

// codes and messages grow together, so index i in both describes the same failure.
struct Failures {
    std::vector<int32_t> codes;
    std::vector<std::string> messages;
};

// Records each failure the way a host would: reads the lent error handle, keeps nothing.
void recordFailure(void* userData, TamorHandle failure) {
    auto* seen = static_cast<Failures*>(userData);
    int32_t code = 0;
    EXPECT_EQ(table().tamorError.getCode(failure, &code), 0);
    seen->codes.push_back(code);
    // value_or keeps the two vectors the same length even when the error has no message.
    seen->messages.push_back(takeText(table().tamorError.getMessage(failure)).value_or(""));
}

// Opens name inside dir with the given mode, sending any failure to recordFailure together with
// failures.
Handle open(const TempDir& dir, const char* name, TamorHandle mode, Failures* failures) {
    return Handle(pf().open(dir.path().c_str(), name, mode, recordFailure, failures));
}

// The file should hold 2 bytes of text, 4 of int, 8 of long, 2 from writeBytes, 1 from
// writeAddress and 2 from the buffer, 19 bytes in all; reading back in the same order checks both
// the byte layout and the file position.
TEST(SymbolsPlatformFile, WriteThenReadBack) {
    TempDir dir;
    Failures failures;
    const TamorSymbolsBuffer& buf = table().buffer;
    {
        Handle file = open(dir, "data.bin", table().platformFileMode.Write(), &failures);
        ASSERT_TRUE(file);
        EXPECT_TRUE(table().generic.isInstance(file.get(), pf().type()));
        EXPECT_EQ(pf().writeText(file.get(), "ab"), 0);
        EXPECT_EQ(pf().writeInt(file.get(), -5), 0);
        EXPECT_EQ(pf().writeLong(file.get(), 1LL << 40), 0);
        const std::array<uint8_t, 2> bytes{0xCA, 0xFE};
        EXPECT_EQ(pf().writeBytes(file.get(), bytes.data(), 2), 0);
        EXPECT_EQ(pf().writeAddress(file.get(), bytes.data(), 1), 0);
        Handle window(buf.wrap(bytes.data(), 2));
        // A wrapped buffer starts with size 0, so its size is set to 2 here; the file size
        // expected below includes those 2 bytes from write.
        ASSERT_EQ(buf.setSize(window.get(), 2), 0);
        EXPECT_EQ(pf().write(file.get(), window.get()), 0);
        EXPECT_EQ(pf().close(file.get(), nullptr, nullptr), 0);
        EXPECT_EQ(pf().close(file.get(), nullptr, nullptr), 0);  // second close does nothing
        EXPECT_EQ(pf().writeInt(file.get(), 1), ResultCode::kInternal);  // closed
    }
    EXPECT_EQ(fs::file_size(dir.path() / "data.bin"), 2U + 4 + 8 + 2 + 1 + 2);

    Handle file = open(dir, "data.bin", table().platformFileMode.Read(), &failures);
    ASSERT_TRUE(file);
    EXPECT_EQ(pf().getSize(file.get()), 19);
    std::array<uint8_t, 4> text{};
    // readBytes takes the array and its length and then the number of bytes to read, and returns
    // how many it read: 2 of the 4-byte array here.
    EXPECT_EQ(pf().readBytes(file.get(), text.data(), text.size(), 2), 2);
    EXPECT_EQ(std::string(text.begin(), text.begin() + 2), "ab");
    int32_t i32 = 0;
    ASSERT_EQ(pf().readInt(file.get(), &i32), 0);
    EXPECT_EQ(i32, -5);
    int64_t i64 = 0;
    ASSERT_EQ(pf().readLong(file.get(), &i64), 0);
    EXPECT_EQ(i64, 1LL << 40);
    TamorHandle created = nullptr;
    ASSERT_EQ(buf.create(8, nullptr, &created), 0);
    Handle big(created);
    // read fills the buffer with up to 3 bytes; 2 + 4 + 8 + 3 = 17 of the 19 bytes are now
    // consumed, which leaves 2.
    EXPECT_EQ(pf().read(file.get(), big.get(), 3), 3);
    int32_t size = 0;
    ASSERT_EQ(buf.getSize(big.get(), &size), 0);
    EXPECT_EQ(size, 3);  // the count became the buffer's size
    EXPECT_EQ(pf().readInt(file.get(), &i32),
              ResultCode::kInternal);  // two bytes left: a short read
    EXPECT_EQ(pf().readBytes(file.get(), nullptr, 0, 1), ResultCode::kInternal);  // empty array
    EXPECT_EQ(pf().close(file.get(), nullptr, nullptr), 0);
    // None of the successful calls above should have reached the failure callback.
    EXPECT_TRUE(failures.codes.empty());
}

// A missing file gives a null handle, and exactly one callback call carrying the PF_FILE_NOT_FOUND
// constant from the table.
TEST(SymbolsPlatformFile, OpenFailureReachesCallback) {
    TempDir dir;
    Failures failures;
    EXPECT_FALSE(open(dir, "missing.bin", table().platformFileMode.Read(), &failures));
    ASSERT_EQ(failures.codes.size(), 1U);
    EXPECT_EQ(failures.codes[0], table().constants.PF_FILE_NOT_FOUND());

    // A handle that is not a mode is refused as an invalid argument, through the same callback.
    Handle notMode(table().generic.boxInt32(0));
    EXPECT_FALSE(open(dir, "x.bin", notMode.get(), &failures));
    ASSERT_EQ(failures.codes.size(), 2U);
    EXPECT_EQ(failures.codes[1], ResultCode::kInvalidArgument);
    // No callback: only the null result.
    EXPECT_EQ(pf().open(nullptr, "missing.bin", table().platformFileMode.Read(), nullptr, nullptr),
              nullptr);
}

// The handle leaves the scope without close, and the 3 written bytes are still in the file
// afterwards.
TEST(SymbolsPlatformFile, ReleasingAnOpenFileClosesIt) {
    TempDir dir;
    Failures failures;
    {
        Handle file = open(dir, "kept.bin", table().platformFileMode.Write(), &failures);
        ASSERT_TRUE(file);
        ASSERT_EQ(pf().writeText(file.get(), "xyz"), 0);
    }
    EXPECT_EQ(fs::file_size(dir.path() / "kept.bin"), 3U);
}

// The working directory is restored before any ASSERT, so a failing check cannot leave the process
// in the temporary directory. Both paths are made canonical because the same directory can be
// reached through different path strings.
TEST(SymbolsPlatformFile, CurrentDirectory) {
    TempDir dir;
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    const std::optional<std::string> reported = takeText(pf().getCurrentDirectory());
    fs::current_path(previous);
    ASSERT_TRUE(reported);
    EXPECT_EQ(fs::canonical(*reported), fs::canonical(dir.path()));
}

// Read and Write are fixed handles; their names are the plain words "Read" and "Write", and their
// ordinals match the MODE_READ and MODE_WRITE constants of the table.
TEST(SymbolsPlatformFileMode, Entries) {
    const TamorSymbolsPlatformFileMode& m = table().platformFileMode;
    EXPECT_EQ(m.Read(), m.Read());
    EXPECT_NE(m.Read(), m.Write());
    EXPECT_EQ(takeText(m.getName(m.Read())), "Read");
    EXPECT_EQ(takeText(m.getName(m.Write())), "Write");
    int32_t ordinal = -1;
    ASSERT_EQ(m.getOrdinal(m.Write(), &ordinal), 0);
    EXPECT_EQ(ordinal, table().constants.MODE_WRITE());
    ASSERT_EQ(m.getOrdinal(m.Read(), &ordinal), 0);
    EXPECT_EQ(ordinal, table().constants.MODE_READ());
    EXPECT_EQ(m.getName(nullptr), nullptr);
}

// getPfContext calls the block with userData and an out slot, then returns whatever the block
// stored there. A block that stores nothing gives null, so the slot starts out null, and a null
// block also gives null.
TEST(SymbolsPfContext, ReturnsWhatTheBlockStored) {
    static int target = 0;
    auto storing = [](void* userData, void** out) { *out = userData; };
    auto storingNothing = [](void*, void**) {};
    const TamorSymbolsPfContext& c = table().pfContext;
    EXPECT_EQ(c.getPfContext(storing, &target), &target);
    EXPECT_EQ(c.getPfContext(storingNothing, &target), nullptr);
    EXPECT_EQ(c.getPfContext(nullptr, &target), nullptr);
}

}  // namespace
}  // namespace tamor::symbols_test
