// Every operation of the IP connection through the host's virtual table, against one connected
// simulated camera: what each returns, what reaches the camera and what lands in the host's
// buffers; then the failure codes a camera can cause, and buffers too small for the answer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/ptp_ip_adaptor/ip_adaptor_rig.h"

namespace ip_adaptor_test {
namespace {

using qalo_mandek::IDeviceConnection;
using qalo_mandek::ImageDataBlock;
using qalo_mandek::ImageInfo;
namespace camsim = tamor::camsim;
namespace rc = camsim::rc;
namespace op = camsim::op;
namespace handle = camsim::handle;
using Bytes = std::vector<uint8_t>;

Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(seed + i * 7);
    return b;
}

// A host transfer block whose Data comes from malloc, as the contract asks.
struct Block {
    // Allocates at least one byte even for size 0, since malloc(0) may return a null pointer; Data
    // is therefore never null after construction.
    explicit Block(uint32_t size) {
        block.Size = size;
        block.Data = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    }
    // Frees whatever Data holds when the row ends: the adaptor may have replaced it with a block
    // of another size or set it to null, and free(nullptr) does nothing.
    ~Block() { std::free(block.Data); }
    // Copies Size bytes from Data, reading Size at call time, so after an operation shrinks or
    // grows the block this returns what the operation left.
    Bytes bytes() const { return Bytes(block.Data, block.Data + block.Size); }
    // Value-initialized, so fields the constructor leaves alone, such as Offset and PTPRecvLength,
    // start at zero.
    ImageDataBlock block{};
};

// Five bodies with their own sizes and seeds; the captured image is the largest, so
// GetPartialImage can read from the middle of it.
const Bytes kImage = pattern(70000, 1);
const Bytes kLiveView = pattern(5000, 2);
const Bytes kSetupFile = pattern(3000, 3);
const Bytes kFtpFile = pattern(900, 4);
const Bytes kList = pattern(64, 5);

// One simulated camera and one connection serve every test of the suite; SetUpTestSuite builds
// them once and TearDownTestSuite releases them, so whatever a test leaves in the camera model,
// such as an uploaded setup file, is still there for the next.
class IpAdaptorOperations : public ::testing::Test {
  protected:
    // The camera's network and PTP-IP service come up and the model is stocked before detection
    // and connect. An ASSERT here leaves the function early, so a failed connect leaves
    // connection_ null.
    static void SetUpTestSuite() {
        camera_ = new NetworkCamera();
        camera_->startNetwork();
        ASSERT_TRUE(camera_->startPtpIp());
        stock(camera_->model);
        record_ = new DetectedCamera();
        ASSERT_TRUE(*record_);
        host_ = new HostRecords();
        connection_ = connect(record_->get(), *host_);
        ASSERT_NE(connection_, nullptr);
    }
    static void TearDownTestSuite() {
        // Releases the connection before the records and the camera it was built on are deleted,
        // the reverse of the order of creation.
        adaptor().ReleaseConnection(&connection_);
        delete host_;
        delete record_;
        delete camera_;
    }
    // The same info is reused, so each object takes the fields set so far: FTP.DAT keeps format
    // 0x3000 from SETUP.DAT, and object 2 gets 0x3801. Object 2 also gets property 0xDC03 with two
    // bytes, read back by GetObjectPropValue and GetThumbnailOrScreennail; the seven list
    // operations all answer with kList.
    static void stock(camsim::CameraModel& m) {
        camsim::ObjectInfoFields info;
        info.filename = "DSC00001.JPG";
        m.putObject(handle::CapturedImage, {info, camsim::SharedBytes(kImage)});
        m.setLiveView(kLiveView);
        info.filename = "SETUP.DAT";
        info.format = 0x3000;
        m.putObject(handle::SetupFile, {info, camsim::SharedBytes(kSetupFile)});
        info.filename = "FTP.DAT";
        m.putObject(handle::FtpTransferSettingFile, {info, camsim::SharedBytes(kFtpFile)});
        info.filename = "DSC00002.JPG";
        info.format = 0x3801;
        m.putObject(0x00000002, {info, camsim::SharedBytes(pattern(4096, 6))});
        m.setObjectPropValue(0x00000002, 0xDC03, {0x11, 0x22});
        for (uint16_t code :
             {op::FtpDisplayNameList, op::GetDisplayStringList, op::GetFtpJobList,
              op::GetFtpSettingList, op::GetLensInfo, op::GetPresetInfoList, op::GetObjectPropList})
            m.setDataSet(code, kList);
    }
    IDeviceConnection& c() { return *connection_; }
    camsim::CameraModel& model() { return camera_->model; }
    // The parameters of the latest operation with `code` the camera saw; when it saw none, a
    // one-element vector no row expects, so a call that never reached the camera fails the
    // comparison instead of matching an empty list.
    std::vector<uint32_t> sentParams(uint16_t code) {
        auto last = model().lastOperation(code);
        return last ? last->params : std::vector<uint32_t>{0xDEAD};
    }
    // The data the host sent with the latest operation of `code`, or empty when there was none or
    // it had no data phase.
    Bytes sentData(uint16_t code) {
        auto last = model().lastOperation(code);
        return last && last->hasDataOut ? last->dataOut.toVector() : Bytes{};
    }

