// The nine exports as a host calls them: names, enumeration, every Connect failure the host can
// meet, release, and what the plug-in exports and links.

#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>

#include "tests/ptp_usb_adaptor/usb_adaptor_fixture.h"

namespace usb_adaptor_test {
namespace {

using qalo_mandek::CameraObjectInfo;
using qalo_mandek::ConnectionInfo;
using qalo_mandek::IDeviceConnection;
using qalo_mandek::MdCoreInfo;

// Reads a fixed-size char field up to its first NUL or up to its capacity, whichever comes first,
// so a field without a terminator is not read past its end.
std::string Field(const char* field, size_t capacity) {
    return std::string(field, strnlen(field, capacity));
}

// Runs a shell command and returns all of its standard output, reading 4096-byte chunks until
// fread returns 0. If popen fails, the result is empty, which the callers' emptiness assertions
// catch.
std::string RunCommand(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char chunk[4096];
    size_t got = 0;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        output.append(chunk, got);
    }
    pclose(pipe);
    return output;
}

// Names of the defined global symbols nm lists, with the type letters given.
std::set<std::string> DefinedSymbols(const std::string& nmArguments, const std::string& types) {
    std::set<std::string> names;
    std::istringstream lines(RunCommand("nm " + nmArguments));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string address, type, name;
        // Each line is split into address, type and name. A line with fewer than three fields
        // fails the extraction and is skipped. The type is kept only if it appears among the
        // letters given.
        if (fields >> address >> type >> name && types.find(type) != std::string::npos) {
            names.insert(name);
        }
    }
    return names;
}

using UsbAdaptorExportsTest = UsbAdaptorTest;

TEST_F(UsbAdaptorExportsTest, LifecycleEntriesAnswerOne) {
    // With no camera work at all, each of the three lifecycle entries returns 1.
    EXPECT_EQ(Adaptor().Init(), 1);
    EXPECT_EQ(Adaptor().CancelConnection(true, nullptr), 1);
    EXPECT_EQ(Adaptor().Release(), 1);
}

// Each getter copies at most length − 1 characters, always writes a NUL at index length − 1 and
// returns 1. For example, length 5 with Ov_PTP_USB leaves Ov_P followed by the NUL at index 4, and
// length 1 leaves only the NUL.
TEST_F(UsbAdaptorExportsTest, NameGettersCutToTheBufferAndAlwaysTerminate) {
    struct Row {
        bool adaptorName;
        uint64_t length;
        int32_t result;
        std::string text;  // what the buffer holds up to its first NUL
    } rows[] = {
        {true, 64, 1, "Ov_PTP_USB"},
        {true, 11, 1, "Ov_PTP_USB"},
        {true, 10, 1, "Ov_PTP_US"},
        {true, 5, 1, "Ov_P"},
        {true, 1, 1, ""},
        {false, 64, 1, "USB"},
        {false, 4, 1, "USB"},
        {false, 3, 1, "US"},
        {false, 1, 1, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE((row.adaptorName ? "GetAdaptorName " : "GetConnectionTypeName ") +
                     std::to_string(row.length));
        // The buffer is 80 bytes, so buffer[length] stays in bounds even for the largest length,
        // 64. Filling it with 'x' makes any write past length show.
        char buffer[80];
        std::memset(buffer, 'x', sizeof buffer);
        const int32_t result = row.adaptorName
                                   ? Adaptor().GetAdaptorName(buffer, row.length)
                                   : Adaptor().GetConnectionTypeName(buffer, row.length);
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(std::string(buffer), row.text);
        EXPECT_EQ(buffer[row.length - 1], '\0');
        EXPECT_EQ(buffer[row.length], 'x') << "written past the buffer";
    }
    char untouched[4] = {'x', 'x', 'x', 'x'};
    // A zero length returns 0 and writes nothing. A null buffer with a non-zero length also
    // returns 0.
    EXPECT_EQ(Adaptor().GetAdaptorName(untouched, 0), 0);
    EXPECT_EQ(Adaptor().GetConnectionTypeName(untouched, 0), 0);
    EXPECT_EQ(untouched[0], 'x');
    EXPECT_EQ(Adaptor().GetAdaptorName(nullptr, 16), 0);
    EXPECT_EQ(Adaptor().GetConnectionTypeName(nullptr, 16), 0);
}

TEST_F(UsbAdaptorExportsTest, EnumeratesTwoCamerasWithTheirOwnSerialNumbers) {
    // A second camera with its own serial, product id and model joins the one the fixture plugged.
    auto second = Plug("SN-0002", 0x0200, "QX-2");
    Enumeration cameras(Adaptor());
    ASSERT_EQ(cameras.Count(), 2);
    const struct {
        const char* model;
        uint16_t pid;
        const char* serial;
    } expected[] = {{"QX-1", 0x0100, "SN-0001"}, {"QX-2", 0x0200, "SN-0002"}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // Each record carries its camera's model and pid. The identifier is the first IdSize bytes
        // of its serial, eight bytes here, so the serial's terminating NUL is part of the
        // comparison.
        const CameraObjectInfo& record = *cameras.Record(i);
        EXPECT_EQ(Field(record.ConnectionTypeName, 32), "USB");
        EXPECT_EQ(Field(record.Name, 256), "");
        EXPECT_EQ(Field(record.Model, 256), expected[i].model);
        EXPECT_EQ(record.UsbPid, expected[i].pid);
        EXPECT_EQ(record.IdType, 0u);
        EXPECT_EQ(record.IdSize, 8u);
        ASSERT_NE(record.IdMemory, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.IdMemory), 8),
                  std::string(expected[i].serial, 8));
        EXPECT_EQ(record.ProtocolVersion, 0);
        EXPECT_EQ(Field(record.AdaptorName, 128), "Ov_PTP_USB");
        EXPECT_EQ(Field(record.Uuid, 37), "");
        EXPECT_EQ(record.SshSupport, 0u);
    }

    // Connecting the second record opens the second camera only.
    camera->clearOperations();
    // The second argument selects the record by index. The clear just before lets the first
    // camera's operation count show that it was not touched.
    const auto report = Session([](IDeviceConnection&) {}, 1);
    EXPECT_TRUE(report.connected);
    EXPECT_EQ(camera->operationCount(), 0u);
    EXPECT_TRUE(second->lastOperation(camsim::op::VendorConnect).has_value());
    EXPECT_TRUE(second->lastOperation(camsim::op::CloseSession).has_value());
}

