// The USB connection over the stand-in bus and the simulated camera: the connection sequence
// and its failures, then the operations, each as what the camera saw and what the host got.
#include <cstdlib>
#include <cstring>
#include <functional>

#include "adaptor_common/MdError.h"
#include "ptp_usb/DeviceConnectionPTP.h"
#include "tests/ptp_usb/usb_camera_fixture.h"

namespace ptp_usb_test {
namespace {

using namespace qalo_mandek;
namespace op = camsim::op;
namespace rc = camsim::rc;
using camsim::Fault;
using camsim::FaultKind;
using camsim::Phase;

// Connects a DeviceConnectionPTP to the simulated camera through a record naming its model and id;
// tests change the record or the model before calling connect().
class Connection : public UsbCameraTest {
  protected:
    void SetUp() override {
        UsbCameraTest::SetUp();
        // The record is zeroed before each use, since FailuresOfTheSequence calls SetUp again for
        // every row and its rows alter the record's fields.
        record = {};
        // strncpy stops at sizeof(record.Model) and zero-pads whatever of the field the name
        // leaves.
        std::strncpy(record.Model, "QX-1", sizeof(record.Model));
        // The id is "SN-0001" with its terminator, eight bytes in all; IdSize below counts the
        // terminator.
        idBytes.assign({'S', 'N', '-', '0', '0', '0', '1', 0});
        // The record points into idBytes, so idBytes must outlive connect(), and a row that edits
        // idBytes changes the id that Connect sees.
        record.IdMemory = idBytes.data();
        record.IdSize = static_cast<uint32_t>(idBytes.size());
    }
    void TearDown() override {
        // The connection is destroyed before the base fixture's TearDown runs.
        connection.reset();
        UsbCameraTest::TearDown();
    }
    MdError connect(uint32_t mode = 0) {
        // Each call makes a new connection, dropping any earlier one, so a test can connect again
        // after plugging a fresh camera.
        connection = std::make_unique<DeviceConnectionPTP>();
        return connection->Connect(&record, &core, mode);
    }
    void connected() { ASSERT_EQ(connect(), MdError_None); }
    std::vector<uint16_t> codesSeen() {
        std::vector<uint16_t> codes;
        // Codes of every operation the camera model recorded, in the order it received them.
        for (const auto& o : model->operations()) {
            codes.push_back(o.code);
        }
        return codes;
    }

