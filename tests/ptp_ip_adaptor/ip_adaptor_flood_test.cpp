// Enumerations on a crowded network: thousands of SSDP answers, each from its own address,
// whose description servers mostly stay silent or never accept, with a few cameras that answer
// among them. Each enumeration runs in a child host process under a descriptor or thread limit
// (ip_enumeration_probe), so the limits never touch this runner. The cameras are read on the real
// clock; once each has been sent both its documents, the child's clock runs a hundred times
// faster, so the waits left, which no server answers within, pass in a second or so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testpeers/adaptor_host/child_output.h"
#include "testpeers/camera_network/flood_network.h"

namespace {

using camera_network::FloodAnswer;
using camera_network::FloodNetwork;
using camera_network::FloodServer;

constexpr double kAnswersPerSecond = 90;  // below the rate the plug-in reads answers at
constexpr const char* kWarp = "100";
// Safety net only: a probe that outlives it is killed and the test fails.
constexpr int kProbeLimitSeconds = 180;

struct ProbeReport {
    bool ran = false;
    int listed = -1;
    std::vector<std::string> names;
    int threadsBefore = 0, threadsPeak = 0, threadsAfter = 0;
    int fdsBefore = 0, fdsPeak = 0, fdsAfter = 0;
    int openFailures = -1, openTries = 0;
    double seconds = 0;
    std::string line;
};

ProbeReport parse(const std::string& line) {
    ProbeReport report;
    report.line = line;
    // The names may hold blanks: they run from "names=" to " threads=".
    const size_t namesAt = line.find(" names=");
    const size_t threadsAt = line.find(" threads=");
    if (namesAt == std::string::npos || threadsAt == std::string::npos || threadsAt < namesAt ||
        std::sscanf(line.c_str(), "listed=%d", &report.listed) != 1 ||
        std::sscanf(line.c_str() + threadsAt,
                    " threads=%d/%d/%d fds=%d/%d/%d open_failures=%d/%d seconds=%lf",
                    &report.threadsBefore, &report.threadsPeak, &report.threadsAfter,
                    &report.fdsBefore, &report.fdsPeak, &report.fdsAfter, &report.openFailures,
                    &report.openTries, &report.seconds) != 9)
        return report;
    std::stringstream split(line.substr(namesAt + 7, threadsAt - namesAt - 7));
    for (std::string name; std::getline(split, name, '|');)
        report.names.push_back(name);
    report.ran = true;
    return report;
}

// Runs the probe with the plug-in, the search time and `limits`; its report. The probe's clock
// is warped once every camera of `cameras` has been sent its descriptions.
ProbeReport runProbe(const FloodNetwork& network, const std::map<size_t, FloodAnswer>& cameras,
                     int searchSeconds, const std::vector<std::string>& limits) {
    std::vector<std::string> args = {PROBE_PATH, OV_PTP_IP_PATH, std::to_string(searchSeconds),
                                     "--warp", kWarp};
    args.insert(args.end(), limits.begin(), limits.end());
    const auto allDescribed = [&] {
        return std::all_of(cameras.begin(), cameras.end(),
                           [&](const auto& camera) { return network.described(camera.first); });
    };
    const adaptor_host::ChildOutput output =
        adaptor_host::runChild(args, kProbeLimitSeconds, allDescribed);
    ProbeReport report = parse(output.text);
    report.ran = report.ran && output.exitedCleanly;
    return report;
}

// `count` answers whose servers stay silent, every tenth never accepting, with `cameras`
// (position to server and name) among them.
std::vector<FloodAnswer> crowd(size_t count, const std::map<size_t, FloodAnswer>& cameras) {
    std::vector<FloodAnswer> answers(count);
    for (size_t i = 0; i < count; ++i) {
        answers[i].server = i % 10 == 9 ? FloodServer::NeverAccepting : FloodServer::Silent;
        const auto camera = cameras.find(i);
        if (camera != cameras.end())
            answers[i] = camera->second;
    }
    return answers;
}

// The call leaves no thread or descriptor of its own behind.
void expectNothingLeftBehind(const ProbeReport& report) {
    EXPECT_EQ(report.threadsAfter, report.threadsBefore) << report.line;
    EXPECT_EQ(report.fdsAfter, report.fdsBefore) << report.line;
}

// Room for the plug-in to read every answer even when a loaded machine slows its reads by a
// quarter.
int searchSecondsFor(size_t answers) {
    return int(double(answers) / kAnswersPerSecond) + 2;
}

// The usual descriptor limit with 1,300 answers: the enumeration holds at most a quarter of the
// descriptors and no thread of its own, the host can open files all the while, and the cameras
// that answer, at once, slowly or without ever ending their answers, are all listed wherever they
// stand.
TEST(IpAdaptorFlood, CamerasBehind1300SilentServersAreListedAtTheUsualDescriptorLimit) {
    const std::map<size_t, FloodAnswer> cameras = {{5, {FloodServer::Healthy, "Camera 5"}},
                                                   {700, {FloodServer::Slow, "Slow 700"}},
                                                   {900, {FloodServer::OpenEnded, "Open 900"}},
                                                   {1200, {FloodServer::Healthy, "Camera 1200"}}};
    FloodNetwork network(crowd(1300, cameras), kAnswersPerSecond);
    const ProbeReport report =
        runProbe(network, cameras, searchSecondsFor(1300), {"--nofile", "1024"});
    ASSERT_TRUE(report.ran) << report.line;
    EXPECT_EQ(network.played(), 1300u);
    EXPECT_EQ(report.names,
              (std::vector<std::string>{"Camera 1200", "Camera 5", "Open 900", "Slow 700"}))
        << report.line;
    EXPECT_EQ(report.openFailures, 0) << report.line;
    EXPECT_LE(report.threadsPeak, report.threadsBefore) << report.line;
    EXPECT_LE(report.fdsPeak - report.fdsBefore, 256 + 2) << report.line;  // + the search's two
    EXPECT_LE(network.peakOpen(), 256u);
    expectNothingLeftBehind(report);
}

// A thread limit far below the number of answers: nothing waits for a thread, so the camera
// behind the silent servers is listed.
TEST(IpAdaptorFlood, AThreadLimitBelowTheAnswersLosesNoCamera) {
    const std::map<size_t, FloodAnswer> cameras = {{5, {FloodServer::Healthy, "Camera 5"}},
                                                   {350, {FloodServer::Healthy, "Camera 350"}}};
    FloodNetwork network(crowd(400, cameras), kAnswersPerSecond);
    const ProbeReport report = runProbe(network, cameras, searchSecondsFor(400), {"--nproc", "40"});
    ASSERT_TRUE(report.ran) << report.line;
    EXPECT_EQ(report.names, (std::vector<std::string>{"Camera 350", "Camera 5"})) << report.line;
    EXPECT_LE(report.threadsPeak, report.threadsBefore) << report.line;
    expectNothingLeftBehind(report);
}

// A low descriptor limit: the sockets held at once stay under a quarter of it, seen from both
// ends, and the cameras are still listed.
TEST(IpAdaptorFlood, SocketsStayUnderAQuarterOfALowDescriptorLimit) {
    const std::map<size_t, FloodAnswer> cameras = {{3, {FloodServer::Healthy, "Camera 3"}},
                                                   {150, {FloodServer::Slow, "Slow 150"}},
                                                   {199, {FloodServer::Healthy, "Camera 199"}}};
    FloodNetwork network(crowd(200, cameras), kAnswersPerSecond);
    const ProbeReport report =
        runProbe(network, cameras, searchSecondsFor(200), {"--nofile", "64"});
    ASSERT_TRUE(report.ran) << report.line;
    EXPECT_EQ(report.names, (std::vector<std::string>{"Camera 199", "Camera 3", "Slow 150"}))
        << report.line;
    EXPECT_EQ(report.openFailures, 0) << report.line;
    EXPECT_LE(report.fdsPeak - report.fdsBefore, 16 + 2) << report.line;
    EXPECT_LE(network.peakOpen(), 16u);
    expectNothingLeftBehind(report);
}

}  // namespace
