// Feeds the USB intake's cutting core a byte stream built from the input (literal bytes, long
// runs, magics and headers with any type byte) in chunks whose sizes the input chooses. Checks
// each piece as it comes against where the stream says it lies, and that every byte fed is
// handed on, dropped or still pending exactly once. No threads, no logging: the shell around the
// core has its own target.
//
// The cutting rules do not depend on the piece limit, so the inputs use small ones (64 to 319
// bytes) with runs, chunks and arrays in proportion: streams of a few kilobytes instead of a
// megabyte cover the same paths many times faster. fuzz_usb_intake keeps the intake's own sizes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rxlib/intake/receive_array_pool.h"
#include "rxlib/intake/usb_packet_cutter.h"
#include "tests/intake/usb_stream_model.h"

namespace {

using namespace tamor;

// In piece limits, as in the intake (512 KiB array, 64 KiB pieces, host chunks up to ~700 KB).
constexpr std::size_t kMaxStreamPieces = 16;
constexpr std::size_t kMaxRunPieces = 5;
constexpr std::size_t kMaxChunkPieces = 11;
constexpr int32_t kArrayPieces = 8;

void require(bool ok) {
    if (!ok) {
        std::abort();
    }
}

// Into s, whose storage is kept from input to input.
void buildStream(FuzzedDataProvider& in, std::size_t pieceLimit, std::vector<uint8_t>& s) {
    const std::size_t limit = kMaxStreamPieces * pieceLimit;
    s.clear();
    const auto& magic = TamorHeader::MAGIC;
    while (in.remaining_bytes() > 0 && s.size() < limit) {
        const std::size_t at = s.size();
        switch (in.ConsumeIntegral<uint8_t>() % 4) {
            case 0: {
                const auto n = in.ConsumeIntegralInRange<std::size_t>(0, 64);
                s.resize(at + n);
                s.resize(at + in.ConsumeData(s.data() + at, n));
                break;
            }
            case 1: {
                const auto length =
                    in.ConsumeIntegralInRange<std::size_t>(0, kMaxRunPieces * pieceLimit);
                s.insert(s.end(), length, in.ConsumeIntegral<uint8_t>());
                break;
            }
            case 2:
                s.insert(s.end(), magic.begin(), magic.end());
                break;
            default:
                s.resize(at + TamorHeader::SIZE, 0);
                std::copy(magic.begin(), magic.end(), s.begin() + static_cast<std::ptrdiff_t>(at));
                s[at + 6] = in.ConsumeIntegral<uint8_t>();
                break;
        }
    }
}

int64_t noClock() {
    return 0;
}

// Checks pieces against the model as they come; lets go of them at once, so the pool's arrays
// are reused as in the intake's steady state (and from input to input).
class Checker : public UsbPacketCutter::Output {
  public:
    Checker(const std::vector<uint8_t>& stream, int32_t pieceLimit, int32_t capacity,
            ReceiveArrayPool& pool)
        : stream_(stream),
          expected_(test::modelSpans(stream, static_cast<std::size_t>(pieceLimit))),
          capacity_(capacity),
          pool_(pool) {}

    Buffer freshArray() override { return pool_.take(capacity_); }
    void piece(StreamKind kind, const PacketDataInfo& p) override {
        require(next_ < expected_.size());
        const test::ModelSpan& want = expected_[next_++];
        require(static_cast<int32_t>(kind) == want.kind);
        require(p.size > 0 && static_cast<std::size_t>(p.size) == want.size);
        require(std::memcmp(p.addressAt(0), stream_.data() + want.begin, want.size) == 0);
        accounted_ += p.size;
    }
    void dropped(UsbPacketCutter::Drop reason, int32_t bytes) override {
        require(bytes > 0);
        require(reason != UsbPacketCutter::Drop::ShortPacket || bytes < TamorHeader::SIZE);
        accounted_ += bytes;
    }

    bool allSeen() const { return next_ == expected_.size(); }
    int64_t accounted() const { return accounted_; }

  private:
    const std::vector<uint8_t>& stream_;
    const std::vector<test::ModelSpan> expected_;
    const int32_t capacity_;
    ReceiveArrayPool& pool_;
    std::size_t next_ = 0;
    int64_t accounted_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const int32_t pieceLimit = TamorHeader::SIZE + in.ConsumeIntegral<uint8_t>();
    const auto piece = static_cast<std::size_t>(pieceLimit);
    const auto maxChunk = in.ConsumeIntegralInRange<std::size_t>(1, kMaxChunkPieces * piece);
    const auto chunkSeed = in.ConsumeIntegral<uint32_t>();
    const int32_t capacity =
        in.ConsumeBool() ? kArrayPieces * pieceLimit
                         : in.ConsumeIntegralInRange<int32_t>(
                               UsbPacketCutter::minCapacity(pieceLimit), kArrayPieces * pieceLimit);
    static std::vector<uint8_t> stream;
    static ReceiveArrayPool pool;
    buildStream(in, piece, stream);

    Checker checker(stream, pieceLimit, capacity, pool);
    UsbPacketCutter cutter(pieceLimit, pool.take(capacity), checker, &noClock);
    uint64_t state = chunkSeed;
    for (std::size_t pos = 0; pos < stream.size();) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const std::size_t n =
            std::min<std::size_t>(1 + (state >> 33) % maxChunk, stream.size() - pos);
        cutter.put(stream.data() + pos, static_cast<int32_t>(n));
        pos += n;
    }
    require(checker.allSeen());
    require(checker.accounted() + cutter.pending() == static_cast<int64_t>(stream.size()));
    return 0;
}
