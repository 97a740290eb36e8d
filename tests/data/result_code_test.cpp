/*
 * Checks that each result code name keeps its fixed number and that resultCodeText maps the number
 * to its expected text. One table lists each name beside the number it must equal and the text it
 * must produce. A second test passes numbers that no name holds and expects "unknown". Several
 * names share a number, so lookup goes by value: kConflict, kNotStarted and kRefusedInCallback are
 * all -8 and share one text, as kInternal and kSeveralFailures do at -1000.
 */
#include "rxlib/data/result_code.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tamor::test {
namespace {

// The values are a binary contract with hosts and with the platform layer: each name is pinned
// to its number here, once, and every one has a text of its own.
TEST(ResultCodeTest, NamesKeepTheirValuesAndHaveTexts) {
    // One row per name: name only labels the trace, code is the constant under test, value is the
    // number it must equal, and text is what resultCodeText must return for it.
    struct Case {
        const char* name;
        int32_t code;
        int32_t value;
        const char* text;
    };
    // Names that share a number each get their own row, so a renumbering of any one of them fails
    // on its own line.
    const Case cases[] = {
        {"kSuccess", ResultCode::kSuccess, 0, "success"},
        {"kNotInitialized", ResultCode::kNotInitialized, -1, "not initialized"},
        {"kWorkerFailed", ResultCode::kWorkerFailed, -4, "worker creation failed"},
        {"kOutOfMemory", ResultCode::kOutOfMemory, -6, "out of memory"},
        {"kInvalidArgument", ResultCode::kInvalidArgument, -7, "invalid argument"},
        {"kConflict", ResultCode::kConflict, -8, "conflict, not started or refused in callback"},
        {"kNotStarted", ResultCode::kNotStarted, -8,
         "conflict, not started or refused in callback"},
        {"kRefusedInCallback", ResultCode::kRefusedInCallback, -8,
         "conflict, not started or refused in callback"},
        {"kAlreadyStarted", ResultCode::kAlreadyStarted, -9, "already started"},
        {"kFileOpenFailed", ResultCode::kFileOpenFailed, -10, "file open failed"},
        {"kSettingsFailed", ResultCode::kSettingsFailed, -11, "settings read failed"},
        {"kNoFreeSlot", ResultCode::kNoFreeSlot, -12, "no free stream slot"},
        {"kJvmAttachFailed", ResultCode::kJvmAttachFailed, -13, "Java VM attach failed"},
        {"kInternal", ResultCode::kInternal, -1000, "internal failure"},
        {"kSeveralFailures", ResultCode::kSeveralFailures, -1000, "internal failure"},
        {"PF_UDP_CLOSED", PF_UDP_CLOSED, -3000, "pf: socket closed"},
        {"PF_UDP_INVALID_ARGUMENT", PF_UDP_INVALID_ARGUMENT, -3001, "pf: udp invalid argument"},
        {"PF_UDP_SYSTEM_FAILURE", PF_UDP_SYSTEM_FAILURE, -3002, "pf: udp system failure"},
        {"PF_UDP_TABLE_FULL", PF_UDP_TABLE_FULL, -3003, "pf: source table full"},
        {"PF_UDP_ALREADY_REGISTERED", PF_UDP_ALREADY_REGISTERED, -3004,
         "pf: source already registered"},
        {"PF_UDP_NOT_REGISTERED", PF_UDP_NOT_REGISTERED, -3005, "pf: source not registered"},
        {"PF_UDP_TRUNCATED", PF_UDP_TRUNCATED, -3006, "pf: datagram truncated"},
        {"PF_UDP_NOT_UNICAST", PF_UDP_NOT_UNICAST, -3007, "pf: not a unicast socket"},
        {"PF_CRYPTO_INVALID_ARGUMENT", PF_CRYPTO_INVALID_ARGUMENT, -4000,
         "pf: crypto invalid argument"},
        {"PF_CRYPTO_OUT_OF_MEMORY", PF_CRYPTO_OUT_OF_MEMORY, -4001, "pf: crypto out of memory"},
        {"PF_CRYPTO_TAG_MISMATCH", PF_CRYPTO_TAG_MISMATCH, -4003, "pf: tag mismatch"},
        {"PF_CRYPTO_CIPHER_FAILED", PF_CRYPTO_CIPHER_FAILED, -4004, "pf: decryption failed"},
        {"PF_CRYPTO_AUTH_UNAVAILABLE", PF_CRYPTO_AUTH_UNAVAILABLE, -4005,
         "pf: authentication failed"},
        {"PF_RS_INVALID_ARGUMENT", PF_RS_INVALID_ARGUMENT, -5000, "pf: rs invalid argument"},
        {"PF_RS_TOO_MANY_LOSSES", PF_RS_TOO_MANY_LOSSES, -5001, "pf: too many losses"},
        {"PF_RS_OUT_OF_MEMORY", PF_RS_OUT_OF_MEMORY, -5002, "pf: rs out of memory"},
        {"PF_FILE_NO_SUCH_FILE", PF_FILE_NO_SUCH_FILE, -6000, "pf: no such file"},
        {"PF_FILE_INVALID_ARGUMENT", PF_FILE_INVALID_ARGUMENT, -6001, "pf: file invalid argument"},
        {"PF_FILE_SYSTEM_FAILURE", PF_FILE_SYSTEM_FAILURE, -6002, "pf: file system failure"},
        {"PF_FILE_CLOSED", PF_FILE_CLOSED, -6003, "pf: file closed"},
        {"PF_FILE_WRONG_MODE", PF_FILE_WRONG_MODE, -6004, "pf: wrong file mode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Pins the constant to a literal, so a change to the header's numbers breaks this check
        // and not just the text lookup.
        EXPECT_EQ(c.code, c.value);
        // The returned pointer is wrapped in std::string so the comparison is by content, not by
        // address.
        EXPECT_EQ(std::string(resultCodeText(c.code)), c.text);
    }
}

TEST(ResultCodeTest, UnnamedCodesAreUnknown) {
    // Probes gaps inside ranges (-2, -3, -5, -4002), one past the last name of each range (-14,
    // -1001, -3008, -5003, -6005), -999 just above kInternal, a positive number and the most
    // negative int32_t.
    for (int32_t code : {1, -2, -3, -5, -14, -999, -1001, -3008, -4002, -5003, -6005, INT32_MIN}) {
        EXPECT_STREQ(resultCodeText(code), "unknown") << code;
    }
}

}  // namespace
}  // namespace tamor::test
