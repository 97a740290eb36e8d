#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "rxlib/include/tamor/tamor_api.h"
#include "tests/e2e/host_recorder.h"
#include "testsupport/loss_assessment.h"
#include "testsupport/media_samples.h"
#include "testsupport/sent_records.h"
#include "testsupport/start_option_keys.h"
#include "testsupport/stream_config.h"

namespace tamor::e2e {

// Stops the stream when the test leaves early, before the host it calls goes away.
struct RunningStream {
    int32_t id = -1;
    int32_t stop() { return Tamor_stop(std::exchange(id, -1)); }
    ~RunningStream() {
        if (id >= 0) {
            Tamor_stop(id);
        }
    }
};

// Initialises the library for a test and finalises it afterwards.
class LibraryTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(Tamor_initializeLib(), 0); }
    void TearDown() override { Tamor_finalizeLib(); }
};

// Checks delivered units against the frames the simulator sent: same bytes and times, and a
// loss record exactly when media slices could not come back, with the true counts.
inline void expectDelivered(const std::vector<ReceivedUnit>& got,
                            const std::vector<sim::SentFrame>& sent,
                            const std::vector<sim::FrameLoss>& losses = {}) {
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        const sim::FrameLoss loss = i < losses.size() ? losses[i] : sim::FrameLoss{};
        EXPECT_EQ(got[i].pts, sent[i].pts) << "frame " << i;
        EXPECT_EQ(got[i].dts, sent[i].dts) << "frame " << i;
        if (loss.intact()) {
            EXPECT_EQ(got[i].bytes, sent[i].data) << "frame " << i;
            EXPECT_FALSE(got[i].lost.has_value()) << "frame " << i;
        } else {
            ASSERT_TRUE(got[i].lost.has_value()) << "frame " << i;
            EXPECT_EQ(got[i].lost->totalSlices, loss.totalSlices) << "frame " << i;
            EXPECT_EQ(got[i].lost->lostSlices, loss.lostSlices) << "frame " << i;
        }
    }
}

// An AES-CTR stream with HMAC authentication, its keys drawn from seed.
inline void protect(sim::StreamConfig& config, uint32_t seed) {
    config.cryptAlgo = 1;
    config.key = sim::patternBytes(16, seed);
    config.iv = {3, 1, 4, 1, 5, 9, 2, 6};
    config.authKey = sim::patternBytes(32, seed + 1);
}

// A start of the video stream alone, with the stream's keys when it is authenticated.
inline TamorStartOption videoOnlyOption(const sim::StreamConfig& config, bool authenticated) {
    TamorStartOption option{};
    option.audioPort = -1;
    option.metaPort = -1;
    if (authenticated) {
        sim::setStreamKeys(option, config);
    }
    return option;
}

}  // namespace tamor::e2e
