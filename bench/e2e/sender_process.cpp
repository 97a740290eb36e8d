/*
 * Runs the camera program as a child process joined to the host by one pipe. start spawns it,
 * waitSending blocks until the child writes 'S' on the pipe, and wait reaps it for its exit
 * status, sending SIGTERM once the limit passes. The destructor does the same with no grace period
 * and closes the read end.
 */
#include "bench/e2e/sender_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace tamor::bench {

SenderProcess::~SenderProcess() {
    if (pid_ > 0) {
        wait(std::chrono::milliseconds(0));
    }
    if (readyFd_ >= 0) {
        ::close(readyFd_);
    }
}

bool SenderProcess::start(const std::string& program, std::vector<std::string> args) {
    int fds[2];
    // O_CLOEXEC keeps both ends out of the child except the duplicate made below: dup2 clears the
    // flag on descriptor 100, so only that copy survives exec.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        std::perror("bench_e2e: pipe");
        return false;
    }
    // Only the write end goes to the child.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int childFd = 100;
    posix_spawn_file_actions_adddup2(&actions, fds[1], childFd);
    args.push_back("--ready-fd");
    args.push_back(std::to_string(childFd));
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const int err = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    readyFd_ = fds[0];
    if (err != 0) {
        pid_ = -1;
        std::fprintf(stderr, "bench_e2e: cannot start %s: %s\n", program.c_str(),
                     std::strerror(err));
        return false;
    }
    return true;
}

bool SenderProcess::waitSending(std::chrono::milliseconds limit) {
    pollfd p{readyFd_, POLLIN, 0};
    int r = 0;
    while ((r = ::poll(&p, 1, static_cast<int>(limit.count()))) < 0 && errno == EINTR) {
    }
    char byte = 0;
    // A child that exits without writing 'S' makes poll report the pipe ready and read return 0,
    // so the result is false.
    return r == 1 && ::read(readyFd_, &byte, 1) == 1 && byte == 'S';
}

int SenderProcess::wait(std::chrono::milliseconds limit) {
    if (pid_ <= 0) {
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid_, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (done == 0) {
        std::fprintf(stderr, "bench_e2e: the sender did not end in time; terminating it\n");
        kill(pid_, SIGTERM);
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return -1;
    }
    pid_ = -1;
    return done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string siblingProgram(const std::string& name) {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ((ec ? std::filesystem::path(".") : self.parent_path()) / name).string();
}

}  // namespace tamor::bench
