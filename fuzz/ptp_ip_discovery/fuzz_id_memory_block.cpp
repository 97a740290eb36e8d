// An id memory block handed back by the host: attached, then serialised again.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "ptp_ip/PTPIPdeviceinfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size heap copy, so a read past the block is caught.
    const std::unique_ptr<uint8_t[]> block(new uint8_t[size]);
    std::memcpy(block.get(), data, size);
    PTPIPdeviceinfo info;
    if (info.attach(block.get(), static_cast<uint32_t>(size)) != 1)
        return 0;
    uint8_t* again = nullptr;
    uint32_t againSize = 0;
    if (!info.getidmemoryblock(&again, &againSize))
        __builtin_trap();
    const std::unique_ptr<uint8_t[]> owned(again);
    PTPIPdeviceinfo copy;
    if (copy.attach(again, againSize) != 1)
        __builtin_trap();
    if (std::strcmp(copy.geturl(), info.geturl()) != 0)
        __builtin_trap();
    return 0;
}
