/*
 * Implements the rig that the adaptor tests share. The adaptor library is loaded lazily on first
 * use and kept for the process. A camera's network side and PTP/IP side are started and stopped
 * separately. Host records are preset to sentinel values, so a test can tell which fields Connect
 * wrote. A detected-camera record is obtained from the adaptor and handed back to it when the
 * wrapper is destroyed.
 */
#include "tests/ptp_ip_adaptor/ip_adaptor_rig.h"

#include <cstdlib>
#include <stdexcept>

namespace ip_adaptor_test {

const AdaptorLibrary& adaptor() {
    // The static local is initialised once, and thread-safely. If the load fails, the first call
    // throws; because that initialisation never completed, a later call tries the load again.
    static std::unique_ptr<AdaptorLibrary> library = [] {
        std::string error;
        auto loaded = AdaptorLibrary::Load(OV_PTP_IP_PATH, &error);
        if (!loaded)
            throw std::runtime_error("cannot load the IP adaptor: " + error);
        return loaded;
    }();
    return *library;
}

camera_network::CameraIdentity identityAt(const std::string& address, const std::string& name,
                                          const std::string& mac, bool ssh) {
    camera_network::CameraIdentity id;
    id.address = address;
    id.friendlyName = name;
    id.macAddress = mac;
    id.sshOffered = ssh;
    const std::string octet = address.substr(address.rfind('.') + 1);
    id.uuid = "4a5b6c7d-0000-1000-8000-0000000000" + std::string(2 - octet.size(), '0') + octet;
    return id;
}

NetworkCamera::NetworkCamera(camera_network::CameraIdentity identity,
                             tamor::camsim::CameraIdentity ptpIdentity)
    : model(std::move(ptpIdentity)), identity_(std::move(identity)) {}

NetworkCamera::~NetworkCamera() {
    stopNetwork();
    stopPtpIp();
}

bool NetworkCamera::startPtpIp() {
    ptpipRunning_ = ptpip.start();
    return ptpipRunning_;
}

void NetworkCamera::stopPtpIp() {
    // The guard means a camera whose start failed, or that was already stopped, is not stopped a
    // second time.
    if (ptpipRunning_)
        ptpip.stop();
    ptpipRunning_ = false;
}

void NetworkCamera::startNetwork(camera_network::CameraNetworkOptions options) {
    // The old simulated camera is destroyed before its replacement is built, so the two never
    // exist at the same time.
    network_.reset();
    network_ = std::make_unique<camera_network::SimulatedNetworkCamera>(identity_, options);
}

void NetworkCamera::stopNetwork() {
    network_.reset();
}

HostRecords::HostRecords() {
    core.CoreHost = &coreHost;
    core.LogMask = 0x3000;
    info.ApplicationGuid = guid;
    info.ReceiveBufferSize = 0;
    // These sentinels let a test see that Connect left a field unwritten; the SSH rows expect
    // ConnectionStatus to remain 0xEE.
    info.Result = 0x7FFF;
    info.ConnectionStatus = 0xEE;
    info.InitFailReason = 0xEEEEEEEE;
}

DetectedCamera::DetectedCamera() {
    record_ = adaptor().GetCameraObjectInfofromDetector(kCameraOctets, 4);
}

DetectedCamera::~DetectedCamera() {
    if (record_)
        adaptor().ReleaseEnum(record_, 1);
}

qalo_mandek::IDeviceConnection* connect(qalo_mandek::CameraObjectInfo* camera, HostRecords& host,
                                        const adaptor_host::SshArguments& ssh, uint32_t openMode) {
    return adaptor().Connect(camera, &host.core, &host.infoPointer, openMode, ssh);
}

}  // namespace ip_adaptor_test
