// Reads the descriptions of every camera of an enumeration on the caller's thread: one poll loop
// over at most a fixed number of sockets, which the fetches share in turns (fetch_turns.h).
// Each exchange follows the read rules of a single fetch (description_fetch.h).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "ptp_ip/description_fetch.h"

struct DescriptionTarget {
    uint32_t ip = 0;  // network byte order in memory
    uint16_t port = 0;
};

// Sockets an enumeration may hold at once: a quarter of the process's descriptor limit, at
// most 256, at least 1.
uint32_t descriptionSocketCap();

// Called on the caller's thread for each target whose two answers were read.
using DescribeAnswers =
    std::function<void(uint32_t index, const HttpAnswer& device, const HttpAnswer& imaging)>;

// Reads both documents of every target within the connect and receive limits and the deadline
// of `limits` (its stop is not asked), holding at most `sockets` sockets at once; returns once
// every fetch has ended, with none of its sockets left open.
void fetchDescriptionsInTurns(const std::vector<DescriptionTarget>& targets,
                              const DescriptionFetchLimits& limits, uint32_t sockets,
                              const DescribeAnswers& describe);
