#include "rxlib/trace/progress_indicator.h"

namespace tamor {

void ProgressIndicator::update() {
    ++count_;
    // 64-bit so that a count past 21 million does not wrap; a total of 0 prints nothing.
    if (total_ <= 0) {
        return;
    }
    const auto percent = static_cast<int32_t>(static_cast<int64_t>(count_) * 100 / total_);
    if (percent > lastPercent_) {
        lastPercent_ = percent;
        out_ << '\r' << title_ << ' ' << percent << " %" << std::flush;
    }
}

void ProgressIndicator::finish() {
    out_ << '\r' << title_ << ' ' << lastPercent_ << " %" << std::endl;
}

}  // namespace tamor
