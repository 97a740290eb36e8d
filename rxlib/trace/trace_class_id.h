#pragma once

#include <cstdint>
#include <string_view>

namespace tamor {

// The traced classes; the ordinal is what the trace file stores.
enum class TraceClassId : int32_t {
    Receiver = 0,
    UnicastPacketDispatcher = 1,
    MulticastPacketDispatcher = 2,
    PacketAnalyser = 3,
    CheckData = 4,
    RestoreData = 5,
    DataDecryptor = 6,
    FecRecover = 7,
};

// The short name by which the trace analysis names an object of the class.
constexpr std::string_view traceClassTag(TraceClassId id) noexcept {
    switch (id) {
        case TraceClassId::Receiver:
            return "RC";
        case TraceClassId::UnicastPacketDispatcher:
            return "PD-U";
        case TraceClassId::MulticastPacketDispatcher:
            return "PD-M";
        case TraceClassId::PacketAnalyser:
            return "PA";
        case TraceClassId::CheckData:
            return "CD";
        case TraceClassId::RestoreData:
            return "RD";
        case TraceClassId::DataDecryptor:
            return "DD";
        case TraceClassId::FecRecover:
            return "FR";
    }
    return "";
}

}  // namespace tamor
