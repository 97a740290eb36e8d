// How many simulated network cameras one enumeration of the IP plug-in lists, and how long it
// takes, with description servers that keep their connections open or stay silent
// (scripts/run_ip_enumeration_bench.sh, inside a private network namespace):
//   ip_enumeration_bench PLUGIN keep-alive|silent-first [SEARCH_SECONDS]
//   ip_enumeration_bench PLUGIN flood|flood-threads SEARCH_SECONDS PROBE
// keep-alive:   40 cameras (127.0.0.10-49) answer their description requests in full, with a
//               Content-Length, and keep the connection open.
// silent-first: 32 cameras whose description servers accept and stay silent answer SSDP first,
//               then 8 that answer (127.0.0.42-49).
// flood:        1,300 answers at 90 a second, each from its own address, whose description
//               servers accept and stay silent, but for the cameras at positions 5 and 1,200; the
//               enumeration runs in ip_enumeration_probe (PROBE) at a descriptor limit of 1,024.
// flood-threads: the same with 600 answers, cameras at 5 and 500, and a limit of 150 threads.
// Prints one line: the scenario, the cameras listed, the cameras that could be listed, and the
// seconds EnumCameraObjects took; for flood also the threads and descriptors of the host process
// before and at the peak, and how many of the host's own file opens failed meanwhile.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testpeers/adaptor_host/AdaptorHost.h"
#include "testpeers/adaptor_host/child_output.h"
#include "testpeers/camera_network/flood_network.h"
#include "testpeers/camera_network/simulated_network_camera.h"

namespace {

using camera_network::CameraIdentity;
using camera_network::CameraNetworkOptions;
using camera_network::DescriptionHttpServer;
using camera_network::SimulatedNetworkCamera;
using Cameras = std::vector<std::unique_ptr<SimulatedNetworkCamera>>;

constexpr int kFirstOctet = 10;
constexpr int kCameras = 40;
constexpr int kSilentFirst = 32;

CameraIdentity identity(int octet) {
    CameraIdentity id;
    id.address = "127.0.0." + std::to_string(octet);
    id.friendlyName = "Camera " + std::to_string(octet);
    char mac[18];
    std::snprintf(mac, sizeof mac, "02:00:00:00:00:%02x", octet);
    id.macAddress = mac;
    char uuid[37];
    std::snprintf(uuid, sizeof uuid, "4a5b6c7d-0000-1000-8000-0000000000%02d", octet);
    id.uuid = uuid;
    return id;
}

// The cameras of one scenario: those that can be listed, and the silent ones.
struct Scenario {
    Cameras silent;
    Cameras answering;
};

void startCameras(const std::string& name, Scenario& scenario) {
    const bool keepAlive = name == "keep-alive";
    const int silentCount = keepAlive ? 0 : kSilentFirst;
    for (int i = 0; i < silentCount; ++i) {
        CameraNetworkOptions options;
        options.http = DescriptionHttpServer::Behaviour::Silent;
        scenario.silent.push_back(
            std::make_unique<SimulatedNetworkCamera>(identity(kFirstOctet + i), options));
    }
    // The answering cameras answer each search only once every silent one has.
    const Cameras& silent = scenario.silent;
    auto silentHaveAnswered = [&silent] {
        for (const auto& camera : silent) {
            if (camera->ssdp().answered() == 0)
                return false;
        }
        return true;
    };
    for (int i = silentCount; i < kCameras; ++i) {
        CameraNetworkOptions options;
        options.http = keepAlive ? DescriptionHttpServer::Behaviour::KeepAlive
                                 : DescriptionHttpServer::Behaviour::Serve;
        options.ssdpAnswerWhen = silentHaveAnswered;
        scenario.answering.push_back(
            std::make_unique<SimulatedNetworkCamera>(identity(kFirstOctet + i), options));
    }
}

// A flood: the network here, the enumeration in a child host process under `limit` (its
// probe option and value). The answers are silent but for cameras at `cameras`.
int runFlood(const std::string& scenario, const std::string& plugin, int searchSeconds,
             const std::string& probe, size_t count, const std::vector<size_t>& cameras,
             const std::vector<std::string>& limit) {
    using camera_network::FloodAnswer;
    using camera_network::FloodServer;
    constexpr double kAnswersPerSecond = 90;
    constexpr int kProbeLimitSeconds = 600;
    std::vector<FloodAnswer> answers(count);
    for (size_t at : cameras)
        answers[at] = {FloodServer::Healthy, "Camera " + std::to_string(at)};
    camera_network::FloodNetwork network(answers, kAnswersPerSecond);
    std::vector<std::string> args = {probe, plugin, std::to_string(searchSeconds)};
    args.insert(args.end(), limit.begin(), limit.end());
    const adaptor_host::ChildOutput output = adaptor_host::runChild(args, kProbeLimitSeconds);
    std::printf("%s: %zu answers played, %zu listable, %s%s", scenario.c_str(), network.played(),
                cameras.size(), output.text.empty() ? "no report\n" : output.text.c_str(),
                output.exitedCleanly ? "" : "(the host process did not end cleanly)\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[2]) == "flood")
        return runFlood(argv[2], argv[1], std::atoi(argv[3]), argv[4], 1300, {5, 1200},
                        {"--nofile", "1024"});
    if (argc == 5 && std::string(argv[2]) == "flood-threads")
        return runFlood(argv[2], argv[1], std::atoi(argv[3]), argv[4], 600, {5, 500},
                        {"--nproc", "150"});
    if (argc < 3 ||
        (std::string(argv[2]) != "keep-alive" && std::string(argv[2]) != "silent-first")) {
        std::fprintf(stderr,
                     "usage: %s PLUGIN keep-alive|silent-first [SEARCH_SECONDS]\n"
                     "       %s PLUGIN flood|flood-threads SEARCH_SECONDS PROBE\n",
                     argv[0], argv[0]);
        return 2;
    }
    const int searchSeconds = argc > 3 ? std::atoi(argv[3]) : 2;
    std::string error;
    const auto adaptor = adaptor_host::AdaptorLibrary::Load(argv[1], &error);
    if (!adaptor) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    Scenario scenario;
    startCameras(argv[2], scenario);
    const int listable = int(scenario.answering.size());
    qalo_mandek::CameraObjectInfo* list = nullptr;
    const auto start = std::chrono::steady_clock::now();
    const int32_t listed = adaptor->EnumCameraObjects(&list, searchSeconds, 0);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (listed > 0)
        adaptor->ReleaseEnum(list, uint32_t(listed));
    std::printf("%s: %d listed of %d listable, EnumCameraObjects(%d) took %.1f s\n", argv[2],
                listed, listable, searchSeconds, seconds);
    return 0;
}
