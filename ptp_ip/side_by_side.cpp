#include "ptp_ip/side_by_side.h"

#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

namespace qalo_mandek {

std::vector<uint8_t> runSideBySide(uint32_t count, const std::function<bool(uint32_t)>& job) {
    // One element per job, each written by the one thread that ran it.
    std::vector<uint8_t> done(count, 0);
    std::atomic<uint32_t> next{0};
    auto worker = [&] {
        for (uint32_t i = next++; i < count; i = next++) {
            try {
                done[i] = job(i) ? 1 : 0;
            } catch (const std::exception&) {
                done[i] = 0;
            }
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(count);
    for (uint32_t i = 1; i < count; ++i) {
        try {
            helpers.emplace_back(worker);
        } catch (const std::system_error&) {
            break;  // fewer threads; the caller's still runs every job that is left
        }
    }
    worker();
    for (std::thread& helper : helpers)
        helper.join();
    return done;
}

}  // namespace qalo_mandek
