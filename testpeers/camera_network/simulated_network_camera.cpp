/*
 * Builds one simulated camera from an identity and options. The description server serves two
 * documents at fixed paths, and the SSDP responder answers searches for the identity's address.
 * Each option left empty is replaced by the camera's own document or single answer, made from the
 * identity.
 */
#include "testpeers/camera_network/simulated_network_camera.h"

namespace camera_network {

// Members are initialized in declaration order, so identity_ is moved in before http_ and ssdp_
// read from it rather than from the moved-from parameter.
SimulatedNetworkCamera::SimulatedNetworkCamera(CameraIdentity identity,
                                               CameraNetworkOptions options)
    : identity_(std::move(identity)),
      http_(identity_.address, identity_.httpPort,
            {{"/dd.xml", options.deviceDescription.value_or(deviceDescriptionXml(identity_))},
             {"/DigitalImagingDesc.xml",
              options.imagingDescription.value_or(imagingDescriptionXml(identity_))}},
            options.http),
      ssdp_(identity_.address,
            options.ssdpAnswers.value_or(std::vector<std::string>{ssdpAnswerText(identity_)}),
            std::move(options.ssdpAnswerWhen)) {}

}  // namespace camera_network
