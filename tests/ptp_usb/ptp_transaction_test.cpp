// PTP transactions over the stand-in USB library against the simulated camera: data phases of
// every size around the packet (512) and container buffer (1024) boundaries, and how the
// transaction layer answers stalls, time-outs, malformed, short, long and surplus containers,
// stale responses and events that arrive during a transfer.
#include <cstring>

#include "adaptor_common/MdError.h"
#include "tests/ptp_usb/usb_camera_fixture.h"

namespace ptp_usb_test {
namespace {

using camsim::Fault;
using camsim::FaultKind;
using camsim::Phase;
namespace op = camsim::op;
namespace rc = camsim::rc;
using qalo_mandek::MdError_SessionAlreadyOpen;
using qalo_mandek::MdError_TransactionFailed;

constexpr uint32_t kObject = 7;
// Sizes sit on either side of the 512-byte packet and the 1024-byte container buffer. 1012 is 1024
// minus the 12-byte header, so it is the largest payload that fits one buffer with its header;
// 1013 needs one byte more. The last two sizes are bulk cases of 1 MiB and 64 MiB.
const std::size_t kSizes[] = {0, 1, 511, 512, 513, 1012, 1013, 1024, 1025, 1u << 20, 64u << 20};

// Every test starts from the fixture's freshly plugged camera with a session already open, so its
// transactions start at id 2.
class Transaction : public UsbCameraTest {
  protected:
    void SetUp() override {
        UsbCameraTest::SetUp();
        openCamera();
    }
    // Stores `size` pattern bytes under kObject with a fixed filename. The seed lets a test tell
    // one object's bytes from another's.
    void putObject(std::size_t size, uint8_t seed = 0) {
        camsim::ObjectInfoFields info;
        info.filename = "IMG_0007.JPG";
        model->putObject(kObject, {info, camsim::SharedBytes(pattern(size, seed))});
    }
    // The camera still answers an ordinary transaction after whatever went before.
    void expectCameraStillAnswers() {
        // Uses a 64-byte buffer, and the answer is expected to fill exactly 8 bytes. Any leftover
        // bytes from an earlier fault would change the result, code or count.
        Outcome o = transact(op::GetStorageIDs, {}, NextPhaseRead, 64);
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.responseCode, rc::OK);
        EXPECT_EQ(o.received, 8);
    }
};

TEST_F(Transaction, DataInOfEverySizeArrivesWholeAndLeavesNothingBehind) {
    for (std::size_t size : kSizes) {
        SCOPED_TRACE(size);
        // The seed is the size's low byte, so neighbouring sizes carry different bytes (511 gives
        // 255, 513 gives 1). Data left over from the previous size cannot pass for this one.
        putObject(size, static_cast<uint8_t>(size));
        Records r(op::GetObject, {kObject}, NextPhaseRead, static_cast<uint32_t>(size));
        // The buffer is exactly `size` bytes, so every byte of it must be filled by this object
        // alone.
        const Outcome o = run(*camera, r);
        ASSERT_EQ(o.result, 0);
        EXPECT_EQ(o.responseCode, rc::OK);
        EXPECT_EQ(o.received, static_cast<int32_t>(size));
        EXPECT_EQ(std::vector<uint8_t>(r.readData(), r.readData() + size),
                  pattern(size, static_cast<uint8_t>(size)));
        expectCameraStillAnswers();
    }
}

TEST_F(Transaction, DataOutOfEverySizeReachesTheCameraInOneContainer) {
    // SendObject goes the file way; SetFtpSettingList the small way up to 1012 bytes and,
    // beyond, the file way instead of overrunning the container buffer.
    for (uint16_t code : {op::SendObject, op::SetFtpSettingList}) {
        for (std::size_t size : kSizes) {
            // Skips only the 64 MiB case for SetFtpSettingList. 1 MiB is not greater than 1u <<
            // 20, so it still runs.
            if (code != op::SendObject && size > (1u << 20)) {
                continue;  // the large sizes take the same path as SendObject's
            }
            SCOPED_TRACE(::testing::Message() << std::hex << code << std::dec << " " << size);
            const auto data = pattern(size, 3);
            fakeusb::clearSentOut(device);
            // The single parameter names the setup-file handle; no read buffer is given because
            // the data flows out.
            const Outcome o = transact(code, {camsim::handle::SetupFile}, NextPhaseWrite, 0, data);
            ASSERT_EQ(o.result, 0);
            EXPECT_EQ(o.responseCode, rc::OK);
            EXPECT_EQ(o.written, size);
            const auto sent = fakeusb::sentOut(device);
            ASSERT_EQ(sent.size(), 2u);  // command, then one data container
            // The container's length field covers the header plus the payload. For example, 1013
            // bytes go out as one 1025-byte container rather than being split at the buffer size.
            EXPECT_EQ(sent[1].length, size + 12);
            ASSERT_GE(sent[1].head.size(), 12u);
            EXPECT_EQ(std::vector<uint8_t>(sent[1].head.begin(), sent[1].head.begin() + 12),
                      container(static_cast<uint32_t>(size + 12), 2, code, o.transactionId));
            // Checks on the camera side that the payload arrived intact, not just that the right
            // number of bytes left the host.
            auto received = model->lastOperation(code);
            ASSERT_TRUE(received && received->hasDataOut);
            EXPECT_EQ(received->dataOut.toVector(), data);
        }
    }
}

TEST_F(Transaction, CommandContainerCarriesItsParametersAndIdsRunOnAndWrap) {
    fakeusb::clearSentOut(device);
    // Sends three parameters with no data phase, so the command container is 12 + 3 × 4 = 24
    // bytes.
    const Outcome first =
        transact(op::GetPartialObject, {kObject, 0x200000, 0x100000}, NextPhaseNone);
    auto sent = fakeusb::sentOut(device);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].head, container(24, 1, op::GetPartialObject, first.transactionId,
                                      {kObject, 0x200000, 0x100000}));
    EXPECT_EQ(first.transactionId, 2u);  // OpenSession took 1

    // Forces the counter close to its top so the next two transactions show how ids behave at the
    // end of the 32-bit range.
    camera->SetNextTransactionIdForTest(0xFFFFFFFD);
    EXPECT_EQ(transact(op::GetStorageIDs, {}, NextPhaseRead, 64).transactionId, 0xFFFFFFFDu);
    const Outcome wrapped = transact(op::GetStorageIDs, {}, NextPhaseRead, 64);
    // The test expects the id after 0xFFFFFFFD to come out as 1, with the counter then standing at
    // 2.
    EXPECT_EQ(wrapped.transactionId, 1u);
    EXPECT_EQ(wrapped.result, 0);
    EXPECT_EQ(camera->nextTransactionId(), 2u);
}

