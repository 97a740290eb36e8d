/*
 * Encodes bytes as standard padded Base64 into a caller's buffer, and checks all sizes first so
 * that nothing is written unless the whole text fits.
 */
#include "ptp_ip/SshUtilities.h"

#include <cstddef>

namespace SshUtilities {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kMinimumCapacity = 64;
constexpr int kShortestText = 16;

}  // namespace

int Base64Encode(const unsigned char* input, int length, char* output, int* capacity) {
    if (input == nullptr || output == nullptr || capacity == nullptr || length <= 0 ||
        *capacity < kMinimumCapacity) {
        return -2;
    }
    const int available = *capacity;
    *capacity = 0;
    // Four characters for each started group of three bytes: 32 bytes give (32+2)/3*4 = 44.
    const long long textLength = (static_cast<long long>(length) + 2) / 3 * 4;
    // Inputs of 9 bytes or fewer give at most 12 characters and are refused. From here on, every
    // failure leaves the capacity at 0.
    if (textLength < kShortestText) {
        return -1;
    }
    if (textLength > available) {
        return -2;
    }
    char* out = output;
    int i = 0;
    for (; i + 3 <= length; i += 3) {
        unsigned triple = (input[i] << 16) | (input[i + 1] << 8) | input[i + 2];
        *out++ = kAlphabet[(triple >> 18) & 0x3F];
        *out++ = kAlphabet[(triple >> 12) & 0x3F];
        *out++ = kAlphabet[(triple >> 6) & 0x3F];
        *out++ = kAlphabet[triple & 0x3F];
    }
    const int rest = length - i;
    // One leftover byte ends in two '=', two leftover bytes end in one.
    if (rest > 0) {
        unsigned triple = input[i] << 16;
        if (rest == 2) {
            triple |= input[i + 1] << 8;
        }
        *out++ = kAlphabet[(triple >> 18) & 0x3F];
        *out++ = kAlphabet[(triple >> 12) & 0x3F];
        *out++ = rest == 2 ? kAlphabet[(triple >> 6) & 0x3F] : '=';
        *out++ = '=';
    }
    *capacity = static_cast<int>(textLength);
    return 0;
}

}  // namespace SshUtilities
