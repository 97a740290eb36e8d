// The pairing row of the connection's result table: a camera that waits for its user to approve
// the pairing and never does. The adaptor gives such a camera 180 s on the monotonic clock; the
// warped clock lets it run a hundred times faster while the row runs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/ptp_ip_adaptor/ip_adaptor_rig.h"
#include "tests/ptp_ip_adaptor/warped_clock.h"

namespace ip_adaptor_test {
namespace {

TEST(IpAdaptorPairing, PairingWaitRunsOut) {
    NetworkCamera camera;
    camera.startNetwork();
    ASSERT_TRUE(camera.startPtpIp());
    tamor::ptpipsim::Knobs k;
    k.silentInitCommand = true;  // the user never approves
    camera.ptpip.setKnobs(k);
    DetectedCamera record;
    ASSERT_TRUE(record);
    std::memset(record.get()->Uuid, 0, 37);
    HostRecords host;
    host.info.PairingWait = 1;

    warped_clock::setWarp(true);
    qalo_mandek::IDeviceConnection* connection = connect(record.get(), host);
    warped_clock::setWarp(false);
    EXPECT_EQ(connection, nullptr);
    EXPECT_EQ(host.info.Result, 0x820A);
    EXPECT_EQ(host.info.ConnectionStatus, 0);
    EXPECT_EQ(host.info.InitFailReason, 0u);
    EXPECT_EQ(std::string(host.info.Uuid), camera.identity().uuid);  // written back
    EXPECT_EQ(std::string(record.get()->Uuid), camera.identity().uuid);
}

}  // namespace
}  // namespace ip_adaptor_test
