#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "rxlib/analyser/frame_end_hint.h"
#include "rxlib/analyser/packet_source.h"
#include "rxlib/intake/base_packet_dispatcher.h"
#include "rxlib/utils/frame_wake_gate.h"

namespace tamor {

// One UDP port (and bind address) shared by the analysers of every stream that receives on it.
// Each analyser registers its camera's source address and gets a client slot; the receive loop,
// on the dispatcher's own worker "Tamor-PD-U<kind>-<bind or any>:<port>", posts each datagram
// as a job to the worker of the client whose source sent it. The receive area grows with the
// number of clients.
//
// Threads: registerSource, stopPacket and destroy run on the analysers' threads, serialised by
// UnicastDispatcherRegistry; the loop runs on the worker. clientsMutex_ guards the client slots
// and is held while a datagram is posted, so once stopPacket has emptied a slot nothing more is
// posted for it.
class UnicastPacketDispatcher final : public BasePacketDispatcher {
  public:
    static constexpr int32_t MAX_CLIENTS = 128;

    // Starts the worker, then the socket. Throws what the worker start and the socket creation
    // throw (TamorError with the platform's code).
    UnicastPacketDispatcher(int32_t kind, int32_t port, std::optional<std::string> bindAddress);
    ~UnicastPacketDispatcher() override;

    static std::string nameOf(int32_t kind, int32_t port,
                              const std::optional<std::string>& bindAddress);

    bool matches(int32_t port, const std::optional<std::string>& bindAddress) const {
        return port_ == port && bindAddress_ == bindAddress;
    }

    // The client's slot, or a code: the platform's refusal, -1000 for a slot outside 0 to 127 or
    // one that is still occupied (the registration is then undone).
    int32_t registerSource(const std::string& sourceAddress, WorkerHandle worker,
                           PacketConsumer callback);
    // Frees the slot, also when the platform refuses to unregister it. The last client stops
    // the loop and frees the socket. 0, or the failure codes combined.
    int32_t stopPacket(int32_t slot);
    // Starts the receive loop on the worker.
    void startLoop();
    // Without clients: frees the socket if still open, releases the receive area and ends the
    // worker. With clients nothing happens. Always 0.
    int32_t destroy();

    int32_t clientCount() const;

  private:
    struct ClientInfo {
        std::string sourceAddress;
        PacketConsumer callback;
        WorkerHandle worker;
        // The receive loop's own: its analyser wakes about once per frame of the stream.
        mutable FrameEndHint frameEnd{};
        mutable FrameWakeGate wakeGate{};
    };

    UnicastPacketDispatcher(int32_t kind, int32_t port, std::optional<std::string> bindAddress,
                            std::string name, WorkerHandle worker);

    // Posts the datagram to the worker of the client in the result's slot; -1 when the slot is
    // empty.
    int32_t deliver(int32_t r, int64_t now) override;
    // Grows the receive area when a client came.
    void afterDatagram() override;
    // The packets up to the frame end of the last datagram delivered since the last wait, when
    // all came from one source.
    int32_t datagramsToAwait() override;

    const std::optional<std::string> bindAddress_;
    const int32_t port_;

    mutable std::mutex clientsMutex_;  // guards clients_, clientCount_ and destroyed_
    std::array<std::shared_ptr<const ClientInfo>, MAX_CLIENTS> clients_;
    int32_t clientCount_ = 0;
    bool destroyed_ = false;
    std::atomic<bool> expandRequested_{false};

    // The receive loop's: the slot of the datagrams delivered since the last wait (or none, or
    // several), and how many packets the frame of the last one lacks up to its end.
    static constexpr int32_t kNoSlot = -1;
    static constexpr int32_t kSeveralSlots = -2;
    int32_t awaitedSlot_ = kNoSlot;
    int64_t awaitedPackets_ = 0;
};

}  // namespace tamor
