// The constants block returns the values its header documents.
#include <gtest/gtest.h>

#include "tests/symbols/symbols_host.h"

namespace tamor::symbols_test {
namespace {

using Constant = int64_t (*TamorSymbolsConstants::*)(void);

// Each row names a member of `TamorSymbolsConstants` that holds a function pointer taking no
// arguments. Calling it must return the listed value, so every constant is read through the block
// itself and never copied from a header.
TEST(SymbolsConstants, DocumentedValues) {
    struct Row {
        const char* name;
        // `Constant` is a pointer to a data member whose type is `int64_t (*)(void)`, so a single
        // member-pointer type covers all 48 entries regardless of which constant they return.
        Constant entry;
        // `int64_t` is needed because `HEADER_SEQ_ROLLOVER` is 2147483648, one past the largest
        // 32-bit signed value, and `RESULT_INTERNAL` and the PF codes are negative.
        int64_t value;
    };
    // The order of the rows does not matter: each row is checked on its own, and its name travels
    // with it into the failure message.
    const Row rows[] = {
        {"RESULT_SUCCESS", &TamorSymbolsConstants::RESULT_SUCCESS, 0},
        {"RESULT_NOT_INITIALIZED", &TamorSymbolsConstants::RESULT_NOT_INITIALIZED, -1},
        {"RESULT_WORKER_FAILED", &TamorSymbolsConstants::RESULT_WORKER_FAILED, -4},
        {"RESULT_OUT_OF_MEMORY", &TamorSymbolsConstants::RESULT_OUT_OF_MEMORY, -6},
        {"RESULT_INVALID_ARGUMENT", &TamorSymbolsConstants::RESULT_INVALID_ARGUMENT, -7},
        {"RESULT_CONFLICT", &TamorSymbolsConstants::RESULT_CONFLICT, -8},
        {"RESULT_ALREADY_STARTED", &TamorSymbolsConstants::RESULT_ALREADY_STARTED, -9},
        {"RESULT_FILE_OPEN_FAILED", &TamorSymbolsConstants::RESULT_FILE_OPEN_FAILED, -10},
        {"RESULT_SETTINGS_FAILED", &TamorSymbolsConstants::RESULT_SETTINGS_FAILED, -11},
        {"RESULT_NO_FREE_SLOT", &TamorSymbolsConstants::RESULT_NO_FREE_SLOT, -12},
        {"RESULT_JVM_ATTACH_FAILED", &TamorSymbolsConstants::RESULT_JVM_ATTACH_FAILED, -13},
        {"RESULT_INTERNAL", &TamorSymbolsConstants::RESULT_INTERNAL, -1000},
        {"PF_SOCKET_CLOSED", &TamorSymbolsConstants::PF_SOCKET_CLOSED, -3000},
        {"PF_TAG_MISMATCH", &TamorSymbolsConstants::PF_TAG_MISMATCH, -4003},
        {"PF_DECRYPT_FAILED", &TamorSymbolsConstants::PF_DECRYPT_FAILED, -4004},
        {"PF_AUTH_FAILED", &TamorSymbolsConstants::PF_AUTH_FAILED, -4005},
        {"PF_FILE_NOT_FOUND", &TamorSymbolsConstants::PF_FILE_NOT_FOUND, -6000},
        {"JNI_VERSION", &TamorSymbolsConstants::JNI_VERSION, 0x10006},
        {"MAX_STREAMS", &TamorSymbolsConstants::MAX_STREAMS, 127},
        {"MAX_STREAM_ID", &TamorSymbolsConstants::MAX_STREAM_ID, 2147483647},
        {"HEADER_SIZE", &TamorSymbolsConstants::HEADER_SIZE, 64},
        {"HEADER_SEQ_ROLLOVER", &TamorSymbolsConstants::HEADER_SEQ_ROLLOVER, 2147483648LL},
        {"HEADER_PTYPE_PARITY", &TamorSymbolsConstants::HEADER_PTYPE_PARITY, 0xF0},
        {"HEADER_AUDIO_BIT", &TamorSymbolsConstants::HEADER_AUDIO_BIT, 0x80},
        {"HEADER_META_BIT", &TamorSymbolsConstants::HEADER_META_BIT, 0x40},
        {"HEADER_KIND_MASK", &TamorSymbolsConstants::HEADER_KIND_MASK, 0xF0},
        {"KIND_VIDEO", &TamorSymbolsConstants::KIND_VIDEO, 1},
        {"KIND_AUDIO", &TamorSymbolsConstants::KIND_AUDIO, 2},
        {"KIND_META", &TamorSymbolsConstants::KIND_META, 3},
        {"FRAME_NONE", &TamorSymbolsConstants::FRAME_NONE, 0},
        {"FRAME_IDR", &TamorSymbolsConstants::FRAME_IDR, 1},
        {"FRAME_REF_SLICE", &TamorSymbolsConstants::FRAME_REF_SLICE, 2},
        {"FRAME_NONREF_SLICE", &TamorSymbolsConstants::FRAME_NONREF_SLICE, 3},
        {"CONNECT_UNICAST", &TamorSymbolsConstants::CONNECT_UNICAST, 1},
        {"CONNECT_MULTICAST", &TamorSymbolsConstants::CONNECT_MULTICAST, 2},
        {"CONNECT_USB", &TamorSymbolsConstants::CONNECT_USB, 3},
        {"DATA_TYPE_MS", &TamorSymbolsConstants::DATA_TYPE_MS, 0},
        {"DATA_TYPE_PP", &TamorSymbolsConstants::DATA_TYPE_PP, 1},
        {"MODE_READ", &TamorSymbolsConstants::MODE_READ, 0},
        {"MODE_WRITE", &TamorSymbolsConstants::MODE_WRITE, 1},
        {"LOG_OFF", &TamorSymbolsConstants::LOG_OFF, 0},
        {"LOG_ERROR", &TamorSymbolsConstants::LOG_ERROR, 1},
        {"LOG_WARN", &TamorSymbolsConstants::LOG_WARN, 2},
        {"LOG_INFO", &TamorSymbolsConstants::LOG_INFO, 3},
        {"LOG_DEBUG", &TamorSymbolsConstants::LOG_DEBUG, 4},
        {"TRACE_RECORD_SIZE", &TamorSymbolsConstants::TRACE_RECORD_SIZE, 16},
        {"TRACE_DEFAULT_BUFFER_NUM", &TamorSymbolsConstants::TRACE_DEFAULT_BUFFER_NUM, 1048576},
        {"TRACE_MAX_BUFFER_NUM", &TamorSymbolsConstants::TRACE_MAX_BUFFER_NUM, 134217727},
    };
    // This ties the table to exactly 48 rows, so adding or dropping a row without changing the
    // count stops the build instead of silently shrinking what is checked.
    static_assert(sizeof(rows) / sizeof(rows[0]) == 48, "one row per constant");
    const TamorSymbolsConstants& constants = table().constants;
    for (const Row& row : rows) {
        // `.*` applies the member pointer to the block, which yields the function pointer, and the
        // trailing call invokes it. The streamed name labels a mismatch with the constant that
        // failed, while the loop keeps checking the remaining rows.
        EXPECT_EQ((constants.*row.entry)(), row.value) << row.name;
    }
}

}  // namespace
}  // namespace tamor::symbols_test
