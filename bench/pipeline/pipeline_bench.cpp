// Per-stage cost of the video receive path on a protected FEC stream (10 media + 2 parity per
// block, AES-CTR with HMAC tags, 1472-byte datagrams). Every figure is per iteration; the
// summary at the end turns them into nanoseconds per datagram and a ratio to the copy of one
// datagram (the least a receive loop does), measured in the same run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/pipeline/pipeline_chain.h"
#include "bench/pipeline/pipeline_stream.h"
#include "rxlib/analyser/packet_analyser.h"
#include "rxlib/analyser/packet_analysis.h"
#include "rxlib/decryption/packet_decryption.h"
#include "rxlib/fec/fec_block_assembly.h"
#include "rxlib/fec/fec_block_recovery.h"
#include "rxlib/fec/in_order_checker.h"
#include "rxlib/fec/pf_erasure_decoder.h"
#include "rxlib/logging/log_printer.h"
#include "rxlib/logging/logging.h"
#include "rxlib/media/frame_restorer.h"
#include "testsupport/null_rx_information.h"

namespace tamor::perf {
namespace {

constexpr int32_t FRAMES = 60;
constexpr int32_t FRAME_BYTES = 40'000;
constexpr StreamKind KIND_VIDEO = StreamKind::Video;
constexpr int32_t BLOCK_POSITIONS =
    PipelineStream::MEDIA_PER_BLOCK + PipelineStream::PARITY_PER_BLOCK;

// Whatever the analyser hands on, kept.
class AnalysisCapture : public PacketAnalysis::Output {
  public:
    void firstPacket(const TamorHeader&) override {}
    void received(const PacketDataInfo&) override {}
    void tracePacketSpec(const TamorHeader&) override {}
    void traceHeader(const PacketDataInfo&, bool) override {}
    void traceGap(int64_t) override {}
    void traceRepeat() override {}
    void accepted(const PacketDataInfo&) override {}
    void gap(int64_t) override {}
    void copied(const PacketDataInfo&, const PacketDataInfo&) override {}
    void handOn(PacketAnalysis::Route, const PacketDataInfo& p) override {
        if (keep) {
            packets.push_back(p);
        }
    }
    void dropped(PacketAnalysis::Drop, const PacketDataInfo&) override {}
    void refused(const PacketDataInfo&) override {}

    bool keep = true;
    std::vector<PacketDataInfo> packets;
};

// Whatever the checker hands on, kept (slices) or counted.
class CheckCapture : public CheckOutput {
  public:
    void restore(const MediaSliceInfo& slice, int32_t) override {
        if (keep) {
            slices.push_back(slice);
        }
    }
    void recover(const FecBlockInfo&) override {}
    void blockHandedOn(bool) override {}
    void heavyLoss() override {}
    void dropped(DropReason, const PacketDataInfo&) override { ++drops; }
    void indicesSkipped(int64_t, int64_t) override {}

    bool keep = true;
    int64_t drops = 0;
    std::vector<MediaSliceInfo> slices;
};

class NullPrinter : public LogPrinter {
  public:
    void log(std::string_view) override {}
};

class CountingTarget : public RestoreCallback {
  public:
    JobFuture onReceiveData(int32_t, const TamorOutputInfo& info,
                            const std::optional<TamorDataLostInfo>&) override {
        bytes += info.data.size;
        return JobFuture();
    }
    int64_t bytes = 0;
};

// The stream at each stage's input, made once.
struct Stages {
    Stages() : stream(FRAMES, FRAME_BYTES), config(PipelineStream::config()) {
        for (const auto& d : stream.datagrams()) {
            wire.push_back(storedCopy(d.bytes));
        }
        // Analysed (header stripped, still sealed).
        AnalysisCapture analysed;
        PacketAnalysis analysis(KIND_VIDEO, traitsOf(StreamKind::Video).ringSize, analysed);
        analysis.setAuthRequired(true);
        for (const Buffer& w : wire) {
            analysis.analyse(PacketDataInfo(Buffer(w, 0, w.size), 0));
        }
        sealed = analysed.packets;
        // Opened (decrypted and verified, tag removed), each in storage of its own.
        PacketDecryption decryption;
        decryption.prepare(config.key, config.authKey, config.iv);
        for (const PacketDataInfo& p : sealed) {
            PacketDataInfo copy = p;
            static_cast<Buffer&>(copy) = storedCopy(std::span(p.addressAt(0), p.size));
            if (decryption.decrypt(copy).code == 0) {
                opened.push_back(copy);
            }
        }
        // Media slices as the checker hands them to the restorer.
        sliceRing = Buffer::create(traitsOf(StreamKind::Video).ringSize);
        CheckCapture checked;
        InOrderChecker checker(KIND_VIDEO, sliceRing, checked);
        for (const PacketDataInfo& p : opened) {
            checker.request(p);
        }
        slices = checked.slices;
    }

