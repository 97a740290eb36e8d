/*
 * Defines the process-wide VM handle and flag, and a thread-local JNI environment pointer that
 * records whether the calling thread is attached. attach and detach return 0 at once when that
 * pointer already shows the wanted state. Otherwise they call through the VM's function table and
 * update the pointer. Failures and debug lines go to the sink returned by the given source.
 */
#include "rxlib/utils/jvm_thread.h"

#include <new>
#include <stdexcept>
#include <string>

#include "rxlib/data/result_code.h"
#include "rxlib/utils/log_sink.h"
#include "rxlib/utils/worker.h"

namespace tamor {

std::atomic<JavaVM*> gJavaVM{nullptr};
std::atomic<bool> userFromJvm{false};

namespace {

// Each thread has its own copy, and it is the only record of attachment, so an attach on an
// already attached thread returns 0 without calling the VM.
thread_local JNIEnv* tEnv = nullptr;

JavaVM& requireVm() {
    // The acquire load pairs with the release store of the handle by whoever set it.
    JavaVM* vm = gJavaVM.load(std::memory_order_acquire);
    if (vm == nullptr) {
        throw std::logic_error("Java VM handle is not set.");
    }
    return *vm;
}

void onFailAttachCurrentThread(LogSinkSource log, const std::string& name,
                               const std::string& detail) {
    logTo(log(), kLogError, 'E',
          [&] { return "Failed to attach " + name + " to Jvm thread. " + detail; });
}

}  // namespace

JNIEnv* currentJniEnv() noexcept {
    return tEnv;
}

int32_t attachJvmThread(LogSinkSource log) {
    if (tEnv != nullptr) {
        return 0;
    }
    JavaVM& vm = requireVm();
    // A table without the function gives the internal code instead of a call through null.
    if (vm.functions == nullptr || vm.functions->AttachCurrentThread == nullptr) {
        return ResultCode::kInternal;
    }
    // The name is empty on a thread that is not a worker. The string must outlive the call because
    // args.name points into it.
    const std::string name(Worker::currentName());
    JavaVMAttachArgs args{};
    args.version = JNI_VERSION_1_6;
    args.name = const_cast<char*>(name.c_str());  // the VM only reads it
    args.group = nullptr;
    JNIEnv* env = nullptr;
    const jint r = vm.functions->AttachCurrentThread(&vm, reinterpret_cast<void**>(&env), &args);
    if (r != JNI_OK) {
        onFailAttachCurrentThread(log, name,
                                  "AttachCurrentThread failed. (ret=" + std::to_string(r) + ")");
        return ResultCode::kJvmAttachFailed;
    }
    // JNI_OK with a null env counts as a failed attach, but nothing is logged.
    if (env == nullptr) {
        return ResultCode::kJvmAttachFailed;
    }
    tEnv = env;
    logTo(log(), kLogDebug, 'D', [&] { return name + " is attached to Jvm thread."; });
    return 0;
}

int32_t detachJvmThread(LogSinkSource log) {
    if (tEnv == nullptr) {
        return 0;
    }
    JavaVM& vm = requireVm();
    if (vm.functions == nullptr || vm.functions->DetachCurrentThread == nullptr) {
        return ResultCode::kInternal;
    }
    const std::string name(Worker::currentName());
    const jint r = vm.functions->DetachCurrentThread(&vm);
    // The pointer is cleared before r is checked, so after a failed detach a later attach asks the
    // VM again.
    tEnv = nullptr;
    if (r != JNI_OK) {
        logTo(log(), kLogWarn, 'W', [&] {
            return "Failed to detach " + name + " from Jvm thread. " +
                   "DetachCurrentThread failed. (ret=" + std::to_string(r) + ")";
        });
        return ResultCode::kJvmAttachFailed;
    }
    logTo(log(), kLogDebug, 'D', [&] { return name + " is detached from Jvm thread."; });
    return 0;
}

}  // namespace tamor
