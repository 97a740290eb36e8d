// Image and file transfers of the USB connection: the captured image, live view, the
// image-and-info bundle, partial reads, thumbnails, object contents, setup and FTP setting files.

#include <cstdlib>
#include <cstring>

#include "adaptor_common/MdResponseMapping.h"
#include "adaptor_common/PtpDataSets.h"
#include "ptp_usb/DeviceConnectionPTP.h"
#include "ptp_usb/PtpOperationCodes.h"

using namespace qalo_mandek;
using namespace ptp_usb;
using namespace ptp_datasets;

namespace {

// Room for a file name of the full 255 units (53 + 1 + 510 bytes) and the fields after it; a
// 116-byte read would cut every name after 31 characters without a word.
constexpr uint32_t kObjectInfoBytes = 1024;

}  // namespace

// Reads the info dataset of a reserved handle into an ImageInfo the caller owns, and refuses a
// null at either pointer level before anything is sent. The reply is read into the transaction's
// own area, capped at kObjectInfoBytes, and parsed there. A reply that ParseObjectInfo rejects is
// logged as too short and ends as MdError_ObjectReadFailed, with the caller's record left
// untouched.
MdError DeviceConnectionPTP::readObjectInfo(uint32_t handle, ImageInfo** info) {
    if (info == nullptr || *info == nullptr) {
        return MdError_NullArgument;
    }
    logger_.OutputMdLogFile(MdLog_Request, "Start to get  0x%x infomation on device connection.",
                            handle);
    const uint32_t params[] = {handle};
    Outcome outcome;
    const MdError error = readInto(PtpOp_GetObjectInfo, params, 1, kObjectInfoBytes, outcome);
    logger_.OutputMdLogFile(MdLog_Request,
                            "End to get image 0x%x  infomation on device connection.", handle);
    if (error != MdError_None) {
        return error;
    }
    const auto objectInfo = ParseObjectInfo(outcome.response->Data(), outcome.ReceivedBytes());
    if (!objectInfo) {
        logger_.OutputMdLogFile(MdLog_Error, "ObjectInfo of 0x%x is %d bytes, too short.", handle,
                                outcome.received);
        return MdError_ObjectReadFailed;
    }
    FillImageInfo(*objectInfo, **info);
    return MdError_None;
}

// Reads the whole object straight into the host's block. block->Size is the most that is read, so
// Data must already hold that many bytes. PTPRecvLength changes only on success, so after a
// failure it still holds the previous call's count.
MdError DeviceConnectionPTP::readObject(uint32_t handle, ImageDataBlock* block) {
    if (block == nullptr) {
        return MdError_NullArgument;
    }
    logger_.OutputMdLogFile(MdLog_Request, "Start to get 0x%x data on device connection.", handle);
    const uint32_t params[] = {handle};
    int32_t received = 0;
    const MdError error = readDataFromPlatformPTPLibrary(PtpOp_GetObject, params, 1, block->Size,
                                                         block->Data, &received);
    if (error == MdError_None) {
        block->PTPRecvLength = static_cast<uint32_t>(received);
    }
    logger_.OutputMdLogFile(MdLog_Request, "End to get 0x%x data on device connection.", handle);
    return error;
}

MdError DeviceConnectionPTP::GetImageInfo(ImageInfo** info) {
    return readObjectInfo(MdHandle_CapturedImage, info);
}

MdError DeviceConnectionPTP::GetSetupFileInfo(ImageInfo** info) {
    return readObjectInfo(MdHandle_SetupFile, info);
}

MdError DeviceConnectionPTP::GetFTPTransferSettingFileInfo(ImageInfo** info) {
    return readObjectInfo(MdHandle_FtpTransferSettingFile, info);
}

// The size is fetched once and cached in liveViewSize_, where 0 means not known. A failed read or
// a CompressedSize of 0 caches nothing, so the next call asks the camera again. The ImageInfo
// lives on the stack, and infoPointer only satisfies readObjectInfo's double pointer.
uint32_t DeviceConnectionPTP::GetLiveViewImageSize() {
    if (liveViewSize_ != 0) {
        return liveViewSize_;
    }
    ImageInfo info{};
    ImageInfo* infoPointer = &info;
    if (readObjectInfo(MdHandle_LiveView, &infoPointer) != MdError_None) {
        return 0;
    }
    liveViewSize_ = info.CompressedSize;
    return liveViewSize_;
}

MdError DeviceConnectionPTP::GetImage(ImageDataBlock* block) {
    return readObject(MdHandle_CapturedImage, block);
}

MdError DeviceConnectionPTP::GetLiveViewImage(ImageDataBlock* block) {
    return readObject(MdHandle_LiveView, block);
}

MdError DeviceConnectionPTP::GetSetupFile(ImageDataBlock* block) {
    return readObject(MdHandle_SetupFile, block);
}

MdError DeviceConnectionPTP::DownloadFTPTransferSettingFile(ImageDataBlock* block) {
    return readObject(MdHandle_FtpTransferSettingFile, block);
}

