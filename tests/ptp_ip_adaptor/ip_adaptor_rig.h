// The IP adaptor as a host sees it: the plug-in loaded by path through the test host, and a
// simulated network camera (SSDP answers, description documents, PTP/IP on port 15740) on the
// loopback network of the test's own namespace.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "testpeers/adaptor_host/AdaptorHost.h"
#include "testpeers/camera_model/camera_model.h"
#include "testpeers/camera_network/simulated_network_camera.h"
#include "testpeers/ptpip_camera/ptpip_camera.h"

namespace ip_adaptor_test {

using adaptor_host::AdaptorLibrary;

// Loaded once per process; every test shares it, as a host does.
const AdaptorLibrary& adaptor();

// The address the full camera lives on: its PTP/IP port is fixed, and only 127.0.0.1 serves it.
inline constexpr const char* kCameraAddress = "127.0.0.1";
inline constexpr uint8_t kCameraOctets[4] = {127, 0, 0, 1};

camera_network::CameraIdentity identityAt(const std::string& address, const std::string& name,
                                          const std::string& mac, bool ssh = false);

// PTP/IP side and network side of one camera, each startable on its own.
class NetworkCamera {
  public:
    explicit NetworkCamera(camera_network::CameraIdentity identity =
                               identityAt(kCameraAddress, "Studio Camera", "02:11:22:33:44:55"),
                           tamor::camsim::CameraIdentity ptpIdentity = {});
    ~NetworkCamera();

    bool startPtpIp();
    void stopPtpIp();
    void startNetwork(camera_network::CameraNetworkOptions options = {});
    void stopNetwork();
    void setIdentity(camera_network::CameraIdentity identity) { identity_ = std::move(identity); }

    tamor::camsim::CameraModel model;  // before ptpip, which serves it
    tamor::ptpipsim::PtpIpCamera ptpip{model, 15740};
    const camera_network::CameraIdentity& identity() const { return identity_; }
    camera_network::SimulatedNetworkCamera* network() { return network_.get(); }

  private:
    camera_network::CameraIdentity identity_;
    std::unique_ptr<camera_network::SimulatedNetworkCamera> network_;
    bool ptpipRunning_ = false;
};

// The host's records for one Connect; they stay valid for the whole call.
struct HostRecords {
    HostRecords();
    uint8_t guid[16] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                        0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    adaptor_host::CoreHost coreHost;
    qalo_mandek::MdCoreInfo core{};
    qalo_mandek::ConnectionInfo info{};
    qalo_mandek::ConnectionInfo* infoPointer = &info;
};

// A record of the camera at 127.0.0.1, by address; released by the destructor.
class DetectedCamera {
  public:
    DetectedCamera();
    ~DetectedCamera();
    qalo_mandek::CameraObjectInfo* get() const { return record_; }
    explicit operator bool() const { return record_ != nullptr; }

  private:
    qalo_mandek::CameraObjectInfo* record_ = nullptr;
};

qalo_mandek::IDeviceConnection* connect(qalo_mandek::CameraObjectInfo* camera, HostRecords& host,
                                        const adaptor_host::SshArguments& ssh = {},
                                        uint32_t openMode = 0);

}  // namespace ip_adaptor_test
