// Transactions against the simulated camera: data phases of every size class in both
// directions, every operation's request and busy answer, probes and time limits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "ptp_ip/PtpIpResult.h"
#include "tests/ptp_ip/ptpip_fixture.h"

namespace {

using namespace ptpiptest;
namespace op = tamor::camsim::op;
namespace rc = tamor::camsim::rc;
namespace handle = tamor::camsim::handle;
using tamor::camsim::Fault;
using tamor::camsim::FaultKind;
using tamor::camsim::Phase;
using Bytes = std::vector<uint8_t>;

constexpr size_t kPayload = 1000;  // Data packet payload of the camera in these tests

// Each test gets a connected rig whose camera splits data into 1000-byte packets; the operations
// of the connection sequence are cleared, so lastOperation and operationCount see only the test's
// own.
class Transactions : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(rig.started);
        tamor::ptpipsim::Knobs k;
        k.dataPacketPayload = kPayload;
        // The payload is set before connect so every data phase of the test uses it.
        rig.camera.setKnobs(k);
        // beforeConnect runs ahead of connect so a subclass can change the client's timing for the
        // whole connection.
        beforeConnect();
        ASSERT_EQ(rig.connect(), 0);
        rig.model.clearOperations();
    }
    virtual void beforeConnect() {}
    // The real clock: only the tests of limits below run on a faster one.
    Rig rig{0, 1};
};

// Bulk data phases. A send gives up after a few socket time-outs without progress, which the
// short test time-outs would turn into a fraction of a second of the camera thread not being
// scheduled: these run with the client's own time-outs.
class BulkTransactions : public Transactions {
  protected:
    void beforeConnect() override {
        // Keeps the test timing but restores the client's default command read time-out.
        ptpip::Timing t = testTiming(&rig.clock);
        t.commandReadTimeoutMs = ptpip::Timing{}.commandReadTimeoutMs;
        rig.client->settiming(t);
    }
};

// A connected rig whose clock runs 1000 times faster: 60 s limits pass in 60 ms.
std::unique_ptr<Rig> fastRig() {
    // The clock is sped up only after connect, so the sequence itself runs at real speed.
    auto r = std::make_unique<Rig>();
    EXPECT_EQ(r->connect(), 0);
    r->clock.setFactor(1000);
    return r;
}

TEST_F(BulkTransactions, DataInOfEverySizeClass) {
    // The sizes straddle the 1000-byte payload: empty, one byte, one short of, equal to and one
    // past a packet, two packets, and 64 MiB.
    const uint64_t sizes[] = {0,          1, kPayload - 1, kPayload, kPayload + 1, 2 * kPayload,
                              64ull << 20};
    for (uint64_t size : sizes) {
        SCOPED_TRACE(size);
        rig.camera.addGeneratedObject(handle::CapturedImage, size, "DSC00001.JPG");
        // For the 64 MiB object the payload rises to 1 MiB, so it comes in 64 Data packets instead
        // of 67,109.
        if (size == (64ull << 20)) {
            auto k = rig.camera.knobs();
            k.dataPacketPayload = 1 << 20;
            rig.camera.setKnobs(k);
        }
        uint8_t* data = nullptr;
        // Starts at 99 so the empty object shows the length is written, not left as it was.
        uint64_t length = 99;
        ASSERT_EQ(rig.client->getcapturedimage(&data, length), 0);
        ASSERT_EQ(length, size);
        size_t wrong = 0;
        // Mismatches are counted, not checked byte by byte, so a bad 64 MiB read gives one
        // failure.
        for (uint64_t i = 0; i < size; ++i)
            wrong += data[i] != tamor::ptpipsim::generatedByte(i);
        EXPECT_EQ(wrong, 0u);
        // The caller owns the returned buffer and releases it with free.
        std::free(data);
    }
    EXPECT_TRUE(rig.camera.violations().empty());
}

