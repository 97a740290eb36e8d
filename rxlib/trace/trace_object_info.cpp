/*
 * Derives a traced object's short name from its class tag, kind letter and current receive value,
 * and looks objects up by trace id. value() is read at call time, so getName's result changes as
 * the object starts and stops receiving.
 */
#include "rxlib/trace/trace_object_info.h"

#include <string>

#include "rxlib/data/stream_kind.h"

namespace tamor {

std::string TraceObjectInfo::getName() const {
    std::string name(traceClassTag(classId));
    name += traitsOf(kind).letter;
    const std::string v = std::to_string(value());
    // Receivers get only tag and letter. Dispatchers append "-g", the value, ":" and the instance,
    // while decryptors append the instance only when it is nonzero.
    switch (classId) {
        case TraceClassId::Receiver:
            break;
        case TraceClassId::MulticastPacketDispatcher:
            name += "-g" + v + ":" + std::to_string(instanceId);
            break;
        case TraceClassId::DataDecryptor:
            name += ":" + v;
            if (instanceId != 0) {
                name += "-" + std::to_string(instanceId);
            }
            break;
        default:
            name += ":" + v;
            break;
    }
    return name;
}

TraceResult<std::shared_ptr<TraceObjectInfo>> TraceObjectInfo::getByTraceId(
    std::span<const std::shared_ptr<TraceObjectInfo>> objects, int32_t traceId) {
    for (const auto& object : objects) {
        if (object && object->traceId == traceId) {
            return object;
        }
    }
    return TraceFailure{TraceFailureKind::NoSuchElement, std::string(ARRAY_NO_MATCH)};
}

}  // namespace tamor
