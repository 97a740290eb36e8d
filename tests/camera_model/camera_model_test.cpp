/*
 * Drives CameraModel through execute(), which takes an Operation (code, transaction id,
 * parameters, optional outgoing data) and returns an optional Answer with a response code,
 * parameters and incoming bytes. Small helpers build requests and read little-endian fields out of
 * those bytes, and the OpenCamera fixture opens a session before each of its tests. Besides
 * answers, the tests read the model's own state (session, connect phases, stored objects and
 * properties, recorded operations). They also use its test hooks: injected responses and faults,
 * silence, unplugging and queued events.
 */
#include "testpeers/camera_model/camera_model.h"

#include <gtest/gtest.h>

namespace tamor::camsim {
namespace {

// The counter is static and shared by every test in the run, so transaction ids keep rising across
// tests; the first request gets 1.
Operation request(uint16_t code, std::vector<uint32_t> params = {}) {
    static uint32_t tid = 0;
    return {code, ++tid, std::move(params), false, {}};
}

// A write is a plain request with its data-out flag set and the bytes attached.
Operation write(uint16_t code, std::vector<uint32_t> params, Bytes data) {
    Operation o = request(code, std::move(params));
    o.hasDataOut = true;
    o.dataOut = std::move(data);
    return o;
}

// Little-endian: bytes 01 02 03 04 read as 0x04030201; the top byte is widened first so the shift
// by 24 stays unsigned.
uint32_t u32At(const SharedBytes& b, std::size_t at) {
    return b.data()[at] | b.data()[at + 1] << 8 | b.data()[at + 2] << 16 |
           uint32_t{b.data()[at + 3]} << 24;
}

uint16_t u16At(const SharedBytes& b, std::size_t at) {
    return static_cast<uint16_t>(b.data()[at] | b.data()[at + 1] << 8);
}

// When execute gives no answer the expectation fails and an empty Answer comes back, so the
// caller's own checks fail too instead of crashing.
Answer run(CameraModel& cam, Operation o) {
    auto a = cam.execute(std::move(o));
    EXPECT_TRUE(a.has_value());
    return a.value_or(Answer{});
}

class OpenCamera : public ::testing::Test {
  protected:
    // ASSERT stops the test here if the session could not be opened.
    void SetUp() override {
        ASSERT_EQ(run(cam, request(op::OpenSession, {1})).responseCode, rc::OK);
    }
    CameraModel cam;
};

// GetDeviceInfo answers without a session, while session id 0 is refused; the vendor open counts
// as a session, so a plain OpenSession after it is refused.
TEST(CameraModelSession, OperationsNeedASessionAndASecondOpenIsRefused) {
    CameraModel cam;
    EXPECT_EQ(run(cam, request(op::GetStorageIDs)).responseCode, rc::SessionNotOpen);
    EXPECT_EQ(run(cam, request(op::GetDeviceInfo)).responseCode, rc::OK);
    EXPECT_EQ(run(cam, request(op::OpenSession, {0})).responseCode, rc::InvalidParameter);
    EXPECT_EQ(run(cam, request(op::VendorOpenSession, {1, 1})).responseCode, rc::OK);
    EXPECT_EQ(run(cam, request(op::OpenSession, {1})).responseCode, rc::SessionAlreadyOpen);
    EXPECT_EQ(run(cam, request(op::CloseSession)).responseCode, rc::OK);
    EXPECT_FALSE(cam.sessionOpen());
}

TEST_F(OpenCamera, PhasedConnectRunsInOrder) {
    // Phase 2 before phase 1 is refused and leaves no trace, since only 1, 2, 3 are recorded
    // afterwards.
    EXPECT_EQ(run(cam, request(op::VendorConnect, {2, 0, 0})).responseCode, rc::InvalidParameter);
    for (uint32_t phase : {1u, 2u, 3u}) {
        EXPECT_EQ(run(cam, request(op::VendorConnect, {phase, 0, 0})).responseCode, rc::OK);
    }
    EXPECT_EQ(cam.connectPhases(), (std::vector<uint32_t>{1, 2, 3}));
}

TEST_F(OpenCamera, DeviceInfoCarriesIdentityAndOperationsAtTheirOffsets) {
    Answer a = run(cam, request(op::GetDeviceInfo));
    ASSERT_TRUE(a.hasDataIn);
    EXPECT_EQ(u32At(a.dataIn, 2), cam.identity().vendorExtensionId);
    const uint8_t descUnits = a.dataIn.data()[8];
    ASSERT_GT(descUnits, 0);
    // With descUnits 5 the operation count is read at offset 21 and the first operation code at
    // 25, two bytes per code.
    const std::size_t opsAt = 11 + 2 * descUnits;
    const uint32_t count = u32At(a.dataIn, opsAt);
    std::vector<uint16_t> ops;
    for (uint32_t i = 0; i < count; ++i) {
        ops.push_back(u16At(a.dataIn, opsAt + 4 + 2 * i));
    }
    EXPECT_EQ(ops, CameraModel::servedOperations());
    EXPECT_EQ(run(cam, request(op::GetVendorCodeVersion, {0})).params,
              (std::vector<uint32_t>{310}));
    EXPECT_EQ(u16At(run(cam, request(op::GetExtDeviceInfo, {300, 1})).dataIn, 0), 300);
}

TEST_F(OpenCamera, ObjectsAreServedWholeInPartsAndAsBundle) {
    // Byte i holds i * 7 truncated to 8 bits, so a slice taken from the wrong offset compares
    // unequal.
    Bytes image(5000);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i * 7);
    ObjectInfoFields info;
    info.filename = "IMG_0001.JPG";
    cam.putObject(handle::CapturedImage, {info, SharedBytes(image)});