    CameraObjectInfo record{};
    std::vector<uint8_t> idBytes;
    MdCoreInfo core{nullptr, 0, {}};
    std::unique_ptr<DeviceConnectionPTP> connection;
};

TEST_F(Connection, SequenceOpensTheSessionAndLearnsTheVersions) {
    connected();
    // The connection sequence as the camera saw it: session opened, two VendorConnect calls,
    // device info, vendor code version, extended device info, then a third VendorConnect; the
    // three VendorConnect calls carry phases 1, 2 and 3.
    EXPECT_EQ(codesSeen(),
              (std::vector<uint16_t>{op::OpenSession, op::VendorConnect, op::VendorConnect,
                                     op::GetDeviceInfo, op::GetVendorCodeVersion,
                                     op::GetExtDeviceInfo, op::VendorConnect}));
    // Extended device info is asked with two parameters, 300 and 1, and 300 is what
    // RefProxyVersion then reports.
    EXPECT_EQ(model->lastOperation(op::GetExtDeviceInfo)->params, (std::vector<uint32_t>{300, 1}));
    EXPECT_EQ(model->connectPhases(), (std::vector<uint32_t>{1, 2, 3}));
    uint32_t proxy = 0;
    EXPECT_EQ(connection->RefProxyVersion(proxy), MdError_None);
    EXPECT_EQ(proxy, 300u);
    // 310 is what the camera answered to GetVendorCodeVersion during the sequence.
    EXPECT_EQ(connection->RefVenderCodeVersion(), 310u);
    uint8_t* info = nullptr;
    int32_t length = 0;
    EXPECT_EQ(connection->RefDeviceInfo(&info, &length), MdError_None);
    // Only a lower bound on the device info length is checked.
    EXPECT_GT(length, 100);
    // Terminate closes the session and returns 0 again when called a second time on the closed
    // connection.
    EXPECT_EQ(connection->Terminate(), 0);
    EXPECT_FALSE(model->sessionOpen());
    EXPECT_EQ(connection->Terminate(), 0);
}

TEST_F(Connection, VendorOpenModeAndProtocolVersionOfTheRecord) {
    // ProtocolVersion in the record replaces 300 as the first GetExtDeviceInfo parameter.
    record.ProtocolVersion = 200;
    // Mode 1 sends VendorOpenSession, with parameters 1 and 1.
    ASSERT_EQ(connect(1), MdError_None);
    EXPECT_EQ(model->lastOperation(op::VendorOpenSession)->params, (std::vector<uint32_t>{1, 1}));
    EXPECT_EQ(model->lastOperation(op::GetExtDeviceInfo)->params, (std::vector<uint32_t>{200, 1}));
}

TEST_F(Connection, OlderVendorCodeAndMissingExtensionsAskWithOneParameter) {
    // A vendor code version of 300 makes the connection ask for extended device info with the
    // proxy version alone, leaving off the second parameter.
    model->setResponseParams(op::GetVendorCodeVersion, {300});
    connected();
    EXPECT_EQ(model->lastOperation(op::GetExtDeviceInfo)->params, (std::vector<uint32_t>{300}));

    // A fresh camera, so lastOperation below sees only the second connection's operations.
    plugFreshCamera();
    camsim::DeviceInfoFields noDesc;
    noDesc.vendorExtensionDesc = "";
    // The operation list is kept as served, so only the missing extension description differs;
    // without it, GetVendorCodeVersion is never sent, the version reads 0, and extended info again
    // gets one parameter.
    noDesc.operations = camsim::CameraModel::servedOperations();
    model->setDeviceInfo(camsim::buildDeviceInfo(noDesc));
    connected();
    EXPECT_FALSE(model->lastOperation(op::GetVendorCodeVersion));
    EXPECT_EQ(connection->RefVenderCodeVersion(), 0u);
    EXPECT_EQ(model->lastOperation(op::GetExtDeviceInfo)->params, (std::vector<uint32_t>{300}));
}

TEST_F(Connection, OperationListedLateInALongListIsFound) {
    camsim::DeviceInfoFields f;
    // 300 operation codes, all 0x1001 except GetVendorCodeVersion at index 289; finding it
    // (version 310) shows the lookup reaches at least the 290th entry.
    for (uint16_t i = 0; i < 300; ++i) {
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
    // Each row breaks one thing. "other serial number" turns the id into "SN-9001" and "other
    // model" turns the model into "QZ-1", both reported as DeviceNotFound. A GeneralError to
    // GetExtDeviceInfo or GetVendorCodeVersion gives ReadFailed. An unplug during GetExtDeviceInfo
    // gives DeviceLost, while silence from a present camera gives ReadFailed.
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
        // Reruns the fixture's SetUp, restoring the record and id before each row's arrange step.
        SetUp();
        row.arrange();
        EXPECT_EQ(connect(), row.expected);
        // Released so that the next row's SetUp starts without a connection.
        connection.reset();
    }
    // A null record or a null core is refused with NullArgument; each check uses a fresh
    // connection that was never connected.
    EXPECT_EQ(DeviceConnectionPTP().Connect(nullptr, &core, 0), MdError_NullArgument);
    EXPECT_EQ(DeviceConnectionPTP().Connect(&record, nullptr, 0), MdError_NullArgument);
}

TEST_F(Connection, IdWithoutTerminatorIsReadWithinItsSize) {
    idBytes.pop_back();  // "SN-0001" without its NUL
    // IdSize shrinks to seven, so success shows the id is read within IdSize and needs no
    // terminator.
    record.IdSize = static_cast<uint32_t>(idBytes.size());
    EXPECT_EQ(connect(), MdError_None);
}

class Operations : public Connection {
  protected:
    void SetUp() override {
        Connection::SetUp();
        connected();
        // The operations recorded during the connection sequence are cleared, so last() and
        // operationCount() see only what each test sends.
        model->clearOperations();
    }
    camsim::RecordedOperation last() {
        auto o = model->lastOperation();
        // A missing operation fails the test but returns a default-constructed record, so the
        // checks after it still run.
        EXPECT_TRUE(o);
        return o.value_or(camsim::RecordedOperation{});
    }
    void putObject(uint32_t handle, std::size_t size, const std::string& name = "IMG_0001.JPG") {
        camsim::ObjectInfoFields info;
        info.filename = name;
        // Each object's content is pattern(size, 5); tests compare the received bytes against the
        // same call.
        model->putObject(handle, {info, camsim::SharedBytes(pattern(size, 5))});
    }
};

TEST_F(Operations, PropertiesAndCommandsCarryTheirValueWidth) {
    // Six parameters are offered; the first, 0x5007, is the property code that SetPropertySTR
    // stores under.
    uint32_t params[6] = {0x5007, 2, 3, 4, 5, 6};
    struct Row {
        uint32_t type;
        std::vector<uint8_t> sent;
    };
    // The value 0x11223344DEADBEEF is sent as its low bytes, least significant first: one byte
    // 0xEF for UInt8, two for Int16, four for UInt32, and all eight for Int64.
    const Row rows[] = {{MdDataType_UInt8, {0xEF}},
                        {MdDataType_Int16, {0xEF, 0xBE}},
                        {MdDataType_UInt32, {0xEF, 0xBE, 0xAD, 0xDE}},
                        {MdDataType_Int64, {0xEF, 0xBE, 0xAD, 0xDE, 0x44, 0x33, 0x22, 0x11}}};
    for (const Row& row : rows) {
        EXPECT_EQ(connection->SetProperty(params, 6, static_cast<MdDataType>(row.type),
                                          0x11223344DEADBEEFull),
                  MdError_None);
        EXPECT_EQ(last().code, op::SetProperty);
        EXPECT_EQ(last().params, (std::vector<uint32_t>{0x5007, 2, 3, 4, 5}));  // five at most
        EXPECT_EQ(last().dataOut.toVector(), row.sent);
        // SendCommond with a single parameter sends the same value bytes as SetProperty.
        EXPECT_EQ(connection->SendCommond(params, 1, static_cast<MdDataType>(row.type),
                                          0x11223344DEADBEEFull),
                  MdError_None);
        EXPECT_EQ(last().code, op::SendCommand);
        EXPECT_EQ(last().dataOut.toVector(), row.sent);
    }
    // An unknown data type (5) and a null parameter array are refused before anything goes to the
    // camera, so the operation count stays as before.
    const std::size_t before = model->operationCount();
    EXPECT_EQ(connection->SetProperty(params, 1, static_cast<MdDataType>(5), 1),
              MdError_UnknownDataType);
    EXPECT_EQ(connection->SetProperty(nullptr, 1, MdDataType_UInt8, 1), MdError_NullArgument);
    EXPECT_EQ(model->operationCount(), before);
    model->injectResponse(op::SetProperty, rc::DeviceBusy);
    // DeviceBusy passes through as MdError_DeviceBusy, while InvalidParameter becomes
    // ValueWriteFailed.
    EXPECT_EQ(connection->SetProperty(params, 1, MdDataType_UInt8, 1), MdError_DeviceBusy);
    model->injectResponse(op::SetProperty, rc::InvalidParameter);
    EXPECT_EQ(connection->SetProperty(params, 1, MdDataType_UInt8, 1), MdError_ValueWriteFailed);
    uint8_t text[3] = {'a', 'b', 0};
    // Three bytes, including the terminator, are sent as they are and stored under 0x5007.
    EXPECT_EQ(connection->SetPropertySTR(params, 1, 3, text), MdError_None);
    EXPECT_EQ(model->property(0x5007), (std::vector<uint8_t>{'a', 'b', 0}));

    // The buffer is filled with 0xFF first, so the zero fill at its end is visible.
    std::vector<uint8_t> all(64, 0xFF);
    EXPECT_EQ(connection->GetProperty(64, all.data()), MdError_None);
    EXPECT_EQ(all[0], 1);   // one property held
    EXPECT_EQ(all[63], 0);  // the rest of the buffer zero-filled
    fakeusb::unplug(device);
    EXPECT_EQ(connection->GetProperty(64, all.data()), MdError_DeviceLost);
}

TEST_F(Operations, ImagesArriveByteExact) {
    // Sizes cover an empty object, a single byte, 1 MiB and 64 MiB.
    for (std::size_t size : {0u, 1u, 1u << 20, 64u << 20}) {
        SCOPED_TRACE(size);
        putObject(MdHandle_CapturedImage, size);
        // 4096 bytes of room beyond the image, prefilled with 0xCC below, show what is written
        // behind the last image byte.
        const uint32_t room = static_cast<uint32_t>(size + 4096);
        // The first field is 0 here; in the partial-read test, the same field (0x200000) is sent
        // as the read's offset.
        ImageDataBlock block{0, room, static_cast<uint8_t*>(std::malloc(room)), 0, {}};
        std::memset(block.Data, 0xCC, room);
        ASSERT_EQ(connection->GetImage(&block), MdError_None);
        EXPECT_EQ(block.PTPRecvLength, size);
        EXPECT_EQ(std::vector<uint8_t>(block.Data, block.Data + size), pattern(size, 5));
        EXPECT_EQ(std::vector<uint8_t>(block.Data + size, block.Data + room),
                  std::vector<uint8_t>(4096, 0));  // zero fill behind the image

        // GetImageAndInfo is checked only up to 1 MiB; it reports the size in block.Size and 13 as
        // the name length, the twelve characters of "IMG_0001.JPG" plus one.
        if (size <= (1u << 20)) {
            ImageInfo info{};
            ImageInfo* infoPtr = &info;
            ASSERT_EQ(connection->GetImageAndInfo(&block, &infoPtr), MdError_None);
            EXPECT_EQ(block.Size, size);
            EXPECT_EQ(std::vector<uint8_t>(block.Data, block.Data + size), pattern(size, 5));
            EXPECT_EQ(info.CompressedSize, size);
            EXPECT_EQ(info.FileNameLength, 13);
            EXPECT_EQ(std::string(info.FileName, 12), "IMG_0001.JPG");
        }
        // The block's data was malloc'd by the test, so the test frees it after each size.
        std::free(block.Data);
    }
}

TEST_F(Operations, ObjectInfoFillsTheImageInfoWithLongNamesCut) {
    putObject(MdHandle_SetupFile, 10, std::string(200, 'n'));
    ImageInfo info{};
    ImageInfo* p = &info;
    ASSERT_EQ(connection->GetSetupFileInfo(&p), MdError_None);
    // 201 counts the 200 characters plus one, and all 200 arrive in FileName.
    EXPECT_EQ(info.FileNameLength, 201);
    EXPECT_EQ(std::string(info.FileName, 200), std::string(200, 'n'));
    EXPECT_EQ(info.CompressedSize, 10u);
    EXPECT_EQ(last().params, (std::vector<uint32_t>{MdHandle_SetupFile}));
    ImageInfo** none = nullptr;
    // A null ImageInfo** is refused with NullArgument.
    EXPECT_EQ(connection->GetImageInfo(none), MdError_NullArgument);
    // No object was put for the transfer setting file handle, so its info cannot be read.
    EXPECT_EQ(connection->GetFTPTransferSettingFileInfo(&p), MdError_ObjectReadFailed);
}

TEST_F(Operations, LiveViewSizeIsAskedOnceAndAccessDeniedIsMapped) {
    ImageDataBlock block{0, 100, static_cast<uint8_t*>(std::malloc(100)), 0, {}};
    // Before any live view is set, the size reads 0 and the image is refused with AccessDenied.
    EXPECT_EQ(connection->GetLiveViewImageSize(), 0u);
    EXPECT_EQ(connection->GetLiveViewImage(&block), MdError_AccessDenied);
    model->setLiveView(pattern(80));
    EXPECT_EQ(connection->GetLiveViewImageSize(), 80u);
    // The size stays 80 after the camera's live view grows to 90, and no operation is sent, so the
    // size is asked once and kept; the image itself still brings all 90 bytes.
    model->setLiveView(pattern(90));
    const std::size_t before = model->operationCount();
    EXPECT_EQ(connection->GetLiveViewImageSize(), 80u);
    EXPECT_EQ(model->operationCount(), before);
    EXPECT_EQ(connection->GetLiveViewImage(&block), MdError_None);
    EXPECT_EQ(block.PTPRecvLength, 90u);
    std::free(block.Data);
}

TEST_F(Operations, PartialReadsThumbnailsAndContents) {
    putObject(MdHandle_CapturedImage, 0x400000);
    // Asks for 1 MiB at offset 2 MiB of a 4 MiB object; the handle, offset and size go out as
    // three parameters.
    ImageDataBlock block{0x200000, 0x100000, static_cast<uint8_t*>(std::malloc(0x100000)), 0, {}};
    ASSERT_EQ(connection->GetPartialImage(&block), MdError_None);
    EXPECT_EQ(last().params, (std::vector<uint32_t>{MdHandle_CapturedImage, 0x200000, 0x100000}));
    const auto all = pattern(0x400000, 5);
    EXPECT_EQ(std::memcmp(block.Data, all.data() + 0x200000, 0x100000), 0);

    // Only property 0xDC02 of object 9 has a value, so asking for 0xDC03 gives ReadFailed.
    model->setObjectPropValue(9, 0xDC02, pattern(300));
    block.Size = 1000;
    ASSERT_EQ(connection->GetThumbnailOrScreennail(9, 0xDC02, &block), MdError_None);
    EXPECT_EQ(block.PTPRecvLength, 300u);
    EXPECT_EQ(connection->GetThumbnailOrScreennail(9, 0xDC03, &block), MdError_ReadFailed);

    model->putObject(0x77, {{}, camsim::SharedBytes(pattern(5000))});
    std::vector<uint8_t> body(2000, 0xCC);
    uint32_t got = 0;
    // The 64-bit offset 0x100000000 goes out as low word 0, then high word 1, followed by the
    // size, and lies beyond the 5000-byte object.
    EXPECT_EQ(connection->GetContentsBody(0x77, 0x100000000ull, 2000, body.data(), &got),
              MdError_InvalidParameter);  // beyond the object
    EXPECT_EQ(last().params, (std::vector<uint32_t>{0x77, 0, 1, 2000}));
    // From offset 4000 of 5000 bytes, only 1000 remain; got is 1000, and the other 1000 bytes of
    // body, prefilled with 0xCC, come back zeroed.
    ASSERT_EQ(connection->GetContentsBody(0x77, 4000, 2000, body.data(), &got), MdError_None);
    EXPECT_EQ(got, 1000u);
    EXPECT_EQ(last().params, (std::vector<uint32_t>{0x77, 4000, 0, 2000}));
    EXPECT_EQ(std::vector<uint8_t>(body.begin() + 1000, body.end()), std::vector<uint8_t>(1000));
    std::free(block.Data);
}

TEST_F(Operations, ListsAndTheirFailures) {
    std::vector<uint8_t> buffer(64);
    EXPECT_EQ(connection->GetStorageIDs(64, buffer.data()), MdError_None);
    // One storage id is held.
    EXPECT_EQ(buffer[0], 1);
    int32_t length = 0;
    EXPECT_EQ(connection->GetObjectHandles(0xFFFFFFFF, 0, 0, 64, buffer.data(), &length),
              MdError_None);
    EXPECT_EQ(length, 4);  // an empty array: its count alone
    EXPECT_EQ(last().params, (std::vector<uint32_t>{0xFFFFFFFF, 0, 0}));
    // DeviceBusy here becomes ReadFailed, not DeviceBusy as it does for GetFTPJobList below.
    model->injectResponse(op::GetStorageIDs, rc::DeviceBusy);
    EXPECT_EQ(connection->GetStorageIDs(64, buffer.data()), MdError_ReadFailed);

    model->setDataSet(op::GetFtpJobList, pattern(40));
    uint64_t listLength = 0;
    EXPECT_EQ(connection->GetFTPJobList(64, buffer.data(), &listLength), MdError_None);
    // The job list length is the 40 bytes set, and the operation goes out with parameter 0.
    EXPECT_EQ(listLength, 40u);
    EXPECT_EQ(last().params, (std::vector<uint32_t>{0}));
    model->injectResponse(op::GetFtpJobList, rc::DeviceBusy);
    EXPECT_EQ(connection->GetFTPJobList(64, buffer.data(), &listLength), MdError_DeviceBusy);

    std::vector<uint8_t> ops(16384);
    uint32_t opsLength = 0;
    EXPECT_EQ(connection->GetOperationResultsSupported(ops.data(), &opsLength), MdError_None);
    // Four bytes of count plus two per served operation code.
    EXPECT_EQ(opsLength, 4 + 2 * camsim::CameraModel::servedOperations().size());
}

TEST_F(Operations, WritesAndTheirMapping) {
    uint8_t bytes[5] = {1, 2, 3, 4, 5};
    struct Row {
        const char* name;
        std::function<MdError(DeviceConnectionPTP&)> call;
        uint16_t code;
        std::vector<uint32_t> params;
    };
    // Expected codes and parameters of each write: the delete control sends control type 2 and
    // delete type 4, while control type 3 sends only itself. Setup and transfer setting files go
    // out as SendObject to their own handles.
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
        EXPECT_EQ(last().dataOut.toVector(), std::vector<uint8_t>(bytes, bytes + 5));
        // After each successful call, a DeviceBusy answer to the same code must surface as
        // MdError_DeviceBusy.
        model->injectResponse(row.code, rc::DeviceBusy);
        EXPECT_EQ(row.call(*connection), MdError_DeviceBusy);
    }
    // Vendor response codes A105 and A102 map to their own MdError values.
    model->injectResponse(op::UploadData, rc::VendorA105);
    EXPECT_EQ(connection->UploadData(1, bytes, 5), MdError_VendorA105);
    model->injectResponse(op::SendObject, rc::VendorA102);
    EXPECT_EQ(connection->UploadFTPTransferSettingFile(bytes, 5), MdError_VendorA102);

