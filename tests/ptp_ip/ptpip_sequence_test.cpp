// The whole connection sequence against the simulated camera, and each of its failures.
#include <gtest/gtest.h>

#include <thread>

#include "ptp_ip/PtpIpResult.h"
#include "tests/ptp_ip/ptpip_fixture.h"

namespace {

using namespace ptpiptest;
namespace op = tamor::camsim::op;
namespace rc = tamor::camsim::rc;

// The model records each operation the simulated camera receives, so the code list fixes the order
// of the sequence's steps, with VendorConnect sent three times.
TEST(PtpIpSequence, ConnectsAndRunsEveryStepInOrder) {
    Rig rig;
    ASSERT_TRUE(rig.started);
    ASSERT_EQ(rig.connect(), 0);
    std::vector<uint16_t> codes;
    for (auto& o : rig.model.operations())
        codes.push_back(o.code);
    EXPECT_EQ(codes, (std::vector<uint16_t>{op::OpenSession, op::VendorConnect, op::VendorConnect,
                                            op::GetDeviceInfo, op::GetVendorCodeVersion,
                                            op::GetExtDeviceInfo, op::VendorConnect}));
    auto ops = rig.model.operations();
    EXPECT_EQ(ops[0].params, (std::vector<uint32_t>{1}));
    // The first operation of the sequence carries transaction id 2.
    EXPECT_EQ(ops[0].transactionId, 2u);
    // The three VendorConnect calls differ only in their first parameter, 1, 2 and 3, the last one
    // sent after GetExtDeviceInfo.
    EXPECT_EQ(ops[1].params, (std::vector<uint32_t>{1, 0, 0}));
    EXPECT_EQ(ops[2].params, (std::vector<uint32_t>{2, 0, 0}));
    EXPECT_EQ(ops[5].params, (std::vector<uint32_t>{300, 1}));  // vendor code version 310
    EXPECT_EQ(ops[6].params, (std::vector<uint32_t>{3, 0, 0}));
    // The camera's vendor code version is 310, while 300 is the proxy version the client reports
    // and the first parameter it sent with GetExtDeviceInfo.
    EXPECT_EQ(rig.client->refvendercodeversion(), 310u);
    uint32_t proxy = 0;
    rig.client->refproxyversion(proxy);
    EXPECT_EQ(proxy, 300u);
    uint8_t* info = nullptr;
    int infoLength = 0;
    // refdeviceinfo hands out the DeviceInfo data set kept from the sequence.
    EXPECT_EQ(rig.client->refdeviceinfo(&info, &infoLength), 0);
    EXPECT_GT(infoLength, 8);

    auto inits = rig.camera.initRequests();
    // One Init Command Request, naming the client in UTF-16 with a length of 40 bytes; the GUID
    // sent has 1 in its first byte and 16 in its last.
    ASSERT_EQ(inits.size(), 1u);
    EXPECT_EQ(inits[0].name, u"OVSDK");
    EXPECT_EQ(inits[0].length, 40u);
    EXPECT_EQ(inits[0].guid[0], 1);
    EXPECT_EQ(inits[0].guid[15], 16);
    // The event connection's request carried connection number 1.
    EXPECT_EQ(rig.camera.eventInitConnectionNumber(), 1u);
    uint8_t guid[16];
    uint32_t reason = 99;
    // While connected, getconnectionstatus returns 1, fills the camera's GUID and overwrites the
    // reason 99 with 0.
    EXPECT_EQ(rig.client->getconnectionstatus(guid, reason), 1);
    EXPECT_EQ(reason, 0u);
    EXPECT_EQ(guid[0], 0xC0);

    EXPECT_EQ(rig.client->disconnectptpip(), 0);
    // disconnectptpip ends the session with CloseSession.
    EXPECT_EQ(rig.model.lastOperation()->code, op::CloseSession);
    EXPECT_TRUE(rig.camera.violations().empty());
    // A second disconnect finds no socket and still succeeds.
    EXPECT_EQ(rig.client->disconnectptpip(), 0);
}

// A host name of 40 UTF-16 units makes the Init Command Request 110 bytes: the 5-character default
// gives 40, and each further unit adds 2, so 40 + 35 × 2 = 110.
TEST(PtpIpSequence, VendorOpenModeAndLongClientName) {
    Rig rig;
    std::u16string name(40, u'n');
    rig.client->setapplicationhostname(reinterpret_cast<const uint16_t*>(name.data()), 40);
    // The second argument of connect shows up as VendorOpenSession's second parameter, after the
    // session id 1.
    ASSERT_EQ(rig.connect(false, 1), 0);
    auto first = rig.model.operations().at(0);
    EXPECT_EQ(first.code, op::VendorOpenSession);
    EXPECT_EQ(first.params, (std::vector<uint32_t>{1, 1}));
    EXPECT_EQ(rig.camera.initRequests().at(0).length, 110u);
    EXPECT_EQ(rig.camera.initRequests().at(0).name, name);
}

// One failing connection: arrange prepares the camera or model, expected is connect's result and
// connectedAfter what getconnectionstatus reports afterwards.
struct SequenceFailure {
    const char* name;
    void (*arrange)(Rig&);
    bool pairing;
    int expected;
    uint8_t connectedAfter;
    int64_t clockFactor = 1;  // faster for the rows that wait out a limit
};

// Rows failing in the Init exchange report 0 afterwards except the silent event Ack, which reports
// 1 though connect returns kCommandSetupFailed; every later failure reports 1.
const SequenceFailure kSequenceFailures[] = {
    {"init fail", [](Rig& r) { r.camera.setKnobs({.initFailReason = 2}); }, false,
     ptpip::kCommandSetupFailed, 0},
    {"silent init ack", [](Rig& r) { r.camera.setKnobs({.silentInitCommand = true}); }, false,
     ptpip::kCommandSetupFailed, 0, 100},
    {"silent init ack while pairing",
     [](Rig& r) { r.camera.setKnobs({.silentInitCommand = true}); }, true, ptpip::kPairingTimedOut,
     0, 1000},
    // The command connection's Ack is read on the real clock; the clock runs faster once the
    // camera has the event connection's request, which it never answers.
    {"silent init event ack",
     [](Rig& r) {
         r.camera.setKnobs({.silentInitEvent = true});
         r.clock.speedUpWhen(100, [&r] { return r.camera.eventInitConnectionNumber() != 0; });
     },
     false, ptpip::kCommandSetupFailed, 1},
    {"init fail before the event ack", [](Rig& r) { r.camera.setKnobs({.initFailOnEvent = true}); },
     false, ptpip::kEventSetupFailed, 0},
    {"session already open",
     [](Rig& r) { r.model.injectResponse(op::OpenSession, rc::SessionAlreadyOpen); }, false,
     ptpip::kSessionAlreadyOpen, 1},
    {"phase 2 refused",
     [](Rig& r) {
         // Only the second VendorConnect is refused; the first is let through with OK.
         r.model.injectResponse(op::VendorConnect, rc::OK);
         r.model.injectResponse(op::VendorConnect, rc::AccessDenied);
     },
     false, ptpip::kAccessDenied, 1},
    {"device info refused",
     [](Rig& r) { r.model.injectResponse(op::GetDeviceInfo, rc::GeneralError); }, false,
     ptpip::kDeviceInfoFailed, 1},
    {"no vendor extension",
     [](Rig& r) {
         tamor::camsim::DeviceInfoFields f;
         // A DeviceInfo whose vendor extension id is 0 fails the sequence though GetDeviceInfo
         // itself succeeds.
         f.vendorExtensionId = 0;
         r.model.setDeviceInfo(tamor::camsim::buildDeviceInfo(f));
     },
     false, ptpip::kDeviceInfoFailed, 1},
    {"extended device information refused",
     [](Rig& r) { r.model.injectResponse(op::GetExtDeviceInfo, 0xA105); }, false,
     ptpip::kVendorA105, 1},
    {"busy session open on every id",
     [](Rig& r) { r.model.injectResponse(op::OpenSession, rc::DeviceBusy, {}, 255); }, false,
     ptpip::kDeviceBusy, 1},
};

class SequenceFailures : public ::testing::TestWithParam<SequenceFailure> {};

TEST_P(SequenceFailures, EndWithTheirResult) {
    // The row's clock factor speeds up only the rows that wait out a time limit.
    Rig rig(0, GetParam().clockFactor);
    GetParam().arrange(rig);
    EXPECT_EQ(rig.connect(GetParam().pairing), GetParam().expected);
    uint8_t guid[16];
    uint32_t reason = 0;
    EXPECT_EQ(rig.client->getconnectionstatus(guid, reason), GetParam().connectedAfter);
    // Captureless lambdas convert to distinct function pointers, so comparing arrange picks out
    // the init fail row, whose reason 2 must come back through getconnectionstatus.
    if (GetParam().expected == ptpip::kCommandSetupFailed &&
        GetParam().arrange == kSequenceFailures[0].arrange) {
        EXPECT_EQ(reason, 2u);
    }
    EXPECT_TRUE(rig.camera.violations().empty());
}

INSTANTIATE_TEST_SUITE_P(All, SequenceFailures, ::testing::ValuesIn(kSequenceFailures),
                         [](const auto& info) {
                             // Parameterized test names may hold only letters, digits and
                             // underscores, so every other character of the row name becomes an
                             // underscore.
                             std::string n = info.param.name;
                             for (auto& c : n)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return n;
                         });

// A refused OpenSession with session id 1 is retried with 2, and the sequence then succeeds.
TEST(PtpIpSequence, RefusedSessionIdOneThenAcceptsTwo) {
    Rig rig;
    rig.model.injectResponse(op::OpenSession, rc::GeneralError);
    ASSERT_EQ(rig.connect(), 0);
    auto ops = rig.model.operations();
    EXPECT_EQ(ops[1].code, op::OpenSession);
    EXPECT_EQ(ops[1].params, (std::vector<uint32_t>{2}));
}

TEST(PtpIpSequence, AckInPiecesIsAssembled) {
    Rig rig;
    // ackPieces 3 sends the camera's Ack in three parts, which the client reads until whole.
    rig.camera.setKnobs({.ackPieces = 3});
    EXPECT_EQ(rig.connect(), 0);
}

TEST(PtpIpSequence, NothingListening) {
    Rig rig;
    uint16_t port = rig.camera.port();
    // The port is noted before the camera stops, so the client dials a port with nothing
    // listening.
    rig.camera.stop();
    rig.client->setport(port);
    EXPECT_EQ(rig.connect(), ptpip::kCommandSetupFailed);
    uint32_t reason = 0;
    // Called with a null GUID pointer after the failure, getconnectionstatus reports 0.
    EXPECT_EQ(rig.client->getconnectionstatus(nullptr, reason), 0);
}

// Without GetVendorCodeVersion in DeviceInfo, the version stays 0 and GetExtDeviceInfo goes out
// with the single parameter 300 instead of the pair.
TEST(PtpIpSequence, WithoutVendorCodeVersionOneParameter) {
    tamor::camsim::CameraIdentity id;
    Rig rig;
    tamor::camsim::DeviceInfoFields f;
    f.operations = {op::OpenSession, op::GetExtDeviceInfo};
    rig.model.setDeviceInfo(tamor::camsim::buildDeviceInfo(f));
    ASSERT_EQ(rig.connect(), 0);
    EXPECT_EQ(rig.client->refvendercodeversion(), 0u);
    EXPECT_EQ(rig.model.lastOperation(op::GetExtDeviceInfo)->params, (std::vector<uint32_t>{300}));
}

}  // namespace

namespace {

// A second connection sequence on a connected client replaces the event thread and sockets.
TEST(PtpIpSequence, ConnectAgainWhileConnected) {
    ptpiptest::Rig rig;
    ptpiptest::EventSink sink;
    rig.client->seteventcallback(&sink, &ptpiptest::EventSink::handler);
    ASSERT_EQ(rig.connect(), 0);
    // The camera still holds the first session; it lets the second open it again.
    rig.model.injectResponse(tamor::camsim::op::OpenSession, tamor::camsim::rc::OK);
    ASSERT_EQ(rig.connect(), 0);
    // An event queued after the second connect arrives exactly once, so only one event thread
    // delivers it.
    rig.model.queueEvent({0x4002, 0, {7}});
    // Waits up to 500 × 10 ms for the sink to receive the event.
    for (int i = 0; i < 500 && sink.all().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(sink.all().size(), 1u);
    EXPECT_EQ(sink.all()[0].p1, 7u);
    // Each connect opened its own command connection.
    EXPECT_EQ(rig.camera.commandConnections(), 2);
}

}  // namespace
