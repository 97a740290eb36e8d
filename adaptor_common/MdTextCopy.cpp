/*
 * Implements the bounded copies. The field copy clamps to both the destination's capacity and the
 * source limit, and the export wrapper adds the host's null and zero-length check and its 1 or 0
 * result.
 */
#include "adaptor_common/MdTextCopy.h"

#include <cstring>

namespace qalo_mandek {

size_t MdCopyFieldText(char* field, size_t capacity, const char* text, size_t sourceLimit) {
    if (field == nullptr || capacity == 0) {
        return 0;
    }
    size_t copied = 0;
    if (text != nullptr) {
        // Keeps the last byte back so the memset always leaves a NUL. For example, capacity 8 with
        // a 20-byte text copies 7 bytes.
        const size_t limit = sourceLimit < capacity - 1 ? sourceLimit : capacity - 1;
        copied = strnlen(text, limit);
        std::memcpy(field, text, copied);
    }
    std::memset(field + copied, 0, capacity - copied);
    return copied;
}

int32_t MdCopyExportText(char* buffer, uint64_t length, const char* text) {
    if (buffer == nullptr || length == 0) {
        return 0;
    }
    MdCopyFieldText(buffer, static_cast<size_t>(length), text);
    return 1;
}

}  // namespace qalo_mandek
