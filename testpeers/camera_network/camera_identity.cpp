/*
 * Builds the text a simulated camera serves and sends: a UPnP device description, a vendor imaging
 * description, the description URL and the reply to an SSDP search. Each function pastes
 * CameraIdentity fields verbatim into fixed templates whose lines end in CRLF.
 */
#include "testpeers/camera_network/camera_identity.h"

namespace camera_network {

// The UDN carries the same uuid that the USN of ssdpAnswerText starts with, so a client can match
// an answer to its description.
std::string deviceDescriptionXml(const CameraIdentity& camera) {
    return "<?xml version=\"1.0\"?>\r\n"
           "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">\r\n"
           "<specVersion><major>1</major><minor>0</minor></specVersion>\r\n"
           "<device>\r\n"
           "<deviceType>urn:schemas-upnp-org:device:Basic:1</deviceType>\r\n"
           "<friendlyName>" +
           camera.friendlyName +
           "</friendlyName>\r\n"
           "<manufacturer>Qalo Corporation</manufacturer>\r\n"
           "<modelName>" +
           camera.modelName + "</modelName>\r\n<UDN>uuid:" + camera.uuid +
           "</UDN>\r\n"
           "</device>\r\n"
           "</root>\r\n";
}

std::string imagingDescriptionXml(const CameraIdentity& camera) {
    std::string xml =
        "<?xml version=\"1.0\"?>\r\n"
        "<root xmlns=\"urn:schemas-qalo-com:service:QaloImagingDevice:1\">\r\n"
        "<X_ModelName>" +
        camera.modelName + "</X_ModelName>\r\n";
    // An empty macAddress or pairingNecessity drops its whole element instead of writing an empty
    // one; the SSH element is always written, as Enable or Disable.
    if (!camera.macAddress.empty()) {
        xml += "<X_MacAddress>" + camera.macAddress + "</X_MacAddress>\r\n";
    }
    if (!camera.pairingNecessity.empty()) {
        xml +=
            "<X_PTP_PairingNecessity>" + camera.pairingNecessity + "</X_PTP_PairingNecessity>\r\n";
    }
    xml += std::string("<X_SSH_Support>") + (camera.sshOffered ? "Enable" : "Disable") +
           "</X_SSH_Support>\r\n</root>\r\n";
    return xml;
}

std::string descriptionUrl(const CameraIdentity& camera) {
    return "http://" + camera.address + ":" + std::to_string(camera.httpPort) + "/dd.xml";
}

// The answer ends with an empty line after the USN header. Its ST, and the suffix of its USN, name
// the same service type as the namespace of imagingDescriptionXml.
std::string ssdpAnswerText(const CameraIdentity& camera) {
    return "HTTP/1.1 200 OK\r\n"
           "CACHE-CONTROL: max-age=1800\r\n"
           "EXT:\r\n"
           "LOCATION: " +
           descriptionUrl(camera) +
           "\r\n"
           "SERVER: Linux/4.9 UPnP/1.0 Qalo Corporation/1.0\r\n"
           "ST: urn:schemas-qalo-com:service:QaloImagingDevice:1\r\n"
           "USN: uuid:" +
           camera.uuid +
           "::urn:schemas-qalo-com:service:QaloImagingDevice:1\r\n"
           "\r\n";
}

}  // namespace camera_network
