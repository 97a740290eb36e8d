#pragma once

#include <cstdint>
#include <optional>

#include "rxlib/include/tamor/tamor_api.h"
#include "rxlib/report/tamor_output_info.h"

namespace tamor {

// One C data entry (user data and table entry 0) with the C records it is called with. The
// records are the adapter's own, so every unit of the entry is passed at the same addresses.
// deliver runs on the receiver worker only; the records are written there and nowhere else.
class CppCallbackInfo {
  public:
    // Throws TamorError -7 when the entry has no table or its entry 0 is null.
    CppCallbackInfo(const ::TamorCallback& entry, int32_t kind);
    CppCallbackInfo(const CppCallbackInfo&) = delete;
    CppCallbackInfo& operator=(const CppCallbackInfo&) = delete;

    // Fills the records from the unit and calls the host; the loss record is passed only when
    // lost is given.
    void deliver(int32_t id, const TamorOutputInfo& info,
                 const std::optional<TamorDataLostInfo>& lost);

    void* userData() const noexcept { return userData_; }
    TamorOnReceiveData function() const noexcept { return onReceiveData_; }

  private:
    void* const userData_;
    TamorOnReceiveData onReceiveData_ = nullptr;
    ::TamorOutputInfo outputInfo_{};
    ::TamorDataLostInfo dataLostInfo_{};
};

}  // namespace tamor
