// The camera's data sets in their little-endian wire layout: DeviceInfo, ObjectInfo, arrays and
// the image-and-info bundle. Pure functions, no transport.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tamor::camsim {

using Bytes = std::vector<uint8_t>;

// Appends little-endian values and PTP strings (count byte of UTF-16 units including the
// terminating zero, then the units; an empty text is the single count byte 0).
class LeWriter {
  public:
    LeWriter& u8(uint8_t v);
    LeWriter& u16(uint16_t v);
    LeWriter& u32(uint32_t v);
    LeWriter& u64(uint64_t v);
    LeWriter& str(const std::string& ascii);
    LeWriter& u16Array(const std::vector<uint16_t>& values);
    LeWriter& u32Array(const std::vector<uint32_t>& values);
    LeWriter& bytes(const Bytes& b);
    Bytes take() { return std::move(out_); }
    std::size_t size() const { return out_.size(); }

  private:
    Bytes out_;
};

struct DeviceInfoFields {
    uint16_t standardVersion = 100;
    uint32_t vendorExtensionId = 0x00000011;
    uint16_t vendorExtensionVersion = 100;
    std::string vendorExtensionDesc = "qalo PTP Extensions";
    uint16_t functionalMode = 0;
    std::vector<uint16_t> operations;
    std::vector<uint16_t> events;
    std::vector<uint16_t> properties;
    std::vector<uint16_t> captureFormats;
    std::vector<uint16_t> imageFormats;
    std::string manufacturer;
    std::string model;
    std::string deviceVersion;
    std::string serialNumber;
};

Bytes buildDeviceInfo(const DeviceInfoFields& f);

struct ObjectInfoFields {
    uint32_t storageId = 0x00010001;
    uint16_t format = 0x3801;  // EXIF/JPEG
    uint32_t compressedSize = 0;
    uint32_t parent = 0;
    std::string filename;
};

// ObjectFormat lands at byte 4, ObjectCompressedSize at 8 and Filename at 52.
Bytes buildObjectInfo(const ObjectInfoFields& f);

// Header of three uint32 (image offset, image size, ObjectInfo offset), the ObjectInfo, then the
// image bytes.
Bytes buildImageAndInfoBundle(const Bytes& objectInfo, const Bytes& image);

// uint32 element count followed by the elements, as GetStorageIDs and GetObjectHandles answer.
Bytes buildU32Array(const std::vector<uint32_t>& values);

}  // namespace tamor::camsim
