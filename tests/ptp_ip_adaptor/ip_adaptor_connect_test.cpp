// The IP adaptor through the test host: enumeration by search and by address, Connect with its
// results and write-back, cancellation from another thread, and the releases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/ptp_ip_adaptor/ip_adaptor_rig.h"

namespace ip_adaptor_test {
namespace {

using qalo_mandek::CameraObjectInfo;
using qalo_mandek::IDeviceConnection;
namespace rc = tamor::camsim::rc;
namespace op = tamor::camsim::op;

// Builds a string from a fixed-size char field that may lack a terminator: strnlen stops at the
// first NUL or at `size`, so a field filled to the end, such as 37 bytes of 'x', gives 37
// characters and nothing is read past the field.
std::string text(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

// Init and Release each return 1 around the name queries, and a null buffer is refused with 0.
TEST(IpAdaptorNames, EntriesAnswerAsTheContractSays) {
    char buffer[32];
    EXPECT_EQ(adaptor().Init(), 1);
    EXPECT_EQ(adaptor().GetAdaptorName(buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "Ov_PTP_IP");
    EXPECT_EQ(adaptor().GetConnectionTypeName(buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "IP");
    // A buffer size of 5 keeps four characters plus the terminator, so "Ov_PTP_IP" comes back as
    // "Ov_P" and the call still reports 1.
    EXPECT_EQ(adaptor().GetAdaptorName(buffer, 5), 1);
    EXPECT_STREQ(buffer, "Ov_P");
    EXPECT_EQ(adaptor().GetAdaptorName(nullptr, 5), 0);
    EXPECT_EQ(adaptor().Release(), 1);
}

// Two cameras answer and are listed; one answer lacking the maker's device string and one camera
// whose description nobody serves are left out. The search goes out byte for byte as specified.
TEST(IpAdaptorEnumeration, ListsTheCamerasThatAnswerAndDescribeThemselves) {
    // Only this camera passes true as the last identity argument, and the loop below expects
    // SshSupport 1 for "Studio A" alone.
    NetworkCamera first(identityAt("127.0.0.1", "Studio A", "02:11:22:33:44:55", true));
    NetworkCamera second(identityAt("127.0.0.2", "Studio B", "", false));
    NetworkCamera foreign(identityAt("127.0.0.3", "Other maker", "", false));
    NetworkCamera mute(identityAt("127.0.0.4", "No description", "", false));
    first.startNetwork();
    second.startNetwork();
    // This answer has the maker name in SERVER but not the device string, so the camera stays
    // unlisted even though its own description could be served.
    camera_network::CameraNetworkOptions refused;
    refused.ssdpAnswers = std::vector<std::string>{
        "HTTP/1.1 200 OK\r\nLOCATION: http://127.0.0.3:64321/dd.xml\r\nSERVER: Qalo "
        "Corporation\r\n\r\n"};
    foreign.startNetwork(refused);
    // Its SSDP answer names a port where nothing listens.
    camera_network::CameraNetworkOptions unreachable;
    unreachable.ssdpAnswers = std::vector<std::string>{
        "HTTP/1.1 200 OK\r\nLOCATION: http://127.0.0.4:64321/dd.xml\r\nSERVER: Qalo Corporation "
        "QaloImagingDevice\r\n\r\n"};
    // The lambda copies the identity, moves its HTTP port to 64399 and returns the copy, which is
    // set before startNetwork. The answer's LOCATION still points at 64321, so fetching the
    // description fails.
    mute.setIdentity([&] {
        auto id = mute.identity();
        id.httpPort = 64399;
        return id;
    }());
    mute.startNetwork(unreachable);

    CameraObjectInfo* list = nullptr;
    // On success the return value is the record count and `list` points at that many records,
    // which ReleaseEnum later takes back with the same count.
    const int32_t count = adaptor().EnumCameraObjects(&list, 1, 0x3000);
    ASSERT_EQ(count, 2);
    ASSERT_NE(list, nullptr);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        const CameraObjectInfo& r = list[i];
        names.push_back(text(r.Name, sizeof r.Name));
        EXPECT_EQ(text(r.ConnectionTypeName, 32), "IP");
        EXPECT_EQ(text(r.AdaptorName, 128), "Ov_PTP_IP");
        EXPECT_EQ(text(r.Model, 256), "QX-1");
        EXPECT_EQ(r.IdType, 2u);
        ASSERT_NE(r.IdMemory, nullptr);
        // The first four bytes of the id block hold the block's own size, which must match IdSize.
        uint32_t blockSize = 0;
        std::memcpy(&blockSize, r.IdMemory, 4);
        EXPECT_EQ(blockSize, r.IdSize);
    }
    // The order of the records is not fixed, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Studio A", "Studio B"}));
    for (int i = 0; i < count; ++i) {
        const std::string name = text(list[i].Name, 256);
        // SSH support and UUID are matched by name, because the record order is arbitrary.
        EXPECT_EQ(list[i].SshSupport, name == "Studio A" ? 1u : 0u);
        EXPECT_EQ(text(list[i].Uuid, 37),
                  name == "Studio A" ? first.identity().uuid : second.identity().uuid);
    }
    EXPECT_EQ(adaptor().ReleaseEnum(list, uint32_t(count)), 1);

    // The searches are taken from the first camera's recorded traffic. The front one must equal
    // the M-SEARCH sent to the standard SSDP multicast address, byte for byte.
    const auto searches = first.network()->ssdp().searches();
    ASSERT_FALSE(searches.empty());
    EXPECT_EQ(searches.front(),
              "M-SEARCH * HTTP/1.1\r\nHOST:239.255.255.250:1900\r\nMAN:\"ssdp:discover\"\r\n"
              "ST:ssdp:all\r\nMX:1\r\n\r\n");
}

// The answer rules, one camera per row on an address of its own, all in one search: which
// answers make the camera listed. Every camera serves a valid description.
TEST(IpAdaptorEnumeration, AnswerRulesTable) {
    // `what` also becomes the camera's name, so each listed name leads back to its row.
    struct Row {
        const char* what;
        std::string answer;  // "%A" stands for the camera's address
        bool listed;
    };
    const std::string url = "http://%A:64321/dd.xml";
    const Row rows[] = {
        {"all four strings",
         "HTTP/1.1 200 OK\r\nLOCATION: " + url +
             "\r\nSERVER: Qalo Corporation QaloImagingDevice\r\n\r\n",
         true},
        {"maker strings in other headers, any order",
         "HTTP/1.1 200 OK\r\nST: QaloImagingDevice\r\nSERVER: x\r\nUSN: Qalo "
         "Corporation\r\nLOCATION: " +
             url + "\r\n\r\n",
         true},
        {"LOCATION last, without a line end",
         "HTTP/1.1 200 OK\r\nSERVER: Qalo Corporation QaloImagingDevice\r\nLOCATION: " + url, true},
        {"LOCATION in mixed case",
         "HTTP/1.1 200 OK\r\nLocation: " + url +
             "\r\nSERVER: Qalo Corporation QaloImagingDevice\r\n\r\n",
         false},
        {"no SERVER header",
         "HTTP/1.1 200 OK\r\nLOCATION: " + url +
             "\r\nX: Qalo Corporation QaloImagingDevice\r\n\r\n",
         false},
        {"no maker name",
         "HTTP/1.1 200 OK\r\nLOCATION: " + url + "\r\nSERVER: Other QaloImagingDevice\r\n\r\n",
         false},
        {"no imaging device",
         "HTTP/1.1 200 OK\r\nLOCATION: " + url + "\r\nSERVER: Qalo Corporation Printer\r\n\r\n",
         false},
    };
    std::vector<std::unique_ptr<NetworkCamera>> cameras;
    for (size_t i = 0; i < std::size(rows); ++i) {
        const std::string address = "127.0.0." + std::to_string(20 + i);
        std::string answer = rows[i].answer;
        answer.replace(answer.find("%A"), 2, address);
        camera_network::CameraNetworkOptions options;
        options.ssdpAnswers = std::vector<std::string>{answer};
        cameras.push_back(std::make_unique<NetworkCamera>(
            identityAt(address, rows[i].what, "02:00:00:00:00:01")));
        cameras.back()->startNetwork(options);
    }
    CameraObjectInfo* list = nullptr;
    // All seven cameras answer the same single search, so each row is judged against the others in
    // one enumeration.
    const int32_t count = adaptor().EnumCameraObjects(&list, 1, 0);
    std::set<std::string> listed;
    for (int32_t i = 0; i < count; ++i)
        listed.insert(text(list[i].Name, 256));
    // ReleaseEnum is called only for a nonzero count, since an empty result hands out no list, as
    // the next test shows.
    if (count > 0)
        adaptor().ReleaseEnum(list, uint32_t(count));
    for (const Row& row : rows)
        EXPECT_EQ(listed.count(row.what), row.listed ? 1u : 0u) << row.what;
}

TEST(IpAdaptorEnumeration, NothingFoundLeavesTheListPointerAlone) {
    // Only a camera whose description cannot be read answers.
    NetworkCamera mute(identityAt("127.0.0.5", "No description", "", false));
    camera_network::CameraNetworkOptions unreachable;
    unreachable.ssdpAnswers = std::vector<std::string>{
        "HTTP/1.1 200 OK\r\nLOCATION: http://127.0.0.5:64321/dd.xml\r\nSERVER: Qalo Corporation "
        "QaloImagingDevice\r\n\r\n"};
    auto id = mute.identity();
    id.httpPort = 64398;
    mute.setIdentity(id);
    mute.startNetwork(unreachable);

    // A non-null pointer that the adaptor never hands out. Finding it unchanged after the call
    // shows that an empty result writes nothing to the caller's pointer.
    auto* sentinel = reinterpret_cast<CameraObjectInfo*>(uintptr_t(0x5A5A));
    CameraObjectInfo* list = sentinel;
    EXPECT_EQ(adaptor().EnumCameraObjects(&list, 1, 0), 0);
    EXPECT_EQ(list, sentinel);
    // A null out-pointer is refused with -1, which is distinct from the 0 of an empty search.
    EXPECT_EQ(adaptor().EnumCameraObjects(nullptr, 1, 0), -1);
}

TEST(IpAdaptorDetector, DescribesACameraByItsAddress) {
    NetworkCamera camera;
    camera.startNetwork();
    DetectedCamera record;
    ASSERT_TRUE(record);
    EXPECT_EQ(text(record.get()->Name, 256), "Studio Camera");
    EXPECT_EQ(text(record.get()->Uuid, 37), camera.identity().uuid);
    EXPECT_EQ(text(record.get()->PairingNecessity, 30), "Unnecessary");
    // Describing one camera takes exactly two HTTP requests. The first is the description fetch,
    // addressed to the camera's host and port.
    const auto requests = camera.network()->http().requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].find("GET /dd.xml HTTP/1.1\r\nHost: 127.0.0.1:64321\r\n"),
              std::string::npos);

    // The id memory block holds the address and the URL the record was made from.
    const uint8_t* block = record.get()->IdMemory;
    EXPECT_EQ(std::memcmp(block + 4, kCameraOctets, 4), 0);
    uint32_t urlLength = 0;
    std::memcpy(&urlLength, block + 600, 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block + 604), urlLength),
              "http://127.0.0.1:64321/dd.xml");