    static Buffer storedCopy(std::span<const uint8_t> bytes) {
        Buffer b = Buffer::create(static_cast<int32_t>(bytes.size()));
        b.append(bytes, 0, static_cast<int32_t>(bytes.size()));
        return b;
    }

    // Datagrams per slice handed to the restorer (parity included).
    double datagramsPerSlice() const {
        return static_cast<double>(wire.size()) / static_cast<double>(slices.size());
    }

    PipelineStream stream;
    sim::StreamConfig config;
    std::vector<Buffer> wire;
    std::vector<PacketDataInfo> sealed;
    std::vector<PacketDataInfo> opened;
    Buffer sliceRing;
    std::vector<MediaSliceInfo> slices;
};

const Stages& stages() {
    static const Stages s;
    return s;
}

void perDatagram(benchmark::State& state, double datagramsPerIteration) {
    state.counters["datagrams"] = datagramsPerIteration;
    state.SetItemsProcessed(state.iterations());
}

void BM_CopyDatagram(benchmark::State& state) {
    const auto& s = stages();
    Buffer slot = Buffer::create(2048);
    size_t i = 0;
    for (auto _ : state) {
        const Buffer& w = s.wire[i];
        std::memcpy(slot.addressAt(0), w.addressAt(0), static_cast<size_t>(w.size));
        benchmark::ClobberMemory();
        i = i + 1 == s.wire.size() ? 0 : i + 1;
    }
    perDatagram(state, 1);
}
BENCHMARK(BM_CopyDatagram);

void BM_HeaderParse(benchmark::State& state) {
    const auto& s = stages();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(TamorHeader::parse(s.wire[i]));
        i = i + 1 == s.wire.size() ? 0 : i + 1;
    }
    perDatagram(state, 1);
}
BENCHMARK(BM_HeaderParse);

void BM_Analyse(benchmark::State& state) {
    const auto& s = stages();
    AnalysisCapture out;
    out.keep = false;
    PacketAnalysis analysis(KIND_VIDEO, traitsOf(StreamKind::Video).ringSize, out);
    analysis.setAuthRequired(true);
    size_t i = 0;
    for (auto _ : state) {
        const Buffer& w = s.wire[i];
        analysis.analyse(PacketDataInfo(Buffer(w, 0, w.size), 0));
        if (++i == s.wire.size()) {
            i = 0;
            analysis.reset();
        }
    }
    perDatagram(state, 1);
}
BENCHMARK(BM_Analyse);

// Decryption works in place, so every round copies the sealed payload and tag first.
void BM_DecryptVerify(benchmark::State& state) {
    const auto& s = stages();
    PacketDecryption decryption;
    decryption.prepare(s.config.key, s.config.authKey, s.config.iv);
    Buffer slot = Buffer::create(2048);
    size_t i = 0;
    int64_t failures = 0;
    for (auto _ : state) {
        const PacketDataInfo& sealed = s.sealed[i];
        std::memcpy(slot.addressAt(0), sealed.addressAt(0), static_cast<size_t>(sealed.size));
        PacketDataInfo p = sealed;
        static_cast<Buffer&>(p) = Buffer(slot, 0, sealed.size);
        failures += decryption.decrypt(p).code != 0;
        i = i + 1 == s.sealed.size() ? 0 : i + 1;
    }
    if (failures != 0) {
        state.SkipWithError("decryption failed");
    }
    perDatagram(state, 1);
}
BENCHMARK(BM_DecryptVerify);

// In-order check with block assembly (every payload copied into the ring); reorder swaps each
// pair of neighbours so that every other packet waits in a parking slot.
void BM_CheckerAdmit(benchmark::State& state) {
    const auto& s = stages();
    const bool reorder = state.range(0) != 0;
    Buffer ring = Buffer::create(traitsOf(StreamKind::Video).ringSize);
    CheckCapture out;
    out.keep = false;
    InOrderChecker checker(KIND_VIDEO, ring, out);
    const size_t n = s.opened.size() & ~size_t{1};
    size_t i = 0;
    for (auto _ : state) {
        checker.request(s.opened[reorder ? i ^ 1 : i]);
        if (++i == n) {
            i = 0;
            checker.reset();
        }
    }
    if (out.drops != 0) {
        state.SkipWithError("checker refused packets");
    }
    perDatagram(state, 1);
}
BENCHMARK(BM_CheckerAdmit)->ArgName("reordered")->Arg(0)->Arg(1);

// Block assembly alone: placing each payload at its position and settling blocks.
void BM_BlockAssembly(benchmark::State& state) {
    const auto& s = stages();
    Buffer ring = Buffer::create(traitsOf(StreamKind::Video).ringSize);
    CheckCapture out;
    out.keep = false;
    CheckStream stream;
    stream.kind = KIND_VIDEO;
    stream.format = 1;
    stream.unitSize = CheckStream::AUTH_UNIT_SIZE;
    stream.ppCount = PipelineStream::PARITY_PER_BLOCK;
    FecBlockAssembly assembly(ring, stream, out);
    size_t i = 0;
    for (auto _ : state) {
        if (!assembly.refusal(s.opened[i])) {
            assembly.take(s.opened[i], false);
        }
        if (++i == s.opened.size()) {
            i = 0;
            assembly.reset();
        }
    }
    if (out.drops != 0) {
        state.SkipWithError("assembly refused packets");
    }
    perDatagram(state, 1);
}
BENCHMARK(BM_BlockAssembly);

// One full block (10 + 2, 1376-byte units) rebuilt in place with range(0) media slices lost.
void BM_RsDecode(benchmark::State& state) {
    const auto& s = stages();
    const auto lost = static_cast<int32_t>(state.range(0));
    const int32_t unit = CheckStream::AUTH_UNIT_SIZE;
    Buffer window = Buffer::create(BLOCK_POSITIONS * unit);
    for (int32_t pos = 0; pos < BLOCK_POSITIONS; ++pos) {
        window.append(std::span(s.opened[pos].addressAt(0), unit), 0, unit);
    }
    FecBlockInfo block(window);
    block.msCount = PipelineStream::MEDIA_PER_BLOCK;
    block.ppCount = PipelineStream::PARITY_PER_BLOCK;
    block.slotMap = std::make_shared<std::vector<int32_t>>(BLOCK_POSITIONS, FecBlockInfo::PRESENT);
    for (int32_t k = 0; k < lost; ++k) {
        (*block.slotMap)[3 + 4 * k] = FecBlockInfo::LOST;
        std::memset(block.addressAt((3 + 4 * k) * unit), 0, unit);
    }
    PfErasureDecoder decoder;
    FecBlockRecovery recovery(decoder);
    int64_t failures = 0;
    for (auto _ : state) {
        failures += recovery.recover(block) != 0;
    }
    for (int32_t k = 0; k < lost; ++k) {
        if (std::memcmp(block.addressAt((3 + 4 * k) * unit), s.opened[3 + 4 * k].addressAt(0),
                        unit) != 0) {
            ++failures;
        }
    }
    if (failures != 0) {
        state.SkipWithError("recovery failed");
    }
    perDatagram(state, BLOCK_POSITIONS);
}
BENCHMARK(BM_RsDecode)->ArgName("lost")->Arg(1)->Arg(2);

// Restore: slices (one per block, as the checker hands them on) into the frame buffer, frame
// type probe and delivery to a target that only counts.
void BM_Restore(benchmark::State& state) {
    const auto& s = stages();
    sim::NullRxInformation rx;
    Logging logging(std::make_shared<NullPrinter>());
    FrameRestorer restorer(KIND_VIDEO, "RDv-0", rx, logging.getLogger("RDv-0"), 0);
    auto target = std::make_shared<CountingTarget>();
    restorer.start(1, target, target, nullptr);
    size_t i = 0;
    for (auto _ : state) {
        restorer.request(s.slices[i], 0);
        if (++i == s.slices.size()) {
            i = 0;
            restorer.stop();
            restorer.start(1, target, target, nullptr);
        }
    }
    restorer.stop();
    if (state.iterations() >= static_cast<int64_t>(s.slices.size()) && target->bytes == 0) {
        state.SkipWithError("nothing delivered");
    }
    perDatagram(state, s.datagramsPerSlice());
}
BENCHMARK(BM_Restore);

// The whole chain per arriving datagram: receive copy, analysis, decrypt and verify, check and
// assembly, recovery of lossy blocks, restore with a byte-for-byte check of clean frames.
// range(0): media slices lost per block; range(1): random loss in per mille.
void BM_Chain(benchmark::State& state) {
    const auto& s = stages();
    const auto arriving = s.stream.arriving(
        {.perBlock = static_cast<int32_t>(state.range(0)), .randomRate = state.range(1) / 1000.0});
    PipelineChain chain(s.config, s.stream);
    size_t i = 0;
    for (auto _ : state) {
        chain.push(arriving[i]);
        if (++i == arriving.size()) {
            i = 0;
            chain.restart();
        }
    }
    const ChainCounts& c = chain.counts();
    const bool fullPass = state.iterations() >= static_cast<int64_t>(arriving.size());
    if (c.mismatches != 0 || (fullPass && c.frames == 0)) {
        state.SkipWithError("frames delivered wrong");
    }
    state.counters["lossy_frames_%"] =
        c.frames > 0 ? 100.0 * static_cast<double>(c.framesWithLoss) / c.frames : 0;
    perDatagram(state, 1);
}
BENCHMARK(BM_Chain)
    ->ArgNames({"lost_per_block", "random_permille"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({0, 50});

// Console output plus a summary: nanoseconds (CPU) per datagram and the ratio to the copy of one
// datagram. With repetitions the medians are used.
class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    SummaryReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred) {
                continue;
            }
            const bool median = r.run_type == Run::RT_Aggregate;
            if (median && r.aggregate_name != "median") {
                continue;
            }
            auto it = r.counters.find("datagrams");
            const double datagrams = it == r.counters.end() ? 1.0 : it->second.value;
            const std::string name = r.run_name.str();
            if (median || rows_.count(name) == 0) {
                if (rows_.count(name) == 0) {
                    order_.push_back(name);
                }
                rows_[name] = {r.GetAdjustedCPUTime(), r.GetAdjustedCPUTime() / datagrams};
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto base = rows_.find("BM_CopyDatagram");
        if (base == rows_.end()) {
            return;
        }
        std::printf("\n%-48s %14s %14s %12s\n", "stage", "ns/iteration", "ns/datagram", "x copy");
        for (const std::string& name : order_) {
            const Row& row = rows_[name];
            std::printf("%-48s %14.1f %14.1f %12.2f\n", name.c_str(), row.perIteration,
                        row.perDatagram, row.perDatagram / base->second.perDatagram);
        }
    }

  private:
    struct Row {
        double perIteration = 0;
        double perDatagram = 0;
    };
    std::map<std::string, Row> rows_;
    std::vector<std::string> order_;
};

}  // namespace
}  // namespace tamor::perf

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    tamor::perf::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