    EXPECT_EQ(run(cam, request(op::GetObject, {handle::CapturedImage})).dataIn.toVector(), image);
    Answer part = run(cam, request(op::GetPartialObject, {handle::CapturedImage, 100, 50}));
    EXPECT_EQ(part.dataIn.toVector(), Bytes(image.begin() + 100, image.begin() + 150));
    // From offset 4990 only 10 of the 5000 bytes remain, so the request for 64 is cut to 10; an
    // offset past the end (5001) is refused.
    Answer large =
        run(cam, request(op::GetPartialLargeObject, {handle::CapturedImage, 4990, 0, 64}));
    EXPECT_EQ(large.dataIn.size(), 10u);
    EXPECT_EQ(
        run(cam, request(op::GetPartialObject, {handle::CapturedImage, 5001, 1})).responseCode,
        rc::InvalidParameter);

    Answer infoAnswer = run(cam, request(op::GetObjectInfo, {handle::CapturedImage}));
    EXPECT_EQ(u16At(infoAnswer.dataIn, 4), 0x3801);
    EXPECT_EQ(u32At(infoAnswer.dataIn, 8), 5000u);
    EXPECT_EQ(infoAnswer.dataIn.data()[52], 13);  // 12 characters and the terminating zero

    Answer bundle = run(cam, request(op::GetObject, {handle::ImageAndInfo}));
    // The bundle opens with the image's offset and size, then at byte 8 the offset of an info
    // block whose own field at 8 repeats the size, 5000.
    const uint32_t imageAt = u32At(bundle.dataIn, 0), imageSize = u32At(bundle.dataIn, 4);
    ASSERT_EQ(imageSize, 5000u);
    EXPECT_EQ(bundle.dataIn.slice(imageAt, imageSize).toVector(), image);
    EXPECT_EQ(u32At(bundle.dataIn, u32At(bundle.dataIn, 8) + 8), 5000u);
}

TEST_F(OpenCamera, MissingObjectsAnswerWithTheirCodes) {
    // With no live-view frame set the answer is AccessDenied, with no captured image the bundle
    // handle is unknown, and so is handle 42.
    EXPECT_EQ(run(cam, request(op::GetObject, {handle::LiveView})).responseCode, rc::AccessDenied);
    EXPECT_EQ(run(cam, request(op::GetObject, {handle::ImageAndInfo})).responseCode,
              rc::InvalidObjectHandle);
    EXPECT_EQ(run(cam, request(op::GetObjectInfo, {42})).responseCode, rc::InvalidObjectHandle);
    cam.setLiveView(Bytes(300, 0xAB));
    EXPECT_EQ(run(cam, request(op::GetObject, {handle::LiveView})).dataIn.size(), 300u);
}

TEST_F(OpenCamera, WritesAreStoredAndRecorded) {
    EXPECT_EQ(run(cam, write(op::SetProperty, {0x5007}, {1, 2})).responseCode, rc::OK);
    EXPECT_EQ(cam.property(0x5007), (Bytes{1, 2}));
    Answer all = run(cam, request(op::GetAllProperties));
    // One property: count 1 in four bytes, code 0x5007 as 07 50, length 2 in two bytes, then the
    // stored bytes 1 and 2.
    EXPECT_EQ(all.dataIn.toVector(), (Bytes{1, 0, 0, 0, 0x07, 0x50, 2, 0, 1, 2}));

    EXPECT_EQ(run(cam, write(op::SendObject, {handle::SetupFile}, Bytes(5000, 9))).responseCode,
              rc::OK);
    EXPECT_EQ(cam.objectData(handle::SetupFile), Bytes(5000, 9));
    // The model records the last operation of each code with its outgoing data.
    auto last = cam.lastOperation(op::SendObject);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->dataOut.size(), 5000u);
    EXPECT_EQ(run(cam, request(op::SetContentsTransferMode, {2, 1, 0})).responseCode, rc::OK);
    EXPECT_EQ(cam.contentsTransferMode(), 1u);
    EXPECT_EQ(run(cam, write(op::ControlMonitoring, {1}, {0})).params,
              (std::vector<uint32_t>{1, 0}));
}

