/*
 * Table-driven checks for the contract helpers that adaptors compile in: error-code names,
 * data-type widths, operation slot names and two bounded text copies. Each loop streams the
 * failing case, in hex or by description, so one failing row can be told from the rest. The copy
 * tests fill their targets with 'x' first, so any byte written outside the stated bounds shows up.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "adaptor_common/MdContract.h"
#include "adaptor_common/MdOperation.h"
#include "adaptor_common/MdTextCopy.h"

namespace qalo_mandek {
namespace {

// Known codes map to their names. Codes outside the table map to null, including 0x8001 right next
// to 0x8000 and values far outside the range.
TEST(MdErrorName, EveryCodeHasItsNameAndOthersNone) {
    const struct {
        uint32_t code;
        const char* name;
    } cases[] = {
        {0, "MdError_None"},
        {0x8000, "MdError_NoDeviceInfo"},
        {0x8200, "MdError_ConnectFailed"},
        {0x8205, "MdError_RequestFailed"},
        {0x8207, "MdError_DeviceLost"},
        {0x8208, "MdError_DescriptionUnreachable"},
        {0x820A, "MdError_PairingTimeout"},
        {0x820E, "MdError_MacAddressChanged"},
        {0x820F, "MdError_MacAddressUnreadable"},
        {0x8210, "MdError_SessionAlreadyOpen"},
        {0x8214, "MdError_SshStartFailed"},
        {0x8215, "MdError_SshHostKeyMismatch"},
        {0x8216, "MdError_SshAuthFailed"},
        {0x8217, "MdError_SshForwardFailed"},
        {0x8218, "MdError_SshFingerprintFailed"},
        {0x8301, "MdError_NoMemory"},
        {0x8401, "MdError_UnknownDataType"},
        {0x8700, "MdError_WriteFailed"},
        {0x8701, "MdError_NullArgument"},
        {0x8702, "MdError_ReadFailed"},
        {0x8703, "MdError_DeviceNotFound"},
        {0x8709, "MdError_ObjectReadFailed"},
        {0x870A, "MdError_OpenFailed"},
        {0x870B, "MdError_ValueWriteFailed"},
        {0x870C, "MdError_DeviceBusy"},
        {0x870D, "MdError_TransactionFailed"},
        {0x870E, "MdError_InvalidParameter"},
        {0x870F, "MdError_VendorA105"},
        {0x8710, "MdError_AccessDenied"},
        {0x8711, "MdError_InvalidObjectHandle"},
        {0x8712, "MdError_VendorA102"},
        {0x8713, "MdError_VendorA103"},
        {0x2013, nullptr},
        {0xFFFFFFFE, nullptr},
        {0x8001, nullptr},
    };
    for (const auto& c : cases) {
        const char* name = MdErrorName(c.code);
        if (c.name == nullptr) {
            EXPECT_EQ(name, nullptr) << std::hex << c.code;
        } else {
            ASSERT_NE(name, nullptr) << std::hex << c.code;
            EXPECT_STREQ(name, c.name);
        }
    }
}

// Types 1 to 4 and 0x1001 to 0x1004 have widths 1, 2, 4 and 8. Their neighbours 0, 5, 0x1000,
// 0x1005 and 0x2001 all give 0.
TEST(MdDataTypeWidth, WidthOfEachTypeAndZeroForOthers) {
    const struct {
        uint32_t type;
        uint32_t width;
    } cases[] = {{1, 1},      {2, 2}, {3, 4}, {4, 8},      {0x1001, 1}, {0x1002, 2}, {0x1003, 4},
                 {0x1004, 8}, {0, 0}, {5, 0}, {0x1000, 0}, {0x1005, 0}, {0x2001, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(MdDataTypeWidth(c.type), c.width) << std::hex << c.type;
    }
}

// Slots are numbered from 1, and trKill is the last one, equal to kMdOperationCount. 0 and 53,
// just outside that range, name nothing.
TEST(MdOperationName, SlotsOneToFiftyTwo) {
    EXPECT_STREQ(MdOperationName(MdOperation::Terminate), "Terminate");
    EXPECT_STREQ(MdOperationName(MdOperation::SendCommond), "SendCommond");
    EXPECT_STREQ(MdOperationName(MdOperation::GetPresetInfoList), "GetPresetInfoList");
    EXPECT_STREQ(MdOperationName(MdOperation::trKill), "trKill");
    EXPECT_EQ(static_cast<int>(MdOperation::trKill), kMdOperationCount);
    EXPECT_EQ(MdOperationName(static_cast<MdOperation>(0)), nullptr);
    EXPECT_EQ(MdOperationName(static_cast<MdOperation>(53)), nullptr);
}

// A field of 8 bytes between two guard areas that must stay untouched.
struct GuardedField {
    char before[4];
    char field[8];
    char after[4];
};

// The 8-byte field holds 7 characters plus the terminator. "123456789abc" is cut to "1234567", and
// a source limit of 3 reads only "123". Null and empty text both give "". The return value counts
// the copied characters, and everything after them is zero-filled.
TEST(MdCopyFieldText, BoundedTerminatedAndZeroFilled) {
    const struct {
        const char* what;
        const char* text;
        size_t sourceLimit;
        const char* expected;
    } cases[] = {
        {"short text", "USB", SIZE_MAX, "USB"},
        {"exactly capacity - 1", "1234567", SIZE_MAX, "1234567"},
        {"longer than the field", "123456789abc", SIZE_MAX, "1234567"},
        {"source shorter than its text", "123456789", 3, "123"},
        {"null text", nullptr, SIZE_MAX, ""},
        {"empty text", "", SIZE_MAX, ""},
    };
    for (const auto& c : cases) {
        GuardedField g;
        std::memset(&g, 'x', sizeof g);
        const size_t copied = MdCopyFieldText(g.field, c.text, c.sourceLimit);
        EXPECT_EQ(copied, std::strlen(c.expected)) << c.what;
        EXPECT_STREQ(g.field, c.expected) << c.what;
        for (size_t i = copied; i < sizeof g.field; ++i) {
            EXPECT_EQ(g.field[i], '\0') << c.what << " byte " << i;
        }
        // The guard areas on both sides must still be "xxxx" after every copy.
        EXPECT_EQ(std::string(g.before, 4), "xxxx") << c.what;
        EXPECT_EQ(std::string(g.after, 4), "xxxx") << c.what;
    }
}

// The limit of 3 stops the read at the end of the unterminated array, and the copy still comes out
// terminated.
TEST(MdCopyFieldText, ReadsNoFurtherThanTheSourceLimit) {
    // An unterminated 3-byte identifier, as a host buffer of stated length would hold.
    const char id[3] = {'A', 'B', 'C'};
    char field[37];
    EXPECT_EQ(MdCopyFieldText(field, id, sizeof id), 3u);
    EXPECT_STREQ(field, "ABC");
}

// Here the length counts the terminator. Length 5 stores "Ov_P" plus '\0', length 11 exactly fits
// the 10 characters, and length 0 writes nothing and returns 0.
TEST(MdCopyExportText, HostBufferOfStatedLength) {
    const struct {
        const char* text;
        uint64_t length;
        int32_t result;
        const char* stored;
    } cases[] = {
        {"Ov_PTP_USB", 64, 1, "Ov_PTP_USB"},
        {"Ov_PTP_USB", 5, 1, "Ov_P"},
        {"Ov_PTP_USB", 11, 1, "Ov_PTP_USB"},
        {"Ov_PTP_USB", 10, 1, "Ov_PTP_US"},
        {"USB", 3, 1, "US"},
        {"USB", 1, 1, ""},
        {"IP", 0, 0, nullptr},
    };
    for (const auto& c : cases) {
        char buffer[80];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(MdCopyExportText(buffer, c.length, c.text), c.result) << c.length;
        if (c.stored == nullptr) {
            EXPECT_EQ(buffer[0], 'x');
            continue;
        }
        EXPECT_STREQ(buffer, c.stored) << c.length;
        // The terminator sits at length - 1, and the byte at length must remain 'x'.
        EXPECT_EQ(buffer[c.length - 1], '\0');
        EXPECT_EQ(buffer[c.length], 'x') << "wrote past the stated length " << c.length;
    }
    EXPECT_EQ(MdCopyExportText(nullptr, 10, "IP"), 0);
}

}  // namespace
}  // namespace qalo_mandek
