// The USB adaptor's connection through the test host only, over the stand-in bus and the
// simulated camera: the connection sequence and its failures, then the operations, each as what
// the camera saw and what the host got.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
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
using camsim::FaultKind;
using camsim::Phase;

// The host's result codes, by value as the host contract gives them.
constexpr MdError MdError_None = 0, MdError_NoDeviceInfo = 0x8000, MdError_DeviceLost = 0x8207,
                  MdError_SessionAlreadyOpen = 0x8210, MdError_UnknownDataType = 0x8401,
                  MdError_WriteFailed = 0x8700, MdError_NullArgument = 0x8701,
                  MdError_ReadFailed = 0x8702, MdError_DeviceNotFound = 0x8703,
                  MdError_ObjectReadFailed = 0x8709, MdError_OpenFailed = 0x870A,
                  MdError_ValueWriteFailed = 0x870B, MdError_DeviceBusy = 0x870C,
                  MdError_TransactionFailed = 0x870D, MdError_InvalidParameter = 0x870E,
                  MdError_VendorA105 = 0x870F, MdError_AccessDenied = 0x8710,
                  MdError_VendorA102 = 0x8712;
// Tests one connection at a time to a single simulated camera, judging each call by the operation
// codes and parameters the camera model recorded and by the result code the host got back. The
// Connection fixture keeps one loaded and initialised library for the whole test binary in a
// static member, and it rebuilds the bus for every test. plugFreshCamera enumerates, copies the
// record and its id bytes, and so lets tests edit the identity and still connect after the list is
// gone. Operations connects in SetUp and clears the camera's log, so last() and operationCount
// reflect only what the test body caused. These handle values are the fixed object handles that
// specific calls are expected to ask for.
constexpr uint32_t MdHandle_CapturedImage = 0xFFFFC001, MdHandle_LiveView = 0xFFFFC002,
                   MdHandle_SetupFile = 0xFFFFC004, MdHandle_FtpTransferSettingFile = 0xFFFFC005;
// This value is sent as the first FtpJobList parameter. It is the one control type for which the
// delete type follows as a second parameter; Suspend, with 3, sends no second parameter.
constexpr MdFTPJobListControlType MdFTPJobListControlType_Delete =
    static_cast<MdFTPJobListControlType>(2);
constexpr uint16_t kMakerVendorId = 0xFAD0;

// The multiplier 31 repeats every 256 bytes, and the i >> 9 term adds one every 512 bytes, so
// blocks taken from different offsets still differ. With the default seed, byte 0 is 0 and byte 1
// is 31.
std::vector<uint8_t> pattern(std::size_t size, uint8_t seed = 0) {
    std::vector<uint8_t> b(size);
    for (std::size_t i = 0; i < size; ++i) {
        b[i] = static_cast<uint8_t>(i * 31 + (i >> 9) + seed);
    }
    return b;
}

class Connection : public ::testing::Test {
  protected:
    void SetUp() override {
        // The adaptor is static, so it is loaded and initialised only on the first test. Every
        // later test reuses it, and so must start with no connection or list left over.
        releaseAll();
        fakeusb::resetBus();
        if (!adaptor) {
            std::string error;
            adaptor = adaptor_host::AdaptorLibrary::Load(OV_PTP_USB_PATH, &error);
            ASSERT_TRUE(adaptor) << error;
            ASSERT_EQ(adaptor->Init(), 1);
        }
        plugFreshCamera();
    }
    void TearDown() override {
        releaseAll();
        // Contexts must be zero here although the library stays loaded and initialised, so no bus
        // context may outlive the connection and the list.
        const fakeusb::Counters c = fakeusb::counters();
        EXPECT_EQ(c.contexts, 0);
        EXPECT_EQ(c.openHandles, 0);
        EXPECT_EQ(c.transfersAllocated, 0);
        fakeusb::resetBus();
    }
    // Return values are not checked because this also runs as plain cleanup from SetUp and
    // plugFreshCamera, when nothing may be open.
    void releaseAll() {
        if (connection != nullptr) {
            adaptor->ReleaseConnection(&connection);
        }
        if (list != nullptr) {
            adaptor->ReleaseEnum(list, static_cast<uint32_t>(count));
            list = nullptr;
        }
    }
    // Replaces the bus with one fresh simulated camera and enumerates it.
    void plugFreshCamera() {
        releaseAll();
        fakeusb::resetBus();
        camsim::CameraIdentity identity;
        identity.serialNumber = "SN-0001";
        identity.model = "QX-1";
        model = std::make_shared<camsim::CameraModel>(identity);
        fakeusb::UsbIdentity usb;
        usb.vendorId = kMakerVendorId;
        usb.productId = 0x0100;
        device = fakeusb::plugCamera(model, usb);
        count = adaptor->EnumCameraObjects(&list, 1, 0);
        ASSERT_EQ(count, 1);
        // record is a copy whose IdMemory is repointed at idBytes. Tests can then alter the serial
        // or model, or release the list, without touching memory the adaptor handed out.
        record = list[0];
        idBytes.assign(list[0].IdMemory, list[0].IdMemory + list[0].IdSize);
        record.IdMemory = idBytes.data();
    }
    // Folds Connect's two ways of reporting into one MdError: None when a connection comes back,
    // otherwise the Result written through infoPtr. Any earlier connection is released first, so
    // only one is ever held.
    MdError connect(uint32_t mode = 0) {
        if (connection != nullptr) {
            adaptor->ReleaseConnection(&connection);
        }
        ConnectionInfo info{};
        ConnectionInfo* infoPtr = &info;
        connection = adaptor->Connect(&record, &core, &infoPtr, mode);
        return connection != nullptr ? MdError_None : static_cast<MdError>(info.Result);
    }
    void connected() { ASSERT_EQ(connect(), MdError_None); }
    std::vector<uint16_t> codesSeen() {
        std::vector<uint16_t> codes;
        for (const auto& o : model->operations()) {
            codes.push_back(o.code);
        }
        return codes;
    }

