#pragma once

// Bounded copies of text into host-owned memory: nothing is written past the destination and
// nothing is read past the source's stated length.

#include <cstddef>
#include <cstdint>

namespace qalo_mandek {

// Copies at most capacity - 1 bytes of text (up to its first NUL, reading no more than
// sourceLimit bytes of it) into a field of capacity bytes and zero-fills the rest, so the field
// always ends in NUL. A null text leaves the field empty. Returns the number of bytes copied.
size_t MdCopyFieldText(char* field, size_t capacity, const char* text,
                       size_t sourceLimit = SIZE_MAX);

template <size_t N>
size_t MdCopyFieldText(char (&field)[N], const char* text, size_t sourceLimit = SIZE_MAX) {
    return MdCopyFieldText(field, N, text, sourceLimit);
}

// Text an export writes into a host buffer of the given length: at most length - 1 characters,
// NUL-padded up to the last byte, which is always NUL. A null buffer or a length of 0 gives 0,
// else 1.
int32_t MdCopyExportText(char* buffer, uint64_t length, const char* text);

}  // namespace qalo_mandek
