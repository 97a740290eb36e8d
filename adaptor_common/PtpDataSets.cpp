/*
 * Parses three camera data sets through PtpCursor, which bounds every read by the received size
 * and leaves its position unchanged when a read fails. ParseObjectInfo and ParseDeviceInfo seek
 * straight to the fixed offsets of the fields they need rather than walking every field.
 * ParseImageAndInfo checks the bundle header's offsets before handing the embedded ObjectInfo to
 * ParseObjectInfo. fileNameBytes points into the caller's buffer, so it stays valid only while
 * that buffer does.
 */
#include "adaptor_common/PtpDataSets.h"

#include <algorithm>

namespace ptp_datasets {

namespace {

// ObjectInfo field offsets.
constexpr size_t kObjectFormatAt = 4;
constexpr size_t kCompressedSizeAt = 8;
constexpr size_t kFileNameAt = 52;

// DeviceInfo field offsets.
constexpr size_t kVendorExtensionIdAt = 2;
constexpr size_t kVendorExtensionDescAt = 8;

// Three uint32 values: image offset, image size and ObjectInfo offset.
constexpr size_t kBundleHeaderBytes = 12;

}  // namespace

// Accepts offset == size, which leaves nothing remaining, so a field that is missing makes the
// following read fail rather than the seek.
bool PtpCursor::Seek(size_t offset) {
    if (offset > size_) {
        return false;
    }
    position_ = offset;
    return true;
}

// Comparing against Remaining() instead of computing position_ + bytes means a huge byte count
// cannot wrap past the check.
bool PtpCursor::Take(size_t bytes, const uint8_t*& at) {
    if (bytes > Remaining()) {
        return false;
    }
    at = data_ + position_;
    position_ += bytes;
    return true;
}

bool PtpCursor::U8(uint8_t& value) {
    const uint8_t* at = nullptr;
    if (!Take(1, at)) {
        return false;
    }
    value = at[0];
    return true;
}

bool PtpCursor::U16(uint16_t& value) {
    const uint8_t* at = nullptr;
    if (!Take(2, at)) {
        return false;
    }
    // Little-endian: the byte at the lower address is the low-order byte.
    value = static_cast<uint16_t>(at[0] | (at[1] << 8));
    return true;
}

bool PtpCursor::U32(uint32_t& value) {
    const uint8_t* at = nullptr;
    if (!Take(4, at)) {
        return false;
    }
    value = static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
            (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
    return true;
}

std::optional<PtpObjectInfo> ParseObjectInfo(const uint8_t* data, size_t size) {
    PtpCursor cursor(data, size);
    PtpObjectInfo info;
    if (!cursor.Seek(kObjectFormatAt) || !cursor.U16(info.objectFormat) ||
        !cursor.Seek(kCompressedSizeAt) || !cursor.U32(info.compressedSize) ||
        !cursor.Seek(kFileNameAt) || !cursor.U8(info.fileNameCount)) {
        return std::nullopt;
    }
    info.fileNameBytes = data + cursor.Position();
    // Clamps the name to the units actually present. For example, a count of 20 with 31 bytes left
    // gives 15 units. The cast cannot truncate, because the result never exceeds the uint8 count.
    info.fileNameUnits =
        static_cast<uint8_t>(std::min<size_t>(info.fileNameCount, cursor.Remaining() / 2));
    return info;
}

void FillImageInfo(const PtpObjectInfo& objectInfo, qalo_mandek::ImageInfo& info) {
    info.FileNameLength = objectInfo.fileNameUnits;
    for (size_t i = 0; i < objectInfo.fileNameUnits; ++i) {
        info.FileName[i] = static_cast<char>(objectInfo.fileNameBytes[2 * i]);
    }
    info.ObjectFormat = objectInfo.objectFormat;
    info.CompressedSize = objectInfo.compressedSize;
}

std::optional<PtpDeviceInfoSummary> ParseDeviceInfo(const uint8_t* data, size_t size,
                                                    uint16_t wantedOperation) {
    PtpCursor cursor(data, size);
    PtpDeviceInfoSummary summary;
    if (!cursor.Seek(kVendorExtensionIdAt) || !cursor.U32(summary.vendorExtensionId) ||
        !cursor.Seek(kVendorExtensionDescAt) || !cursor.U8(summary.vendorExtensionDescLength)) {
        return std::nullopt;
    }
    // When there is no extension or an empty description, the summary is returned with both flags
    // false and the operations are not scanned.
    if (summary.vendorExtensionId == 0 || summary.vendorExtensionDescLength == 0) {
        return summary;
    }
    // The description's units, then FunctionalMode, then OperationsSupported.
    const size_t operationsAt = 11 + 2 * size_t{summary.vendorExtensionDescLength};
    uint32_t count = 0;
    if (!cursor.Seek(operationsAt) || !cursor.U32(count)) {
        summary.operationsTruncated = true;
        return summary;
    }
    // Stops at the first match, so a match found before the data runs out leaves
    // operationsTruncated false.
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t code = 0;
        if (!cursor.U16(code)) {
            summary.operationsTruncated = true;
            break;
        }
        if (code == wantedOperation) {
            summary.listsOperation = true;
            break;
        }
    }
    return summary;
}

std::optional<PtpImageAndInfo> ParseImageAndInfo(const uint8_t* data, size_t size) {
    PtpCursor cursor(data, size);
    PtpImageAndInfo bundle;
    uint32_t infoOffset = 0;
    if (size < kBundleHeaderBytes || !cursor.U32(bundle.imageOffset) ||
        !cursor.U32(bundle.imageSize) || !cursor.U32(infoOffset)) {
        return std::nullopt;
    }
    // The sum is taken in 64 bits so that offset plus size cannot wrap below size. An infoOffset
    // equal to size is rejected here, and a shorter ObjectInfo tail is rejected by
    // ParseObjectInfo.
    if (uint64_t{bundle.imageOffset} + bundle.imageSize > size || infoOffset >= size) {
        return std::nullopt;
    }
    auto objectInfo = ParseObjectInfo(data + infoOffset, size - infoOffset);
    if (!objectInfo) {
        return std::nullopt;
    }
    bundle.objectInfo = *objectInfo;
    return bundle;
}

}  // namespace ptp_datasets