    // An address length other than 4, a null address and an address where no camera serves a
    // description each yield null.
    EXPECT_EQ(adaptor().GetCameraObjectInfofromDetector(kCameraOctets, 6), nullptr);
    EXPECT_EQ(adaptor().GetCameraObjectInfofromDetector(nullptr, 4), nullptr);
    const uint8_t nobody[4] = {127, 0, 0, 9};
    EXPECT_EQ(adaptor().GetCameraObjectInfofromDetector(nobody, 4), nullptr);
}

TEST(IpAdaptorConnect, ConnectsWritesBackAndReleasesOnce) {
    NetworkCamera camera;
    camera.startNetwork();
    ASSERT_TRUE(camera.startPtpIp());
    DetectedCamera record;
    ASSERT_TRUE(record);
    // Scribbled over by the host since enumeration: Connect writes the block's values back.
    std::memset(record.get()->Uuid, 'x', sizeof record.get()->Uuid);
    std::memset(record.get()->PairingNecessity, 'y', sizeof record.get()->PairingNecessity);
    HostRecords host;
    const char16_t name[] = u"Host-PC";
    // The name is 7 UTF-16 units, 14 bytes, with no terminator, so the length field alone decides
    // how much is sent. The init request must carry exactly "Host-PC".
    std::memcpy(host.info.ApplicationHostName, name, 7 * 2);
    host.info.ApplicationHostNameLength = 7;

    IDeviceConnection* connection = connect(record.get(), host);
    ASSERT_NE(connection, nullptr);
    // The host named the connection while it was set up, and stops once Connect returned it.
    EXPECT_EQ(host.coreHost.SetConnectionCalls(), 1);
    EXPECT_EQ(host.coreHost.GetConnection(), nullptr);
    EXPECT_EQ(text(record.get()->Uuid, 37), camera.identity().uuid);
    EXPECT_EQ(text(record.get()->PairingNecessity, 30), "Unnecessary");
    EXPECT_EQ(text(host.info.Uuid, 37), camera.identity().uuid);
    EXPECT_EQ(host.info.ConnectionStatus, 1);
    EXPECT_EQ(host.info.InitFailReason, 0u);
    EXPECT_EQ(host.info.Result, 0x7FFF);  // never written on plain success

    const auto inits = camera.ptpip.initRequests();
    ASSERT_FALSE(inits.empty());
    // The 16-byte GUID from the host records travels unchanged in the last init request.
    EXPECT_EQ(std::memcmp(inits.back().guid, host.guid, 16), 0);
    EXPECT_EQ(inits.back().name, std::u16string(u"Host-PC"));
    EXPECT_TRUE(camera.model.sessionOpen());
    // Connect drives the camera through phases 1, 2 and 3 in that order and leaves a session open.
    EXPECT_EQ(camera.model.connectPhases(), (std::vector<uint32_t>{1, 2, 3}));

    IDeviceConnection* held = connection;
    // The first release returns 1 and nulls the caller's pointer. Releasing that null pointer, or
    // passing a null address, returns 0, so a connection cannot be released twice. The release
    // also closes the camera's session, and the camera records no protocol violations.
    EXPECT_EQ(adaptor().ReleaseConnection(&held), 1);
    EXPECT_EQ(held, nullptr);
    EXPECT_EQ(adaptor().ReleaseConnection(&held), 0);
    EXPECT_EQ(adaptor().ReleaseConnection(nullptr), 0);
    EXPECT_FALSE(camera.model.sessionOpen());
    EXPECT_TRUE(camera.ptpip.violations().empty());
}

