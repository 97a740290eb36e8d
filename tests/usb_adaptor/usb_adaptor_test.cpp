// libOv_PTP_USB.so through the test host only: names, enumeration of two simulated cameras,
// Connect and its failures as Result codes, operations as what the camera saw and what the
// host got, events, ReleaseConnection.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "testpeers/adaptor_host/AdaptorHost.h"
#include "testpeers/camera_model/camera_model.h"
#include "testpeers/fake_libusb/fake_usb_control.h"

namespace {

using namespace qalo_mandek;
namespace camsim = tamor::camsim;
namespace fakeusb = tamor::fakeusb;
namespace op = camsim::op;
namespace rc = camsim::rc;

constexpr uint16_t kMakerVendorId = 0xFAD0;

// Builds a repeatable byte run so a received image can be compared byte for byte. The i >> 10 term
// adds one every 1024 bytes, so a block misplaced by 1024 bytes no longer matches. With seed 3,
// byte 0 is 3 and byte 1 is 16.
std::vector<uint8_t> pattern(std::size_t n, uint8_t seed) {
    std::vector<uint8_t> b(n);
    for (std::size_t i = 0; i < n; ++i) {
        b[i] = static_cast<uint8_t>(i * 13 + (i >> 10) + seed);
    }
    return b;
}

class UsbAdaptor : public ::testing::Test {
  protected:
    void SetUp() override {
        fakeusb::resetBus();
        std::string error;
        adaptor = adaptor_host::AdaptorLibrary::Load(OV_PTP_USB_PATH, &error);
        // ASSERT stops SetUp on failure, so no test body runs without a loaded library, and the
        // text Load wrote into error is printed with it.
        ASSERT_TRUE(adaptor) << error;
        ASSERT_EQ(adaptor->Init(), 1);
        // Plug order sets enumeration order: index 0 is SN-A with product 0x0101, and index 1 is
        // SN-B with 0x0102.
        first = plug("SN-A", "QX-1", 0x0101);
        second = plug("SN-B", "QX-2", 0x0102);
    }
    void TearDown() override {
        // The connection is returned before the list and the library, because both go back through
        // adaptor, and adaptor.reset() destroys the host object.
        if (connection != nullptr) {
            EXPECT_EQ(adaptor->ReleaseConnection(&connection), 1);
        }
        releaseList();
        EXPECT_EQ(adaptor->Release(), 1);
        adaptor.reset();
        // The counters are read only after Release, so every context, device handle and transfer
        // the adaptor made must have been given back by then.
        const fakeusb::Counters c = fakeusb::counters();
        EXPECT_EQ(c.contexts, 0);
        EXPECT_EQ(c.openHandles, 0);
        EXPECT_EQ(c.transfersAllocated, 0);
        fakeusb::resetBus();
    }
    // Keeps the bus id in ids so a test can unplug this camera later, and returns the model so the
    // test can script its answers.
    std::shared_ptr<camsim::CameraModel> plug(const std::string& serial, const std::string& model,
                                              uint16_t pid) {
        camsim::CameraIdentity id;
        id.serialNumber = serial;
        id.model = model;
        auto m = std::make_shared<camsim::CameraModel>(id);
        fakeusb::UsbIdentity usb;
        usb.vendorId = kMakerVendorId;
        usb.productId = pid;
        ids.push_back(fakeusb::plugCamera(m, usb));
        return m;
    }
    int32_t enumerate() {
        // The previous list is released first, while count still holds the number it was
        // enumerated with.
        releaseList();
        count = adaptor->EnumCameraObjects(&list, 1, 0);
        return count;
    }
    void releaseList() {
        if (list != nullptr) {
            // ReleaseEnum is given the same count that the enumeration returned; list is cleared
            // so a second call does nothing.
            EXPECT_EQ(adaptor->ReleaseEnum(list, static_cast<uint32_t>(count)), 1);
            list = nullptr;
        }
    }
    IDeviceConnection* connect(int index, uint32_t mode = 0) {
        info = {};
        // Result is preset to a value no test expects, so a Connect that never writes Result fails
        // the check. Connect receives the address of infoPtr, and info stays a member so tests can
        // read it afterwards.
        info.Result = 0x7FFF;
        infoPtr = &info;
        return adaptor->Connect(&list[index], &core, &infoPtr, mode);
    }

