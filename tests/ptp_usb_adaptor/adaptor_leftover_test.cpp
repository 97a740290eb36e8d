// What a failed transaction leaves on the pipe never becomes a later call's answer: after a
// GetImage that failed, the next operation returns its own data, or a code, but never the
// image's bytes.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tests/ptp_usb_adaptor/usb_adaptor_fixture.h"

namespace usb_adaptor_test {
namespace {

using namespace qalo_mandek;
namespace op = camsim::op;
using camsim::FaultKind;
using camsim::Phase;

using UsbAdaptorLeftoverTest = UsbAdaptorTest;

// Containers a phase skips before it gives up.
constexpr int kSkipLimit = 64;
constexpr uint32_t kBlock = 4096;
constexpr uint8_t kUntouched = 0x5A;

struct Failure {
    const char* name;
    camsim::Fault fault;
    // Whether a later call can still succeed: a data phase cut short ends in a time-out, after
    // which the device is taken as gone.
    bool laterSucceeds;
};

struct Later {
    const char* name;
    // Runs the call into a block of kBlock bytes filled with kUntouched and returns its code.
    std::function<uint32_t(IDeviceConnection&, Bytes&)> run;
    Bytes own;         // its data when it succeeds
    uint32_t failure;  // its code once the device is taken as gone
};

uint32_t ReadObject(IDeviceConnection& c, Bytes& out, bool liveView) {
    ImageDataBlock block{0, kBlock, static_cast<uint8_t*>(std::malloc(kBlock)), 0xFFFF, {}};
    std::memset(block.Data, kUntouched, kBlock);
    const uint32_t result = liveView ? c.GetLiveViewImage(&block) : c.GetImage(&block);
    out.assign(block.Data, block.Data + kBlock);
    std::free(block.Data);
    return result;
}

uint32_t ReadProperties(IDeviceConnection& c, Bytes& out) {
    out.assign(kBlock, kUntouched);
    return c.GetProperty(kBlock, out.data());
}

// The bytes a successful call leaves in the host's block: its data, then zeros.
Bytes Padded(const Bytes& data) {
    Bytes block(kBlock, 0);
    std::memcpy(block.data(), data.data(), data.size());
    return block;
}

bool StartsWith(const Bytes& block, const Bytes& image) {
    return block.size() >= image.size() && std::equal(image.begin(), image.end(), block.begin());
}

TEST_F(UsbAdaptorLeftoverTest, ALaterCallNeverAnswersWithAFailedGetImagesBytes) {
    const Failure failures[] = {
        {"stale responses beyond the limit before the data",
         {FaultKind::StaleResponse, Phase::DataIn, kSkipLimit + 6},
         true},
        {"stale responses beyond the limit before the response",
         {FaultKind::StaleResponse, Phase::Response, kSkipLimit + 6},
         true},
        {"a data phase cut short", {FaultKind::ShortData, Phase::DataIn, 500}, false},
    };
    const StockContent content;
    const Bytes newImage = Pattern(700, 9);
    // Property 0xD2C1 = 0x11223344, as the camera lists all properties: count, then code, size
    // and value of each.
    const Bytes properties = {1, 0, 0, 0, 0xC1, 0xD2, 4, 0, 0x44, 0x33, 0x22, 0x11};
    const Later laters[] = {
        {"live view", [](IDeviceConnection& c, Bytes& out) { return ReadObject(c, out, true); },
         content.liveView, 0x8709},
        {"property read", ReadProperties, properties, 0x8702},
        {"another GetImage",
         [](IDeviceConnection& c, Bytes& out) { return ReadObject(c, out, false); }, newImage,
         0x8709},
    };
    for (const Failure& failure : failures) {
        for (const Later& later : laters) {
            SCOPED_TRACE(testing::Message() << failure.name << ", then " << later.name);
            fakeusb::resetBus();
            camera = Plug("SN-0001", 0x0100, "QX-1", {}, &cameraDevice);
            Stock(*camera, content);
            uint32_t failed = 0;
            uint32_t result = 0xFFFF;
            Bytes block;
            const auto report = Session([&](IDeviceConnection& c) {
                uint32_t property[] = {0xD2C1};
                ASSERT_EQ(c.SetProperty(property, 1, MdDataType_UInt32, 0x11223344), 0u);
                camera->injectFault(op::GetObject, failure.fault);
                Bytes ignored;
                failed = ReadObject(c, ignored, false);
                camsim::StoredObject next;
                next.info.filename = "IMG_0002.JPG";
                next.data = camsim::SharedBytes(newImage);
                camera->putObject(camsim::handle::CapturedImage, std::move(next));
                result = later.run(c, block);
            });
            ASSERT_TRUE(report.connected);
            EXPECT_EQ(failed, 0x8709u);
            EXPECT_FALSE(StartsWith(block, content.capturedImage)) << "the failed GetImage's bytes";
            if (failure.laterSucceeds) {
                ASSERT_EQ(result, 0u);
                EXPECT_EQ(Hex(block), Hex(Padded(later.own)));
            } else {
                EXPECT_EQ(result, later.failure);
                EXPECT_EQ(block, Bytes(kBlock, kUntouched)) << "a failed call wrote the block";
            }
        }
    }
}

}  // namespace
}  // namespace usb_adaptor_test
