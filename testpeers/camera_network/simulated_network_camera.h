// One simulated network camera: its SSDP responder and its description server together.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "testpeers/camera_network/camera_identity.h"
#include "testpeers/camera_network/description_http_server.h"
#include "testpeers/camera_network/ssdp_responder.h"

namespace camera_network {

struct CameraNetworkOptions {
    // Replace the camera's own answer or documents, e.g. to send a refused answer first.
    std::optional<std::vector<std::string>> ssdpAnswers;
    std::optional<std::string> deviceDescription;
    std::optional<std::string> imagingDescription;
    DescriptionHttpServer::Behaviour http = DescriptionHttpServer::Behaviour::Serve;
    // Answer each search only once this returns true (see SsdpResponder).
    std::function<bool()> ssdpAnswerWhen;
};

class SimulatedNetworkCamera {
  public:
    explicit SimulatedNetworkCamera(CameraIdentity identity, CameraNetworkOptions options = {});

    const CameraIdentity& identity() const { return identity_; }
    const SsdpResponder& ssdp() const { return ssdp_; }
    const DescriptionHttpServer& http() const { return http_; }
    DescriptionHttpServer& http() { return http_; }

  private:
    CameraIdentity identity_;
    DescriptionHttpServer http_;
    SsdpResponder ssdp_;
};

}  // namespace camera_network