TEST_F(BulkTransactions, DataOutOfEverySizeClass) {
    // The sizes cluster around 12 and 4096 bytes, plus 64 MiB.
    const size_t sizes[] = {0, 1, 11, 12, 13, 4095, 4096, 4097, 64u << 20};
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        Bytes bytes(size);
        for (size_t i = 0; i < size; ++i)
            bytes[i] = uint8_t(i * 13 + 1);
        // 0x55 is the operation's one parameter; the bytes go out as its data phase.
        ASSERT_EQ(rig.client->uploadData(0x55, bytes.data(), bytes.size()), 0);
        auto last = rig.model.lastOperation(op::UploadData);
        ASSERT_TRUE(last);
        EXPECT_EQ(last->params, (std::vector<uint32_t>{0x55}));
        EXPECT_TRUE(last->hasDataOut);
        EXPECT_TRUE(last->dataOut.toVector() == bytes);
    }
    EXPECT_TRUE(rig.camera.violations().empty());
}

TEST_F(Transactions, TooLargeForOneDataPacketIsRefusedUnsent) {
    uint8_t byte = 0;
    // Only the length is looked at: it cannot be framed, so nothing goes on the wire.
    EXPECT_EQ(rig.client->uploadData(1, &byte, uint64_t(UINT32_MAX) - 11), ptpip::kDataPhaseError);
    // Not even the operation request is sent.
    EXPECT_EQ(rig.model.operationCount(), 0u);
}

// One row per operation: what it sends.
struct OperationRow {
    const char* name;
    uint16_t code;
    std::vector<uint32_t> params;
    bool dataOut;
    std::function<int(ptpipconnection&)> call;
};

