/*
 * Reads the kernel's IPv4 UDP socket table to total the bytes still queued for receive on one
 * port, over every socket bound to it. It then polls that figure every 100 microseconds until it
 * reaches zero or the deadline passes.
 */
#include "testsupport/socket_queue.h"

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace tamor::sim {

std::optional<int64_t> udpReceiveQueueBytes(uint16_t port) {
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line);  // column names
    std::optional<int64_t> total;
    while (std::getline(table, line)) {
        // "sl local_address rem_address st tx_queue:rx_queue ...", addresses as hex IP:port.
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        if (!(fields >> slot >> local >> remote >> state >> queues)) {
            continue;
        }
        // The local address is hex IP:port, so the port is the text after the colon, parsed in
        // base 16.
        const size_t colon = local.find(':');
        const size_t queueColon = queues.find(':');
        if (colon == std::string::npos || queueColon == std::string::npos ||
            std::stoul(local.substr(colon + 1), nullptr, 16) != port) {
            continue;
        }
        // The receive queue is the hex value after the colon of tx_queue:rx_queue. total is only
        // set once a matching socket is found, so a port with no socket yields nullopt, not 0.
        total = total.value_or(0) + std::stoll(queues.substr(queueColon + 1), nullptr, 16);
    }
    return total;
}

bool waitUntilReceiveQueueEmpty(uint16_t port, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const std::optional<int64_t> queued = udpReceiveQueueBytes(port);
        if (queued && *queued == 0) {
            return true;
        }
        // A socket that goes away during the wait also ends it, with false.
        if (!queued || std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

}  // namespace tamor::sim
