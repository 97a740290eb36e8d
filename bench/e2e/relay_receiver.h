#pragma once

#include <cstdint>
#include <optional>

#include "bench/e2e/rate_step.h"

namespace tamor::bench {

// Other receivers of the same camera stream, to compare the library's cost with: SRT's
// srt-live-transmit (AES-128 and row FEC of 10) and a GStreamer pipeline (SRTP with AES-128 and
// HMAC-SHA1, ST 2022-1 row FEC of 10). Each runs as a pair of processes: a relay that takes the
// camera's datagrams and protects them, and the receiving process that undoes it and writes the
// payloads to a pipe the host counts. Only the receiving process's CPU is measured.
enum class Relay { kSrt, kGStreamer };

struct RelayResult : PlainReceived {
    int64_t deliveredDatagrams = 0;  // payloads that came out of the receiving process
    double cpuUsPerDatagram = 0;     // receiving process, per delivered datagram
    double minSeconds = 0;

    bool lossFree() const {
        return deliveredDatagrams >= sentDatagrams && rcvbufErrors == 0 && seconds >= minSeconds;
    }
};

// The relay's programs are on the PATH.
bool relayInstalled(Relay relay);
// As the benchmark's rows name it.
const char* relayName(Relay relay);

// Runs one camera process to the relay on spec.relayPorts; nullopt (message on stderr) when
// the run itself failed.
std::optional<RelayResult> runRelay(const StepSpec& spec, Relay relay);

}  // namespace tamor::bench
