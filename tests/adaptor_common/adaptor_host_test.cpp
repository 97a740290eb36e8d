// The test host driving the stand-in plug-ins through its own copy of the contract.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "testpeers/adaptor_host/AdaptorHost.h"

namespace {

using adaptor_host::AdaptorKind;
using adaptor_host::AdaptorLibrary;
using adaptor_host::CoreHost;
using adaptor_host::EventRecorder;
using adaptor_host::RunSession;
using adaptor_host::SessionPlan;
using adaptor_host::SessionReport;

constexpr uint16_t kSlotEvent = 0xE000;  // the stand-in reports slot n as 0xE000 + n
// Expected codes are built as kSlotEvent plus a slot number, so SetEventHandler (slot 20) arrives
// as 0xE014, Terminate (slot 1) as 0xE001 and trKill (slot 52) as 0xE034.
constexpr int kSlotSetEventHandler = 20;
constexpr int kSlotTerminate = 1;
constexpr int kSlotTrKill = 52;

// EXPECT rather than ASSERT lets this helper return a value. On failure it logs the loader's error
// text and returns null, so every caller still has to ASSERT_NE before dereferencing.
std::unique_ptr<AdaptorLibrary> LoadOrFail(const char* path) {
    std::string error;
    std::unique_ptr<AdaptorLibrary> library = AdaptorLibrary::Load(path, &error);
    EXPECT_NE(library, nullptr) << error;
    return library;
}

// Reduces recorded events to their codes so that whole sequences can be compared with one
// EXPECT_EQ.
std::vector<uint16_t> Codes(const std::vector<EventRecorder::Event>& events) {
    std::vector<uint16_t> codes;
    for (const EventRecorder::Event& event : events) {
        codes.push_back(event.code);
    }
    return codes;
}

// Reads the id bytes as a C string. This works only because the adaptor stores the terminator with
// the id: "SN0002" is kept as 7 bytes, which is why IdSize is 7.
std::string Id(const adaptor_host::CameraRecord& record) {
    return std::string(reinterpret_cast<const char*>(record.id.data()));
}

// Kind is told apart per library. A missing file gives some non-empty error. A real library
// without the contract (libm) is rejected with the name of the first missing entry, Init.
TEST(AdaptorHostLoad, BindsEntriesByNameAndTellsTheKind) {
    std::unique_ptr<AdaptorLibrary> usb = LoadOrFail(FAKE_USB_ADAPTOR_PATH);
    std::unique_ptr<AdaptorLibrary> ip = LoadOrFail(FAKE_IP_ADAPTOR_PATH);
    ASSERT_NE(usb, nullptr);
    ASSERT_NE(ip, nullptr);
    EXPECT_EQ(usb->Kind(), AdaptorKind::Usb);
    EXPECT_EQ(ip->Kind(), AdaptorKind::Ip);

    std::string error;
    EXPECT_EQ(AdaptorLibrary::Load("/nonexistent/libNone.so", &error), nullptr);
    EXPECT_FALSE(error.empty());
    error.clear();
    EXPECT_EQ(AdaptorLibrary::Load("libm.so.6", &error), nullptr);
    EXPECT_EQ(error, "missing entry Init");
}

// RTLD_LOCAL keeps the plug-in's symbols out of the global scope, so every dlsym below resolves
// only through this handle.
TEST(AdaptorHostLoad, PluginExportsOnlyItsEntries) {
    void* handle = dlopen(FAKE_IP_ADAPTOR_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr);
    // These are the eleven entries of the IP build.
    for (const char* entry :
         {"Init", "Release", "GetAdaptorName", "GetConnectionTypeName", "EnumCameraObjects",
          "ReleaseEnum", "Connect", "ReleaseConnection", "CancelConnection",
          "GetCameraObjectInfofromDetector", "GetFingerprint"}) {
        EXPECT_NE(dlsym(handle, entry), nullptr) << entry;
    }
    // Contract helpers compiled into the plug-in stay hidden.
    for (const char* hidden :
         {"_ZN11qalo_mandek11MdErrorNameEj", "_ZN11qalo_mandek16MdCopyExportTextEPcmPKc",
          "_ZNK11qalo_mandek9MdLogUtil15OutputMdLogFileEjPKcz"}) {
        EXPECT_EQ(dlsym(handle, hidden), nullptr) << hidden;
    }
    dlclose(handle);
}

// cameraIndex 1 selects the second enumerated record. The presetResult value is written into
// ConnectionInfo.Result beforehand; the USB Connect only writes Result on failure, so the value
// survives a success. ConnectionCleared records that ReleaseConnection set the caller's pointer to
// null.
TEST(AdaptorHostSession, UsbCallOrderRecordsAndRelease) {
    std::unique_ptr<AdaptorLibrary> usb = LoadOrFail(FAKE_USB_ADAPTOR_PATH);
    ASSERT_NE(usb, nullptr);
    CoreHost core;
    SessionPlan plan;
    plan.cameraIndex = 1;
    plan.presetResult = 0x7FFF;
    const SessionReport report = RunSession(*usb, core, plan);

    EXPECT_EQ(report.calls,
              (std::vector<std::string>{"Init=1", "GetAdaptorName=1", "GetConnectionTypeName=1",
                                        "EnumCameraObjects=2", "Connect=1", "ReleaseConnection=1",
                                        "ConnectionCleared=1", "ReleaseEnum=1", "Release=1"}));
    EXPECT_EQ(report.adaptorName, "Fake_PTP_USB");
    EXPECT_EQ(report.connectionTypeName, "USB");
    ASSERT_EQ(report.cameras.size(), 2u);
    EXPECT_STREQ(report.cameras[0].info.Model, "Stand-in camera 1");
    EXPECT_EQ(Id(report.cameras[0]), "SN0001");
    EXPECT_EQ(Id(report.cameras[1]), "SN0002");
    // Both values come from FillRecord with index 2: IdSize is "SN0002" plus its terminator, 6 + 1
    // = 7, and UsbPid is 0x0C00 + 2.
    EXPECT_EQ(report.cameras[1].info.IdSize, 7u);
    EXPECT_EQ(report.cameras[1].info.UsbPid, 0x0C02);
    EXPECT_STREQ(report.cameras[1].info.AdaptorName, "Fake_PTP_USB");
    EXPECT_TRUE(report.connected);
    EXPECT_EQ(report.connectionInfo.Result, 0x7FFF) << "success leaves the host's preset";
    EXPECT_EQ(core.SetConnectionCalls(), 0) << "a USB adaptor never calls the core host";
    // The handler set right after Connect, then Terminate from ReleaseConnection.
    EXPECT_EQ(Codes(report.events), (std::vector<uint16_t>{kSlotEvent + kSlotSetEventHandler,
                                                           kSlotEvent + kSlotTerminate}));
}

// Slots 1 to 19 through the host's copy of the interface, in slot order.
void CallSlotsBeforeSetEventHandler(host_sdk::IDeviceConnection& c) {
    // Block memory comes from malloc because ReleaseImageMemoryBlock takes it back and sets Data
    // to null. The block is allocated again further down for the partial and live-view calls, and
    // the test frees the last allocation itself.
    uint8_t buffer[64];
    uint32_t params[3] = {0x5003, 2, 3};
    uint64_t length64 = 0;
    int32_t length32 = 0;
    uint32_t version = 0;
    uint8_t* deviceInfo = nullptr;
    host_sdk::ImageInfo info{};
    host_sdk::ImageInfo* infoPointer = &info;
    host_sdk::ImageDataBlock block{};
    block.Size = 32;
    block.Data = static_cast<uint8_t*>(std::malloc(block.Size));

    EXPECT_EQ(c.Terminate(), 0);
    EXPECT_EQ(c.GetBasePortNumberOfSsh(), 0u);
    EXPECT_EQ(c.RefProxyVersion(version), 0u);
    EXPECT_EQ(version, 300u);
    EXPECT_EQ(c.RefVenderCodeVersion(), 310u);
    // 0x8000 is MdError_NoDeviceInfo in the contract's error table.
    EXPECT_EQ(c.RefDeviceInfo(&deviceInfo, &length32), 0x8000u);
    EXPECT_EQ(c.GetProperty(sizeof buffer, buffer), 0u);
    EXPECT_EQ(c.GetAllProperties(params, 1, sizeof buffer, buffer), 0u);
    // The low 16 bits, sign-extended, give -32768, the most negative Int16. This checks that the
    // 64-bit value crosses the slot whole.
    EXPECT_EQ(c.SetProperty(params, 1, host_sdk::MdDataType_Int16, 0xFFFFFFFFFFFF8000ull), 0u);
    EXPECT_EQ(c.SetPropertySTR(params, 1, 3, buffer), 0u);
    // Data type 5 has width 0 in MdDataTypeWidth, so the call returns 0x8401,
    // MdError_UnknownDataType.
    EXPECT_EQ(c.SendCommond(params, 1, static_cast<host_sdk::MdDataType>(5), 1), 0x8401u);
    EXPECT_EQ(c.GetFtpDisplayNameList(sizeof buffer, buffer, &length64), 0u);
    EXPECT_EQ(c.GetImageInfo(&infoPointer), 0u);
    // 13 is the 12 characters of "DSC00001.JPG" plus the terminator.
    EXPECT_EQ(info.FileNameLength, 13);
    EXPECT_STREQ(info.FileName, "DSC00001.JPG");
    EXPECT_EQ(info.ObjectFormat, 0x3801u);
    EXPECT_EQ(c.GetImage(&block), 0u);
    EXPECT_EQ(c.GetImageAndInfo(&block, &infoPointer), 0u);
    c.ReleaseImageMemoryBlock(&block);
    EXPECT_EQ(block.Data, nullptr);
    EXPECT_EQ(c.SetPartialBlockSize(0x100000), 0u);
    block.Data = static_cast<uint8_t*>(std::malloc(block.Size));
    block.Offset = 0x40;
    EXPECT_EQ(c.GetPartialImage(&block), 0u);
    EXPECT_EQ(c.GetLiveViewImageSize(), 4096u);
    EXPECT_EQ(c.GetLiveViewImage(&block), 0u);
    // The live-view reply fills all 32 bytes of the block, and the last byte is checked to prove
    // the write reached the end.
    EXPECT_EQ(block.PTPRecvLength, 32u);
    EXPECT_EQ(block.Data[31], 0x5A);
    std::free(block.Data);
}

// Slots 21 to 52, then ReleaseImageMemoryBlock once more to free the block.
void CallSlotsAfterSetEventHandler(host_sdk::IDeviceConnection& c) {
    uint8_t buffer[64];
    uint32_t params[3] = {0x5003, 2, 3};
    uint64_t length64 = 0;
    int32_t length32 = 0;
    uint32_t received = 0;
    host_sdk::ImageInfo info{};
    host_sdk::ImageInfo* infoPointer = &info;
    // A 16-byte block that stays owned by the connection calls until the final
    // ReleaseImageMemoryBlock frees it.
    host_sdk::ImageDataBlock block{};
    block.Size = 16;
    block.Data = static_cast<uint8_t*>(std::malloc(block.Size));
    host_sdk::MdCoreSettings settings{};
    // 77 is a marker. GetCoreSettings must leave this entry alone while it writes entries 0, 7 and
    // 8.
    settings.Values[1] = 77;
    uint32_t out1 = 0;
    uint32_t out2 = 0;
    // Only the first byte is 7; the other 37 bytes are zero-initialised.
    uint8_t sdkRecord[38] = {7};

    c.GetCoreSettings(&settings, 1);
    EXPECT_EQ(settings.Values[0], 1000u);
    EXPECT_EQ(settings.Values[1], 77u)
        << "a field the adaptor does not write keeps the host's value";
    EXPECT_EQ(settings.Values[7], 16000u);
    EXPECT_EQ(settings.Values[8], 100u);
    c.SetCancelReceiveRetry();
    EXPECT_EQ(c.SetRemoteSDKInfo(sdkRecord), 0u);
    EXPECT_EQ(c.SetContentsTransferMode(5), 0u);
    EXPECT_EQ(c.GetStorageIDs(sizeof buffer, buffer), 0u);
    EXPECT_EQ(c.GetObjectHandles(0x10001, 0, 0, sizeof buffer, buffer, &length32), 0u);
    // 64 is sizeof buffer, the capacity passed in.
    EXPECT_EQ(length32, 64);
    EXPECT_EQ(c.GetObjectPropValue(0x1234, 0xDC01, sizeof buffer, buffer, &length32), 0u);
    EXPECT_EQ(c.GetObjectPropList(params, 3, sizeof buffer, buffer, &length32), 0u);
    // The offset needs more than 32 bits, so a truncating slot would show up as a wrong argument.
    // The handle 0x1234 is checked again on the recorded slot-29 event.
    EXPECT_EQ(c.GetContentsBody(0x1234, 0x100000000ull, 16, buffer, &received), 0u);
    EXPECT_EQ(received, 16u);
    EXPECT_EQ(c.GetThumbnailOrScreennail(0x1234, 0xDC55, &block), 0u);
    EXPECT_EQ(c.GetSetupFileInfo(&infoPointer), 0u);
    EXPECT_STREQ(info.FileName, "SETUP.DAT");
    EXPECT_EQ(c.GetSetupFile(&block), 0u);
    EXPECT_EQ(c.UploadSetupFile(buffer, 8), 0u);
    EXPECT_EQ(c.GetFTPTransferSettingFileInfo(&infoPointer), 0u);
    EXPECT_EQ(c.DownloadFTPTransferSettingFile(&block), 0u);
    EXPECT_EQ(c.UploadFTPTransferSettingFile(buffer, 8), 0u);
    EXPECT_EQ(c.SetFTPSettingFilePassword(buffer, 8), 0u);
    EXPECT_EQ(c.GetDisplayStringList(3, sizeof buffer, buffer, &length64), 0u);
    EXPECT_EQ(length64, 64u);
    EXPECT_EQ(c.GetLensInfo(4, sizeof buffer, buffer, &length64), 0u);
    EXPECT_EQ(c.UploadData(9, buffer, 8), 0u);
    EXPECT_EQ(c.ControlUploadData(10, buffer, 8), 0u);
    EXPECT_EQ(c.GetFTPSettingList(sizeof buffer, buffer, &length64), 0u);
    EXPECT_EQ(c.SetFTPSettingList(buffer, 8), 0u);
    EXPECT_EQ(c.GetOperationResultsSupported(buffer, &received), 0u);
    EXPECT_EQ(c.GetFTPJobList(sizeof buffer, buffer, &length64), 0u);
    EXPECT_EQ(c.AddFTPJobList(buffer, 8), 0u);
    EXPECT_EQ(c.DeleteSuspendResumeFTPJobList(static_cast<host_sdk::MdFTPJobListControlType>(2),
                                              static_cast<host_sdk::MdFTPJobListDeleteType>(7),
                                              buffer, 8),
              0u);
    EXPECT_EQ(c.ControlMonitoring(40, buffer, 8, out1, out2), 0u);
    EXPECT_EQ(out1, 41u);
    EXPECT_EQ(out2, 42u);
    EXPECT_EQ(c.GetPresetInfoList(sizeof buffer, buffer, &length64), 0u);
    // predLoss reports whether trKill has marked the connection lost. trReset clears that mark,
    // and the second trReset leaves the connection unmarked before release.
    EXPECT_FALSE(c.predLoss());
    c.trReset();
    c.trKill();
    EXPECT_TRUE(c.predLoss());
    c.trReset();
    // This is the second ReleaseImageMemoryBlock, recorded as slot 15 at the end of the second
    // recorder's list, and it frees the 16-byte block.
    c.ReleaseImageMemoryBlock(&block);
}

// The suite is parameterised by plug-in path, so the same slot walk runs against the USB build and
// the IP build.
class AdaptorHostSlots : public ::testing::TestWithParam<const char*> {};

TEST_P(AdaptorHostSlots, EverySlotReachesItsOperationWithItsArguments) {
    std::unique_ptr<AdaptorLibrary> adaptor = LoadOrFail(GetParam());
    ASSERT_NE(adaptor, nullptr);
    CoreHost core;
    SessionPlan plan;
    EventRecorder secondRecorder;
    // The operations run after the session's own SetEventHandler; the expected lists below show
    // that order. The second registration moves every later event, including those raised during
    // ReleaseConnection, to secondRecorder.
    plan.operations = [&](host_sdk::IDeviceConnection& connection) {
        CallSlotsBeforeSetEventHandler(connection);
        // Slot 20: a second registration; the stand-in reports to the new recorder from here.
        connection.SetEventHandler(&secondRecorder, &EventRecorder::Handler);
        CallSlotsAfterSetEventHandler(connection);
    };
    const SessionReport report = RunSession(*adaptor, core, plan);
    ASSERT_TRUE(report.connected);

    // The session's recorder: its own SetEventHandler, then slots 1..19.
    std::vector<uint16_t> first = {kSlotEvent + kSlotSetEventHandler};
    for (int slot = 1; slot <= 19; ++slot) {
        first.push_back(static_cast<uint16_t>(kSlotEvent + slot));
    }
    // Slot 1 shows up here because CallSlotsBeforeSetEventHandler calls Terminate directly, not
    // because the session ended.
    EXPECT_EQ(Codes(report.events), first);

    // Second recorder: SetEventHandler, slots 21..49, predLoss, trReset, trKill, predLoss,
    // trReset, ReleaseImageMemoryBlock, then what ReleaseConnection calls.
    std::vector<uint16_t> second = {kSlotEvent + kSlotSetEventHandler};
    for (int slot = 21; slot <= 49; ++slot) {
        second.push_back(static_cast<uint16_t>(kSlotEvent + slot));
    }
    // The order is predLoss (50), trReset (51), trKill (52), predLoss, trReset, then
    // ReleaseImageMemoryBlock (15).
    for (int slot : {50, 51, 52, 50, 51, 15}) {
        second.push_back(static_cast<uint16_t>(kSlotEvent + slot));
    }
    // ReleaseConnection calls trKill in the IP build and Terminate in the USB build, so the last
    // code depends on the kind.
    second.push_back(kSlotEvent +
                     (adaptor->Kind() == AdaptorKind::Ip ? kSlotTrKill : kSlotTerminate));
    const std::vector<EventRecorder::Event> events = secondRecorder.Events();
    EXPECT_EQ(Codes(events), second);
    // First number arguments crossed intact, e.g. ControlMonitoring's parameter and the 64-bit
    // offset call's handle.
    for (const EventRecorder::Event& event : events) {
        // Slot 48 is ControlMonitoring, slot 29 is GetContentsBody and slot 47 is
        // DeleteSuspendResumeFTPJobList, whose control type was 2.
        if (event.code == kSlotEvent + 48) {
            EXPECT_EQ(event.param1, 40u);
        }
        if (event.code == kSlotEvent + 29) {
            EXPECT_EQ(event.param1, 0x1234u);
        }
        if (event.code == kSlotEvent + 47) {
            EXPECT_EQ(event.param1, 2u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothKinds, AdaptorHostSlots,
                         ::testing::Values(FAKE_USB_ADAPTOR_PATH, FAKE_IP_ADAPTOR_PATH));

// The IP Connect hands the connection to the core host through SetConnection exactly once. It then
// writes the Uuid into both the camera record and the host's ConnectionInfo and sets
// ConnectionStatus to 1.
TEST(AdaptorHostSession, IpConnectHandsTheConnectionToTheCoreHostAndWritesBack) {
    std::unique_ptr<AdaptorLibrary> ip = LoadOrFail(FAKE_IP_ADAPTOR_PATH);
    ASSERT_NE(ip, nullptr);
    CoreHost core;
    const uint8_t guid[16] = {1, 2, 3};
    SessionPlan plan;
    plan.applicationGuid = guid;
    const SessionReport report = RunSession(*ip, core, plan);
    EXPECT_TRUE(report.connected);
    EXPECT_EQ(report.adaptorName, "Fake_PTP_IP");
    EXPECT_EQ(report.connectionTypeName, "IP");
    EXPECT_EQ(core.SetConnectionCalls(), 1);
    EXPECT_STREQ(report.connectedCamera.info.Uuid, "00000000-0000-0000-0000-000000000001");
    EXPECT_STREQ(report.connectionInfo.Uuid, "00000000-0000-0000-0000-000000000001");
    EXPECT_EQ(report.connectionInfo.ConnectionStatus, 1);
}

// Calling Connect directly with a null core makes ConnectStandIn report MdError_NullArgument
// (0x8701) into the preset Result and return null. The release and cancel entries then accept null
// input: ReleaseConnection answers 0, ReleaseEnum 1 whatever the count, and the USB
// CancelConnection 1.
TEST(AdaptorHostSession, FailedConnectReportsThroughResult) {
    std::unique_ptr<AdaptorLibrary> usb = LoadOrFail(FAKE_USB_ADAPTOR_PATH);
    ASSERT_NE(usb, nullptr);
    host_sdk::CameraObjectInfo camera{};
    host_sdk::ConnectionInfo info{};
    info.Result = 0x7FFF;
    host_sdk::ConnectionInfo* infoPointer = &info;
    EXPECT_EQ(usb->Connect(&camera, nullptr, &infoPointer, 0), nullptr);
    EXPECT_EQ(info.Result, 0x8701);
    host_sdk::IDeviceConnection* none = nullptr;
    EXPECT_EQ(usb->ReleaseConnection(&none), 0);
    EXPECT_EQ(usb->ReleaseConnection(nullptr), 0);
    EXPECT_EQ(usb->ReleaseEnum(nullptr, 3), 1);
    EXPECT_EQ(usb->CancelConnection(true, nullptr), 1);
}

// The stated length includes the terminator. Length 5 stores "Fake" plus '\0' and leaves buffer[5]
// as 'x'. Length 1 stores only the terminator. A null buffer or zero length writes nothing and
// returns 0.
TEST(AdaptorHostSession, NameEntriesKeepToTheHostBuffer) {
    std::unique_ptr<AdaptorLibrary> usb = LoadOrFail(FAKE_USB_ADAPTOR_PATH);
    ASSERT_NE(usb, nullptr);
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(usb->GetAdaptorName(buffer, 5), 1);
    EXPECT_STREQ(buffer, "Fake");
    EXPECT_EQ(buffer[5], 'x');
    EXPECT_EQ(usb->GetConnectionTypeName(buffer, 1), 1);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(usb->GetConnectionTypeName(nullptr, 8), 0);
    EXPECT_EQ(usb->GetConnectionTypeName(buffer, 0), 0);
}

TEST(AdaptorHostIp, DetectorAndFingerprint) {
    std::unique_ptr<AdaptorLibrary> ip = LoadOrFail(FAKE_IP_ADAPTOR_PATH);
    ASSERT_NE(ip, nullptr);
    const uint8_t address[6] = {192, 168, 0, 10, 0, 0};
    // Only 4-byte addresses are accepted, so size 6 returns null.
    EXPECT_EQ(ip->GetCameraObjectInfofromDetector(address, 6), nullptr);
    host_sdk::CameraObjectInfo* record = ip->GetCameraObjectInfofromDetector(address, 4);
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->Name, "Camera at 192.168.0.10");
    // A detector record is an array of one and goes back through ReleaseEnum with count 1, which
    // also frees its IdMemory.
    EXPECT_EQ(ip->ReleaseEnum(record, 1), 1);

    // Zero-initialising the buffer is what makes strlen work: GetFingerprint copies exactly 44
    // bytes and no terminator.
    char fingerprint[64] = {};
    uint32_t length = 0;
    EXPECT_EQ(ip->GetFingerprint(0x0A00A8C0, fingerprint, &length), 0u);
    EXPECT_EQ(length, 44u);
    EXPECT_EQ(std::strlen(fingerprint), 44u);
}

TEST(AdaptorHostIp, CancelConnectionFindsTheConnectionBeingSetUp) {
    std::unique_ptr<AdaptorLibrary> ip = LoadOrFail(FAKE_IP_ADAPTOR_PATH);
    ASSERT_NE(ip, nullptr);
    // When cancel is false, the call returns 1 at once without looking at the core.
    EXPECT_EQ(ip->CancelConnection(false, nullptr), 1);

    host_sdk::CameraObjectInfo* list = nullptr;
    const int32_t count = ip->EnumCameraObjects(&list, 1, 0);
    ASSERT_EQ(count, 2);
    CoreHost core;
    host_sdk::MdCoreInfo coreInfo{};
    coreInfo.CoreHost = &core;
    host_sdk::ConnectionInfo info{};
    info.Result = 0x7FFF;
    host_sdk::ConnectionInfo* infoPointer = &info;

    // Open mode 99 makes the IP Connect publish the connection to the core host and then poll
    // predLoss for up to 5 s.
    constexpr uint32_t kWaitForCancel = 99;
    // The connect runs on a second thread because it blocks until cancelled. The lambda captures
    // by reference, which is fine because every captured object outlives get().
    auto connecting = std::async(std::launch::async, [&] {
        return ip->Connect(&list[0], &coreInfo, &infoPointer, kWaitForCancel);
    });
    // The core host's record is the only way the cancelling thread reaches the connection.
    const int32_t cancelled = ip->CancelConnection(true, &coreInfo);
    host_sdk::IDeviceConnection* connection = connecting.get();
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(connection, nullptr);
    EXPECT_EQ(core.SetConnectionCalls(), 1);
    EXPECT_GE(core.GetConnectionCalls(), 1);
    // The core host still records the connection that Connect deleted, so it is cleared before
    // leaving.
    core.Clear();
    EXPECT_EQ(ip->ReleaseEnum(list, static_cast<uint32_t>(count)), 1);
}

// With no connection ever set, every poll returns null until the 1500 ms deadline, and the call
// returns 0. Sleeping 33 ms between polls gives many more than two GetConnection calls.
TEST(AdaptorHostIp, CancelConnectionWithNothingToCancelGivesUp) {
    std::unique_ptr<AdaptorLibrary> ip = LoadOrFail(FAKE_IP_ADAPTOR_PATH);
    ASSERT_NE(ip, nullptr);
    CoreHost core;
    host_sdk::MdCoreInfo coreInfo{};
    coreInfo.CoreHost = &core;
    EXPECT_EQ(ip->CancelConnection(true, &coreInfo), 0);
    EXPECT_GE(core.GetConnectionCalls(), 2);
}

}  // namespace
