/*
 * Parses DeviceInfo, ObjectInfo and the image-and-info bundle through Cursor, which refuses any
 * read or seek past the received size, so a short buffer yields a null result or a NotListed
 * answer instead of an out-of-range read. Fixed fields are reached by seeking to their offsets and
 * variable parts by reading on from there.
 */
#include "ptp_usb/PtpDataSets.h"

#include <algorithm>
#include <cstring>

namespace ptp_data_sets {

namespace {

// A read position over received bytes; every read checks what is left first.
class Cursor {
  public:
    Cursor(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    // Seeking to exactly size is allowed and leaves nothing to read.
    bool seek(std::size_t at) {
        if (at > size_) {
            return false;
        }
        pos_ = at;
        return true;
    }
    std::optional<uint8_t> u8() {
        if (left() < 1) {
            return std::nullopt;
        }
        return data_[pos_++];
    }
    std::optional<uint16_t> u16() {
        if (left() < 2) {
            return std::nullopt;
        }
        // Assembled low byte first, while u32 copies the bytes in host order.
        const uint16_t v = static_cast<uint16_t>(data_[pos_] | data_[pos_ + 1] << 8);
        pos_ += 2;
        return v;
    }
    std::optional<uint32_t> u32() {
        if (left() < 4) {
            return std::nullopt;
        }
        uint32_t v;
        std::memcpy(&v, data_ + pos_, 4);
        pos_ += 4;
        return v;
    }
    std::size_t left() const { return size_ - pos_; }
    const uint8_t* here() const { return data_ + pos_; }

  private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Offsets of VendorExtensionID and the description's count byte in DeviceInfo, and of
// ObjectFormat, ObjectCompressedSize and the Filename count byte in ObjectInfo.
constexpr std::size_t kVendorIdAt = 2, kDescAt = 8, kFormatAt = 4, kSizeAt = 8, kNameAt = 52;

}  // namespace

VendorSupport FindOperation(const uint8_t* deviceInfo, std::size_t size, uint16_t code) {
    Cursor c(deviceInfo, size);
    std::optional<uint32_t> vendor;
    // A zero vendor id returns before the description or the operation list is read.
    if (!c.seek(kVendorIdAt) || !(vendor = c.u32()) || *vendor == 0) {
        return VendorSupport::NoExtension;
    }
    std::optional<uint8_t> descUnits;
    if (!c.seek(kDescAt) || !(descUnits = c.u8()) || *descUnits == 0) {
        return VendorSupport::EmptyDescription;
    }
    std::optional<uint32_t> count;
    // The description starts at 8 with its count byte and 2 bytes per unit, then the 2-byte
    // FunctionalMode follows; with 5 units the count sits at 21 and the codes start at 25.
    if (!c.seek(11 + 2 * std::size_t{*descUnits}) || !(count = c.u32())) {
        return VendorSupport::NotListed;
    }
    for (uint32_t i = 0; i < *count; ++i) {
        const auto op = c.u16();
        if (!op) {
            break;  // the count runs past the bytes received
        }
        if (*op == code) {
            return VendorSupport::Listed;
        }
    }
    return VendorSupport::NotListed;
}

std::optional<ObjectInfoFields> ParseObjectInfo(const uint8_t* data, std::size_t size) {
    Cursor c(data, size);
    ObjectInfoFields f{};
    std::optional<uint16_t> format;
    std::optional<uint32_t> compressed;
    std::optional<uint8_t> units;
    if (!c.seek(kFormatAt) || !(format = c.u16()) || !c.seek(kSizeAt) || !(compressed = c.u32()) ||
        !c.seek(kNameAt) || !(units = c.u8())) {
        return std::nullopt;
    }
    f.format = *format;
    f.compressedSize = *compressed;
    f.nameUnits = *units;
    // Example: count 10 with 13 bytes left keeps 6 units; units points just past the count byte.
    f.unitsPresent = static_cast<uint8_t>(std::min<std::size_t>(*units, c.left() / 2));
    f.units = c.here();
    return f;
}

void FillImageInfo(const ObjectInfoFields& fields, qalo_mandek::ImageInfo& info) {
    info.FileNameLength = fields.nameUnits;
    // Also bounded by the FileName buffer, so FileNameLength can exceed the characters actually
    // copied.
    for (std::size_t i = 0; i < fields.unitsPresent && i < sizeof(info.FileName); ++i) {
        info.FileName[i] = static_cast<char>(fields.units[2 * i]);
    }
    info.ObjectFormat = fields.format;
    info.CompressedSize = fields.compressedSize;
}

std::optional<Bundle> ParseBundle(const uint8_t* data, std::size_t size) {
    Cursor c(data, size);
    const auto imageAt = c.u32(), imageSize = c.u32(), infoAt = c.u32();
    if (!imageAt || !imageSize || !infoAt) {
        return std::nullopt;
    }
    // The sum is taken in 64 bits so a large offset plus size cannot wrap; with size 100, image 12
    // + 88 is accepted and 12 + 89 is refused. The ObjectInfo runs from its offset to the end of
    // the data.
    if (uint64_t{*imageAt} + *imageSize > size || *infoAt >= size) {
        return std::nullopt;
    }
    return Bundle{data + *imageAt, *imageSize, data + *infoAt, size - *infoAt};
}

}  // namespace ptp_data_sets
