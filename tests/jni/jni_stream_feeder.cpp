// Plays the camera for the Java binding test, which cannot link the C++ stream simulator.
//   jni_stream_feeder usb <file>
//       writes a USB byte stream of video (IDR first, FEC 4+1), audio and metadata frames; two
//       media slices of video frame 5 are missing, so that frame arrives with a loss record.
//   jni_stream_feeder udp <port> <firstSeq> <firstFrame> <frames>
//       sends video frames (FEC 4+1) to 127.0.0.1:<port>, one every 30 ms, frame 0 an IDR and
//       frame 5 with the same two slices missing; prints "nextSeq=<n>" for a later run.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/h264_sample.h"
#include "testsupport/media_samples.h"
#include "testsupport/stream_simulator.h"
#include "testsupport/udp_sender.h"
#include "testsupport/usb_byte_stream.h"

namespace {

using tamor::sim::Datagram;

constexpr int64_t kLossyFrame = 5;
constexpr int64_t kPtsStep = 3000;

tamor::sim::StreamConfig videoConfig(int64_t firstSeq) {
    tamor::sim::StreamConfig c;
    c.ptype = tamor::sim::kPtypeH264;
    c.fecMediaPerBlock = 4;
    c.fecParity = 1;
    c.firstSeq = firstSeq;
    return c;
}

std::vector<uint8_t> videoFrame(int64_t index) {
    tamor::sim::H264Sample sample;
    sample.type =
        index == 0 ? tamor::sim::H264Sample::Type::Idr : tamor::sim::H264Sample::Type::Reference;
    sample.sliceBytes = 6000;
    sample.seed = static_cast<uint32_t>(index);
    return tamor::sim::makeH264Frame(sample);
}

// Two media slices in the middle of the lossy frame's first block: one parity cannot rebuild
// them, and the frame's head survives, so it is delivered with its loss.
std::vector<Datagram> withLoss(const std::vector<Datagram>& packets, int64_t frame) {
    std::vector<Datagram> kept;
    for (const Datagram& d : packets) {
        const bool dropped = frame == kLossyFrame && d.block == 0 && !d.parity &&
                             (d.position == 1 || d.position == 2);
        if (!dropped) {
            kept.push_back(d);
        }
    }
    return kept;
}

int writeUsb(const std::string& path) {
    tamor::sim::StreamSimulator video(videoConfig(0));
    tamor::sim::StreamConfig ac;
    ac.ptype = tamor::sim::kPtypeAudio;
    tamor::sim::StreamSimulator audio(ac);
    tamor::sim::StreamConfig mc;
    mc.ptype = tamor::sim::kPtypeMeta;
    tamor::sim::StreamSimulator meta(mc);

    tamor::sim::UsbByteStream usb;
    for (int64_t i = 0; i < 40; ++i) {
        const int64_t pts = i * kPtsStep;
        usb.append(
            meta.sendFrame(tamor::sim::patternBytes(100, static_cast<uint32_t>(i)), pts, pts));
        usb.append(withLoss(video.sendFrame(videoFrame(i), pts, pts), i));
        usb.append(audio.sendFrame(tamor::sim::makeAdtsFrame(48000, 2), pts, pts));
    }
    usb.appendTerminator();
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(usb.bytes().data()),
              static_cast<std::streamsize>(usb.bytes().size()));
    return out ? 0 : 1;
}

int sendUdp(uint16_t port, int64_t firstSeq, int64_t firstFrame, int64_t frames) {
    tamor::sim::StreamSimulator video(videoConfig(firstSeq));
    tamor::sim::UdpSender sender("127.0.0.1");
    for (int64_t i = firstFrame; i < firstFrame + frames; ++i) {
        const int64_t pts = i * kPtsStep;
        if (sender.sendAll("127.0.0.1", port,
                           withLoss(video.sendFrame(videoFrame(i), pts, pts), i)) != 0) {
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    std::printf("nextSeq=%lld\n", static_cast<long long>(video.nextSeq()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "usb" && argc == 3) {
        return writeUsb(argv[2]);
    }
    if (mode == "udp" && argc == 6) {
        return sendUdp(static_cast<uint16_t>(std::atoi(argv[2])), std::atoll(argv[3]),
                       std::atoll(argv[4]), std::atoll(argv[5]));
    }
    std::fprintf(stderr,
                 "usage: jni_stream_feeder usb <file> | udp <port> <firstSeq> <firstFrame> "
                 "<frames>\n");
    return 2;
}
