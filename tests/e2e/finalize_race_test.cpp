// Finalisation racing hosts that start, feed, query and stop real USB streams through the C
// interface. Every call must return one of its documented codes, and nothing may leak or crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <thread>
#include <vector>

#include "rxlib/include/tamor/tamor_api.h"
#include "tests/e2e/host_recorder.h"
#include "testsupport/h264_sample.h"
#include "testsupport/header_fields.h"
#include "testsupport/stream_simulator.h"
#include "testsupport/usb_byte_stream.h"

namespace tamor::e2e {
namespace {

// Three H.264 frames, the first an IDR, are sent through FEC blocks of 8 media and 2 parity and
// framed as USB bytes with a terminator. The buffer is built once, so every feed in the race sends
// the same bytes.
std::vector<uint8_t> usbBytes() {
    sim::StreamConfig config;
    config.ptype = sim::kPtypeH264;
    config.fecMediaPerBlock = 8;
    config.fecParity = 2;
    sim::StreamSimulator video(config);
    sim::UsbByteStream usb;
    for (int i = 0; i < 3; ++i) {
        sim::H264Sample s;
        s.type = i == 0 ? sim::H264Sample::Type::Idr : sim::H264Sample::Type::Reference;
        s.seed = static_cast<uint32_t>(i);
        usb.append(video.sendFrame(sim::makeH264Frame(s), i, i));
    }
    usb.appendTerminator();
    return usb.bytes();
}

TEST(FinalizeRaceTest, FinaliseRacesStartFeedQueryStopAndUpdate) {
    const std::vector<uint8_t> bytes = usbBytes();
    HostRecorder host;
    std::atomic<bool> done{false};
    std::atomic<int32_t> unexpected{0};
    // Codes outside the allowed set are only counted in an atomic. The main thread checks that one
    // total after both threads have joined.
    auto check = [&](int32_t code, std::initializer_list<int32_t> allowed) {
        if (std::find(allowed.begin(), allowed.end(), code) == allowed.end()) {
            unexpected.fetch_add(1);
        }
    };
    ASSERT_EQ(Tamor_initializeLib(), 0);
    {
        std::jthread streamer([&] {
            while (!done.load()) {
                const int32_t id = Tamor_start(3, 0, nullptr, nullptr, host.callbacks(), nullptr);
                // A failed start skips the feed, query and stop, because there is no stream to
                // use.
                if (id < 0) {
                    check(id, {TAMOR_RESULT_NOT_INITIALIZED, TAMOR_RESULT_ALREADY_STARTED,
                               TAMOR_RESULT_INTERNAL});  // -9: another round's stream still runs
                    continue;
                }
                check(Tamor_putUsbData(id, bytes.data(), static_cast<int32_t>(bytes.size())),
                      {0, TAMOR_RESULT_NOT_INITIALIZED, TAMOR_RESULT_INVALID_ARGUMENT,
                       TAMOR_RESULT_INTERNAL});
                TamorVideoFormat format{};
                check(Tamor_getVideoFormat(id, &format),
                      {0, TAMOR_RESULT_NOT_INITIALIZED, TAMOR_RESULT_INVALID_ARGUMENT,
                       TAMOR_RESULT_INTERNAL});
                check(Tamor_stop(id), {0, TAMOR_RESULT_NOT_INITIALIZED,
                                       TAMOR_RESULT_INVALID_ARGUMENT, TAMOR_RESULT_INTERNAL});
            }
        });
        std::jthread updater([&] {
            while (!done.load()) {
                check(Tamor_updateSettings(),
                      {0, TAMOR_RESULT_NOT_INITIALIZED, TAMOR_RESULT_INTERNAL});
            }
        });
        // While the two threads loop, the main thread finalises and reinitialises 30 times. Any
        // start, feed, query, stop or update can therefore land on a finalised library or one
        // being torn down.
        for (int round = 0; round < 30; ++round) {
            check(Tamor_finalizeLib(), {0, TAMOR_RESULT_NOT_INITIALIZED});
            check(Tamor_initializeLib(), {0});
            std::this_thread::yield();
        }
        // done is set inside the block, so the loops see it before the jthread destructors join
        // them at the closing brace.
        done.store(true);
    }
    // The last round leaves the library initialised, so this final finalisation must return 0.
    EXPECT_EQ(Tamor_finalizeLib(), 0);
    EXPECT_EQ(unexpected.load(), 0);
}

}  // namespace
}  // namespace tamor::e2e