std::vector<OperationRow> operationRows() {
    // Static so the lambdas, which capture nothing, can still use them.
    static const uint8_t bytes[4] = {1, 2, 3, 4};
    static const uint32_t three[3] = {0x5003, 7, 9};
    return {
        {"getFtpDisplayNameList",
         0x920E,
         {},
         false,
         [](ptpipconnection& c) {
             uint8_t* p = nullptr;
             uint64_t n = 0;
             int r = c.getFtpDisplayNameList(&p, n);
             std::free(p);
             return r;
         }},
        {"getproperties",
         0x9209,
         {0x5003, 7, 9},
         false,
         [](ptpipconnection& c) {
             uint8_t* p = nullptr;
             uint64_t n = 0;
             // The three property codes in the array become the three parameters.
             int r = c.getproperties(three, 3, &p, n);
             std::free(p);
             return r;
         }},
        {"setSdkOsInfo",
         0x9214,
         {},
         true,
         [](ptpipconnection& c) { return c.setSdkOsInfo(bytes, 4); }},
        {"setproperty",
         0x9205,
         {0x5003, 7, 9},
         true,
         [](ptpipconnection& c) { return c.setproperty(three, 3, bytes, 4); }},
        {"sendcontrolcommand",
         0x9207,
         {0x5003, 7, 9},
         true,
         [](ptpipconnection& c) { return c.sendcontrolcommand(three, 3, bytes, 4); }},
        {"setContentsTransferMode",
         0x9212,
         {2, 5, 6},
         false,
         [](ptpipconnection& c) { return c.setContentsTransferMode(5, 6); }},
        {"getStorageIDs",
         0x1004,
         {},
         false,
         [](ptpipconnection& c) {
             uint8_t* p = nullptr;
             int n = 0;
             int r = c.getStorageIDs(&p, &n);
             std::free(p);
             return r;
         }},
        {"getObjectPropValue",
         0x9803,
         {0x11, 0x22},
         false,
         [](ptpipconnection& c) {
             uint8_t* p = nullptr;
             int n = 0;
             int r = c.getObjectPropValue(0x11, 0x22, &p, &n);
             std::free(p);
             return r;
         }},
        {"getObjectHandles",
         0x1007,
         {0xFFFFFFFF, 0, 0},
         false,
         [](ptpipconnection& c) {
             uint8_t* p = nullptr;
             int n = 0;
             int r = c.getObjectHandles(0xFFFFFFFF, 0, 0, &p, &n);
             std::free(p);
             return r;
         }},
        {"getObjectPropList",
         0x9805,
         {0x5003, 7, 9},
         false,
         [](ptpipconnection& c) {
             uint8_t* p = nullptr;
             int n = 0;
             int r = c.getObjectPropList(three, 3, &p, &n);
             std::free(p);
             return r;
         }},
        {"getContentsBody",
         0x9211,
         {1, 2, 3, 4},
         false,
         [](ptpipconnection& c) {
             uint8_t* p = nullptr;
             uint32_t n = 0;
             // The four arguments become four parameters, in order.
             int r = c.getContentsBody(1, 2, 3, 4, &p, &n);
             std::free(p);
             return r;
         }},
        {"getThumbnailOrScreennail",
         0x9803,
         {1, 2},
         false,
         [](ptpipconnection& c) {
             uint8_t* p = nullptr;
             uint32_t n = 0;
             // Only the first two arguments go on the wire; the 3 is not among the parameters.
             int r = c.getThumbnailOrScreennail(1, 2, 3, &p, &n);
             std::free(p);
             return r;
         }},
        {"getDisplayStringList",
         0x9215,
         {4},
         false,
         [](ptpipconnection& c) {
             uint8_t* p = nullptr;
             uint64_t n = 0;
             int r = c.getDisplayStringList(4, &p, &n);
             // With the model's answer the length stays 0.
             EXPECT_EQ(n, 0u);
             std::free(p);
             return r;
         }},
        {"getLensInfo",
         0x9223,
         {3},
         false,
         [](ptpipconnection& c) {
             uint8_t* p = nullptr;
             uint64_t n = 0;
             int r = c.getLensInfo(3, &p, &n);
             std::free(p);
             return r;
         }},
        {"getsetupfile",
         0x1009,
         {handle::SetupFile},
         false,
         [](ptpipconnection& c) {
             uint8_t* p = nullptr;
             uint64_t n = 0;
             // getsetupfile, downloadFTPTransferSettingFile and getcapturedimage send the same
             // code and differ only in the handle parameter.
             int r = c.getsetupfile(&p, n);
             std::free(p);
             return r;
         }},
        {"sendsetupFile",
         0x100D,
         {handle::SetupFile},
         true,
         [](ptpipconnection& c) { return c.sendsetupFile(bytes, 4); }},
        {"uploadData",
         0x921A,
         {8},
         true,
         [](ptpipconnection& c) { return c.uploadData(8, bytes, 4); }},
        {"controlUploadData",
         0x921B,
         {9},
         true,
         [](ptpipconnection& c) { return c.controlUploadData(9, bytes, 4); }},
        {"getFTPSettingList",
         0x921F,
         {},
         false,
         [](ptpipconnection& c) {
             uint8_t* p = nullptr;
             uint64_t n = 0;
             int r = c.getFTPSettingList(&p, &n);
             std::free(p);
             return r;
         }},
        {"setFTPSettingList",
         0x9220,
         {},
         true,
         [](ptpipconnection& c) { return c.setFTPSettingList(bytes, 4); }},
        {"downloadFTPTransferSettingFile",
         0x1009,
         {handle::FtpTransferSettingFile},
         false,
         [](ptpipconnection& c) {
             uint8_t* p = nullptr;
             uint64_t n = 0;
             int r = c.downloadFTPTransferSettingFile(&p, n);
             std::free(p);
             return r;
         }},
        {"uploadFTPTransferSettingFile",
         0x100D,
         {handle::FtpTransferSettingFile},
         true,
         [](ptpipconnection& c) { return c.uploadFTPTransferSettingFile(bytes, 4); }},
        {"setFTPSettingFilePassword",
         0x920F,
         {1},
         true,
         [](ptpipconnection& c) { return c.setFTPSettingFilePassword(bytes, 4); }},
        {"getOperationResultsSupported",
         0x922F,
         {},
         false,
         [](ptpipconnection& c) {
             uint8_t* p = nullptr;
             uint64_t n = 0;
             int r = c.getOperationResultsSupported(&p, n);
             std::free(p);
             return r;
         }},
        {"getFTPJobList",
         0x9217,
         {0},
         false,
         [](ptpipconnection& c) {
             uint8_t* p = nullptr;
             uint64_t n = 0;
             int r = c.getFTPJobList(&p, &n);
             std::free(p);
             return r;
         }},
        {"addFTPJobList",
         0x9218,
         {1},
         true,
         [](ptpipconnection& c) { return c.addFTPJobList(bytes, 4); }},
        {"deleteSuspendResumeFTPJobList type 2",
         0x9218,
         {2, 6},
         true,
         [](ptpipconnection& c) { return c.deleteSuspendResumeFTPJobList(2, 6, bytes, 4); }},
        {"deleteSuspendResumeFTPJobList type 1",
         0x9218,
         {1},
         true,
         [](ptpipconnection& c) { return c.deleteSuspendResumeFTPJobList(1, 6, bytes, 4); }},
        {"getZoomAndFocusPreset",
         0x9231,
         {},
         false,
         [](ptpipconnection& c) {
             uint8_t* p = nullptr;
             uint64_t n = 0;
             int r = c.getZoomAndFocusPreset(&p, &n);
             std::free(p);
             return r;
         }},
        {"controlMonitoring",
         0x9230,
         {3},
         true,
         [](ptpipconnection& c) {
             uint32_t a = 0, b = 0;
             // a and b receive response parameters, as the dedicated test below shows.
             return c.controlMonitoring(3, bytes, 4, a, b);
         }},
        {"getcapturedimage",
         0x1009,
         {handle::CapturedImage},
         false,
         [](ptpipconnection& c) {
             uint8_t* p = nullptr;
             uint64_t n = 0;
             int r = c.getcapturedimage(&p, n);
             std::free(p);
             return r;
         }},
    };
}

