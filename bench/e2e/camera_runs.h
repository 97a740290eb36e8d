#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/e2e/rate_step.h"
#include "bench/e2e/sender_manifest.h"
#include "bench/e2e/sender_process.h"

namespace tamor::bench {

using Senders = std::vector<std::unique_ptr<SenderProcess>>;

// Runs one camera process per port for one step (reuse: see FrameRing); the manifests of what
// they sent, or nullopt. whileSending runs once every camera has started sending and returns
// when they have ended.
std::optional<std::vector<SenderManifest>> runSenders(
    const StepSpec& spec, const std::vector<uint16_t>& ports, bool reuse, const char* what,
    const std::function<void(Senders&)>& whileSending);

// Waits for the cameras to end; false when one failed.
bool sendersEnded(Senders& senders, double seconds);

// Waits until count() reaches target or stops moving for the quiet time (10 s at most).
void drain(const std::function<int64_t()>& count, int64_t target, std::chrono::milliseconds quiet);

// Datagrams the kernel dropped at full UDP receive buffers in this network namespace.
int64_t rcvbufErrors();

}  // namespace tamor::bench
