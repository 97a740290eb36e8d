// Feeds the USB intake a byte stream built from the input (literal bytes, long runs, magics and
// headers with any type byte) in chunks whose sizes the input chooses, and checks every piece it
// hands on, read only at the end, against what the stream holds.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "rxlib/data/packet_data_info.h"
#include "rxlib/intake/usb_packet_receiver.h"
#include "tests/intake/usb_stream_model.h"

namespace {

using namespace tamor;

// The loop stops adding only once this size is passed, so one final run can overshoot it by up to
// 300,000 bytes.
constexpr std::size_t kMaxStream = 1024 * 1024;

void require(bool ok) {
    if (!ok) {
        std::abort();
    }
}

std::vector<uint8_t> buildStream(FuzzedDataProvider& in) {
    std::vector<uint8_t> s;
    const auto& magic = TamorHeader::MAGIC;
    while (in.remaining_bytes() > 0 && s.size() < kMaxStream) {
        switch (in.ConsumeIntegral<uint8_t>() % 4) {
            case 0: {
                const auto bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange(0, 64));
                s.insert(s.end(), bytes.begin(), bytes.end());
                break;
            }
            case 1: {
                // Long runs of one byte value test how the intake copes with pieces larger than
                // its limit.
                const auto length = in.ConsumeIntegralInRange<std::size_t>(0, 300'000);
                s.insert(s.end(), length, in.ConsumeIntegral<uint8_t>());
                break;
            }
            case 2:
                s.insert(s.end(), magic.begin(), magic.end());
                break;
            default: {
                // Only the magic and byte 6 are set, and everything else stays zero.
                std::vector<uint8_t> header(TamorHeader::SIZE, 0);
                std::copy(magic.begin(), magic.end(), header.begin());
                header[6] = in.ConsumeIntegral<uint8_t>();
                s.insert(s.end(), header.begin(), header.end());
                break;
            }
        }
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const auto maxChunk = in.ConsumeIntegralInRange<std::size_t>(1, 700'000);
    const auto chunkSeed = in.ConsumeIntegral<uint32_t>();
    const std::vector<uint8_t> stream = buildStream(in);

    // One intake per input; creation must succeed.
    auto [code, intake] = UsbPacketReceiver::create(1);
    require(code == 0);
    std::vector<test::ModelPiece> got;
    std::vector<PacketDataInfo> held;
    for (int32_t kind = 1; kind <= 3; ++kind) {
        // Callbacks for kinds 1 to 3 record the kind at once and keep the packet. The bytes are
        // read only after all feeding.
        intake->registerCallback(kind, [&, kind](const PacketDataInfo& p) {
            require(p.size > 0 && p.size <= UsbPacketReceiver::PIECE_SIZE);
            got.push_back({kind, {}});
            held.push_back(p);
        });
    }
    // A 64-bit linear congruential generator seeded from the input. Bits 33 and up give chunk
    // sizes from 1 to maxChunk, trimmed to what remains.
    uint64_t state = chunkSeed;
    for (std::size_t pos = 0; pos < stream.size();) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const std::size_t n =
            std::min<std::size_t>(1 + (state >> 33) % maxChunk, stream.size() - pos);
        require(intake->putUsbData(stream.data() + pos, static_cast<int32_t>(n)) == 0);
        pos += n;
    }
    // Reading bytes only now means later data overwriting an earlier piece shows up as a mismatch.
    for (std::size_t i = 0; i < held.size(); ++i) {
        got[i].bytes = held[i].toByteArray();
    }
    // Kinds, order and bytes must equal what the stream model cuts from the same stream.
    require(got == test::modelPieces(stream));
    intake->destroy();
    return 0;
}
