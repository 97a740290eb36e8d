// Feeds sequences of packet headers and payload sizes into the in-order checker and its FEC
// block assembly, and checks every slice and block it hands on against the ring and the stream.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "rxlib/data/buffer.h"
#include "rxlib/data/sequence_number.h"
#include "rxlib/fec/check_output.h"
#include "rxlib/fec/fec_block_recovery.h"
#include "rxlib/fec/in_order_checker.h"
#include "rxlib/fec/pf_erasure_decoder.h"

namespace {

using namespace tamor;

// Aborts instead of returning, so a broken check becomes a crash that the fuzzer records and
// keeps.
void require(bool ok) {
    if (!ok) {
        std::abort();
    }
}

// Checks each slice and block the checker hands on. It holds a reference to a pointer because the
// checker is built after this output and takes it as a constructor argument; the pointer is filled
// before any packet is fed.
class CheckingOutput : public CheckOutput {
  public:
    CheckingOutput(const Buffer& ring, const InOrderChecker*& checker)
        : ring_(ring), checker_(checker) {}

    // The lost count must lie between 0 and 255 * 65536 inclusive.
    void restore(const MediaSliceInfo& slice, int32_t lost) override {
        checkSlice(slice);
        require(lost >= 0);
        require(lost <= 255 * 65536);
    }
    // Checks the block against the checker's stream parameters and the ring, counts its lost
    // slots, then runs real recovery on it.
    void recover(const FecBlockInfo& block) override {
        const CheckStream& s = checker_->stream();
        checkSlice(*block.sliceInfo);
        require(block.storage() == ring_.storage());
        require(block.msCount >= 1 && block.ppCount == s.ppCount);
        require(block.msCount + block.ppCount <= 255);
        require(block.size == (block.msCount + block.ppCount) * s.unitSize);
        // Widening to int64_t keeps index plus size from overflowing int32_t before the comparison
        // with the ring's capacity.
        require(block.index >= 0 && int64_t{block.index} + block.size <= ring_.capacity());
        // The slot map always has 255 entries, but only the first msCount + ppCount entries are
        // read.
        require(block.slotMap && block.slotMap->size() == 255);
        int32_t lost = 0;
        for (int32_t i = 0; i < block.msCount + block.ppCount; ++i) {
            const int32_t e = (*block.slotMap)[i];
            require(e == FecBlockInfo::PRESENT || e == FecBlockInfo::LOST);
            lost += e == FecBlockInfo::LOST ? 1 : 0;
        }
        // A block reaches recovery only if at least one of its slots is lost.
        require(lost >= 1);
        const int32_t r = recovery_.recover(block);
        // Recovery may fail with -5001 only when more slots are lost than there are parity
        // packets. For example, with ppCount 2, three lost slots may fail, but two must return 0.
        require(r == 0 || (r == -5001 && lost > block.ppCount));
        require(FecBlockRecovery::lostMediaSlices(r, block) <= block.msCount);
    }
    void blockHandedOn(bool) override {}
    void heavyLoss() override {}
    void dropped(DropReason reason, const PacketDataInfo&) override {
        require(static_cast<int32_t>(reason) >= 0 &&
                static_cast<int32_t>(reason) < kDropReasonCount);
    }
    void indicesSkipped(int64_t first, int64_t last) override { require(first <= last); }
    // Called after checker.reset(), so slice numbering starts again at 0.
    void restarted() { nextSlice_ = 0; }

  private:
    // Slices must arrive numbered 0, 1, 2, … across restore and recover alike. Only slices in the
    // ring's storage get the bounds check.
    void checkSlice(const MediaSliceInfo& slice) {
        require(slice.sliceIndex == nextSlice_++);
        require(slice.size >= 0);
        if (slice.storage() == ring_.storage()) {
            require(slice.index >= 0 && int64_t{slice.index} + slice.size <= ring_.capacity());
        }
    }

    // Gives the storage and capacity that slices and blocks are compared against.
    Buffer ring_;
    const InOrderChecker*& checker_;
    PfErasureDecoder decoder_;
    // decoder_ is declared above this member, so it is constructed before recovery_ takes it.
    FecBlockRecovery recovery_{decoder_};
    int64_t nextSlice_ = 0;
};

// One operation per 8 input bytes:
//   0: flags (bit 0-1 payload size kind, 2 decryption failed, 3 piece without header,
//      4 parity type, 5 big sequence jump, 6-7 reset when both set)
//   1: packet index offset from the next index (-4 .. 27)
//   2: sequence step (signed)
//   3: position in block      4: fbs      5: pp (signed)      6: tms      7: padding / auth
struct Op {
    uint8_t b[8];
};

}  // namespace

