// Decryption and verification of datagrams, as a decrypt worker does them: flags bits 0-1 pick
// the cipher key (none, 16 bytes, 32 bytes, none), bit 2 the authentication key. The keys are
// the tests' ones, so seeds sealed with them decrypt and verify, and mutations reach every
// refusal. Checks that every outcome is 0 or a negative code, that the window only shrinks and
// stays inside its storage, and that a refused packet is never reported as decrypted.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fuzz/analyser/datagram_input.h"
#include "rxlib/data/tamor_header.h"
#include "rxlib/decryption/packet_decryption.h"

namespace {

using namespace tamor;

void require(bool ok) {
    if (!ok) {
        std::abort();
    }
}

const std::vector<uint8_t> kKey16(16, 0x11);
const std::vector<uint8_t> kKey32(32, 0x22);
const std::vector<uint8_t> kAuthKey(32, 0x33);
const std::array<uint8_t, 8> kStreamIv{1, 2, 3, 4, 5, 6, 7, 8};

// A decryption prepared once per key choice: preparing makes the platform's cipher and MAC
// contexts, which would cost more than the packets. Nothing a packet leaves behind changes the
// next one's outcome (the per-packet IV bytes are rewritten before a cipher uses them).
PacketDecryption* preparedFor(uint8_t choice) {
    static std::array<std::unique_ptr<PacketDecryption>, 8> prepared;
    std::unique_ptr<PacketDecryption>& d = prepared[choice];
    if (d) {
        return d.get();
    }
    std::span<const uint8_t> key;
    if ((choice & 3) == 1) {
        key = kKey16;
    } else if ((choice & 3) == 2) {
        key = kKey32;
    }
    const std::span<const uint8_t> authKey =
        (choice & 4) != 0 ? std::span<const uint8_t>(kAuthKey) : std::span<const uint8_t>();
    auto made = std::make_unique<PacketDecryption>();
    if (made->prepare(key, authKey, kStreamIv) != 0) {
        return nullptr;
    }
    d = std::move(made);
    return d.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::DatagramInput in({data, size});
    PacketDecryption* const decryption = preparedFor(in.flags() & 7);
    if (decryption == nullptr) {
        return 0;
    }
    static fuzz::ReceiveArea area;
    std::span<const uint8_t> datagram;
    int64_t seq = 0;
    while (in.next(datagram)) {
        PacketDataInfo packet = area.place(datagram, 0, 0);
        // As the analysis leaves it: header parsed and stripped, or the last one for a piece.
        if (TamorHeaderRef header = TamorHeader::parse(packet)) {
            packet.header = std::move(header);
            packet.stripHeader();
            seq = packet.header->fullSeqNum.full();
        } else {
            ++seq;
        }
        packet.seqNum = SequenceNumber(seq);
        const int32_t before = packet.size;
        const PacketDecryption::Outcome outcome = decryption->decrypt(packet);
        require(outcome.code <= 0);
        require((outcome.code == 0) == (outcome.failure == PacketDecryption::Failure::None));
        require(packet.size <= before && fuzz::windowInside(packet));
    }
    return 0;
}
