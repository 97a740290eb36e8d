#include "rxlib/trace/trace_object_info.h"

#include <string>

namespace tamor {

namespace {

char kindLetter(int32_t kind) {
    switch (kind) {
        case 1:
            return 'v';
        case 2:
            return 'a';
        case 3:
            return 'm';
        default:
            return '?';
    }
}

}  // namespace

std::string TraceObjectInfo::getName() const {
    std::string name(traceClassTag(classId));
    name += kindLetter(kind);
    const std::string v = std::to_string(value());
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
