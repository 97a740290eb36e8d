// The integer constants block. Values come from the code that uses them where such a constant
// exists; the result codes are the contract's fixed list.
#include <jni.h>

#include "rxlib/analyser/packet_decryption.h"
#include "rxlib/data/data_type.h"
#include "rxlib/data/tamor_header.h"
#include "rxlib/include/tamor/tamor_api.h"
#include "rxlib/intake/base_packet_dispatcher.h"
#include "rxlib/intake/start_param.h"
#include "rxlib/interface/tamor_interface_internal.h"
#include "rxlib/logging/logger.h"
#include "rxlib/pf/platform_file.h"
#include "rxlib/symbols/symbol_blocks.h"
#include "rxlib/trace/trace.h"

namespace tamor::symbols {

namespace {

template <auto Value>
int64_t constant() noexcept {
    return static_cast<int64_t>(Value);
}

// The platform layer's code for a missing file.
constexpr int32_t kPfFileNotFound = -6000;

}  // namespace

TamorSymbolsConstants constantSymbols() noexcept {
    return {
        .RESULT_SUCCESS = constant<0>,
        .RESULT_NOT_INITIALIZED = constant<-1>,
        .RESULT_WORKER_FAILED = constant<-4>,
        .RESULT_OUT_OF_MEMORY = constant<-6>,
        .RESULT_INVALID_ARGUMENT = constant<-7>,
        .RESULT_CONFLICT = constant<-8>,
        .RESULT_ALREADY_STARTED = constant<-9>,
        .RESULT_FILE_OPEN_FAILED = constant<-10>,
        .RESULT_SETTINGS_FAILED = constant<-11>,
        .RESULT_NO_FREE_SLOT = constant<-12>,
        .RESULT_JVM_ATTACH_FAILED = constant<-13>,
        .RESULT_INTERNAL = constant<-1000>,
        .PF_SOCKET_CLOSED = constant<BasePacketDispatcher::SOCKET_CLOSED>,
        .PF_TAG_MISMATCH = constant<PacketDecryption::TAG_MISMATCH>,
        .PF_DECRYPT_FAILED = constant<PacketDecryption::DECRYPT_FAILED>,
        .PF_AUTH_FAILED = constant<PacketDecryption::AUTH_FAILED>,
        .PF_FILE_NOT_FOUND = constant<kPfFileNotFound>,
        .JNI_VERSION = constant<JNI_VERSION_1_6>,
        .MAX_STREAMS = constant<TamorInterfaceInternal::kMaxContainers>,
        .MAX_STREAM_ID = constant<TamorInterfaceInternal::kMaxStreamId>,
        .HEADER_SIZE = constant<TamorHeader::SIZE>,
        .HEADER_SEQ_ROLLOVER = constant<TamorHeader::SEQ_ROLLOVER>,
        .HEADER_PTYPE_PARITY = constant<TamorHeader::PTYPE_PARITY>,
        .HEADER_AUDIO_BIT = constant<TamorHeader::AUDIO_BIT>,
        .HEADER_META_BIT = constant<TamorHeader::META_BIT>,
        .HEADER_KIND_MASK = constant<TamorHeader::KIND_MASK>,
        .KIND_VIDEO = constant<TAMOR_KIND_VIDEO>,
        .KIND_AUDIO = constant<TAMOR_KIND_AUDIO>,
        .KIND_META = constant<TAMOR_KIND_META>,
        .FRAME_NONE = constant<TAMOR_FRAME_NONE>,
        .FRAME_IDR = constant<TAMOR_FRAME_IDR>,
        .FRAME_REF_SLICE = constant<TAMOR_FRAME_REF_SLICE>,
        .FRAME_NONREF_SLICE = constant<TAMOR_FRAME_NONREF_SLICE>,
        .CONNECT_UNICAST = constant<StartParam::UNICAST>,
        .CONNECT_MULTICAST = constant<StartParam::MULTICAST>,
        .CONNECT_USB = constant<StartParam::USB>,
        .DATA_TYPE_MS = constant<DataType::MS>,
        .DATA_TYPE_PP = constant<DataType::PP>,
        .MODE_READ = constant<PlatformFile::Mode::Read>,
        .MODE_WRITE = constant<PlatformFile::Mode::Write>,
        .LOG_OFF = constant<kLogOff>,
        .LOG_ERROR = constant<kLogError>,
        .LOG_WARN = constant<kLogWarn>,
        .LOG_INFO = constant<kLogInfo>,
        .LOG_DEBUG = constant<kLogDebug>,
        .TRACE_RECORD_SIZE = constant<Trace::RECORD_SIZE>,
        .TRACE_DEFAULT_BUFFER_NUM = constant<Trace::DEFAULT_BUFFER_NUM>,
        .TRACE_MAX_BUFFER_NUM = constant<Trace::MAX_BUFFER_NUM>,
    };
}

}  // namespace tamor::symbols
