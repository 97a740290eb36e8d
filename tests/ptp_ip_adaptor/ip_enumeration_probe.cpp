// A host process that runs one enumeration of an IP plug-in under the limits it is given and
// reports what the enumeration took from the process: run as a child, so the limits never touch
// the test runner.
//   ip_enumeration_probe PLUGIN SEARCH_SECONDS [--warp N] [--nofile N] [--nproc N]
// --warp N    once a line arrives on standard input during the call, the monotonic clock runs N
//             times faster (the plug-in's time limits pass N times sooner): the caller sends it
//             when nothing the call still waits for is expected to answer
// --nofile N  descriptor limit of the process
// --nproc N   thread limit: the process drops to the unprivileged user "nobody" (uid 65534) and
//             may then have at most N threads
// While the call runs, a watcher samples the process's threads and descriptors and every 2 ms
// opens 8 files at once, as the host's own work would (a try fails when any of them cannot be
// opened). Prints one line:
//   listed=N names=A|B|... threads=BEFORE/PEAK/AFTER fds=BEFORE/PEAK/AFTER open_failures=F/TRIES
//   seconds=S
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testpeers/adaptor_host/AdaptorHost.h"
#include "tests/ptp_ip_adaptor/warped_clock.h"

namespace {

constexpr uid_t kNobody = 65534;
constexpr int kHostFiles = 8;

double realSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

int threadCount() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0)
            return std::atoi(line.c_str() + 8);
    }
    return -1;
}

// Open descriptors, not counting the one the count itself uses; -1 when none is left for it.
int descriptorCount() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return -1;
    int count = 0;
    while (readdir(dir) != nullptr)
        ++count;
    closedir(dir);
    return count - 3;  // ".", ".." and the directory's own
}

// True once a line has come on standard input.
bool toldToWarp() {
    pollfd readable{STDIN_FILENO, POLLIN, 0};
    char byte = 0;
    return poll(&readable, 1, 0) > 0 && read(STDIN_FILENO, &byte, 1) == 1;
}

struct Watch {
    long warp = 1;  // the factor to warp by once told to
    std::atomic<bool> stop{false};
    std::atomic<int> peakThreads{0};
    std::atomic<int> peakFds{0};
    std::atomic<int> tries{0};
    std::atomic<int> failures{0};
    std::thread thread;

    void start() {
        thread = std::thread([this] {
            bool warping = false;
            while (!stop) {
                if (warp > 1 && !warping && toldToWarp()) {
                    warped_clock::setWarp(true, warp);
                    warping = true;
                }
                peakThreads = std::max(peakThreads.load(), threadCount());
                const int fds = descriptorCount();
                peakFds = std::max(peakFds.load(), fds);
                int files[kHostFiles];
                bool opened = fds >= 0;
                for (int& fd : files) {
                    fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
                    opened = opened && fd >= 0;
                }
                for (int fd : files) {
                    if (fd >= 0)
                        close(fd);
                }
                ++tries;
                if (!opened)
                    ++failures;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    void finish() {
        stop = true;
        thread.join();
    }
};

bool limit(int resource, long value) {
    const rlimit wanted{rlim_t(value), rlim_t(value)};
    return setrlimit(resource, &wanted) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: %s PLUGIN SEARCH_SECONDS [--warp N] [--nofile N] [--nproc N]\n",
                     argv[0]);
        return 2;
    }
    long warp = 1;
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const long value = std::atol(argv[i + 1]);
        if (option == "--warp") {
            warp = value;
        } else if (option == "--nofile") {
            if (!limit(RLIMIT_NOFILE, value))
                return std::perror("nofile"), 1;
        } else if (option == "--nproc") {
            // Root's threads are not limited: the limit holds for an ordinary user.
            if (!limit(RLIMIT_NPROC, value) || setgroups(0, nullptr) != 0 ||
                setresgid(kNobody, kNobody, kNobody) != 0 ||
                setresuid(kNobody, kNobody, kNobody) != 0)
                return std::perror("nproc"), 1;
            prctl(PR_SET_DUMPABLE, 1);  // the leak checker still traces its own process
        } else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 2;
        }
    }
    std::string error;
    const auto adaptor = adaptor_host::AdaptorLibrary::Load(argv[1], &error);
    if (!adaptor) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    // Descriptors are counted while the watcher holds none, threads while it runs.
    const int fdsBefore = descriptorCount();
    Watch watch;
    watch.warp = warp;
    watch.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int threadsBefore = threadCount();

    qalo_mandek::CameraObjectInfo* list = nullptr;
    const double start = realSeconds();
    const int32_t listed = adaptor->EnumCameraObjects(&list, std::atoi(argv[2]), 0);
    const double seconds = realSeconds() - start;
    const int threadsAfter = threadCount();
    watch.finish();
    warped_clock::setWarp(false);
    const int fdsAfter = descriptorCount();

    std::vector<std::string> names;
    for (int32_t i = 0; i < listed; ++i)
        names.emplace_back(list[i].Name, strnlen(list[i].Name, sizeof list[i].Name));
    if (listed > 0)
        adaptor->ReleaseEnum(list, uint32_t(listed));
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const std::string& name : names)
        joined += (joined.empty() ? "" : "|") + name;
    std::printf(
        "listed=%d names=%s threads=%d/%d/%d fds=%d/%d/%d open_failures=%d/%d seconds=%.2f\n",
        listed, joined.c_str(), threadsBefore, watch.peakThreads.load(), threadsAfter, fdsBefore,
        watch.peakFds.load(), fdsAfter, watch.failures.load(), watch.tries.load(), seconds);
    return 0;
}
