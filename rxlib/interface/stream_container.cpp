/*
 * Supplies the default factory, a mutable function-local static that wraps each created
 * RxContainer in an RxContainerSlot.
 */
#include "rxlib/interface/stream_container.h"

#include "rxlib/interface/rx_container_slot.h"

namespace tamor {

StreamContainerFactory& streamContainerFactory() {
    static StreamContainerFactory factory = [](int32_t index, const WorkerHandle& worker) {
        return std::make_shared<RxContainerSlot>(RxContainer::create(index, worker));
    };
    return factory;
}

}  // namespace tamor
