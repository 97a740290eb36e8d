// Real traces turned into reports: the receiver records a trace while the stream simulator plays
// video (FEC 8+2), audio and metadata (FEC 4+1), in the clear with known drops or encrypted and
// authenticated; the trace-report tool writes the three CSVs, which are read back and checked
// against what was sent. Runs in a network namespace of its own (default ports).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "rxlib/include/tamor/tamor_api.h"
#include "tests/e2e/host_recorder.h"
#include "tests/trace_reports/csv_reader.h"
#include "testsupport/default_ports.h"
#include "testsupport/h264_sample.h"
#include "testsupport/media_samples.h"
#include "testsupport/stream_simulator.h"
#include "testsupport/udp_sender.h"

namespace tamor::test {
namespace {

namespace fs = std::filesystem;
using sim::Datagram;
using sim::StreamConfig;
using sim::StreamSimulator;

// Packet report columns.
constexpr size_t kPacketMedia = 1, kPacketNumber = 2, kSlotClass = 3, kPacketSeq = 7,
                 kPacketSeqBase = 8, kPacketPts = 9, kPacketMs = 10, kPacketOutcome = 11;
// Media-unit report columns.
constexpr size_t kUnitMedia = 1, kUnitSeqBase = 5, kUnitPts = 6, kDataSize = 10, kUnitOutcome = 11,
                 kUnitMs = 2, kRdStart = 24, kRdEnd = 27, kOnReceiveStart = 30, kOnReceiveEnd = 33;
// Trace-information columns.
constexpr size_t kTag = 2, kInfoMedia = 4, kEvent = 5, kInfoSeq = 10, kValue1 = 28, kSpec = 28;

StreamConfig fecConfig(uint8_t ptype, int32_t media, int32_t parity) {
    StreamConfig c;
    c.ptype = ptype;
    c.fecMediaPerBlock = media;
    c.fecParity = parity;
    return c;
}

StreamConfig protectedConfig(uint8_t ptype, int32_t media, int32_t parity) {
    StreamConfig c = fecConfig(ptype, media, parity);
    c.cryptAlgo = 1;
    c.key = sim::patternBytes(16, 77);
    c.iv = {1, 2, 3, 4, 5, 6, 7, 8};
    c.authKey = sim::patternBytes(32, 78);
    return c;
}

std::vector<uint8_t> h264Frame(int i) {
    sim::H264Sample s;
    s.type = i == 0 ? sim::H264Sample::Type::Idr : sim::H264Sample::Type::Reference;
    s.width = 1280;
    s.height = 720;
    s.frameRate = 30;
    s.sliceBytes = 18000;
    s.seed = static_cast<uint32_t>(i);
    return sim::makeH264Frame(s);
}

// Which video packets a frame loses: (frame, block, position) with media positions 0-7 and
// parity 8-9. Each block loses at most what its parity brings back.
struct Drop {
    int64_t frame;
    int32_t block;
    int32_t position;
};

StreamConfig streamConfig(bool encrypted, uint8_t ptype, int32_t media, int32_t parity) {
    return encrypted ? protectedConfig(ptype, media, parity) : fecConfig(ptype, media, parity);
}

class Camera {
  public:
    explicit Camera(bool encrypted)
        : video_(streamConfig(encrypted, sim::kPtypeH264, 8, 2)),
          audio_(streamConfig(encrypted, sim::kPtypeAudio, 4, 1)),
          meta_(streamConfig(encrypted, sim::kPtypeMeta, 4, 1)) {}

