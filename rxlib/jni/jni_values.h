#pragma once

#include <jni.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tamor {

// Java arguments as the library's own values, copied on the calling Java thread.
class JniValues {
  public:
    // None for a null reference. Throws TamorError -6 when the VM gives no characters: an
    // address must not silently become absent.
    static std::optional<std::string> text(JNIEnv* env, jstring value);
    // None for a null reference. Throws TamorError -6 when the VM does not grant the elements of
    // a given array: a key must not silently become absent.
    static std::optional<std::vector<uint8_t>> bytes(JNIEnv* env, jbyteArray value);
};

}  // namespace tamor
