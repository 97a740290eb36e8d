/*
 * Encodes the camera's data sets as little-endian byte sequences. LeWriter appends integers byte
 * by byte, PTP strings and count-prefixed arrays to one buffer and returns itself so calls chain;
 * each builder chains those calls in its data set's field order on a fresh writer, then takes the
 * bytes. No state outlives a single builder call.
 */
#include "testpeers/camera_model/data_sets.h"

#include <algorithm>

namespace tamor::camsim {

LeWriter& LeWriter::u8(uint8_t v) {
    out_.push_back(v);
    return *this;
}

LeWriter& LeWriter::u16(uint16_t v) {
    out_.push_back(static_cast<uint8_t>(v));
    out_.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
}

// Wider values are written as two halves, low half first: 0x12345678 becomes 78 56 34 12.
LeWriter& LeWriter::u32(uint32_t v) {
    u16(static_cast<uint16_t>(v));
    return u16(static_cast<uint16_t>(v >> 16));
}

LeWriter& LeWriter::u64(uint64_t v) {
    u32(static_cast<uint32_t>(v));
    return u32(static_cast<uint32_t>(v >> 32));
}

LeWriter& LeWriter::str(const std::string& ascii) {
    // An empty text is the lone count byte 0, with no terminating unit.
    if (ascii.empty()) {
        return u8(0);
    }
    // A PTP string holds at most 255 units, the terminating zero included.
    const std::size_t units = std::min<std::size_t>(ascii.size(), 254);
    // "abc" becomes count 4, then 61 00 62 00 63 00, then 00 00; longer texts are cut to 254
    // characters.
    u8(static_cast<uint8_t>(units + 1));
    for (std::size_t i = 0; i < units; ++i) {
        // Each char is taken as an unsigned byte and widened into one UTF-16 unit with a zero high
        // byte.
        u16(static_cast<uint8_t>(ascii[i]));
    }
    return u16(0);
}

LeWriter& LeWriter::u16Array(const std::vector<uint16_t>& values) {
    // Arrays carry a 32-bit element count first; an empty vector writes just four zero bytes.
    u32(static_cast<uint32_t>(values.size()));
    for (uint16_t v : values) {
        u16(v);
    }
    return *this;
}

LeWriter& LeWriter::u32Array(const std::vector<uint32_t>& values) {
    u32(static_cast<uint32_t>(values.size()));
    for (uint32_t v : values) {
        u32(v);
    }
    return *this;
}

LeWriter& LeWriter::bytes(const Bytes& b) {
    out_.insert(out_.end(), b.begin(), b.end());
    return *this;
}

Bytes buildDeviceInfo(const DeviceInfoFields& f) {
    LeWriter w;
    w.u16(f.standardVersion)
        .u32(f.vendorExtensionId)
        .u16(f.vendorExtensionVersion)
        .str(f.vendorExtensionDesc)
        .u16(f.functionalMode)
        .u16Array(f.operations)
        .u16Array(f.events)
        .u16Array(f.properties)
        .u16Array(f.captureFormats)
        .u16Array(f.imageFormats)
        .str(f.manufacturer)
        .str(f.model)
        .str(f.deviceVersion)
        .str(f.serialNumber);
    return w.take();
}

Bytes buildObjectInfo(const ObjectInfoFields& f) {
    LeWriter w;
    w.u32(f.storageId)
        .u16(f.format)
        .u16(0)  // protection status
        .u32(f.compressedSize)
        .u16(0)  // thumb format
        .u32(0)  // thumb compressed size
        .u32(0)  // thumb width
        .u32(0)  // thumb height
        .u32(0)  // image width
        .u32(0)  // image height
        .u32(0)  // image bit depth
        .u32(f.parent)
        .u16(0)  // association type
        .u32(0)  // association description
        .u32(0)  // sequence number
        .str(f.filename)
        .str("20261214T120000")  // capture date
        .str("20261214T120000")  // modification date
        .str("");                // keywords
    return w.take();
}

Bytes buildImageAndInfoBundle(const Bytes& objectInfo, const Bytes& image) {
    // The header is three uint32, so the ObjectInfo always starts at 12; a 100-byte ObjectInfo
    // puts the image at 112.
    constexpr uint32_t kHeader = 12;
    const auto infoOffset = kHeader;
    const auto imageOffset = static_cast<uint32_t>(kHeader + objectInfo.size());
    LeWriter w;
    w.u32(imageOffset).u32(static_cast<uint32_t>(image.size())).u32(infoOffset);
    w.bytes(objectInfo).bytes(image);
    return w.take();
}

Bytes buildU32Array(const std::vector<uint32_t>& values) {
    LeWriter w;
    w.u32Array(values);
    return w.take();
}

}  // namespace tamor::camsim