    static inline std::unique_ptr<adaptor_host::AdaptorLibrary> adaptor;
    std::shared_ptr<camsim::CameraModel> model;
    fakeusb::DeviceId device = 0;
    CameraObjectInfo* list = nullptr;
    int32_t count = 0;
    CameraObjectInfo record{};
    std::vector<uint8_t> idBytes;
    MdCoreInfo core{nullptr, 0, {}};
    IDeviceConnection* connection = nullptr;
};

TEST_F(Connection, SequenceOpensTheSessionAndLearnsTheVersions) {
    connected();
    // Three VendorConnect exchanges follow, carrying phases 1, 2 and 3, with the version queries
    // between the second and the third.
    EXPECT_EQ(codesSeen(),
              (std::vector<uint16_t>{op::OpenSession, op::VendorConnect, op::VendorConnect,
                                     op::GetDeviceInfo, op::GetVendorCodeVersion,
                                     op::GetExtDeviceInfo, op::VendorConnect}));
    // The first parameter is the proxy version the connection later reports, 300, and the trailing
    // 1 is sent only when the vendor code version is new enough.
    EXPECT_EQ(model->lastOperation(op::GetExtDeviceInfo)->params, (std::vector<uint32_t>{300, 1}));
    EXPECT_EQ(model->connectPhases(), (std::vector<uint32_t>{1, 2, 3}));
    uint32_t proxy = 0;
    EXPECT_EQ(connection->RefProxyVersion(proxy), MdError_None);
    EXPECT_EQ(proxy, 300u);
    // 310 is the camera's answer to GetVendorCodeVersion; when that operation is never asked, this
    // reads 0.
    EXPECT_EQ(connection->RefVenderCodeVersion(), 310u);
    uint8_t* info = nullptr;
    int32_t length = 0;
    EXPECT_EQ(connection->RefDeviceInfo(&info, &length), MdError_None);
    EXPECT_GT(length, 100);
    EXPECT_EQ(adaptor->ReleaseConnection(&connection), 1);
    EXPECT_FALSE(model->sessionOpen());
    // The first release nulled the pointer, so this second release finds nothing and returns 0.
    EXPECT_EQ(adaptor->ReleaseConnection(&connection), 0);
}

TEST_F(Connection, VendorOpenModeAndProtocolVersionOfTheRecord) {
    // The record's ProtocolVersion replaces 300 as the first GetExtDeviceInfo parameter, and mode
    // 1 adds a VendorOpenSession with parameters {1, 1}.
    record.ProtocolVersion = 200;
    ASSERT_EQ(connect(1), MdError_None);
    EXPECT_EQ(model->lastOperation(op::VendorOpenSession)->params, (std::vector<uint32_t>{1, 1}));
    EXPECT_EQ(model->lastOperation(op::GetExtDeviceInfo)->params, (std::vector<uint32_t>{200, 1}));
}

TEST_F(Connection, OlderVendorCodeAndMissingExtensionsAskWithOneParameter) {
    // With the camera answering 300 instead of 310, GetExtDeviceInfo loses its trailing 1.
    model->setResponseParams(op::GetVendorCodeVersion, {300});
    connected();
    EXPECT_EQ(model->lastOperation(op::GetExtDeviceInfo)->params, (std::vector<uint32_t>{300}));

    plugFreshCamera();
    camsim::DeviceInfoFields noDesc;
    // With an empty vendor extension description and the served operations still listed, the
    // adaptor skips GetVendorCodeVersion altogether. The version then stays 0, and the
    // single-parameter form is used.
    noDesc.vendorExtensionDesc = "";
    noDesc.operations = camsim::CameraModel::servedOperations();
    model->setDeviceInfo(camsim::buildDeviceInfo(noDesc));
    connected();
    EXPECT_FALSE(model->lastOperation(op::GetVendorCodeVersion));
    EXPECT_EQ(connection->RefVenderCodeVersion(), 0u);
    EXPECT_EQ(model->lastOperation(op::GetExtDeviceInfo)->params, (std::vector<uint32_t>{300}));
}

