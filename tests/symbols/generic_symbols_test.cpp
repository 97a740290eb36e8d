// The table as a whole and its generic entries: boxes, type tests, release.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "rxlib/data/result_code.h"
#include "tests/symbols/symbols_host.h"

extern "C" {
// These C-linkage helpers let UsableFromC check the table's size, boxing and version through C
// declarations as well as from C++.
size_t tamorCSymbolsSize(void);
int32_t tamorCBoxRoundTrip(int32_t value);
int32_t tamorCVersion(char* out, size_t outLength);
}

namespace tamor::symbols_test {
namespace {

using Entry = void (*)();

// The table pointer must be the same on every call. The memcpy treats the whole struct as
// TAMOR_SYMBOLS_COUNT function pointers, so it relies on sizeof(TamorSymbols) being exactly that
// many entries; then every slot must be non-null.
TEST(SymbolsTable, SameCompleteTableOnEveryCall) {
    const TamorSymbols* first = libstreamrecv_symbols();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, libstreamrecv_symbols());

    std::vector<Entry> entries(TAMOR_SYMBOLS_COUNT);
    std::memcpy(entries.data(), first, sizeof(TamorSymbols));
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_NE(entries[i], nullptr) << "entry " << i;
    }
}

// Block sizes are counted in function pointers (28, 13, 48 and 12), so adding or removing an entry
// in one of these blocks requires updating the count here.
TEST(SymbolsTable, BlockSizes) {
    EXPECT_EQ(sizeof(TamorSymbolsGeneric) / sizeof(Entry), 28U);
    EXPECT_EQ(sizeof(TamorSymbolsTamorInterface) / sizeof(Entry), 13U);
    EXPECT_EQ(sizeof(TamorSymbolsConstants) / sizeof(Entry), 48U);
    EXPECT_EQ(sizeof(TamorSymbolsEntries) / sizeof(Entry), 12U);
    // The tail of the table is the constants and then the C entries.
    EXPECT_EQ(offsetof(TamorSymbols, entries) + sizeof(TamorSymbolsEntries), sizeof(TamorSymbols));
    EXPECT_EQ(offsetof(TamorSymbols, constants) + sizeof(TamorSymbolsConstants),
              offsetof(TamorSymbols, entries));
}

// The size seen from C must match the C++ sizeof. The version "1.02" plus its terminator fits in
// the 8-byte array.
TEST(SymbolsTable, UsableFromC) {
    EXPECT_EQ(tamorCSymbolsSize(), sizeof(TamorSymbols));
    EXPECT_EQ(tamorCBoxRoundTrip(-123456), -123456);
    char version[8] = {};
    ASSERT_EQ(tamorCVersion(version, sizeof(version)), 0);
    EXPECT_STREQ(version, "1.02");
}

// Boxes value, reads it back with the matching entry, and checks that the entry of another type
// refuses the box.
template <class T, class Other>
::testing::AssertionResult roundTrip(TamorHandle (*box)(T), int32_t (*unbox)(TamorHandle, T*),
                                     int32_t (*otherUnbox)(TamorHandle, Other*), T value) {
    // A null box means boxing itself failed, so nothing else is checked.
    Handle boxed(box(value));
    if (!boxed) {
        return ::testing::AssertionFailure() << "no box";
    }
    T back{};
    if (unbox(boxed.get(), &back) != 0) {
        return ::testing::AssertionFailure() << "unbox failed";
    }
    const bool same = std::memcmp(&back, &value, sizeof(T)) == 0;  // NaN and -0.0 bit for bit
    if (!same) {
        return ::testing::AssertionFailure() << "read back another value";
    }
    // Other is always a different type from T, so its unbox entry must refuse the box with
    // kInvalidArgument; that proves each box records which type it holds.
    Other other{};
    if (otherUnbox(boxed.get(), &other) != ResultCode::kInvalidArgument) {
        return ::testing::AssertionFailure() << "another type's unbox accepted it";
    }
    // Both a null out pointer and a null handle must be refused, each with kInvalidArgument.
    if (unbox(boxed.get(), nullptr) != ResultCode::kInvalidArgument ||
        unbox(nullptr, &back) != ResultCode::kInvalidArgument) {
        return ::testing::AssertionFailure() << "null out or handle accepted";
    }
    return ::testing::AssertionSuccess();
}