TEST_F(Transaction, MalformedRequestsAreRefusedBeforeAnythingIsSent) {
    fakeusb::clearSentOut(device);
    Records six(op::GetStorageIDs, {}, NextPhaseRead, 64);
    six.request().NumParams = 6;
    EXPECT_EQ(run(*camera, six).result, MdError_TransactionFailed);

    Records shortRequest(op::GetStorageIDs, {}, NextPhaseRead, 64);
    shortRequest.in().MemSize = 37;
    EXPECT_EQ(run(*camera, shortRequest).result, MdError_TransactionFailed);
    Records shortResponse(op::GetStorageIDs, {}, NextPhaseRead, 0);
    shortResponse.out().MemSize = 29;
    EXPECT_EQ(run(*camera, shortResponse).result, MdError_TransactionFailed);
    // None of the three refusals above reached the device.
    EXPECT_TRUE(fakeusb::sentOut(device).empty());

    // An unknown next phase fails after the command went out.
    const Outcome seven = transact(op::GetStorageIDs, {}, 7);
    EXPECT_EQ(seven.result, MdError_TransactionFailed);
    EXPECT_EQ(fakeusb::sentOut(device).size(), 1u);
}

TEST_F(Transaction, CameraAnswersAndTheirResults) {
    struct Row {
        const char* name;
        uint16_t injected;
        std::vector<uint32_t> params;
        uint32_t phase;
        int result;
        uint32_t firstParam;
    };
    // Shows how each injected answer, arriving where data was expected or as the only response,
    // maps to a call result. In every row the camera's code and first parameter are still passed
    // back to the caller.
    const Row rows[] = {
        {"busy instead of data", rc::DeviceBusy, {9}, NextPhaseRead, 0, 9},
        {"access denied instead of data", rc::AccessDenied, {}, NextPhaseRead, 0, 0},
        {"busy as response", rc::DeviceBusy, {}, NextPhaseNone, MdError_TransactionFailed, 0},
        {"session already open",
         rc::SessionAlreadyOpen,
         {},
         NextPhaseNone,
         MdError_SessionAlreadyOpen,
         0},
        {"vendor code", rc::VendorA105, {1, 2}, NextPhaseNone, MdError_TransactionFailed, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        model->injectResponse(op::GetObject, row.injected, row.params);
        putObject(100);
        const Outcome o = transact(op::GetObject, {kObject}, row.phase, 100);
        EXPECT_EQ(o.result, row.result);
        EXPECT_EQ(o.responseCode, row.injected);
        EXPECT_EQ(o.params[0], row.firstParam);
        expectCameraStillAnswers();
    }
}

TEST_F(Transaction, ResponseParametersFillOnlyWhatTheyCarry) {
    // The camera answers with only two parameters.
    model->setResponseParams(op::SetContentsTransferMode, {5, 7});
    Records r(op::SetContentsTransferMode, {2, 1, 0}, NextPhaseNone, 0);
    for (std::size_t i = 0; i < 5; ++i) {
        r.response().Params[i] = 0xAA;
    }
    const Outcome o = run(*camera, r);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.params, (std::vector<uint32_t>{5, 7, 0xAA, 0xAA, 0xAA}));
}