// What the sequence learnt from the camera, and the open mode choosing the session open.
TEST(IpAdaptorConnect, VersionsAndOpenModes) {
    // In the first row, a camera reporting protocol 200 and vendor code 300 with open mode 0 gives
    // proxy version 300, a plain OpenSession and extended-info parameters {300}. In the second
    // row, 310 and 310 with mode 1 give 310, VendorOpenSession and {300, 1}. The first extended
    // parameter stays 300 in both rows.
    struct Row {
        uint16_t protocolVersion;
        uint32_t vendorCodeVersion;
        uint32_t openMode;
        uint32_t reportedProxyVersion;
        uint16_t sessionOpen;
        std::vector<uint32_t> extParams;
    };
    const Row rows[] = {
        {200, 300, 0, 300, op::OpenSession, {300}},
        {310, 310, 1, 310, op::VendorOpenSession, {300, 1}},
    };
    for (const Row& row : rows) {
        tamor::camsim::CameraIdentity ptp;
        ptp.protocolVersion = row.protocolVersion;
        ptp.vendorCodeVersion = row.vendorCodeVersion;
        NetworkCamera camera(identityAt(kCameraAddress, "Studio Camera", "02:11:22:33:44:55"), ptp);
        camera.startNetwork();
        ASSERT_TRUE(camera.startPtpIp());
        DetectedCamera record;
        ASSERT_TRUE(record);
        HostRecords host;
        IDeviceConnection* connection = connect(record.get(), host, {}, row.openMode);
        ASSERT_NE(connection, nullptr);
        uint32_t version = 0;
        // RefProxyVersion returns 0 and writes the version through its argument.
        EXPECT_EQ(connection->RefProxyVersion(version), 0u);
        EXPECT_EQ(version, row.reportedProxyVersion);
        EXPECT_EQ(connection->RefVenderCodeVersion(), row.vendorCodeVersion);
        EXPECT_TRUE(camera.model.lastOperation(row.sessionOpen).has_value());
        auto ext = camera.model.lastOperation(op::GetExtDeviceInfo);
        ASSERT_TRUE(ext.has_value());
        EXPECT_EQ(ext->params, row.extParams);
        // Each row releases its connection before its camera goes out of scope and the next row
        // starts another.
        adaptor().ReleaseConnection(&connection);
    }
}

