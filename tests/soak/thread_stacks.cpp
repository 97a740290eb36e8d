/*
 * Prints every thread's stack to standard error: the calling thread runs printOwnStack directly,
 * then each other task under /proc/self/task gets SIGURG so it prints its own from inside the
 * handler. gPrinted is the handshake between them. The caller clears it before each signal, the
 * handler sets it when done, and the caller polls it for up to two seconds. Threads are visited
 * one at a time. Under ASan or TSan the sanitizer's trace printer is used, otherwise glibc's
 * backtrace.
 */
#include "tests/soak/thread_stacks.h"

#include <dirent.h>
#include <execinfo.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TAMOR_STACKS_FROM_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TAMOR_STACKS_FROM_SANITIZER 1
#endif

#ifdef TAMOR_STACKS_FROM_SANITIZER
extern "C" void __sanitizer_print_stack_trace();
#endif

namespace tamor::soak {

namespace {

// Set by the handler once its trace is written; cleared by the caller before each signal, so it
// speaks only of the thread just signalled.
std::atomic<bool> gPrinted{false};

// The int is the signal number and is unused; the caller passes 0 when printing itself. The
// heading goes out with write on the raw descriptor rather than through a stdio stream.
void printOwnStack(int) {
    char line[64];
    const int n = std::snprintf(line, sizeof line, "---- thread %ld\n",
                                static_cast<long>(::syscall(SYS_gettid)));
    (void)!::write(STDERR_FILENO, line, static_cast<size_t>(n));
#ifdef TAMOR_STACKS_FROM_SANITIZER
    __sanitizer_print_stack_trace();
#else
    void* frames[64];
    ::backtrace_symbols_fd(frames, ::backtrace(frames, 64), STDERR_FILENO);
#endif
    gPrinted.store(true);
}

}  // namespace

void printEveryThreadStack() {
    struct sigaction action {};
    action.sa_handler = &printOwnStack;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGURG, &action, nullptr);
    // Kept so the loop skips the caller, which prints itself directly on the next line.
    const pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
    printOwnStack(0);
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) {
        return;
    }
    while (const dirent* entry = ::readdir(tasks)) {
        // "." and ".." parse to 0 and are skipped like the caller.
        const long tid = std::strtol(entry->d_name, nullptr, 10);
        if (tid <= 0 || tid == self) {
            continue;
        }
        gPrinted.store(false);
        // tgkill aims at one thread of this process; a thread that ended since the listing makes
        // it fail, and the loop moves on without waiting.
        if (::syscall(SYS_tgkill, ::getpid(), tid, SIGURG) != 0) {
            continue;
        }
        // A thread that blocks SIGURG or cannot run never sets gPrinted, so it costs at most two
        // seconds.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!gPrinted.load() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ::closedir(tasks);
}

}  // namespace tamor::soak