TEST_F(Connection, OperationListedLateInALongListIsFound) {
    camsim::DeviceInfoFields f;
    for (uint16_t i = 0; i < 300; ++i) {
        // GetVendorCodeVersion sits at index 289 of 300 listed operations. Reading 310 proves it
        // was asked, so the whole operation array in DeviceInfo was searched.
        f.operations.push_back(i == 289 ? op::GetVendorCodeVersion : 0x1001);
    }
    model->setDeviceInfo(camsim::buildDeviceInfo(f));
    connected();
    EXPECT_EQ(connection->RefVenderCodeVersion(), 310u);
}

TEST_F(Connection, FailuresOfTheSequence) {
    struct Row {
        const char* name;
        std::function<void()> arrange;
        MdError expected;
    };
    const Row rows[] = {
        {"camera gone", [this] { fakeusb::unplug(device); }, MdError_DeviceNotFound},
        {"other serial number", [this] { idBytes[3] = '9'; }, MdError_DeviceNotFound},
        {"other model", [this] { record.Model[1] = 'Z'; }, MdError_DeviceNotFound},
        {"no id", [this] { record.IdMemory = nullptr; }, MdError_DeviceNotFound},
        {"session already open",
         [this] { model->injectResponse(op::OpenSession, rc::SessionAlreadyOpen); },
         MdError_SessionAlreadyOpen},
        {"open refused", [this] { model->injectResponse(op::OpenSession, rc::GeneralError); },
         MdError_OpenFailed},
        {"phase refused", [this] { model->injectResponse(op::VendorConnect, rc::GeneralError); },
         MdError_OpenFailed},
        {"version unreadable while answering",
         [this] { model->injectResponse(op::GetExtDeviceInfo, rc::GeneralError); },
         MdError_ReadFailed},
        {"version unreadable, camera silent but present",
         [this] {
             // No answer from a camera that is still plugged in gives ReadFailed, while the unplug
             // below gives DeviceLost, so the two are reported differently.
             model->injectFault(op::GetExtDeviceInfo, {FaultKind::Silence, Phase::Command, 0});
         },
         MdError_ReadFailed},
        {"version unreadable, camera gone",
         [this] {
             model->injectFault(op::GetExtDeviceInfo, {FaultKind::Unplug, Phase::Command, 0});
         },
         MdError_DeviceLost},
        {"vendor code unreadable while answering",
         [this] { model->injectResponse(op::GetVendorCodeVersion, rc::GeneralError); },
         MdError_ReadFailed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh camera per row also rebuilds record and idBytes, so one row's edits and injected
        // answers never reach the next.
        plugFreshCamera();
        row.arrange();
        EXPECT_EQ(connect(), row.expected);
    }
    ConnectionInfo info{};
    ConnectionInfo* infoPtr = &info;
    EXPECT_EQ(adaptor->Connect(nullptr, &core, &infoPtr, 0), nullptr);
    EXPECT_EQ(info.Result, static_cast<int32_t>(MdError_NullArgument));
    info.Result = 0;
    // A null core is rejected like a null record. Result was zeroed first, so the NullArgument
    // value must come from this call.
    EXPECT_EQ(adaptor->Connect(&record, nullptr, &infoPtr, 0), nullptr);
    EXPECT_EQ(info.Result, static_cast<int32_t>(MdError_NullArgument));
}

TEST_F(Connection, IdWithoutTerminatorIsReadWithinItsSize) {
    idBytes.pop_back();  // "SN-0001" without its NUL
    // IdSize shrinks with the bytes, so the id has no terminator inside its size, and the match
    // must stop at IdSize.
    record.IdSize = static_cast<uint32_t>(idBytes.size());
    EXPECT_EQ(connect(), MdError_None);
}

class Operations : public Connection {
  protected:
    void SetUp() override {
        Connection::SetUp();
        connected();
        // Clears the connection sequence from the camera's log, so last() and operationCount count
        // only the test's own operations.
        model->clearOperations();
    }
    camsim::RecordedOperation last() {
        auto o = model->lastOperation();
        // An empty log is flagged here, and a default record comes back so the caller's
        // comparisons fail instead of reading an empty optional.
        EXPECT_TRUE(o);
        return o.value_or(camsim::RecordedOperation{});
    }
    void putObject(uint32_t handle, std::size_t size, const std::string& name = "IMG_0001.JPG") {
        camsim::ObjectInfoFields info;
        info.filename = name;
        model->putObject(handle, {info, camsim::SharedBytes(pattern(size, 5))});
    }
};

TEST_F(Operations, PropertiesAndCommandsCarryTheirValueWidth) {
    uint32_t params[6] = {0x5007, 2, 3, 4, 5, 6};
    struct Row {
        uint32_t type;
        std::vector<uint8_t> sent;
    };
    const Row rows[] = {{MdDataType_UInt8, {0xEF}},
                        {MdDataType_Int16, {0xEF, 0xBE}},
                        {MdDataType_UInt32, {0xEF, 0xBE, 0xAD, 0xDE}},
                        {MdDataType_Int64, {0xEF, 0xBE, 0xAD, 0xDE, 0x44, 0x33, 0x22, 0x11}}};
    for (const Row& row : rows) {
        // Six parameters are passed, but at most five go out. The value is sent little-endian and
        // cut to its type's width: UInt8 sends only 0xEF, and Int64 sends all eight bytes.
        EXPECT_EQ(connection->SetProperty(params, 6, static_cast<MdDataType>(row.type),
                                          0x11223344DEADBEEFull),
                  MdError_None);
        EXPECT_EQ(last().code, op::SetProperty);
        EXPECT_EQ(last().params, (std::vector<uint32_t>{0x5007, 2, 3, 4, 5}));  // five at most
        EXPECT_EQ(last().dataOut.toVector(), row.sent);
        EXPECT_EQ(connection->SendCommond(params, 1, static_cast<MdDataType>(row.type),
                                          0x11223344DEADBEEFull),
                  MdError_None);
        EXPECT_EQ(last().code, op::SendCommand);
        EXPECT_EQ(last().dataOut.toVector(), row.sent);
    }
    const std::size_t before = model->operationCount();
    // An unknown type and a null parameter array are both rejected before anything is sent, as the
    // unchanged operation count shows.
    EXPECT_EQ(connection->SetProperty(params, 1, static_cast<MdDataType>(5), 1),
              MdError_UnknownDataType);
    EXPECT_EQ(connection->SetProperty(nullptr, 1, MdDataType_UInt8, 1), MdError_NullArgument);
    EXPECT_EQ(model->operationCount(), before);
    // The mapping depends on the answer: DeviceBusy stays DeviceBusy, but InvalidParameter becomes
    // ValueWriteFailed.
    model->injectResponse(op::SetProperty, rc::DeviceBusy);
    EXPECT_EQ(connection->SetProperty(params, 1, MdDataType_UInt8, 1), MdError_DeviceBusy);
    model->injectResponse(op::SetProperty, rc::InvalidParameter);
    EXPECT_EQ(connection->SetProperty(params, 1, MdDataType_UInt8, 1), MdError_ValueWriteFailed);
    uint8_t text[3] = {'a', 'b', 0};
    // The length 3 includes the terminator, and the camera stores all three bytes under the first
    // parameter, 0x5007.
    EXPECT_EQ(connection->SetPropertySTR(params, 1, 3, text), MdError_None);
    EXPECT_EQ(model->property(0x5007), (std::vector<uint8_t>{'a', 'b', 0}));

    std::vector<uint8_t> all(64, 0xFF);
    EXPECT_EQ(connection->GetProperty(64, all.data()), MdError_None);
    EXPECT_EQ(all[0], 1);   // one property held
    EXPECT_EQ(all[63], 0);  // the rest of the buffer zero-filled
    // After an unplug in mid-session, the next read reports DeviceLost.
    fakeusb::unplug(device);
    EXPECT_EQ(connection->GetProperty(64, all.data()), MdError_DeviceLost);
}

TEST_F(Operations, ImagesArriveByteExact) {
    for (std::size_t size : {0u, 1u, 1u << 20, 64u << 20}) {
        SCOPED_TRACE(size);
        putObject(MdHandle_CapturedImage, size);
        const uint32_t room = static_cast<uint32_t>(size + 4096);
        ImageDataBlock block{0, room, static_cast<uint8_t*>(std::malloc(room)), 0, {}};
        // The buffer is pre-filled with 0xCC, so the zeros checked behind the image must have been
        // written by the adaptor.
        std::memset(block.Data, 0xCC, room);
        ASSERT_EQ(connection->GetImage(&block), MdError_None);
        EXPECT_EQ(block.PTPRecvLength, size);
        EXPECT_EQ(std::vector<uint8_t>(block.Data, block.Data + size), pattern(size, 5));
        EXPECT_EQ(std::vector<uint8_t>(block.Data + size, block.Data + room),
                  std::vector<uint8_t>(4096, 0));  // zero fill behind the image

        if (size <= (1u << 20)) {
            ImageInfo info{};
            ImageInfo* infoPtr = &info;
            ASSERT_EQ(connection->GetImageAndInfo(&block, &infoPtr), MdError_None);
            EXPECT_EQ(block.Size, size);
            EXPECT_EQ(std::vector<uint8_t>(block.Data, block.Data + size), pattern(size, 5));
            EXPECT_EQ(info.CompressedSize, size);
            // FileNameLength counts the 12 characters plus the terminator.
            EXPECT_EQ(info.FileNameLength, 13);
            EXPECT_EQ(std::string(info.FileName, 12), "IMG_0001.JPG");
        }
        std::free(block.Data);
    }
}

TEST_F(Operations, ObjectInfoFillsTheImageInfoWithLongNamesCut) {
    // A 200-character name comes back whole, and its length of 201 again includes the terminator.
    putObject(MdHandle_SetupFile, 10, std::string(200, 'n'));
    ImageInfo info{};
    ImageInfo* p = &info;
    ASSERT_EQ(connection->GetSetupFileInfo(&p), MdError_None);
    EXPECT_EQ(info.FileNameLength, 201);
    EXPECT_EQ(std::string(info.FileName, 200), std::string(200, 'n'));
    EXPECT_EQ(info.CompressedSize, 10u);
    // The object info request carries the setup-file handle as its only parameter.
    EXPECT_EQ(last().params, (std::vector<uint32_t>{MdHandle_SetupFile}));
    ImageInfo** none = nullptr;
    EXPECT_EQ(connection->GetImageInfo(none), MdError_NullArgument);
    // No object was put under the FTP transfer setting handle, so reading its info fails with
    // ObjectReadFailed.
    EXPECT_EQ(connection->GetFTPTransferSettingFileInfo(&p), MdError_ObjectReadFailed);
}

TEST_F(Operations, LiveViewSizeIsAskedOnceAndAccessDeniedIsMapped) {
    ImageDataBlock block{0, 100, static_cast<uint8_t*>(std::malloc(100)), 0, {}};
    // Before any live-view image exists the size is 0, and the fetch maps the camera's refusal to
    // AccessDenied.
    EXPECT_EQ(connection->GetLiveViewImageSize(), 0u);
    EXPECT_EQ(connection->GetLiveViewImage(&block), MdError_AccessDenied);
    model->setLiveView(pattern(80));
    EXPECT_EQ(connection->GetLiveViewImageSize(), 80u);
    model->setLiveView(pattern(90));
    const std::size_t before = model->operationCount();
    // The size is cached after the first non-zero answer: it stays 80 after the camera changes to
    // 90 bytes, and no operation is sent. The image fetch itself still gets all 90 bytes.
    EXPECT_EQ(connection->GetLiveViewImageSize(), 80u);
    EXPECT_EQ(model->operationCount(), before);
    EXPECT_EQ(connection->GetLiveViewImage(&block), MdError_None);
    EXPECT_EQ(block.PTPRecvLength, 90u);
    std::free(block.Data);
}

TEST_F(Operations, PartialReadsThumbnailsAndContents) {
    putObject(MdHandle_CapturedImage, 0x400000);
    // The block's offset 0x200000 and size 0x100000 are sent after the handle, and the data must
    // match the source at that offset.
    ImageDataBlock block{0x200000, 0x100000, static_cast<uint8_t*>(std::malloc(0x100000)), 0, {}};
    ASSERT_EQ(connection->GetPartialImage(&block), MdError_None);
    EXPECT_EQ(last().params, (std::vector<uint32_t>{MdHandle_CapturedImage, 0x200000, 0x100000}));
    const auto all = pattern(0x400000, 5);
    EXPECT_EQ(std::memcmp(block.Data, all.data() + 0x200000, 0x100000), 0);

    model->setObjectPropValue(9, 0xDC02, pattern(300));
    // Size is the room for the thumbnail; the 300 received bytes fit in 1000. An unknown property
    // code, 0xDC03, gives ReadFailed.
    block.Size = 1000;
    ASSERT_EQ(connection->GetThumbnailOrScreennail(9, 0xDC02, &block), MdError_None);
    EXPECT_EQ(block.PTPRecvLength, 300u);
    EXPECT_EQ(connection->GetThumbnailOrScreennail(9, 0xDC03, &block), MdError_ReadFailed);

    model->putObject(0x77, {{}, camsim::SharedBytes(pattern(5000))});
    std::vector<uint8_t> body(2000, 0xCC);
    uint32_t got = 0;
    // The 64-bit offset 0x100000000 is split into a low word 0 and a high word 1. It lies beyond
    // the 5000-byte object, which gives InvalidParameter.
    EXPECT_EQ(connection->GetContentsBody(0x77, 0x100000000ull, 2000, body.data(), &got),
              MdError_InvalidParameter);  // beyond the object
    EXPECT_EQ(last().params, (std::vector<uint32_t>{0x77, 0, 1, 2000}));
    // Asking 2000 bytes at offset 4000 of 5000 returns only the 1000 that remain, and the rest of
    // the caller's 0xCC buffer is zero-filled.
    ASSERT_EQ(connection->GetContentsBody(0x77, 4000, 2000, body.data(), &got), MdError_None);
    EXPECT_EQ(got, 1000u);
    EXPECT_EQ(last().params, (std::vector<uint32_t>{0x77, 4000, 0, 2000}));
    EXPECT_EQ(std::vector<uint8_t>(body.begin() + 1000, body.end()), std::vector<uint8_t>(1000));
    std::free(block.Data);
}

TEST_F(Operations, ListsAndTheirFailures) {
    std::vector<uint8_t> buffer(64);
    EXPECT_EQ(connection->GetStorageIDs(64, buffer.data()), MdError_None);
    // The first byte is the storage count, 1.
    EXPECT_EQ(buffer[0], 1);
    int32_t length = 0;
    // 0xFFFFFFFF asks across all storages; the reply is an empty array, so only its 4-byte count
    // comes back.
    EXPECT_EQ(connection->GetObjectHandles(0xFFFFFFFF, 0, 0, 64, buffer.data(), &length),
              MdError_None);
    EXPECT_EQ(length, 4);  // an empty array: its count alone
    EXPECT_EQ(last().params, (std::vector<uint32_t>{0xFFFFFFFF, 0, 0}));
    // DeviceBusy on GetStorageIDs becomes ReadFailed, while the same answer to GetFtpJobList below
    // stays DeviceBusy, so the mapping is per operation.
    model->injectResponse(op::GetStorageIDs, rc::DeviceBusy);
    EXPECT_EQ(connection->GetStorageIDs(64, buffer.data()), MdError_ReadFailed);

    model->setDataSet(op::GetFtpJobList, pattern(40));
    uint64_t listLength = 0;
    EXPECT_EQ(connection->GetFTPJobList(64, buffer.data(), &listLength), MdError_None);
    EXPECT_EQ(listLength, 40u);
    EXPECT_EQ(last().params, (std::vector<uint32_t>{0}));
    model->injectResponse(op::GetFtpJobList, rc::DeviceBusy);
    EXPECT_EQ(connection->GetFTPJobList(64, buffer.data(), &listLength), MdError_DeviceBusy);

    std::vector<uint8_t> ops(16384);
    uint32_t opsLength = 0;
    EXPECT_EQ(connection->GetOperationResultsSupported(ops.data(), &opsLength), MdError_None);
    // The supported-operations array is a 4-byte count followed by 2 bytes for each operation code
    // the camera serves.
    EXPECT_EQ(opsLength, 4 + 2 * camsim::CameraModel::servedOperations().size());
}

TEST_F(Operations, ReadsIntoTheCallersBufferWithTheirParameters) {
    const auto data = pattern(40, 9);
    model->putObject(MdHandle_SetupFile, {{}, camsim::SharedBytes(data)});
    model->putObject(MdHandle_FtpTransferSettingFile, {{}, camsim::SharedBytes(data)});
    model->setObjectPropValue(0x21, 0xDC01, data);
    for (uint16_t code : {op::GetObjectPropList, op::GetDisplayStringList, op::GetLensInfo,
                          op::GetFtpSettingList, op::GetPresetInfoList}) {
        model->setDataSet(code, data);
    }
    uint32_t listParams[2] = {0x21, 0xDC01};
    uint32_t propParams[2] = {7, 8};
    struct Row {
        const char* name;
        // Each call is wrapped to one shape, a buffer plus a length out, so a single loop can
        // check calls whose signatures differ.
        std::function<MdError(IDeviceConnection&, uint8_t*, uint64_t&)> call;
        uint16_t code;
        std::vector<uint32_t> params;
        bool lengthReported;
    };
    const Row rows[] = {
        {"GetAllProperties",
         [&](auto& c, uint8_t* b, uint64_t&) { return c.GetAllProperties(propParams, 2, 64, b); },
         op::GetAllProperties,
         {7, 8},
         false},
        {"GetObjectPropValue",
         [&](auto& c, uint8_t* b, uint64_t& n) {
             int32_t len = 0;
             const MdError rc = c.GetObjectPropValue(0x21, 0xDC01, 64, b, &len);
             n = static_cast<uint64_t>(len);
             return rc;
         },
         op::GetObjectPropValue,
         {0x21, 0xDC01},
         true},
        {"GetObjectPropList",
         [&](auto& c, uint8_t* b, uint64_t& n) {
             int32_t len = 0;
             const MdError rc = c.GetObjectPropList(listParams, 2, 64, b, &len);
             n = static_cast<uint64_t>(len);
             return rc;
         },
         op::GetObjectPropList,
         {0x21, 0xDC01},
         true},
        {"GetSetupFile",
         [&](auto& c, uint8_t* b, uint64_t& n) {
             ImageDataBlock block{0, 64, b, 0, {}};
             const MdError rc = c.GetSetupFile(&block);
             n = block.PTPRecvLength;
             return rc;
         },
         op::GetObject,
         {MdHandle_SetupFile},
         true},
        {"DownloadFTPTransferSettingFile",
         [&](auto& c, uint8_t* b, uint64_t& n) {
             ImageDataBlock block{0, 64, b, 0, {}};
             const MdError rc = c.DownloadFTPTransferSettingFile(&block);
             n = block.PTPRecvLength;
             return rc;
         },
         op::GetObject,
         {MdHandle_FtpTransferSettingFile},
         true},
        {"GetDisplayStringList",
         [&](auto& c, uint8_t* b, uint64_t& n) { return c.GetDisplayStringList(3, 64, b, &n); },
         op::GetDisplayStringList,
         {3},
         true},
        {"GetLensInfo",
         [&](auto& c, uint8_t* b, uint64_t& n) { return c.GetLensInfo(4, 64, b, &n); },
         op::GetLensInfo,
         {4},
         true},
        {"GetFTPSettingList",
         [&](auto& c, uint8_t* b, uint64_t& n) { return c.GetFTPSettingList(64, b, &n); },
         op::GetFtpSettingList,
         {},
         true},
        {"GetPresetInfoList",
         [&](auto& c, uint8_t* b, uint64_t& n) { return c.GetPresetInfoList(64, b, &n); },
         op::GetPresetInfoList,
         {},
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> buffer(64, 0xCC);
        uint64_t length = 0;
        const MdError rc = row.call(*connection, buffer.data(), length);
        // GetAllProperties is given no data set, so it returns the camera's own property table
        // rather than the 40 pattern bytes; only its zero fill is checked.
        if (row.code == op::GetAllProperties) {
            EXPECT_EQ(rc, MdError_None);  // the camera's own property table, zero-filled
            EXPECT_EQ(buffer[63], 0);
        } else {
            EXPECT_EQ(rc, MdError_None);
            // Every other row gets the 40 bytes followed by 24 zeros in place of the 0xCC fill.
            EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 40), data);
            EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 40, buffer.end()),
                      std::vector<uint8_t>(24, 0));
        }
        if (row.lengthReported) {
            EXPECT_EQ(length, 40u);
        }
        EXPECT_EQ(last().code, row.code);
        // GetSetupFile and DownloadFTPTransferSettingFile both use GetObject, told apart only by
        // their fixed handle.
        EXPECT_EQ(last().params, row.params);
    }
}

