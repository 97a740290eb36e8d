// Stand-in for the adaptor logger until the shared one is merged; same call shape.
#pragma once

#include <cstdint>

namespace ssh_log_seam {

class MdLogUtil {
  public:
    explicit MdLogUtil(uint32_t mask = 0) : mask_(mask) {}
    void OutputMdLogFile(uint32_t logType, const char* format, ...) const
        __attribute__((format(printf, 3, 4)));

  private:
    uint32_t mask_;
};

}  // namespace ssh_log_seam

using ssh_log_seam::MdLogUtil;
