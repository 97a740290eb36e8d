/*
 * Copies Java strings and byte arrays into std values on the calling thread. Each call checks that
 * the needed function entries are cached, then gets, copies and releases the VM's buffer.
 */
#include "rxlib/jni/jni_values.h"

#include "rxlib/data/result_code.h"
#include "rxlib/data/tamor_error.h"
#include "rxlib/jni/jni_class_cache.h"

namespace tamor {

namespace {

const JniClassCache& requireCache() {
    const JniClassCache& c = jniClassCache();
    // A missing entry is a setup failure, reported as an internal error, unlike a null argument,
    // which is a normal absent value.
    if (c.getStringUTFChars == nullptr || c.releaseStringUTFChars == nullptr ||
        c.getArrayLength == nullptr || c.getByteArrayElements == nullptr ||
        c.releaseByteArrayElements == nullptr) {
        throw TamorError(ResultCode::kInternal, "Java class cache is incomplete.");
    }
    return c;
}

}  // namespace

std::optional<std::string> JniValues::text(JNIEnv* env, jstring value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    const JniClassCache& c = requireCache();
    const char* chars = c.getStringUTFChars(env, value, nullptr);
    if (chars == nullptr) {
        // The VM may leave an OutOfMemoryError pending; it is cleared before throwing so later JNI
        // calls stay allowed.
        jniClearException(env, "GetStringUTFChars");
        throw TamorError(ResultCode::kOutOfMemory, "Java string characters not granted.");
    }
    // The copy is made before the release, because chars is invalid once it is released.
    std::string copy(chars);
    c.releaseStringUTFChars(env, value, chars);
    return copy;
}

std::optional<std::vector<uint8_t>> JniValues::bytes(JNIEnv* env, jbyteArray value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    const JniClassCache& c = requireCache();
    // The length is read first so the copy knows how many bytes to take; an array of 16 bytes
    // becomes a vector of 16.
    const jsize length = c.getArrayLength(env, value);
    jbyte* elements = c.getByteArrayElements(env, value, nullptr);
    if (elements == nullptr) {
        jniClearException(env, "GetByteArrayElements");
        throw TamorError(ResultCode::kOutOfMemory, "Java byte array elements not granted.");
    }
    const auto* first = reinterpret_cast<const uint8_t*>(elements);
    std::vector<uint8_t> copy(first, first + length);
    // Mode 0 copies back and frees the buffer; the array was only read, so the Java contents are
    // unchanged.
    c.releaseByteArrayElements(env, value, elements, 0);
    return copy;
}

}  // namespace tamor