TEST_F(Transaction, LongContainerKeepsWhatFitsAndTheResponseStillFollows) {
    // The camera announces 5000 bytes but the caller offers only 1500. The first 1500 are kept,
    // and the remaining 3500 must be consumed so that the response is still matched.
    putObject(5000);
    Records r(op::GetObject, {kObject}, NextPhaseRead, 1500);
    const Outcome o = run(*camera, r);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.received, 1500);  // what was stored, not the 5000 announced
    EXPECT_EQ(std::memcmp(r.readData(), pattern(5000).data(), 1500), 0);
    expectCameraStillAnswers();
}

TEST_F(Transaction, SurplusDataIsDrainedBeforeTheResponse) {
    // The surplus sizes span less than a packet, exactly a packet and several packets. They are
    // tried after data that fits one buffer, fills it exactly, or spans several.
    for (std::size_t size : {100u, 1012u, 1024u, 3000u}) {
        for (uint64_t surplus : {1u, 500u, 512u, 5000u}) {
            SCOPED_TRACE(::testing::Message() << size << " + " << surplus);
            putObject(size, 1);
            // After the announced data, the camera sends `surplus` extra bytes that must be read
            // and thrown away before the response.
            model->injectFault(op::GetObject, {FaultKind::SurplusData, Phase::DataIn, surplus});
            Records r(op::GetObject, {kObject}, NextPhaseRead, static_cast<uint32_t>(size));
            const Outcome o = run(*camera, r);
            EXPECT_EQ(o.result, 0);
            EXPECT_EQ(o.responseCode, rc::OK);
            EXPECT_EQ(o.received, static_cast<int32_t>(size));
            EXPECT_EQ(std::memcmp(r.readData(), pattern(size, 1).data(), size), 0);
            expectCameraStillAnswers();
        }
    }
}