    std::unique_ptr<adaptor_host::AdaptorLibrary> adaptor;
    std::shared_ptr<camsim::CameraModel> first, second;
    std::vector<fakeusb::DeviceId> ids;
    CameraObjectInfo* list = nullptr;
    int32_t count = 0;
    MdCoreInfo core{nullptr, 0, {}};
    ConnectionInfo info{};
    ConnectionInfo* infoPtr = nullptr;
    IDeviceConnection* connection = nullptr;
};

TEST_F(UsbAdaptor, NamesIntoShortBuffers) {
    char buffer[16];
    // A room of 3 yields "US": the name is cut to two characters plus the terminator. Zero room or
    // a null buffer returns 0.
    EXPECT_EQ(adaptor->GetConnectionTypeName(buffer, 3), 1);
    EXPECT_STREQ(buffer, "US");
    EXPECT_EQ(adaptor->GetAdaptorName(buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "Ov_PTP_USB");
    EXPECT_EQ(adaptor->GetAdaptorName(nullptr, 5), 0);
    EXPECT_EQ(adaptor->GetConnectionTypeName(buffer, 0), 0);
    EXPECT_EQ(adaptor->CancelConnection(false, nullptr), 1);
}

TEST_F(UsbAdaptor, TwoCamerasAreEnumeratedWithTheirOwnIdentity) {
    ASSERT_EQ(enumerate(), 2);
    const char* serials[] = {"SN-A", "SN-B"};
    const char* models[] = {"QX-1", "QX-2"};
    for (int i = 0; i < 2; ++i) {
        EXPECT_STREQ(list[i].ConnectionTypeName, "USB");
        EXPECT_STREQ(list[i].AdaptorName, "Ov_PTP_USB");
        EXPECT_STREQ(list[i].Model, models[i]);
        EXPECT_EQ(list[i].UsbPid, 0x0101 + i);
        EXPECT_EQ(list[i].IdType, 0u);
        // IdSize 5 is the four characters of the serial plus its terminator, which is why IdMemory
        // can be compared as a C string.
        EXPECT_EQ(list[i].IdSize, 5u);
        EXPECT_STREQ(reinterpret_cast<const char*>(list[i].IdMemory), serials[i]);
        EXPECT_EQ(list[i].Name[0], 0);
    }
    fakeusb::resetBus();
    // After the bus is emptied, 0x1 serves as a sentinel: enumeration returns 0 and must leave the
    // out pointer exactly as it was.
    CameraObjectInfo* none = reinterpret_cast<CameraObjectInfo*>(0x1);
    EXPECT_EQ(adaptor->EnumCameraObjects(&none, 1, 0), 0);
    EXPECT_EQ(none, reinterpret_cast<CameraObjectInfo*>(0x1));  // not written
}

TEST_F(UsbAdaptor, ConnectFailuresReportTheirResult) {
    struct Row {
        const char* name;
        std::function<void()> arrange;
        int32_t result;
    };
    const Row rows[] = {
        {"camera gone", [this] { fakeusb::unplug(ids[1]); }, 0x8703},
        {"open refused", [this] { second->injectResponse(op::OpenSession, rc::GeneralError); },
         0x870A},
        {"session already open",
         [this] { second->injectResponse(op::OpenSession, rc::SessionAlreadyOpen); }, 0x8210},
        {"phase refused",
         [this] { second->injectResponse(op::VendorConnect, rc::DeviceBusy, {}, 1); }, 0x870A},
        {"version unreadable while answering",
         [this] { second->injectResponse(op::GetExtDeviceInfo, rc::GeneralError); }, 0x8702},
        {"version unreadable, camera gone",
         [this] {
             // The camera vanishes as the version request is sent, giving 0x8207 where an answered
             // error gives 0x8702.
             second->injectFault(op::GetExtDeviceInfo,
                                 {camsim::FaultKind::Unplug, camsim::Phase::Command, 0});
         },
         0x8207},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row rebuilds the bus and both cameras, so one row's injected answer or unplug
        // cannot carry into the next. Only camera index 1 is connected.
        fakeusb::resetBus();
        ids.clear();
        first = plug("SN-A", "QX-1", 0x0101);
        second = plug("SN-B", "QX-2", 0x0102);
        ASSERT_EQ(enumerate(), 2);
        row.arrange();
        EXPECT_EQ(connect(1), nullptr);
        EXPECT_EQ(info.Result, row.result);
    }
    // Result is zeroed so 0x8701 shows that Connect wrote through infoPtr, which still points at
    // info, even though the record pointer is null.
    info.Result = 0;
    EXPECT_EQ(adaptor->Connect(nullptr, &core, &infoPtr, 0), nullptr);
    EXPECT_EQ(info.Result, 0x8701);
}

TEST_F(UsbAdaptor, SessionOnTheSecondCameraMovesImagesByteExact) {
    ASSERT_EQ(enumerate(), 2);
    connection = connect(1);
    ASSERT_NE(connection, nullptr);
    releaseList();  // the connection keeps its own copy of what it needs
    EXPECT_TRUE(second->sessionOpen());
    EXPECT_FALSE(first->sessionOpen());

    adaptor_host::EventRecorder events;
    connection->SetEventHandler(&events, adaptor_host::EventRecorder::Handler);
    // The event fires when the camera serves GetObject, so it arrives in the middle of an image
    // transfer.
    second->queueEventOnOperation(op::GetObject, {camsim::evt::CaptureComplete, 7, {1, 2}});

    for (std::size_t size : {0u, 1u, 1u << 20, 64u << 20}) {
        SCOPED_TRACE(size);
        camsim::ObjectInfoFields infoFields;
        infoFields.filename = "IMG_0002.JPG";
        second->putObject(camsim::handle::CapturedImage,
                          {infoFields, camsim::SharedBytes(pattern(size, 3))});
        const uint32_t room =
            static_cast<uint32_t>(size + 4096);  // the bundle holds the ObjectInfo too
        // The first field is the read offset and the second the room in Data; the received length
        // starts at 0.
        ImageDataBlock block{0, room, static_cast<uint8_t*>(std::malloc(room)), 0, {}};
        ASSERT_EQ(connection->GetImage(&block), 0u);
        EXPECT_EQ(block.PTPRecvLength, size);
        EXPECT_TRUE(std::equal(block.Data, block.Data + size, pattern(size, 3).begin()));
        ImageInfo imageInfo{};
        ImageInfo* infoOut = &imageInfo;
        // The three smaller sizes also go through GetImageAndInfo; the 64 MiB case goes through
        // GetImage alone.
        if (size <= (1u << 20)) {
            ASSERT_EQ(connection->GetImageAndInfo(&block, &infoOut), 0u);
            EXPECT_EQ(block.Size, size);
            EXPECT_TRUE(std::equal(block.Data, block.Data + size, pattern(size, 3).begin()));
            EXPECT_EQ(imageInfo.CompressedSize, size);
            EXPECT_EQ(std::string(imageInfo.FileName), "IMG_0002.JPG");
        }
        std::free(block.Data);
    }
    ASSERT_FALSE(events.Events().empty());
    // The event was queued once with parameters {1, 2}, and param2 carries the second of them.
    EXPECT_EQ(events.Events()[0].code, camsim::evt::CaptureComplete);
    EXPECT_EQ(events.Events()[0].param2, 2u);

    // An AccessDenied answer to the live-view read maps to 0x8710, while DeviceBusy on
    // GetStorageIDs maps to the read failure 0x8702, not to a busy code.
    second->injectResponse(op::GetObject, rc::AccessDenied);
    ImageDataBlock live{0, 16, static_cast<uint8_t*>(std::malloc(16)), 0, {}};
    EXPECT_EQ(connection->GetLiveViewImage(&live), 0x8710u);
    second->injectResponse(op::GetStorageIDs, rc::DeviceBusy);
    uint8_t ids16[16];
    EXPECT_EQ(connection->GetStorageIDs(sizeof ids16, ids16), 0x8702u);
    std::free(live.Data);

    // ReleaseConnection nulls the caller's pointer. A second call on the null pointer returns 0,
    // and the camera's session is closed by the first call.
    EXPECT_EQ(adaptor->ReleaseConnection(&connection), 1);
    EXPECT_EQ(connection, nullptr);
    EXPECT_EQ(adaptor->ReleaseConnection(&connection), 0);
    EXPECT_FALSE(second->sessionOpen());
}

}  // namespace
