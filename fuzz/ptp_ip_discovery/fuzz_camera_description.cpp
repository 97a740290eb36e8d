// Two description answers as they come off the connections, cut at the answer capacity, and
// read by the identity rules into outputs of fuzzed sizes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ptp_ip/camera_description.h"
#include "ptp_ip/description_fetch.h"

namespace {

HttpAnswer answerOf(const uint8_t* data, size_t size) {
    HttpAnswer answer;
    answer.count = std::min(size, HttpAnswer::kCapacity);
    std::memcpy(answer.bytes.data(), data, answer.count);
    return answer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3)
        return 0;
    // First byte: small outputs or the adaptor's; next two: where the imaging answer starts.
    const bool small = data[0] & 1;
    const size_t split = std::min<size_t>(size - 3, data[1] | data[2] << 8);
    const HttpAnswer device = answerOf(data + 3, split);
    const HttpAnswer imaging = answerOf(data + 3 + split, size - 3 - split);

    std::vector<char> name(small ? data[0] % 8 : 256), model(small ? data[0] % 5 : 256);
    std::vector<char> uuid(small ? data[0] % 7 : 37), pairing(small ? data[0] % 3 : 30);
    std::vector<uint8_t> mac(small ? data[0] % 9 : 6);
    uint32_t ssh = 0;
    const CameraIdentityOutputs out{name, mac, model, uuid, pairing, ssh};
    if (extractCameraIdentity(device.text(), imaging.text(), out)) {
        for (const std::vector<char>* text : {&name, &model, &uuid, &pairing}) {
            if (std::find(text->begin(), text->end(), '\0') == text->end())
                __builtin_trap();
        }
        if (ssh > 1)
            __builtin_trap();
    }
    return 0;
}
