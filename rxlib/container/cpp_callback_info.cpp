#include "rxlib/container/cpp_callback_info.h"

#include <algorithm>

#include "rxlib/data/result_code.h"
#include "rxlib/data/tamor_error.h"

namespace tamor {

namespace {

// First byte of the unit. An empty unit may sit at the very end of its storage, where
// addressAt refuses; its pointer is never read, so the storage edge serves.
const uint8_t* unitAddress(const Buffer& window) {
    if (window.size > 0) {
        return window.addressAt(0);
    }
    if (!window.storage()) {
        return nullptr;
    }
    return window.storage().get() + std::clamp(window.index, 0, window.capacity());
}

}  // namespace

CppCallbackInfo::CppCallbackInfo(const ::TamorCallback& entry, int32_t kind)
    : userData_(entry.userData) {
    const auto* table = static_cast<const TamorDataCallbackTable*>(entry.callback);
    if (table == nullptr || table->onReceiveData == nullptr) {
        throw TamorError(ResultCode::kInvalidArgument);
    }
    onReceiveData_ = table->onReceiveData;
    outputInfo_.kind = kind;
}

void CppCallbackInfo::deliver(int32_t id, const TamorOutputInfo& info,
                              const std::optional<TamorDataLostInfo>& lost) {
    outputInfo_.data = unitAddress(info.data);
    outputInfo_.size = info.data.size;
    outputInfo_.pts = info.pts;
    outputInfo_.dts = info.dts;
    outputInfo_.format = info.format;
    outputInfo_.frameType = info.frameType;
    const ::TamorDataLostInfo* lostRecord = nullptr;
    if (lost) {
        dataLostInfo_.totalSlices = lost->totalSlices;
        dataLostInfo_.lostSlices = lost->lostSlices;
        lostRecord = &dataLostInfo_;
    }
    onReceiveData_(userData_, id, &outputInfo_, lostRecord);
}

}  // namespace tamor