TEST_F(Transaction, StaleResponsesAndDataInPlaceOfTheResponseAreSkipped) {
    for (FaultKind kind : {FaultKind::StaleResponse, FaultKind::DataBeforeResponse}) {
        for (Phase phase : {Phase::DataIn, Phase::Response}) {
            putObject(2000);
            // Injects either a leftover response container or a data container where a response or
            // the data should be. Every combination must still end in OK.
            model->injectFault(op::GetObject, {kind, phase, 0});
            const Outcome o = transact(op::GetObject, {kObject}, NextPhaseRead, 2000);
            if (kind == FaultKind::DataBeforeResponse && phase == Phase::DataIn) {
                // An empty data container where the data was expected: the data phase ends
                // with nothing, and the real data that follows is drained before the response.
                EXPECT_EQ(o.received, 0);
            } else {
                EXPECT_EQ(o.received, 2000);
            }
            EXPECT_EQ(o.result, 0);
            EXPECT_EQ(o.responseCode, rc::OK);
            expectCameraStillAnswers();
        }
    }
}

TEST_F(Transaction, ZeroLengthPacketsAreWaitedThroughWithinABound) {
    putObject(100);
    // Three zero-length packets before the response are waited through.
    model->injectFault(op::GetObject, {FaultKind::ZeroLengthPackets, Phase::Response, 3});
    EXPECT_EQ(transact(op::GetObject, {kObject}, NextPhaseRead, 100).result, 0);

    // 100000 zero-length packets exceed the layer's bound, so the read gives up instead of
    // looping.
    model->injectFault(op::GetObject, {FaultKind::ZeroLengthPackets, Phase::DataIn, 100000});
    EXPECT_EQ(transact(op::GetObject, {kObject}, NextPhaseRead, 100).result,
              MdError_TransactionFailed);
}

TEST_F(Transaction, StallInAReadIsClearedAndTheNextTransactionRuns) {
    for (Phase phase : {Phase::DataIn, Phase::Response}) {
        putObject(3000);
        // Reads the counter before the transaction because clearHalt counts accumulate over the
        // fixture's lifetime.
        const int clearsBefore = fakeusb::counters().clearHaltCalls;
        model->injectFault(op::GetObject, {FaultKind::Stall, phase, 0});
        const Outcome o = transact(op::GetObject, {kObject}, NextPhaseRead, 3000);
        EXPECT_EQ(o.result, MdError_TransactionFailed);
        EXPECT_EQ(fakeusb::counters().clearHaltCalls - clearsBefore, 3);  // IN, OUT, interrupt
        // After recovery the IN endpoint is no longer halted, so the next transaction can run.
        EXPECT_FALSE(fakeusb::endpointHalted(device, 0x81));
        expectCameraStillAnswers();
    }
}

TEST_F(Transaction, StallWhileSendingFailsThisAndEveryLaterTransaction) {
    // A stall on the command send is not cleared: both transactions fail and the OUT endpoint
    // stays halted.
    model->injectFault(op::GetStorageIDs, {FaultKind::Stall, Phase::Command, 0});
    EXPECT_EQ(transact(op::GetStorageIDs, {}, NextPhaseRead, 64).result, MdError_TransactionFailed);
    EXPECT_EQ(transact(op::GetStorageIDs, {}, NextPhaseRead, 64).result, MdError_TransactionFailed);
    EXPECT_TRUE(fakeusb::endpointHalted(device, 0x02));
}

TEST_F(Transaction, SilentCameraTimesOutOnTheVirtualClockAndStaysDisconnected) {
    for (Phase phase : {Phase::Command, Phase::DataIn, Phase::Response}) {
        // Each phase starts from a fresh camera because a time-out leaves the device disconnected.
        plugFreshCamera();
        openCamera();
        putObject(3000);
        model->injectFault(op::GetObject, {FaultKind::Silence, phase, 0});
        const uint64_t before = fakeusb::nowMs();
        EXPECT_EQ(transact(op::GetObject, {kObject}, NextPhaseRead, 3000).result,
                  MdError_TransactionFailed);
        // The wait of at least 300000 ms passes on the simulated clock, so the test itself does
        // not block that long.
        EXPECT_GE(fakeusb::nowMs() - before, 300000u);
        // After the time-out, even an ordinary request fails.
        EXPECT_EQ(transact(op::GetStorageIDs, {}, NextPhaseRead, 64).result,
                  MdError_TransactionFailed);
    }
}

