// A description server's answer as it arrives, read by the rule that tells where it ends. The
// exchange asks after each read, so the rule is also asked about a prefix: an answer once whole
// stays whole whatever follows it, and an answer that only the close can end is never whole.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ptp_ip/description_fetch.h"
#include "ptp_ip/http_answer_end.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    // First two bytes: where the earlier read ended.
    const size_t split = size_t(data[0] | data[1] << 8);
    const size_t length = size - 2 < HttpAnswer::kCapacity ? size - 2 : HttpAnswer::kCapacity;
    const std::string_view received(reinterpret_cast<const char*>(data + 2), length);
    const bool earlier = httpAnswerComplete(received.substr(0, split < length ? split : length));
    if (earlier && !httpAnswerComplete(received))
        __builtin_trap();
    if (httpAnswerEndsOnlyAtClose(received) && httpAnswerComplete(received))
        __builtin_trap();
    return 0;
}