    // The outputs are seeded with 9 to show which ones the call writes: success sets 1 and 0,
    // while a DeviceBusy answer leaves first at 9 although the response carries 5 and 7.
    uint32_t first = 9, second = 9;
    EXPECT_EQ(connection->ControlMonitoring(1, bytes, 5, first, second), MdError_None);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 0u);
    model->injectResponse(op::ControlMonitoring, rc::DeviceBusy, {5, 7});
    first = second = 9;
    EXPECT_EQ(connection->ControlMonitoring(1, bytes, 5, first, second), MdError_DeviceBusy);
    EXPECT_EQ(first, 9u);

    uint8_t sdk[38] = {};
    EXPECT_EQ(connection->SetRemoteSDKInfo(sdk), MdError_None);
    // The remote SDK info goes out as 38 bytes.
    EXPECT_EQ(last().dataOut.size(), 38u);
    EXPECT_EQ(connection->SetContentsTransferMode(0), MdError_None);
    // Mode 0 is sent as parameters 2, 0, 1; a DeviceBusy answer to this operation becomes
    // TransactionFailed.
    EXPECT_EQ(last().params, (std::vector<uint32_t>{2, 0, 1}));
    model->injectResponse(op::SetContentsTransferMode, rc::DeviceBusy);
    EXPECT_EQ(connection->SetContentsTransferMode(1), MdError_TransactionFailed);
}

