/*
 * Checks, cell by cell, how a failed device operation becomes an MdError over each of the two
 * connection kinds. Each USB row pairs an operation and its first parameter with the code expected
 * for every answer in kResponses. Each IP row pairs an operation with the code expected for every
 * client result. MdUsbFailure and MdIpResult return no value for operations outside their tables,
 * and a few such operations are checked to stay outside, so moving one of them into a table makes
 * this test fail.
 */
#include "adaptor_common/MdResponseMapping.h"

#include <gtest/gtest.h>

#include "adaptor_common/MdRecords.h"

namespace qalo_mandek {
namespace {

using Op = MdOperation;

// Every response the tables distinguish, plus one they do not (0x2002 General_Error) and "no
// response received" (0).
constexpr uint16_t kResponses[] = {0,      0x2002, 0x2009, 0x200F, 0x2019,
                                   0x201D, 0xA102, 0xA103, 0xA105};

struct UsbCase {
    Op operation;
    // Passed as the second argument of MdUsbFailure; image and file rows use their MdHandle_
    // constant, the other rows a sample value of the kind the operation takes.
    uint32_t firstParam;
    // Expected code for each entry of kResponses, in that order.
    MdError expected[9];
};

// Short aliases keep each row's nine codes aligned under the column header comments; for example
// V2 is MdError_VendorA102, so the image reads turn answer 0xA102 into the vendor code of the same
// number.
constexpr MdError B = MdError_DeviceBusy, P = MdError_InvalidParameter, V2 = MdError_VendorA102,
                  V3 = MdError_VendorA103, V5 = MdError_VendorA105, O = MdError_ObjectReadFailed,
                  R = MdError_ReadFailed, W = MdError_WriteFailed, VW = MdError_ValueWriteFailed,
                  AD = MdError_AccessDenied, IH = MdError_InvalidObjectHandle,
                  RQ = MdError_RequestFailed, T = MdError_TransactionFailed;

// USB answer 0 (nothing received) is a failure for every listed operation, while IP result 0 is
// MdError_None for every one. GetLiveViewImage is the only row turning 0x200F into
// MdError_AccessDenied, and GetImageAndInfo is the only one turning 0x2009 into
// MdError_InvalidObjectHandle.
TEST(MdResponseMapping, EveryListedAnswerOfEachAdaptor) {
    //                                          none 2002 2009 200F 2019 201D A102 A103 A105
    const UsbCase usb[] = {
        {Op::GetImage, MdHandle_CapturedImage, {O, O, O, O, B, P, V2, V3, V5}},
        {Op::GetImageInfo, MdHandle_CapturedImage, {O, O, O, O, B, P, V2, V3, V5}},
        {Op::GetPartialImage, MdHandle_CapturedImage, {O, O, O, O, B, P, V2, V3, V5}},
        {Op::GetLiveViewImage, MdHandle_LiveView, {O, O, O, AD, O, O, O, O, O}},
        {Op::GetImageAndInfo, MdHandle_ImageAndInfo, {O, O, IH, O, O, O, O, O, O}},
        {Op::GetSetupFileInfo, MdHandle_SetupFile, {O, O, O, O, B, P, V2, V3, V5}},
        {Op::GetSetupFile, MdHandle_SetupFile, {O, O, O, O, B, P, V2, V3, V5}},
        {Op::GetFTPTransferSettingFileInfo,
         MdHandle_FtpTransferSettingFile,
         {O, O, O, O, B, P, V2, V3, V5}},
        {Op::DownloadFTPTransferSettingFile,
         MdHandle_FtpTransferSettingFile,
         {O, O, O, O, B, P, V2, V3, V5}},
        {Op::GetContentsBody, 0x1234, {O, O, O, O, B, P, V2, V3, V5}},
        {Op::GetDisplayStringList, 1, {O, O, O, O, B, P, V2, V3, V5}},
        {Op::GetLensInfo, 1, {O, O, O, O, B, P, V2, V3, V5}},
        {Op::GetFTPSettingList, 0, {O, O, O, O, B, P, V2, V3, V5}},
        {Op::GetFTPJobList, 0, {O, O, O, O, B, P, V2, V3, V5}},
        {Op::GetPresetInfoList, 0, {O, O, O, O, B, P, V2, V3, V5}},
        {Op::GetStorageIDs, 0, {R, R, R, R, R, R, R, R, R}},
        {Op::GetObjectHandles, 0x10001, {R, R, R, R, R, R, R, R, R}},
        {Op::GetObjectPropValue, 0x5, {R, R, R, R, R, R, R, R, R}},
        {Op::GetObjectPropList, 0x5, {R, R, R, R, R, R, R, R, R}},
        {Op::GetThumbnailOrScreennail, 0x5, {R, R, R, R, R, R, R, R, R}},
        {Op::GetAllProperties, 0, {R, R, R, R, R, R, R, R, R}},
        {Op::GetOperationResultsSupported, 0, {R, R, R, R, R, R, R, R, R}},
        {Op::SetRemoteSDKInfo, 0, {W, W, W, W, B, W, W, W, W}},
        {Op::SetFTPSettingList, 0, {W, W, W, W, B, W, W, W, W}},
        {Op::AddFTPJobList, 1, {W, W, W, W, B, W, W, W, W}},
        {Op::DeleteSuspendResumeFTPJobList, 2, {W, W, W, W, B, W, W, W, W}},
        {Op::UploadSetupFile, MdHandle_SetupFile, {W, W, W, W, B, W, W, W, W}},
        {Op::SetFTPSettingFilePassword, 1, {W, W, W, W, B, W, W, W, W}},
        {Op::ControlUploadData, 1, {W, W, W, W, B, W, W, W, W}},
        {Op::ControlMonitoring, 1, {W, W, W, W, B, W, W, W, W}},
        {Op::UploadData, 1, {W, W, W, W, B, P, W, W, V5}},
        {Op::UploadFTPTransferSettingFile,
         MdHandle_FtpTransferSettingFile,
         {W, W, W, W, B, W, V2, V3, W}},
        {Op::SetProperty, 0x5003, {VW, VW, VW, VW, B, VW, VW, VW, VW}},
        {Op::SetPropertySTR, 0x5003, {VW, VW, VW, VW, B, VW, VW, VW, VW}},
        {Op::SendCommond, 0xD2C1, {VW, VW, VW, VW, B, VW, VW, VW, VW}},
    };
    for (const UsbCase& c : usb) {
        for (size_t i = 0; i < std::size(kResponses); ++i) {
            const std::optional<MdError> code =
                MdUsbFailure(c.operation, c.firstParam, kResponses[i]);
            // ASSERT rather than EXPECT, because a missing value would make the dereference below
            // undefined; ASSERT leaves the whole test at the first uncovered operation.
            ASSERT_TRUE(code.has_value()) << MdOperationName(c.operation);
            // The message names the operation and the answer in hex so that a failing cell can be
            // found in the table; e.g. UploadData with 0xA102 must give W, whereas
            // UploadFTPTransferSettingFile gives V2.
            EXPECT_EQ(*code, c.expected[i]) << "USB " << MdOperationName(c.operation)
                                            << " answer 0x" << std::hex << kResponses[i];
        }
    }

    // Client results: 0, device busy, invalid parameter, vendor A102, A103, A105, access denied,
    // and two others (-3 unlisted response, -10 time limit).
    const int32_t results[] = {0, -22, -23, -24, -25, -26, -14, -3, -10};
    // No first parameter here, because MdIpResult decides from the operation and the client result
    // alone.
    struct IpCase {
        Op operation;
        MdError expected[9];
    };
    constexpr MdError Ok = MdError_None;
    //                                            0   -22  -23  -24  -25  -26  -14  -3  -10
    const IpCase ip[] = {
        {Op::SetProperty, {Ok, RQ, RQ, RQ, RQ, RQ, RQ, RQ, RQ}},
        {Op::SetPropertySTR, {Ok, RQ, RQ, RQ, RQ, RQ, RQ, RQ, RQ}},
        {Op::SendCommond, {Ok, RQ, RQ, RQ, RQ, RQ, RQ, RQ, RQ}},
        {Op::GetImageInfo, {Ok, RQ, RQ, RQ, RQ, RQ, RQ, RQ, RQ}},
        {Op::GetSetupFileInfo, {Ok, RQ, RQ, RQ, RQ, RQ, RQ, RQ, RQ}},
        {Op::GetFTPTransferSettingFileInfo, {Ok, B, R, V2, V3, R, R, R, R}},
        {Op::DownloadFTPTransferSettingFile, {Ok, B, R, V2, V3, R, R, R, R}},
        {Op::GetAllProperties, {Ok, R, R, R, R, R, R, R, R}},
        {Op::GetFtpDisplayNameList, {Ok, R, R, R, R, R, R, R, R}},
        {Op::GetStorageIDs, {Ok, R, R, R, R, R, R, R, R}},
        {Op::GetObjectHandles, {Ok, R, R, R, R, R, R, R, R}},
        {Op::GetObjectPropValue, {Ok, R, R, R, R, R, R, R, R}},
        {Op::GetObjectPropList, {Ok, R, R, R, R, R, R, R, R}},
        {Op::GetContentsBody, {Ok, R, R, R, R, R, R, R, R}},
        {Op::GetThumbnailOrScreennail, {Ok, R, R, R, R, R, R, R, R}},
        {Op::GetDisplayStringList, {Ok, B, R, R, R, R, R, R, R}},
        {Op::GetLensInfo, {Ok, B, R, R, R, R, R, R, R}},
        {Op::GetFTPSettingList, {Ok, B, R, R, R, R, R, R, R}},
        {Op::GetFTPJobList, {Ok, B, R, R, R, R, R, R, R}},
        {Op::GetPresetInfoList, {Ok, B, R, R, R, R, R, R, R}},
        {Op::GetOperationResultsSupported, {Ok, B, R, R, R, R, R, R, R}},
        {Op::GetImage, {Ok, O, O, O, O, O, O, O, O}},
        {Op::GetImageAndInfo, {Ok, O, O, O, O, O, O, O, O}},
        {Op::GetPartialImage, {Ok, O, O, O, O, O, O, O, O}},
        {Op::GetLiveViewImage, {Ok, O, O, O, O, O, AD, O, O}},
        {Op::GetSetupFile, {Ok, B, O, O, O, O, O, O, O}},
        {Op::SetRemoteSDKInfo, {Ok, T, T, T, T, T, T, T, T}},
        {Op::SetContentsTransferMode, {Ok, T, T, T, T, T, T, T, T}},
        {Op::UploadFTPTransferSettingFile, {Ok, B, P, V2, V3, V5, T, T, T}},
        {Op::SetFTPSettingFilePassword, {Ok, B, W, V2, V3, W, W, W, W}},
        {Op::UploadData, {Ok, B, P, W, W, V5, W, W, W}},
        {Op::ControlUploadData, {Ok, B, P, W, W, W, W, W, W}},
        {Op::UploadSetupFile, {Ok, B, W, W, W, W, W, W, W}},
        {Op::SetFTPSettingList, {Ok, B, W, W, W, W, W, W, W}},
        {Op::AddFTPJobList, {Ok, B, W, W, W, W, W, W, W}},
        {Op::DeleteSuspendResumeFTPJobList, {Ok, B, W, W, W, W, W, W, W}},
        {Op::ControlMonitoring, {Ok, B, W, W, W, W, W, W, W}},
    };
    // Same walk as the USB loop. For example, UploadFTPTransferSettingFile keeps B, P, V2, V3 and
    // V5 for -22 to -26 but turns -14 into MdError_TransactionFailed, while GetLiveViewImage turns
    // the same -14 into MdError_AccessDenied.
    for (const IpCase& c : ip) {
        for (size_t i = 0; i < std::size(results); ++i) {
            const std::optional<MdError> code = MdIpResult(c.operation, results[i]);
            ASSERT_TRUE(code.has_value()) << MdOperationName(c.operation);
            EXPECT_EQ(*code, c.expected[i])
                << "IP " << MdOperationName(c.operation) << " result " << results[i];
        }
    }

    // Operations outside the tables are mapped by their own connection code.
    for (const Op operation : {Op::GetProperty, Op::SetContentsTransferMode, Op::Terminate}) {
        // Every USB row maps 0x2019 to some code, so an empty result shows the operation itself is
        // outside the USB table; SetContentsTransferMode is covered only on IP.
        EXPECT_FALSE(MdUsbFailure(operation, 0, 0x2019).has_value()) << MdOperationName(operation);
    }
    // Likewise for IP: every IP row maps -22 to a failure code.
    for (const Op operation : {Op::GetProperty, Op::RefDeviceInfo, Op::predLoss}) {
        EXPECT_FALSE(MdIpResult(operation, -22).has_value()) << MdOperationName(operation);
    }
    // MdUsbPropertyReadFailure takes neither an operation nor an answer; its flag alone chooses
    // between the two codes.
    EXPECT_EQ(MdUsbPropertyReadFailure(true), MdError_ReadFailed);
    EXPECT_EQ(MdUsbPropertyReadFailure(false), MdError_DeviceLost);
}

}  // namespace
}  // namespace qalo_mandek