    // Sends frame i of every kind, leaving out the video packets named in drops.
    bool sendFrame(int i, const std::vector<Drop>& drops) {
        std::vector<Datagram> kept;
        for (Datagram& d : video_.sendFrame(h264Frame(i), 3000 * i, 3000 * i)) {
            videoPackets_[d.fullSeq] = d;
            if (std::none_of(drops.begin(), drops.end(), [&](const Drop& x) {
                    return x.frame == d.frameIndex && x.block == d.block &&
                           x.position == d.position;
                })) {
                sent_[0].push_back(d);
            }
            const bool dropped = std::any_of(drops.begin(), drops.end(), [&](const Drop& x) {
                return x.frame == d.frameIndex && x.block == d.block && x.position == d.position;
            });
            if (dropped) {
                droppedSeqs_.insert(d.fullSeq);
                droppedBlocks_.insert(d.fullSeq - d.position);
            } else {
                kept.push_back(std::move(d));
            }
        }
        std::vector<Datagram> audio =
            audio_.sendFrame(sim::makeAdtsFrame(48000, 2, 300), 3000 * i + 1, 3000 * i + 1);
        std::vector<Datagram> meta = meta_.sendFrame(
            sim::patternBytes(700, static_cast<uint32_t>(i)), 3000 * i + 2, 3000 * i + 2);
        sent_[1].insert(sent_[1].end(), audio.begin(), audio.end());
        sent_[2].insert(sent_[2].end(), meta.begin(), meta.end());
        return tx_.sendAll("127.0.0.1", sim::kUnicastPorts.video, kept) == 0 &&
               tx_.sendAll("127.0.0.1", sim::kUnicastPorts.audio, audio) == 0 &&
               tx_.sendAll("127.0.0.1", sim::kUnicastPorts.meta, meta) == 0;
    }

    // The datagrams of kind that went on the wire, in sending order.
    const std::vector<Datagram>& sent(int32_t media) const { return sent_[media - 1]; }

    const StreamSimulator& kind(int32_t media) const {
        return media == 1 ? video_ : media == 2 ? audio_ : meta_;
    }
    const std::map<int64_t, Datagram>& videoPackets() const { return videoPackets_; }
    const std::set<int64_t>& droppedSeqs() const { return droppedSeqs_; }
    // First sequence numbers of the blocks that lost a packet.
    const std::set<int64_t>& droppedBlocks() const { return droppedBlocks_; }

