// Objects byte-exact at the sizes that matter, the camera's refusals as the host sees them,
// events during a transfer, and the choices of the connection sequence.

#include <cstring>

#include "tests/adaptor_common/syslog_capture.h"
#include "tests/ptp_usb_adaptor/usb_adaptor_fixture.h"

namespace usb_adaptor_test {
namespace {

using namespace qalo_mandek;
namespace op = camsim::op;
namespace rc = camsim::rc;

// One mebibyte, 1,048,576 bytes; the largest size in the loop below, 64 * kMiB = 67,108,864, still
// fits the uint32_t sizes the host API takes.
constexpr uint32_t kMiB = 1024 * 1024;
// Room for the bundle's header and ObjectInfo in front of the image.
constexpr uint32_t kBundleRoom = 4096;

// Allocates a host-side buffer with malloc, for the caller to release with std::free. Every byte
// is set to 0xEE, so a byte the adaptor never wrote can still be seen afterwards. A size of 0 asks
// malloc for one byte so the block gets a real pointer, while the memset of 0 bytes writes
// nothing.
uint8_t* HostBuffer(uint32_t size) {
    auto* data = static_cast<uint8_t*>(std::malloc(size > 0 ? size : 1));
    std::memset(data, 0xEE, size);
    return data;
}

using UsbAdaptorTransfersTest = UsbAdaptorTest;

// Captured image, image-and-info, thumbnail, contents and live view of 0, 1, 1 MiB and 64 MiB
// bytes, each compared byte for byte.
TEST_F(UsbAdaptorTransfersTest, ObjectsArriveByteExactAtEverySize) {
    // Each size runs on a freshly reset bus with a newly plugged camera. The stocked objects of
    // one size therefore never reach the next, and size 0 checks that empty objects still succeed
    // with a length of 0.
    for (const uint32_t size : {0u, 1u, kMiB, 64 * kMiB}) {
        SCOPED_TRACE(size);
        fakeusb::resetBus();
        camera = Plug("SN-0001", 0x0100, "QX-1", {}, &cameraDevice);
        StockContent content;
        // Each object is built from a different second argument to Pattern, and each check below
        // compares against its own content vector.
        content.capturedImage = Pattern(size, 11);
        content.liveView = Pattern(size, 12);
        content.object10 = Pattern(size, 13);
        content.thumbnail10 = Pattern(size, 14);
        Stock(*camera, content);

        // Session runs the lambda on a connected device and returns a report; report.connected is
        // checked once the lambda is done.
        const auto report = Session([&](IDeviceConnection& c) {
            // The second field is Size, the bytes the host offers, and the third is Data. For size
            // 0 the range compared below is empty, so std::equal is true and only the result and
            // PTPRecvLength matter.
            ImageDataBlock image{0, size, HostBuffer(size), 0, {}};
            EXPECT_EQ(c.GetImage(&image), 0u);
            EXPECT_EQ(image.PTPRecvLength, size);
            EXPECT_TRUE(std::equal(image.Data, image.Data + size, content.capturedImage.begin()))
                << "captured image";
            std::free(image.Data);

            // Created with new because the block is handed back through ReleaseImageMemoryBlock,
            // not std::free. Size includes kBundleRoom for the bundle's header and ObjectInfo. For
            // size 1 MiB the host offers 1,048,576 + 4,096 = 1,052,672 bytes.
            auto* bundle = new ImageDataBlock{0, size + kBundleRoom, nullptr, 0, {}};
            bundle->Data = HostBuffer(bundle->Size);
            ImageInfo info{};
            // GetImageAndInfo takes a pointer to an ImageInfo pointer; the fields checked below
            // come back in info itself.
            ImageInfo* infoPointer = &info;
            EXPECT_EQ(c.GetImageAndInfo(bundle, &infoPointer), 0u);
            // On success Size is rewritten from the offered size plus kBundleRoom down to the
            // image's own length. Data is then compared as the image, without the bundle header in
            // front.
            EXPECT_EQ(bundle->Size, size);
            ASSERT_NE(bundle->Data, nullptr);
            EXPECT_TRUE(
                std::equal(bundle->Data, bundle->Data + size, content.capturedImage.begin()))
                << "image-and-info";
            EXPECT_EQ(info.CompressedSize, size);
            EXPECT_EQ(std::string(info.FileName), "IMG_0001.JPG");
            c.ReleaseImageMemoryBlock(bundle);

            // Handle 0x10 is the object stocked as object10 and thumbnail10, and the same handle
            // is used for GetContentsBody below.
            ImageDataBlock thumbnail{0, size, HostBuffer(size), 0, {}};
            // A thumbnail without data is a failure to the host.
            EXPECT_EQ(c.GetThumbnailOrScreennail(0x10, 0xDC01, &thumbnail),
                      size == 0 ? 0x8702u : 0u);
            // Even on the 0x8702 failure at size 0, PTPRecvLength is expected to be 0.
            EXPECT_EQ(thumbnail.PTPRecvLength, size);
            EXPECT_TRUE(
                std::equal(thumbnail.Data, thumbnail.Data + size, content.thumbnail10.begin()))
                << "thumbnail";
            std::free(thumbnail.Data);

            std::vector<uint8_t> contents(size, 0xEE);
            // Starts at 0xFFFF so a call that never writes the received count fails the check
            // below.
            uint32_t received = 0xFFFF;
            EXPECT_EQ(c.GetContentsBody(0x10, 0, size, contents.data(), &received), 0u);
            EXPECT_EQ(received, size);
            EXPECT_TRUE(contents == content.object10) << "contents";

            // Live view is read into a block of exactly the object's size, like the captured
            // image.
            ImageDataBlock live{0, size, HostBuffer(size), 0, {}};
            EXPECT_EQ(c.GetLiveViewImage(&live), 0u);
            EXPECT_EQ(live.PTPRecvLength, size);
            EXPECT_TRUE(std::equal(live.Data, live.Data + size, content.liveView.begin()))
                << "live view";
            std::free(live.Data);
        });
        EXPECT_TRUE(report.connected);
    }
}

// Reads never write past the host's buffer: a camera object larger than the block is cut to it.
TEST_F(UsbAdaptorTransfersTest, ReadsStopAtTheHostsBuffer) {
    // Default content; the checks below compare the first 100 bytes of the captured image and the
    // first 16 bytes of object 0x10.
    StockContent content;
    Stock(*camera, content);
    Session([&](IDeviceConnection& c) {
        // One guard byte behind the 100 the host offers.
        uint8_t* data = HostBuffer(101);
        ImageDataBlock block{0, 100, data, 0, {}};
        EXPECT_EQ(c.GetImage(&block), 0u);
        EXPECT_TRUE(std::equal(data, data + 100, content.capturedImage.begin()));
        // The byte past the offered 100 must still hold HostBuffer's 0xEE filler.
        EXPECT_EQ(data[100], 0xEE);
        std::free(data);

        // Seventeen bytes with 16 offered; index 16 is the guard checked after the call.
        uint8_t buffer[17];
        std::memset(buffer, 0xEE, sizeof buffer);
        uint32_t received = 0;
        EXPECT_EQ(c.GetContentsBody(0x10, 0, 16, buffer, &received), 0u);
        EXPECT_EQ(buffer[16], 0xEE);
    });
}

// The image-and-info bundle is cut to the host's Size: a bundle whose image no longer fits in
// what arrived is refused without touching the block.
TEST_F(UsbAdaptorTransfersTest, ImageAndInfoCutShortIsRefusedAndTheBlockKept) {
    Session([&](IDeviceConnection& c) {
        // The default bundle cut to 600 bytes no longer holds its image. The block is
        // heap-allocated because it is still released through ReleaseImageMemoryBlock afterwards.
        auto* block = new ImageDataBlock{0, 600, HostBuffer(600), 0, {}};
        uint8_t* before = block->Data;
        ImageInfo info{};
        ImageInfo* infoPointer = &info;
        // On the 0x8709 refusal, Size, the Data pointer and the ImageInfo all keep what they held
        // before the call.
        EXPECT_EQ(c.GetImageAndInfo(block, &infoPointer), 0x8709u);
        EXPECT_EQ(block->Size, 600u);
        EXPECT_EQ(block->Data, before);
        EXPECT_EQ(info.FileNameLength, 0);
        c.ReleaseImageMemoryBlock(block);

        ImageDataBlock unused{};
        // A null block, or a null pointer in place of the ImageInfo pointer, is refused with
        // 0x8301.
        EXPECT_EQ(c.GetImageAndInfo(nullptr, &infoPointer), 0x8301u);
        EXPECT_EQ(c.GetImageAndInfo(&unused, nullptr), 0x8301u);
    });
}

// The camera's refusals, as the host sees them. Each row injects one answer for one operation.
TEST_F(UsbAdaptorTransfersTest, RefusalsMapAsTheHostExpects) {
    // One table row: the operation whose answer is replaced, the replacement response code, the
    // host call that reaches that operation, and the code the host must get back.
    struct Row {
        const char* name;
        uint16_t operation;
        uint16_t answer;
        std::function<uint32_t(IDeviceConnection&)> call;
        uint32_t result;
    };
    // Each call lambda builds and frees its own buffers, so the rows stay independent of one
    // another.
    auto image = [](IDeviceConnection& c) {
        ImageDataBlock block{0, 16, HostBuffer(16), 0, {}};
        const uint32_t result = c.GetImage(&block);
        std::free(block.Data);
        return result;
    };
    auto live = [](IDeviceConnection& c) {
        ImageDataBlock block{0, 16, HostBuffer(16), 0, {}};
        const uint32_t result = c.GetLiveViewImage(&block);
        std::free(block.Data);
        return result;
    };
    auto bundle = [](IDeviceConnection& c) {
        ImageDataBlock block{0, 4096, HostBuffer(4096), 0, {}};
        ImageInfo info{};
        ImageInfo* pointer = &info;
        const uint32_t result = c.GetImageAndInfo(&block, &pointer);
        std::free(block.Data);
        return result;
    };
    auto imageInfo = [](IDeviceConnection& c) {
        ImageInfo info{};
        ImageInfo* pointer = &info;
        return static_cast<uint32_t>(c.GetImageInfo(&pointer));
    };
    auto storage = [](IDeviceConnection& c) {
        uint8_t buffer[8];
        return static_cast<uint32_t>(c.GetStorageIDs(sizeof buffer, buffer));
    };
    auto jobs = [](IDeviceConnection& c) {
        uint8_t buffer[8];
        uint64_t length = 0;
        return static_cast<uint32_t>(c.GetFTPJobList(sizeof buffer, buffer, &length));
    };
    auto setProperty = [](IDeviceConnection& c) {
        uint32_t params[] = {0x5003};
        return static_cast<uint32_t>(c.SetProperty(params, 1, MdDataType_UInt8, 1));
    };
    auto uploadData = [](IDeviceConnection& c) {
        uint8_t bytes[] = {1, 2};
        return static_cast<uint32_t>(c.UploadData(1, bytes, 2));
    };
    auto uploadFtp = [](IDeviceConnection& c) {
        uint8_t bytes[] = {1, 2};
        return static_cast<uint32_t>(c.UploadFTPTransferSettingFile(bytes, 2));
    };
    auto thumbnail = [](IDeviceConnection& c) {
        ImageDataBlock block{0, 16, HostBuffer(16), 0, {}};
        const uint32_t result = c.GetThumbnailOrScreennail(0x10, 0xDC01, &block);
        std::free(block.Data);
        return result;
    };
    auto transferMode = [](IDeviceConnection& c) {
        return static_cast<uint32_t>(c.SetContentsTransferMode(1));
    };
    // The same camera answer maps to different host codes depending on the call. DeviceBusy
    // becomes 0x8709 for live view and image-and-info, 0x870C for the image, image info, FTP job
    // list, property and uploads, and 0x8702 for storage IDs and thumbnails.
    const Row rows[] = {
        {"live view access denied", op::GetObject, rc::AccessDenied, live, 0x8710},
        {"live view invalid parameter", op::GetObject, rc::InvalidParameter, live, 0x8709},
        {"live view busy", op::GetObject, rc::DeviceBusy, live, 0x8709},
        {"image busy", op::GetObject, rc::DeviceBusy, image, 0x870C},
        {"image invalid parameter", op::GetObject, rc::InvalidParameter, image, 0x870E},
        {"image vendor A102", op::GetObject, rc::VendorA102, image, 0x8712},
        {"image vendor A103", op::GetObject, rc::VendorA103, image, 0x8713},
        {"image vendor A105", op::GetObject, rc::VendorA105, image, 0x870F},
        {"image general error", op::GetObject, rc::GeneralError, image, 0x8709},
        {"image info busy", op::GetObjectInfo, rc::DeviceBusy, imageInfo, 0x870C},
        {"image-and-info invalid handle", op::GetObject, rc::InvalidObjectHandle, bundle, 0x8711},
        {"image-and-info busy", op::GetObject, rc::DeviceBusy, bundle, 0x8709},
        {"storage IDs busy", op::GetStorageIDs, rc::DeviceBusy, storage, 0x8702},
        {"FTP job list busy", op::GetFtpJobList, rc::DeviceBusy, jobs, 0x870C},
        {"set property busy", op::SetProperty, rc::DeviceBusy, setProperty, 0x870C},
        {"set property refused", op::SetProperty, rc::GeneralError, setProperty, 0x870B},
        {"upload data vendor A105", op::UploadData, rc::VendorA105, uploadData, 0x870F},
        {"upload data invalid parameter", op::UploadData, rc::InvalidParameter, uploadData, 0x870E},
        {"upload data busy", op::UploadData, rc::DeviceBusy, uploadData, 0x870C},
        {"upload data refused", op::UploadData, rc::GeneralError, uploadData, 0x8700},
        {"FTP setting file vendor A102", op::SendObject, rc::VendorA102, uploadFtp, 0x8712},
        {"FTP setting file vendor A103", op::SendObject, rc::VendorA103, uploadFtp, 0x8713},
        {"FTP setting file busy", op::SendObject, rc::DeviceBusy, uploadFtp, 0x870C},
        {"thumbnail busy", op::GetObjectPropValue, rc::DeviceBusy, thumbnail, 0x8702},
        {"transfer mode refused", op::SetContentsTransferMode, rc::StoreNotAvailable, transferMode,
         0x870D},
    };
    Session(
        [&](IDeviceConnection& c) {
            // All rows run in order on one connection, and the captured log is cleared before each
            // row.
            for (const Row& row : rows) {
                SCOPED_TRACE(row.name);
                syslog_capture::Clear();
                camera->injectResponse(row.operation, row.answer);
                EXPECT_EQ(row.call(c), row.result);
            }
        },
        0, 0, 0x1000);

    // The failure line carries the code the host got.
    syslog_capture::Clear();
    // Injected before the Session opens, so the busy answer is still pending for the GetFtpJobList
    // call made inside it.
    camera->injectResponse(op::GetFtpJobList, rc::DeviceBusy);
    Session([&](IDeviceConnection& c) { jobs(c); }, 0, 0, 0x1000);
    bool logged = false;
    // The log line must carry the operation name, its code 0x9217 and err=0x870C. This is the same
    // code the "FTP job list busy" row expects from the call.
    for (const auto& line : syslog_capture::Lines()) {
        logged |= line.text.find("PTP_OC_VNDRGetFTPJobList(0x9217) fails. err=0x870C") !=
                  std::string::npos;
    }
    EXPECT_TRUE(logged);
}

// Container bytes for answers scripted on the wire in place of the camera's.
Bytes Container(uint16_t type, uint16_t code, uint32_t transactionId, const Bytes& payload) {
    const uint32_t length = static_cast<uint32_t>(12 + payload.size());
    Bytes bytes(length, 0);
    const uint32_t head[] = {length, type | static_cast<uint32_t>(code) << 16, transactionId};
    std::memcpy(bytes.data(), head, sizeof head);
    std::copy(payload.begin(), payload.end(), bytes.begin() + 12);
    return bytes;
}

// The id the host gives its next transaction: one past its last command's.
uint32_t NextTransactionId(fakeusb::DeviceId device) {
    const auto sent = fakeusb::sentOut(device);
    for (auto it = sent.rbegin(); it != sent.rend(); ++it) {
        if (it->head.size() >= 12 && it->head[4] == 1 && it->head[5] == 0) {
            uint32_t id;
            std::memcpy(&id, it->head.data() + 8, 4);
            return id + 1;
        }
    }
    return 1;
}

// The next transaction's command is taken off the wire unseen by the camera, and the device
// answers with this data phase and OK.
void ScriptAnswer(fakeusb::DeviceId device, uint16_t operation, const Bytes& data) {
    // The id is computed before scripting, so ScriptAnswer must be called before the host issues
    // the call it answers.
    const uint32_t id = NextTransactionId(device);
    // The next command sent out is consumed by the script, then the data container and an OK
    // response with the same id are queued in that order.
    fakeusb::scriptOut(device, 0);
    fakeusb::scriptIn(device, {camsim::SharedBytes(Container(2, operation, id, data)), 0});
    fakeusb::scriptIn(device, {camsim::SharedBytes(Container(3, rc::OK, id, {})), 0});
}

// Data sets that end early or point outside themselves are refused with a code, never read past.
TEST_F(UsbAdaptorTransfersTest, MalformedDataSetsFromTheCameraAreRefused) {
    Session([&](IDeviceConnection& c) {
        ImageInfo info{};
        ImageInfo* infoPointer = &info;
        // A 20-byte ObjectInfo ends before its fields do. The call returns 0x8709 and leaves
        // info's file name length at 0.
        ScriptAnswer(cameraDevice, op::GetObjectInfo, Bytes(20, 0x41));
        EXPECT_EQ(c.GetImageInfo(&infoPointer), 0x8709u);
        EXPECT_EQ(info.FileNameLength, 0);

        // Image offset 12, size 0x7FFFFFFF: far beyond the 40 bytes that came.
        Bytes bundle = {12, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 12, 0, 0, 0};
        // Padded with zeros to 40 bytes, so the claimed image size reaches far past what arrives.
        bundle.resize(40, 0);
        ScriptAnswer(cameraDevice, op::GetObject, bundle);
        auto* block = new ImageDataBlock{0, 4096, HostBuffer(4096), 0, {}};
        uint8_t* before = block->Data;
        EXPECT_EQ(c.GetImageAndInfo(block, &infoPointer), 0x8709u);
        EXPECT_EQ(block->Data, before);
        EXPECT_EQ(block->Size, 4096u);
        c.ReleaseImageMemoryBlock(block);

        // The camera is asked again afterwards as if nothing had happened.
        EXPECT_EQ(c.GetImageInfo(&infoPointer), 0u);
        EXPECT_EQ(std::string(info.FileName), "IMG_0001.JPG");
    });
}

TEST_F(UsbAdaptorTransfersTest, ArgumentsRefusedBeforeAnythingIsSent) {
    Session([&](IDeviceConnection& c) {
        // Clearing the camera's operation record lets the final check prove that none of the
        // refused calls below reached it.
        camera->clearOperations();
        uint32_t params[] = {0x5003};
        EXPECT_EQ(c.SetProperty(params, 1, static_cast<MdDataType>(5), 1), 0x8401u);
        EXPECT_EQ(c.SendCommond(params, 1, static_cast<MdDataType>(0), 1), 0x8401u);
        EXPECT_EQ(c.SetProperty(nullptr, 0, MdDataType_UInt8, 1), 0x8701u);
        EXPECT_EQ(c.SetPropertySTR(nullptr, 0, 0, nullptr), 0x8701u);
        EXPECT_EQ(c.GetImage(nullptr), 0x8701u);
        EXPECT_EQ(c.GetPartialImage(nullptr), 0x8701u);
        EXPECT_EQ(c.GetThumbnailOrScreennail(0x10, 0xDC01, nullptr), 0x8701u);
        EXPECT_EQ(c.GetImageInfo(nullptr), 0x8701u);
        EXPECT_EQ(c.SetRemoteSDKInfo(nullptr), 0x8701u);
        EXPECT_EQ(c.UploadData(1, nullptr, 4), 0x8701u);
        // A size whose transaction record would not fit 32 bits is refused before any transfer.
        uint8_t small[16];
        // The block claims 0xFFFFFFF0 bytes over a 16-byte array. Both calls must refuse with
        // 0x8301 and leave Data pointing at the array.
        ImageDataBlock huge{0, 0xFFFFFFF0u, small, 0, {}};
        EXPECT_EQ(c.GetImage(&huge), 0x8301u);
        ImageInfo info{};
        ImageInfo* infoPointer = &info;
        EXPECT_EQ(c.GetImageAndInfo(&huge, &infoPointer), 0x8301u);
        EXPECT_EQ(huge.Data, small);
        EXPECT_EQ(camera->operationCount(), 0u);
    });
}

TEST_F(UsbAdaptorTransfersTest, BusyControlMonitoringLeavesTheOutputsAlone) {
    Session([&](IDeviceConnection& c) {
        uint8_t bytes[] = {1};
        uint32_t first = 99, second = 99;
        // A DeviceBusy answer carrying parameters 5 and 6 returns 0x870C and leaves both outputs
        // at 99. A GeneralError answer with the same parameters returns 0x8700 yet still writes 5
        // and 6 into them.
        camera->injectResponse(op::ControlMonitoring, rc::DeviceBusy, {5, 6});
        EXPECT_EQ(c.ControlMonitoring(1, bytes, 1, first, second), 0x870Cu);
        EXPECT_EQ(first, 99u);
        EXPECT_EQ(second, 99u);
        camera->injectResponse(op::ControlMonitoring, rc::GeneralError, {5, 6});
        EXPECT_EQ(c.ControlMonitoring(1, bytes, 1, first, second), 0x8700u);
        EXPECT_EQ(first, 5u);
        EXPECT_EQ(second, 6u);
    });
}

TEST_F(UsbAdaptorTransfersTest, LiveViewSizeIsAskedOnce) {
    Session([&](IDeviceConnection& c) {
        // The first query fails on AccessDenied and returns 0. The second asks the camera again
        // and gets 500, so a failure is not remembered.
        camera->injectResponse(op::GetObjectInfo, rc::AccessDenied);
        EXPECT_EQ(c.GetLiveViewImageSize(), 0u);
        EXPECT_EQ(c.GetLiveViewImageSize(), 500u);
        // The live view object is replaced by 800 bytes and the operation record is cleared. The
        // third query still returns 500 with no operation sent, so the first successful answer is
        // kept.
        camsim::StoredObject bigger;
        bigger.data = camsim::SharedBytes(Pattern(800));
        camera->putObject(camsim::handle::LiveView, bigger);
        camera->clearOperations();
        EXPECT_EQ(c.GetLiveViewImageSize(), 500u);
        EXPECT_EQ(camera->operationCount(), 0u);
    });
}

TEST_F(UsbAdaptorTransfersTest, PropertyReadAfterTheCableWasPulledIsDeviceLost) {
    Session([&](IDeviceConnection& c) {
        uint8_t buffer[16];
        // A normal property read returns 0, a GeneralError answer returns 0x8702, and the same
        // read after unplugging returns 0x8207.
        EXPECT_EQ(c.GetProperty(sizeof buffer, buffer), 0u);
        camera->injectResponse(op::GetAllProperties, rc::GeneralError);
        EXPECT_EQ(c.GetProperty(sizeof buffer, buffer), 0x8702u);
        fakeusb::unplug(cameraDevice);
        EXPECT_EQ(c.GetProperty(sizeof buffer, buffer), 0x8207u);
    });
}

// Events reach the host's handler from inside a transfer: they are there when GetImage returns,
// before any other call.
TEST_F(UsbAdaptorTransfersTest, EventsReachTheHandlerDuringATransfer) {
    StockContent content;
    content.capturedImage = Pattern(kMiB, 21);
    Stock(*camera, content);
    // Both events are released when the camera handles GetObject, so they can only reach the
    // handler while GetImage is transferring.
    camera->queueEventOnOperation(op::GetObject,
                                  camsim::Event{camsim::evt::CaptureComplete, 7, {1, 2}});
    camera->queueEventOnOperation(op::GetObject,
                                  camsim::Event{camsim::evt::ObjectAdded, 8, {0x10}});
    // Connects by hand rather than through Session, so the event handler can be set before the
    // transfer and the events read right after it.
    Enumeration cameras(Adaptor());
    adaptor_host::CoreHost core;
    MdCoreInfo coreInfo{&core, 0, {}};
    ConnectionInfo info{};
    ConnectionInfo* infoPointer = &info;
    IDeviceConnection* connection =
        Adaptor().Connect(cameras.Record(0), &coreInfo, &infoPointer, 0);
    ASSERT_NE(connection, nullptr);
    adaptor_host::EventRecorder events;
    connection->SetEventHandler(&events, &adaptor_host::EventRecorder::Handler);
    EXPECT_TRUE(events.Events().empty());

    ImageDataBlock image{0, kMiB, HostBuffer(kMiB), 0, {}};
    EXPECT_EQ(connection->GetImage(&image), 0u);
    // The events are taken before ReleaseConnection, so anything in this snapshot arrived before
    // GetImage returned.
    const auto delivered = events.Events();
    EXPECT_TRUE(std::equal(image.Data, image.Data + kMiB, content.capturedImage.begin()));
    std::free(image.Data);
    EXPECT_EQ(Adaptor().ReleaseConnection(&connection), 1);

    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0].code, camsim::evt::CaptureComplete);
    EXPECT_EQ(delivered[0].param1, 1u);
    EXPECT_EQ(delivered[0].param2, 2u);
    // Parameters the event did not carry arrive as 0: param3 for the two-parameter event, and
    // param2 for the one-parameter event.
    EXPECT_EQ(delivered[0].param3, 0u);
    EXPECT_EQ(delivered[1].code, camsim::evt::ObjectAdded);
    EXPECT_EQ(delivered[1].param1, 0x10u);
    EXPECT_EQ(delivered[1].param2, 0u);
}