TEST(SymbolsGeneric, BoxRoundTrips) {
    const TamorSymbolsGeneric& g = table().generic;
    struct Case {
        const char* name;
        std::function<::testing::AssertionResult()> check;
    };
    // Each case boxes a limit value (minimum, maximum, -0.0, NaN or lowest) and pairs it with a
    // neighbouring type's unbox, such as a signed type against its unsigned twin, int64 against
    // double, or bool against uint8 and char.
    const Case cases[] = {
        {"int8 min", [&] { return roundTrip(g.boxInt8, g.unboxInt8, g.unboxUInt8, int8_t{-128}); }},
        {"uint8 max",
         [&] { return roundTrip(g.boxUInt8, g.unboxUInt8, g.unboxInt8, uint8_t{255}); }},
        {"int16 min",
         [&] { return roundTrip(g.boxInt16, g.unboxInt16, g.unboxUInt16, int16_t{-32768}); }},
        {"uint16 max",
         [&] { return roundTrip(g.boxUInt16, g.unboxUInt16, g.unboxInt16, uint16_t{65535}); }},
        {"int32 min",
         [&] {
             return roundTrip(g.boxInt32, g.unboxInt32, g.unboxUInt32,
                              std::numeric_limits<int32_t>::min());
         }},
        {"uint32 max",
         [&] {
             return roundTrip(g.boxUInt32, g.unboxUInt32, g.unboxInt32,
                              std::numeric_limits<uint32_t>::max());
         }},
        {"int64 min",
         [&] {
             return roundTrip(g.boxInt64, g.unboxInt64, g.unboxDouble,
                              std::numeric_limits<int64_t>::min());
         }},
        {"uint64 max",
         [&] {
             return roundTrip(g.boxUInt64, g.unboxUInt64, g.unboxInt64,
                              std::numeric_limits<uint64_t>::max());
         }},
        {"float -0.0", [&] { return roundTrip(g.boxFloat, g.unboxFloat, g.unboxDouble, -0.0F); }},
        {"float NaN",
         [&] {
             return roundTrip(g.boxFloat, g.unboxFloat, g.unboxInt32,
                              std::numeric_limits<float>::quiet_NaN());
         }},
        {"double lowest",
         [&] {
             return roundTrip(g.boxDouble, g.unboxDouble, g.unboxFloat,
                              std::numeric_limits<double>::lowest());
         }},
        {"char", [&] { return roundTrip(g.boxChar, g.unboxChar, g.unboxInt8, 'z'); }},
        {"bool true", [&] { return roundTrip(g.boxBool, g.unboxBool, g.unboxUInt8, true); }},
        {"bool false", [&] { return roundTrip(g.boxBool, g.unboxBool, g.unboxChar, false); }},
    };
    // Failures are labelled with the case name, so one bad type does not hide the rest.
    for (const Case& c : cases) {
        EXPECT_TRUE(c.check()) << c.name;
    }
}

// Each handle must be an instance of its own type and of no other type in the table. The boxes and
// the unit have no type of their own, so they appear as rows only and are checked to be refused by
// every listed type.
TEST(SymbolsGeneric, HandleIsOnlyOfItsOwnType) {
    const TamorSymbols& s = table();
    Handle buffer(s.buffer.placeholder());
    Handle error(s.tamorError.construct(ResultCode::kInvalidArgument, nullptr, nullptr));
    Handle audio(s.audioFormat.construct());
    Handle video(s.videoFormat.construct());
    Handle boxed(s.generic.boxInt32(1));
    struct Row {
        const char* name;
        TamorHandle handle;
        const TamorType* type;  // its own type, or null for a box
    };
    const Row rows[] = {
        {"buffer", buffer.get(), s.buffer.type()},
        {"error", error.get(), s.tamorError.type()},
        {"audio format", audio.get(), s.audioFormat.type()},
        {"video format", video.get(), s.videoFormat.type()},
        {"mode", s.platformFileMode.Read(), s.platformFileMode.type()},
        {"interface", s.tamorInterface.instance(), s.tamorInterface.type()},
        {"int32 box", boxed.get(), nullptr},
        {"unit", s.generic.unit(), nullptr},
    };
    for (const Row& row : rows) {
        ASSERT_NE(row.handle, nullptr) << row.name;
        for (const Row& other : rows) {
            if (other.type != nullptr) {
                // Comparing the addresses of the rows makes the expected result true only when a
                // row is tested against itself.
                EXPECT_EQ(s.generic.isInstance(row.handle, other.type), &row == &other)
                    << row.name << " tested against " << other.name;
            }
        }
    }
    // A null handle or a null type always gives false.
    EXPECT_FALSE(s.generic.isInstance(nullptr, s.buffer.type()));
    EXPECT_FALSE(s.generic.isInstance(buffer.get(), nullptr));
    EXPECT_NE(s.buffer.type(), s.platformFile.type());
}

// unit returns the same handle on every call. Releasing the unit, the interface instance or a
// mode, even twice, must leave them usable, as the final unit comparison shows.
TEST(SymbolsGeneric, SharedHandlesSurviveRelease) {
    const TamorSymbolsGeneric& g = table().generic;
    TamorHandle unit = g.unit();
    EXPECT_EQ(unit, g.unit());
    // Releasing shared handles, twice, frees nothing (the sanitizer build would see it).
    for (TamorHandle shared :
         {unit, table().tamorInterface.instance(), table().platformFileMode.Write()}) {
        g.release(shared);
        g.release(shared);
    }
    EXPECT_EQ(g.unit(), unit);
    // Releasing a null handle or a null string is a no-op.
    g.release(nullptr);
    g.releaseString(nullptr);
}

}  // namespace
}  // namespace tamor::symbols_test