TEST_F(UsbAdaptorExportsTest, NoCameraLeavesTheListUnwritten) {
    fakeusb::unplug(cameraDevice);
    CameraObjectInfo sentinel{};
    CameraObjectInfo* list = &sentinel;
    // With the only camera unplugged, enumeration returns 0 and leaves the caller's list pointer
    // exactly as it was.
    EXPECT_EQ(Adaptor().EnumCameraObjects(&list, 1, 0), 0);
    EXPECT_EQ(list, &sentinel);
    // ReleaseEnum with a null list and a count of 3 still returns 1.
    EXPECT_EQ(Adaptor().ReleaseEnum(nullptr, 3), 1);
}

// Each row arranges the camera or the arguments, connects, and expects null with this Result.
TEST_F(UsbAdaptorExportsTest, ConnectFailuresReportTheirCodeInResult) {
    enum class Args { Record, NullRecord, NullCore, NullConnectionInfo };
    struct Row {
        const char* name;
        std::function<void()> arrange;
        Args args;
        int32_t result;
    };
    const Row rows[] = {
        {"camera unplugged after enumeration", [&] { fakeusb::unplug(cameraDevice); }, Args::Record,
         0x8703},
        {"null record", [] {}, Args::NullRecord, 0x8701},
        {"null core information", [] {}, Args::NullCore, 0x8701},
        {"session open refused",
         [&] { camera->injectResponse(camsim::op::OpenSession, camsim::rc::GeneralError); },
         Args::Record, 0x870A},
        {"session already open",
         [&] { camera->injectResponse(camsim::op::OpenSession, camsim::rc::SessionAlreadyOpen); },
         Args::Record, 0x8210},
        {"vendor connect phase refused",
         [&] { camera->injectResponse(camsim::op::VendorConnect, camsim::rc::DeviceBusy); },
         Args::Record, 0x870A},
        {"vendor code version refused while the camera answers",
         [&] {
             camera->injectResponse(camsim::op::GetVendorCodeVersion, camsim::rc::GeneralError);
         },
         Args::Record, 0x8702},
        {"extended device information refused while the camera answers",
         [&] { camera->injectResponse(camsim::op::GetExtDeviceInfo, camsim::rc::GeneralError); },
         Args::Record, 0x8702},
        {"camera gone at the extended device information",
         [&] {
             camera->injectFault(camsim::op::GetExtDeviceInfo,
                                 {camsim::FaultKind::Unplug, camsim::Phase::Command, 0});
         },
         Args::Record, 0x8207},
        {"camera silent at the vendor code version",
         [&] {
             camera->injectFault(camsim::op::GetVendorCodeVersion,
                                 {camsim::FaultKind::Silence, camsim::Phase::Response, 0});
             // Besides the silence at the response, GET_STATUS fails with -4, libusb's no-device
             // code, so the silent camera ends with the same Result as the unplugged one.
             fakeusb::failGetStatus(cameraDevice, -4, 100);
         },
         Args::Record, 0x8207},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from a fresh bus with one camera plugged and enumerated, so a fault
        // injected for one row cannot leak into the next.
        fakeusb::resetBus();
        camera = Plug("SN-0001", 0x0100, "QX-1", {}, &cameraDevice);
        Enumeration cameras(Adaptor());
        ASSERT_EQ(cameras.Count(), 1);
        row.arrange();

        adaptor_host::CoreHost core;
        MdCoreInfo coreInfo{&core, 0, {}};
        ConnectionInfo info{};
        // Result is preset to 0x7FFF, so a value that Connect writes can be told apart from an
        // untouched field.
        info.Result = 0x7FFF;
        ConnectionInfo* infoPointer = &info;
        // The Args value swaps exactly one argument for null and keeps the others valid.
        IDeviceConnection* connection =
            Adaptor().Connect(row.args == Args::NullRecord ? nullptr : cameras.Record(0),
                              row.args == Args::NullCore ? nullptr : &coreInfo, &infoPointer, 0);
        EXPECT_EQ(connection, nullptr);
        EXPECT_EQ(info.Result, row.result);
        // Nothing is left open behind a failed Connect.
        const fakeusb::Counters counters = fakeusb::counters();
        EXPECT_EQ(counters.contexts, 0);
        EXPECT_EQ(counters.openHandles, 0);
        EXPECT_EQ(counters.transfersAllocated, 0);
    }
    // Without a ConnectionInfo the failure is only the null result.
    Enumeration cameras(Adaptor());
    // With a null ConnectionInfo pointer there is nowhere to write Result, and Connect still
    // returns null.
    EXPECT_EQ(Adaptor().Connect(cameras.Record(0), nullptr, nullptr, 0), nullptr);
}

