/*
 * Runs the camera program as a child process started with posix_spawn and reaps it. start stores
 * the child's pid in pid_. wait polls the child until a deadline and sends SIGTERM when it is
 * still running; every path that reaches waitpid then resets pid_ to -1, so a later wait or the
 * destructor does nothing. The destructor waits with a zero limit, so a child still running at
 * that point is terminated and reaped.
 */
#include "demo/camera_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace tamor::demo {

CameraProcess::~CameraProcess() {
    if (pid_ > 0) {
        wait(std::chrono::milliseconds(0));
    }
}

bool CameraProcess::start(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    // posix_spawn returns its error number rather than setting errno, hence strerror(err); argv[0]
    // is the program path itself.
    const int err = posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (err != 0) {
        pid_ = -1;
        std::fprintf(stderr, "demo: cannot start %s: %s\n", program.c_str(), std::strerror(err));
        return false;
    }
    return true;
}

int CameraProcess::wait(std::chrono::milliseconds limit) {
    if (pid_ <= 0) {
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid_, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (done == 0) {
        std::fprintf(stderr, "demo: the camera did not end in time; terminating it\n");
        kill(pid_, SIGTERM);
        // Blocks until the terminated child is reaped, retrying only when a signal interrupts the
        // wait.
        while ((done = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return -1;
    }
    pid_ = -1;
    if (done < 0 || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

std::string cameraProgramPath() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    // When /proc/self/exe cannot be read, the program is looked for relative to the current
    // directory.
    const auto dir = ec ? std::filesystem::path(".") : self.parent_path();
    return (dir / "tamor_demo_camera").string();
}

}  // namespace tamor::demo