  private:
    sim::UdpSender tx_{"127.0.0.1"};
    StreamSimulator video_;
    StreamSimulator audio_;
    StreamSimulator meta_;
    std::map<int64_t, Datagram> videoPackets_;
    std::set<int64_t> droppedSeqs_;
    std::set<int64_t> droppedBlocks_;
    std::vector<Datagram> sent_[3];
};

std::vector<CsvCells> rowsOf(const CsvTable& table, size_t column, const std::string& value) {
    std::vector<CsvCells> found;
    for (size_t i = 1; i < table.size(); ++i) {
        if (table[i].size() > column && table[i][column] == value) {
            found.push_back(table[i]);
        }
    }
    return found;
}

int64_t number(const std::string& cell) {
    return std::stoll(cell);
}

class TraceRoundTripTest : public ::testing::Test {
  protected:
    void SetUp() override {
        previous_ = fs::current_path();
        dir_ = fs::temp_directory_path() / ("tamor_trace_reports_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        std::ofstream(dir_ / "tamor.json")
            << R"({"log-settings": {"level": "error", "directory": ")" << dir_.string() << R"("}})";
        fs::current_path(dir_);
        camera_ = std::make_unique<Camera>(encrypted_);
        ASSERT_EQ(Tamor_initializeLib(), 0);
    }
    void TearDown() override {
        Tamor_finalizeLib();
        fs::current_path(previous_);
        if (!getenv("KEEPDBG"))
            fs::remove_all(dir_);
    }

    // Plays frames 0..count-1 into a traced stream and returns the trace file.
    fs::path record(int32_t traceRecords, bool ring, int count, const std::vector<Drop>& drops) {
        EXPECT_EQ(Tamor_startTrace(traceRecords, ring), 0);
        const TamorStartOption option = startOption();
        const int32_t id = Tamor_start(1, 0, nullptr, "127.0.0.1", host_.callbacks(),
                                       encrypted_ ? &option : nullptr);
        EXPECT_EQ(id, 1);
        // Each frame goes out once every kind has delivered the one before last: the kinds run
        // on their own workers, and a trace that is to hold the newest frames of all three
        // must not depend on how far one kind got ahead of the others.
        for (int i = 0; i < count; ++i) {
            EXPECT_TRUE(camera_->sendFrame(i, drops));
            for (int32_t kind : {1, 2, 3}) {
                EXPECT_TRUE(host_.waitForUnits(kind, static_cast<size_t>(i))) << "kind " << kind;
            }
        }
        for (int32_t kind : {1, 2, 3}) {
            EXPECT_TRUE(host_.waitForUnits(kind, static_cast<size_t>(count))) << "kind " << kind;
        }
        EXPECT_EQ(Tamor_stop(id), 0);
        EXPECT_EQ(Tamor_finishTrace(), 0);
        for (const auto& entry : fs::directory_iterator(dir_)) {
            if (entry.path().filename().string().starts_with("tamorlib_trace_")) {
                return entry.path();
            }
        }
        ADD_FAILURE() << "no trace file";
        return {};
    }

    // Runs the tool on trace; its exit status, with what it printed in console_.
    int runTool(const fs::path& trace, const fs::path& out) {
        const std::string command = std::string(TRACE_REPORT_TOOL) + " '" + trace.string() + "' '" +
                                    out.string() + "' 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) {
            return -1;
        }
        console_.clear();
        char chunk[4096];
        size_t n = 0;
        while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
            console_.append(chunk, n);
        }
        const int status = ::pclose(pipe);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The units of kind that delivered a frame, in report order, checked against the frames
    // sent from fromFrame on: size, presentation time, the restorer's times present and in
    // order, and (when traceStartNs is given) the host callback's times around the moment the
    // host entered the callback for that very frame. The callback times sit on the frame's
    // first unit (the one whose slice began the frame), the size on its last.
    void expectDeliveredFrames(const CsvTable& units, int32_t media, size_t fromFrame,
                               std::optional<int64_t> traceStartNs = std::nullopt) {
        const std::vector<e2e::ReceivedUnit> hostUnits = host_.units(media);
        std::vector<CsvCells> delivered;
        std::vector<CsvCells> firstUnits;
        bool frameBegins = true;
        for (const CsvCells& row : rowsOf(units, kUnitMedia, std::to_string(media))) {
            if (frameBegins) {
                firstUnits.push_back(row);
            }
            frameBegins = row[kDataSize] != "-";
            if (frameBegins) {
                delivered.push_back(row);
            }
        }
        const auto& sent = camera_->kind(media).sentFrames();
        ASSERT_EQ(delivered.size(), sent.size() - fromFrame) << "media " << media;
        int64_t previousEnd = -1;
        for (size_t i = 0; i < delivered.size(); ++i) {
            const CsvCells& row = delivered[i];
            const sim::SentFrame& frame = sent[fromFrame + i];
            EXPECT_EQ(number(row[kDataSize]), static_cast<int64_t>(frame.data.size()))
                << "media " << media << " frame " << frame.index;
            EXPECT_EQ(number(row[kUnitPts]), frame.pts) << "media " << media;
            ASSERT_NE(row[kRdStart], "-") << "media " << media << " frame " << frame.index;
            ASSERT_NE(row[kRdEnd], "-") << "media " << media << " frame " << frame.index;
            EXPECT_LE(number(row[kRdStart]), number(row[kRdEnd]));
            EXPECT_GT(number(row[kRdEnd]), previousEnd);
            previousEnd = number(row[kRdEnd]);
            if (!traceStartNs) {
                continue;
            }
            ASSERT_LT(fromFrame + i, hostUnits.size());
            const int64_t entered = hostUnits[fromFrame + i].enteredNs - *traceStartNs;
            const CsvCells& call = firstUnits[i];
            ASSERT_NE(call[kOnReceiveStart], "-") << "media " << media << " frame " << frame.index;
            EXPECT_LE(number(call[kOnReceiveStart]), entered)
                << "media " << media << " frame " << frame.index;
            EXPECT_GE(number(call[kOnReceiveEnd]), entered)
                << "media " << media << " frame " << frame.index;
        }
    }

