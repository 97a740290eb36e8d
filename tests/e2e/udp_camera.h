#pragma once

// A simulated camera sending H.264 video with FEC, AAC audio and metadata over UDP.
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/default_ports.h"
#include "testsupport/h264_sample.h"
#include "testsupport/header_fields.h"
#include "testsupport/media_samples.h"
#include "testsupport/stream_simulator.h"
#include "testsupport/udp_sender.h"

namespace tamor::e2e {

inline sim::StreamConfig videoConfig() {
    sim::StreamConfig c;
    c.ptype = sim::kPtypeH264;
    c.fecMediaPerBlock = 8;
    c.fecParity = 2;
    return c;
}

inline sim::StreamConfig plainConfig(uint8_t ptype) {
    sim::StreamConfig c;
    c.ptype = ptype;
    c.noFecDatagramSize = 1400;
    return c;
}

// Frame i of a picture of width x height at 60 frames/s: an IDR first, then reference frames.
inline std::vector<uint8_t> h264Frame(int i, int width = 1920, int height = 1080) {
    return sim::makeH264StreamFrame(
        i, {.width = width, .height = height, .frameRate = 60, .sliceBytes = 30000});
}

// One camera sending the three kinds from one address to the given ports.
class Camera {
  public:
    Camera(const std::string& from, sim::StreamPorts ports, sim::StreamConfig video = videoConfig())
        : tx_(from), ports_(ports), video_(std::move(video)) {}

    void enableMulticast() { tx_.enableMulticast(); }
    // The picture size of the frames sent from now on.
    void setPictureSize(int width, int height) {
        width_ = width;
        height_ = height;
    }

    // Sends frame i of every kind to address; video packets whose sequence is in drop are left
    // out. Returns false when a send failed.
    bool sendFrame(const std::string& to, int i, const std::set<int64_t>& drop = {}) {
        std::vector<sim::Datagram> video;
        for (sim::Datagram& d :
             video_.sendFrame(h264Frame(i, width_, height_), 1000 * i, 900 * i)) {
            if (!drop.count(d.fullSeq)) {
                video.push_back(std::move(d));
            }
        }
        return tx_.sendAll(to, ports_.video, video) == 0 &&
               tx_.sendAll(to, ports_.audio,
                           audio_.sendFrame(sim::makeAdtsFrame(48000, 2, 300), 1000 * i + 1,
                                            1000 * i + 1)) == 0 &&
               tx_.sendAll(to, ports_.meta,
                           meta_.sendFrame(sim::patternBytes(700, static_cast<uint32_t>(i)),
                                           1000 * i + 2, 1000 * i + 2)) == 0;
    }

    sim::StreamSimulator& video() { return video_; }
    sim::StreamSimulator& audio() { return audio_; }
    sim::StreamSimulator& meta() { return meta_; }

  private:
    sim::UdpSender tx_;
    sim::StreamPorts ports_;
    sim::StreamSimulator video_;
    sim::StreamSimulator audio_{plainConfig(sim::kPtypeAudio)};
    sim::StreamSimulator meta_{plainConfig(sim::kPtypeMeta)};
    int width_ = 1920;
    int height_ = 1080;
};

}  // namespace tamor::e2e
