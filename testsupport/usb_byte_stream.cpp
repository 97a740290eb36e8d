/*
 * Builds one contiguous byte buffer from datagrams and bare bytes, then hands it out as spans cut
 * at fixed or seeded sizes to feed a byte-stream reader piece by piece. The spans point into
 * bytes_, so any append after cutting can reallocate the vector and leave earlier spans dangling.
 */
#include "testsupport/usb_byte_stream.h"

#include <algorithm>
#include <stdexcept>

namespace tamor::sim {

void UsbByteStream::append(const std::vector<Datagram>& packets) {
    for (const Datagram& d : packets) {
        appendRaw(d.bytes);
    }
}

void UsbByteStream::appendRaw(std::span<const uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

void UsbByteStream::appendTerminator() {
    static constexpr uint8_t kMagic[] = {'T', 'A', 'M', 'O', 'R'};
    appendRaw(kMagic);
}

std::vector<std::span<const uint8_t>> UsbByteStream::chunks(size_t chunkSize) const {
    if (chunkSize == 0) {
        throw std::invalid_argument("UsbByteStream: chunk size 0");
    }
    std::vector<std::span<const uint8_t>> out;
    const std::span<const uint8_t> all(bytes_);
    // Example: 10 bytes cut with chunkSize 4 give spans of 4, 4 and 2. An empty stream gives no
    // spans.
    for (size_t at = 0; at < all.size(); at += chunkSize) {
        out.push_back(all.subspan(at, std::min(chunkSize, all.size() - at)));
    }
    return out;
}

std::vector<std::span<const uint8_t>> UsbByteStream::randomChunks(uint64_t seed,
                                                                  size_t maxChunk) const {
    if (maxChunk == 0) {
        throw std::invalid_argument("UsbByteStream: chunk size 0");
    }
    SeededRandom random(seed);
    std::vector<std::span<const uint8_t>> out;
    const std::span<const uint8_t> all(bytes_);
    for (size_t at = 0; at < all.size();) {
        // Each length is clipped to the bytes that remain, so the last chunk can be shorter than
        // the seed chose. The same seed always cuts the same buffer the same way.
        const size_t n = std::min<size_t>(1 + random.below(maxChunk), all.size() - at);
        out.push_back(all.subspan(at, n));
        at += n;
    }
    return out;
}

}  // namespace tamor::sim