TEST(IpAdaptorConnect, HostNameLongerThanItsFieldIsCut) {
    NetworkCamera camera;
    camera.startNetwork();
    ASSERT_TRUE(camera.startPtpIp());
    DetectedCamera record;
    ASSERT_TRUE(record);
    HostRecords host;
    // Every unit of the field is 'h' and the length claims 300, yet the init request carries
    // exactly 40 units.
    for (auto& unit : host.info.ApplicationHostName)
        unit = u'h';
    host.info.ApplicationHostNameLength = 300;
    IDeviceConnection* connection = connect(record.get(), host);
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(camera.ptpip.initRequests().back().name, std::u16string(40, u'h'));
    adaptor().ReleaseConnection(&connection);
}

TEST(IpAdaptorConnect, NullHostRecordsAreRefusedWithoutTouchingTheCamera) {
    NetworkCamera camera;
    camera.startNetwork();
    ASSERT_TRUE(camera.startPtpIp());
    DetectedCamera record;
    ASSERT_TRUE(record);
    // Each row spoils one input on fresh host records and on a copy of the record. Connect must
    // return null and leave the host holding no connection.
    struct Row {
        const char* what;
        std::function<void(HostRecords&, CameraObjectInfo&)> spoil;
    };
    uint8_t* id = record.get()->IdMemory;
    // The id block's layout reaches at least offset 604, where the URL starts, so an IdSize of 20
    // cannot hold it.
    const Row rows[] = {
        {"no ConnectionInfo", [](HostRecords& h, CameraObjectInfo&) { h.infoPointer = nullptr; }},
        {"no ApplicationGuid",
         [](HostRecords& h, CameraObjectInfo&) { h.info.ApplicationGuid = nullptr; }},
        {"no CoreHost", [](HostRecords& h, CameraObjectInfo&) { h.core.CoreHost = nullptr; }},
        {"no IdMemory", [](HostRecords&, CameraObjectInfo& c) { c.IdMemory = nullptr; }},
        {"id block shorter than its layout",
         [](HostRecords&, CameraObjectInfo& c) { c.IdSize = 20; }},
    };
    for (const Row& row : rows) {
        HostRecords host;
        CameraObjectInfo copy = *record.get();
        copy.IdMemory = id;
        row.spoil(host, copy);
        EXPECT_EQ(connect(&copy, host), nullptr) << row.what;
        EXPECT_EQ(host.coreHost.GetConnection(), nullptr) << row.what;
    }
    // No refused row opened a PTP/IP command connection to the camera.
    EXPECT_EQ(camera.ptpip.commandConnections(), 0);
    HostRecords host;
    // A null second argument is refused as well.
    EXPECT_EQ(adaptor().Connect(record.get(), nullptr, &host.infoPointer, 0), nullptr);
}

