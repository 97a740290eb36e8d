// What one simulated network camera says about itself: its address on the loopback network of
// a test's namespace and the values its description documents and SSDP answer carry.
#pragma once

#include <cstdint>
#include <string>

namespace camera_network {

struct CameraIdentity {
    std::string address = "127.0.0.2";  // answers SSDP from and serves HTTP on this address
    uint16_t httpPort = 64321;
    std::string friendlyName = "Simulated Camera";
    std::string modelName = "QX-1";
    std::string uuid = "00000000-0000-0000-0000-001a2b3c4d5e";
    std::string macAddress = "00:1a:2b:3c:4d:5e";  // empty: no X_MacAddress element
    std::string pairingNecessity = "Unnecessary";  // empty: no pairing element
    bool sshOffered = false;
};

// The documents at "/dd.xml" and "/DigitalImagingDesc.xml".
std::string deviceDescriptionXml(const CameraIdentity& camera);
std::string imagingDescriptionXml(const CameraIdentity& camera);
// "http://<address>:<port>/dd.xml"
std::string descriptionUrl(const CameraIdentity& camera);
// The camera's answer to an M-SEARCH.
std::string ssdpAnswerText(const CameraIdentity& camera);

}  // namespace camera_network
