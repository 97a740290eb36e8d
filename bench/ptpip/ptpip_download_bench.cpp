// Downloads of a large object over PTP/IP against a plain TCP copy of the same bytes, both in
// this one process, alternating, against the simulated camera (scripts/run_ptpip_bench.sh):
//   ptpip_download_bench PTPIP_PORT PLAIN_PORT BYTES ROUNDS cold|warm default|client|segment
// The PTP/IP client runs its whole connection sequence once and the plain reader connects once
// (neither timed); then each round times one GetObject of the captured image and one plain read
// of the same bytes on its connection, in alternating order, after one unrecorded warm-up of
// each. Both readers get their bytes into one malloc'd buffer of the object's size with the same
// huge-page advice, and both timers run from the request to the last byte in hand. `cold`: every
// download gets fresh memory (first-touch faults included, as a host that allocates anew would
// see); `warm`: freed memory stays in the heap, so both reuse pages already touched and only the
// transfer is timed. The plain socket gets the system's defaults, the client's socket options
// (receive buffer, no delay, segment size) or only the client's segment size.
// Prints one line per download (reader, round, seconds, MiB/s, peak RSS of that download in
// KiB, check), then per reader the median, lowest and highest time.
#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ptp_ip/ptpipconnection.h"
#include "testpeers/ptpip_camera/ptpip_camera.h"

