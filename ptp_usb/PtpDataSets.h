#pragma once

// Reading the camera's data sets (DeviceInfo, ObjectInfo, the image-and-info bundle) from the
// bytes actually received: every count, offset and string length is checked against them
// before it is used.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "adaptor_common/MdRecords.h"

namespace ptp_data_sets {

// Whether the DeviceInfo's OperationsSupported lists the code. The array starts at 11 + 2 times
// the VendorExtensionDesc length; codes past the received bytes are not read.
enum class VendorSupport { NoExtension, EmptyDescription, Listed, NotListed };
VendorSupport FindOperation(const uint8_t* deviceInfo, std::size_t size, uint16_t code);

// The ObjectInfo fields the host is given. Null when the bytes end before the Filename's
// count byte; a name whose units run past the bytes keeps the units received.
struct ObjectInfoFields {
    uint16_t format;
    uint32_t compressedSize;
    uint8_t nameUnits;     // the count byte as sent
    uint8_t unitsPresent;  // units actually received, at most the count
    const uint8_t* units;  // little-endian UTF-16 units
};
std::optional<ObjectInfoFields> ParseObjectInfo(const uint8_t* data, std::size_t size);

// Fills an ImageInfo: FileNameLength the count byte, one low byte per unit received.
void FillImageInfo(const ObjectInfoFields& fields, qalo_mandek::ImageInfo& info);

// The image and the ObjectInfo inside a bundle; null when the header, the image or the
// ObjectInfo lies outside the received bytes.
struct Bundle {
    const uint8_t* image;
    uint32_t imageSize;
    const uint8_t* objectInfo;
    std::size_t objectInfoSize;
};
std::optional<Bundle> ParseBundle(const uint8_t* data, std::size_t size);

}  // namespace ptp_data_sets
