#pragma once

#include <jni.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tamor::test {

// A scripted JNI environment and VM: references are distinct fake pointers, allocations can be
// made to fail (leaving an exception pending, as the VM does), and every call the binding makes
// is recorded. One instance per process; reset() between cases.
struct FakeJni {
    static FakeJni& instance();

    void reset();
    JNIEnv* env() { return &env_; }
    JavaVM* vm() { return &vm_; }

    // Scripted failures.
    std::set<std::string> missingClasses;
    bool failNewGlobalRef = false;
    bool failNewByteArray = false;
    bool failElements = false;
    std::set<jmethodID> failingConstructors;  // NewObject with these ids gives null

    // Recorded.
    std::vector<std::string> foundClasses;
    std::set<jobject> liveLocals;  // made and not yet deleted
    std::set<jobject> liveGlobals;
    int globalsDeleted = 0;
    int byteArraysMade = 0;
    int elementsTaken = 0;
    int elementsReleased = 0;
    bool exceptionPending = false;
    int jniCallsWithExceptionPending = 0;
    struct Call {
        jobject target;
        jmethodID method;
        std::vector<int64_t> ints;  // int, long and double (truncated) arguments in order
        std::vector<jobject> objects;
    };
    std::vector<Call> calls;
    std::map<jobject, std::vector<uint8_t>> arrays;
    std::map<jobject, std::vector<int64_t>> constructed;  // object -> constructor arguments

    jobject newRef();

  private:
    FakeJni();
    JNINativeInterface_ functions_{};
    JNIEnv env_{};
    JNIInvokeInterface_ invoke_{};
    JavaVM vm_{};
    uintptr_t next_ = 0x1000;
};

// Parameter letters ("IJJIII", "L" for objects) of a method or constructor id, so that the fake
// can read its variadic arguments.
void registerLetters(jmethodID method, std::string letters);

}  // namespace tamor::test