namespace {

using Clock = std::chrono::steady_clock;

bool spotCheck(const uint8_t* data, uint64_t size) {
    for (uint64_t i = 0; i < size; i += 4093 * 97 + 1)
        if (data[i] != tamor::ptpipsim::generatedByte(i))
            return false;
    return size == 0 || data[size - 1] == tamor::ptpipsim::generatedByte(size - 1);
}

// Peak resident set since the last reset, in KiB.
long peakRssKib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

void resetPeakRss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The client's advice for its data buffer, given to the plain reader's buffer as well.
void adviseHugePages(uint8_t* data, uint64_t size) {
    uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + 4095) & ~uintptr_t(4095);
    uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~uintptr_t(4095);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

struct Download {
    double seconds = 0;
    long peakKib = 0;
    bool ok = false;
};

Download viaPtpIp(ptpipconnection& client, uint64_t bytes) {
    Download d;
    resetPeakRss();
    uint8_t* data = nullptr;
    uint64_t length = 0;
    auto t0 = Clock::now();
    int result = client.getcapturedimage(&data, length);
    d.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    d.peakKib = peakRssKib();
    d.ok = result == 0 && length == bytes && spotCheck(data, length);
    std::free(data);
    return d;
}

enum class PlainOptions { Default, Client, Segment };

// The plain connection, opened once like the client's command connection.
int connectPlain(uint16_t port, PlainOptions options) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (options == PlainOptions::Client) {
        int one = 1;
        int rcvbuf = 4 * 1024 * 1024;
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    if (options != PlainOptions::Default) {
        // Four times what the socket reports before it is connected, as the client sets it.
        int mss = 0;
        socklen_t len = sizeof mss;
        if (getsockopt(s, IPPROTO_TCP, TCP_MAXSEG, &mss, &len) == 0 && mss > 0) {
            mss *= 4;
            setsockopt(s, IPPROTO_TCP, TCP_MAXSEG, &mss, sizeof mss);
        }
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        std::perror("connect");
        ::close(s);
        return -1;
    }
    return s;
}

Download viaPlainTcp(int s, uint64_t bytes) {
    Download d;
    resetPeakRss();
    // The server sends the bytes once per request byte, as the camera once per GetObject.
    auto t0 = Clock::now();
    const uint8_t request = 1;
    (void)::send(s, &request, 1, MSG_NOSIGNAL);
    auto* data = static_cast<uint8_t*>(std::malloc(bytes));
    adviseHugePages(data, bytes);
    uint64_t got = 0;
    while (got < bytes) {
        ssize_t n = ::recv(s, data + got, bytes - got, 0);
        if (n <= 0)
            break;
        got += uint64_t(n);
    }
    d.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    d.peakKib = peakRssKib();
    d.ok = got == bytes && spotCheck(data, got);
    std::free(data);
    return d;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void summary(const char* reader, const std::vector<double>& seconds, long peakKib) {
    auto [low, high] = std::minmax_element(seconds.begin(), seconds.end());
    std::printf("# %s: median %.3f s, lowest %.3f s, highest %.3f s, peak RSS %ld KiB\n", reader,
                median(seconds), *low, *high, peakKib);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 7) {
        std::fprintf(stderr,
                     "usage: %s PTPIP_PORT PLAIN_PORT BYTES ROUNDS cold|warm "
                     "default|client|segment\n",
                     argv[0]);
        return 2;
    }
    const uint16_t ptpipPort = uint16_t(std::strtoul(argv[1], nullptr, 10));
    const uint16_t plainPort = uint16_t(std::strtoul(argv[2], nullptr, 10));
    const uint64_t bytes = std::strtoull(argv[3], nullptr, 10);
    const int rounds = std::atoi(argv[4]);
    const std::string memory = argv[5];
    const std::string socketOptions = argv[6];
    const PlainOptions plainOptions = socketOptions == "client"    ? PlainOptions::Client
                                      : socketOptions == "segment" ? PlainOptions::Segment
                                                                   : PlainOptions::Default;
    if (plainOptions == PlainOptions::Default && socketOptions != "default")
        return 2;
    if (memory == "warm") {
        // Every buffer from the heap, and freed ones kept there for the next download.
        mallopt(M_MMAP_MAX, 0);
        mallopt(M_TRIM_THRESHOLD, INT32_MAX);
        mallopt(M_TOP_PAD, 0);
    } else if (memory != "cold") {
        return 2;
    }

    ptpipconnection client;
    client.setport(ptpipPort);
    static const uint8_t guid[16] = {1};
    client.setapplicationguid(guid);
    client.setapplicationhostname(nullptr, 0);
    client.setrcvbuf(0);
    if (client.connectptpip("127.0.0.1", false, 0) != 0) {
        std::fprintf(stderr, "connect failed\n");
        return 1;
    }
    const int plainSocket = connectPlain(plainPort, plainOptions);
    if (plainSocket < 0)
        return 1;
    bool allOk = viaPtpIp(client, bytes).ok && viaPlainTcp(plainSocket, bytes).ok;
    std::printf("# reader round seconds MiB/s peak_rss_KiB check\n");
    std::vector<double> own, plain, ratios;
    long ownPeak = 0, plainPeak = 0;
    auto line = [&](const char* reader, int round, const Download& d) {
        std::printf("%s %d %.3f %.1f %ld %s\n", reader, round, d.seconds,
                    double(bytes) / (1 << 20) / d.seconds, d.peakKib, d.ok ? "ok" : "WRONG");
        std::fflush(stdout);
        allOk = allOk && d.ok;
    };
    for (int round = 1; round <= rounds; ++round) {
        Download p, t;
        if (round % 2) {
            t = viaPlainTcp(plainSocket, bytes);
            line("tcp", round, t);
            p = viaPtpIp(client, bytes);
            line("ptpip", round, p);
        } else {
            p = viaPtpIp(client, bytes);
            line("ptpip", round, p);
            t = viaPlainTcp(plainSocket, bytes);
            line("tcp", round, t);
        }
        ownPeak = std::max(ownPeak, p.peakKib);
        plainPeak = std::max(plainPeak, t.peakKib);
        own.push_back(p.seconds);
        plain.push_back(t.seconds);
        ratios.push_back(t.seconds / p.seconds);
    }
    client.disconnectptpip();
    ::close(plainSocket);
    if (rounds > 0) {
        summary("tcp", plain, plainPeak);
        summary("ptpip", own, ownPeak);
        auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
        std::printf(
            "# ptpip/tcp throughput: ratio of medians %.2f; per round: median %.2f, "
            "lowest %.2f, highest %.2f\n",
            median(plain) / median(own), median(ratios), *low, *high);
    }
    return allOk ? 0 : 1;
}