// Every row of the connection's result table that a camera can cause without SSH.
TEST(IpAdaptorConnect, ResultTableRows) {
    struct Row {
        const char* what;
        std::function<void(NetworkCamera&)> arrange;
        bool cameraListens;
        int32_t result;            // ConnectionInfo::Result after the call
        uint8_t connectionStatus;  // as written back
        uint32_t initFailReason;
    };
    // Failure rows differ in Result, ConnectionStatus and InitFailReason. With no PTP/IP listener
    // the status stays 0. With Init Fail the camera's reason, here 5, is copied into
    // InitFailReason and the status is 0. With the three refused operations the status is 1, and
    // only Session_Already_Open changes Result, to 0x8210.
    const Row rows[] = {
        {"nothing listens on the PTP/IP port", [](NetworkCamera&) {}, false, 0x7FFF, 0, 0},
        {"Init Fail",
         [](NetworkCamera& c) {
             tamor::ptpipsim::Knobs k;
             k.initFailReason = 5;
             c.ptpip.setKnobs(k);
         },
         true, 0x7FFF, 0, 5},
        {"Session_Already_Open",
         [](NetworkCamera& c) { c.model.injectResponse(op::OpenSession, rc::SessionAlreadyOpen); },
         true, 0x8210, 1, 0},
        {"vendor connect refused",
         [](NetworkCamera& c) { c.model.injectResponse(op::VendorConnect, rc::GeneralError); },
         true, 0x7FFF, 1, 0},
        {"DeviceInfo refused",
         [](NetworkCamera& c) { c.model.injectResponse(op::GetDeviceInfo, rc::GeneralError); },
         true, 0x7FFF, 1, 0},
    };
    for (const Row& row : rows) {
        NetworkCamera camera;
        camera.startNetwork();
        if (row.cameraListens) {
            ASSERT_TRUE(camera.startPtpIp());
        }
        row.arrange(camera);
        DetectedCamera record;
        ASSERT_TRUE(record) << row.what;
        // The record's UUID is zeroed so that every row, including failures, must restore it and
        // fill the host's UUID from the camera identity.
        std::memset(record.get()->Uuid, 0, 37);
        HostRecords host;
        EXPECT_EQ(connect(record.get(), host), nullptr) << row.what;
        EXPECT_EQ(host.coreHost.GetConnection(), nullptr) << row.what;
        EXPECT_EQ(host.info.Result, row.result) << row.what;
        EXPECT_EQ(host.info.ConnectionStatus, row.connectionStatus) << row.what;
        EXPECT_EQ(host.info.InitFailReason, row.initFailReason) << row.what;
        // Written back on every row without SSH.
        EXPECT_EQ(text(host.info.Uuid, 37), camera.identity().uuid) << row.what;
        EXPECT_EQ(text(record.get()->Uuid, 37), camera.identity().uuid) << row.what;
    }
}

