#pragma once

// A simulated camera sending live view over UDP: each video frame carries a JPEG and a
// focal-frame record, which the receiver hands to the metadata callback. Audio and metadata
// units may be sent beside it.
#include <cstdint>
#include <string>
#include <vector>

#include "testsupport/default_ports.h"
#include "testsupport/header_fields.h"
#include "testsupport/media_samples.h"
#include "testsupport/stream_config.h"
#include "testsupport/stream_simulator.h"
#include "testsupport/udp_sender.h"

namespace tamor::soak {

class LiveViewCamera {
  public:
    explicit LiveViewCamera(const std::string& from) : tx_(from) {}

    // The focal-frame record of frame i: its bytes say which frame it belongs to.
    static std::vector<uint8_t> focalRecord(int i) {
        return sim::patternBytes(64, static_cast<uint32_t>(i));
    }

    // Frame i of live view (pts 1000 * i) to the receiver on 127.0.0.1; false when a send failed.
    bool sendFrame(int i) {
        const std::vector<uint8_t> frame = sim::makeLiveViewFrame(jpeg_, focalRecord(i));
        return tx_.sendAll("127.0.0.1", sim::kUnicastPorts.video,
                           video_.sendFrame(frame, 1000 * i, 1000 * i)) == 0;
    }
    // One audio unit and one metadata record of frame i.
    bool sendAudioAndMeta(int i) {
        return tx_.sendAll("127.0.0.1", sim::kUnicastPorts.audio,
                           audio_.sendFrame(sim::makeAdtsFrame(48000, 2, 300), 1000 * i + 1,
                                            1000 * i + 1)) == 0 &&
               tx_.sendAll("127.0.0.1", sim::kUnicastPorts.meta,
                           meta_.sendFrame(sim::patternBytes(200, 1000U + static_cast<uint32_t>(i)),
                                           1000 * i + 2, 1000 * i + 2)) == 0;
    }

  private:
    static sim::StreamConfig withFec() {
        sim::StreamConfig c;
        c.ptype = sim::kPtypeLiveView;
        c.fecMediaPerBlock = 4;
        c.fecParity = 1;
        return c;
    }
    static sim::StreamConfig plain(uint8_t ptype) {
        sim::StreamConfig c;
        c.ptype = ptype;
        c.noFecDatagramSize = 1400;
        return c;
    }

    sim::UdpSender tx_;
    sim::StreamSimulator video_{withFec()};
    sim::StreamSimulator audio_{plain(sim::kPtypeAudio)};
    sim::StreamSimulator meta_{plain(sim::kPtypeMeta)};
    const std::vector<uint8_t> jpeg_ = sim::makeJpeg(640, 480, 3000);
};

}  // namespace tamor::soak
