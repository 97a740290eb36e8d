/*
 * Runs the receive loop shared by the unicast and multicast dispatchers. postLoop posts runLoop to
 * the worker. runLoop calls receive, hands each datagram to the subclass's deliver, and advances
 * the receive area by the length deliver returns. stopLoop clears the running flag and closes the
 * socket to end the loop, then frees the socket only after the loop's job has returned.
 */
#include "rxlib/intake/base_packet_dispatcher.h"

#include <sys/prctl.h>

#include "rxlib/data/tamor_error.h"
#include "rxlib/logging/logger.h"
#include "rxlib/logging/logging.h"
#include "rxlib/trace/trace.h"
#include "rxlib/utils/worker_utils.h"

namespace tamor {

// heldBytesLimit_ is a quarter of the kind's ring, so a 4096-byte ring gives 1024. A kind with no
// ring (size 0) gets INT32_MAX, so only waits and the datagram count release wake-ups.
BasePacketDispatcher::BasePacketDispatcher(int32_t kind, WorkerHandle worker,
                                           std::unique_ptr<PlatformSocket> socket, std::string name,
                                           std::string logTag, int32_t traceId)
    : kind_(kind),
      worker_(std::move(worker)),
      socket_(std::move(socket)),
      name_(std::move(name)),
      logger_(Logging::instance().getLogger(logTag)),
      traceId_(traceId),
      area_(baseBufferSize(kind)),
      heldBytesLimit_(traitsOf(kind).ringSize > 0 ? traitsOf(kind).ringSize / 4 : INT32_MAX) {}

int32_t BasePacketDispatcher::receive() {
    const bool mayWait = socket_->buffered() == 0;
    if (mayWait) {
        socket_->expect(datagramsToAwait());
    }
    // Because of short-circuiting, the counter only ticks when no wait is possible. On the 256th
    // such datagram, or once held bytes reach the limit, both counters reset and the held wake-ups
    // are released.
    if (mayWait || ++sinceWakeRelease_ == kDatagramsPerWakeRelease ||
        heldBytes_ >= heldBytesLimit_) {
        sinceWakeRelease_ = 0;
        heldBytes_ = 0;
        Worker::releaseHeldWakes();
    }
    const int32_t r = socket_->receive(area_.target(), RECEIVE_SIZE);
    if (r > 0) {
        heldBytes_ += r & 0xFFFFFF;
    }
    return r;
}

void BasePacketDispatcher::postLoop(int32_t traceValue) {
    running_.store(true);
    worker_->post([this, traceValue] { runLoop(traceValue); });
}

void BasePacketDispatcher::runLoop(int32_t traceValue) {
    logger_.i("PacketDispatcher started runLoop.");
    // A dense stream's reads are timed to a frame's end; the default slack of 50 us would make
    // each one that much later.
    ::prctl(PR_SET_TIMERSLACK, kTimerSlackNs);
    Trace::onStartReceive(traceId_, traceValue);
    while (running_.load()) {
        const int32_t r = receive();
        const int64_t now = Trace::clockNs();
        // received sees every result, failed or closed included, before the result is checked.
        received(r, now);
        if (r == SOCKET_CLOSED) {
            logger_.i("udp socket closed.");
            break;
        }
        if (r < 0) {
            logPlatformError();
            continue;
        }
        // When the area has no array, the datagram is dropped undelivered, but afterDatagram still
        // runs.
        reportShortBuffer(!area_.hasArray());
        if (area_.hasArray()) {
            const int32_t length = deliver(r, now);
            // A length of -1 leaves the area where it is. advance returning true is traced as a
            // loop of the buffer.
            if (length >= 0 && area_.advance(length)) {
                Trace::record(now, traceId_, Trace::PACKET_BUFFER_LOOPED, 0, 0);
            }
        }
        afterDatagram();
    }
    Trace::onStopReceive(traceId_);
    logger_.i("PacketDispatcher stopped runLoop.");
}

int32_t BasePacketDispatcher::stopLoop() {
    running_.store(false);
    if (socket_ == nullptr) {
        return 0;
    }
    const int32_t result = socket_->close();
    if (result != 0) {
        logPlatformError();
    }
    try {
        WorkerUtils::runOnWorker(*worker_, [] {});
    } catch (const TamorError&) {
        // The worker has ended: no loop runs on it any more.
    }
    // The socket is freed only after the worker has returned from the loop, so the loop never
    // reads a freed socket. A later stopLoop then returns 0 at the null check.
    socket_->destroy();
    socket_.reset();
    return result;
}

void BasePacketDispatcher::logPlatformError() {
    if (socket_ == nullptr) {
        return;
    }
    if (std::optional<std::string> text = socket_->getLastErrorMessage()) {
        logger_.w(*text);
    }
}

void BasePacketDispatcher::reportShortBuffer(bool shortNow) {
    if (shortNow && !shortReported_) {
        logger_.w("Packet buffer is in short.");
    }
    shortReported_ = shortNow;
}

}  // namespace tamor
