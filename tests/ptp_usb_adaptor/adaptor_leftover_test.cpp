// What a transaction with a lying camera leaves on the pipe never becomes a later call's answer:
// after such a GetImage, the next operation returns its own data, or a code, but never the
// image's bytes.

#include "tests/ptp_usb_adaptor/usb_adaptor_fixture.h"

namespace usb_adaptor_test {
namespace {

using namespace qalo_mandek;
namespace op = camsim::op;
using camsim::FaultKind;
using camsim::Phase;

using UsbAdaptorLeftoverTest = UsbAdaptorTest;

struct Lie {
    const char* name;
    camsim::Fault fault;
    uint32_t first;  // GetImage's own result
    // Whether a later call can still succeed: a lie that ends in a time-out leaves the device
    // taken as gone.
    bool laterSucceeds;
};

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
    for (const Lie& lie : lies) {
        for (const Later& later : LaterCalls(content, newImage)) {
            SCOPED_TRACE(testing::Message() << lie.name << ", then " << later.name);
            fakeusb::resetBus();
            camera = Plug("SN-0001", 0x0100, "QX-1", {}, &cameraDevice);
            Stock(*camera, content);
            uint32_t first = 0xFFFF;
            uint32_t result = 0xFFFF;
            Bytes block;
            const auto report = Session([&](IDeviceConnection& c) {
                ASSERT_EQ(SetLaterProperty(c), 0u);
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
