// The client's connection results as the host sees them: Connect's code, the code left in
// ConnectionInfo::Result, and whether the camera's identity is written back.
#include <gtest/gtest.h>

#include "ptp_ip/connect_outcome.h"

namespace {

TEST(ConnectOutcome, EveryClientResult) {
    struct Row {
        int client;
        uint32_t result;
        int32_t connectionResult;  // -1: Result keeps the host's value
        bool writeBack;
    };
    const Row rows[] = {
        {0, 0, -1, true},
        {-15, 0x8210, 0x8210, true},
        {-16, 0x8214, 0x8214, false},
        {-17, 0x8214, 0x8214, false},
        {-18, 0x8215, 0x8215, false},
        {-19, 0x8216, 0x8216, false},
        {-20, 0x8217, 0x8217, false},
        {-13, 0x8200, 0x820A, true},
        {-4, 0x8200, -1, true},
        {-5, 0x8200, -1, true},
        {-10, 0x8200, -1, true},
        {0x8700, 0x8200, -1, true},
        {-22, 0x8200, -1, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.client);
        const ConnectOutcome o = connectOutcomeOf(row.client);
        EXPECT_EQ(uint32_t(o.result), row.result);
        EXPECT_EQ(o.connectionResult.value_or(-1), row.connectionResult);
        EXPECT_EQ(o.writeBack, row.writeBack);
    }
}

}  // namespace