    // Every packet of kind in the packet report, in report order, is the next one sent: packet
    // number, sequence number and presentation time (its frame's).
    void expectPacketsAsSent(const CsvTable& packets, int32_t media) {
        const std::vector<CsvCells> rows = rowsOf(packets, kPacketMedia, std::to_string(media));
        const std::vector<Datagram>& sent = camera_->sent(media);
        const auto& frames = camera_->kind(media).sentFrames();
        ASSERT_EQ(rows.size(), sent.size()) << "media " << media;
        for (size_t k = 0; k < rows.size(); ++k) {
            EXPECT_EQ(number(rows[k][kPacketNumber]), static_cast<int64_t>(k))
                << "media " << media << " row " << k;
            EXPECT_EQ(number(rows[k][kPacketSeq]), sent[k].fullSeq)
                << "media " << media << " row " << k;
            EXPECT_EQ(number(rows[k][kPacketPts]),
                      frames[static_cast<size_t>(sent[k].frameIndex)].pts)
                << "media " << media << " row " << k;
        }
    }

    // Each "packet loss" row of the video stream names the packet after the gap and the number
    // of packets dropped right before it; together they count every drop.
    void expectLossRows(const CsvTable& info, size_t drops) {
        int64_t lost = 0;
        for (const CsvCells& row : rowsOf(info, kEvent, "packet loss")) {
            if (row[kInfoMedia] != "1") {
                continue;
            }
            const int64_t seq = number(row[kInfoSeq]);
            int64_t before = 0;
            while (camera_->droppedSeqs().count(seq - 1 - before)) {
                ++before;
            }
            EXPECT_FALSE(camera_->droppedSeqs().count(seq)) << "seq " << seq;
            EXPECT_EQ(number(row[kValue1]), before) << "seq " << seq;
            lost += number(row[kValue1]);
        }
        EXPECT_EQ(lost, static_cast<int64_t>(drops));
    }

    // Steady-clock nanoseconds at the trace start, from the trace file's first block.
    static int64_t traceStartOf(const fs::path& trace) {
        std::ifstream in(trace, std::ios::binary);
        uint8_t block[16] = {};
        in.read(reinterpret_cast<char*>(block), sizeof block);
        int64_t ns = 0;
        for (int b = 15; b >= 8; --b) {
            ns = ns << 8 | block[b];
        }
        return ns;
    }

    // Rows of the trace information with event and media.
    static size_t countEvents(const CsvTable& info, const std::string& event, int32_t media) {
        size_t count = 0;
        for (const CsvCells& row : rowsOf(info, kEvent, event)) {
            count += row[kInfoMedia] == std::to_string(media) ? 1 : 0;
        }
        return count;
    }

    static TamorStartOption startOption() {
        static const std::vector<uint8_t> key = sim::patternBytes(16, 77);
        static const std::vector<uint8_t> authKey = sim::patternBytes(32, 78);
        static const uint8_t iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        TamorStartOption option{};
        option.secretKey = key.data();
        option.secretKeyLen = 1;
        option.iv = iv;
        option.authKey = authKey.data();
        option.authKeyLen = 1;
        return option;
    }

