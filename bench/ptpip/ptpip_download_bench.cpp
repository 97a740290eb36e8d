// One download of a large object, timed, with the process's peak memory:
//   ptpip_download_bench ptpip PORT BYTES   the PTP/IP client's whole connection sequence, then
//                                           GetObject of the captured image (timed)
//   ptpip_download_bench tcp PORT BYTES     a plain TCP read of the same bytes into one buffer
// Prints one line: mode, bytes, seconds, MiB/s, peak RSS in KiB, RSS before the transfer in KiB.
// Run by scripts/run_ptpip_bench.sh against the simulated camera.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ptp_ip/ptpipconnection.h"
#include "testpeers/ptpip_camera/ptpip_camera.h"

namespace {

long peakRssKib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

bool spotCheck(const uint8_t* data, uint64_t size) {
    for (uint64_t i = 0; i < size; i += 4093 * 97 + 1)
        if (data[i] != tamor::ptpipsim::generatedByte(i))
            return false;
    return size == 0 || data[size - 1] == tamor::ptpipsim::generatedByte(size - 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s ptpip|tcp PORT BYTES\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const uint16_t port = uint16_t(std::strtoul(argv[2], nullptr, 10));
    const uint64_t bytes = std::strtoull(argv[3], nullptr, 10);
    using Clock = std::chrono::steady_clock;
    double seconds = 0;
    long before = 0;
    bool ok = false;
    if (mode == "ptpip") {
        ptpipconnection client;
        client.setport(port);
        static const uint8_t guid[16] = {1};
        client.setapplicationguid(guid);
        client.setapplicationhostname(nullptr, 0);
        client.setrcvbuf(0);
        if (client.connectptpip("127.0.0.1", false, 0) != 0) {
            std::fprintf(stderr, "connect failed\n");
            return 1;
        }
        before = peakRssKib();
        uint8_t* data = nullptr;
        uint64_t length = 0;
        auto t0 = Clock::now();
        int result = client.getcapturedimage(&data, length);
        seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        ok = result == 0 && length == bytes && spotCheck(data, length);
        std::free(data);
        client.disconnectptpip();
    } else if (mode == "tcp") {
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            std::perror("connect");
            return 1;
        }
        before = peakRssKib();
        auto t0 = Clock::now();
        auto* data = static_cast<uint8_t*>(std::malloc(bytes));
        // The same allocation advice as the client's data buffer, so only the protocol differs.
        uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + 4095) & ~uintptr_t(4095);
        uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~uintptr_t(4095);
        if (end > begin)
            madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
        uint64_t got = 0;
        while (got < bytes) {
            ssize_t n = ::recv(s, data + got, bytes - got, 0);
            if (n <= 0)
                break;
            got += uint64_t(n);
        }
        seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        ok = got == bytes && spotCheck(data, got);
        std::free(data);
        ::close(s);
    } else {
        return 2;
    }
    std::printf("%s %llu %.3f %.1f %ld %ld %s\n", mode.c_str(), (unsigned long long)bytes, seconds,
                double(bytes) / (1 << 20) / seconds, peakRssKib(), before, ok ? "ok" : "WRONG");
    return ok ? 0 : 1;
}