TEST_F(UsbAdaptorExportsTest, SuccessLeavesResultAsTheHostPresetIt) {
    const auto report = Session([](IDeviceConnection&) {});
    ASSERT_TRUE(report.connected);
    // On success, Result keeps the host's preset 0x7FFF.
    EXPECT_EQ(report.connectionInfo.Result, 0x7FFF);
    // The report lists the nine entries in the order the host called them, each shown with 1.
    EXPECT_EQ(report.calls,
              (std::vector<std::string>{"Init=1", "GetAdaptorName=1", "GetConnectionTypeName=1",
                                        "EnumCameraObjects=1", "Connect=1", "ReleaseConnection=1",
                                        "ConnectionCleared=1", "ReleaseEnum=1", "Release=1"}));
}

// The record's identifier is read within IdSize only: a serial number without its NUL still
// matches, and a shorter IdSize names another serial number.
TEST_F(UsbAdaptorExportsTest, ConnectReadsTheIdentifierWithinIdSize) {
    struct Row {
        uint32_t idSize;
        bool connects;
    } rows[] = {{7, true}, {8, true}, {4, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.idSize);
        Enumeration cameras(Adaptor());
        ASSERT_EQ(cameras.Count(), 1);
        CameraObjectInfo record = *cameras.Record(0);
        // Exactly idSize bytes of heap, so reading one byte more is caught by the sanitizer.
        std::unique_ptr<uint8_t[]> id(new uint8_t[row.idSize]);
        // At most seven characters of the serial are copied. Only the eight-byte row gets a NUL at
        // index 7, so the seven-byte identifier has no terminator.
        std::memcpy(id.get(), "SN-0001", std::min<uint32_t>(row.idSize, 7));
        if (row.idSize > 7) {
            id[7] = 0;
        }
        record.IdMemory = id.get();
        record.IdSize = row.idSize;
        adaptor_host::CoreHost core;
        MdCoreInfo coreInfo{&core, 0x7FFFFFFF, {}};
        ConnectionInfo info{};
        ConnectionInfo* infoPointer = &info;
        IDeviceConnection* connection = Adaptor().Connect(&record, &coreInfo, &infoPointer, 0);
        EXPECT_EQ(connection != nullptr, row.connects);
        if (connection != nullptr) {
            EXPECT_EQ(Adaptor().ReleaseConnection(&connection), 1);
        } else {
            // The four-byte identifier SN-0 matches no plugged camera, so Connect fails with
            // 0x8703.
            EXPECT_EQ(info.Result, 0x8703);
        }
    }
}

