/*
 * Plays the camera in real time over three streams: video, audio and metadata. Each stream is a
 * Stream made of a simulator that turns a frame into datagrams with FEC, an impairment that drops
 * some of them, and a destination port. The constructor loads the fixtures and seeds the three
 * impairments with seed, seed + 1 and seed + 2. run sends one video frame and one metadata record
 * per 40 ms tick, then the audio units due before the next tick. Each unit passes through the
 * simulator, then impair, then for video perhaps a forced burst, then transmit on the shared
 * sender; report_ counts along the way and run returns it.
 */
#include "demo/demo_camera.h"

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <utility>

#include "testsupport/default_ports.h"
#include "testsupport/header_fields.h"

namespace tamor::demo {

namespace {

// The fixtures and their rates. Times go out on a 90 kHz clock.
constexpr const char* kVideoFile = "main_640x360_25.h264";
constexpr int64_t kFrameRate = 25;
constexpr const char* kAudioFile = "surround51_48000.aac";
constexpr int64_t kSampleRate = 48000;
constexpr int64_t kSamplesPerUnit = 1024;
constexpr int64_t kClock = 90000;
// The fixture has B frames: presentation runs this many frames behind decoding.
constexpr int64_t kReorderFrames = 2;

sim::StreamConfig fecStream(uint8_t ptype) {
    sim::StreamConfig c;
    c.ptype = ptype;
    c.fecMediaPerBlock = kFecMedia;
    c.fecParity = kFecParity;
    return c;
}

sim::ImpairmentConfig randomDrops(double rate, uint64_t seed) {
    sim::ImpairmentConfig c;
    c.seed = seed;
    c.dropRate = rate;
    return c;
}

}  // namespace

// The initializers use config_, not the moved-from parameter, which works because config_ is
// declared first. With burstEverySeconds 2.0 the first burst is due at frame 50; a value of zero
// or below gives -1, which disables bursts.
DemoCamera::DemoCamera(CameraConfig config)
    : config_(std::move(config)),
      accessUnits_(readAccessUnits(config_.fixtureDir + "/" + kVideoFile)),
      adtsFrames_(readAdtsFrames(config_.fixtureDir + "/" + kAudioFile)),
      video_{sim::StreamSimulator(fecStream(sim::kPtypeH264)),
             sim::Impairment(randomDrops(config_.lossRate, config_.seed)),
             sim::kUnicastPorts.video},
      audio_{sim::StreamSimulator(fecStream(sim::kPtypeAudio)),
             sim::Impairment(randomDrops(config_.lossRate, config_.seed + 1)),
             sim::kUnicastPorts.audio},
      meta_{sim::StreamSimulator(fecStream(sim::kPtypeMeta)),
            sim::Impairment(randomDrops(config_.lossRate, config_.seed + 2)),
            sim::kUnicastPorts.meta},
      nextBurstFrame_(config_.burstEverySeconds > 0
                          ? std::llround(config_.burstEverySeconds * kFrameRate)
                          : -1) {}

CameraReport DemoCamera::run() {
    using Clock = std::chrono::steady_clock;
    const auto frameTime = std::chrono::microseconds(1000000 / kFrameRate);
    const auto start = Clock::now();
    // For example, 5 seconds give 125 frames of 40000 µs each.
    const int64_t frames = std::llround(config_.seconds * kFrameRate);
    int64_t audioIndex = 0;
    for (int64_t i = 0; i < frames; ++i) {
        // Each frame sleeps until an absolute time counted from start, so time spent sending does
        // not pile up as drift.
        std::this_thread::sleep_until(start + i * frameTime);
        sendVideo(i);
        sendMeta(i);
        // Audio units that start before the next video frame.
        while (audioIndex * kSamplesPerUnit * kFrameRate < (i + 1) * kSampleRate) {
            sendAudio(audioIndex++);
        }
    }
    return report_;
}

void DemoCamera::sendVideo(int64_t index) {
    // The fixture repeats: the index wraps around modulo the number of access units.
    const Bytes& unit = accessUnits_[static_cast<size_t>(index) % accessUnits_.size()];
    // Timestamps step by 3600 ticks per frame, and pts is 7200 ticks later than dts.
    const int64_t dts = index * kClock / kFrameRate;
    const int64_t pts = dts + kReorderFrames * kClock / kFrameRate;
    const auto packets = video_.simulator.sendFrame(unit, pts, dts);
    auto survivors = impair(video_, packets);
    if (takeBurst(index)) {
        // Two media slices and a parity packet of the first block: one more than parity mends.
        const int32_t media = video_.simulator.sentFrames().back().blocks.front().mediaCount;
        std::erase_if(survivors, [&](const sim::Datagram& d) {
            // Drops only what random loss left. Positions 0 and 1 are media slices; position
            // media, just past the media slices, is the block's first parity packet.
            const bool hit = d.block == 0 && (d.position < 2 || d.position == media);
            report_.dropped += hit ? 1 : 0;
            return hit;
        });
        ++report_.bursts;
    }
    transmit(video_, survivors);
    ++report_.videoFrames;
}

void DemoCamera::sendAudio(int64_t index) {
    const Bytes& unit = adtsFrames_[static_cast<size_t>(index) % adtsFrames_.size()];
    // 1024 samples at 48 kHz make 1920 ticks per unit.
    const int64_t pts = index * kSamplesPerUnit * kClock / kSampleRate;
    transmit(audio_, impair(audio_, audio_.simulator.sendFrame(unit, pts, pts)));
    ++report_.audioUnits;
}

void DemoCamera::sendMeta(int64_t index) {
    // This is the same pts as the video frame with the same index.
    const int64_t pts = index * kClock / kFrameRate + kReorderFrames * kClock / kFrameRate;
    const std::string text = "frame=" + std::to_string(index) + " pts=" + std::to_string(pts);
    const Bytes record(text.begin(), text.end());
    transmit(meta_, impair(meta_, meta_.simulator.sendFrame(record, pts, pts)));
    ++report_.metaRecords;
}

std::vector<sim::Datagram> DemoCamera::impair(Stream& stream,
                                              const std::vector<sim::Datagram>& packets) {
    // The impairment log keeps every drop so far, so the difference in its size is this call's
    // count.
    const size_t before = stream.impairment.log().dropped.size();
    auto survivors = stream.impairment.apply(packets);
    report_.dropped += static_cast<int64_t>(stream.impairment.log().dropped.size() - before);
    return survivors;
}

// A burst is due from nextBurstFrame_ on and waits for a frame whose first block has at least
// two media slices, so that the frame still arrives in part.
bool DemoCamera::takeBurst(int64_t frameIndex) {
    if (nextBurstFrame_ < 0 || frameIndex < nextBurstFrame_) {
        return false;
    }
    // Called after sendFrame, so back() is the frame just sent. When that frame's first block has
    // fewer than two media slices, the burst waits for a later frame.
    const auto& blocks = video_.simulator.sentFrames().back().blocks;
    if (blocks.empty() || blocks.front().mediaCount < 2) {
        return false;
    }
    // The next burst counts from the frame that took this one, so a postponed burst shifts the
    // later ones too.
    nextBurstFrame_ = frameIndex + std::llround(config_.burstEverySeconds * kFrameRate);
    return true;
}

void DemoCamera::transmit(const Stream& stream, const std::vector<sim::Datagram>& packets) {
    // A failed call counts once, however many datagrams it held; datagrams are counted whether or
    // not the send succeeded.
    if (sender_.sendAll(config_.address, stream.port, packets) != 0) {
        ++report_.sendFailures;
    }
    report_.datagrams += static_cast<int64_t>(packets.size());
}

}  // namespace tamor::demo
