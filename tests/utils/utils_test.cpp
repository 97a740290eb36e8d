/*
 * Checks two helpers in Utils. decideResult should fold up to three result codes into one, and
 * secretKeyLen should map a key pointer and its length to a small code.
 */
#include "rxlib/utils/utils.h"
#include "rxlib/data/result_code.h"

#include <gtest/gtest.h>

#include <vector>

namespace tamor {
namespace {

// Zero counts as success and is skipped. A single nonzero code is returned as it is. Any second
// nonzero code, even one equal to the first, gives kSeveralFailures.
TEST(UtilsTest, DecideResultFoldsLeftToRight) {
    struct Case {
        std::vector<int32_t> codes;
        int32_t expected;
    };
    const Case cases[] = {
        {{0}, 0},
        {{0, 0, 0}, 0},
        {{ResultCode::kInternal}, ResultCode::kInternal},
        {{ResultCode::kNotStarted}, ResultCode::kNotStarted},
        {{0, ResultCode::kNotStarted, 0}, ResultCode::kNotStarted},
        {{ResultCode::kNotStarted, 0}, ResultCode::kNotStarted},
        {{ResultCode::kNotStarted, ResultCode::kNotStarted},
         ResultCode::kSeveralFailures},  // equal codes still count twice
        {{ResultCode::kNotStarted, 0, ResultCode::kAlreadyStarted}, ResultCode::kSeveralFailures},
        {{0, 0, ResultCode::kAlreadyStarted}, ResultCode::kAlreadyStarted},
        {{ResultCode::kInvalidArgument, ResultCode::kNotStarted, ResultCode::kAlreadyStarted},
         ResultCode::kSeveralFailures},
    };
    for (const Case& c : cases) {
        // -1 is left for a row whose size the switch does not handle; every row here has one to
        // three codes.
        int32_t got = -1;
        switch (c.codes.size()) {
            case 1:
                got = Utils::decideResult(c.codes[0]);
                break;
            case 2:
                got = Utils::decideResult(c.codes[0], c.codes[1]);
                break;
            case 3:
                got = Utils::decideResult(c.codes[0], c.codes[1], c.codes[2]);
                break;
        }
        // Printing the codes names the row that failed.
        EXPECT_EQ(got, c.expected) << ::testing::PrintToString(c.codes);
    }
}

// Expected results are 0 for a null key, 1 for 16 bytes and 2 for 32 bytes. Any other length, such
// as 0, 24 or 33, gives -1.
TEST(UtilsTest, SecretKeyLenCodes) {
    // The buffer has 33 bytes, so the 33-byte case still points at memory that belongs to it.
    const uint8_t key[33] = {};
    EXPECT_EQ(Utils::secretKeyLen(nullptr, 16), 0);
    EXPECT_EQ(Utils::secretKeyLen(key, 16), 1);
    EXPECT_EQ(Utils::secretKeyLen(key, 32), 2);
    EXPECT_EQ(Utils::secretKeyLen(key, 24), -1);
    EXPECT_EQ(Utils::secretKeyLen(key, 0), -1);
    EXPECT_EQ(Utils::secretKeyLen(key, 33), -1);
}

}  // namespace
}  // namespace tamor