// Null arguments give MdError_NoMemory here, not MdError_NullArgument. The bundle is read with
// block->Size as its cap and parsed in place. Only its image part is copied out, into a Data
// buffer resized to exactly imageSize. Data must therefore come from the malloc family, and
// ReleaseImageMemoryBlock frees it with free.
MdError DeviceConnectionPTP::GetImageAndInfo(ImageDataBlock* block, ImageInfo** info) {
    if (block == nullptr || info == nullptr || *info == nullptr) {
        return MdError_NoMemory;
    }
    logger_.OutputMdLogFile(MdLog_Request, "Start to get 0x%x data on device connection.",
                            MdHandle_ImageAndInfo);
    // The bundle stays in the transaction's own data area: with the host's block that makes two
    // copies of the image at most.
    const uint32_t params[] = {MdHandle_ImageAndInfo};
    Outcome outcome;
    const MdError error = readInto(PtpOp_GetObject, params, 1, block->Size, outcome);
    logger_.OutputMdLogFile(MdLog_Request, "End to get 0x%x data on device connection.",
                            MdHandle_ImageAndInfo);
    if (error != MdError_None) {
        return error;
    }
    const auto bundle = ParseImageAndInfo(outcome.response->Data(), outcome.ReceivedBytes());
    if (!bundle) {
        logger_.OutputMdLogFile(MdLog_Error,
                                "Image-and-info bundle of %d bytes points outside itself.",
                                outcome.received);
        return MdError_ObjectReadFailed;
    }
    // Example: a bundle with imageOffset 512 and imageSize 3000 leaves Data at 3000 bytes, holding
    // the response's bytes 512 to 3511. Size becomes 3000, and the next call also uses that as its
    // read cap.
    if (bundle->imageSize > 0) {
        // A failed realloc leaves the host's buffer as it was.
        void* resized = std::realloc(block->Data, bundle->imageSize);
        if (resized == nullptr) {
            return MdError_NoMemory;
        }
        block->Data = static_cast<uint8_t*>(resized);
        std::memcpy(block->Data, outcome.response->Data() + bundle->imageOffset, bundle->imageSize);
    }
    // An empty image keeps the host's buffer: realloc to 0 would free it under the host.
    block->Size = bundle->imageSize;
    FillImageInfo(bundle->objectInfo, **info);
    return MdError_None;
}

// Data must come from the malloc family and the block itself from new. A null block is ignored,
// and a null Data goes to free, which accepts it.
void DeviceConnectionPTP::ReleaseImageMemoryBlock(ImageDataBlock* block) {
    if (block == nullptr) {
        return;
    }
    std::free(block->Data);
    delete block;
}

// Reads Size bytes from Offset of the captured image into Data, with offset and length sent as the
// second and third parameters. No received count is asked for, so PTPRecvLength keeps its old
// value.
MdError DeviceConnectionPTP::GetPartialImage(ImageDataBlock* block) {
    if (block == nullptr) {
        return MdError_NullArgument;
    }
    const uint32_t params[] = {MdHandle_CapturedImage, block->Offset, block->Size};
    return readDataFromPlatformPTPLibrary(PtpOp_GetPartialObject, params, 3, block->Size,
                                          block->Data, nullptr);
}

// A read that succeeds with zero bytes counts as a failure. Every failure is logged with the
// library's error and then reported as MdError_ReadFailed, whatever that error was.
MdError DeviceConnectionPTP::GetThumbnailOrScreennail(uint32_t objectHandle, uint16_t propertyCode,
                                                      ImageDataBlock* block) {
    if (block == nullptr) {
        return MdError_NullArgument;
    }
    const uint32_t params[] = {objectHandle, propertyCode};
    int32_t received = 0;
    const MdError error = readDataFromPlatformPTPLibrary(PtpOp_GetObjectPropValue, params, 2,
                                                         block->Size, block->Data, &received);
    if (error == MdError_None) {
        block->PTPRecvLength = static_cast<uint32_t>(received);
        if (received != 0) {
            return MdError_None;
        }
    }
    logger_.OutputMdLogFile(
        MdLog_Info,
        "MTP_OC_GetObjectPropValue(0x9803) fails. err=0x%04X, imageData->PTPRecvLength=%d",
        static_cast<unsigned>(error), static_cast<int32_t>(block->PTPRecvLength));
    return MdError_ReadFailed;
}

// The 64-bit offset goes out as two 32-bit parameters, low word first, so offset 0x100000010 is
// sent as low 0x10 and high 0x1. At most length bytes land in buffer. receivedLength may be null
// and is written only on success.
MdError DeviceConnectionPTP::GetContentsBody(uint32_t objectHandle, uint64_t offset,
                                             uint32_t length, uint8_t* buffer,
                                             uint32_t* receivedLength) {
    const uint32_t low = static_cast<uint32_t>(offset);
    const uint32_t high = static_cast<uint32_t>(offset >> 32);
    const uint32_t params[] = {objectHandle, low, high, length};
    int32_t received = 0;
    const MdError error = readDataFromPlatformPTPLibrary(PtpOp_GetPartialLargeObject, params, 4,
                                                         length, buffer, &received);
    if (error != MdError_None) {
        logger_.OutputMdLogFile(MdLog_Info,
                                "MTP_OC_VNDRGetPartialLargeObject(0x9211) fails. err=0x%04X, "
                                "handle=0x%04X, Lo=0x%04X, Hi=0x%04X, rdMax=0x%04X",
                                static_cast<unsigned>(error), objectHandle, low, high, length);
        return error;
    }
    if (receivedLength != nullptr) {
        *receivedLength = static_cast<uint32_t>(received);
    }
    return MdError_None;
}
