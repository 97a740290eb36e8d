#include "rxlib/analyser/packet_source.h"

namespace tamor {

std::pair<int32_t, std::unique_ptr<DispatcherHandle>> noDispatcherConnector(
    const DispatcherRequest& /*request*/) {
    return {-1000, nullptr};
}

DispatcherConnector dispatcherConnector = noDispatcherConnector;

}  // namespace tamor