    // Static because SetUpTestSuite and TearDownTestSuite are static; set once and shared by every
    // test of the suite.
    static NetworkCamera* camera_;
    static DetectedCamera* record_;
    static HostRecords* host_;
    static IDeviceConnection* connection_;
};

NetworkCamera* IpAdaptorOperations::camera_ = nullptr;
DetectedCamera* IpAdaptorOperations::record_ = nullptr;
HostRecords* IpAdaptorOperations::host_ = nullptr;
IDeviceConnection* IpAdaptorOperations::connection_ = nullptr;

// One row per slot, in slot order. `run` returns the operation's result (0 for operations
// without one) and checks what it wrote; `expected` is the result.
struct OperationRow {
    // Passed to SCOPED_TRACE, so a failed expectation names its row.
    const char* name;
    uint32_t expected;
    std::function<uint32_t()> run;
};

// Rows run in table order on the same connection, so a row may depend on those above it: predLoss
// reads 0 before trKill, and trReset undoes trKill.
TEST_F(IpAdaptorOperations, EveryOperationInSlotOrder) {
    adaptor_host::EventRecorder events;
    // Rows pass a count of 1 or 2, so either 0x5001 alone or both values go out as parameters.
    uint32_t params2[2] = {0x5001, 7};
    uint8_t sdkInfo[38];
    for (int i = 0; i < 38; ++i)
        sdkInfo[i] = uint8_t(i);
    Bytes upload = pattern(333, 9);
    const std::vector<OperationRow> rows = {
        {"Terminate", 0, [&] { return uint32_t(c().Terminate()); }},
        {"GetBasePortNumberOfSsh", uint32_t(15740 - 51001),
         [&] { return c().GetBasePortNumberOfSsh(); }},
        {"RefProxyVersion", 0,
         [&] {
             uint32_t v = 0;
             // The version comes back through the reference argument; the return value is a
             // separate result code.
             uint32_t r = c().RefProxyVersion(v);
             EXPECT_EQ(v, 300u);
             return r;
         }},
        {"RefVenderCodeVersion", 310, [&] { return c().RefVenderCodeVersion(); }},
        {"RefDeviceInfo", 0,
         [&] {
             uint8_t* data = nullptr;
             int32_t length = 0;
             uint32_t r = c().RefDeviceInfo(&data, &length);
             // Expects a non-null pointer to more than 8 bytes of device info.
             EXPECT_NE(data, nullptr);
             EXPECT_GT(length, 8);
             return r;
         }},
        {"GetProperty", 0,
         [&] {
             // Buffer preset to 9: GetProperty returns 0 yet leaves the first byte as it was.
             uint8_t buffer[4] = {9, 9, 9, 9};
             uint32_t r = c().GetProperty(4, buffer);
             EXPECT_EQ(buffer[0], 9);
             return r;
         }},
        {"GetAllProperties", 0,
         [&] {
             uint8_t buffer[256] = {};
             // The count is 1, so only 0x5001 is sent as a parameter.
             uint32_t r = c().GetAllProperties(params2, 1, sizeof buffer, buffer);
             EXPECT_EQ(sentParams(op::GetAllProperties), std::vector<uint32_t>{0x5001});
             return r;
         }},
        {"SetProperty", 0,
         [&] {
             // -32768 as Int16: the value travels widened to 64 bits (0xFFFFFFFFFFFF8000) and only
             // its low two bytes go out, least significant first, as 00 80.
             uint32_t r = c().SetProperty(params2, 1, qalo_mandek::MdDataType_Int16,
                                          uint64_t(int64_t(-32768)));
             EXPECT_EQ(sentData(op::SetProperty), (Bytes{0x00, 0x80}));
             return r;
         }},
        {"SetPropertySTR", 0,
         [&] {
             uint8_t text[] = {'a', 'b', 'c'};
             uint32_t r = c().SetPropertySTR(params2, 2, 3, text);
             EXPECT_EQ(sentParams(op::SetProperty), (std::vector<uint32_t>{0x5001, 7}));
             EXPECT_EQ(sentData(op::SetProperty), (Bytes{'a', 'b', 'c'}));
             return r;
         }},
        {"SendCommond", 0,
         [&] {
             // A value wider than the UInt32 type: only the low four bytes go out, least
             // significant first, and the leading 0x01 is dropped.
             uint32_t r = c().SendCommond(params2, 1, qalo_mandek::MdDataType_UInt32, 0x0102030405);
             EXPECT_EQ(sentData(op::SendCommand), (Bytes{0x05, 0x04, 0x03, 0x02}));
             return r;
         }},
        {"GetFtpDisplayNameList", 0,
         [&] {
             // A 128-byte buffer for a 64-byte list: length reports the list's size, not the
             // buffer's, and the first 64 bytes are the list.
             Bytes buffer(128);
             uint64_t length = 0;
             uint32_t r = c().GetFtpDisplayNameList(128, buffer.data(), &length);
             EXPECT_EQ(length, kList.size());
             EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 64), kList);
             return r;
         }},
        {"GetImageInfo", 0,
         [&] {
             ImageInfo info{};
             ImageInfo* p = &info;
             uint32_t r = c().GetImageInfo(&p);
             // 13 is the 12 characters of DSC00001.JPG plus the terminating zero.
             EXPECT_EQ(info.FileNameLength, 13);
             EXPECT_STREQ(info.FileName, "DSC00001.JPG");
             EXPECT_EQ(info.ObjectFormat, 0x3801u);
             EXPECT_EQ(info.CompressedSize, kImage.size());
             return r;
         }},
        {"GetImage", 0,
         [&] {
             // A block exactly the image's size; the failure test shows that one byte more fails.
             Block b(uint32_t(kImage.size()));
             uint32_t r = c().GetImage(&b.block);
             EXPECT_EQ(b.bytes(), kImage);
             return r;
         }},
        {"GetImageAndInfo", 0,
         [&] {
             Block b(16);  // resized by the adaptor
             ImageInfo info{};
             ImageInfo* p = &info;
             uint32_t r = c().GetImageAndInfo(&b.block, &p);
             // Size now equals the image's 70000 bytes though the block started at 16; Block's
             // destructor frees the Data the adaptor left in it.
             EXPECT_EQ(b.block.Size, kImage.size());
             EXPECT_EQ(b.bytes(), kImage);
             EXPECT_EQ(info.CompressedSize, kImage.size());
             EXPECT_STREQ(info.FileName, "DSC00001.JPG");
             return r;
         }},
        {"ReleaseImageMemoryBlock", 0,
         [&] {
             ImageDataBlock b{};
             // A bare block with malloc'd Data; after the release the pointer must be null, which
             // the check below relies on.
             b.Data = static_cast<uint8_t*>(std::malloc(10));
             c().ReleaseImageMemoryBlock(&b);
             EXPECT_EQ(b.Data, nullptr);
             return 0u;
         }},
        {"SetPartialBlockSize", 0, [&] { return c().SetPartialBlockSize(4096); }},
        {"GetPartialImage", 0,
         [&] {
             Block b(1000);
             // Offset 500 with Size 1000 reads image bytes 500 to 1499.
             b.block.Offset = 500;
             uint32_t r = c().GetPartialImage(&b.block);
             EXPECT_EQ(b.bytes(), Bytes(kImage.begin() + 500, kImage.begin() + 1500));
             return r;
         }},
        {"GetLiveViewImageSize", uint32_t(kLiveView.size()),
         [&] { return c().GetLiveViewImageSize(); }},
        {"GetLiveViewImage", 0,
         [&] {
             // 8000 bytes for a 5000-byte frame: Size and PTPRecvLength both come back as 5000.
             Block b(8000);
             uint32_t r = c().GetLiveViewImage(&b.block);
             EXPECT_EQ(b.block.Size, kLiveView.size());
             EXPECT_EQ(b.block.PTPRecvLength, kLiveView.size());
             EXPECT_EQ(b.bytes(), kLiveView);
             return r;
         }},
        {"SetEventHandler", 0,
         [&] {
             // The handler stays registered for the remaining rows and is cleared after the table.
             // Exactly one event must arrive, its third parameter landing in param3.
             c().SetEventHandler(&events, &adaptor_host::EventRecorder::Handler);
             camsim::Event e;
             e.code = camsim::evt::CaptureComplete;
             e.params = {4, 5, 6};
             model().queueEvent(e);
             // Polls on the steady clock for up to 10 s, since the event reaches the recorder
             // asynchronously.
             const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
             while (events.Events().empty() && std::chrono::steady_clock::now() < until)
                 std::this_thread::sleep_for(std::chrono::milliseconds(10));
             auto seen = events.Events();
             EXPECT_EQ(seen.size(), 1u);
             if (!seen.empty()) {
                 EXPECT_EQ(seen[0].code, camsim::evt::CaptureComplete);
                 EXPECT_EQ(seen[0].param3, 6u);
             }
             return 0u;
         }},
        {"GetCoreSettings", 0,
         [&] {
             qalo_mandek::MdCoreSettings s{};
             // Every value preset to 7, so the checks can tell slots the call writes (0, 4, 7, 8)
             // from one it leaves alone (3).
             for (auto& v : s.Values)
                 v = 7;
             c().GetCoreSettings(&s, 1);
             EXPECT_EQ(s.Values[0], 1000u);
             EXPECT_EQ(s.Values[3], 7u);
             EXPECT_EQ(s.Values[4], 1u);
             EXPECT_EQ(s.Values[7], 16000u);
             EXPECT_EQ(s.Values[8], 100u);
             return 0u;
         }},
        {"SetCancelReceiveRetry", 0,
         [&] {
             // The rows after this one still expect 0, so setting the cancel flag here must not
             // fail the calls that follow.
             c().SetCancelReceiveRetry();
             return 0u;
         }},
        {"SetRemoteSDKInfo", 0,
         [&] {
             uint32_t r = c().SetRemoteSDKInfo(sdkInfo);
             EXPECT_EQ(sentData(op::SetRemoteSdkInfo), Bytes(sdkInfo, sdkInfo + 38));
             return r;
         }},
        {"SetContentsTransferMode", 0,
         [&] {
             // Mode 0 sends {2, 0, 1} and mode 5 sends {2, 5, 0}: the mode goes in the second
             // parameter and the third changes with it.
             uint32_t r = c().SetContentsTransferMode(0);
             EXPECT_EQ(sentParams(op::SetContentsTransferMode), (std::vector<uint32_t>{2, 0, 1}));
             EXPECT_EQ(c().SetContentsTransferMode(5), 0u);
             EXPECT_EQ(sentParams(op::SetContentsTransferMode), (std::vector<uint32_t>{2, 5, 0}));
             return r;
         }},
        {"GetStorageIDs", 0,
         [&] {
             // Read as a 4-byte count followed by 4-byte IDs, least significant byte first.
             uint8_t buffer[16] = {};
             uint32_t r = c().GetStorageIDs(sizeof buffer, buffer);
             EXPECT_EQ(buffer[0], 1);     // one storage
             EXPECT_EQ(buffer[4], 0x01);  // 0x00010001
             EXPECT_EQ(buffer[6], 0x01);
             return r;
         }},
        {"GetObjectHandles", 0,
         [&] {
             uint8_t buffer[64] = {};
             int32_t length = 0;
             uint32_t r = c().GetObjectHandles(0xFFFFFFFF, 0, 0, sizeof buffer, buffer, &length);
             // Length 8 is read as one count and one handle, the handle's low byte being 2.
             EXPECT_EQ(length, 8);
             EXPECT_EQ(buffer[4], 2);
             return r;
         }},
        {"GetObjectPropValue", 0,
         [&] {
             uint8_t buffer[8] = {};
             int32_t length = 0;
             // Property 0xDC03 of object 2 holds {0x11, 0x22}: two bytes, the second 0x22.
             uint32_t r = c().GetObjectPropValue(2, 0xDC03, sizeof buffer, buffer, &length);
             EXPECT_EQ(length, 2);
             EXPECT_EQ(buffer[1], 0x22);
             return r;
         }},
        {"GetObjectPropList", 0,
         [&] {
             uint8_t buffer[64] = {};
             int32_t length = 0;
             // A 64-byte buffer exactly fits the 64-byte list.
             uint32_t r = c().GetObjectPropList(params2, 2, sizeof buffer, buffer, &length);
             EXPECT_EQ(length, 64);
             EXPECT_EQ(Bytes(buffer, buffer + 64), kList);
             return r;
         }},
        {"GetContentsBody", 0,
         [&] {
             Bytes buffer(100);
             uint32_t received = 0;
             // Object 2 from offset 10 for 100 bytes; the request carries the handle, the offset,
             // then a 0, then the size.
             uint32_t r = c().GetContentsBody(2, 10, 100, buffer.data(), &received);
             EXPECT_EQ(received, 100u);
             EXPECT_EQ(sentParams(op::GetPartialLargeObject),
                       (std::vector<uint32_t>{2, 10, 0, 100}));
             return r;
         }},
        {"GetThumbnailOrScreennail", 0,
         [&] {
             Block b(16);
             // Answered from object 2's property 0xDC03: two bytes received, starting 0x11, into a
             // 16-byte block.
             uint32_t r = c().GetThumbnailOrScreennail(2, 0xDC03, &b.block);
             EXPECT_EQ(b.block.PTPRecvLength, 2u);
             EXPECT_EQ(b.block.Data[0], 0x11);
             return r;
         }},
        {"GetSetupFileInfo", 0,
         [&] {
             ImageInfo info{};
             ImageInfo* p = &info;
             uint32_t r = c().GetSetupFileInfo(&p);
             EXPECT_STREQ(info.FileName, "SETUP.DAT");
             EXPECT_EQ(info.ObjectFormat, 0x3000u);
             return r;
         }},
        {"GetSetupFile", 0,
         [&] {
             // A 4000-byte block for the 3000-byte file; bytes() matching shows Size was cut to
             // the file's length.
             Block b(4000);
             uint32_t r = c().GetSetupFile(&b.block);
             EXPECT_EQ(b.bytes(), kSetupFile);
             return r;
         }},
        {"UploadSetupFile", 0,
         [&] {
             uint32_t r = c().UploadSetupFile(upload.data(), uint32_t(upload.size()));
             // The model's setup file afterwards holds exactly the 333 uploaded bytes.
             EXPECT_EQ(model().objectData(handle::SetupFile), upload);
             return r;
         }},
        {"GetFTPTransferSettingFileInfo", 0,
         [&] {
             ImageInfo info{};
             ImageInfo* p = &info;
             uint32_t r = c().GetFTPTransferSettingFileInfo(&p);
             EXPECT_STREQ(info.FileName, "FTP.DAT");
             return r;
         }},
        {"DownloadFTPTransferSettingFile", 0,
         [&] {
             Block b(900);
             uint32_t r = c().DownloadFTPTransferSettingFile(&b.block);
             EXPECT_EQ(b.bytes(), kFtpFile);
             return r;
         }},
        {"UploadFTPTransferSettingFile", 0,
         [&] {
             // Only 10 bytes of upload are sent; the request carries the FTP setting file's handle
             // as its one parameter.
             uint32_t r = c().UploadFTPTransferSettingFile(upload.data(), 10);
             EXPECT_EQ(sentParams(op::SendObject),
                       std::vector<uint32_t>{handle::FtpTransferSettingFile});
             return r;
         }},
        {"SetFTPSettingFilePassword", 0,
         [&] {
             // 8 password bytes; the request carries the single parameter 1.
             uint32_t r = c().SetFTPSettingFilePassword(upload.data(), 8);
             EXPECT_EQ(sentParams(op::SetFtpSettingFilePassword), std::vector<uint32_t>{1});
             return r;
         }},
        {"GetDisplayStringList", 0,
         [&] {
             Bytes buffer(64);
             uint64_t length = 0;
             // The first argument, 3, goes out as the request's only parameter.
             uint32_t r = c().GetDisplayStringList(3, 64, buffer.data(), &length);
             EXPECT_EQ(length, 64u);
             EXPECT_EQ(sentParams(op::GetDisplayStringList), std::vector<uint32_t>{3});
             return r;
         }},
        {"GetLensInfo", 0,
         [&] {
             Bytes buffer(64);
             uint64_t length = 0;
             uint32_t r = c().GetLensInfo(1, 64, buffer.data(), &length);
             EXPECT_EQ(buffer, kList);
             return r;
         }},
        {"UploadData", 0,
         [&] {
             // 0x77 is the only parameter; all 333 bytes go out as data.
             uint32_t r = c().UploadData(0x77, upload.data(), uint32_t(upload.size()));
             EXPECT_EQ(sentData(op::UploadData), upload);
             EXPECT_EQ(sentParams(op::UploadData), std::vector<uint32_t>{0x77});
             return r;
         }},
        {"ControlUploadData", 0,
         [&] {
             // Only the first 5 bytes of upload are sent.
             uint32_t r = c().ControlUploadData(0x78, upload.data(), 5);
             EXPECT_EQ(sentData(op::ControlUploadData), Bytes(upload.begin(), upload.begin() + 5));
             return r;
         }},
        {"GetFTPSettingList", 0,
         [&] {
             Bytes buffer(64);
             uint64_t length = 0;
             uint32_t r = c().GetFTPSettingList(64, buffer.data(), &length);
             EXPECT_EQ(length, 64u);
             return r;
         }},
        {"SetFTPSettingList", 0, [&] { return c().SetFTPSettingList(upload.data(), 20); }},
        {"GetOperationResultsSupported", 0,
         [&] {
             Bytes buffer(16384);
             uint32_t length = 0;
             // A 16384-byte buffer with no size argument; the call must report more than 4 bytes.
             uint32_t r = c().GetOperationResultsSupported(buffer.data(), &length);
             EXPECT_GT(length, 4u);
             return r;
         }},
        {"GetFTPJobList", 0,
         [&] {
             Bytes buffer(64);
             uint64_t length = 0;
             uint32_t r = c().GetFTPJobList(64, buffer.data(), &length);
             // The request carries a single 0.
             EXPECT_EQ(sentParams(op::GetFtpJobList), std::vector<uint32_t>{0});
             return r;
         }},
        {"AddFTPJobList", 0,
         [&] {
             uint32_t r = c().AddFTPJobList(upload.data(), 12);
             // Adding sends FtpJobList with the single parameter 1.
             EXPECT_EQ(sentParams(op::FtpJobList), std::vector<uint32_t>{1});
             return r;
         }},
        {"DeleteSuspendResumeFTPJobList", 0,
         [&] {
             // Control type 2 sends both the control and the delete type, {2, 7}; control type 3
             // with the same delete type sends {3} alone.
             uint32_t r = c().DeleteSuspendResumeFTPJobList(qalo_mandek::MdFTPJobListControlType(2),
                                                            qalo_mandek::MdFTPJobListDeleteType(7),
                                                            upload.data(), 4);
             EXPECT_EQ(sentParams(op::FtpJobList), (std::vector<uint32_t>{2, 7}));
             EXPECT_EQ(c().DeleteSuspendResumeFTPJobList(qalo_mandek::MdFTPJobListControlType(3),
                                                         qalo_mandek::MdFTPJobListDeleteType(7),
                                                         upload.data(), 4),
                       0u);
             EXPECT_EQ(sentParams(op::FtpJobList), std::vector<uint32_t>{3});
             return r;
         }},
        {"ControlMonitoring", 0,
         [&] {
             uint32_t first = 0, second = 9;
             // first, preset 0, comes back 1 and second, preset 9, comes back 0, so both are
             // written.
             uint32_t r = c().ControlMonitoring(4, upload.data(), 8, first, second);
             EXPECT_EQ(first, 1u);
             EXPECT_EQ(second, 0u);
             return r;
         }},
        {"GetPresetInfoList", 0,
         [&] {
             Bytes buffer(64);
             uint64_t length = 0;
             uint32_t r = c().GetPresetInfoList(64, buffer.data(), &length);
             EXPECT_EQ(length, 64u);
             return r;
         }},
        {"predLoss", 0, [&] { return uint32_t(c().predLoss()); }},
        {"trKill", 1,
         [&] {
             // trKill makes the next predLoss read 1; trReset in the next row brings it back to 0,
             // so these rows keep this order.
             c().trKill();
             return uint32_t(c().predLoss());
         }},
        {"trReset", 0,
         [&] {
             c().trReset();
             return uint32_t(c().predLoss());
         }},
    };
    // Pins the table at 52 rows, one per slot, so a row dropped or added fails here.
    ASSERT_EQ(rows.size(), 52u);
    for (const OperationRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.run(), row.expected);
    }
    // Clears the handler before `events`, a local, is destroyed, so no event can reach a recorder
    // that no longer exists.
    c().SetEventHandler(nullptr, nullptr);
    // Across all rows the simulated camera recorded no protocol violation.
    EXPECT_TRUE(camera_->ptpip.violations().empty());
}

