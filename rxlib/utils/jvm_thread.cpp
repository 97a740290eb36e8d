#include "rxlib/utils/jvm_thread.h"

#include <new>
#include <stdexcept>
#include <string>

#include "rxlib/logging/logging.h"
#include "rxlib/utils/worker.h"

namespace tamor {

std::atomic<JavaVM*> gJavaVM{nullptr};
std::atomic<bool> userFromJvm{false};

namespace {

thread_local JNIEnv* tEnv = nullptr;

JavaVM& requireVm() {
    JavaVM* vm = gJavaVM.load(std::memory_order_acquire);
    if (vm == nullptr) {
        throw std::logic_error("Java VM handle is not set.");
    }
    return *vm;
}

void onFailAttachCurrentThread(const std::string& name, const std::string& detail) {
    jniLogger().e([&] { return "Failed to attach " + name + " to Jvm thread. " + detail; });
}

}  // namespace

Logger& jniLogger() {
    static Logger& logger = Logging::instance().getLogger("JNI");
    return logger;
}

JNIEnv* currentJniEnv() noexcept {
    return tEnv;
}

int32_t attachJvmThread() {
    if (tEnv != nullptr) {
        return 0;
    }
    JavaVM& vm = requireVm();
    if (vm.functions == nullptr || vm.functions->AttachCurrentThread == nullptr) {
        return -1000;
    }
    const std::string name(Worker::currentName());
    JavaVMAttachArgs args{};
    args.version = JNI_VERSION_1_6;
    args.name = const_cast<char*>(name.c_str());  // the VM only reads it
    args.group = nullptr;
    JNIEnv* env = nullptr;
    const jint r = vm.functions->AttachCurrentThread(&vm, reinterpret_cast<void**>(&env), &args);
    if (r != JNI_OK) {
        onFailAttachCurrentThread(name,
                                  "AttachCurrentThread failed. (ret=" + std::to_string(r) + ")");
        return -13;
    }
    if (env == nullptr) {
        return -13;
    }
    tEnv = env;
    jniLogger().d([&] { return name + " is attached to Jvm thread."; });
    return 0;
}

int32_t detachJvmThread() {
    if (tEnv == nullptr) {
        return 0;
    }
    JavaVM& vm = requireVm();
    if (vm.functions == nullptr || vm.functions->DetachCurrentThread == nullptr) {
        return -1000;
    }
    const std::string name(Worker::currentName());
    const jint r = vm.functions->DetachCurrentThread(&vm);
    tEnv = nullptr;
    if (r != JNI_OK) {
        jniLogger().w([&] {
            return "Failed to detach " + name + " from Jvm thread. " +
                   "DetachCurrentThread failed. (ret=" + std::to_string(r) + ")";
        });
        return -13;
    }
    jniLogger().d([&] { return name + " is detached from Jvm thread."; });
    return 0;
}

}  // namespace tamor
