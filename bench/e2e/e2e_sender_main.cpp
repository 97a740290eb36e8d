// The camera of the end-to-end benchmark, run by bench_e2e as a separate process: seals the
// run ahead into a ring of at most --ring-mib (sealing goes on while sending when the run is
// larger), tells the host it starts (one byte on --ready-fd), sends on schedule from
// --send-threads threads and writes what it sent to --manifest. With --reuse 1 it seals a few
// frames only and sends their bytes again and again (for a receiver that only counts datagrams).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "bench/e2e/bench_stream.h"
#include "bench/e2e/frame_ring.h"
#include "bench/e2e/paced_sender.h"

namespace {

// Frames sealed for a run with --reuse: eight GOPs, so loss patterns vary a little.
constexpr int64_t kReuseFrames = 8 * tamor::bench::BenchStream::kGop;

struct Args {
    int port = 0;
    std::string from = "127.0.0.1";
    double rateMbit = 0;
    long frames = 0;
    long tail = 8;
    unsigned seed = 1;
    double loss = 0.05;
    std::string manifest;
    int readyFd = -1;
    int threads = 4;  // sealing
    int sendThreads = 4;
    double ringMiB = 768;
    bool reuse = false;
    bool clear = false;
};

bool parse(int argc, char** argv, Args* a) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view key = argv[i];
        const char* v = argv[i + 1];
        if (key == "--port") {
            a->port = std::atoi(v);
        } else if (key == "--from") {
            a->from = v;
        } else if (key == "--rate") {
            a->rateMbit = std::atof(v);
        } else if (key == "--frames") {
            a->frames = std::atol(v);
        } else if (key == "--tail") {
            a->tail = std::atol(v);
        } else if (key == "--seed") {
            a->seed = static_cast<unsigned>(std::atol(v));
        } else if (key == "--loss") {
            a->loss = std::atof(v);
        } else if (key == "--manifest") {
            a->manifest = v;
        } else if (key == "--ready-fd") {
            a->readyFd = std::atoi(v);
        } else if (key == "--clear") {
            a->clear = std::atoi(v) != 0;
        } else if (key == "--threads") {
            a->threads = std::atoi(v);
        } else if (key == "--send-threads") {
            a->sendThreads = std::atoi(v);
        } else if (key == "--ring-mib") {
            a->ringMiB = std::atof(v);
        } else if (key == "--reuse") {
            a->reuse = std::atoi(v) != 0;
        } else {
            return false;
        }
    }
    return argc % 2 == 1 && a->port > 0 && a->port < 65536 && a->rateMbit > 0 && a->frames > 0 &&
           a->tail >= 0 && a->loss >= 0 && a->loss < 1 && !a->manifest.empty() && a->threads > 0 &&
           a->sendThreads > 0 && a->ringMiB > 0;
}

}  // namespace

int main(int argc, char** argv) {
    Args a;
    if (!parse(argc, argv, &a)) {
        std::fprintf(
            stderr,
            "usage: e2e_sender --port P --rate MBIT --frames N --manifest FILE [--tail N]"
            " [--seed S] [--loss FRACTION] [--ready-fd FD] [--threads N] [--send-threads N]"
            " [--ring-mib M] [--reuse 0|1] [--from 127.0.0.N] [--clear 0|1]\n");
        return 2;
    }
    try {
        const tamor::bench::BenchStream stream(a.seed, !a.clear);
        tamor::bench::FrameRing::Settings ring;
        ring.frames = a.frames;
        ring.tailFrames = a.tail;
        ring.lossRate = a.loss;
        ring.seed = a.seed;
        ring.sealers = a.threads;
        ring.reuse = a.reuse;
        // Sealed datagrams take about their wire size plus the vector's keep.
        const double frameBytes = stream.meanFrameBits() / 8.0 * 1.1;
        ring.capacityFrames =
            a.reuse
                ? kReuseFrames
                : std::max<int64_t>(1, static_cast<int64_t>(a.ringMiB * 1048576.0 / frameBytes));
        tamor::bench::FrameRing frames(stream, ring);
        frames.waitFilled();
        tamor::bench::PacedSender sender(a.from, static_cast<uint16_t>(a.port));
        if (a.readyFd >= 0) {
            const char start = 'S';
            if (::write(a.readyFd, &start, 1) != 1) {
                std::perror("e2e_sender: ready pipe");
            }
            ::close(a.readyFd);
        }
        const tamor::bench::SenderManifest m = sender.send(frames, a.rateMbit, a.sendThreads);
        if (!m.write(a.manifest)) {
            std::fprintf(stderr, "e2e_sender: cannot write %s\n", a.manifest.c_str());
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "e2e_sender: %s\n", e.what());
        return 1;
    }
    return 0;
}
