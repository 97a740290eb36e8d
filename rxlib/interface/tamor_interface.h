#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "rxlib/container/tamor_callback_info.h"
#include "rxlib/data/result_code.h"
#include "rxlib/include/tamor/tamor_api.h"
#include "rxlib/interface/tamor_interface_internal.h"
#include "rxlib/logging/logger.h"
#include "rxlib/start/tamor_start_option.h"
#include "rxlib/utils/error_utils.h"

namespace tamor {

// The road of a datagram, from the socket to the host:
// - streamrecv_pf/pf_udp.cpp, datagram_batch.cpp: one recvmmsg reads a batch; each receive
//   hands out one datagram of it.
// - rxlib/intake/base_packet_dispatcher.cpp: the receive loop puts it into the receive area;
//   unicast_packet_dispatcher.cpp (multicast_ alike) hands it to its stream's analyser.
//   USB: usb_packet_receiver.cpp with usb_packet_cutter.cpp cuts the packets out of the host's
//   chunks of the byte stream and joins here, at the analyser.
// - rxlib/analyser/packet_analyser.cpp (stage), packet_analysis.cpp (core): header checks, then
//   on to the decryptor or straight to the checker.
// - rxlib/decryption/data_decryptor.cpp, packet_decryption.cpp: decrypts on a worker pool;
//   reorder_sequencer.cpp restores the order, and the analyser hands it on to the checker.
// - rxlib/fec/check_data.cpp, in_order_checker.cpp, fec_block_assembly.cpp: packets in order,
//   gathered into FEC blocks; a lossy block goes to fec_recover.cpp, fec_block_recovery.cpp.
// - rxlib/media/restore_data.cpp, frame_restorer.cpp: builds units from the media slices.
// - rxlib/container/receiver_data_callback.cpp, data_callback_proxy.cpp (cpp_ alike): posts the
//   unit to the receiver's worker, which calls the host's data callback.

// The library's front door for callers that hold managed objects (the Java binding); the C
// entries come here for initialisation and finalisation and go to the interface object in force
// for the rest. Every member returns -1 while the library is not initialised, and turns every
// failure into a result code.
//
// Called from inside a host callback, an operation that would wait for a worker the callback
// is blocking returns ResultCode::kRefusedInCallback (-8) instead: every operation
// from a data or debug callback, and finalisation also from the stream-lost callback. The
// library stays as it was.
class TamorInterface {
  public:
    static constexpr const char* version = "1.02";

    // The interface object in force, or null while the library is not initialised.
    static std::shared_ptr<TamorInterfaceInternal> current();
    // current; for a host callback while none is in force, the object being finalised (null
    // when there is none either).
    static std::shared_ptr<TamorInterfaceInternal> forCaller();

    static int32_t initializeLib();
    // Every managed callback set still held goes to releaser, on the calling thread.
    static int32_t finalizeLib(const CallbackReleaser& releaser);
    static int32_t finishTrace();
    // -7 for an id not in use; otherwise fills format and returns 0.
    static int32_t getAudioFormat(int32_t id, ::TamorAudioFormat& format);
    static int32_t getVideoFormat(int32_t id, ::TamorVideoFormat& format);
    static int32_t start(int32_t connectType, int32_t group, std::optional<std::string> bindAddress,
                         std::optional<std::string> address,
                         std::shared_ptr<TamorCallbackInfo> callbackInfo, TamorStartOption option);
    static int32_t startTrace(int32_t bufferNum, bool isRingBuffer);
    static int32_t stop(int32_t id);
    // A failed restart stops the stream; its managed callback set then goes to releaser.
    static int32_t switchConnect(int32_t id, int32_t connectType, int32_t group,
                                 std::optional<std::string> bindAddress,
                                 std::optional<std::string> address, TamorStartOption option,
                                 const CallbackReleaser& releaser = nullptr);
    static int32_t updateSettings();

    static StartParamRef makeStartParam(int32_t connectType, int32_t group,
                                        std::optional<std::string> bindAddress,
                                        std::optional<std::string> address,
                                        TamorStartOption option);

    // Runs op on the interface object in force inside the error boundary: -1 when there is
    // none; a failure becomes its code, logged through the object's logger when withLogger.
    // A host callback of a library being finalised reaches the object being finalised: its call
    // runs, or gets -8 where it would wait for the finalisation.
    template <class Op>
    static int32_t guarded(bool withLogger, Op&& op) noexcept;
};

template <class Op>
int32_t TamorInterface::guarded(bool withLogger, Op&& op) noexcept {
    std::shared_ptr<TamorInterfaceInternal> itf = forCaller();
    if (!itf) {
        return ResultCode::kNotInitialized;
    }
    try {
        return op(*itf);
    } catch (...) {
        return ErrorUtils::handleError(std::current_exception(),
                                       withLogger ? &itf->logger() : nullptr);
    }
}

}  // namespace tamor
