// Text form of an SSH host-key hash.
#pragma once

namespace SshUtilities {

// Standard Base64 with "=" padding, written to OUTPUT without a terminating NUL. CAPACITY is the
// output's size on entry (at least 64) and the text's length on success. Returns 0; -2 for a
// missing argument, an empty input, a capacity below 64 or one too small for the text; -1 when
// the text has 15 characters or fewer (too short to be a fingerprint).
int Base64Encode(const unsigned char* input, int length, char* output, int* capacity);

}  // namespace SshUtilities
