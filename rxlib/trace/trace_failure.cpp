/*
 * Gives each TraceFailureKind the short text used when naming a failure's kind.
 */
#include "rxlib/trace/trace_failure.h"

namespace tamor {

std::string_view traceFailureKindName(TraceFailureKind kind) noexcept {
    switch (kind) {
        case TraceFailureKind::NoSuchElement:
            return "no such element";
        case TraceFailureKind::InvalidArgument:
            return "invalid argument";
        case TraceFailureKind::IndexOutOfRange:
            return "index out of range";
        case TraceFailureKind::Format:
            return "bad trace file";
        case TraceFailureKind::Io:
            return "file error";
        case TraceFailureKind::OutOfMemory:
            return "out of memory";
    }
    // Reached only for a value outside the declared enumerators, such as one cast from a stored
    // integer.
    return "unknown";
}

}  // namespace tamor
