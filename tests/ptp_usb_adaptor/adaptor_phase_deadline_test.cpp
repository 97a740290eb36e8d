// Cameras that send containers where they do not belong: a phase waits one time-out in all,
// however many strays come, and never takes another transaction's response as its own. The
// plug-in under test counts its phase deadlines on the stand-in bus's virtual clock, on which the
// camera's strays trickle in.

#include <cstdlib>
#include <cstring>

#include "tests/ptp_usb_adaptor/usb_adaptor_fixture.h"

namespace usb_adaptor_test {
namespace {

using namespace qalo_mandek;
namespace op = camsim::op;
using camsim::FaultKind;
using camsim::Phase;

using UsbAdaptorPhaseDeadlineTest = UsbAdaptorTest;

struct Call {
    const char* name;
    uint16_t opcode;
    Phase phase;
    std::function<uint32_t(IDeviceConnection&)> run;
    uint32_t failure;  // the host's code when the phase gives up
};

uint32_t GetImage(IDeviceConnection& c) {
    ImageDataBlock image{0, 4096, static_cast<uint8_t*>(std::calloc(1, 4096)), 0, {}};
    const uint32_t result = c.GetImage(&image);
    std::free(image.Data);
    return result;
}

uint32_t SendCommond(IDeviceConnection& c) {
    uint32_t params[] = {0xD2C1, 1};
    return c.SendCommond(params, 2, MdDataType_UInt32, 0x11223344);
}

const std::vector<Call>& Calls() {
    static const std::vector<Call> calls = {
        {"GetImage, strays before the data", op::GetObject, Phase::DataIn, GetImage, 0x8709},
        {"GetImage, strays before the response", op::GetObject, Phase::Response, GetImage, 0x8709},
        {"SendCommond, strays before the response", op::SendCommand, Phase::Response, SendCommond,
         0x870B},
    };
    return calls;
}

// A camera trickles another transaction's responses, one every 200 s: each would fit into a
// transfer's own 300 s time-out, so only a deadline for the whole phase ends the call before the
// skip limit. The call fails with the phase's time-out having seen at most the strays that fit
// into one time-out, while the camera still holds more.
TEST_F(UsbAdaptorPhaseDeadlineTest, TrickledStraysShareOnePhaseTimeOut) {
    for (const Call& call : Calls()) {
        SCOPED_TRACE(call.name);
        fakeusb::resetBus();
        camera = Plug("SN-0001", 0x0100, "QX-1", {}, &cameraDevice);
        Stock(*camera);
        uint32_t result = 0;
        fakeusb::Strays strays;
        const auto report = Session([&](IDeviceConnection& c) {
            camera->injectFault(call.opcode,
                                {FaultKind::StrayTrickle, call.phase, 3 * kSkipLimit, 200000});
            result = call.run(c);
            strays = fakeusb::strays(cameraDevice);
        });
        ASSERT_TRUE(report.connected);
        EXPECT_EQ(result, call.failure);
        EXPECT_GE(strays.sent, 1);
        EXPECT_LE(strays.sent, 2) << "each stray restarted the wait";
        EXPECT_GT(strays.pending, 0);
    }
}

// Stale responses ahead of the data or the response: up to the skip limit they are passed over
// and the object arrives; one more and the phase fails, taking none of them for its own answer.
TEST_F(UsbAdaptorPhaseDeadlineTest, StaleResponsesBeyondTheSkipLimitFailThePhase) {
    struct Row {
        Phase phase;
        int stale;
        uint32_t result;
    };
    const Row rows[] = {
        {Phase::DataIn, kSkipLimit, 0},
        {Phase::DataIn, kSkipLimit + 6, 0x8709},
        {Phase::Response, kSkipLimit, 0},
        {Phase::Response, kSkipLimit + 6, 0x8709},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << (row.phase == Phase::DataIn ? "data" : "response")
                                        << " phase, " << row.stale << " stale responses");
        fakeusb::resetBus();
        camera = Plug("SN-0001", 0x0100, "QX-1", {}, &cameraDevice);
        StockContent content;
        Stock(*camera, content);
        uint32_t result = 0xFFFF;
        uint32_t received = 0xFFFF;
        Bytes data;
        fakeusb::Strays strays;
        const auto report = Session([&](IDeviceConnection& c) {
            camera->injectFault(op::GetObject, {FaultKind::StaleResponse, row.phase,
                                                static_cast<uint64_t>(row.stale)});
            ImageDataBlock image{0, 4096, static_cast<uint8_t*>(std::calloc(1, 4096)), 0xFFFF, {}};
            result = c.GetImage(&image);
            received = image.PTPRecvLength;
            data.assign(image.Data, image.Data + content.capturedImage.size());
            std::free(image.Data);
            strays = fakeusb::strays(cameraDevice);
        });
        ASSERT_TRUE(report.connected);
        EXPECT_EQ(result, row.result);
        if (row.result == 0) {
            EXPECT_EQ(received, content.capturedImage.size());
            EXPECT_TRUE(data == content.capturedImage);
            EXPECT_EQ(strays.sent, row.stale);
        } else {
            EXPECT_EQ(received, 0xFFFFu) << "a failed read reports no length";
            EXPECT_EQ(strays.sent, kSkipLimit + 1);
        }
    }
}

}  // namespace
}  // namespace usb_adaptor_test