// All rows run on one connection and their results are ignored: only the request the model records
// is checked.
TEST_F(Transactions, EveryOperationSendsItsRequest) {
    for (const auto& row : operationRows()) {
        SCOPED_TRACE(row.name);
        (void)row.call(*rig.client);
        // lastOperation is the request the row's call just made, since nothing else runs in
        // between.
        auto last = rig.model.lastOperation();
        ASSERT_TRUE(last);
        EXPECT_EQ(last->code, row.code);
        EXPECT_EQ(last->params, row.params);
        EXPECT_EQ(last->hasDataOut, row.dataOut);
    }
    EXPECT_TRUE(rig.camera.violations().empty());
}

// The busy answer is injected for the row's code before each call, and every operation, data-in
// and data-out alike, must hand it back as kDeviceBusy.
TEST_F(Transactions, EveryOperationReportsBusy) {
    for (const auto& row : operationRows()) {
        SCOPED_TRACE(row.name);
        rig.model.injectResponse(row.code, rc::DeviceBusy);
        EXPECT_EQ(row.call(*rig.client), ptpip::kDeviceBusy);
    }
}

TEST_F(Transactions, ControlMonitoringTakesTwoResponseParameters) {
    uint32_t a = 0, b = 0;
    // Two response parameters fill a and b.
    rig.model.injectResponse(op::ControlMonitoring, rc::OK, {5, 7});
    EXPECT_EQ(rig.client->controlMonitoring(1, nullptr, 0, a, b), 0);
    EXPECT_EQ(a, 5u);
    EXPECT_EQ(b, 7u);
    // With three response parameters, a and b keep 5 and 7 from before, though the call still
    // returns 0.
    rig.model.injectResponse(op::ControlMonitoring, rc::OK, {8, 9, 10});
    EXPECT_EQ(rig.client->controlMonitoring(1, nullptr, 0, a, b), 0);
    EXPECT_EQ(a, 5u);
    EXPECT_EQ(b, 7u);
}

