// The USB byte stream is the packets back to back; cutting it at the magic gives them back.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "testsupport/media_samples.h"
#include "testsupport/stream_simulator.h"
#include "testsupport/usb_byte_stream.h"

namespace tamor::sim {
namespace {

using Bytes = std::vector<uint8_t>;

// Packets found between magics, the way a USB reader delimits them.
std::vector<Bytes> cutAtMagic(const Bytes& s) {
    static const Bytes kMagic = {'T', 'A', 'M', 'O', 'R'};
    std::vector<size_t> starts;
    for (size_t p = 0; p + 5 <= s.size(); ++p) {
        if (std::equal(kMagic.begin(), kMagic.end(), s.begin() + static_cast<std::ptrdiff_t>(p))) {
            starts.push_back(p);
            p += 4;
        }
    }
    std::vector<Bytes> out;
    for (size_t i = 0; i + 1 < starts.size(); ++i) {
        out.emplace_back(s.begin() + static_cast<std::ptrdiff_t>(starts[i]),
                         s.begin() + static_cast<std::ptrdiff_t>(starts[i + 1]));
    }
    return out;
}

TEST(UsbByteStream, KindsInterleavedAndTerminated) {
    StreamConfig video;
    video.fecMediaPerBlock = 3;
    video.fecParity = 1;
    StreamConfig audio;
    audio.ptype = kPtypeAudio;
    StreamSimulator v(video);
    StreamSimulator a(audio);
    UsbByteStream usb;
    std::vector<Bytes> expected;
    for (int i = 0; i < 3; ++i) {
        for (auto* sim : {&v, &a}) {
            const auto out = sim->sendFrame(patternBytes(3000, static_cast<uint32_t>(i)), i, i);
            usb.append(out);
            for (const Datagram& d : out) {
                expected.push_back(d.bytes);
            }
        }
    }
    usb.appendTerminator();
    EXPECT_EQ(cutAtMagic(usb.bytes()), expected);
}

// A no-FEC frame over USB is one packet of header and payload: the continuation datagrams
// simply follow it, and the first piece ends at 65536 bytes where the reader cuts.
TEST(UsbByteStream, LargeFrameIsOnePacket) {
    StreamSimulator sim(StreamConfig{});
    const Bytes frame = patternBytes(150000, 4);
    const auto out = sim.sendFrame(frame, 0, 0);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].bytes.size(), 65536u);
    EXPECT_EQ(out[1].bytes.size(), 65536u);
    UsbByteStream usb;
    usb.append(out);
    ASSERT_EQ(usb.bytes().size(), 64u + frame.size());
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), usb.bytes().begin() + 64));
    EXPECT_EQ(sim.sentFrames()[0].tms, 3);
}

TEST(UsbByteStream, ChunksCoverTheStreamExactly) {
    UsbByteStream usb;
    usb.appendRaw(patternBytes(10000, 5));
    for (const auto& chunks : {usb.chunks(4096), usb.randomChunks(42, 700)}) {
        Bytes joined;
        for (auto c : chunks) {
            EXPECT_FALSE(c.empty());
            joined.insert(joined.end(), c.begin(), c.end());
        }
        EXPECT_EQ(joined, usb.bytes());
    }
    EXPECT_EQ(usb.chunks(4096).size(), 3u);
    EXPECT_EQ(usb.randomChunks(42, 700).size(), usb.randomChunks(42, 700).size());
    EXPECT_THROW(usb.chunks(0), std::invalid_argument);
}

}  // namespace
}  // namespace tamor::sim
