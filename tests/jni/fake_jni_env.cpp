/*
 * Implements FakeJni. Each entry set in its JNIEnv and JavaVM tables is a free function that reads
 * and writes the one process-wide instance. References are fresh fake pointers from newRef: locals
 * are tracked in liveLocals until deleted, and globals in liveGlobals. Scripted failures return
 * null and set exceptionPending as a VM would, and entered() counts every call made while it is
 * set. The variadic NewObject and CallVoidMethod decode their arguments with parameter letters
 * registered per method id through registerLetters, because the fake keeps no signatures.
 */
#include "tests/jni/fake_jni_env.h"

#include <cstdarg>
#include <cstring>
#include <string_view>

namespace tamor::test {

namespace {

FakeJni& fake() {
    return FakeJni::instance();
}

// JNI allows only a few calls while an exception is pending; count the others.
void entered() {
    // Only entries that call entered() are counted; the delete, release, length, check and clear
    // entries skip it.
    if (fake().exceptionPending) {
        ++fake().jniCallsWithExceptionPending;
    }
}

jclass JNICALL findClass(JNIEnv*, const char* name) {
    entered();
    // The name is recorded before the failure check, so a missing class still appears in
    // foundClasses.
    fake().foundClasses.emplace_back(name);
    if (fake().missingClasses.count(name) != 0) {
        fake().exceptionPending = true;
        return nullptr;
    }
    // A found class counts as a live local until the binding deletes it.
    jobject ref = fake().newRef();
    fake().liveLocals.insert(ref);
    return static_cast<jclass>(ref);
}

jfieldID JNICALL getFieldID(JNIEnv*, jclass, const char*, const char*) {
    entered();
    // Each lookup gets a fresh id, so ids of different fields or methods never collide; ids are
    // not tracked as references.
    return reinterpret_cast<jfieldID>(fake().newRef());
}

jmethodID JNICALL getMethodID(JNIEnv*, jclass, const char*, const char*) {
    entered();
    return reinterpret_cast<jmethodID>(fake().newRef());
}

jobject JNICALL newGlobalRef(JNIEnv*, jobject) {
    entered();
    // A refused global reference returns null without setting a pending exception.
    if (fake().failNewGlobalRef) {
        return nullptr;
    }
    jobject ref = fake().newRef();
    fake().liveGlobals.insert(ref);
    return ref;
}

void JNICALL deleteGlobalRef(JNIEnv*, jobject ref) {
    // Counted even for a reference that was not live, so globalsDeleted counts calls, not distinct
    // references.
    fake().liveGlobals.erase(ref);
    ++fake().globalsDeleted;
}

void JNICALL deleteLocalRef(JNIEnv*, jobject ref) {
    fake().liveLocals.erase(ref);
}

jbyteArray JNICALL newByteArray(JNIEnv*, jsize size) {
    entered();
    if (fake().failNewByteArray) {
        fake().exceptionPending = true;
        return nullptr;
    }
    jobject ref = fake().newRef();
    fake().liveLocals.insert(ref);
    // The zero-filled backing bytes are kept in arrays under the new reference, where tests read
    // what the binding copied in.
    fake().arrays[ref].assign(static_cast<size_t>(size), 0);
    ++fake().byteArraysMade;
    return static_cast<jbyteArray>(ref);
}

jbyte* JNICALL getByteArrayElements(JNIEnv*, jbyteArray array, jboolean*) {
    entered();
    if (fake().failElements) {
        fake().exceptionPending = true;
        return nullptr;
    }
    ++fake().elementsTaken;
    // Hands out the stored vector's own buffer, so writes through it land directly in arrays; the
    // release entry only counts.
    return reinterpret_cast<jbyte*>(fake().arrays[array].data());
}

void JNICALL releaseByteArrayElements(JNIEnv*, jbyteArray, jbyte*, jint) {
    ++fake().elementsReleased;
}

jsize JNICALL getArrayLength(JNIEnv*, jarray array) {
    return static_cast<jsize>(fake().arrays[array].size());
}

// Reads the arguments of a constructor or void method by its signature's parameter letters,
// which the test knows from the method id order; ints, longs and doubles go to ints, objects to
// objects. The binding's methods take at most eight arguments; the letters come from the call.
std::vector<int64_t> readArgs(std::string_view letters, va_list args,
                              std::vector<jobject>* objects) {
    // Worked example: letters "IJIID" with 3, 10^12, 10, 2 and 0.25 give ints {3, 1000000000000,
    // 10, 2, 250}.
    std::vector<int64_t> ints;
    for (char c : letters) {
        if (c == 'I') {
            ints.push_back(va_arg(args, jint));
        } else if (c == 'J') {
            ints.push_back(va_arg(args, jlong));
        } else if (c == 'D') {
            // Doubles are scaled by 1000 and truncated so they compare as integers: 0.5 becomes
            // 500.
            ints.push_back(static_cast<int64_t>(va_arg(args, jdouble) * 1000));
        } else {
            // Any letter other than I, J or D is read as an object.
            objects->push_back(va_arg(args, jobject));
        }
    }
    return ints;
}

// Parameter letters of the binding's methods, keyed by argument count pattern: the fake has no
// signatures, so the test registers them per method id.
std::map<jmethodID, std::string>& letters() {
    // Kept outside FakeJni, so reset() does not clear it and registrations persist from one case
    // to the next.
    static std::map<jmethodID, std::string> table;
    return table;
}

jobject JNICALL newObject(JNIEnv*, jclass, jmethodID ctor, ...) {
    entered();
    // A scripted constructor failure returns before any argument is read.
    if (fake().failingConstructors.count(ctor) != 0) {
        fake().exceptionPending = true;
        return nullptr;
    }
    va_list args;
    va_start(args, ctor);
    std::vector<jobject> objects;
    // An id with no registered letters gets an empty string from operator[], so no arguments are
    // read.
    std::vector<int64_t> ints = readArgs(letters()[ctor], args, &objects);
    va_end(args);
    jobject ref = fake().newRef();
    fake().liveLocals.insert(ref);
    // Constructor arguments are stored under the new object for tests to check; object arguments
    // are read but dropped.
    fake().constructed[ref] = ints;
    return ref;
}

void JNICALL callVoidMethod(JNIEnv*, jobject target, jmethodID method, ...) {
    entered();
    va_list args;
    va_start(args, method);
    // Each call is recorded with its target, method and decoded arguments, in call order.
    FakeJni::Call call{target, method, {}, {}};
    call.ints = readArgs(letters()[method], args, &call.objects);
    va_end(args);
    fake().calls.push_back(call);
}

jboolean JNICALL exceptionCheck(JNIEnv*) {
    return fake().exceptionPending ? JNI_TRUE : JNI_FALSE;
}

void JNICALL exceptionClear(JNIEnv*) {
    fake().exceptionPending = false;
}

jint JNICALL attachCurrentThread(JavaVM*, void** penv, void*) {
    *penv = fake().env();
    return JNI_OK;
}

jint JNICALL detachCurrentThread(JavaVM*) {
    return JNI_OK;
}

}  // namespace

void registerLetters(jmethodID method, std::string value) {
    letters()[method] = std::move(value);
}

FakeJni& FakeJni::instance() {
    static FakeJni jni;
    return jni;
}

FakeJni::FakeJni() {
    functions_.FindClass = findClass;
    functions_.GetFieldID = getFieldID;
    functions_.GetMethodID = getMethodID;
    functions_.NewGlobalRef = newGlobalRef;
    functions_.DeleteGlobalRef = deleteGlobalRef;
    functions_.DeleteLocalRef = deleteLocalRef;
    functions_.NewByteArray = newByteArray;
    functions_.GetByteArrayElements = getByteArrayElements;
    functions_.ReleaseByteArrayElements = releaseByteArrayElements;
    functions_.GetArrayLength = getArrayLength;
    functions_.NewObject = newObject;
    functions_.CallVoidMethod = callVoidMethod;
    functions_.ExceptionCheck = exceptionCheck;
    functions_.ExceptionClear = exceptionClear;
    // Entries the binding caches but the adapters do not use here.
    functions_.SetIntField = [](JNIEnv*, jobject, jfieldID, jint) {};
    functions_.SetLongField = [](JNIEnv*, jobject, jfieldID, jlong) {};
    functions_.GetStringUTFChars = [](JNIEnv*, jstring, jboolean*) -> const char* { return ""; };
    functions_.ReleaseStringUTFChars = [](JNIEnv*, jstring, const char*) {};
    // env_ and vm_ point at this instance's own tables; the instance is a function-local static,
    // so the pointers stay valid for the rest of the process.
    env_.functions = &functions_;
    invoke_.AttachCurrentThread = attachCurrentThread;
    invoke_.DetachCurrentThread = detachCurrentThread;
    vm_.functions = &invoke_;
}

// Clears scripted failures and recordings, but neither next_ nor the letters table, so references
// made after a reset stay distinct from earlier ones.
void FakeJni::reset() {
    missingClasses.clear();
    failNewGlobalRef = failNewByteArray = failElements = false;
    failingConstructors.clear();
    foundClasses.clear();
    liveLocals.clear();
    liveGlobals.clear();
    globalsDeleted = byteArraysMade = elementsTaken = elementsReleased = 0;
    exceptionPending = false;
    jniCallsWithExceptionPending = 0;
    calls.clear();
    arrays.clear();
    constructed.clear();
}

jobject FakeJni::newRef() {
    // Steps of 0x10 from 0x1000 give distinct, non-null pointers; the first reference is 0x1010.
    next_ += 0x10;
    return reinterpret_cast<jobject>(next_);
}

}  // namespace tamor::test