// Live view lives at handle LiveView; after one image is read, getobjectinfo with 2 reports its
// size from what the client kept, sending nothing.
TEST_F(Transactions, ObjectInfoAndLiveViewCache) {
    rig.model.putObject(handle::LiveView, {{.format = 0x3801, .filename = "LV.JPG"}, {}});
    rig.model.setLiveView(Bytes(5000, 9));
    uint16_t* name = nullptr;
    uint32_t nameLength = 0;
    uint64_t size = 0;
    uint16_t format = 0;
    // Live view before any size query: the first image is larger than the empty cache.
    uint8_t* image = nullptr;
    uint64_t imageLength = 0;
    EXPECT_EQ(rig.client->getliveviewimage(&image, imageLength), ptpip::kLiveViewLarger);
    // The larger image is still returned whole, with its length.
    EXPECT_EQ(imageLength, 5000u);
    std::free(image);
    // The same size again fits what the client kept, so the read returns 0.
    EXPECT_EQ(rig.client->getliveviewimage(&image, imageLength), 0);
    std::free(image);
    // The cache answers without a transaction.
    size_t before = rig.model.operationCount();
    EXPECT_EQ(rig.client->getobjectinfo(2, &name, nameLength, size, format), 0);
    EXPECT_EQ(size, 5000u);
    EXPECT_EQ(rig.model.operationCount(), before);

    rig.camera.addGeneratedObject(handle::CapturedImage, 1234, "DSC00001.JPG");
    ASSERT_EQ(rig.client->getobjectinfo(1, &name, nameLength, size, format), 0);
    // 13 counts the 12 characters of DSC00001.JPG and a terminator, so name reads as a zero-ended
    // UTF-16 string.
    EXPECT_EQ(nameLength, 13u);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(name)), u"DSC00001.JPG");
    EXPECT_EQ(size, 1234u);
    EXPECT_EQ(format, 0x3801);
    // The name is released with delete[], image buffers with free.
    delete[] name;
}

TEST_F(Transactions, ImageAndInfoBundle) {
    Bytes jpeg(3000);
    for (size_t i = 0; i < jpeg.size(); ++i)
        jpeg[i] = uint8_t(i);
    // The object's data is the 3000 known bytes, so the image part of the bundle can be compared
    // exactly.
    rig.model.putObject(handle::CapturedImage,
                        {{.filename = "ABCDEFGHIJK"}, tamor::camsim::SharedBytes(jpeg)});
    uint16_t* name = nullptr;
    uint32_t nameLength = 0;
    uint16_t format = 0;
    uint8_t* image = static_cast<uint8_t*>(std::malloc(10));
    uint64_t imageLength = 0;
    ASSERT_EQ(rig.client->getcapturedimageandinfo(&name, nameLength, format, image, imageLength),
              0);
    EXPECT_EQ(imageLength, 3000u);
    EXPECT_TRUE(Bytes(image, image + imageLength) == jpeg);
    // The 11-character filename and its terminator give 12.
    EXPECT_EQ(nameLength, 12u);
    delete[] name;
    std::free(image);
}

// A 10-byte read from offset 5 into a zeroed 16-byte buffer: the bytes match generated bytes 5 to
// 14, and buffer[10] stays 0.
TEST_F(Transactions, PartialReadNeverWritesPastTheRequest) {
    Bytes object(100);
    // With start 0, object[i] equals generatedByte(i).
    tamor::ptpipsim::fillGenerated(object.data(), object.size(), 0);
    rig.model.putObject(handle::CapturedImage, {{}, tamor::camsim::SharedBytes(object)});
    Bytes buffer(16, 0);
    uint8_t* p = buffer.data();
    uint32_t length = 10;
    ASSERT_EQ(rig.client->getpartialcapturedimage(p, length, 5), 0);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(buffer[i], tamor::ptpipsim::generatedByte(5 + i));
    EXPECT_EQ(buffer[10], 0);
}

// On a faster clock a silent GetAllProperties makes the client send one probe; while that probe is
// unanswered, a second silence sends no other.
TEST_F(Transactions, ProbesAfterSilenceOneAtATime) {
    auto fast = fastRig();
    Rig& rig = *fast;
    rig.model.injectFault(op::GetAllProperties, Fault{FaultKind::Silence, Phase::Response});
    auto k = rig.camera.knobs();
    // The camera leaves probes unanswered, so the first stays outstanding.
    k.answerProbes = false;
    rig.camera.setKnobs(k);
    uint8_t* p = nullptr;
    uint64_t n = 0;
    // The call ends with kTimedOutOrCancelled after the probe goes out.
    EXPECT_EQ(rig.client->getproperties(nullptr, 0, &p, n), ptpip::kTimedOutOrCancelled);
    std::free(p);
    // The probe went out during the call; on the faster clock the call may end before the camera
    // has read it.
    EXPECT_TRUE(eventually([&] { return rig.camera.probeRequestsSeen() >= 1; }));
    EXPECT_EQ(rig.camera.probeRequestsSeen(), 1);
    EXPECT_TRUE(rig.client->probeIsOutstanding());

    // Answered probes: one per silence.
    k.answerProbes = true;
    rig.camera.setKnobs(k);
    rig.camera.sendProbeRequest();  // nothing to do with it; the client answers it
    rig.model.injectFault(op::GetAllProperties, Fault{FaultKind::Silence, Phase::Response});
    EXPECT_EQ(rig.client->getproperties(nullptr, 0, &p, n), ptpip::kTimedOutOrCancelled);
    std::free(p);
    EXPECT_EQ(rig.camera.probeRequestsSeen(), 1);  // still outstanding from before
}

