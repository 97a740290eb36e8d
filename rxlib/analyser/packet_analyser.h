#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "rxlib/analyser/packet_analysis.h"
#include "rxlib/analyser/packet_source.h"
#include "rxlib/data/buffer.h"
#include "rxlib/data/packet_data_info.h"
#include "rxlib/data/stream_kind.h"
#include "rxlib/logging/repeat_counter.h"
#include "rxlib/media/restore_data.h"
#include "rxlib/stage/factories.h"
#include "rxlib/stage/stage_shell.h"
#include "rxlib/start/analyser_start_param.h"

namespace tamor {

class CheckData;
class DataDecryptor;
class IRxInformation;
class ITamorDebugCallback;
class PacketDump;
class PacketMonitor;

// The first stage of one stream kind, on its worker "Tamor-PA<kind letter>-<slot>": analyses
// every packet from the UDP dispatcher or the USB intake (PacketAnalysis does the work), counts
// it in the monitor, writes the optional packet dump and hands it to the decryptor or straight
// to the in-order checker. It owns the ring on which the checker assembles FEC blocks, the
// decryptor and the checker.
//
// Threads: request and the consumers handed to packet sources may be called from any thread;
// they only post. start, stop and destroy run on the receiver's caller thread, one at a time,
// never on the analyser's worker. Once stop has returned nothing more is posted to the worker
// by request or the USB consumer, and a packet that a dispatcher still delivers is ignored.
class PacketAnalyser : protected StageShell {
  public:
    // Throws TamorError -4 when a worker cannot be made, std::bad_alloc when the ring cannot,
    // or what the checker's and the decryptor's factories throw.
    PacketAnalyser(int32_t slot, IRxInformation& rxInfo, PacketMonitor& monitor, int32_t kind);
    virtual ~PacketAnalyser();
    PacketAnalyser(const PacketAnalyser&) = delete;
    PacketAnalyser& operator=(const PacketAnalyser&) = delete;

    // The decryptor's and the checker's destroy results combined; ends the worker and releases
    // the ring. Neither stops the analyser nor touches a dispatcher or the dump.
    virtual int32_t destroy();
    // Starts the decryptor and the checker, then attaches to the packet source: the USB intake
    // (connect type 3; sources.usb may be empty) or a UDP dispatcher from sources.udp. Opens
    // the packet dump when the settings ask for it. 0 or the failing code (everything undone).
    // Throws TamorError -7 for a UDP start of a kind other than 1, 2, 3 and -1000 for a UDP
    // start without an address.
    virtual int32_t start(int32_t id, const AnalyserStartParam& param,
                          std::shared_ptr<RestoreData::Callback> dataCallback,
                          const PacketSources& sources,
                          std::shared_ptr<ITamorDebugCallback> debugCallback,
                          std::shared_ptr<RestoreData::Callback> metaCallback);
    // -8 when not started. Otherwise closes the intake, stops the dispatcher, waits for the
    // worker to run empty, stops the decryptor and the checker, releases the dispatcher, resets
    // the analysis and closes the dump; the results combined.
    virtual int32_t stop();

    // Posts the packet to the worker; ignored unless started.
    void request(const PacketDataInfo& packet);

    Worker& worker() noexcept { return *worker_; }

  private:
    // Who may still hand packets to this analyser. Shared with the consumers given to the
    // packet sources, which may outlive a run or even the analyser.
    struct Gate {
        std::mutex mutex;  // held while posting, so that closing waits for a post under way
        // Run number * 2, plus 1 while packets are taken.
        std::atomic<uint64_t> run{0};
        WorkerHandle worker;
        PacketAnalyser* owner = nullptr;

        bool accepts(uint64_t r) const noexcept { return run.load() == r && (r & 1) != 0; }
        uint64_t open();
        void close();
        // Posts the packet for run r; nothing once r has ended.
        void post(uint64_t r, const PacketDataInfo& packet);
    };

    class Output : public PacketAnalysis::Output {
      public:
        explicit Output(PacketAnalyser& owner) : owner_(owner) {}
        void firstPacket(const TamorHeader& header) override;
        void tracePacketSpec(const TamorHeader& header) override;
        void traceHeader(const PacketDataInfo& packet, bool ownHeader) override;
        void traceGap(int64_t lost) override;
        void traceRepeat() override;
        void received(const PacketDataInfo& packet) override;
        void accepted(const PacketDataInfo& packet) override;
        void gap(int64_t lost) override;
        void copied(const PacketDataInfo& from, const PacketDataInfo& copy) override;
        void handOn(PacketAnalysis::Route route, const PacketDataInfo& packet) override;
        void dropped(PacketAnalysis::Drop reason, const PacketDataInfo& packet) override;
        void refused(const PacketDataInfo& packet) override;

      private:
        PacketAnalyser& owner_;
        RepeatCounter noRoom_;     // worker only
        RepeatCounter badWindow_;  // worker only
    };

    void doAnalyse(uint64_t run, const PacketDataInfo& packet);
    int32_t connectUdp(const AnalyserStartParam& param, uint64_t run,
                       const DispatcherConnector& connector);
    void undoStart();
    void openPacketFile(int32_t id);
    void closePacketFile();
    void recordPacketSpec(const TamorHeader& header);
    void onDecrypted(int32_t result, const PacketDataInfo& packet);

    IRxInformation& rxInfo_;
    PacketMonitor& monitor_;
    const int32_t ringSize_;
    Buffer ring_;
    std::unique_ptr<CheckData> checker_;
    std::unique_ptr<DataDecryptor> decryptor_;
    Output output_{*this};
    PacketAnalysis analysis_;  // worker only (stop resets it there)
    const std::shared_ptr<Gate> gate_;

    // The run's id and debug callback (the shell's) are written by start and stop on the
    // caller's thread while no packet is taken; read by the analysis on the worker.
    std::unique_ptr<DispatcherHandle> dispatcher_;  // caller's thread only
    std::unique_ptr<PacketDump> dumpOwner_;         // caller's thread only
    std::atomic<PacketDump*> dump_{nullptr};        // dumpOwner_'s file, for the worker
};

}  // namespace tamor