// A pinned host key with a camera whose (unauthenticated) description offers no SSH: no silent
// fall-back to plain PTP/IP.
TEST(IpAdaptorConnect, PinnedFingerprintWithoutSshOfferedFailsWithTheSshStartCode) {
    NetworkCamera camera;
    camera.startNetwork();
    ASSERT_TRUE(camera.startPtpIp());
    DetectedCamera record;
    ASSERT_TRUE(record);
    // The record offers no SSH. A fingerprint of length 44 then makes Connect fail with Result
    // 0x8214 before any command connection is opened.
    ASSERT_EQ(record.get()->SshSupport, 0u);
    HostRecords host;
    adaptor_host::SshArguments ssh;
    ssh.user = "admin";
    ssh.password = "secret";
    ssh.fingerprint = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
    ssh.fingerprintLength = 44;
    EXPECT_EQ(connect(record.get(), host, ssh), nullptr);
    EXPECT_EQ(host.info.Result, 0x8214);
    EXPECT_EQ(camera.ptpip.commandConnections(), 0);
    // Without a fingerprint the host asked for no tunnel: plain PTP/IP.
    ssh.fingerprint = nullptr;
    HostRecords plain;
    IDeviceConnection* connection = connect(record.get(), plain, ssh);
    ASSERT_NE(connection, nullptr);
    adaptor().ReleaseConnection(&connection);
}

// Connect succeeds in every row. The MAC comparison against the enumerated record shows up only in
// Result: 0x7FFF when unchanged, 0x820E for another MAC, 0x8208 when the description is gone and
// 0x820F when the MAC cannot be read.
TEST(IpAdaptorConnect, MacAddressCheckAfterConnecting) {
    struct Row {
        const char* what;
        std::function<void(NetworkCamera&)> afterEnumeration;
        int32_t result;
    };
    const Row rows[] = {
        {"same camera", [](NetworkCamera&) {}, 0x7FFF},
        {"network adapter replaced",
         [](NetworkCamera& c) {
             auto id = c.identity();
             id.macAddress = "02:99:88:77:66:55";
             c.setIdentity(id);
             c.startNetwork();
         },
         0x820E},
        {"description gone", [](NetworkCamera& c) { c.stopNetwork(); }, 0x8208},
        {"MAC address unreadable",
         [](NetworkCamera& c) {
             camera_network::CameraNetworkOptions o;
             o.deviceDescription = "<root><UDN>no</UDN></root>";
             o.imagingDescription = "<root><X_MacAddress>zz</X_MacAddress></root>";
             c.startNetwork(o);
         },
         0x820F},
    };
    for (const Row& row : rows) {
        NetworkCamera camera;
        camera.startNetwork();
        ASSERT_TRUE(camera.startPtpIp());
        DetectedCamera record;
        ASSERT_TRUE(record) << row.what;
        // This runs after the record was made, so the record keeps the MAC address seen at
        // enumeration while the camera now reports something else or nothing.
        row.afterEnumeration(camera);
        HostRecords host;
        IDeviceConnection* connection = connect(record.get(), host);
        ASSERT_NE(connection, nullptr) << row.what;
        EXPECT_EQ(host.info.Result, row.result) << row.what;
        // The release returns 1 in every row, whatever Result was written.
        EXPECT_EQ(adaptor().ReleaseConnection(&connection), 1);
    }
}

}  // namespace
}  // namespace ip_adaptor_test
