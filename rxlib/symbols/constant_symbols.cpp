// The integer constants block. Values come from the code that uses them where such a constant
// exists; the result codes are named in the public header and the platform layer's header.
#include <jni.h>

#include "rxlib/data/data_type.h"
#include "rxlib/data/tamor_header.h"
#include "rxlib/include/tamor/tamor_api.h"
#include "rxlib/interface/tamor_interface_internal.h"
#include "rxlib/logging/logger.h"
#include "rxlib/pf/platform_file.h"
#include "rxlib/start/start_param.h"
#include "rxlib/symbols/symbol_blocks.h"
#include "rxlib/trace/trace.h"
#include "streamrecv_pf/pf_result_codes.h"

namespace tamor::symbols {

namespace {

// Each distinct Value instantiates its own function, so a field can hold a plain pointer to it.
// The static_cast widens any integral constant or enumerator, scoped ones such as
// PlatformFile::Mode included, to int64_t. The template parameter must be a constant expression,
// so every entry below must name a compile-time constant.
template <auto Value>
int64_t constant() noexcept {
    return static_cast<int64_t>(Value);
}

}  // namespace

// Each field is set to a function pointer, not a value, because no call parentheses follow
// constant<...>. A consumer obtains each number by calling the pointer. Every entry carries the
// value of the named library, platform or JNI constant, so changing a constant at its definition
// changes this block with it.
TamorSymbolsConstants constantSymbols() noexcept {
    return {
        .RESULT_SUCCESS = constant<TAMOR_RESULT_SUCCESS>,
        .RESULT_NOT_INITIALIZED = constant<TAMOR_RESULT_NOT_INITIALIZED>,
        .RESULT_WORKER_FAILED = constant<TAMOR_RESULT_WORKER_FAILED>,
        .RESULT_OUT_OF_MEMORY = constant<TAMOR_RESULT_OUT_OF_MEMORY>,
        .RESULT_INVALID_ARGUMENT = constant<TAMOR_RESULT_INVALID_ARGUMENT>,
        .RESULT_CONFLICT = constant<TAMOR_RESULT_CONFLICT>,
        .RESULT_ALREADY_STARTED = constant<TAMOR_RESULT_ALREADY_STARTED>,
        .RESULT_FILE_OPEN_FAILED = constant<TAMOR_RESULT_FILE_OPEN_FAILED>,
        .RESULT_SETTINGS_FAILED = constant<TAMOR_RESULT_SETTINGS_FAILED>,
        .RESULT_NO_FREE_SLOT = constant<TAMOR_RESULT_NO_FREE_SLOT>,
        .RESULT_JVM_ATTACH_FAILED = constant<TAMOR_RESULT_JVM_ATTACH_FAILED>,
        .RESULT_INTERNAL = constant<TAMOR_RESULT_INTERNAL>,
        .PF_SOCKET_CLOSED = constant<PF_UDP_CLOSED>,
        .PF_TAG_MISMATCH = constant<PF_CRYPTO_TAG_MISMATCH>,
        .PF_DECRYPT_FAILED = constant<PF_CRYPTO_CIPHER_FAILED>,
        .PF_AUTH_FAILED = constant<PF_CRYPTO_AUTH_UNAVAILABLE>,
        .PF_FILE_NOT_FOUND = constant<PF_FILE_NO_SUCH_FILE>,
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