TEST_F(OpenCamera, InjectedResponsesReplaceTheAnswerForTheirCount) {
    struct Row {
        uint16_t injectFor, code, sent;
        uint16_t expected;
    };
    // An injection for one code leaves other codes alone (row 2); code 0 takes the next operation
    // whatever it is (row 3).
    const Row rows[] = {
        {op::GetStorageIDs, rc::DeviceBusy, op::GetStorageIDs, rc::DeviceBusy},
        {op::GetStorageIDs, rc::DeviceBusy, op::GetObjectHandles, rc::OK},
        {0, rc::AccessDenied, op::GetDeviceInfo, rc::AccessDenied},
        {op::UploadData, rc::VendorA105, op::UploadData, rc::VendorA105},
    };
    for (const Row& r : rows) {
        cam.injectResponse(r.injectFor, r.code, {7});
        Answer a = run(cam, r.sent == op::UploadData ? write(r.sent, {1}, {1})
                                                     : request(r.sent, {0xFFFFFFFF, 0, 0}));
        EXPECT_EQ(a.responseCode, r.expected) << std::hex << r.sent;
        // Runs the injected code once more, so an injection not yet taken (row 2) cannot reach the
        // next row.
        run(cam, request(r.injectFor == 0 ? op::GetDeviceInfo : r.injectFor));  // drain
    }
    // Count 2 replaces two answers; the third is the normal OK.
    cam.injectResponse(op::GetLensInfo, rc::DeviceBusy, {}, 2);
    EXPECT_EQ(run(cam, request(op::GetLensInfo)).responseCode, rc::DeviceBusy);
    EXPECT_EQ(run(cam, request(op::GetLensInfo)).responseCode, rc::DeviceBusy);
    EXPECT_EQ(run(cam, request(op::GetLensInfo)).responseCode, rc::OK);
}

TEST_F(OpenCamera, FaultsAreTakenOncePerInjectionAndSilenceOrUnplugAnswerNothing) {
    // The fault for GetObject is taken twice, the one for code 0 by the first operation that asks;
    // with none left takeFault gives FaultKind::None.
    cam.injectFault(op::GetObject, {FaultKind::Stall, Phase::DataIn, 0}, 2);
    cam.injectFault(0, {FaultKind::ZeroLengthPackets, Phase::Response, 3});
    EXPECT_EQ(cam.takeFault(op::GetStorageIDs).kind, FaultKind::ZeroLengthPackets);
    EXPECT_EQ(cam.takeFault(op::GetStorageIDs).kind, FaultKind::None);
    EXPECT_EQ(cam.takeFault(op::GetObject).kind, FaultKind::Stall);
    EXPECT_EQ(cam.takeFault(op::GetObject).phase, Phase::DataIn);
    EXPECT_EQ(cam.takeFault(op::GetObject).kind, FaultKind::None);

    // Neither a silent nor an unplugged model answers or counts the operation, and unplugging also
    // ends the session.
    const std::size_t before = cam.operationCount();
    cam.setSilent(true);
    EXPECT_FALSE(cam.execute(request(op::GetStorageIDs)));
    cam.setSilent(false);
    cam.unplug();
    EXPECT_FALSE(cam.execute(request(op::GetStorageIDs)));
    EXPECT_FALSE(cam.sessionOpen());
    EXPECT_EQ(cam.operationCount(), before);
}

TEST_F(OpenCamera, EventsQueueAndArriveWithTheirOperation) {
    // The event stays hidden until a GetObject runs; the answer to that GetObject is not checked,
    // only that it came.
    cam.queueEventOnOperation(op::GetObject, {evt::ObjectAdded, 5, {0x1234}});
    EXPECT_FALSE(cam.hasEvent());
    run(cam, request(op::GetObject, {1}));
    auto e = cam.takeEvent();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code, evt::ObjectAdded);
    EXPECT_EQ(e->params, (std::vector<uint32_t>{0x1234}));
    EXPECT_FALSE(cam.takeEvent());
}

}  // namespace
}  // namespace tamor::camsim
