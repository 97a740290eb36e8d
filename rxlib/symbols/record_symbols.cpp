// Blocks of the managed records: formats, callback set, loss and debug records, output unit and
// start option.
#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "rxlib/container/tamor_callback_info.h"
#include "rxlib/data/buffer.h"
#include "rxlib/data/result_code.h"
#include "rxlib/include/tamor/tamor_api.h"
#include "rxlib/report/tamor_debug_callback.h"
#include "rxlib/report/tamor_output_info.h"
#include "rxlib/start/tamor_start_option.h"
#include "rxlib/symbols/symbol_blocks.h"
#include "rxlib/symbols/symbol_object.h"

namespace tamor::symbols {

namespace {

using CallbackInfoRef = std::shared_ptr<TamorCallbackInfo>;
using Option = tamor::TamorStartOption;
using Key = std::optional<std::vector<uint8_t>>;

// Key getters return kAbsent when the key is not set. This is distinct from 0, which means the key
// is set but empty.
constexpr int32_t kAbsent = -1;

template <class T>
TamorHandle newRecord() noexcept {
    // T{} value-initialises, so each field of a new record starts at zero or at its default member
    // value.
    return newHandle<T>([] { return T{}; });
}

// A key given by the host: absent for a null pointer.
Key keyArg(const uint8_t* bytes, int32_t length) {
    // A null pointer means absent, while a non-null pointer with length 0 gives a present, empty
    // key. The negative-length check in construct runs before this, because the vector is built
    // from bytes + length.
    if (bytes == nullptr) {
        return std::nullopt;
    }
    return std::vector<uint8_t>(bytes, bytes + length);
}

template <Key Option::*Member>
int32_t keyOf(TamorHandle self, uint8_t* out, int32_t outLength) noexcept {
    // Passing a null out asks only for the size. For example, a set 16-byte key returns 16 with a
    // null out, kInvalidArgument when outLength is 8, and 16 after copying when outLength is at
    // least 16.
    return onObject<Option>(self, [&](const Option& option) -> int32_t {
        const Key& key = option.*Member;
        if (!key) {
            return kAbsent;
        }
        const auto count = static_cast<int32_t>(key->size());
        if (out != nullptr && count > 0) {
            if (outLength < count) {
                return ResultCode::kInvalidArgument;
            }
            std::copy(key->begin(), key->end(), out);
        }
        return count;
    });
}

template <std::optional<int32_t> Option::*Member>
TamorHandle codeOf(TamorHandle self) noexcept {
    // An invalid option or an unset optional gives a null handle. Otherwise the value is boxed the
    // same way as box<int32_t>, so unboxInt32 can read it.
    const Option* option = valueOf<Option>(self);
    if (option == nullptr || !(option->*Member)) {
        return nullptr;
    }
    return newHandle<int32_t>([&] { return *(option->*Member); });
}

}  // namespace

TamorSymbolsAudioFormat audioFormatSymbols() noexcept {
    return {
        .type = typeEntry<::TamorAudioFormat>,
        .construct = newRecord<::TamorAudioFormat>,
        .getBitRate = field<&::TamorAudioFormat::bitRate>,
        .getChannel = field<&::TamorAudioFormat::channel>,
        .getMediaFormat = field<&::TamorAudioFormat::mediaFormat>,
        .getSampleRate = field<&::TamorAudioFormat::sampleRate>,
    };
}

TamorSymbolsCallbackInfo callbackInfoSymbols() noexcept {
    return {
        .type = typeEntry<CallbackInfoRef>,
        .construct =
            [] {
                // Each call creates a new TamorCallbackInfo; the handle holds a shared_ptr to it.
                return newHandle<CallbackInfoRef>(
                    [] { return std::make_shared<TamorCallbackInfo>(); });
            },
    };
}

TamorSymbolsDataLostInfo dataLostInfoSymbols() noexcept {
    return {
        .type = typeEntry<TamorDataLostInfo>,
        .construct =
            [](int32_t totalSlices, int32_t lostSlices) {
                // The values are placed positionally, with totalSlices first and lostSlices
                // second.
                return newHandle<TamorDataLostInfo>([=] {
                    return TamorDataLostInfo{totalSlices, lostSlices};
                });
            },
        .getLostSlices = field<&TamorDataLostInfo::lostSlices>,
        .getTotalSlices = field<&TamorDataLostInfo::totalSlices>,
    };
}

TamorSymbolsDebugEventInfo debugEventInfoSymbols() noexcept {
    using Info = tamor::TamorDebugEventInfo;
    return {
        .type = typeEntry<Info>,
        .construct =
            [](float fecNeededRatio, int32_t fecRecoverFailed, int32_t decryptFailed,
               int32_t authFailed, int32_t heavyPacketLoss, int32_t jpegSliceError,
               int32_t metaSliceError, int32_t fecNeededBlocks, int32_t fecCleanBlocks) {
                // This is aggregate initialisation by position, so the argument order must match
                // the member order of TamorDebugEventInfo.
                return newHandle<Info>([=] {
                    return Info{fecNeededRatio, fecRecoverFailed, decryptFailed,
                                authFailed,     heavyPacketLoss,  jpegSliceError,
                                metaSliceError, fecNeededBlocks,  fecCleanBlocks};
                });
            },
        .getAuthFailed = field<&Info::authFailed>,
        .getDecryptFailed = field<&Info::decryptFailed>,
        .getFecCleanBlocks = field<&Info::fecCleanBlocks>,
        .getFecNeededBlocks = field<&Info::fecNeededBlocks>,
        .getFecNeededRatio = field<&Info::fecNeededRatio>,
        .getFecRecoverFailed = field<&Info::fecRecoverFailed>,
        .getHeavyPacketLoss = field<&Info::heavyPacketLoss>,
        .getJpegSliceError = field<&Info::jpegSliceError>,
        .getMetaSliceError = field<&Info::metaSliceError>,
    };
}

TamorSymbolsOutputInfo outputInfoSymbols() noexcept {
    using Info = tamor::TamorOutputInfo;
    return {
        .type = typeEntry<Info>,
        .construct = [](TamorHandle data, int64_t pts, int64_t dts, int32_t kind, int32_t format,
                        int32_t frameType) -> TamorHandle {
            // A data handle that is not a Buffer gives a null handle. Otherwise the Buffer object
            // is copied into the new record.
            const Buffer* bytes = valueOf<Buffer>(data);
            if (bytes == nullptr) {
                return nullptr;
            }
            return newHandle<Info>([&] { return Info{*bytes, pts, dts, kind, format, frameType}; });
        },
        .getData =
            [](TamorHandle self, TamorHandle* out) {
                // Each call makes a new Buffer handle from a copy of the record's data.
                return readValue<Info>(self, out, [](const Info& info) {
                    return makeHandle<Buffer>([&] { return info.data; });
                });
            },
        .getDts = field<&Info::dts>,
        .getFormat = field<&Info::format>,
        .getFrameType = field<&Info::frameType>,
        .getKind = field<&Info::kind>,
        .getPts = field<&Info::pts>,
    };
}

TamorSymbolsStartOption startOptionSymbols() noexcept {
    return {
        .type = typeEntry<Option>,
        .construct = [](int32_t videoPort, int32_t audioPort, int32_t metaPort,
                        int32_t downTimeLimit, const uint8_t* secretKey, int32_t secretKeyLength,
                        const uint8_t* iv, int32_t ivLength, const uint8_t* authKey,
                        int32_t authKeyLength) -> TamorHandle {
            // Negative lengths are rejected before any key is copied.
            if (secretKeyLength < 0 || ivLength < 0 || authKeyLength < 0) {
                return nullptr;
            }
            return newHandle<Option>([&] {
                Option option;
                option.videoPort = videoPort;
                option.audioPort = audioPort;
                option.metaPort = metaPort;
                option.downTimeLimit = downTimeLimit;
                // Each key is stored as absent for a null pointer, or as a copy of exactly the
                // given number of bytes.
                option.secretKey = keyArg(secretKey, secretKeyLength);
                option.iv = keyArg(iv, ivLength);
                option.authKey = keyArg(authKey, authKeyLength);
                return option;
            });
        },
        .from = [](const ::TamorStartOption* record, TamorHandle* out) -> int32_t {
            // Out is checked first, because the new handle is written through it inside guarded.
            if (out == nullptr) {
                return ResultCode::kInvalidArgument;
            }
            return guarded([&] {
                *out = makeHandle<Option>([&] { return Option::from(record); });
                return 0;
            });
        },
        .getAudioPort = field<&Option::audioPort>,
        .getAuthKey = keyOf<&Option::authKey>,
        .getAuthKeyLen = codeOf<&Option::authKeyLen>,
        .getDownTimeLimit = field<&Option::downTimeLimit>,
        .getIv = keyOf<&Option::iv>,
        .getMetaPort = field<&Option::metaPort>,
        .getSecretKey = keyOf<&Option::secretKey>,
        .getSecretKeyLen = codeOf<&Option::secretKeyLen>,
        .getVideoPort = field<&Option::videoPort>,
    };
}

TamorSymbolsVideoFormat videoFormatSymbols() noexcept {
    return {
        .type = typeEntry<::TamorVideoFormat>,
        .construct = newRecord<::TamorVideoFormat>,
        .getBitRate = field<&::TamorVideoFormat::bitRate>,
        .getFrameRate = field<&::TamorVideoFormat::frameRate>,
        .getHeight = field<&::TamorVideoFormat::height>,
        .getMediaFormat = field<&::TamorVideoFormat::mediaFormat>,
        .getWidth = field<&::TamorVideoFormat::width>,
    };
}

}  // namespace tamor::symbols
