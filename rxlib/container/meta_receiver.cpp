/*
 * Builds the metadata receiver: a BaseReceiver fixed to kind TAMOR_KIND_META.
 */
#include "rxlib/container/meta_receiver.h"

#include "rxlib/include/tamor/tamor_api.h"

namespace tamor {

MetaReceiver::MetaReceiver(int32_t index, IRxInformation& rxInfo)
    : BaseReceiver(index, rxInfo, TAMOR_KIND_META) {}

}  // namespace tamor