TEST_F(UsbAdaptorExportsTest, ReleaseConnectionTwiceGivesZeroTheSecondTime) {
    Enumeration cameras(Adaptor());
    adaptor_host::CoreHost core;
    MdCoreInfo coreInfo{&core, 0, {}};
    ConnectionInfo info{};
    ConnectionInfo* infoPointer = &info;
    // The final argument is 1, and the camera's VendorOpenSession receives the parameters {1, 1}.
    IDeviceConnection* connection =
        Adaptor().Connect(cameras.Record(0), &coreInfo, &infoPointer, 1);
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(camera->lastOperation(camsim::op::VendorOpenSession)->params,
              (std::vector<uint32_t>{1, 1}));
    // Releasing sets the caller's pointer to null and closes the camera's session.
    EXPECT_EQ(Adaptor().ReleaseConnection(&connection), 1);
    EXPECT_EQ(connection, nullptr);
    EXPECT_FALSE(camera->sessionOpen());
    // The second release sees a null pointer and returns 0, as does a null pointer-to-pointer.
    EXPECT_EQ(Adaptor().ReleaseConnection(&connection), 0);
    EXPECT_EQ(Adaptor().ReleaseConnection(nullptr), 0);
}

// The plug-in exports its nine entries and the utility library, nothing else of its own, and
// does not link libusb: it loads it at run time.
TEST(UsbAdaptorLibraryTest, ExportsTheNineEntriesAndTheUtilityLibraryOnly) {
    // The exported set is the plug-in's dynamic symbol table. The utility set is the archive's
    // global definitions. The letters cover the text, data, bss, read-only, weak, unique and
    // indirect kinds in both cases.
    const std::set<std::string> exported =
        DefinedSymbols("-D --defined-only " + std::string(USB_ADAPTOR_PATH), "TtDdBbRrWwVvui");
    const std::set<std::string> utility =
        DefinedSymbols("-g --defined-only " + std::string(XP_ARCHIVE_PATH), "TtDdBbRrWwVvui");
    // If either set were empty, for example because nm is not available, the loops below would
    // pass without checking anything.
    ASSERT_FALSE(exported.empty());
    ASSERT_FALSE(utility.empty());
    const std::set<std::string> entries = {"Init",
                                           "Release",
                                           "GetAdaptorName",
                                           "GetConnectionTypeName",
                                           "Connect",
                                           "ReleaseConnection",
                                           "EnumCameraObjects",
                                           "ReleaseEnum",
                                           "CancelConnection"};
    for (const std::string& entry : entries) {
        EXPECT_TRUE(exported.count(entry)) << entry;
    }
    // Every exported symbol must be either one of the nine entries or a symbol defined by the
    // utility archive.
    for (const std::string& symbol : exported) {
        EXPECT_TRUE(entries.count(symbol) || utility.count(symbol)) << "exported: " << symbol;
    }
    // Only the uppercase strong kinds T, D, B and R are required to be exported. The weak and
    // other letters are left out of this check.
    const std::set<std::string> strongUtility =
        DefinedSymbols("-g --defined-only " + std::string(XP_ARCHIVE_PATH), "TDBR");
    for (const std::string& symbol : strongUtility) {
        EXPECT_TRUE(exported.count(symbol)) << "not exported: " << symbol;
    }
    // The dynamic section must list at least one NEEDED library, and no line of it may contain
    // libusb.
    const std::string dynamic = RunCommand("readelf -d " + std::string(USB_ADAPTOR_PATH));
    EXPECT_NE(dynamic.find("NEEDED"), std::string::npos);
    EXPECT_EQ(dynamic.find("libusb"), std::string::npos);
}

}  // namespace
}  // namespace usb_adaptor_test
