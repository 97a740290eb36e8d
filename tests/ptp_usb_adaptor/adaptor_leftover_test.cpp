// What a transaction with a lying camera leaves on the pipe never becomes a later call's answer:
// after such a GetImage, the next operation returns its own data, or a code, but never the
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

struct Lie {
    const char* name;
    camsim::Fault fault;
    uint32_t first;  // GetImage's own result
    // Whether a later call can still succeed: a lie that ends in a time-out leaves the device
    // taken as gone.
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

TEST_F(UsbAdaptorLeftoverTest, ALaterCallNeverAnswersWithAnEarlierGetImagesBytes) {
    const Lie lies[] = {
        {"stale responses beyond the limit before the data",
         {FaultKind::StaleResponse, Phase::DataIn, kSkipLimit + 6},
         0x8709,
         true},
        {"stale responses beyond the limit before the response",
         {FaultKind::StaleResponse, Phase::Response, kSkipLimit + 6},
         0x8709,
         true},
        {"a data phase cut short", {FaultKind::ShortData, Phase::DataIn, 500}, 0x8709, false},
        {"four stray responses", {FaultKind::StaleResponse, Phase::DataIn, 4}, 0, true},
        {"a container shorter than its header",
         {FaultKind::UndersizedLength, Phase::DataIn, 0},
         0x8709,
         true},
        {"100,000 bytes beyond the data",
         {FaultKind::SurplusData, Phase::DataIn, 100000},
         0x8709,
         true},
        {"100 zero-length packets",
         {FaultKind::ZeroLengthPackets, Phase::DataIn, 100},
         0x8709,
         false},
    };
    // An image longer than one read, so that a container cut or mislabelled has a rest.
    StockContent content;
    content.capturedImage = Pattern(3000, 1);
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
    for (const Lie& lie : lies) {
        for (const Later& later : laters) {
            SCOPED_TRACE(testing::Message() << lie.name << ", then " << later.name);
            fakeusb::resetBus();
            camera = Plug("SN-0001", 0x0100, "QX-1", {}, &cameraDevice);
            Stock(*camera, content);
            uint32_t first = 0xFFFF;
            uint32_t result = 0xFFFF;
            Bytes block;
            const auto report = Session([&](IDeviceConnection& c) {
                uint32_t property[] = {0xD2C1};
                ASSERT_EQ(c.SetProperty(property, 1, MdDataType_UInt32, 0x11223344), 0u);
                camera->injectFault(op::GetObject, lie.fault);
                Bytes ignored;
                first = ReadObject(c, ignored, false);
                camsim::StoredObject next;
                next.info.filename = "IMG_0002.JPG";
                next.data = camsim::SharedBytes(newImage);
                camera->putObject(camsim::handle::CapturedImage, std::move(next));
                result = later.run(c, block);
            });
            EXPECT_TRUE(report.connected);
            EXPECT_EQ(first, lie.first);
            EXPECT_FALSE(StartsWith(block, content.capturedImage))
                << "the earlier GetImage's bytes";
            if (lie.laterSucceeds) {
                EXPECT_EQ(result, 0u);
                EXPECT_TRUE(block == Padded(later.own)) << "not the call's own data";
            } else {
                EXPECT_EQ(result, later.failure);
                EXPECT_EQ(block, Bytes(kBlock, kUntouched)) << "a failed call wrote the block";
            }
        }
    }
}

}  // namespace
}  // namespace usb_adaptor_test
