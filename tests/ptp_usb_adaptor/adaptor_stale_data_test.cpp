// Another transaction's data container ahead of the camera's real answer, announcing more than
// its transmission carried; and a phase that fails on a read of exactly 1,024 bytes before the
// camera goes quiet. A call returns its own data or a code, never success without its data; a
// failure costs no wait of a whole phase time-out and leaves later calls working. The plug-in
// under test counts its phase deadlines on the stand-in bus's virtual clock.

#include "tests/ptp_usb_adaptor/usb_adaptor_fixture.h"

namespace usb_adaptor_test {
namespace {

using namespace qalo_mandek;
namespace op = camsim::op;
using camsim::FaultKind;
using camsim::Phase;

using UsbAdaptorStaleDataTest = UsbAdaptorTest;

// A phase's time-out on the bus's clock; no call here may wait that long.
constexpr uint64_t kPhaseTimeOutMs = 300000;
constexpr uint16_t kDataType = 2;
constexpr uint16_t kUnknownType = 5;

// `length` bytes of a container as the camera sends them: the header, then bytes that are no
// header of any known type.
Bytes Container(uint32_t length, uint16_t type, uint16_t code, uint32_t tid, size_t sent) {
    camsim::LeWriter header;
    header.u32(length).u16(type).u16(code).u32(tid);
    Bytes bytes = header.take();
    bytes.resize(sent, 0xEE);
    return bytes;
}

// The id the plug-in gives its next transaction.
uint32_t NextTransactionId(const camsim::CameraModel& model) {
    return model.lastOperation()->transactionId + 1;
}

void PutObject(camsim::CameraModel& model, uint32_t handle, const Bytes& data) {
    camsim::StoredObject object;
    object.data = camsim::SharedBytes(data);
    model.putObject(handle, std::move(object));
}

// Every later call returns its own data, round after round.
void ExpectLaterCallsWork(IDeviceConnection& c, const std::vector<Later>& laters, int rounds) {
    for (int round = 0; round < rounds; ++round) {
        for (const Later& later : laters) {
            SCOPED_TRACE(testing::Message() << "later call " << later.name << ", round " << round);
            Bytes block;
            EXPECT_EQ(later.run(c, block), 0u);
            EXPECT_TRUE(block == Padded(later.own)) << "not the call's own data";
        }
    }
}

// One data container of another transaction comes first, announcing more than its transmission
// carries (a short one, or whole packets with or without the zero-length packet that ends them).
// The call skips it only as far as that transmission went, never into the transmission that
// begins with its own data container, and returns its own object, byte for byte.
TEST_F(UsbAdaptorStaleDataTest, AStaleContainerCutShortNeverTakesTheCallsData) {
    struct Row {
        const char* name;
        uint32_t announced;
        size_t sent;        // one transmission
        bool unterminated;  // no zero-length packet after its last whole packet
        size_t image;       // the call's own object
    };
    // A transmission that fills the first read, then the 1 MiB reads of the skip, exactly.
    constexpr size_t kSkipReadsFilled = 1024 + (1u << 20);
    const Row rows[] = {
        {"200 announced, 100 sent", 200, 100, false, 100},
        {"1,000 announced, 600 sent", 1000, 600, false, 1000},
        {"1,100 announced, 1,024 sent", 1100, 1024, false, 1012},
        {"1,536 announced, 1,024 sent", 1536, 1024, false, 100000},
        {"0xFFFFFFFF announced, 1,024 sent", 0xFFFFFFFF, 1024, false, 5000},
        {"0xFFFFFFFF announced, 300 sent", 0xFFFFFFFF, 300, false, 100000},
        {"4,000 announced, 2,048 sent", 4000, 2048, false, 700},
        {"2,048 announced, 1,024 sent", 2048, 1024, false, 100},
        {"2,048 announced, 1,024 sent", 2048, 1024, false, 1000},
        {"2,048 announced, 1,024 sent, no zero-length packet", 2048, 1024, true, 100},
        {"2,048 announced, 1,024 sent, no zero-length packet", 2048, 1024, true, 1000},
        {"2,048 announced, 1,024 sent, no zero-length packet", 2048, 1024, true, 1012},
        {"2,048 announced, 1,024 sent, no zero-length packet", 2048, 1024, true, 100000},
        {"1,536 announced, 1,024 sent, no zero-length packet", 1536, 1024, true, 500},
        {"1,536 announced, 1,024 sent, no zero-length packet", 1536, 1024, true, 3000},
        {"100,000 announced, 1,024 sent, no zero-length packet", 100000, 1024, true, 1000},
        {"100,000 announced, 1,024 sent, no zero-length packet", 100000, 1024, true, 200000},
        {"0xFFFFFFFF announced, 1,024 sent, no zero-length packet", 0xFFFFFFFF, 1024, true, 5000},
        {"0xFFFFFFFF announced, 1 MiB + 1,024 sent, no zero-length packet", 0xFFFFFFFF,
         kSkipReadsFilled, true, 5000},
        {"4,000 announced, 2,048 sent, no zero-length packet", 4000, 2048, true, 700},
        {"2,048 announced, 1,536 sent, no zero-length packet", 2048, 1536, true, 100},
        {"2,048 announced, 1,536 sent, no zero-length packet", 2048, 1536, true, 1000},
        {"2,048 announced, 1,536 sent, no zero-length packet", 2048, 1536, true, 100000},
        {"100,000 announced, 2,560 sent, no zero-length packet", 100000, 2560, true, 5000},
    };
    for (const Row& row : rows) {
        for (const bool liveView : {false, true}) {
            SCOPED_TRACE(testing::Message() << row.name << ", image of " << row.image << " bytes, "
                                            << (liveView ? "GetLiveViewImage" : "GetImage"));
            fakeusb::resetBus();
            camera = Plug("SN-0001", 0x0100, "QX-1", {}, &cameraDevice);
            const StockContent stock;
            Stock(*camera, stock);
            const Bytes image = Pattern(row.image, 3);
            PutObject(*camera, liveView ? camsim::handle::LiveView : camsim::handle::CapturedImage,
                      image);
            const Bytes newImage = Pattern(700, 9);
            const auto size = static_cast<uint32_t>(row.image + kBlock);
            uint32_t result = 0xFFFF;
            uint32_t received = 0;
            uint64_t spentMs = 0;
            Bytes block;
            const auto report = Session([&](IDeviceConnection& c) {
                ASSERT_EQ(SetLaterProperty(c), 0u);
                const uint32_t other = NextTransactionId(*camera) - 1;
                fakeusb::scriptIn(cameraDevice,
                                  {camsim::SharedBytes(Container(row.announced, kDataType,
                                                                 op::GetObject, other, row.sent)),
                                   0, 0, row.unterminated});
                const uint64_t start = fakeusb::nowMs();
                result = ReadObject(c, block, liveView, size, &received);
                spentMs = fakeusb::nowMs() - start;
                PutObject(*camera, camsim::handle::CapturedImage, newImage);
                PutObject(*camera, camsim::handle::LiveView, stock.liveView);
                ExpectLaterCallsWork(c, LaterCalls(stock, newImage), 1);
            });
            EXPECT_TRUE(report.connected);
            EXPECT_EQ(result, 0u);
            EXPECT_EQ(received, row.image) << "success without the call's own data";
            EXPECT_TRUE(block == Padded(image, size));
            EXPECT_LT(spentMs, kPhaseTimeOutMs);
        }
    }
}

// A phase fails (a container of an unknown type, an own data container announcing less than its
// header, 65 data containers where the response is due) on a last read of exactly 1,024 bytes,
// with or without the zero-length packet that ends such a transmission, or on one of 1,000
// bytes; then the camera sends nothing more for that transaction. The call fails with its code
// at once, and the next calls work.
TEST_F(UsbAdaptorStaleDataTest, APhaseFailingOnAFullReadCostsNeitherTimeNorTheSession) {
    struct Call {
        const char* name;
        uint16_t opcode;
        Phase phase;
        std::function<uint32_t(IDeviceConnection&)> run;
        uint32_t failure;
        // The camera's containers of transaction `tid`, the last one `last` bytes long.
        std::function<std::vector<Bytes>(uint32_t tid, size_t last)> answer;
    };
    auto getImage = [](IDeviceConnection& c) {
        Bytes block;
        return ReadObject(c, block, false);
    };
    auto sendCommond = [](IDeviceConnection& c) {
        uint32_t params[] = {0xD2C1, 1};
        return static_cast<uint32_t>(c.SendCommond(params, 2, MdDataType_UInt32, 0x11223344));
    };
    const Call calls[] = {
        {"GetImage answered by a container of an unknown type", op::GetObject, Phase::DataIn,
         getImage, 0x8709,
         [](uint32_t tid, size_t last) {
             return std::vector<Bytes>{
                 Container(static_cast<uint32_t>(last), kUnknownType, op::GetObject, tid, last)};
         }},
        {"GetImage answered by a data container announcing 8 bytes", op::GetObject, Phase::DataIn,
         getImage, 0x8709,
         [](uint32_t tid, size_t last) {
             return std::vector<Bytes>{Container(8, kDataType, op::GetObject, tid, last)};
         }},
        {"SendCommond answered by 65 data containers", op::SendCommand, Phase::Response,
         sendCommond, 0x870B,
         [](uint32_t tid, size_t last) {
             std::vector<Bytes> containers(kSkipLimit,
                                           Container(12, kDataType, op::SendCommand, tid, 12));
             containers.push_back(
                 Container(static_cast<uint32_t>(last), kDataType, op::SendCommand, tid, last));
             return containers;
         }},
    };
    struct Ending {
        const char* name;
        size_t last;
        bool unterminated;
    };
    const Ending endings[] = {
        {"1,024 bytes and a zero-length packet", 1024, false},
        {"1,024 bytes and no zero-length packet", 1024, true},
        {"1,000 bytes", 1000, false},
    };
    StockContent content;
    const Bytes newImage = Pattern(700, 9);
    for (const Call& call : calls) {
        for (const Ending& ending : endings) {
            SCOPED_TRACE(testing::Message() << call.name << ", the last of " << ending.name);
            fakeusb::resetBus();
            camera = Plug("SN-0001", 0x0100, "QX-1", {}, &cameraDevice);
            Stock(*camera, content);
            uint32_t result = 0;
            uint64_t spentMs = 0;
            const auto report = Session([&](IDeviceConnection& c) {
                ASSERT_EQ(SetLaterProperty(c), 0u);
                for (const Bytes& bytes : call.answer(NextTransactionId(*camera), ending.last)) {
                    fakeusb::scriptIn(cameraDevice,
                                      {camsim::SharedBytes(bytes), 0, 0, ending.unterminated});
                }
                camera->injectFault(call.opcode, {FaultKind::Unanswered, call.phase});
                const uint64_t start = fakeusb::nowMs();
                result = call.run(c);
                spentMs = fakeusb::nowMs() - start;
                PutObject(*camera, camsim::handle::CapturedImage, newImage);
                ExpectLaterCallsWork(c, LaterCalls(content, newImage), 4);
            });
            EXPECT_TRUE(report.connected);
            EXPECT_EQ(result, call.failure);
            EXPECT_LT(spentMs, kPhaseTimeOutMs) << "waited out the phase's time-out";
        }
    }
}

}  // namespace
}  // namespace usb_adaptor_test