// The stated limits, measured on the client's clock.
struct LimitRow {
    const char* name;
    uint16_t code;
    int64_t limitMs;
    std::function<int(ptpipconnection&)> call;
};

// Each row silences one response and checks on the client's clock that the call gave up no earlier
// than its limit.
TEST_F(Transactions, TimeLimitsOnTheInjectedClock) {
    auto fast = fastRig();
    Rig& rig = *fast;
    const LimitRow rows[] = {
        {"getproperties 60 s", op::GetAllProperties, 60000,
         [](ptpipconnection& c) {
             uint8_t* p = nullptr;
             uint64_t n = 0;
             int r = c.getproperties(nullptr, 0, &p, n);
             std::free(p);
             return r;
         }},
        {"getStorageIDs 300 s", op::GetStorageIDs, 300000,
         [](ptpipconnection& c) {
             uint8_t* p = nullptr;
             int n = 0;
             int r = c.getStorageIDs(&p, &n);
             std::free(p);
             return r;
         }},
        {"uploadData 60 s", op::UploadData, 60000,
         [](ptpipconnection& c) {
             uint8_t b = 1;
             return c.uploadData(1, &b, 1);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The request is taken but its response never comes.
        rig.model.injectFault(row.code, Fault{FaultKind::Silence, Phase::Response});
        int64_t start = rig.clock.nowMs();
        EXPECT_EQ(row.call(*rig.client), ptpip::kTimedOutOrCancelled);
        // Only a lower bound: the sped-up clock may run well past the limit before the call
        // returns.
        EXPECT_GE(rig.clock.nowMs() - start, row.limitMs);
    }
}

// The clock runs at real speed here, so ending before 300000 ms shows setcancelreceiveretry cut
// the wait short of the 300 s limit.
TEST_F(Transactions, CancelReceiveRetryEndsASilentTransaction) {
    rig.model.injectFault(op::GetStorageIDs, Fault{FaultKind::Silence, Phase::Response});
    // Set before the call; the silent transaction then ends without waiting out its limit.
    rig.client->setcancelreceiveretry();
    uint8_t* p = nullptr;
    int n = 0;
    int64_t start = rig.clock.nowMs();
    EXPECT_EQ(rig.client->getStorageIDs(&p, &n), ptpip::kTimedOutOrCancelled);
    EXPECT_LT(rig.clock.nowMs() - start, 300000);
    std::free(p);
    // Consumed: the next answered transaction is not cut short.
    EXPECT_EQ(rig.client->getStorageIDs(&p, &n), 0);
    std::free(p);
}

// One fault: how the camera is set to misbehave on GetStorageIDs and the result getStorageIDs must
// give.
struct WireFaultRow {
    const char* name;
    std::function<void(Rig&)> arrange;
    int expected;
};

TEST_F(Transactions, CameraFaultsOnTheWire) {
    // Builds an arrange step making the camera send the given bytes before its answer to
    // GetStorageIDs, or in place of it when instead is true.
    auto raw = [](std::vector<uint8_t> bytes, bool instead) {
        return [bytes, instead](Rig& r) {
            auto k = r.camera.knobs();
            k.rawBeforeAnswerOp = op::GetStorageIDs;
            k.rawBeforeAnswer = bytes;
            k.rawInsteadOfAnswer = instead;
            r.camera.setKnobs(k);
        };
    };
    // Stale responses, zero-length packets and a slow trickle are absorbed with result 0, short
    // data ends in a time-out, surplus data and malformed packets are data-phase errors, and a
    // closed connection is reported as such.
    const WireFaultRow rows[] = {
        {"stale response first",
         [](Rig& r) { r.model.injectFault(op::GetStorageIDs, Fault{FaultKind::StaleResponse}); },
         0},
        {"short data",
         [](Rig& r) {
             r.model.injectFault(op::GetStorageIDs, Fault{FaultKind::ShortData, Phase::DataIn, 2});
         },
         ptpip::kTimedOutOrCancelled},
        {"surplus data",
         [](Rig& r) {
             r.model.injectFault(op::GetStorageIDs,
                                 Fault{FaultKind::SurplusData, Phase::DataIn, 3});
         },
         ptpip::kDataPhaseError},
        {"zero-length data packets",
         [](Rig& r) {
             r.model.injectFault(op::GetStorageIDs,
                                 Fault{FaultKind::ZeroLengthPackets, Phase::DataIn, 3});
         },
         0},
        // {0x20, 0x00, 0x00, 0x00, 0x0A, 0, 0, 0}: a Data header cut short by a packet-length
        // field below its id.
        {"short packet", raw({11, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0}, true), ptpip::kDataPhaseError},
        // {0xFFFFFF00, type 7}: a response that claims almost 4 GiB.
        {"oversized packet", raw({0, 0xFF, 0xFF, 0xFF, 7, 0, 0, 0}, true), ptpip::kDataPhaseError},
        // Start Data announcing 2^40 bytes: refused before any allocation.
        {"oversized data phase",
         raw({20, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, false), 0},
        {"camera closes the command connection",
         [](Rig& r) {
             auto k = r.camera.knobs();
             k.closeCommandOnOp = op::GetStorageIDs;
             r.camera.setKnobs(k);
         },
         ptpip::kConnectionClosed},
        {"slow trickled answer",
         [](Rig& r) {
             auto k = r.camera.knobs();
             k.trickleBytes = 3;
             k.trickleDelayMs = 2;
             r.camera.setKnobs(k);
         },
         0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh connected rig per row, so one row's fault cannot carry into the next.
        Rig fresh;
        ASSERT_EQ(fresh.connect(), 0);
        // Only a camera that falls silent is waited out on a faster clock; every answer is
        // waited for on the real one.
        if (row.expected == ptpip::kTimedOutOrCancelled)
            fresh.clock.setFactor(1000);
        row.arrange(fresh);
        uint8_t* p = nullptr;
        int n = 0;
        EXPECT_EQ(fresh.client->getStorageIDs(&p, &n), row.expected);
        std::free(p);
    }
}

}  // namespace

namespace {

// The camera's whole answer for transaction `tid`: a data phase of `data`, then OK.
std::vector<uint8_t> answerWithData(uint32_t tid, const std::vector<uint8_t>& data) {
    // The packets follow one another with little-endian fields: length, type and transaction id
    // first in each.
    std::vector<uint8_t> out;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(v >> (8 * i)));
    };
    // Start Data: 20 bytes of type 9 with the id, then the 64-bit total length as the size and a
    // zero high word.
    u32(20), u32(9), u32(tid), u32(uint32_t(data.size())), u32(0);
    // The Data packet's length is its 12-byte header plus the payload, type 10.
    u32(uint32_t(12 + data.size())), u32(10), u32(tid);
    out.insert(out.end(), data.begin(), data.end());
    // A 12-byte packet of type 12 with no payload closes the data phase.
    u32(12), u32(12), u32(tid);
    // A 14-byte response of type 7: the code bytes 0x01, 0x20 give 0x2001 read little-endian, then
    // the id.
    u32(14), u32(7), out.push_back(0x01), out.push_back(0x20), u32(tid);
    return out;
}

void answerNextWith(Rig& rig, uint16_t code, const std::vector<uint8_t>& data) {
    tamor::ptpipsim::Knobs k = rig.camera.knobs();
    k.rawBeforeAnswerOp = code;
    // The client's next transaction takes lastTransactionId plus one, so the raw answer carries
    // the id the request will have.
    k.rawBeforeAnswer = answerWithData(rig.client->lastTransactionId() + 1, data);
    // These bytes replace the model's own answer instead of preceding it.
    k.rawInsteadOfAnswer = true;
    rig.camera.setKnobs(k);
}

}  // namespace

// Data sets whose counts, offsets or lengths point past the bytes received.
TEST_F(Transactions, DataSetsAreCheckedAgainstTheBytesReceived) {
    uint16_t* name = nullptr;
    uint32_t nameLength = 0;
    uint64_t size = 0;
    uint16_t format = 0;
    // ObjectInfo whose Filename count (200 units) runs past its 60 bytes.
    Bytes info(60, 0);
    // Byte 52 holds the Filename's count; 200 UTF-16 units need 400 bytes after it, far past the
    // 60 received.
    info[52] = 200;
    answerNextWith(rig, op::GetObjectInfo, info);
    EXPECT_EQ(rig.client->getobjectinfo(1, &name, nameLength, size, format),
              ptpip::kObjectInfoMissing);
    // The failure leaves name null.
    EXPECT_EQ(name, nullptr);
    // Too short to reach the Filename at all.
    answerNextWith(rig, op::GetObjectInfo, Bytes(20, 0));
    EXPECT_EQ(rig.client->getobjectinfo(1, &name, nameLength, size, format),
              ptpip::kObjectInfoMissing);

    // Image-and-info bundles whose parts lie outside what came.
    uint8_t* image = nullptr;
    uint64_t imageLength = 0;
    // The first twelve bytes are the image offset, image size and ObjectInfo offset, each
    // little-endian; zeros fill the rest up to total.
    auto bundle = [](uint32_t imageAt, uint32_t imageSize, uint32_t infoAt, size_t total) {
        Bytes b(total, 0);
        for (int i = 0; i < 4; ++i) {
            b[i] = uint8_t(imageAt >> (8 * i));
            b[4 + i] = uint8_t(imageSize >> (8 * i));
            b[8 + i] = uint8_t(infoAt >> (8 * i));
        }
        return b;
    };
    // In the first row 12 + 1000 ends past 100; in the second the sum exceeds 32 bits, where
    // 0xFFFFFFF0 + 32 would wrap to 16; in the fourth only 40 bytes follow offset 60, fewer than
    // the 52 before an ObjectInfo's Filename.
    const Bytes kBadBundles[] = {
        bundle(12, 1000, 12, 100),         // image runs past the end
        bundle(0xFFFFFFF0u, 32, 12, 100),  // offset + size beyond 32 bits
        bundle(12, 10, 500, 100),          // ObjectInfo outside
        bundle(12, 10, 60, 100),           // ObjectInfo cut short
        Bytes(8, 0),                       // not even the three offsets
    };
    for (const auto& b : kBadBundles) {
        answerNextWith(rig, op::GetObject, b);
        EXPECT_EQ(
            rig.client->getcapturedimageandinfo(&name, nameLength, format, image, imageLength),
            ptpip::kBundleMissing);
    }
    // None of the five refusals hands out an image.
    EXPECT_EQ(image, nullptr);

    // A partial read that answers more than was asked is not copied into the caller's buffer.
    Bytes buffer(8, 0);
    uint8_t* p = buffer.data();
    uint32_t length = 4;
    // Six bytes answer a request for four.
    answerNextWith(rig, op::GetPartialObject, Bytes(6, 0xEE));
    EXPECT_EQ(rig.client->getpartialcapturedimage(p, length, 0), ptpip::kDataPhaseError);
    // Not even the first four bytes were copied.
    EXPECT_EQ(buffer, Bytes(8, 0));
}

// DeviceInfo whose OperationsSupported count claims far more codes than it holds.
TEST(PtpIpDeviceInfo, OperationCountBeyondTheDataSet) {
    Rig rig;
    tamor::camsim::DeviceInfoFields f;
    f.operations = {op::GetVendorCodeVersion};
    Bytes raw = tamor::camsim::buildDeviceInfo(f);
    // The count sits after the header fields and the description string.
    size_t at = 11 + 2 * size_t(raw[8]);
    // Writes 0x7FFFFFFF little-endian, claiming over two billion 16-bit codes where one is
    // present.
    raw[at] = 0xFF, raw[at + 1] = 0xFF, raw[at + 2] = 0xFF, raw[at + 3] = 0x7F;
    rig.model.setDeviceInfo(raw);
    ASSERT_EQ(rig.connect(), 0);
    EXPECT_EQ(rig.client->refvendercodeversion(), 310u);  // 0x9216 still found
}