TEST_F(Transaction, CameraUnpluggedMidTransactionFailsItAndLaterOnes) {
    putObject(3000);
    model->injectFault(op::GetObject, {FaultKind::Unplug, Phase::DataIn, 0});
    EXPECT_EQ(transact(op::GetObject, {kObject}, NextPhaseRead, 3000).result,
              MdError_TransactionFailed);
    EXPECT_FALSE(camera->IsConnected());
    EXPECT_EQ(transact(op::GetStorageIDs, {}, NextPhaseRead, 64).result, MdError_TransactionFailed);
    // The interface cannot be released from a device that is gone; the handle is closed all
    // the same (the fixture finds no handle left open).
    EXPECT_EQ(camera->closeCameraDevice(), qalo_mandek::MdError_OpenFailed);
}

TEST_F(Transaction, ShortDataEndsInATimeOutNotAHang) {
    putObject(3000);
    // Only 1500 of the 3000 announced bytes are sent, so the read has to end by time-out.
    model->injectFault(op::GetObject, {FaultKind::ShortData, Phase::DataIn, 1500});
    EXPECT_EQ(transact(op::GetObject, {kObject}, NextPhaseRead, 3000).result,
              MdError_TransactionFailed);
}

// A transaction that met a lying camera, then the next one: what the first left on the pipe is
// skipped, or dropped with it, and the next takes its own data; or, once the device is taken as
// gone, it fails. Never does it take the first one's bytes.
TEST_F(Transaction, WhatAFailedTransactionLeavesBehindNeverAnswersTheNext) {
    // Each row builds its own camera, object of the given size, and fault on the first GetObject.
    // It then checks whether the second GetObject, for a 700-byte object, runs cleanly on its own
    // bytes or fails without storing anything.
    constexpr uint64_t kBeyondTheSkipLimit = 70;
    struct Row {
        const char* name;
        Fault fault;
        std::size_t size;
        int first;
        bool nextRuns;  // false: the device is taken as gone
    };
    const Row rows[] = {
        {"four stale responses before the data",
         {FaultKind::StaleResponse, Phase::DataIn, 4},
         1000,
         0,
         true},
        {"stale responses beyond the limit before the data",
         {FaultKind::StaleResponse, Phase::DataIn, kBeyondTheSkipLimit},
         1000,
         MdError_TransactionFailed,
         true},
        {"stale responses beyond the limit before the response",
         {FaultKind::StaleResponse, Phase::Response, kBeyondTheSkipLimit},
         1000,
         MdError_TransactionFailed,
         true},
        {"stale responses beyond the limit before 3 MiB of data",
         {FaultKind::StaleResponse, Phase::DataIn, kBeyondTheSkipLimit},
         3u << 20,
         MdError_TransactionFailed,
         true},
        {"a container shorter than its header",
         {FaultKind::UndersizedLength, Phase::DataIn, 0},
         3000,
         MdError_TransactionFailed,
         true},
        {"100,000 bytes beyond the data",
         {FaultKind::SurplusData, Phase::DataIn, 100000},
         1000,
         MdError_TransactionFailed,
         true},
        {"100 zero-length packets",
         {FaultKind::ZeroLengthPackets, Phase::DataIn, 100},
         1000,
         MdError_TransactionFailed,
         false},
        {"a data phase cut short",
         {FaultKind::ShortData, Phase::DataIn, 500},
         1000,
         MdError_TransactionFailed,
         false},
    };
    // Handle of the second object. Its 700 bytes use seed 2 while the first object uses seed 1, so
    // mixed-up data would show.
    constexpr uint32_t kNext = 8;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        plugFreshCamera();
        openCamera();
        putObject(row.size, 1);
        camsim::ObjectInfoFields info;
        model->putObject(kNext, {info, camsim::SharedBytes(pattern(700, 2))});
        model->injectFault(op::GetObject, row.fault);
        Records first(op::GetObject, {kObject}, NextPhaseRead, static_cast<uint32_t>(row.size));
        EXPECT_EQ(run(*camera, first).result, row.first);

        // Offers 4096 bytes for a 700-byte object. The buffer is compared whole against the
        // object's bytes followed by zeros, so anything written past 700 also shows.
        Records next(op::GetObject, {kNext}, NextPhaseRead, 4096);
        const Outcome o = run(*camera, next);
        const std::vector<uint8_t> stored(next.readData(), next.readData() + 4096);
        std::vector<uint8_t> own = pattern(700, 2);
        own.resize(4096);
        if (row.nextRuns) {
            EXPECT_EQ(o.result, 0);
            EXPECT_EQ(o.responseCode, rc::OK);
            EXPECT_EQ(o.received, 700);
            EXPECT_TRUE(stored == own) << "not its own data";
        } else {
            EXPECT_EQ(o.result, MdError_TransactionFailed);
            // A failed read must leave the buffer all zeros, so none of the first transaction's
            // bytes may land in it.
            EXPECT_TRUE(stored == std::vector<uint8_t>(4096)) << "stored data of a failed read";
        }
    }
}

