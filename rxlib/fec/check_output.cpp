/*
 * Gives each refusal reason of the in-order checker the short text used in drop warnings.
 */
#include "rxlib/fec/check_output.h"

namespace tamor {

std::string_view dropReasonName(DropReason reason) noexcept {
    switch (reason) {
        case DropReason::StaleIndex:
            return "stale index";
        case DropReason::DuplicateIndex:
            return "duplicate index";
        case DropReason::LateSequence:
            return "late or duplicate sequence";
        case DropReason::BadFecHeader:
            return "bad FEC header";
        case DropReason::HeaderlessInFec:
            return "piece without header in FEC mode";
        case DropReason::WrongPayloadSize:
            return "wrong payload size";
        case DropReason::NoFrameInProgress:
            return "piece without frame";
        case DropReason::ForeignPiece:
            return "piece of another frame";
        case DropReason::RingTooSmall:
            return "ring too small";
        case DropReason::OtherParityCount:
            return "other FEC parity count";
        case DropReason::PieceAfterGap:
            return "piece after a gap";
    }
    // Reached only for a value outside the eleven named reasons, such as an integer cast to
    // DropReason.
    return "unknown";
}

}  // namespace tamor
