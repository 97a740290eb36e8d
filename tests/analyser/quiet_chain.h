#pragma once

// A FEC camera stream through the stages' cores on the test's thread, with the quiet hand-offs
// between them as the stages make them: the receive loop's frame-end count, the analysis, the
// decryption of an authenticated stream and the in-order checker, each hand-off through a
// FrameWakeGate. A packet handed on quietly waits in the next stage's queue until a packet
// wakes that stage, or until the test's clock reaches its bound (the stage's timed wake-up).
// While the clock stands still no bound runs out.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "rxlib/analyser/frame_end_hint.h"
#include "rxlib/analyser/packet_analysis.h"
#include "rxlib/data/buffer.h"
#include "rxlib/data/datagram_print.h"
#include "rxlib/decryption/packet_decryption.h"
#include "rxlib/fec/in_order_checker.h"
#include "rxlib/utils/frame_wake_gate.h"
#include "tests/analyser/analyser_test_support.h"
#include "tests/fec/recording_chain.h"
#include "testsupport/stream_config.h"

namespace tamor::test {

// A stage's queue behind a quiet hand-off: what does not wake the stage waits for what does, or
// for the stage's timed wake-up at the bound of the oldest packet held.
struct QuietQueue {
    FrameWakeGate gate;
    std::vector<PacketDataInfo> held;

    // The packets the stage runs now, in order: none until one wakes it.
    std::vector<PacketDataInfo> handOff(const PacketDataInfo& p, int64_t now) {
        held.push_back(p);
        const bool late = !p.mayEndFrame && FrameWakeGate::outstayed(p.receiveTime, now);
        return gate.wakes(p.mayEndFrame || late) ? take() : std::vector<PacketDataInfo>{};
    }
    // The packets the stage's timed wake-up runs once the clock is at now.
    std::vector<PacketDataInfo> due(int64_t now) {
        const bool outstayed = std::any_of(held.begin(), held.end(), [now](const auto& p) {
            return FrameWakeGate::outstayed(p.receiveTime, now);
        });
        return outstayed ? take() : std::vector<PacketDataInfo>{};
    }

  private:
    std::vector<PacketDataInfo> take() {
        std::vector<PacketDataInfo> run;
        run.swap(held);
        return run;
    }
};

// Receive loop -> analysis -> (decryption ->) checker -> recoverer and restorer.
class QuietChain : public QuietAnalysisOutput {
  public:
    explicit QuietChain(const sim::StreamConfig& config)
        : ring_(Buffer::create(4 << 20)),
          checker_(StreamKind::Video, ring_, out_),
          analysis_(StreamKind::Video, 8 << 20, *this) {
        if (config.authenticated()) {
            EXPECT_EQ(decryption_.prepare(config.key, config.authKey, config.iv), 0);
            analysis_.setAuthRequired(true);
        }
    }

    // One datagram as the receive loop takes it at the clock's time: its frame-end count
    // decides whether the analyser wakes.
    void receive(const sim::Datagram& d) {
        PacketDataInfo p = packetOf(d);
        p.receiveTime = now_;
        p.print = datagramPrint(d.bytes.data(), static_cast<int32_t>(d.bytes.size()));
        TamorHeader header;
        p.mayEndFrame = !TamorHeader::read(p, header) ||
                        loopHint_.mayEndFrame(header, header.fullSeqNum, p.print);
        analyse(toAnalyser_.handOff(p, now_));
    }

    // The clock moves on to now; the stages whose bound ran out wake in chain order.
    void advanceTo(int64_t now) {
        now_ = std::max(now_, now);
        analyse(toAnalyser_.due(now_));
        decrypt(toDecryptor_.due(now_));
        check(toChecker_.due(now_));
    }
    int64_t now() const { return now_; }

    const fectest::RecordingChain& out() const { return out_; }
    // Packets the analysis counted as lost: the loss figure of the stream's statistics.
    int64_t lostCounted() const { return lostCounted_; }

    void gap(int64_t lost) override { lostCounted_ += lost; }

    void handOn(PacketAnalysis::Route route, const PacketDataInfo& p) override {
        if (route == PacketAnalysis::Route::Decryptor) {
            for (const PacketDataInfo& q : toDecryptor_.handOff(p, now_)) {
                decryptable_.push_back(q);
            }
            return;
        }
        check(toChecker_.handOff(p, now_));
    }
    void dropped(PacketAnalysis::Drop, const PacketDataInfo&) override {}
    void refused(const PacketDataInfo& p) override { checker_.decryptFailed(p); }

  private:
    void analyse(const std::vector<PacketDataInfo>& run) {
        for (const PacketDataInfo& q : run) {
            analysis_.analyse(q);
            // The decryptor runs what the analysis woke it for after the analysis' own job.
            std::vector<PacketDataInfo> batch;
            batch.swap(decryptable_);
            decrypt(batch);
        }
    }
    void decrypt(std::vector<PacketDataInfo> run) {
        for (PacketDataInfo& r : run) {
            const int32_t code = decryption_.decrypt(r).code;
            analysis_.verified(code, r);
        }
    }
    void check(const std::vector<PacketDataInfo>& run) {
        for (const PacketDataInfo& q : run) {
            checker_.request(q);
            out_.runRecoveries();
        }
    }

    int64_t now_ = 0;
    int64_t lostCounted_ = 0;
    FrameEndHint loopHint_;
    QuietQueue toAnalyser_;
    QuietQueue toDecryptor_;
    QuietQueue toChecker_;
    std::vector<PacketDataInfo> decryptable_;
    fectest::RecordingChain out_;
    Buffer ring_;
    InOrderChecker checker_;
    PacketDecryption decryption_;
    PacketAnalysis analysis_;
};

}  // namespace tamor::test