struct EventLog {
    std::vector<std::vector<uint32_t>> calls;
    // Plain function pointer for the camera's C-style callback. It recovers the log from `user`
    // and records the code with its three parameters.
    static void handler(void* user, uint16_t code, uint32_t p1, uint32_t p2, uint32_t p3) {
        static_cast<EventLog*>(user)->calls.push_back({code, p1, p2, p3});
    }
};

TEST_F(Transaction, EventsArrivingDuringATransferReachTheHandler) {
    EventLog events;
    camera->SetEventHandler(&events, EventLog::handler);
    EventLog other;
    camera->SetEventHandler(&other, EventLog::handler);  // the first registration stays

    // A 64 MiB transfer keeps the bulk pipe busy long enough for the queued events to arrive
    // during the data phase.
    putObject(64u << 20);
    // An event carrying three parameters is delivered with all three.
    model->queueEventOnOperation(op::GetObject, {0x4002, 5, {0x11, 0x22, 0x33}});
    model->queueEventOnOperation(op::GetObject, {0x4006, 5, {0x5007}});
    model->queueEventOnOperation(op::GetObject, {0x400D, 0, {1}});  // no transaction: dropped
    Records r(op::GetObject, {kObject}, NextPhaseRead, 64u << 20);
    EXPECT_EQ(run(*camera, r).result, 0);
    EXPECT_EQ(events.calls, (std::vector<std::vector<uint32_t>>{{0x4002, 0x11, 0x22, 0x33},
                                                                {0x4006, 0x5007, 0, 0}}));
    EXPECT_TRUE(other.calls.empty());
}

TEST_F(Transaction, EventContainersAreReadWithinTheirLength) {
    EventLog events;
    camera->SetEventHandler(&events, EventLog::handler);
    // 16 bytes is the 12-byte header plus one parameter. The test treats type 4 as an event; the
    // other two copies change only the type or cut the container to 11 bytes, below the header.
    const auto sixteen = container(16, 4, 0x4002, 9, {0x77});
    const auto wrongType = container(16, 3, 0x4002, 9, {0x77});
    const auto eleven = std::vector<uint8_t>(sixteen.begin(), sixteen.begin() + 11);
    for (const auto& bytes : {sixteen, wrongType, eleven}) {
        fakeusb::scriptInterrupt(device, {camsim::SharedBytes(bytes), 0});
    }
    expectCameraStillAnswers();
    EXPECT_EQ(events.calls, (std::vector<std::vector<uint32_t>>{{0x4002, 0x77, 0, 0}}));
}

TEST_F(Transaction, SessionOpensOnceAndClosesWithTheDevice) {
    // A second open on the open session is refused, and the refusal does not drop the connection.
    EXPECT_EQ(camera->openCameraDevice(0), MdError_SessionAlreadyOpen);
    EXPECT_TRUE(camera->IsConnected());
    EXPECT_EQ(camera->closeCameraDevice(), 0);
    EXPECT_FALSE(model->sessionOpen());
    EXPECT_EQ(camera->openCameraDevice(1), 0);
    auto open = model->lastOperation(op::VendorOpenSession);
    ASSERT_TRUE(open);
    EXPECT_EQ(open->params, (std::vector<uint32_t>{1, 1}));
}

}  // namespace
}  // namespace ptp_usb_test