// The connection sequence: which extended-device-information request follows from the DeviceInfo
// and the vendor code version, and which camera is opened.
TEST_F(UsbAdaptorTransfersTest, ConnectSequenceFollowsTheDeviceInfo) {
    // Three hundred operation codes with GetVendorCodeVersion at index 289, the 290th entry, so
    // the supported-operations list is searched past its first entries.
    std::vector<uint16_t> many;
    for (int i = 0; i < 300; ++i) {
        many.push_back(static_cast<uint16_t>(0xB000 + i));
    }
    many[289] = op::GetVendorCodeVersion;
    struct Row {
        const char* name;
        std::function<void(camsim::CameraIdentity&)> identity;
        uint8_t protocolVersion;
        bool asksVendorCodeVersion;
        std::vector<uint32_t> extParams;
        uint32_t vendorCodeVersion;
    };
    // With ProtocolVersion 0 the request's first parameter is 300, and a nonzero host value such
    // as 200 takes its place. Vendor code version 310 adds a second parameter of 1, while 300 does
    // not. An empty extension description or an extension id of 0 skips GetVendorCodeVersion and
    // leaves the version at 0.
    const Row rows[] = {
        {"version 310 asks with two parameters",
         [](camsim::CameraIdentity&) {},
         0,
         true,
         {300, 1},
         310},
        {"version 300 asks with one",
         [](camsim::CameraIdentity& i) { i.vendorCodeVersion = 300; },
         0,
         true,
         {300},
         300},
        {"the host's protocol version", [](camsim::CameraIdentity&) {}, 200, true, {200, 1}, 310},
        {"empty extension description",
         [](camsim::CameraIdentity& i) { i.vendorExtensionDesc = ""; },
         0,
         false,
         {300},
         0},
        {"no extension",
         [](camsim::CameraIdentity& i) { i.vendorExtensionId = 0; },
         0,
         false,
         {300},
         0},
        {"code 290 of 300",
         [&](camsim::CameraIdentity& i) { i.operations = many; },
         0,
         true,
         {300, 1},
         310},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fakeusb::resetBus();
        camsim::CameraIdentity identity;
        row.identity(identity);
        camera = Plug("SN-0001", 0x0100, "QX-1", identity, &cameraDevice);
        Enumeration cameras(Adaptor());
        ASSERT_EQ(cameras.Count(), 1);
        // Written into the enumeration record before Connect, which reads it when building the
        // extended-device-information request.
        cameras.Record(0)->ProtocolVersion = row.protocolVersion;
        adaptor_host::CoreHost core;
        MdCoreInfo coreInfo{&core, 0, {}};
        ConnectionInfo info{};
        ConnectionInfo* infoPointer = &info;
        IDeviceConnection* connection =
            Adaptor().Connect(cameras.Record(0), &coreInfo, &infoPointer, 0);
        ASSERT_NE(connection, nullptr);
        EXPECT_EQ(camera->lastOperation(op::GetVendorCodeVersion).has_value(),
                  row.asksVendorCodeVersion);
        ASSERT_TRUE(camera->lastOperation(op::GetExtDeviceInfo).has_value());
        EXPECT_EQ(camera->lastOperation(op::GetExtDeviceInfo)->params, row.extParams);
        EXPECT_EQ(connection->RefVenderCodeVersion(), row.vendorCodeVersion);
        // Every row must pass through connect phases 1, 2 and 3 in that order.
        EXPECT_EQ(camera->connectPhases(), (std::vector<uint32_t>{1, 2, 3}));
        EXPECT_EQ(Adaptor().ReleaseConnection(&connection), 1);
    }
}

// Same name and serial number; only the product IDs tell the two apart on the bus.
TEST_F(UsbAdaptorTransfersTest, TheLastOfTwoIdenticalCamerasIsOpened) {
    // The twin differs only in product ID 0x0200. After the first camera's operation record is
    // cleared, the session counts two cameras and only the twin receives OpenSession.
    auto twin = Plug("SN-0001", 0x0200, "QX-1");
    camera->clearOperations();
    const auto report = Session([](IDeviceConnection&) {});
    ASSERT_TRUE(report.connected);
    EXPECT_EQ(report.cameraCount, 2);
    EXPECT_FALSE(camera->lastOperation(camsim::op::OpenSession).has_value());
    EXPECT_TRUE(twin->lastOperation(camsim::op::OpenSession).has_value());
}

}  // namespace
}  // namespace usb_adaptor_test
