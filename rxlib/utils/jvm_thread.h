#pragma once

#include <jni.h>

#include <atomic>
#include <cstdint>

#include "rxlib/utils/log_sink.h"

namespace tamor {

// The Java binding's process-wide state that the library's workers need without depending on the
// binding: the VM handle, whether a Java program initialised the library, and the attachment of
// worker threads to the VM so that Java callbacks can run on them.

// Set once by JNI_OnLoad before any other entry of the binding runs.
extern std::atomic<JavaVM*> gJavaVM;
// True while the library was initialised from Java and not yet finalised from Java.
extern std::atomic<bool> userFromJvm;

// The JNI environment of the calling thread while it is attached, else null.
JNIEnv* currentJniEnv() noexcept;

// Attaches the calling worker under its name: 0 (also when already attached), -6, -13 or -1000.
// Lines go to log() (the binding's logger, jniLogSink). Throws std::logic_error when no VM handle
// was ever stored.
int32_t attachJvmThread(LogSinkSource log);

// Detaches the calling thread: 0 (also when not attached), -13 or -1000. The thread counts as
// detached even when the VM reports a failure.
int32_t detachJvmThread(LogSinkSource log);

}  // namespace tamor
