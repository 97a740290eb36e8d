// Fingerprint text of arbitrary bytes (a host-key hash comes from the server) against OpenSSL's
// encoder, with the output capacity taken from the input too.
#include "ptp_ip/SshUtilities.h"

#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const int capacity = 60 + data[0];
    const uint8_t* input = data + 1;
    const int length = static_cast<int>(size - 1);
    // Guard bytes after the capacity catch any write past it.
    std::vector<char> output(static_cast<size_t>(capacity) + 16, '\x5a');
    int field = capacity;
    int result =
        SshUtilities::Base64Encode(length ? input : nullptr, length, output.data(), &field);
    for (size_t i = static_cast<size_t>(capacity); i < output.size(); ++i) {
        if (output[i] != '\x5a') {
            abort();
        }
    }
    const int textLength = (length + 2) / 3 * 4;
    if (length == 0 || capacity < 64 || textLength > capacity) {
        if (result != -2) {
            abort();
        }
        return 0;
    }
    if (textLength < 16) {
        if (result != -1 || field != 0) {
            abort();
        }
        return 0;
    }
    std::vector<unsigned char> expected(static_cast<size_t>(textLength) + 1);
    EVP_EncodeBlock(expected.data(), input, length);
    if (result != 0 || field != textLength ||
        memcmp(output.data(), expected.data(), static_cast<size_t>(textLength)) != 0) {
        abort();
    }
    return 0;
}