TEST_F(Operations, FixedAnswersSendNothing) {
    // Every call in this test is answered by the connection itself, so the operation count checked
    // below stays unchanged.
    const std::size_t before = model->operationCount();
    EXPECT_EQ(connection->GetBasePortNumberOfSsh(), 0u);
    EXPECT_EQ(connection->GetFtpDisplayNameList(0, nullptr, nullptr), MdError_None);
    EXPECT_EQ(connection->SetPartialBlockSize(5), MdError_None);
    EXPECT_TRUE(connection->predLoss());
    MdCoreSettings settings{};
    // Field08 is preset to 77 to show that GetCoreSettings leaves it alone; argument 1 sets
    // Field00 to 250 and Field38 to 2000, while argument 0 sets Field00 to 30.
    settings.Field08 = 77;
    connection->GetCoreSettings(&settings, 1);
    EXPECT_EQ(settings.Field00, 250u);
    EXPECT_EQ(settings.Field38, 2000u);
    EXPECT_EQ(settings.Field08, 77u);
    connection->GetCoreSettings(&settings, 0);
    EXPECT_EQ(settings.Field00, 30u);
    EXPECT_EQ(model->operationCount(), before);
    // The block and its data are handed to ReleaseImageMemoryBlock and are not freed by the test;
    // a null block is also passed.
    auto* block = new ImageDataBlock{0, 4, static_cast<uint8_t*>(std::malloc(4)), 0, {}};
    connection->ReleaseImageMemoryBlock(block);
    connection->ReleaseImageMemoryBlock(nullptr);
}

struct Events {
    std::vector<uint16_t> codes;
    // Records each event code into the Events object passed as the user pointer; the other three
    // arguments are ignored.
    static void handler(void* user, uint16_t code, uint32_t, uint32_t, uint32_t) {
        static_cast<Events*>(user)->codes.push_back(code);
    }
};

TEST_F(Operations, EventsReachTheHostDuringATransfer) {
    Events events;
    connection->SetEventHandler(&events, Events::handler);
    putObject(MdHandle_CapturedImage, 5000);
    // An event queued on GetObject must reach the handler by the time GetImage returns.
    model->queueEventOnOperation(op::GetObject, {camsim::evt::CaptureComplete, 3, {}});
    ImageDataBlock block{0, 5000, static_cast<uint8_t*>(std::malloc(5000)), 0, {}};
    EXPECT_EQ(connection->GetImage(&block), MdError_None);
    EXPECT_EQ(events.codes, (std::vector<uint16_t>{camsim::evt::CaptureComplete}));
    std::free(block.Data);
}

}  // namespace
}  // namespace ptp_usb_test
