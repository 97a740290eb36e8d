/*
 * Saves and loads a SenderManifest as whitespace-separated text: one header line of the frame
 * count and five totals, then a line per frame, read back in exactly the order written.
 */
#include "bench/e2e/sender_manifest.h"

#include <fstream>

namespace tamor::bench {

bool SenderManifest::write(const std::string& path) const {
    std::ofstream out(path, std::ios::trunc);
    out << frames.size() << ' ' << datagrams << ' ' << bytes << ' ' << sendFailures << ' '
        << startNs << ' ' << endNs << '\n';
    for (const Frame& f : frames) {
        out << (f.recoverable ? 1 : 0) << ' ' << f.sentPackets << ' ' << f.completingSendNs << ' '
            << f.completingSeq << '\n';
    }
    out.flush();
    return out.good();
}

bool SenderManifest::read(const std::string& path) {
    std::ifstream in(path);
    size_t count = 0;
    if (!(in >> count >> datagrams >> bytes >> sendFailures >> startNs >> endNs)) {
        return false;
    }
    // A file cut short fails on its first missing frame field, with the frames after it left at
    // their defaults.
    frames.assign(count, Frame{});
    for (Frame& f : frames) {
        int recoverable = 0;
        if (!(in >> recoverable >> f.sentPackets >> f.completingSendNs >> f.completingSeq)) {
            return false;
        }
        f.recoverable = recoverable != 0;
    }
    return true;
}

}  // namespace tamor::bench