// Each call builds a fresh checker and output over the shared static ring and payloads.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The packets' payloads are windows into these 4096 bytes, filled once with the pattern i *
    // 37.
    static const Buffer::Storage payloads = [] {
        Buffer::Storage s(new uint8_t[4096]);
        for (int i = 0; i < 4096; ++i) {
            s[i] = static_cast<uint8_t>(i * 37);
        }
        return s;
    }();
    // Holds two blocks of 255 units of the largest payload size: 2 * 255 * 1408 = 718,080 bytes.
    static const Buffer ring = Buffer::create(2 * 255 * 1408);
    const InOrderChecker* checkerRef = nullptr;
    CheckingOutput out(ring, checkerRef);
    // The first byte picks stream kind 1 to 3 (1 + data[0] % 3), and empty input uses 1. The same
    // byte is also the first op's flags.
    InOrderChecker checker(streamKindOf(size > 0 ? 1 + data[0] % 3 : 1), ring, out);
    checkerRef = &checker;

    int64_t nextIndex = 0;
    int64_t seq = 100;
    // Only whole ops are read. For example, 20 bytes give two ops, and the last 4 bytes are
    // ignored.
    for (size_t at = 0; at + sizeof(Op) <= size; at += sizeof(Op)) {
        Op op;
        std::memcpy(op.b, data + at, sizeof(Op));
        const uint8_t flags = op.b[0];
        // Reset needs bits 6 and 7 set and an offset byte of 0. Slice numbering and packet indices
        // then restart.
        if ((flags & 0xC0) == 0xC0 && op.b[1] == 0) {
            checker.reset();
            out.restarted();
            nextIndex = 0;
            continue;
        }
        // With bit 5, the signed step is shifted by 22. For example, 0x01 adds 4,194,304 and 0xFF
        // subtracts that much.
        seq += (flags & 0x20) ? int64_t{static_cast<int8_t>(op.b[2])} << 22
                              : static_cast<int8_t>(op.b[2]);
        auto h = std::make_shared<TamorHeader>();
        // rc takes the bits above 31 and seq the low 31. seqb is seq minus the position, masked
        // the same way: seq 100 at position 3 gives seqb 97.
        h->rc = static_cast<int8_t>(seq >> 31);
        h->seq = static_cast<int32_t>(seq & 0x7FFFFFFF);
        h->seqb = static_cast<int32_t>((seq - op.b[3]) & 0x7FFFFFFF);
        h->fbs = op.b[4];
        h->pp = static_cast<int8_t>(op.b[5]);
        h->tms = op.b[6];
        h->padding = op.b[7] * 8;
        h->auth = op.b[7] & 1;
        h->ptype = (flags & 0x10) ? TamorHeader::PTYPE_PARITY : 0;
        h->pts = seq / 64;
        h->fullSeqNum = SequenceNumber::fromWire(h->rc, h->seq);
        h->seqNumBase = SequenceNumber::blockBase(h->rc, h->seq, h->seqb);

        static constexpr int32_t kSizes[4] = {1408, 1376, 1407, 0};
        const int32_t payload = kSizes[flags & 3];
        const int32_t index = (flags & 3) == 3 ? 4000 : op.b[3];  // size 0 or a window overrun
        // Kinds 0–2 place up to 1408 bytes at index 0..255, so the window ends by byte 1663. Kind
        // 3 places 200 bytes at 4000, which reaches 104 bytes past the 4096-byte storage.
        PacketDataInfo p(Buffer(payloads, 4096, index, payload == 0 ? 200 : payload), seq);
        p.header = h;
        p.seqNum = (flags & 0x08) ? h->fullSeqNum.next() : h->fullSeqNum;
        p.print = (static_cast<uint64_t>(seq) << 8 | op.b[2]) + 1;  // repeats share a byte
        // The index lies from nextIndex − 4 to nextIndex + 27. Only an exact match advances
        // nextIndex, so the other values arrive late or ahead.
        p.packetIndex = nextIndex + (op.b[1] % 32) - 4;
        if (p.packetIndex == nextIndex) {
            ++nextIndex;
        }
        if (flags & 0x04) {
            checker.decryptFailed(p);
        } else {
            checker.request(p);
        }
        // After every op, the parked count and the current block's window and counters must still
        // be in range.
        require(checker.parkedCount() >= 0 && checker.parkedCount() <= 32);
        const FecBlock& b = checker.fecAssembly().currentBlock();
        require(b.index >= 0 && b.size >= 0 && int64_t{b.index} + b.size <= ring.capacity());
        require(b.msReceived + b.ppReceived <= 255 && b.loss <= b.msReceived + b.ppReceived);
        require(checker.fecAssembly().sliceCount() >= 0);
    }
    return 0;
}
