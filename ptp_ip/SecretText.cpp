/*
 * Copies the secret with its terminator into its own buffer, and wipes all size_ + 1 bytes with
 * explicit_bzero before releasing them.
 */
#include "ptp_ip/SecretText.h"

#include <string.h>
#include <cstring>

void SecretText::Assign(const char* text) {
    Wipe();
    if (text == nullptr) {
        return;
    }
    size_t length = strlen(text);
    bytes_ = std::make_unique<char[]>(length + 1);
    memcpy(bytes_.get(), text, length + 1);
    size_ = length;
}

void SecretText::Wipe() {
    if (bytes_) {
        explicit_bzero(bytes_.get(), size_ + 1);
        bytes_.reset();
    }
    size_ = 0;
}
