#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tamor::test {

// Reads a packet dump back: "PKTD", a host-order size, the packet; nothing else. Stops at the
// first record that does not fit, and says so.
struct DumpContents {
    std::vector<std::vector<uint8_t>> packets;
    bool wellFormed = true;
};

inline DumpContents readPacketDump(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    DumpContents out;
    size_t pos = 0;
    while (pos < bytes.size()) {
        int32_t tag = 0;
        int32_t size = 0;
        if (bytes.size() - pos < 8) {
            out.wellFormed = false;
            break;
        }
        std::memcpy(&tag, bytes.data() + pos, 4);
        std::memcpy(&size, bytes.data() + pos + 4, 4);
        pos += 8;
        if (tag != 0x44544B50 || size < 0 || bytes.size() - pos < static_cast<size_t>(size)) {
            out.wellFormed = false;
            break;
        }
        out.packets.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                                 bytes.begin() + static_cast<std::ptrdiff_t>(pos + size));
        pos += static_cast<size_t>(size);
    }
    return out;
}

}  // namespace tamor::test
