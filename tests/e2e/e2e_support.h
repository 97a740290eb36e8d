#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "rxlib/include/tamor/tamor_api.h"
#include "tests/e2e/host_recorder.h"
#include "testsupport/loss_assessment.h"
#include "testsupport/sent_records.h"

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

}  // namespace tamor::e2e
