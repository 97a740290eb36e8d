// The demo's camera: streams the H.264 and AAC fixtures and metadata to the host's default
// unicast ports on loopback, with FEC and packet loss, then reports what it sent.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "demo/demo_camera.h"

namespace {

// Prints to stderr; main prints it for any argument error and exits with 2.
void usage() {
    std::fprintf(stderr,
                 "usage: tamor_demo_camera [--seconds N] [--loss PERCENT] [--burst-every N]\n"
                 "                         [--seed N] [--fixtures DIR]\n");
}

// Parses a whole argument as a non-negative number; on false, *out is left untouched.
bool parseNumber(const char* text, double* out) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    // Rejects empty or partly numeric text, negatives and NaN, because NaN fails v >= 0.0; "1.5x"
    // stops at the x and fails the end check.
    if (end == text || *end != '\0' || !(v >= 0.0)) {
        return false;
    }
    *out = v;
    return true;
}

// Every option takes a value, so an option given as the last argument fails; arguments are read in
// pairs, and an unknown option returns false.
bool parseArgs(int argc, char** argv, tamor::demo::CameraConfig* config) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) {
            return false;
        }
        const char* value = argv[++i];
        double number = 0.0;
        if (arg == "--fixtures") {
            config->fixtureDir = value;
        } else if (!parseNumber(value, &number)) {
            return false;
        } else if (number > 3600.0) {
            return false;
        } else if (arg == "--seconds") {
            config->seconds = number;
        } else if (arg == "--loss" && number <= 100.0) {
            config->lossRate = number / 100.0;
        } else if (arg == "--burst-every") {
            config->burstEverySeconds = number;
        } else if (arg == "--seed") {
            // The seed is truncated toward zero, so "3.9" becomes 3.
            config->seed = static_cast<uint64_t>(number);
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    tamor::demo::CameraConfig config;
    // Set before parsing so that --fixtures can replace it.
    config.fixtureDir = TAMOR_DEMO_FIXTURES;
    if (!parseArgs(argc, argv, &config)) {
        usage();
        return 2;
    }
    try {
        // The constructor loads the fixtures and throws when they cannot be read or cut; the catch
        // below reports that with exit status 1.
        tamor::demo::DemoCamera camera(config);
        std::printf(
            "camera: streaming to %s for %g s, FEC %d+%d, random loss %g%%, burst every %g s\n",
            config.address.c_str(), config.seconds, tamor::demo::kFecMedia, tamor::demo::kFecParity,
            config.lossRate * 100.0, config.burstEverySeconds);
        std::fflush(stdout);
        // Blocks for the configured seconds of real-time streaming.
        const tamor::demo::CameraReport r = camera.run();
        std::printf(
            "camera: sent %lld video frames, %lld audio units, %lld metadata records in %lld "
            "datagrams; dropped %lld packets, bursts beyond FEC: %lld\n",
            static_cast<long long>(r.videoFrames), static_cast<long long>(r.audioUnits),
            static_cast<long long>(r.metaRecords), static_cast<long long>(r.datagrams),
            static_cast<long long>(r.dropped), static_cast<long long>(r.bursts));
        // Any failed send makes the run fail, though the report above has already been printed.
        if (r.sendFailures > 0) {
            std::fprintf(stderr, "camera: %lld sends failed\n",
                         static_cast<long long>(r.sendFailures));
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "camera: %s\n", e.what());
        return 1;
    }
    return 0;
}
