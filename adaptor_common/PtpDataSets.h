#pragma once

// Data sets a camera sends, read with a bounds-checked cursor: every count, offset and string
// length is checked against the bytes actually received before it is used. Pure functions, shared
// by both adaptors.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "adaptor_common/MdRecords.h"

namespace ptp_datasets {

// Reads little-endian values from a byte range; a read past the end fails and leaves the
// position where it was.
class PtpCursor {
  public:
    PtpCursor(const uint8_t* data, size_t size) : data_(data), size_(data != nullptr ? size : 0) {}

    bool Seek(size_t offset);
    bool U8(uint8_t& value);
    bool U16(uint16_t& value);
    bool U32(uint32_t& value);
    size_t Position() const { return position_; }
    size_t Remaining() const { return size_ - position_; }

  private:
    bool Take(size_t bytes, const uint8_t*& at);

    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

// ObjectInfo fields the connections use. The name is a view of the UTF-16LE units actually
// received, which may be fewer than the count byte claims; it points into the parsed bytes.
struct PtpObjectInfo {
    uint16_t objectFormat = 0;
    uint32_t compressedSize = 0;
    uint8_t fileNameCount = 0;               // the Filename count byte as sent
    uint8_t fileNameUnits = 0;               // units present in the bytes received
    const uint8_t* fileNameBytes = nullptr;  // 2 * fileNameUnits bytes

    bool FileNameComplete() const { return fileNameUnits == fileNameCount; }
};

// Null when the bytes end before the Filename count byte.
std::optional<PtpObjectInfo> ParseObjectInfo(const uint8_t* data, size_t size);

// Fills the host's record with one 8-bit character (the low byte) per name unit received: the
// name's length is the units received (the count byte when the camera sent them all); name bytes
// behind them are left as they were.
void FillImageInfo(const PtpObjectInfo& objectInfo, qalo_mandek::ImageInfo& info);

// What the USB connection learns from a DeviceInfo dataset.
struct PtpDeviceInfoSummary {
    uint32_t vendorExtensionId = 0;
    uint8_t vendorExtensionDescLength = 0;
    // Only looked for when the vendor extension is present and described.
    bool listsOperation = false;
    // The OperationsSupported count or the codes run past the bytes received.
    bool operationsTruncated = false;
};

// Null when the bytes end before the VendorExtensionDesc count byte. The codes are scanned for
// wantedOperation, never past the end.
std::optional<PtpDeviceInfoSummary> ParseDeviceInfo(const uint8_t* data, size_t size,
                                                    uint16_t wantedOperation);

// The image-and-info bundle: three uint32 (image offset, image size, ObjectInfo offset), the
// offsets counted from the bundle's first byte.
struct PtpImageAndInfo {
    uint32_t imageOffset = 0;
    uint32_t imageSize = 0;
    PtpObjectInfo objectInfo;
};

// Null when the header, the image or the ObjectInfo's fixed part lies outside the bytes.
std::optional<PtpImageAndInfo> ParseImageAndInfo(const uint8_t* data, size_t size);

}  // namespace ptp_datasets
