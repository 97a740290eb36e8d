/*
 * Fills the ports and multicast group address that a validated start parameter leaves open. It
 * reuses the original record when nothing is missing and builds a copy otherwise. Each zero port
 * is replaced from the unicast table or the group's row, with a debug line through the optional
 * logger. Non-zero ports, including -1 for "no receiver", pass through unchanged.
 */
#include "rxlib/start/default_parameter.h"

#include "rxlib/logging/logger.h"

namespace tamor {

const std::array<std::string, 5> DefaultParameter::groupAddresses{
    "239.0.0.5", "239.0.0.10", "239.0.0.15", "239.0.0.20", "239.0.0.25"};

namespace {

// Only 0 means "use the default", so -1 and explicit ports are returned as given.
int32_t defaulted(int32_t port, int32_t fallback, const char* name, Logger* logger) {
    if (port != 0) {
        return port;
    }
    if (logger != nullptr) {
        logger->d([&] {
            return std::string("Default ") + name + " port is applied. => " +
                   std::to_string(fallback);
        });
    }
    return fallback;
}

}  // namespace

StartParamRef DefaultParameter::applyDefaultParameter(const StartParamRef& param, Logger* logger) {
    const StartParam& p = *param;
    const TamorStartOption& o = p.option;
    // Any missing address or zero port forces a fresh record, because the shared one must not
    // change.
    if (p.address && o.videoPort != 0 && o.audioPort != 0 && o.metaPort != 0) {
        return param;
    }
    auto next = std::make_shared<StartParam>();
    next->connectType = p.connectType;
    next->group = p.group;
    next->bindAddress = p.bindAddress;
    next->address = p.address;
    TamorStartOption& n = next->option;
    if (p.connectType == StartParam::USB) {
        n.videoPort = n.audioPort = n.metaPort = 0;
    } else {
        // group must be 1 to 5 here; at() throws std::out_of_range otherwise. For example,
        // multicast group 3 with video port 0 gives multicastPorts[2].video = 55031.
        const Port& d =
            p.connectType == StartParam::UNICAST ? unicastPort : multicastPorts.at(p.group - 1);
        n.videoPort = defaulted(o.videoPort, d.video, "video", logger);
        n.audioPort = defaulted(o.audioPort, d.audio, "audio", logger);
        n.metaPort = defaulted(o.metaPort, d.meta, "meta", logger);
        // Only a multicast stream without an address gets its group's default address. Unicast
        // addresses are required by validation.
        if (p.connectType == StartParam::MULTICAST && !p.address) {
            next->address = groupAddresses.at(p.group - 1);
            if (logger != nullptr) {
                logger->d([&] { return "Default group address is applied. => " + *next->address; });
            }
        }
    }
    n.downTimeLimit = o.downTimeLimit;
    n.secretKey = o.secretKey;
    n.iv = o.iv;
    n.authKey = o.authKey;
    return next;
}

}  // namespace tamor
