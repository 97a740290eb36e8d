#pragma once

// Owning holders of the request and response records of one transaction: zeroed, C-allocated,
// sized in 64-bit and refused when the size does not fit the record's 32-bit size field.

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "ptp_usb/PTPCamera.h"

namespace ptp_usb {

class PtpRecord {
  public:
    // Null when fixedBytes + dataBytes does not fit in 32 bits or cannot be allocated.
    static std::unique_ptr<PtpRecord> Allocate(uint32_t fixedBytes, uint64_t dataBytes);
    ~PtpRecord() { std::free(holder_.Memory); }
    PtpRecord(const PtpRecord&) = delete;
    PtpRecord& operator=(const PtpRecord&) = delete;

    tagCAutoCoTaskMem& Holder() { return holder_; }
    uint8_t* Data() { return static_cast<uint8_t*>(holder_.Memory) + fixedBytes_; }
    uint32_t DataBytes() const { return holder_.MemSize - fixedBytes_; }

  private:
    PtpRecord(void* memory, uint32_t size, uint32_t fixedBytes)
        : holder_{memory, size}, fixedBytes_(fixedBytes) {}

    tagCAutoCoTaskMem holder_;
    uint32_t fixedBytes_;
};

inline std::unique_ptr<PtpRecord> PtpRecord::Allocate(uint32_t fixedBytes, uint64_t dataBytes) {
    const uint64_t total = uint64_t{fixedBytes} + dataBytes;
    if (total > UINT32_MAX) {
        return nullptr;
    }
    void* memory = std::calloc(1, total);
    if (memory == nullptr) {
        return nullptr;
    }
    return std::unique_ptr<PtpRecord>(
        new PtpRecord(memory, static_cast<uint32_t>(total), fixedBytes));
}

}  // namespace ptp_usb