// Answers a camera can give and buffers too small for them, with the code each operation makes
// of them. Each row injects one answer for the operation's code.
struct FailureRow {
    const char* what;
    uint16_t code;      // operation whose answer is replaced, 0: none
    uint16_t response;  // replacing response code
    uint32_t expected;
    std::function<uint32_t(IDeviceConnection&)> run;
};

// Refusals follow one another on the same connection; the last check shows it still answers.
TEST_F(IpAdaptorOperations, FailureCodesAndShortBuffers) {
    uint32_t params[1] = {0x5001};
    uint8_t bytes[38] = {};
    // Shared body for list getters taking (size, buffer, length pointer): length, preset to 0xAB,
    // must come back unchanged when the call fails.
    auto list = [](IDeviceConnection& c, auto method) {
        Bytes buffer(64);
        uint64_t length = 0xAB;
        uint32_t r = (c.*method)(64, buffer.data(), &length);
        EXPECT_EQ(length, 0xABu);
        return r;
    };
    const std::vector<FailureRow> rows = {
        {"GetAllProperties busy", op::GetAllProperties, rc::DeviceBusy, 0x8702,
         [&](IDeviceConnection& c) {
             uint8_t b[256];
             return c.GetAllProperties(params, 1, sizeof b, b);
         }},
        {"GetAllProperties larger than the buffer", 0, 0, 0x8702,
         [&](IDeviceConnection& c) {
             // Nothing injected: a 2-byte buffer too small for the answer gives the same code as a
             // busy camera.
             uint8_t b[2];
             return c.GetAllProperties(params, 1, sizeof b, b);
         }},
        {"SetProperty busy", op::SetProperty, rc::DeviceBusy, 0x8205,
         [&](IDeviceConnection& c) {
             return c.SetProperty(params, 1, qalo_mandek::MdDataType_UInt8, 1);
         }},
        {"SetPropertySTR busy", op::SetProperty, rc::DeviceBusy, 0x8205,
         [&](IDeviceConnection& c) { return c.SetPropertySTR(params, 1, 2, bytes); }},
        {"SendCommond busy", op::SendCommand, rc::DeviceBusy, 0x8205,
         [&](IDeviceConnection& c) {
             return c.SendCommond(params, 1, qalo_mandek::MdDataType_UInt16, 1);
         }},
        {"SetRemoteSDKInfo busy", op::SetRemoteSdkInfo, rc::DeviceBusy, 0x870D,
         [&](IDeviceConnection& c) { return c.SetRemoteSDKInfo(bytes); }},
        {"SetContentsTransferMode busy", op::SetContentsTransferMode, rc::DeviceBusy, 0x870D,
         [&](IDeviceConnection& c) { return c.SetContentsTransferMode(1); }},
        {"GetImageInfo refused", op::GetObjectInfo, rc::InvalidParameter, 0x8205,
         [&](IDeviceConnection& c) {
             ImageInfo info{};
             ImageInfo* p = &info;
             return c.GetImageInfo(&p);
         }},
        {"GetImage busy", op::GetObject, rc::DeviceBusy, 0x8709,
         [&](IDeviceConnection& c) {
             Block b(uint32_t(kImage.size()));
             return c.GetImage(&b.block);
         }},
        {"GetImage one byte larger than the image", 0, 0, 0x8709,
         [&](IDeviceConnection& c) {
             // A block one byte larger than the image fails and its Size is reset to 0, so the
             // size must match the image exactly.
             Block b(uint32_t(kImage.size() + 1));
             uint32_t r = c.GetImage(&b.block);
             EXPECT_EQ(b.block.Size, 0u);
             return r;
         }},
        {"GetImageAndInfo refused", op::GetObject, rc::InvalidObjectHandle, 0x8709,
         [&](IDeviceConnection& c) {
             Block b(16);
             ImageInfo info{};
             ImageInfo* p = &info;
             uint32_t r = c.GetImageAndInfo(&b.block, &p);
             // On this failure Data is nulled and Size zeroed, so Block's destructor frees a null
             // pointer.
             EXPECT_EQ(b.block.Data, nullptr);
             EXPECT_EQ(b.block.Size, 0u);
             return r;
         }},
        {"GetLiveViewImage access denied", op::GetObject, rc::AccessDenied, 0x8710,
         [&](IDeviceConnection& c) {
             Block b(8000);
             uint32_t r = c.GetLiveViewImage(&b.block);
             // An access-denied answer leaves the block's Size at 0.
             EXPECT_EQ(b.block.Size, 0u);
             return r;
         }},
        {"GetLiveViewImage into 100 bytes", 0, 0, 0x8700,
         [&](IDeviceConnection& c) {
             Block b(100);
             // Filled with 0xCC so the check shows that a 100-byte block for the 5000-byte frame
             // fails with nothing written into it.
             std::memset(b.block.Data, 0xCC, 100);
             uint32_t r = c.GetLiveViewImage(&b.block);
             EXPECT_EQ(b.block.Data[0], 0xCC);
             return r;
         }},
        {"GetSetupFile busy", op::GetObject, rc::DeviceBusy, 0x870C,
         [&](IDeviceConnection& c) {
             Block b(4000);
             return c.GetSetupFile(&b.block);
         }},
        {"DownloadFTPTransferSettingFile vendor A102", op::GetObject, rc::VendorA102, 0x8712,
         [&](IDeviceConnection& c) {
             Block b(900);
             return c.DownloadFTPTransferSettingFile(&b.block);
         }},
        {"GetStorageIDs into 2 bytes", 0, 0, 0x8702,
         [&](IDeviceConnection& c) {
             // Two bytes hold neither the count nor an ID.
             uint8_t b[2];
             return c.GetStorageIDs(sizeof b, b);
         }},
        {"GetObjectHandles refused", op::GetObjectHandles, rc::GeneralError, 0x8702,
         [&](IDeviceConnection& c) {
             uint8_t b[64];
             int32_t n = 0;
             return c.GetObjectHandles(0xFFFFFFFF, 0, 0, sizeof b, b, &n);
         }},
        {"GetDisplayStringList busy", op::GetDisplayStringList, rc::DeviceBusy, 0x870C,
         [&](IDeviceConnection& c) {
             Bytes buffer(64);
             uint64_t length = 0xAB;
             uint32_t r = c.GetDisplayStringList(1, 64, buffer.data(), &length);
             EXPECT_EQ(length, 0xABu);  // a busy answer writes no length
             return r;
         }},
        {"GetFTPSettingList busy", op::GetFtpSettingList, rc::DeviceBusy, 0x870C,
         [&](IDeviceConnection& c) { return list(c, &IDeviceConnection::GetFTPSettingList); }},
        {"GetPresetInfoList larger than the buffer", 0, 0, 0x8702,
         [&](IDeviceConnection& c) {
             // An 8-byte buffer for the 64-byte list fails with nothing injected.
             Bytes buffer(8);
             uint64_t length = 0;
             return c.GetPresetInfoList(8, buffer.data(), &length);
         }},
        {"UploadFTPTransferSettingFile vendor A103", op::SendObject, rc::VendorA103, 0x8713,
         [&](IDeviceConnection& c) { return c.UploadFTPTransferSettingFile(bytes, 4); }},
        {"UploadData vendor A105", op::UploadData, rc::VendorA105, 0x870F,
         [&](IDeviceConnection& c) { return c.UploadData(1, bytes, 4); }},
        {"ControlUploadData invalid parameter", op::ControlUploadData, rc::InvalidParameter, 0x870E,
         [&](IDeviceConnection& c) { return c.ControlUploadData(1, bytes, 4); }},
        {"AddFTPJobList busy", op::FtpJobList, rc::DeviceBusy, 0x870C,
         [&](IDeviceConnection& c) { return c.AddFTPJobList(bytes, 4); }},
        {"GetOperationResultsSupported busy", op::GetOperationResultsSupported, rc::DeviceBusy,
         0x870C,
         [&](IDeviceConnection& c) {
             Bytes b(16384);
             uint32_t n = 0xAB;
             uint32_t r = c.GetOperationResultsSupported(b.data(), &n);
             // A busy answer leaves the length as preset, while the refused row below sets it to
             // 0.
             EXPECT_EQ(n, 0xABu);
             return r;
         }},
        {"GetOperationResultsSupported refused", op::GetOperationResultsSupported, rc::GeneralError,
         0x8702,
         [&](IDeviceConnection& c) {
             Bytes b(16384);
             uint32_t n = 0xAB;
             uint32_t r = c.GetOperationResultsSupported(b.data(), &n);
             // A general error writes 0 into the length.
             EXPECT_EQ(n, 0u);
             return r;
         }},
        {"null blocks and records", 0, 0, 0x8701,
         [&](IDeviceConnection& c) {
             // Nothing is injected: each call is handed a null block or record, and the row's
             // result is that of GetImageInfo.
             EXPECT_EQ(c.GetImage(nullptr), 0x8701u);
             EXPECT_EQ(c.GetPartialImage(nullptr), 0x8701u);
             EXPECT_EQ(c.GetLiveViewImage(nullptr), 0x8701u);
             EXPECT_EQ(c.GetSetupFile(nullptr), 0x8701u);
             EXPECT_EQ(c.DownloadFTPTransferSettingFile(nullptr), 0x8701u);
             EXPECT_EQ(c.GetImageAndInfo(nullptr, nullptr), 0x8701u);
             EXPECT_EQ(c.GetSetupFileInfo(nullptr), 0x8701u);
             ImageInfo* none = nullptr;
             // A pointer to a null record, not a null pointer.
             EXPECT_EQ(c.GetFTPTransferSettingFileInfo(&none), 0x8701u);
             return c.GetImageInfo(nullptr);
         }},
    };
    for (const FailureRow& row : rows) {
        SCOPED_TRACE(row.what);
        // Injects just before the row's call, so the injected answer meets that row's own request
        // to that code.
        if (row.code != 0)
            model().injectResponse(row.code, row.response);
        EXPECT_EQ(row.run(c()), row.expected);
    }
    // The connection still works after every refusal.
    uint8_t b[16];
    // Sixteen bytes hold the one-storage answer, and the call succeeds with nothing injected.
    EXPECT_EQ(c().GetStorageIDs(sizeof b, b), 0u);
}

}  // namespace
}  // namespace ip_adaptor_test