TEST_F(Operations, WritesAndTheirMapping) {
    uint8_t bytes[5] = {1, 2, 3, 4, 5};
    struct Row {
        const char* name;
        std::function<MdError(IDeviceConnection&)> call;
        uint16_t code;
        std::vector<uint32_t> params;
    };
    const Row rows[] = {
        {"SetFTPSettingList",
         [&](auto& c) { return c.SetFTPSettingList(bytes, 5); },
         op::SetFtpSettingList,
         {}},
        {"ControlUploadData",
         [&](auto& c) { return c.ControlUploadData(7, bytes, 5); },
         op::ControlUploadData,
         {7}},
        {"UploadData", [&](auto& c) { return c.UploadData(8, bytes, 5); }, op::UploadData, {8}},
        {"AddFTPJobList", [&](auto& c) { return c.AddFTPJobList(bytes, 5); }, op::FtpJobList, {1}},
        {"Delete",
         [&](auto& c) {
             return c.DeleteSuspendResumeFTPJobList(
                 MdFTPJobListControlType_Delete, static_cast<MdFTPJobListDeleteType>(4), bytes, 5);
         },
         op::FtpJobList,
         {2, 4}},
        {"Suspend",
         [&](auto& c) {
             return c.DeleteSuspendResumeFTPJobList(static_cast<MdFTPJobListControlType>(3),
                                                    static_cast<MdFTPJobListDeleteType>(4), bytes,
                                                    5);
         },
         op::FtpJobList,
         {3}},
        {"UploadSetupFile",
         [&](auto& c) { return c.UploadSetupFile(bytes, 5); },
         op::SendObject,
         {MdHandle_SetupFile}},
        {"UploadFTPTransferSettingFile",
         [&](auto& c) { return c.UploadFTPTransferSettingFile(bytes, 5); },
         op::SendObject,
         {MdHandle_FtpTransferSettingFile}},
        {"SetFTPSettingFilePassword",
         [&](auto& c) { return c.SetFTPSettingFilePassword(bytes, 5); },
         op::SetFtpSettingFilePassword,
         {1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.call(*connection), MdError_None);
        EXPECT_EQ(last().code, row.code);
        EXPECT_EQ(last().params, row.params);
        // Each write sends the caller's five bytes as data. A DeviceBusy answer comes back as
        // DeviceBusy for every row.
        EXPECT_EQ(last().dataOut.toVector(), std::vector<uint8_t>(bytes, bytes + 5));
        model->injectResponse(row.code, rc::DeviceBusy);
        EXPECT_EQ(row.call(*connection), MdError_DeviceBusy);
    }
    // The two vendor answers A105 and A102 each map to their own result.
    model->injectResponse(op::UploadData, rc::VendorA105);
    EXPECT_EQ(connection->UploadData(1, bytes, 5), MdError_VendorA105);
    model->injectResponse(op::SendObject, rc::VendorA102);
    EXPECT_EQ(connection->UploadFTPTransferSettingFile(bytes, 5), MdError_VendorA102);

    uint32_t first = 9, second = 9;
    // With the default answer, the outputs become 1 and 0.
    EXPECT_EQ(connection->ControlMonitoring(1, bytes, 5, first, second), MdError_None);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 0u);
    model->injectResponse(op::ControlMonitoring, rc::DeviceBusy, {5, 7});
    first = second = 9;
    EXPECT_EQ(connection->ControlMonitoring(1, bytes, 5, first, second), MdError_DeviceBusy);
    // On a busy answer carrying {5, 7}, the outputs are left unchanged at 9 rather than taken from
    // the response.
    EXPECT_EQ(first, 9u);

    uint8_t sdk[38] = {};
    EXPECT_EQ(connection->SetRemoteSDKInfo(sdk), MdError_None);
    // SetRemoteSDKInfo sends exactly 38 bytes.
    EXPECT_EQ(last().dataOut.size(), 38u);
    EXPECT_EQ(connection->SetContentsTransferMode(0), MdError_None);
    // Mode 0 goes out as {2, 0, 1}, and a busy answer here maps to TransactionFailed.
    EXPECT_EQ(last().params, (std::vector<uint32_t>{2, 0, 1}));
    model->injectResponse(op::SetContentsTransferMode, rc::DeviceBusy);
    EXPECT_EQ(connection->SetContentsTransferMode(1), MdError_TransactionFailed);
}