    fs::path previous_;
    fs::path dir_;
    e2e::HostRecorder host_;
    bool encrypted_ = false;
    std::unique_ptr<Camera> camera_;
    std::string console_;
};

TEST_F(TraceRoundTripTest, ReportsShowLossesRecoveriesDeliveriesAndTheSpec) {
    constexpr int kFrames = 6;
    const std::vector<Drop> drops = {{1, 0, 3}, {3, 0, 1}, {3, 1, 4}, {4, 0, 8}};
    // A slow host: deliveries queue up behind the callback, so the restorer hands over later
    // frames (audio and metadata ones of equal size) before a callback has returned.
    host_.setDataDelay(std::chrono::milliseconds(8));
    const fs::path trace = record(1 << 20, false, kFrames, drops);
    ASSERT_FALSE(trace.empty());
    ASSERT_EQ(runTool(trace, dir_ / "reports"), 0) << console_;
    EXPECT_NE(console_.find("Trace information creating:  100 %\n"), std::string::npos);
    EXPECT_NE(console_.find("Trace ms information writing:  100 %\n"), std::string::npos);

    const CsvTable info = readCsv((dir_ / "reports" / "trace_info.csv").string());
    const CsvTable packets = readCsv((dir_ / "reports" / "packet_trace.csv").string());
    const CsvTable units = readCsv((dir_ / "reports" / "ms_trace.csv").string());
    ASSERT_GT(info.size(), 1U);
    ASSERT_GT(packets.size(), 1U);
    ASSERT_GT(units.size(), 1U);

    // Each dropped packet is missing from the packet report and counted as lost.
    std::set<int64_t> seen;
    for (const CsvCells& row : rowsOf(packets, kPacketMedia, "1")) {
        const int64_t seq = number(row[kPacketSeq]);
        seen.insert(seq);
        const Datagram& sent = camera_->videoPackets().at(seq);
        EXPECT_EQ(row[kSlotClass], sent.parity ? "pp" : "ms") << "seq " << seq;
    }
    std::set<int64_t> expected;
    for (const auto& [seq, d] : camera_->videoPackets()) {
        if (!camera_->droppedSeqs().count(seq)) {
            expected.insert(seq);
        }
    }
    EXPECT_EQ(seen, expected);
    expectLossRows(info, drops.size());
    for (int32_t media : {1, 2, 3}) {
        expectPacketsAsSent(packets, media);
    }

    // Each block that lost a media slice is rebuilt from parity: its unit and the packets that
    // went into it show "Recovered"; the other units have no outcome.
    std::set<int64_t> recoveredBlocks;
    for (const int64_t seq : camera_->droppedSeqs()) {
        if (!camera_->videoPackets().at(seq).parity) {
            recoveredBlocks.insert(seq - camera_->videoPackets().at(seq).position);
        }
    }
    ASSERT_EQ(recoveredBlocks.size(), 3U);
    for (const CsvCells& unit : rowsOf(units, kUnitMedia, "1")) {
        const int64_t base = number(unit[kUnitSeqBase]);
        const bool recovered = recoveredBlocks.count(base) > 0;
        EXPECT_EQ(unit[kUnitOutcome] == "Recovered", recovered) << "block " << base;
        for (const CsvCells& p : rowsOf(packets, kPacketMs, unit[kUnitMs])) {
            if (p[kPacketMedia] == "1") {
                EXPECT_EQ(p[kPacketOutcome], recovered ? "Recovered" : "") << "block " << base;
                EXPECT_EQ(number(p[kPacketSeqBase]), base);
            }
        }
    }

    // Each delivered frame with its size and times, in order, and its host callback.
    for (int32_t media : {1, 2, 3}) {
        expectDeliveredFrames(units, media, 0, traceStartOf(trace));
        EXPECT_EQ(countEvents(info, "call onReceiveData", media), static_cast<size_t>(kFrames));
    }

    // The stream's packet spec in the five printed fields of the receiver objects' start rows:
    // format, parity, cipher, key length code, authentication.
    std::map<std::string, CsvCells> specs;
    for (const CsvCells& row : rowsOf(info, kEvent, "start")) {
        if (row[kTag].starts_with("PA")) {
            specs[row[kInfoMedia]] = CsvCells(row.begin() + kSpec, row.end());
        }
    }
    // Format codes: video 1 (H.264 byte stream), audio the packet type 0x80 + 1 masked to
    // three bits, metadata 0.
    EXPECT_EQ(specs, (std::map<std::string, CsvCells>{{"1", {"1", "2", "0", "0", "0"}},
                                                      {"2", {"1", "1", "0", "0", "0"}},
                                                      {"3", {"0", "1", "0", "0", "0"}}}));
}

// Encrypted and authenticated: every packet goes through the decryptor, every frame is
// delivered, and the packet spec shows the cipher, the key length code and authentication.
class EncryptedTraceRoundTripTest : public TraceRoundTripTest {
  protected:
    EncryptedTraceRoundTripTest() { encrypted_ = true; }
};

TEST_F(EncryptedTraceRoundTripTest, ReportsShowDecryptionDeliveriesAndTheSpec) {
    constexpr int kFrames = 4;
    const std::vector<Drop> drops = {{1, 0, 3}, {2, 1, 4}};
    host_.setDataDelay(std::chrono::milliseconds(8));
    const fs::path trace = record(1 << 20, false, kFrames, drops);
    ASSERT_FALSE(trace.empty());
    ASSERT_EQ(runTool(trace, dir_ / "reports"), 0) << console_;
    const CsvTable info = readCsv((dir_ / "reports" / "trace_info.csv").string());
    const CsvTable packets = readCsv((dir_ / "reports" / "packet_trace.csv").string());
    const CsvTable units = readCsv((dir_ / "reports" / "ms_trace.csv").string());
    // The packet analyser records each packet's header facts while the packet is its own,
    // although the stream takes them only once the decryptor verified the packet.
    expectLossRows(info, drops.size());
    for (int32_t media : {1, 2, 3}) {
        expectPacketsAsSent(packets, media);
        expectDeliveredFrames(units, media, 0, traceStartOf(trace));
        // Handed to the decryptor only: the checker takes a verified packet without a record.
        EXPECT_EQ(countEvents(info, "request DataDecryptor", media), camera_->sent(media).size());
        EXPECT_EQ(countEvents(info, "request CheckData", media), 0U) << "media " << media;
    }
    for (int32_t media : {1, 2, 3}) {
        EXPECT_EQ(countEvents(info, "doDecrypt start", media), camera_->sent(media).size())
            << "media " << media;
        EXPECT_EQ(countEvents(info, "call onReceiveData", media), static_cast<size_t>(kFrames));
        std::vector<int64_t> sizes;
        for (const CsvCells& row : rowsOf(units, kUnitMedia, std::to_string(media))) {
            if (row[kDataSize] != "-") {
                sizes.push_back(number(row[kDataSize]));
            }
        }
        std::vector<int64_t> sentSizes;
        for (const sim::SentFrame& frame : camera_->kind(media).sentFrames()) {
            sentSizes.push_back(static_cast<int64_t>(frame.data.size()));
        }
        EXPECT_EQ(sizes, sentSizes) << "media " << media;
    }
    std::map<std::string, CsvCells> specs;
    for (const CsvCells& row : rowsOf(info, kEvent, "start")) {
        if (row[kTag].starts_with("PA")) {
            specs[row[kInfoMedia]] = CsvCells(row.begin() + kSpec, row.end());
        }
    }
    // Cipher 1, key length code 1 (16 bytes), authentication on.
    EXPECT_EQ(specs, (std::map<std::string, CsvCells>{{"1", {"1", "2", "1", "1", "1"}},
                                                      {"2", {"1", "1", "1", "1", "1"}},
                                                      {"3", {"0", "1", "1", "1", "1"}}}));
}

// A ring trace keeps the newest records: the reports hold the last frames, whole and in order.
// The ring holds about six frames of all three kinds, which the recording keeps within a frame
// of each other.
TEST_F(TraceRoundTripTest, RingTraceReportsTheNewestFrames) {
    constexpr int kFrames = 16;
    const fs::path trace = record(1000, true, kFrames, {{14, 0, 2}});
    ASSERT_FALSE(trace.empty());
    ASSERT_EQ(runTool(trace, dir_ / "reports"), 0) << console_;
    const CsvTable units = readCsv((dir_ / "reports" / "ms_trace.csv").string());
    std::vector<CsvCells> delivered;
    for (const CsvCells& row : rowsOf(units, kUnitMedia, "1")) {
        if (row[kDataSize] != "-") {
            delivered.push_back(row);
        }
    }
    ASSERT_GE(delivered.size(), 2U);
    ASSERT_LT(delivered.size(), static_cast<size_t>(kFrames));  // the ring wrapped
    // Whatever the ring kept of the video frames ends with the last one sent.
    expectDeliveredFrames(units, 1, kFrames - delivered.size());
}

TEST_F(TraceRoundTripTest, ToolReportsAFailingStepWithItsCode) {
    std::ofstream(dir_ / "short.dat") << "TAMOR";  // shorter than a header block
    EXPECT_EQ(runTool(dir_ / "short.dat", dir_ / "reports"), 1);
    EXPECT_NE(console_.find("trace_report: reading "), std::string::npos) << console_;
    EXPECT_NE(console_.find("failed: code -"), std::string::npos) << console_;
    EXPECT_EQ(runTool(dir_ / "missing.dat", dir_ / "reports"), 1);
    EXPECT_NE(console_.find("failed: code -6000"), std::string::npos) << console_;
}

}  // namespace
}  // namespace tamor::test
