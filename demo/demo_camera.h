#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "demo/fixture_media.h"
#include "testsupport/impairment.h"
#include "testsupport/stream_simulator.h"
#include "testsupport/udp_sender.h"

namespace tamor::demo {

// FEC of every kind: media slices and parity packets per block.
inline constexpr int32_t kFecMedia = 10;
inline constexpr int32_t kFecParity = 2;

struct CameraConfig {
    std::string fixtureDir;
    std::string address = "127.0.0.1";  // where the host listens on the default unicast ports
    double seconds = 5.0;
    double lossRate = 0.02;  // random drops per datagram, every kind
    // Every so many seconds one video frame loses more packets of an FEC block than parity can
    // rebuild, so the host sees a loss record; 0 = never.
    double burstEverySeconds = 2.0;
    uint64_t seed = 1;
};

struct CameraReport {
    int64_t videoFrames = 0;
    int64_t audioUnits = 0;
    int64_t metaRecords = 0;
    int64_t datagrams = 0;  // put on the wire
    int64_t dropped = 0;    // random drops and burst drops
    int64_t bursts = 0;
    int64_t sendFailures = 0;
};

// Plays a camera in real time: an H.264 fixture at its frame rate, an AAC fixture at its unit
// rate and one metadata record per video frame, all with FEC and impaired, sent over UDP.
class DemoCamera {
  public:
    // Loads the fixtures; throws std::runtime_error when they are missing or malformed.
    explicit DemoCamera(CameraConfig config);

    // Streams for the configured time and returns what went out.
    CameraReport run();

  private:
    struct Stream {
        sim::StreamSimulator simulator;
        sim::Impairment impairment;
        uint16_t port;
    };

    void sendVideo(int64_t index);
    void sendAudio(int64_t index);
    void sendMeta(int64_t index);
    std::vector<sim::Datagram> impair(Stream& stream, const std::vector<sim::Datagram>& packets);
    bool takeBurst(int64_t frameIndex);
    void transmit(const Stream& stream, const std::vector<sim::Datagram>& packets);

    CameraConfig config_;
    std::vector<Bytes> accessUnits_;
    std::vector<Bytes> adtsFrames_;
    sim::UdpSender sender_;
    Stream video_;
    Stream audio_;
    Stream meta_;
    int64_t nextBurstFrame_;
    CameraReport report_;
};

}  // namespace tamor::demo