TEST_F(Operations, FixedAnswersSendNothing) {
    const std::size_t before = model->operationCount();
    EXPECT_EQ(connection->GetBasePortNumberOfSsh(), 0u);
    EXPECT_EQ(connection->GetFtpDisplayNameList(0, nullptr, nullptr), MdError_None);
    EXPECT_EQ(connection->SetPartialBlockSize(5), MdError_None);
    EXPECT_TRUE(connection->predLoss());
    connection->SetCancelReceiveRetry();
    connection->trKill();
    connection->trReset();
    EXPECT_TRUE(connection->predLoss());
    // Settings set 1 fills Values[0] with 250 and Values[7] with 2000, but leaves Values[1] at the
    // preset 77. Set 0 changes Values[0] to 30.
    MdCoreSettings settings{};
    settings.Values[1] = 77;
    connection->GetCoreSettings(&settings, 1);
    EXPECT_EQ(settings.Values[0], 250u);
    EXPECT_EQ(settings.Values[7], 2000u);
    EXPECT_EQ(settings.Values[1], 77u);
    connection->GetCoreSettings(&settings, 0);
    EXPECT_EQ(settings.Values[0], 30u);
    // Every call above is answered without reaching the camera, so the operation count is
    // unchanged.
    EXPECT_EQ(model->operationCount(), before);
    auto* block = new ImageDataBlock{0, 4, static_cast<uint8_t*>(std::malloc(4)), 0, {}};
    // The test frees neither the block nor its data after this call, and a null block is accepted
    // as well.
    connection->ReleaseImageMemoryBlock(block);
    connection->ReleaseImageMemoryBlock(nullptr);
}

struct Events {
    std::vector<uint16_t> codes;
    // Records only the event code and ignores the three parameters.
    static void handler(void* user, uint16_t code, uint32_t, uint32_t, uint32_t) {
        static_cast<Events*>(user)->codes.push_back(code);
    }
};

TEST_F(Operations, EventsReachTheHostDuringATransfer) {
    Events events;
    connection->SetEventHandler(&events, Events::handler);
    putObject(MdHandle_CapturedImage, 5000);
    model->queueEventOnOperation(op::GetObject, {camsim::evt::CaptureComplete, 3, {}});
    ImageDataBlock block{0, 5000, static_cast<uint8_t*>(std::malloc(5000)), 0, {}};
    EXPECT_EQ(connection->GetImage(&block), MdError_None);
    // The event queued on GetObject has reached the handler by the time GetImage returns.
    EXPECT_EQ(events.codes, (std::vector<uint16_t>{camsim::evt::CaptureComplete}));
    std::free(block.Data);
}

}  // namespace
