/*
 * Measures, per loss pattern, how long after a frame's completing datagram is sent the library's
 * video callback gets the frame, and how long a bare receive loop takes to see that datagram.
 * buildFrames seals every frame up front through the stream simulator. sendFrames then paces them
 * from one loopback socket, skipping the lost datagrams and injecting the stale one. SparseHost,
 * or the floor loop's arrival map, records when each frame came, and the first frame is left out
 * of every result.
 */
#include "bench/e2e/sparse_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "bench/e2e/paced_sender.h"
#include "bench/e2e/plain_receive_loop.h"
#include "rxlib/include/tamor/tamor_api.h"
#include "testsupport/header_fields.h"
#include "testsupport/sparse_fec_stream.h"
#include "testsupport/start_option_keys.h"
#include "testsupport/stream_simulator.h"

namespace tamor::bench {

namespace {

// Camera address given to Tamor_start; sendFrames binds its socket to the loopback address, which
// is this one.
constexpr const char* kCamera = "127.0.0.1";

struct SparseFrame {
    std::vector<uint8_t> bytes;
    std::vector<std::vector<uint8_t>> datagrams;
    // Chosen per pattern, from the datagrams the pattern drops; its send time starts the frame's
    // latency.
    size_t completing = 0;  // index of the completing datagram in the frame
    int64_t completingSeq = 0;
};

sim::StreamConfig sparseConfig(bool authenticated) {
    sim::StreamConfig c = sim::sparseFecConfig(authenticated);
    c.ptype = sim::kPtypeH264;
    return c;
}

// Every frame sealed ahead, so that the sending thread only sends.
std::vector<SparseFrame> buildFrames(const SparseSpec& spec, const SparsePattern& pattern) {
    const sim::StreamConfig config = sparseConfig(spec.authenticated);
    sim::StreamSimulator camera(config);
    std::vector<SparseFrame> frames;
    for (int i = 0; i < spec.frames; ++i) {
        SparseFrame f;
        f.bytes = sim::sparseH264Frame(i, config.unitSize());
        const std::vector<sim::Datagram> datagrams = camera.sendFrame(f.bytes, i, i);
        // A frame that does not split into kSparseDatagrams datagrams empties the whole build,
        // which both runners treat as a failed run; later indexing by datagram number relies on
        // this count.
        if (datagrams.size() != sim::kSparseDatagrams) {
            return {};
        }
        // Which datagram completes a frame depends on the lost set, so frames are rebuilt for each
        // pattern. Its full sequence number is what runSparseFloor matches arrivals against.
        f.completing = sim::completingDatagram(camera.sentFrames().back(), pattern.lost);
        f.completingSeq = datagrams[f.completing].fullSeq;
        for (const sim::Datagram& d : datagrams) {
            f.datagrams.push_back(d.bytes);
        }
        frames.push_back(std::move(f));
    }
    return frames;
}

void sleepUntilNs(int64_t ns) {
    const timespec until{static_cast<time_t>(ns / 1'000'000'000),
                         static_cast<long>(ns % 1'000'000'000)};
    // Absolute deadlines on CLOCK_MONOTONIC, retried after a signal, keep the schedule from
    // drifting by the time each send takes.
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

// Sends the frames as a paced camera does, the pattern's datagrams left out (their time slots
// pass all the same); when each frame's completing datagram was handed to the socket, or empty
// on failure.
std::vector<int64_t> sendFrames(const SparseSpec& spec, const SparsePattern& pattern,
                                const std::vector<SparseFrame>& frames) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in to = local;
    to.sin_port = htons(spec.port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        std::perror("bench_e2e: sparse camera socket");
        if (fd >= 0) {
            ::close(fd);
        }
        return {};
    }
    std::vector<int64_t> sendNs(frames.size(), 0);
    // Datagram k of frame f goes out at start + f * frameIntervalNs + k * datagramGapNs. With the
    // defaults, frame 3's datagram 10 goes out 750 ms + 20 ms after start, which itself lies 50 ms
    // after this call.
    const int64_t start = monotonicNs() + 50'000'000;
    for (size_t f = 0; f < frames.size(); ++f) {
        for (size_t k = 0; k < sim::kSparseDatagrams; ++k) {
            // A lost datagram is skipped without sleeping, and the next sent one still waits for
            // its own slot, so the gap it leaves stays.
            if (pattern.lost.count(static_cast<int32_t>(k)) != 0) {
                continue;
            }
            sleepUntilNs(start + static_cast<int64_t>(f) * spec.frameIntervalNs +
                         static_cast<int64_t>(k) * spec.datagramGapNs);
            const std::vector<uint8_t>& d = frames[f].datagrams[k];
            // Taken after the sleep and just before send, so it marks the moment the datagram is
            // handed to the socket.
            const int64_t now = monotonicNs();
            if (::send(fd, d.data(), d.size(), 0) != static_cast<ssize_t>(d.size())) {
                std::perror("bench_e2e: sparse camera send");
                ::close(fd);
                return {};
            }
            if (k == frames[f].completing) {
                sendNs[f] = now;
            }
            // From the second frame on, the previous frame's staleDatagram is sent right after
            // datagram staleAfter. A staleAfter of -1 never matches, and one in the lost set never
            // fires, because the continue above skips it.
            if (f > 0 && static_cast<int32_t>(k) == pattern.staleAfter) {
                const std::vector<uint8_t>& stale = frames[f - 1].datagrams[pattern.staleDatagram];
                if (::send(fd, stale.data(), stale.size(), 0) !=
                    static_cast<ssize_t>(stale.size())) {
                    std::perror("bench_e2e: sparse camera send");
                    ::close(fd);
                    return {};
                }
            }
        }
    }
    ::close(fd);
    return sendNs;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    // Nearest rank with rounding. For 11 latencies and p 0.5 the index is 0.5 * 10 + 0.5 = 5.5,
    // truncated to 5, the middle one; for 4 latencies it is 2.0, the upper middle.
    return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

// The host's video callback: when each frame (its index is its pts) came, and whether it came
// byte-exact. Written on the library's video worker, read after Tamor_stop returned.
class SparseHost {
  public:
    // Audio and metadata callbacks go to a no-op, so only video is counted. frames_ is a
    // reference, so the frames must outlive the host.
    explicit SparseHost(const std::vector<SparseFrame>& frames)
        : frames_(frames),
          callbackNs_(frames.size(), 0),
          deliveries_(frames.size(), 0),
          exact_(frames.size(), false) {
        info_.videoCb = {this, &video_};
        info_.audioCb = {this, &other_};
        info_.metaCb = {this, &other_};
    }
    const TamorCallbackInfo* callbacks() const { return &info_; }
    // The acquire load pairs with the release increment in onVideo.
    int64_t delivered() const { return delivered_.load(std::memory_order_acquire); }

    SparseResult result(const std::vector<int64_t>& sendNs) const {
        SparseResult r;
        std::vector<double> latencies;
        // Frame 0 is skipped. Each later frame is missed, wrong or exact, and only exact ones give
        // a latency: callback time minus the completing datagram's send time, in microseconds.
        for (size_t f = 1; f < frames_.size(); ++f) {
            ++r.judged;
            if (deliveries_[f] == 0) {
                ++r.missed;
            } else if (deliveries_[f] > 1 || !exact_[f]) {
                ++r.wrong;
            } else {
                ++r.exact;
                latencies.push_back(static_cast<double>(callbackNs_[f] - sendNs[f]) / 1e3);
            }
        }
        r.medianUs = percentile(latencies, 0.5);
        r.maxUs = latencies.empty() ? 0 : *std::max_element(latencies.begin(), latencies.end());
        return r;
    }

  private:
    static void onVideo(void* user, int32_t, const TamorOutputInfo* out,
                        const TamorDataLostInfo* lost) {
        // Read first, before the byte comparison, so that the comparison's cost does not enter the
        // latency.
        const int64_t now = monotonicNs();
        auto* self = static_cast<SparseHost*>(user);
        const int64_t f = out->pts;
        if (f >= 0 && f < static_cast<int64_t>(self->frames_.size())) {
            const auto i = static_cast<size_t>(f);
            const std::vector<uint8_t>& sent = self->frames_[i].bytes;
            // Only the first delivery of a frame sets its time and exactness; a later one only
            // raises deliveries_, which result counts as wrong.
            if (self->deliveries_[i]++ == 0) {
                self->callbackNs_[i] = now;
                self->exact_[i] = lost == nullptr &&
                                  out->size == static_cast<int32_t>(sent.size()) &&
                                  std::memcmp(out->data, sent.data(), sent.size()) == 0;
            }
        }
        // Every call counts, including repeats and out-of-range pts, so runSparseLibrary's wait
        // can end while a frame is still missing.
        self->delivered_.fetch_add(1, std::memory_order_release);
    }
    static void onOther(void*, int32_t, const TamorOutputInfo*, const TamorDataLostInfo*) {}

    const std::vector<SparseFrame>& frames_;
    std::vector<int64_t> callbackNs_;
    std::vector<int32_t> deliveries_;
    std::vector<bool> exact_;
    std::atomic<int64_t> delivered_{0};
    TamorDataCallbackTable video_{&onVideo};
    TamorDataCallbackTable other_{&onOther};
    TamorCallbackInfo info_{};
};

}  // namespace

const std::vector<SparsePattern>& sparsePatterns() {
    static const std::vector<SparsePattern> patterns = {
        {"none", "none", {}},
        {"9 (last parity of the block before the last)", "9", {9}},
        {"18 (the last block's last parity)", "18", {18}},
        {"9 and 18", "9_18", {9, 18}},
        {"9, 17 and 18", "9_17_18", {9, 17, 18}},
        {"15 and 18 (a media slice of the last block and its last parity)", "15_18", {15, 18}},
        {"17 and 18, the frame before's datagram 0 again after datagram 11",
         "17_18_dup0",
         {17, 18},
         11,
         0},
        {"17 and 18, the frame before's datagram 18 late after datagram 11",
         "17_18_late18",
         {17, 18},
         11,
         18},
    };
    return patterns;
}

std::optional<SparseResult> runSparseLibrary(const SparseSpec& spec, const SparsePattern& pattern) {
    const std::vector<SparseFrame> frames = buildFrames(spec, pattern);
    if (frames.empty()) {
        std::fprintf(stderr, "bench_e2e: the sparse frames are not 19 datagrams each\n");
        return std::nullopt;
    }
    const sim::StreamConfig config = sparseConfig(spec.authenticated);
    SparseHost host(frames);
    TamorStartOption option{};
    option.videoPort = spec.port;
    option.audioPort = -1;
    option.metaPort = -1;
    if (spec.authenticated) {
        // Stream keys are set only for the authenticated stream, matching the simulator's config.
        sim::setStreamKeys(option, config);
    }
    const int32_t id = Tamor_start(1, 0, nullptr, kCamera, host.callbacks(), &option);
    if (id < 0) {
        std::fprintf(stderr, "bench_e2e: Tamor_start failed: %d\n", id);
        return std::nullopt;
    }
    // Sending runs on this thread while the library receives. The loop after it then polls every 5
    // ms, for at most 2 s, until the callback count reaches the frame count.
    const std::vector<int64_t> sendNs = sendFrames(spec, pattern, frames);
    // Every frame of these patterns can be rebuilt: wait for the last one, within a bound.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (host.delivered() < static_cast<int64_t>(frames.size()) &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Stopped before the host's vectors are read, so the video worker no longer writes them. This
    // runs even when sending failed, so the started session is always stopped.
    if (const int32_t stopped = Tamor_stop(id); stopped != 0) {
        std::fprintf(stderr, "bench_e2e: Tamor_stop(%d) failed: %d\n", id, stopped);
    }
    if (sendNs.empty()) {
        return std::nullopt;
    }
    return host.result(sendNs);
}

std::optional<SparseResult> runSparseFloor(const SparseSpec& spec, const SparsePattern& pattern) {
    const std::vector<SparseFrame> frames = buildFrames(spec, pattern);
    if (frames.empty()) {
        return std::nullopt;
    }
    std::mutex mutex;
    // Filled in advance with every completing sequence number, so the receive callback records
    // only those and only their first arrival (0 meaning none yet). A stale repeat of a completing
    // datagram therefore cannot overwrite its time.
    std::map<int64_t, int64_t> arrivals;  // completing datagrams' full sequence numbers
    for (const SparseFrame& f : frames) {
        arrivals[f.completingSeq] = 0;
    }
    // The callback runs on the loop's receive thread; the mutex guards arrivals, which this thread
    // reads after the loop is reset.
    auto loop = PlainReceiveLoop::open(spec.port, [&](const mmsghdr* msgs, int n, int64_t now) {
        std::lock_guard lock(mutex);
        for (int i = 0; i < n; ++i) {
            // Datagrams shorter than 12 bytes are dropped before their header is read.
            if (msgs[i].msg_len < 12) {
                continue;
            }
            const int64_t seq = sim::fullSeqOfHeader(
                static_cast<const uint8_t*>(msgs[i].msg_hdr.msg_iov->iov_base));
            if (auto it = arrivals.find(seq); it != arrivals.end() && it->second == 0) {
                it->second = now;
            }
        }
    });
    if (!loop) {
        return std::nullopt;
    }
    const std::vector<int64_t> sendNs = sendFrames(spec, pattern, frames);
    // A 50 ms pause lets the last datagrams reach the loop before reset closes it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    loop.reset();
    if (sendNs.empty()) {
        return std::nullopt;
    }
    SparseResult r;
    std::vector<double> latencies;
    // The floor counts each completing datagram that arrived as exact, so wrong stays 0; the
    // latency is its read time minus its send time.
    for (size_t f = 1; f < frames.size(); ++f) {
        ++r.judged;
        const int64_t at = arrivals[frames[f].completingSeq];
        if (at == 0) {
            ++r.missed;
            continue;
        }
        ++r.exact;
        latencies.push_back(static_cast<double>(at - sendNs[f]) / 1e3);
    }
    r.medianUs = percentile(latencies, 0.5);
    r.maxUs = latencies.empty() ? 0 : *std::max_element(latencies.begin(), latencies.end());
    return r;
}

}  // namespace tamor::bench
